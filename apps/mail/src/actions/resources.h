// The resources the client publishes to the action framework, built on
// demand from a snapshot of the application state; nothing survives from one
// build to the next.
//
// The tree, in order: the mailbox root "mail.mailbox" with the mailbox
// actions; the account collection "mail.accounts" with one child per
// account; the seven role folders Inbox, Starred, Sent, Drafts, Archive,
// Junk, Trash (the folder on screen carries its conversations, the Drafts
// folder the current draft when there is one); then the user folders.
// Messages are titled by their trimmed subject ("(no subject)" when empty)
// with "★ " in front when starred, and carry their attachments as children.
//
// Labels and payloads that depend on a message's flags are decided when the
// tree is built: "read" on a message read at build time yields read false.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/action_spec.h"
#include "state/mail.h"
#include "state/message_store.h"

namespace mail::actions {

struct SnapshotAccount {
    std::string id;
    std::string label;
    bool active = false;
};

struct ResourceSnapshot {
    // The active account's address, "Mailbox" when there is none.
    std::string title = "Mailbox";
    std::vector<SnapshotAccount> accounts;  // stored order
    state::FolderRole folder = state::FolderRole::Inbox;  // on screen
    std::vector<state::UserFolder> folders;  // stored order
    bool draft_present = false;
    bool account_connected = false;
    // The message store (messages by id, folder lists); must outlive every
    // use of the snapshot. Null reads as an empty store.
    const state::MessageStore* store = nullptr;
};

// At most this many messages of the folder on screen appear in conversations.
inline constexpr std::size_t kConversationWalkLimit = 100;

// "★ " + trimmed subject, or the trimmed subject; "(no subject)" when empty.
std::string message_title(const state::MailMessage& message);

runtime::actions::Resource build_tree(const ResourceSnapshot& snapshot);
runtime::actions::Resource message_resource(const state::MailMessage& message);

// The resource at an address: a message or an attachment straight from the
// store, a conversation among all of its folder's conversations, the search
// status (given by the caller: a titled resource while an error is
// remembered), anything else by searching the whole tree. Nothing for an
// address that names nothing.
std::optional<runtime::actions::Resource> resolve_resource(
    const ResourceSnapshot& snapshot, std::string_view address,
    const std::optional<runtime::actions::Resource>& search_status = std::nullopt);

}  // namespace mail::actions
