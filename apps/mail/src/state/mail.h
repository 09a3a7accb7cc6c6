// The shared mail types: folder roles, user folders, addresses, the message
// record and its attachments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/message_id.h"

namespace mail::state {

// One byte, 0 to 6. Every message is in exactly one role folder.
enum class FolderRole : std::uint8_t {
    Inbox = 0,
    Starred = 1,
    Sent = 2,
    Drafts = 3,
    Archive = 4,
    Trash = 5,
    Junk = 6,
};

inline constexpr std::array<FolderRole, 7> kFolderRoles = {
    FolderRole::Inbox,   FolderRole::Starred, FolderRole::Sent, FolderRole::Drafts,
    FolderRole::Archive, FolderRole::Trash,   FolderRole::Junk,
};

// "inbox", "starred", "sent", "drafts", "archive", "trash", "junk".
std::string_view folder_role_key(FolderRole role);
// "Inbox", "Starred", ...
std::string_view folder_role_display_name(FolderRole role);
// The server mailbox the role is listed from ("INBOX" for Inbox and Starred).
std::string_view folder_role_imap_mailbox(FolderRole role);
// "FLAGGED" for Starred, "ALL" for every other role.
std::string_view folder_role_search_criterion(FolderRole role);
// Exact, case-sensitive comparison with the keys; anything else is no role.
std::optional<FolderRole> parse_folder_role_key(std::string_view key);
// Whether the server mailbox of that name is one a role is listed from.
bool is_role_mailbox(std::string_view name);
// 0..6 → role; anything else is no role.
std::optional<FolderRole> folder_role_from_index(std::uint64_t index);

inline constexpr std::size_t kMaxUserFolderIdChars = 128;

// A folder the user made. `id` is a random version-4 UUID text when the
// client makes the folder (new_user_folder_id); any text of 1 to 128
// characters is accepted from elsewhere (is_acceptable_user_folder_id).
// `name` is kept normalised (normalize_folder_name in text_rules.h).
struct UserFolder {
    std::string id;
    std::string name;

    bool operator==(const UserFolder&) const = default;
};

std::string new_user_folder_id();
bool is_acceptable_user_folder_id(std::string_view id);

// A mailbox the server lists for an account: its name as the server spells
// it, the role it serves (by SPECIAL-USE attribute, else by a usual name),
// and whether the user subscribed to it.
struct ServerFolder {
    std::string name;
    std::optional<FolderRole> role;
    bool subscribed = false;
    char delimiter = 0;  // the server's hierarchy delimiter; 0: a flat name

    bool operator==(const ServerFolder&) const = default;
};

// A folder the window lists: a role's folder, or a server mailbox beyond the
// roles (by its name as the server spells it; the role is then Inbox and
// unused). Its key is the role's key, or "mailbox:" and the name.
struct FolderRef {
    FolderRole role = FolderRole::Inbox;
    std::string mailbox;

    FolderRef() = default;
    // A role is a folder.
    FolderRef(FolderRole r) : role(r) {}  // NOLINT(google-explicit-constructor)
    static FolderRef of(FolderRole r) { return FolderRef(r); }
    static FolderRef server(std::string name) {
        FolderRef f;
        f.mailbox = std::move(name);
        return f;
    }
    bool is_mailbox() const { return !mailbox.empty(); }
    // The server mailbox it is listed from ("INBOX" for Inbox and Starred).
    std::string server_name() const { return is_mailbox() ? mailbox : std::string(folder_role_imap_mailbox(role)); }
    std::string key() const;
    // The name the sidebar and the list show: the role's name, or the
    // mailbox name's last part below its delimiter (`delimiter` 0: all of it).
    std::string display_name(char delimiter = 0) const;

    bool operator==(const FolderRef&) const = default;
};

inline constexpr std::string_view kMailboxKeyPrefix = "mailbox:";
// A role key or "mailbox:" and a name (not empty); anything else is none.
std::optional<FolderRef> parse_folder_key(std::string_view key);

// The subscribed mailboxes beyond the roles, as the sidebar lists them:
// sorted by name part by part (a parent before its children, INBOX's
// children first), each with its depth below the listed ancestors (a child
// of an unlisted mailbox is shown at the depth of its nearest listed one).
struct SidebarMailbox {
    std::string name;
    std::string label;  // the last part of the name
    std::size_t depth = 0;

    bool operator==(const SidebarMailbox&) const = default;
};
std::vector<SidebarMailbox> sidebar_mailboxes(const std::vector<ServerFolder>& folders);


// A sender or recipient.
struct MailAddress {
    std::string name;  // may be empty
    std::string address;

    bool operator==(const MailAddress&) const = default;
};

struct MessageAttachment {
    std::string filename;                    // "attachment.bin" when the part has no name
    std::string mime;                        // from the file name's extension
    std::vector<std::uint8_t> content;       // may be empty
    std::optional<std::string> content_id;   // blob-store address; absent for fetched parts
    std::uint64_t size = 0;                  // bytes
    bool downloaded = false;                 // the content is present
    // For a fetched attachment that is not downloaded: the part to fetch
    // (its IMAP section, "2" or "1.3") and its transfer encoding in lower
    // case ("base64", "quoted-printable"; empty: none). Empty otherwise.
    std::string section;
    std::string encoding;

    bool operator==(const MessageAttachment&) const = default;
};

inline constexpr std::string_view kNoSubject = "(no subject)";
inline constexpr std::string_view kUnnamedAttachment = "attachment.bin";

struct MailMessage {
    MailAddress from;
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::string subject;
    std::string body;
    std::vector<MessageAttachment> attachments;
    std::vector<std::string> labels;
    std::optional<std::string> message_id;
    std::optional<std::string> parent;
    std::optional<std::string> html_body;
    MessageId id;
    std::int64_t date = 0;  // minutes since the Unix epoch, UTC
    bool read = false;
    bool starred = false;
    FolderRole folder = FolderRole::Inbox;
    // The server mailbox beyond the roles that holds the message (`folder`
    // is then Inbox and unused); empty: the role's folder.
    std::string mailbox;

    FolderRef place() const { return mailbox.empty() ? FolderRef::of(folder) : FolderRef::server(mailbox); }

    bool operator==(const MailMessage&) const = default;
};

}  // namespace mail::state
