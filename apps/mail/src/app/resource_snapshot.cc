/*
 * Gathers what the resource tree needs from the mail state and the optional mailbox document. That
 * covers the account list with its active flag, the title, the current folder, user folders,
 * whether a draft exists, the connection flag, and a pointer to the message store.
 */
#include "app/resource_snapshot.h"

#include "doc/mailbox.h"
#include "state/draft.h"
#include "validate/account_config.h"

namespace mail::app {

actions::ResourceSnapshot resource_snapshot(const state::MailState& s, const runtime::persist::Doc* doc,
                                            bool account_connected) {
    actions::ResourceSnapshot snap;
    if (!s.accounts.empty()) {
        // Clamps a stale active position: with 3 accounts and active 5, account 2 is treated as
        // active. The subtraction runs only when accounts is non-empty, so it cannot wrap.
        const std::size_t active = std::min(s.active, s.accounts.size() - 1);
        const std::string& email = s.accounts[active].config.email;
        // With an empty address the title keeps the snapshot's default.
        if (!email.empty()) snap.title = email;
        for (std::size_t i = 0; i < s.accounts.size(); ++i) {
            snap.accounts.push_back(actions::SnapshotAccount{s.accounts[i].id,
                                                             validate::account_label(s.accounts[i].config), i == active});
        }
    }
    snap.folder = s.folder;
    if (doc != nullptr) {
        snap.folders = doc::list_folders(*doc);
        const state::DraftData draft = doc::load_draft(*doc);
        // A draft counts as present when it differs from a default-constructed draft.
        snap.draft_present = draft != state::DraftData{};
    }
    snap.account_connected = account_connected;
    // The pointer borrows the state's store, so the snapshot must not outlive the state.
    snap.store = &s.store;
    return snap;
}

}  // namespace mail::app
