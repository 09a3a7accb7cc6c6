/*
 * Builds the pre-filled reply and reply-to-all drafts from a stored message. reply_prefill takes
 * the recipient from the sender, the subject from reply_subject and the body from reply_body,
 * which quotes answered_text through quote_lines. It then derives the threading ids and copies
 * them into the draft record. reply_all_prefill runs reply_prefill first and only adds the Cc from
 * reply_all_cc. Every function reads the source message and returns new values, and none keeps
 * state between calls.
 */
#include "compose/reply.h"

#include <vector>

#include "lib/base/ascii.h"
#include "lib/mime/html_to_text.h"
#include "state/recipients.h"
#include "state/text_rules.h"

namespace mail::compose {

std::string reply_subject(std::string_view subject) {
    // substr clamps for subjects shorter than three characters, so "" or "Re" compare as they are
    // and fall through. Only the very first characters count, so "  Re: Plans" becomes "Re:   Re:
    // Plans".
    if (lib::ascii_lower(subject.substr(0, 3)) == "re:") return std::string(subject);
    return "Re: " + std::string(subject);
}

std::string answered_text(const state::MailMessage& source) {
    std::string text = source.body;
    // The HTML is used only when the plain body is blank after trimming, so a non-blank plain body
    // wins even when HTML exists. The chosen text itself is not trimmed.
    if (state::trim_white_space(text).empty() && source.html_body) text = lib::mime::html_to_text(*source.html_body);
    std::string out;
    out.reserve(text.size());
    // A lone "\r" and a "\r\n" pair each become one "\n", so "a\r\nb\rc\n" gives "a\nb\nc\n".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the "\n" of a CRLF pair so that it is not emitted a second time.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string quote_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // The <= bound makes an empty text, or one ending in "\n", yield a final empty line, which the
    // trimming below drops. After the last line, start runs past the end and the loop stops.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && state::trim_white_space(lines.back()).empty()) lines.pop_back();
    std::size_t first = 0;
    while (first < lines.size() && state::trim_white_space(lines[first]).empty()) ++first;
    std::string out;
    // Lines are joined with "\n" and get no trailing newline. Lines are not trimmed, so the
    // leading spaces of a kept line follow the "> ", and an existing "> " line becomes "> > ".
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += "> ";
        out += lines[i];
    }
    return out;
}

std::string reply_body(const state::MailMessage& source, std::string_view date_text) {
    // The attribution names the bare sender address, not the display name. The two leading
    // newlines leave an empty first line above it for the answer.
    std::string body = "\n\nOn " + std::string(date_text) + ", " + source.from.address + " wrote:";
    const std::string quote = quote_lines(answered_text(source));
    // With nothing to quote, the body ends at "wrote:" with no newline after it.
    if (!quote.empty()) body += "\n" + quote;
    return body;
}

Prefill reply_prefill(const state::MailMessage& source, std::string_view date_text) {
    Prefill p;
    p.draft.to = state::mailbox_text(source.from);
    p.draft.subject = reply_subject(source.subject);
    p.draft.body = reply_body(source, date_text);
    // Ids as the draft record keeps them (no angle brackets), so a saved
    // and reopened reply has the same threading as a fresh one.
    const std::optional<std::string> id =
        source.message_id ? state::normalize_message_id(*source.message_id) : std::nullopt;
    // Threading is set only when the source's Message-ID normalises. An absent or unusable id
    // leaves both In-Reply-To and References empty, even when the parent is valid.
    if (id) {
        p.threading.in_reply_to = *id;
        const std::optional<std::string> root = source.parent ? state::normalize_message_id(*source.parent) : std::nullopt;
        // The root goes first, and only when it differs from the message's own id, so a reply to
        // the first message of a conversation gets a single reference.
        if (root && *root != *id) p.threading.references.push_back(*root);
        p.threading.references.push_back(*id);
    }
    // The copy is made after the threading is complete, so the draft record and the Prefill always
    // agree.
    p.draft.in_reply_to = p.threading.in_reply_to;
    p.draft.references = p.threading.references;
    return p;
}

std::string reply_all_cc(const state::MailMessage& source, std::string_view own_address) {
    const std::string own = lib::ascii_lower(own_address);
    const std::string sender = lib::ascii_lower(source.from.address);
    std::vector<std::string> seen;
    std::vector<state::MailAddress> kept;
    for (const auto* list : {&source.to, &source.cc}) {
        for (const state::MailAddress& m : *list) {
            const std::string address = lib::ascii_lower(m.address);
            if (address.empty() || address == own || address == sender) continue;
            bool repeat = false;
            for (const auto& s : seen) repeat = repeat || s == address;
            if (repeat) continue;
            seen.push_back(address);
            kept.push_back(m);
        }
    }
    // Kept mailboxes keep their original case and names; lower case is used only for comparing.
    return state::mailbox_list_text(kept);
}

Prefill reply_all_prefill(const state::MailMessage& source, std::string_view own_address,
                          std::string_view date_text) {
    // Starts from the plain reply, so To, subject, body and threading match it exactly; only Cc is
    // added.
    Prefill p = reply_prefill(source, date_text);
    p.draft.cc = reply_all_cc(source, own_address);
    return p;
}

}  // namespace mail::compose
