/*
 * Connects the mail state to other programs through an ExternalTarget and a MailSearch. The
 * ExternalTarget holds the shared state, document, action registry and engine flag, and resolve(),
 * perform() and open() all read it. turn() re-attaches that target and stores the window's waker
 * each update turn. It also collects the catalogue rebuild, schedules the next one, and tries
 * once, on the first windowed turn, to start the ActionBus. A successful perform or open marks the
 * state changed and wakes the window so the next turn sends the change on. The operation hook
 * answers first, leaving its outcome for take_outcome().
 */
#include "app/external_surface.h"

#include <gtk/gtk.h>

#include "actions/resources.h"
#include "app/action_bus.h"
#include "app/resource_snapshot.h"
#include "lib/base/log.h"
#include "runtime/ui/host/launch.h"

namespace mail::app {

ExternalSurface::ExternalSurface(state::SharedMailState state) {
    target_.state = std::move(state);
}

ExternalSurface::~ExternalSurface() = default;

void ExternalSurface::set_operation_hook(OperationHook hook) {
    // The wrapper captures this so its outcome lands in this surface's outcome_. It maps the
    // hook's answer to a three-way result: an outer nullopt means the hook does not handle the
    // operation, an inner error is passed on, and an empty inner optional means success.
    target_.perform_operation = [this, hook = std::move(hook)](runtime::actions::OperationType type,
                                                               const runtime::actions::EncodedAction& action)
        -> std::optional<std::optional<runtime::actions::ActionError>> {
        std::optional<OperationAnswer> answer = hook(type, action);
        if (!answer) return std::nullopt;
        if (auto* e = std::get_if<runtime::actions::ActionError>(&*answer)) {
            return std::optional<runtime::actions::ActionError>(std::move(*e));
        }
        // Not an error, so the variant holds a PerformOutcome; it stays here until take_outcome()
        // exchanges it for an empty one.
        outcome_ = std::get<PerformOutcome>(std::move(*answer));
        return std::optional<runtime::actions::ActionError>();
    };
}

void ExternalSurface::finish_operation(std::uint64_t request, const OperationResult& result) {
    // Without a bus (a headless run, or a start that failed) there is no caller to answer, so the
    // result is dropped.
    if (bus_) bus_->complete(request, result);
}

std::optional<std::string> ExternalSurface::refresh_catalogue() {
    auto s = target_.state->borrow();
    return search_.refresh(s->store);
}

void ExternalSurface::attach(runtime::persist::Doc* doc, runtime::ui::ActionRegistry* registry, bool engine_present) {
    target_.doc = doc;
    target_.registry = registry;
    target_.engine_present = engine_present;
}

void ExternalSurface::turn(runtime::ui::Context& ctx, runtime::persist::Doc* doc, bool engine_present) {
    // Re-attaching every turn keeps performs working on the current document, registry and engine
    // flag.
    attach(doc, &ctx.actions(), engine_present);
    waker_ = ctx.waker();
    // collect() yields text only for a finished rebuild that failed; that text goes to the status
    // line in the error tone, with a redraw.
    if (std::optional<std::string> failed = search_.collect()) {
        target_.state->borrow_mut()->set_status(*failed, state::StatusTone::error);
        ctx.request_redraw();
    }
    {
        auto s = target_.state->borrow();
        search_.schedule(s->store, waker_);
    }
    // bus_tried_ makes the start a single attempt: a failure is logged and never retried, and
    // headless turns never try.
    if (!bus_tried_ && !ctx.headless()) {
        bus_tried_ = true;
        lib::Result<std::unique_ptr<ActionBus>> bus = ActionBus::start(*this, ctx.launch().scene_start());
        if (bus) {
            bus_ = std::move(bus).value();
        } else {
            lib::log::warn("other programs cannot reach the mailbox", {{"error", bus.error()}});
        }
    }
}

std::optional<runtime::actions::Resource> ExternalSurface::resolve(std::string_view address) {
    auto s = target_.state->borrow();
    // A fresh snapshot is built on every call; an empty address yields the whole tree, and any
    // other address resolves one resource with the search status resource passed along.
    const actions::ResourceSnapshot snap = resource_snapshot(*s, target_.doc, target_.engine_present);
    if (address.empty()) return actions::build_tree(snap);
    return actions::resolve_resource(snap, address, search_.status_resource());
}

std::optional<runtime::actions::ActionError> ExternalSurface::perform(runtime::actions::OperationType type,
                                                                      const runtime::actions::EncodedAction& action) {
    // Clears an outcome left from an earlier call so take_outcome() reports only what this
    // perform's hook stored.
    outcome_ = PerformOutcome{};
    std::optional<runtime::actions::ActionError> e = perform_external(target_, type, action);
    if (!e) {
        target_.state->borrow_mut()->changed = true;
        waker_.wake();
    }
    return e;
}

std::optional<runtime::actions::ActionError> ExternalSurface::open(const actions::MailOperation& op) {
    std::optional<runtime::actions::ActionError> e = open_search_result(target_, op);
    if (!e) {
        target_.state->borrow_mut()->changed = true;
        waker_.wake();
    }
    return e;
}

std::optional<actions::MailOperation> ExternalSurface::open_result(std::string_view address) {
    auto s = target_.state->borrow();
    return MailSearch::open_result("open", address, s->store);
}

void ExternalSurface::show_search(const std::string& query) {
    {
        // All three changes happen under one write borrow, which is released before the window is
        // woken.
        auto s = target_.state->borrow_mut();
        s->set_bulk_mode(false);
        s->set_search_query(query);
        s->select_first_visible();
    }
    waker_.wake();
}

void ExternalSurface::raise() {
    // Presents the active window, or the first listed window when none is active; without a GTK
    // application it does nothing.
    GApplication* gapp = g_application_get_default();
    if (gapp == nullptr || !GTK_IS_APPLICATION(gapp)) return;
    GtkWindow* w = gtk_application_get_active_window(GTK_APPLICATION(gapp));
    if (w == nullptr) {
        GList* windows = gtk_application_get_windows(GTK_APPLICATION(gapp));
        if (windows != nullptr) w = GTK_WINDOW(windows->data);
    }
    if (w != nullptr) gtk_window_present(w);
}

}  // namespace mail::app
