/*
 * Puts a started app into one of a fixed set of named scenes by driving the app, its setup flow,
 * its composer and the mail state as user actions would. Each branch works on whatever the mailbox
 * already holds, and the message-based branches do nothing when no suitable message exists. An
 * unknown scene name leaves the app unchanged.
 */
#include "app/scene_setup.h"

#include <vector>

#include "app/mail_app.h"
#include "engine/sample_mailbox.h"

namespace mail::app {

using state::FolderRole;
using state::MailMessage;

// The recipient of the start-up scenes' example composition.
constexpr std::string_view kSampleRecipient = "Priya Natarajan <priya@example.org>";

void apply_scene(MailApp& app, std::string_view scene) {
    const state::SharedMailState& state = app.state();
    // Walks a copy of the visible list and returns at most n ids, fewer when the list is shorter.
    // The borrow ends when the lambda returns, so callers can borrow mutably afterwards.
    auto first_visible = [&](std::size_t n) {
        auto s = state->borrow();
        std::vector<state::MessageId> out;
        for (const state::ListItem& item : std::vector<state::ListItem>(s->visible_list())) {
            if (out.size() == n) break;
            out.push_back(item.id);
        }
        return out;
    };
    // The setup flow is opened first, because its fields can only be set once it exists. focus is
    // a position cast to a form field.
    auto setup_add = [&](const char* address, std::size_t focus) {
        app.open_setup(SetupMode::Add);
        SetupFlow* v = app.setup_mut();
        v->set_field(validate::FormField::DisplayName, "Jordan Lee");
        v->set_field(validate::FormField::Email, address);
        v->focus_field(static_cast<validate::FormField>(focus));
    };
    if (scene == "narrow_detail") {
        app.request_snap(true, false);
    } else if (scene == "narrow_drawer") {
        app.request_snap(false, true);
    } else if (scene == "compose" || scene == "compose_narrow") {
        app.composer_host().sample_fill(kSampleRecipient);
    } else if (scene == "setup" || scene == "setup_narrow") {
        app.open_setup(SetupMode::Edit, state->borrow()->active);
    } else if (scene == "setup_add") {
        setup_add("jordan.lee@fastmail.com", 4);
    } else if (scene == "setup_oauth") {
        setup_add("jordan.lee@gmail.com", 1);
    } else if (scene == "error") {
        setup_add("jordan.lee@fastmail.com", 4);
        // The error scene is the add form showing a connection failure message.
        app.setup_mut()->set_message("Couldn\u2019t connect to IMAP. Check the server, port, and TLS settings, then try again.");
    } else if (scene == "html_mail") {
        auto s = state->borrow_mut();
        // Opens the first stored message from the sample newsletter sender; if there is none,
        // nothing is opened.
        for (const MailMessage* m : s->store.all()) {
            if (m->from.address == engine::kSampleNewsletterSender) {
                s->open_message(m->id);
                break;
            }
        }
    } else if (scene == "search") {
        auto s = state->borrow_mut();
        s->set_search_query(std::string(engine::kSampleSearchWord));
        // After the search narrows the list, the first visible message is selected.
        s->select_first_visible();
    } else if (scene == "preview") {
        const std::vector<state::MessageId> ids = first_visible(1);
        if (!ids.empty()) state->borrow_mut()->preview_message(ids[0]);
    } else if (scene == "bulk" || scene == "bulk_purge_confirmation") {
        // The ids are taken before the mutable borrow, since first_visible borrows the state
        // itself.
        const std::vector<state::MessageId> ids = first_visible(2);
        auto s = state->borrow_mut();
        s->set_bulk_mode(true);
        for (const state::MessageId& id : ids) s->toggle_bulk(id);
        if (scene == "bulk_purge_confirmation") {
            // The purge confirmation needs the chosen messages in Trash before the purge is
            // requested.
            for (const state::MessageId& id : ids) s->move_to(id, FolderRole::Trash);
            s->request_purge();
        }
    } else if (scene == "reply") {
        const std::vector<state::MessageId> ids = first_visible(1);
        if (!ids.empty()) {
            auto s = state->borrow_mut();
            if (const state::MailMessage* m = s->store.get(ids[0])) {
                const auto* a = s->active_account();
                // Replies as the active account's address, or with an empty address when there is
                // no active account. The overlay is reset before it is set, so nothing from an
                // earlier overlay remains.
                app.composer_host().open_from(state::UiIntent::Kind::Reply, *m,
                                              a != nullptr ? std::string_view(a->config.email) : std::string_view());
                s->overlay = state::Overlay{};
                s->overlay.kind = state::Overlay::Kind::Reply;
                s->overlay.message = ids[0];
            }
        }
    } else if (scene == "context_menu") {
        auto s = state->borrow_mut();
        // The menu opens only when the selection still names a stored message, and it is placed at
        // fixed coordinates.
        if (s->selected && s->store.contains(*s->selected)) {
            s->overlay = state::Overlay{};
            s->overlay.kind = state::Overlay::Kind::ContextMenu;
            s->overlay.message = s->selected;
            s->overlay.x = 790;
            s->overlay.y = 206;
        }
    } else if (scene == "loading") {
        app.set_engine_busy(true);
        state->borrow_mut()->set_status("Syncing Inbox\u2026", state::StatusTone::info);
    } else if (scene == "empty") {
        auto s = state->borrow_mut();
        // The store and the selection are cleared together so nothing names a removed message, and
        // the state is marked changed.
        s->store.clear();
        s->selected.reset();
        s->changed = true;
    } else if (scene == "offline") {
        auto s = state->borrow_mut();
        // The offline flag and its warning status are set together.
        s->offline = true;
        s->set_status(std::string(state::kOfflineStatus), state::StatusTone::warning);
    }
}

}  // namespace mail::app
