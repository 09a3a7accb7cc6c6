/*
 * Builds the mail client's resource tree for the action framework from a ResourceSnapshot, and
 * resolves a single address back to one resource. build_tree puts together the mailbox root, the
 * account collection, the role folders in kTreeRoleOrder and then the user folders. Only the
 * folder on screen is expanded into conversations, each a thread of message resources. Every
 * action is an ActionSpec whose closure turns invocation arguments into an encoded mail command;
 * flags such as read or starred are captured into those closures when the tree is built.
 * resolve_resource answers message, attachment and thread addresses straight from the store, and
 * otherwise builds the whole tree and searches it.
 */
#include "actions/resources.h"

#include <span>
#include <utility>

#include "actions/action_builders.h"
#include "actions/action_json.h"
#include "actions/addresses.h"
#include "lib/text/byte_count.h"
#include "state/conversation.h"
#include "state/read_toggle.h"
#include "state/text_rules.h"

namespace mail::actions {

using runtime::actions::ActionArgs;
using runtime::actions::ActionError;
using runtime::actions::ActionParam;
using runtime::actions::ActionSpec;
using runtime::actions::EncodedAction;
using runtime::actions::OperationType;
using runtime::actions::Resource;
using state::FolderRole;
using state::MailMessage;

namespace {

using Built = std::variant<EncodedAction, ActionError>;

// Order of the role folders under the root. build_tree pushes them right after the account
// collection, so they sit at root.children indices 1 through 7, which the tests index directly.
constexpr FolderRole kTreeRoleOrder[] = {FolderRole::Inbox,   FolderRole::Starred, FolderRole::Sent, FolderRole::Drafts,
                                         FolderRole::Archive, FolderRole::Junk,    FolderRole::Trash};

// A bulk mutation over the "ids" argument.
ActionSpec bulk_spec(std::string name, std::string label, std::string description,
                     state::MailAction (*make)(std::vector<std::string>)) {
    // `make` is a plain function pointer, so only capture-less lambdas fit here. The pointer is
    // copied into the closure, and the command is built at invocation time from the "ids"
    // argument.
    return ActionSpec(std::move(name), std::move(label), OperationType::mutation,
                      [make](const ActionArgs& args) -> Built {
                          // A missing "ids" array becomes an empty list inside this closure, which
                          // then encodes the command built by `make`.
                          return to_encoded(encode_mail_action(make(args.array("ids").value_or(std::vector<std::string>{}))));
                      })
        .with_param(ids_param(std::move(description)))
        .with_placeholder("message ids…");
}

// A mutation built from the trimmed "value" argument.
template <class Make>
ActionSpec value_spec(std::string name, std::string label, std::string description, std::string placeholder,
                      Make make) {
    return ActionSpec(std::move(name), std::move(label), OperationType::mutation,
                      [make](const ActionArgs& args) -> Built {
                          // trimmed_value yields either the trimmed string or an ActionError. The
                          // error is returned unchanged; the tests show that a blank value and a
                          // list value both fail with invalid_arguments.
                          std::variant<std::string, ActionError> v = trimmed_value(args);
                          if (auto* e = std::get_if<ActionError>(&v)) return *e;
                          // The trimmed string is moved into `make`, so "  news " becomes the
                          // label "news".
                          return to_encoded(encode_mail_action(make(std::get<std::string>(std::move(v)))));
                      })
        .with_param(value_param(std::move(description)))
        .with_placeholder(std::move(placeholder));
}

// The root uses kMailboxAddress for both its address and its kind, and takes its title from the
// snapshot.
Resource root_resource(const ResourceSnapshot& s) {
    Resource root{std::string(kMailboxAddress), std::string(kMailboxAddress), s.title};
    root.actions.push_back(view_spec("compose", "Compose message", ComposeNew{}));
    root.actions.push_back(bulk_spec("archive-messages", "Archive messages",
                                     "Stable ids of loaded messages to archive together",
                                     [](std::vector<std::string> ids) -> state::MailAction {
                                         return state::Move{std::move(ids), "archive"};
                                     }));
    root.actions.push_back(bulk_spec("move-messages-to-trash", "Move messages to Trash",
                                     "Stable ids of loaded messages to move to Trash together",
                                     [](std::vector<std::string> ids) -> state::MailAction {
                                         return state::Move{std::move(ids), "trash"};
                                     }));
    root.actions.push_back(bulk_spec("mark-messages-read", "Mark messages read",
                                     "Stable ids of loaded messages to mark read together",
                                     [](std::vector<std::string> ids) -> state::MailAction {
                                         return state::SetRead{std::move(ids), true};
                                     }));
    root.actions.push_back(bulk_spec("mark-messages-unread", "Mark messages unread",
                                     "Stable ids of loaded messages to mark unread together",
                                     [](std::vector<std::string> ids) -> state::MailAction {
                                         return state::SetRead{std::move(ids), false};
                                     }));
    // Of the bulk actions, only purge is marked destructive.
    root.actions.push_back(
        bulk_spec("purge-trashed-messages", "Delete trashed messages permanently",
                  "Stable ids of messages already in Trash to delete permanently",
                  [](std::vector<std::string> ids) -> state::MailAction { return state::Purge{std::move(ids)}; })
            .destructive());
    // Refresh is always listed. When no account is connected it is replaced by an unavailable
    // copy, so invoking it yields the account_offline error instead of a payload.
    ActionSpec refresh = effect_spec("refresh", "Refresh current folder", RefreshCurrentFolder{})
                             .with_contract({"network", "mail", "refresh"});
    if (!s.account_connected) {
        refresh = std::move(refresh).unavailable_because("account_offline", "No connected mail account is available");
    }
    root.actions.push_back(std::move(refresh));
    root.actions.push_back(
        value_spec("new-folder", "New folder", "Name", "folder name…", [](std::string name) -> state::MailAction {
            // new_user_folder_id runs on each invocation rather than at build time, so two
            // invocations with the same name encode different folder ids.
            return state::CreateFolder{state::new_user_folder_id(), std::move(name)};
        }));
    ActionSpec invite = ActionSpec("prepare-calendar-invitation", "Prepare calendar invitation", OperationType::effect,
                                   [](const ActionArgs& args) -> Built {
                                       // Missing text arguments default to empty strings, and
                                       // encode_invitation_handoff decides what is valid. A
                                       // HandoffError is passed on as an ActionError with the same
                                       // code and message.
                                       auto r = encode_invitation_handoff(
                                           args.text("to").value_or(""), args.text("subject").value_or(""),
                                           args.text("body").value_or(""), args.text("calendar_ics").value_or(""));
                                       if (auto* e = std::get_if<HandoffError>(&r)) return ActionError{e->code, e->message};
                                       return to_encoded(std::get<EncodedMail>(r));
                                   })
                            .with_param(ActionParam::text("to", "Invitation recipient"))
                            .with_param(ActionParam::text("subject", "Invitation subject"))
                            .with_param(ActionParam::text("body", "Plain-text invitation message"))
                            .with_param(ActionParam::text("calendar_ics", "Bounded text/calendar METHOD:REQUEST payload"))
                            .with_placeholder("recipient, subject and calendar payload")
                            .with_contract({"mail", "calendar", "invitation", "device-local-sensitive"}, "mail.draft");
    // Gated on the same account_connected flag as refresh, but with its own message.
    if (!s.account_connected) {
        invite = std::move(invite).unavailable_because("account_offline",
                                                       "Connect a Mail account before preparing an invitation");
    }
    root.actions.push_back(std::move(invite));
    return root;
}

// One child per snapshot account, in snapshot order. The active account's title gets " · Active"
// appended, e.g. "Ada" becomes "Ada · Active".
Resource accounts_resource(const ResourceSnapshot& s) {
    Resource coll(std::string(kAccountsAddress), "mail.account.collection", "Accounts");
    for (const SnapshotAccount& a : s.accounts) {
        Resource r(account_address(a.id), "mail.account", a.active ? a.label + " · Active" : a.label);
        r.actions.push_back(view_spec("open", "Open account", RevealAccount{a.id}));
        coll.children.push_back(std::move(r));
    }
    return coll;
}

// Published only under the Drafts folder, and only when the snapshot reports a draft. A tree
// search for its address therefore finds nothing otherwise.
Resource draft_resource() {
    Resource d(std::string(kCurrentDraftAddress), "mail.draft", "Current draft");
    d.actions.push_back(view_spec("open", "Continue editing", RevealDraft{}));
    d.actions.push_back(mutation_spec("discard", "Discard draft", state::DiscardDraft{}).destructive());
    return d;
}

// A whitespace-only subject such as "   " trims to empty and is titled kNoSubject.
std::string thread_title(const MailMessage& m) {
    std::string t = state::trim_white_space(m.subject);
    return t.empty() ? std::string(state::kNoSubject) : t;
}

// One conversation: its index key and its messages in the order the walk met them.
struct Conversation {
    std::string key;
    std::vector<const MailMessage*> messages;
};

// The folder list of `role` walked from its last message to its first,
// grouped by conversation key; `stop_after` bounds the messages walked.
std::vector<Conversation> conversations(const state::MessageStore* store, FolderRole role, std::size_t stop_after) {
    // A null store yields no conversations, matching the header's rule that null reads as an empty
    // store.
    std::vector<Conversation> out;
    if (store == nullptr) return out;
    // The list is copied into a local vector, so the span and the stored pointers refer to
    // messages owned by the store, not to this vector.
    const std::vector<const MailMessage*> list = store->messages_in(role);
    // The index is built over the whole folder list before the walk starts, not only over the
    // walked tail.
    const state::ConversationIndex index(std::span<const MailMessage* const>(list.data(), list.size()));
    std::size_t walked = 0;
    // The walk goes from the end of the list and stops after `stop_after` messages;
    // resolve_resource passes the largest size_t to walk everything. With 150 messages and a limit
    // of 100, it visits the last 100 list entries.
    for (auto it = list.rbegin(); it != list.rend() && walked < stop_after; ++it, ++walked) {
        const std::string key = index.key(**it);
        bool joined = false;
        // Linear search over the groups found so far; conversations keep the order in which the
        // walk first met them.
        for (Conversation& c : out) {
            if (c.key == key) {
                c.messages.push_back(*it);
                joined = true;
                break;
            }
        }
        // Each conversation is created with one message, so messages.front() is always valid
        // later.
        if (!joined) out.push_back(Conversation{key, {*it}});
    }
    return out;
}

Resource thread_resource(FolderRole role, const Conversation& c, std::size_t max_messages) {
    // The title comes from the first message walked, which is the one nearest the end of the
    // folder list.
    Resource t(thread_address(state::folder_role_key(role), c.key), "mail.thread", thread_title(*c.messages.front()));
    // Messages beyond max_messages are dropped from the thread, even when the conversation holds
    // more.
    for (std::size_t i = 0; i < c.messages.size() && i < max_messages; ++i) {
        t.children.push_back(message_resource(*c.messages[i]));
    }
    return t;
}

Resource role_folder_resource(const ResourceSnapshot& s, FolderRole role) {
    const std::string key(state::folder_role_key(role));
    Resource f(folder_address(key), "mail.folder", std::string(state::folder_role_display_name(role)));
    f.actions.push_back(view_spec("open", "Open folder", RevealFolder{key}));
    // The discard action and the draft child are added together, and only under Drafts.
    if (role == FolderRole::Drafts && s.draft_present) {
        f.actions.push_back(mutation_spec("discard-draft", "Discard draft", state::DiscardDraft{}).destructive());
        f.children.push_back(draft_resource());
    }
    // Folders not on screen get no conversation children.
    if (role == s.folder) {
        for (const Conversation& c : conversations(s.store, role, kConversationWalkLimit)) {
            f.children.push_back(thread_resource(role, c, kConversationWalkLimit));
        }
    }
    return f;
}

Resource user_folder_resource(const state::UserFolder& uf) {
    Resource f(folder_address(uf.id), "mail.folder", uf.name);
    // The id is copied so the rename closure owns its own string and does not refer to `uf` after
    // the build.
    const std::string id = uf.id;
    f.actions.push_back(
        value_spec("rename", "Rename folder", "Name", "folder name…", [id](std::string name) -> state::MailAction {
            return state::RenameFolder{id, std::move(name)};
        }));
    f.actions.push_back(mutation_spec("delete-folder", "Delete folder", state::DeleteFolder{uf.id}).destructive());
    return f;
}

}  // namespace

// Same title as the thread, with "★ " in front for a starred message.
std::string message_title(const MailMessage& m) {
    std::string t = thread_title(m);
    return m.starred ? "★ " + t : t;
}

Resource message_resource(const MailMessage& m) {
    // Every message action captures this id, or the one-element `ids` built from it.
    const std::string id = m.id.text();
    Resource r(message_address(id), "mail.message", message_title(m));
    const std::vector<std::string> ids = {id};
    r.actions.push_back(view_spec("open", "Open message", RevealMessage{id}));
    r.actions.push_back(view_spec("inspect", "Preview without marking read", InspectMessage{id}));
    r.actions.push_back(view_spec("reply", "Reply", Reply{id}));
    r.actions.push_back(view_spec("reply-all", "Reply all", ReplyAll{id}));
    r.actions.push_back(view_spec("forward", "Forward", Forward{id}));
    // Label and payload both come from the flag at build time: a read message gets "Mark unread"
    // and a payload with read false.
    r.actions.push_back(mutation_spec("read", std::string(state::read_toggle_label(m)), state::SetRead{ids, !m.read}));
    r.actions.push_back(mutation_spec("star", m.starred ? "Unstar" : "Star", state::SetStarred{ids, !m.starred}));
    r.actions.push_back(mutation_spec("archive", "Archive", state::Move{ids, "archive"}));
    // In Trash, delete purges permanently; anywhere else it moves the message to Trash. Both
    // variants are destructive.
    if (m.folder == FolderRole::Trash) {
        r.actions.push_back(mutation_spec("delete", "Delete permanently", state::Purge{ids}).destructive());
    } else {
        r.actions.push_back(mutation_spec("delete", "Delete", state::Move{ids, "trash"}).destructive());
    }
    r.actions.push_back(
        value_spec("add-label", "Add label…", "Label", "label…", [ids](std::string label) -> state::MailAction {
            return state::AddLabel{ids, std::move(label)};
        }));
    // One remove action per label, named by position. The test shows remove-label-1 removing the
    // second label, and remove-label-2 unknown on a message with two labels.
    for (std::size_t i = 0; i < m.labels.size(); ++i) {
        r.actions.push_back(mutation_spec(remove_label_action_name(i), "Remove label \u201c" + m.labels[i] + "\u201d",
                                          state::RemoveLabel{ids, m.labels[i]}));
    }
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
        const state::MessageAttachment& a = m.attachments[i];
        // The attachment is addressed by message id and position, and titled with its filename and
        // formatted size: 9216 bytes gives "plan.pdf · 9.0 KB".
        Resource att(attachment_address(id, i), "mail.attachment",
                     a.filename + " · " + lib::text::format_bytes(a.size));
        ActionSpec save = effect_spec("save", "Save attachment", SaveAttachment{id, i})
                              .with_contract({"mail", "attachment", "file-save"}, "mail.attachment");
        // Saving is blocked only when the content is not downloaded and the section is empty.
        if (!a.downloaded && a.section.empty()) {
            save = std::move(save).unavailable_because("not_downloaded", "Attachment content is not downloaded yet");
        }
        att.actions.push_back(std::move(save));
        r.children.push_back(std::move(att));
    }
    return r;
}

Resource build_tree(const ResourceSnapshot& s) {
    Resource root = root_resource(s);
    root.children.push_back(accounts_resource(s));
    // Role folders go in kTreeRoleOrder, then the user folders in stored order, so user folders
    // start at index 8.
    for (FolderRole role : kTreeRoleOrder) root.children.push_back(role_folder_resource(s, role));
    for (const state::UserFolder& uf : s.folders) root.children.push_back(user_folder_resource(uf));
    return root;
}

std::optional<Resource> resolve_resource(const ResourceSnapshot& s, std::string_view address,
                                         const std::optional<Resource>& search_status) {
    // Addresses that fail to parse skip the fast paths and fall through to the tree search.
    const std::optional<ResourceAddress> parsed = parse_address(address);
    if (parsed) {
        if (const auto* m = std::get_if<MessageAddress>(&*parsed)) {
            const std::optional<state::MessageId> id = state::MessageId::parse(m->message_id);
            // An id that does not parse, a null store, or an id the store does not hold all
            // resolve to nothing.
            const MailMessage* msg = (id && s.store) ? s.store->get(*id) : nullptr;
            if (msg == nullptr) return std::nullopt;
            return message_resource(*msg);
        }
        if (const auto* a = std::get_if<AttachmentAddress>(&*parsed)) {
            const std::optional<state::MessageId> id = state::MessageId::parse(a->message_id);
            const MailMessage* msg = (id && s.store) ? s.store->get(*id) : nullptr;
            // The position is checked against the message's attachments before indexing into the
            // children that message_resource built, one per attachment in order.
            if (msg == nullptr || a->position >= msg->attachments.size()) return std::nullopt;
            Resource r = message_resource(*msg);
            return std::move(r.children[a->position]);
        }
        if (const auto* t = std::get_if<ThreadAddress>(&*parsed)) {
            const std::optional<FolderRole> role = state::parse_folder_role_key(t->role_key);
            if (!role) return std::nullopt;
            // The walk is unbounded, so any conversation of the folder resolves, even when the
            // folder is not on screen or lies beyond the walk limit. The thread's messages are
            // still capped at kConversationWalkLimit.
            for (const Conversation& c : conversations(s.store, *role, static_cast<std::size_t>(-1))) {
                if (c.key != t->conversation_key) continue;
                Resource r = thread_resource(*role, c, kConversationWalkLimit);
                // The returned resource carries exactly the address it was asked for.
                r.address = std::string(address);
                return r;
            }
            return std::nullopt;
        }
        // The caller's value is returned as given; the default nullopt resolves to nothing.
        if (std::holds_alternative<SearchStatusAddress>(*parsed)) return search_status;
    }
    // Everything else (mailbox, accounts, folders, the draft) is found by building the full tree.
    // This costs a complete build per lookup.
    Resource root = build_tree(s);
    if (const Resource* r = root.find(address)) return *r;
    return std::nullopt;
}

}  // namespace mail::actions
