/*
 * Backs the folder-role functions with one seven-row table indexed by the role's numeric value,
 * and builds folder keys, display names and the sidebar's mailbox rows on top of it. The row order
 * must match the FolderRole values. sidebar_mailboxes filters the server listing, sorts it by name
 * parts, and then derives each row's depth and label from which of its ancestors made it into the
 * listing.
 */
#include "state/mail.h"

#include <algorithm>
#include <set>

#include "lib/base/ascii.h"
#include "state/text_rules.h"

namespace mail::state {
namespace {

struct RoleRow {
    std::string_view key;
    std::string_view display;
    std::string_view mailbox;
    std::string_view criterion;
};

// Row i describes the role whose value is i. Starred shares the INBOX mailbox and differs only by
// its FLAGGED criterion.
constexpr std::array<RoleRow, 7> kRows = {{
    {"inbox", "Inbox", "INBOX", "ALL"},
    {"starred", "Starred", "INBOX", "FLAGGED"},
    {"sent", "Sent", "Sent", "ALL"},
    {"drafts", "Drafts", "Drafts", "ALL"},
    {"archive", "Archive", "Archive", "ALL"},
    {"trash", "Trash", "Trash", "ALL"},
    {"junk", "Junk", "Junk", "ALL"},
}};

const RoleRow& row(FolderRole role) {
    const auto index = static_cast<std::size_t>(role);
    // An out-of-range value falls back to row 0 (Inbox) instead of indexing past the table.
    return kRows[index < kRows.size() ? index : 0];
}

}  // namespace

std::string_view folder_role_key(FolderRole role) { return row(role).key; }
std::string_view folder_role_display_name(FolderRole role) { return row(role).display; }
std::string_view folder_role_imap_mailbox(FolderRole role) { return row(role).mailbox; }
std::string_view folder_role_search_criterion(FolderRole role) { return row(role).criterion; }

std::optional<FolderRole> parse_folder_role_key(std::string_view key) {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].key == key) return static_cast<FolderRole>(i);
    }
    return std::nullopt;
}

std::optional<FolderRole> folder_role_from_index(std::uint64_t index) {
    if (index >= kRows.size()) return std::nullopt;
    return static_cast<FolderRole>(index);
}

bool is_role_mailbox(std::string_view name) {
    return std::any_of(kRows.begin(), kRows.end(), [&](const RoleRow& r) { return r.mailbox == name; });
}

std::string FolderRef::key() const {
    if (is_mailbox()) return std::string(kMailboxKeyPrefix) + mailbox;
    return std::string(folder_role_key(role));
}

std::string FolderRef::display_name(char delimiter) const {
    if (!is_mailbox()) return std::string(folder_role_display_name(role));
    if (delimiter == 0) return mailbox;
    const auto at = mailbox.rfind(delimiter);
    // With no delimiter, the full name is kept. A name ending in the delimiter, such as "A/", also
    // keeps its full text rather than showing an empty last part.
    if (at == std::string::npos || at + 1 == mailbox.size()) return mailbox;
    return mailbox.substr(at + 1);
}

std::optional<FolderRef> parse_folder_key(std::string_view key) {
    if (auto role = parse_folder_role_key(key)) return FolderRef::of(*role);
    // The strict > rejects the bare prefix "mailbox:", so a mailbox key always has a non-empty
    // name. Role keys are tried first.
    if (key.size() > kMailboxKeyPrefix.size() && key.substr(0, kMailboxKeyPrefix.size()) == kMailboxKeyPrefix)
        return FolderRef::server(std::string(key.substr(kMailboxKeyPrefix.size())));
    return std::nullopt;
}

namespace {

std::vector<std::string_view> name_parts(std::string_view name, char delimiter) {
    std::vector<std::string_view> parts;
    // A flat name is one part. Otherwise "a//b" splits into a, an empty part and b, because empty
    // parts are kept.
    if (delimiter == 0) return {name};
    std::size_t from = 0;
    for (;;) {
        const auto at = name.find(delimiter, from);
        if (at == std::string_view::npos) break;
        parts.push_back(name.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(name.substr(from));
    return parts;
}

}  // namespace

std::vector<SidebarMailbox> sidebar_mailboxes(const std::vector<ServerFolder>& folders) {
    std::vector<const ServerFolder*> shown;
    std::set<std::string> names;
    for (const ServerFolder& f : folders) {
        // Skips role folders, unsubscribed ones, empty names and repeated names. After this loop,
        // `names` holds exactly the listed mailboxes that the depth pass checks ancestors against.
        if (!f.subscribed || f.role || f.name.empty() || !names.insert(f.name).second) continue;
        shown.push_back(&f);
    }
    // Comparing part vectors keeps a parent before its children. Plain string comparison would put
    // "Work-x" between "Work" and "Work/A", because '-' sorts before '/'.
    std::stable_sort(shown.begin(), shown.end(), [](const ServerFolder* a, const ServerFolder* b) {
        return name_parts(a->name, a->delimiter) < name_parts(b->name, b->delimiter);
    });
    std::vector<SidebarMailbox> out;
    for (const ServerFolder* f : shown) {
        SidebarMailbox row{f->name, f->name, 0};
        if (f->delimiter != 0) {
            // Each ancestor listed here adds a level; the label is what lies
            // below the nearest one (INBOX, listed among the roles, counts
            // as an ancestor at the top).
            std::size_t label_from = 0;
            for (std::size_t at = f->name.find(f->delimiter); at != std::string::npos;
                 at = f->name.find(f->delimiter, at + 1)) {
                const std::string ancestor = f->name.substr(0, at);
                // For "Work/Reports/2026" with only Work listed: at 4, Work is listed, so depth
                // becomes 1 and the label starts after it ("Reports/2026"). At 12, Work/Reports is
                // not listed and changes nothing.
                if (names.count(ancestor)) {
                    ++row.depth;
                    label_from = at + 1;
                } else if (lib::ascii_lower(ancestor) == "inbox") {
                    label_from = at + 1;
                }
            }
            if (label_from < f->name.size()) row.label = f->name.substr(label_from);
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::string new_user_folder_id() { return MessageId::random().text(); }

bool is_acceptable_user_folder_id(std::string_view id) {
    // The limit counts characters, not bytes. Invalid UTF-8 is refused before counting.
    return !id.empty() && is_valid_utf8(id) && count_characters(id) <= kMaxUserFolderIdChars;
}

}  // namespace mail::state
