/*
 * Turns IMAP answers into the app's records and folders. server_folders filters the LIST answer,
 * marks subscriptions and gives each role to at most one mailbox, first by special-use attribute,
 * then by the last part of the name. newest_uids and older_page_size choose which UIDs to fetch;
 * stored_from_fetch matches FETCH answers to the requested UIDs, with facts_of supplying flags and
 * dates. search_message_id and header_names_message let a message be located by its Message-ID:
 * the first makes the search term, the second confirms a candidate's header.
 */
#include "engine/imap_rules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <unordered_map>

#include "lib/imap/response.h"
#include "lib/base/ascii.h"
#include "state/raw_message.h"

namespace mail::engine {

namespace {

// One role's special-use attribute and the folder names that give it that role.
struct RoleNames {
    state::FolderRole role;
    std::string_view attribute;  // lower case
    std::array<std::string_view, 4> names;  // lower case; empty: none
};

// Rows are tried in this order, so each role goes to the first unclaimed mailbox in LIST order
// that matches.
constexpr RoleNames kRoleNames[] = {
    {state::FolderRole::Sent, "\\sent", {"sent", "sent items", "sent messages", "sent mail"}},
    {state::FolderRole::Drafts, "\\drafts", {"drafts", "draft", "", ""}},
    {state::FolderRole::Archive, "\\archive", {"archive", "archives", "", ""}},
    {state::FolderRole::Trash, "\\trash", {"trash", "deleted items", "deleted messages", "bin"}},
    {state::FolderRole::Junk, "\\junk", {"junk", "spam", "junk e-mail", "junk email"}},
};

// Compares case-insensitively; callers pass the attribute in lower case.
bool has_attribute(const lib::imap::ListData& l, std::string_view lower) {
    return std::any_of(l.flags.begin(), l.flags.end(),
                       [&](const std::string& f) { return lib::ascii_lower(f) == lower; });
}

// The name's last part below the hierarchy delimiter, in lower case.
std::string last_part(const lib::imap::ListData& l) {
    // A delimiter of 0 means a flat name used whole; e.g. "INBOX/Sent Items" with '/' gives "sent
    // items".
    std::string_view name = l.name;
    if (l.delimiter != 0) {
        if (const auto at = name.rfind(l.delimiter); at != std::string_view::npos) name.remove_prefix(at + 1);
    }
    return lib::ascii_lower(name);
}

}  // namespace

std::vector<state::ServerFolder> server_folders(const std::vector<lib::imap::ListData>& listed,
                                                const std::vector<lib::imap::ListData>& subscribed) {
    std::set<std::string> subscribed_names;
    for (const lib::imap::ListData& l : subscribed) subscribed_names.insert(l.name);
    std::vector<const lib::imap::ListData*> kept;
    std::vector<state::ServerFolder> out;
    std::set<std::string> seen;
    for (const lib::imap::ListData& l : listed) {
        // Unselectable and nonexistent entries are skipped, and a name listed twice keeps its
        // first entry.
        if (has_attribute(l, "\\noselect") || has_attribute(l, "\\nonexistent") || !seen.insert(l.name).second)
            continue;
        state::ServerFolder f;
        f.name = l.name;
        // INBOX matches in any case, always counts as subscribed and always takes the Inbox role.
        const bool inbox = lib::ascii_lower(l.name) == "inbox";
        f.subscribed = inbox || subscribed_names.count(l.name) != 0;
        if (inbox) f.role = state::FolderRole::Inbox;
        // kept and out stay parallel: index i names the same mailbox in both.
        kept.push_back(&l);
        out.push_back(std::move(f));
    }
    auto taken = [&](state::FolderRole role) {
        return std::any_of(out.begin(), out.end(), [&](const state::ServerFolder& f) { return f.role == role; });
    };
    // Attributes are checked first, so a \Sent mailbox wins the role over one that is only named
    // "Sent".
    for (const RoleNames& r : kRoleNames) {
        for (std::size_t i = 0; i < out.size() && !taken(r.role); ++i)
            if (!out[i].role && has_attribute(*kept[i], r.attribute)) out[i].role = r.role;
    }
    for (const RoleNames& r : kRoleNames) {
        for (std::size_t i = 0; i < out.size() && !taken(r.role); ++i) {
            if (out[i].role) continue;
            const std::string part = last_part(*kept[i]);
            // The empty check keeps a name ending in the delimiter (an empty last part) from
            // matching the table's empty slots.
            if (std::find(r.names.begin(), r.names.end(), part) != r.names.end() && !part.empty()) out[i].role = r.role;
        }
    }
    return out;
}

std::size_t older_page_size(std::size_t pages_before) {
    constexpr std::size_t kLargest = 500;
    std::size_t size = kFetchLimit;
    // The size doubles per earlier page and stops at 500; a start of 50 gives 50, 100, 200, 400,
    // then 500.
    for (std::size_t i = 0; i < pages_before && size < kLargest; ++i) size *= 2;
    return std::min(size, kLargest);
}

// Sorts, drops duplicates, keeps the highest `limit` and answers them descending; e.g. {7, 3, 7,
// 9} with limit 2 gives {9, 7}.
std::vector<std::uint32_t> newest_uids(std::vector<std::uint32_t> uids, std::size_t limit) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.size() > limit) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(limit));
    std::reverse(uids.begin(), uids.end());
    return uids;
}

std::vector<store::StoredMessage> stored_from_fetch(const std::vector<lib::imap::FetchData>& answers,
                                                    const std::vector<std::uint32_t>& requested,
                                                    state::FolderRole role, std::int64_t fallback_minute) {
    std::unordered_map<std::uint32_t, std::size_t> position;
    // emplace keeps the first position of a UID requested twice.
    for (std::size_t i = 0; i < requested.size(); ++i) position.emplace(requested[i], i);

    std::vector<std::optional<state::MailMessage>> slots(requested.size());
    for (const lib::imap::FetchData& answer : answers) {
        // Answers without body or UID, for unrequested UIDs, repeated for a filled slot, or
        // unparsable are dropped, and the result follows the requested order.
        if (!answer.body || !answer.uid) continue;
        auto at = position.find(*answer.uid);
        if (at == position.end() || slots[at->second]) continue;
        auto message = state::message_from_fetch(*answer.body, facts_of(answer, role, fallback_minute));
        if (!message) continue;
        slots[at->second] = std::move(*message);
    }
    std::vector<store::StoredMessage> out;
    out.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i]) out.push_back(store::StoredMessage{requested[i], std::move(*slots[i])});
    return out;
}

state::FetchedFacts facts_of(const lib::imap::FetchData& answer, state::FolderRole role,
                             std::int64_t fallback_minute) {
    state::FetchedFacts facts;
    facts.folder = role;
    facts.read = answer.has_flag("\\Seen");
    facts.starred = answer.has_flag("\\Flagged");
    facts.internal_date_seconds = answer.internal_date;
    facts.fallback_minutes = fallback_minute;
    return facts;
}

std::vector<state::MailMessage> records_from_fetch(const std::vector<lib::imap::FetchData>& answers,
                                                   const std::vector<std::uint32_t>& requested,
                                                   state::FolderRole role, std::int64_t fallback_minute) {
    std::vector<state::MailMessage> out;
    for (store::StoredMessage& m : stored_from_fetch(answers, requested, role, fallback_minute))
        out.push_back(std::move(m.record));
    return out;
}

std::optional<std::string> search_message_id(const state::MailMessage& message) {
    if (!message.message_id || message.message_id->empty()) return std::nullopt;
    std::string text;
    for (char c : *message.message_id)
        if (c != '"') text += c;
    // A value made only of quotes and blanks would match every message
    // that has the header, so it counts as no Message-ID at all.
    if (text.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    return text;
}

namespace {

// The Message-ID without angle brackets, surrounding blanks and double
// quotes (which the search leaves out too).
std::string bare_id(std::string_view raw) {
    std::string unquoted;
    for (char c : raw)
        if (c != '"') unquoted += c;
    std::string_view id = unquoted;
    const auto first = id.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = id.find_last_not_of(" \t\r\n");
    id = id.substr(first, last - first + 1);
    // e.g. " \"<a@b>\" " becomes "a@b", so quoted and bracketed forms compare equal.
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return std::string(id);
}

}  // namespace

bool header_names_message(std::string_view header_block, const state::MailMessage& message) {
    // The server search matches substrings; this exact comparison of bare ids is what keeps a
    // longer id containing the wanted one from counting.
    if (!message.message_id) return false;
    const std::string wanted = bare_id(*message.message_id);
    if (wanted.empty()) return false;
    auto parsed = state::parse_raw_message(header_block);
    if (!parsed || !parsed->message.message_id) return false;
    return bare_id(*parsed->message.message_id) == wanted;
}

std::int64_t current_minute() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before the epoch gives minute 0 instead of a negative one.
    return s < 0 ? 0 : s / 60;
}

// Only an authentication failure makes the watch give up; other kinds leave it running.
bool watch_gives_up(lib::FailureKind kind) { return kind == lib::FailureKind::authentication; }

}  // namespace mail::engine
