/*
 * Builds forwards of a stored message. forward_subject normalizes the subject's prefixes.
 * forward_header, forward_intro and forward_body nest, each wrapping the one before, to produce
 * the quoted text block. forward_attachments carries the original's attachments separately into a
 * ForwardAttachments result. forward_draft joins subject and body only, so a caller that wants
 * attachments adds the entries from forward_attachments itself.
 */
#include "compose/forward.h"

#include "compose/reply.h"
#include "compose/staging.h"
#include "lib/base/ascii.h"
#include "state/recipients.h"
#include "state/text_rules.h"

namespace mail::compose {
std::string forward_subject(std::string_view subject) {
    std::string rest = state::trim_white_space(subject);
    // After any prefix is removed the scan starts again from the first prefix, so mixed chains go
    // in turn: "Re: Fwd: hi" becomes "Fwd: hi", then "hi", and the result is "Fwd: hi". A blank
    // subject gives "Fwd: ".
    for (bool removed = true; removed;) {
        removed = false;
        for (std::string_view prefix : {"re:", "fwd:", "fw:"}) {
            if (lib::istarts_with(rest, prefix)) {
                // The trim after each removal lets the next prefix match at the start even when
                // white space separated them.
                rest = state::trim_white_space(std::string_view(rest).substr(prefix.size()));
                removed = true;
                break;
            }
        }
    }
    return "Fwd: " + rest;
}

namespace {

// The mailboxes that have an address.
std::vector<state::MailAddress> with_address(const std::vector<state::MailAddress>& list) {
    // A mailbox whose address is empty or only white space is dropped, while one with an address
    // keeps its name.
    std::vector<state::MailAddress> out;
    for (const state::MailAddress& m : list)
        if (!state::trim_white_space(m.address).empty()) out.push_back(m);
    return out;
}

}  // namespace

std::vector<std::string> forward_header(const state::MailMessage& source, std::string_view date_text) {
    // The To line is written even when no recipient has an address. Cc is added below only when at
    // least one Cc mailbox has an address.
    std::vector<std::string> lines{std::string(kForwardedMarker), "From: " + state::mailbox_text(source.from),
                                   "Date: " + std::string(date_text), "Subject: " + source.subject,
                                   "To: " + state::mailbox_list_text(with_address(source.to))};
    const std::vector<state::MailAddress> cc = with_address(source.cc);
    if (!cc.empty()) lines.push_back("Cc: " + state::mailbox_list_text(cc));
    return lines;
}

std::string forward_intro(const state::MailMessage& source, std::string_view date_text) {
    std::string intro = "\n";
    // Each line gets its own leading break on top of the initial "\n", so the text opens with two
    // line breaks before the marker.
    for (const std::string& line : forward_header(source, date_text)) intro += "\n" + line;
    return intro;
}

std::string forward_body(const state::MailMessage& source, std::string_view date_text) {
    // The "\n\n" ends the last header line and leaves one empty line before the original's text.
    return forward_intro(source, date_text) + "\n\n" + answered_text(source);
}

ForwardAttachments forward_attachments(const state::MailMessage& source,
                                       const std::optional<runtime::blobstore::BlobStore>& store) {
    ForwardAttachments out;
    for (std::size_t i = 0; i < source.attachments.size(); ++i) {
        const state::MessageAttachment& a = source.attachments[i];
        state::DraftAttachment entry;
        // Checked first: a part that has no blob, was never downloaded and names a section is only
        // queued by index, and no entry or note is made for it.
        if (!a.content_id && !a.downloaded && !a.section.empty()) {
            out.to_download.push_back(i);
            continue;
        }
        if (a.content_id) {
            entry = state::DraftAttachment{*a.content_id, a.filename, a.mime, a.size};
        } else if (a.downloaded && !a.content.empty()) {
            // Downloaded bytes can only be kept by staging them into the store, so without a store
            // they are noted as left out.
            if (!store) {
                out.left_out.push_back(a.filename + ": could not retain attachment content for this draft");
                continue;
            }
            const std::string_view bytes(reinterpret_cast<const char*>(a.content.data()), a.content.size());
            lib::Result<state::DraftAttachment> staged = stage_attachment(bytes, a.filename, *store);
            if (!staged) {
                out.left_out.push_back(a.filename + ": " + staged.error());
                continue;
            }
            entry = std::move(*staged);
        } else {
            out.left_out.push_back(a.filename + ": attachment content is not downloaded yet");
            continue;
        }
        // add_attachment returns a new list. On failure out.entries stays as it was, so one
        // rejected entry does not drop those already added.
        lib::Result<std::vector<state::DraftAttachment>> added = add_attachment(out.entries, entry);
        if (!added) {
            out.left_out.push_back(a.filename + ": " + added.error());
            continue;
        }
        out.entries = std::move(*added);
    }
    return out;
}

state::DraftData forward_draft(const state::MailMessage& source, std::string_view date_text) {
    state::DraftData draft;
    draft.subject = forward_subject(source.subject);
    draft.body = forward_body(source, date_text);
    return draft;
}

}  // namespace mail::compose
