/*
 * Decides, before anything is changed, whether a mailbox action from another program can be made
 * whole. refuse_partial_change splits on whether the action carries a list of message ids. If it
 * does, messages_of resolves each id against the store and check_messages tests the action against
 * those messages. If it does not, check_folder tests folder creation, rename and deletion, against
 * the document's user folders when a reader is given. An empty result lets the change proceed, and
 * nothing here writes to the state or the document.
 */
#include "app/external_mutation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "doc/mailbox.h"
#include "state/text_rules.h"

namespace mail::app {

using runtime::actions::ActionError;

namespace {

ActionError refused(std::string message) {
    return ActionError{std::string(runtime::actions::kRefused), std::move(message)};
}

// The named messages, each known; a refusal naming the first that is not.
std::variant<std::vector<const state::MailMessage*>, ActionError> messages_of(const state::MailState& s,
                                                                              const std::vector<std::string>& ids) {
    std::vector<const state::MailMessage*> out;
    for (const std::string& raw : ids) {
        // Each id is trimmed first, so " x" and "x" name the same message. A blank id trims to ""
        // and is reported as "\"\" is not a message id".
        const std::string text = state::trim_white_space(raw);
        const std::optional<state::MessageId> id = state::MessageId::parse(text);
        if (!id) return refused("\"" + text + "\" is not a message id; nothing was changed");
        const state::MailMessage* m = s.store.get(*id);
        if (m == nullptr) return refused("no message has the id \"" + text + "\"; nothing was changed");
        // Removes repeats by message pointer, so {a, " a"} yields one entry.
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    // Reached only for an empty id list, because a non-empty list either refuses or adds at least
    // one message.
    if (out.empty()) return refused("no message was named");
    return out;
}

bool has_label(const state::MailMessage& m, const std::string& label) {
    return std::find(m.labels.begin(), m.labels.end(), label) != m.labels.end();
}

std::optional<ActionError> check_messages(const std::vector<const state::MailMessage*>& ms,
                                          const state::MailAction& action) {
    auto any = [&](auto&& pred) { return std::any_of(ms.begin(), ms.end(), [&](const auto* m) { return pred(*m); }); };
    auto all = [&](auto&& pred) { return std::all_of(ms.begin(), ms.end(), [&](const auto* m) { return pred(*m); }); };
    // One shared refusal for every case where the change would leave each named message as it
    // already is.
    const std::optional<ActionError> nothing = refused("nothing to change: every message named is already so");
    if (const auto* a = std::get_if<state::SetRead>(&action)) {
        if (!any([&](const state::MailMessage& m) { return m.read != a->read; })) return nothing;
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::SetStarred>(&action)) {
        if (!any([&](const state::MailMessage& m) { return m.starred != a->starred; })) return nothing;
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::Move>(&action)) {
        const std::optional<state::FolderRole> role = state::parse_folder_role_key(a->folder);
        if (!role) return refused("folder no longer exists");
        if (!any([&](const state::MailMessage& m) { return m.folder != *role; })) return nothing;
        return std::nullopt;
    }
    // A purge needs every message in Trash. The other kinds need only one message to change.
    if (std::holds_alternative<state::Purge>(action)) {
        if (!all([](const state::MailMessage& m) { return m.folder == state::FolderRole::Trash; }))
            return refused("only messages in Trash can be deleted permanently; nothing was changed");
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::AddLabel>(&action)) {
        // The label is normalized before comparing, so the test's " Travel " matches a stored
        // "Travel".
        const std::string label = state::normalize_label(a->label);
        if (label.empty()) return refused("the label is empty");
        if (all([&](const state::MailMessage& m) { return has_label(m, label); })) return nothing;
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::RemoveLabel>(&action)) {
        const std::string label = state::normalize_label(a->label);
        // A blank label and a label no named message carries share one refusal. One carrier among
        // the messages is enough.
        if (label.empty() || !any([&](const state::MailMessage& m) { return has_label(m, label); }))
            return refused("no message named carries that label");
        return std::nullopt;
    }
    // Any other kind that carries ids passes once its ids have resolved.
    return std::nullopt;
}

// Decided at compile time for each alternative: any action type with an ids member yields a
// pointer to it, and any other type yields nullptr. This choice picks which checker runs.
const std::vector<std::string>* ids_of(const state::MailAction& action) {
    return std::visit(
        [](const auto& a) -> const std::vector<std::string>* {
            if constexpr (requires { a.ids; }) {
                return &a.ids;
            } else {
                return nullptr;
            }
        },
        action);
}

std::optional<ActionError> check_folder(const runtime::persist::Reader* d, const state::MailAction& action) {
    // Rereads the folder list from the document on every call. It is called only after d has been
    // checked for null.
    auto known = [&](const std::string& id) {
        const std::vector<state::UserFolder> folders = doc::list_folders(*d);
        return std::any_of(folders.begin(), folders.end(), [&](const state::UserFolder& f) { return f.id == id; });
    };
    if (const auto* a = std::get_if<state::CreateFolder>(&action)) {
        // For creation, the id's form is checked first, then the name, then whether the id is
        // taken.
        if (!state::is_acceptable_user_folder_id(a->id)) return refused("the folder id is not usable");
        if (state::normalize_folder_name(a->name).empty()) return refused("the folder name is empty");
        if (d != nullptr && known(a->id)) return refused("a folder with that id exists already");
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::RenameFolder>(&action)) {
        // For a rename, a blank name is refused before the folder's existence is checked.
        if (state::normalize_folder_name(a->name).empty()) return refused("the folder name is empty");
        if (!state::is_acceptable_user_folder_id(a->id) || (d != nullptr && !known(a->id)))
            return refused("folder no longer exists");
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::DeleteFolder>(&action)) {
        if (!state::is_acceptable_user_folder_id(a->id) || (d != nullptr && !known(a->id)))
            return refused("folder no longer exists");
        return std::nullopt;
    }
    // Id-less kinds other than the three folder actions pass unchecked.
    return std::nullopt;
}

}  // namespace

std::optional<ActionError> refuse_partial_change(const state::MailState& s, const runtime::persist::Reader* folders_from,
                                                 const state::MailAction& action) {
    // When the action carries ids, only the message checks apply and folders_from is not read.
    if (const std::vector<std::string>* ids = ids_of(action)) {
        auto ms = messages_of(s, *ids);
        if (auto* e = std::get_if<ActionError>(&ms)) return *e;
        return check_messages(std::get<std::vector<const state::MailMessage*>>(ms), action);
    }
    return check_folder(folders_from, action);
}

}  // namespace mail::app
