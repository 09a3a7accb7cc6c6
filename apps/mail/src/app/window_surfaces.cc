/*
 * Adapts each part of the window to the Surface interface: the panes at the bottom, the floating
 * composer, the discard question, the set-up sheet, the context menu, the permanent-deletion
 * confirmation and the shortcut reference. Each surface turns drawing, pointer, key, text, control
 * and accessibility calls into calls on its own model. The panes and the reference use Views, the
 * composer and discard question use ComposerHost, the set-up sheet uses SetupFlow, and the menu
 * and confirmation use the mail state's overlay. WindowSurfaces owns all seven in Parts and pushes
 * only the panes at construction. sync() prunes the stack and offers it the other six, so Views
 * and the other referenced objects must outlive it.
 */
#include "app/window_surfaces.h"

#include <string>

#include "app/access_tree.h"
#include "app/composer_host.h"
#include "app/controls.h"
#include "app/focus.h"
#include "app/hover_tooltip.h"
#include "app/keyboard.h"
#include "app/setup_sheet.h"
#include "app/views.h"
#include "compose/discard_question.h"
#include "pane/context_menu.h"
#include "pane/purge_confirmation.h"
#include "pane/undo_button.h"
#include "runtime/ui/core/focus_chain.h"
#include "runtime/ui/core/widgets/basic.h"
#include "state/message_action.h"

namespace mail::app {

using runtime::ui::Canvas;
using runtime::ui::Context;
using runtime::ui::ControlAction;
using runtime::ui::KeyEvent;
using runtime::ui::Modality;
using runtime::ui::PaneKind;
using runtime::ui::PointerButton;
using runtime::ui::PointerEvent;
using runtime::ui::Rect;
using runtime::ui::ScrollEvent;
using runtime::ui::Size;
using runtime::ui::a11y::AccessNode;

namespace {

// Turns the "something changed" result of a pane or host call into a redraw request.
void redraw_if(Context& ctx, bool changed) {
    if (changed) ctx.request_redraw();
}

// The navigation shell with its three panes, or the welcome state while
// there is no account; always shown, always at the bottom.
class PanesSurface final : public runtime::ui::Surface {
public:
    PanesSurface(Views& views, HoverTooltip& tooltip, const runtime::ui::EmptyState& welcome,
                 const runtime::ui::SurfaceStack& stack, const SurfaceHooks& hooks)
        : v_(views), tooltip_(tooltip), welcome_(welcome), stack_(stack), hooks_(hooks) {}

    // Requests add up by OR until the next layout, so two requests before one layout both take
    // effect.
    void request_snap(bool detail, bool sidebar) {
        snap_detail_ = snap_detail_ || detail;
        snap_sidebar_ = snap_sidebar_ || sidebar;
    }

    bool shown() const override { return true; }

    // A snap changes which panes the shell shows. The second layout pass therefore gives the panes
    // their regions in the snapped arrangement, and clearing the flags makes each request snap
    // only once.
    void layout(Size window, double text_scale) override {
        v_.layout(window, text_scale);
        if (snap_detail_ || snap_sidebar_) {
            if (snap_detail_) v_.shell->snap();
            if (snap_sidebar_) v_.shell->snap_sidebar();
            snap_detail_ = snap_sidebar_ = false;
            v_.layout(window, text_scale);
        }
    }

    void draw(Canvas& c, Context& ctx) override {
        const Size w = ctx.window_size();
        const pane::PaneEnv& env = *v_.env;
        if (!has_accounts()) {
            c.fill_rect(Rect::from_size(w), env.theme.background);
            welcome_.draw(c, env.text, env.theme, Rect::from_size(w));
        } else {
            v_.shell->draw(c, env.text, env.theme);
        }
        // The ring around the focused control after keyboard use.
        if (v_.focus.ring_shown() && stack_.keyboard_holder() == this) {
            const AccessNode tree = panes_access_tree(v_, false, &welcome_);
            const AccessNode* focused = runtime::ui::focused_node(tree);
            if (focused != nullptr && focused->bounds) {
                const runtime::ui::a11y::Bounds& b = *focused->bounds;
                runtime::ui::draw_focus_ring(c, Rect::from_xywh(b.x, b.y, b.width, b.height), env.theme.accent);
            }
        }
        // Hover text of the control under the pointer, once it is due.
        auto s = v_.state->borrow();
        // Hover text shows only while nothing is stacked above the panes and no overlay is open.
        if (stack_.top() == this && !s->overlay.open() && has_accounts()) tooltip_.paint(c, v_, *s);
    }

    std::optional<Rect> ime_cursor() const override {
        if (v_.list->search_focused()) return v_.list->search_caret();
        return std::nullopt;
    }

    bool pointer_down(Context&, const PointerEvent& ev) override {
        // Every press reaches panes_pointer_pressed first, including presses that are ignored
        // afterwards.
        panes_pointer_pressed(v_);
        if (!has_accounts()) {
            // Without an account, only a press on the welcome action counts; it starts adding one
            // through the hook.
            if (!welcome_.hit(v_.env->text, Rect::from_size(v_.window), ev.pos)) return false;
            hooks_.add_account();
            return true;
        }
        if (ev.button == PointerButton::primary) {
            auto s = v_.state->borrow_mut();
            // The undo button is tested before the shell, so it takes a primary press even though
            // it lies over the panes.
            const std::optional<Rect> undo = pane::undo_button_rect(*v_.env, v_.window, *s);
            if (undo && undo->contains(ev.pos)) {
                s->undo_last();
                return true;
            }
        }
        if (ev.button != PointerButton::secondary) return v_.shell->pointer_down(ev);
        // A secondary press opens a menu only over a message row of the list. Any other secondary
        // press is declined.
        if (v_.shell->pane_at(ev.pos) != PaneKind::list) return false;
        const pane::PaneRegion* hit = nullptr;
        for (const pane::PaneRegion& r : v_.list->regions()) {
            // The loop keeps the last row that contains the point.
            if (r.kind == pane::RegionKind::MessageRow && r.rect.contains(ev.pos)) hit = &r;
        }
        if (hit == nullptr) return false;
        // The menu is requested as an intent at the press point, not opened here.
        state::UiIntent i = state::UiIntent::about(state::UiIntent::Kind::OpenContextMenu, *hit->message);
        i.x = ev.pos.x;
        i.y = ev.pos.y;
        v_.state->borrow_mut()->queue_ui(i);
        return true;
    }

    bool pointer_move(Context& ctx, const PointerEvent& ev) override {
        // Moves are always consumed. A redraw follows when the shell or a drag in the list reports
        // a change.
        bool changed = v_.shell->pointer_move(ev);
        tooltip_.pointer_moved(v_, ctx);
        if (v_.list->pointer_drag(ev.pos)) changed = true;
        redraw_if(ctx, changed);
        return true;
    }

    void pointer_up(Context& ctx, const PointerEvent& ev) override {
        // The search field ends any drag selection on every release, wherever the press began.
        v_.list->search_pointer_up();
        redraw_if(ctx, v_.shell->pointer_up(ev));
    }

    void pointer_leave(Context& ctx) override {
        tooltip_.pointer_left();
        redraw_if(ctx, v_.shell->pointer_leave());
    }

    bool scroll(Context& ctx, const ScrollEvent& ev) override {
        redraw_if(ctx, v_.shell->scroll(ev));
        return true;
    }

    bool key(Context& ctx, const KeyEvent& ev) override {
        // The tree is built so that focus keys move among the controls it lists. Activating a
        // control goes through invoke() with the activate verb, the same path a control request
        // takes.
        const AccessNode tree = panes_access_tree(v_, false, &welcome_);
        const auto activate = [&](std::string_view id) {
            return invoke(ctx, id, ControlAction{runtime::ui::ControlVerb::activate});
        };
        if (panes_focus_key(v_, tree, ev, activate)) {
            ctx.request_redraw();
            return true;
        }
        // Keys that focus navigation does not take go to the window's shortcuts.
        return handle_key(v_, ev, &ctx.clipboard());
    }
    bool text_input(Context& ctx, std::string_view text) override {
        // Committed text arrives as keys where no field takes it: a space
        // activates the focused control as the Space key does.
        if (v_.list->search_focused()) return handle_text(v_, text, &ctx.clipboard());
        return text_as_keys(text, [&](const KeyEvent& ev) { return key(ctx, ev); });
    }
    bool text_preedit(Context& ctx, std::string_view text, std::size_t cursor) override {
        // Composition text is taken only by the search field.
        if (!v_.list->search_focused()) return false;
        v_.list->search_preedit(text, cursor);
        ctx.request_redraw();
        return true;
    }

    bool invoke(Context&, std::string_view id, const ControlAction& action) override {
        if (id != welcome_.action_id) return handle_control(v_, id, action);
        // The welcome action is accepted only as activate and only while there is no account. Any
        // other id goes to the panes' controls.
        if (action.verb != runtime::ui::ControlVerb::activate || has_accounts()) return false;
        hooks_.add_account();
        return true;
    }

    std::optional<AccessNode> access(Context&) override {
        // The tree also carries the hook's busy flag.
        return panes_access_tree(v_, hooks_.busy(), &welcome_);
    }

private:
    bool has_accounts() const { return !v_.state->borrow()->accounts.empty(); }

    Views& v_;
    HoverTooltip& tooltip_;
    const runtime::ui::EmptyState& welcome_;
    const runtime::ui::SurfaceStack& stack_;
    const SurfaceHooks& hooks_;
    bool snap_detail_ = false;
    bool snap_sidebar_ = false;
};

// The floating composer panel: it holds the keyboard; presses, moves and the
// wheel outside the panel reach the panes.
class ComposerSurface final : public runtime::ui::Surface {
public:
    ComposerSurface(Views& views, ComposerHost& host, const SurfaceHooks& hooks)
        : v_(views), host_(host), hooks_(hooks) {}

    // The composer holds the keyboard through Modality::keyboard.
    bool shown() const override { return host_.is_open(); }
    Modality modality() const override { return Modality::keyboard; }

    // The panel and its shadow.
    std::optional<Rect> covers(Size) const override { return host_.composer().frame.inset(-24); }
    void layout(Size window, double) override { host_.layout(Rect::from_size(window)); }
    void draw(Canvas& c, Context& ctx) override {
        // Layout runs again at the current window size before drawing, so a resize since layout()
        // is drawn correctly.
        host_.layout(Rect::from_size(ctx.window_size()));
        host_.draw(c, v_.env->text, v_.env->theme);
    }
    std::optional<Rect> ime_cursor() const override { return host_.ime_cursor(); }

    bool pointer_down(Context& ctx, const PointerEvent& ev) override {
        return handled(ctx, host_.pointer_down(ev, v_.env->text));
    }

    bool pointer_move(Context& ctx, const PointerEvent& ev) override {
        const bool moved = host_.pointer_move(ev.pos, v_.env->text);
        // take_dirty() clears the host's pending change, so each change brings one redraw.
        redraw_if(ctx, host_.take_dirty() || moved);
        // A drag that started on the panel stays with it.
        return host_.panel().dragging() || host_.composer().frame.contains(ev.pos);
    }

    void pointer_up(Context& ctx, const PointerEvent&) override {
        host_.pointer_up();
        redraw_if(ctx, host_.take_dirty());
    }

    bool scroll(Context& ctx, const ScrollEvent& ev) override {
        bool moved = false;
        if (!host_.scroll(ev, moved)) return false;
        redraw_if(ctx, moved);
        return true;
    }

    bool key(Context& ctx, const KeyEvent& ev) override { return handled(ctx, host_.key(ev, &ctx.clipboard())); }

    bool text_input(Context& ctx, std::string_view text) override {
        // With a button focused a typed space presses it, as the Space key does.
        if (host_.button_focused()) return text_as_keys(text, [&](const KeyEvent& ev) { return key(ctx, ev); });
        // A text the host did not take returns false. Taken text is reported through
        // composer_settled().
        if (!host_.text_input(text)) return false;
        hooks_.composer_settled();
        return true;
    }

    bool text_preedit(Context& ctx, std::string_view text, std::size_t cursor) override {
        host_.text_preedit(text, cursor);
        hooks_.composer_settled();
        ctx.request_redraw();
        return true;
    }

    bool invoke(Context& ctx, std::string_view id, const ControlAction& action) override {
        // rfind(prefix, 0) == 0 is a starts-with test, so only the composer's own control ids
        // reach the host.
        if (id.rfind(compose::kControlPrefix, 0) != 0) return false;
        return handled(ctx, host_.invoke(id, action));
    }

    std::optional<AccessNode> access(Context&) override { return host_.access_tree(v_.state->borrow()->status); }

private:
    // The command is forwarded to the hook only when the host handled the event.
    bool handled(Context& ctx, const compose::ComposerOutcome& out) {
        if (out.handled) hooks_.composer_command(ctx, out.command);
        return out.handled;
    }

    Views& v_;
    ComposerHost& host_;
    const SurfaceHooks& hooks_;
};

// The question Discard asks over the composer when it holds unsaved text,
// modal over the whole window.
class DiscardQuestionSurface final : public runtime::ui::Surface {
public:
    DiscardQuestionSurface(Views& views, ComposerHost& host, const SurfaceHooks& hooks)
        : v_(views), host_(host), hooks_(hooks) {}

    // The question exists only while the composer is open and has asked it.
    bool shown() const override { return host_.is_open() && host_.composer().discard_question.has_value(); }
    Modality modality() const override { return Modality::window; }

    void draw(Canvas& c, Context& ctx) override {
        const Size w = ctx.window_size();
        compose::draw_discard_question(c, v_.env->text, v_.env->theme, w, compose::discard_question_layout(w),
                                       *host_.composer().discard_question);
    }

    bool pointer_down(Context& ctx, const PointerEvent& ev) override {
        // Every press is consumed, including one that answers nothing, so no press reaches the
        // composer below while the question is shown.
        answer(ctx, compose::discard_question_press(compose::discard_question_layout(v_.window), ev.pos));
        return true;
    }
    // The wheel is swallowed so that nothing under the question scrolls.
    bool scroll(Context&, const ScrollEvent&) override { return true; }
    bool key(Context& ctx, const KeyEvent& ev) override {
        // Once the question is answered, keys are no longer consumed here.
        if (!shown()) return false;
        answer(ctx, compose::discard_question_key(*host_.composer().discard_question, ev));
        ctx.request_redraw();
        return true;
    }
    bool text_input(Context& ctx, std::string_view text) override {
        return text_as_keys(text, [&](const KeyEvent& ev) { return key(ctx, ev); });
    }
    bool invoke(Context& ctx, std::string_view id, const ControlAction& action) override {
        if (id.rfind(compose::kDiscardControlPrefix, 0) != 0 || !shown()) return false;
        // The prefix is removed before the id is matched, and an id that names no answer is
        // declined.
        const compose::DiscardAnswer a =
            compose::discard_question_control(id.substr(compose::kDiscardControlPrefix.size()), action);
        if (a == compose::DiscardAnswer::none) return false;
        answer(ctx, a);
        return true;
    }
    std::optional<AccessNode> access(Context&) override {
        if (!shown()) return std::nullopt;
        return compose::discard_question_access(compose::discard_question_layout(v_.window),
                                                *host_.composer().discard_question);
    }

private:
    void answer(Context& ctx, compose::DiscardAnswer a) {
        // The answer goes to the composer, the hook learns the composer has settled, and the
        // window redraws.
        if (a == compose::DiscardAnswer::none) return;
        host_.composer().answer_discard(a);
        hooks_.composer_settled();
        ctx.request_redraw();
    }

    Views& v_;
    ComposerHost& host_;
    const SurfaceHooks& hooks_;
};

// The account set-up sheet, modal over the whole window.
class SetupSurface final : public runtime::ui::Surface {
public:
    SetupSurface(Views& views, SetupFlow& flow, const SurfaceHooks& hooks) : v_(views), flow_(flow), hooks_(hooks) {}

    bool shown() const override { return flow_.is_open(); }
    Modality modality() const override { return Modality::window; }

    void draw(Canvas& c, Context& ctx) override {
        const Size w = ctx.window_size();
        // The layout is worked out again from the flow on every call instead of being stored.
        // Drawing, presses and the access tree therefore all see regions that match the flow's
        // current state.
        draw_setup_sheet(c, *v_.env, flow_, setup_layout(flow_, w), w);
    }
    std::optional<Rect> ime_cursor() const override {
        if (!flow_.focus()) return std::nullopt;
        // The input method places its candidates at the caret of the focused field.
        return flow_.input(*flow_.focus()).caret_rect();
    }

    bool pointer_down(Context&, const PointerEvent& ev) override {
        // Every press becomes a step for the hook, including a press outside the sheet, so the
        // press never reaches the surfaces below.
        hooks_.setup_step(setup_pointer_down(flow_, setup_layout(flow_, v_.window), *v_.env, ev));
        return true;
    }
    bool pointer_move(Context& ctx, const PointerEvent& ev) override {
        // Only a drag selection in the focused field responds to moves.
        redraw_if(ctx, flow_.focus() && flow_.input(*flow_.focus()).pointer_drag(ev.pos, v_.env->text));
        return true;
    }
    void pointer_up(Context&, const PointerEvent&) override {
        if (flow_.focus()) flow_.input(*flow_.focus()).pointer_up();
    }
    bool scroll(Context&, const ScrollEvent&) override { return true; }

    bool key(Context& ctx, const KeyEvent& ev) override {
        // Each key yields a step that the hook acts on, and every key is consumed while the sheet
        // is shown.
        hooks_.setup_step(flow_.handle_key(ev, &ctx.clipboard()));
        return true;
    }
    bool text_input(Context&, std::string_view text) override { return flow_.text_input(text); }
    bool text_preedit(Context& ctx, std::string_view text, std::size_t cursor) override {
        flow_.text_preedit(text, cursor);
        ctx.request_redraw();
        return true;
    }

    bool invoke(Context&, std::string_view id, const ControlAction& action) override {
        constexpr std::string_view kPrefix = "mail.setup:";
        if (id.rfind(kPrefix, 0) != 0) return false;
        // The rest of the id after "mail.setup:" goes to setup_control(). When it gives no step,
        // invoke() returns false and the request is not handled here.
        const std::optional<SetupStep> step = setup_control(flow_, id.substr(kPrefix.size()), action);
        if (!step) return false;
        hooks_.setup_step(*step);
        return true;
    }

    std::optional<AccessNode> access(Context&) override {
        return setup_sheet_access(flow_, setup_layout(flow_, v_.window));
    }

private:
    Views& v_;
    SetupFlow& flow_;
    const SurfaceHooks& hooks_;
};

// The context menu of a message row: a press on a row performs it, any
// press closes the menu.
class ContextMenuSurface final : public runtime::ui::Surface {
public:
    explicit ContextMenuSurface(Views& views) : v_(views) {}

    // The menu shows exactly while the overlay's kind is ContextMenu.
    bool shown() const override { return v_.state->borrow()->overlay.kind == state::Overlay::Kind::ContextMenu; }
    Modality modality() const override { return Modality::window; }

    void draw(Canvas& c, Context& ctx) override {
        auto s = v_.state->borrow();
        pane::draw_context_menu(c, *v_.env, pane::context_menu_layout(*s, ctx.window_size()), s->overlay.highlight);
    }

    bool pointer_down(Context&, const PointerEvent& ev) override {
        auto s = v_.state->borrow_mut();
        const pane::ContextMenuLayout menu = pane::context_menu_layout(*s, v_.window);
        // The layout is rebuilt from the state and window size for each press, matching what
        // draw() laid out.
        const std::optional<std::size_t> row = menu.row_at(ev.pos);
        // A press on the chooser's filter field or its empty room keeps it.
        if (menu.choosing && !row && menu.box.contains(ev.pos)) return true;
        // A row that activate_menu_row() declines falls through and closes the menu, as a press
        // anywhere else does.
        if (row && pane::activate_menu_row(*s, menu, *row)) return true;
        // Resetting the overlay closes the menu, and the changed flag asks for an update.
        s->overlay = state::Overlay{};
        s->changed = true;
        return true;
    }
    bool key(Context&, const KeyEvent& ev) override { return context_menu_key(v_, ev); }
    // Text is refused once the menu has closed.
    bool text_input(Context&, std::string_view text) override {
        if (!shown()) return false;
        {
            // The chooser's filter takes typed text as it is.
            auto s = v_.state->borrow_mut();
            if (s->overlay.choosing) {
                // Newlines, carriage returns and tabs are dropped. Each change moves the highlight
                // back to the first entry, because the filtered list changes.
                for (char c : text)
                    if (c != '\n' && c != '\r' && c != '\t') s->overlay.filter += c;
                s->overlay.highlight = 0;
                s->changed = true;
                return true;
            }
        }
        // The block above has already ended its mutable borrow. shown() is checked for each key,
        // so after a key closes the menu the rest of the text is not consumed here.
        return text_as_keys(text, [&](const KeyEvent& ev) { return shown() && context_menu_key(v_, ev); });
    }
    std::optional<AccessNode> access(Context&) override { return context_menu_dialog(v_); }

private:
    Views& v_;
};

// The confirmation of permanent deletion: Delete permanently, Cancel, and a
// press outside its box cancels.
class PurgeConfirmationSurface final : public runtime::ui::Surface {
public:
    explicit PurgeConfirmationSurface(Views& views) : v_(views) {}

    bool shown() const override {
        return v_.state->borrow()->overlay.kind == state::Overlay::Kind::PurgeConfirmation;
    }
    Modality modality() const override { return Modality::window; }

    void draw(Canvas& c, Context& ctx) override {
        const Size w = ctx.window_size();
        pane::draw_purge_confirmation(c, *v_.env, w, pane::purge_confirmation_layout(w),
                                      v_.state->borrow()->overlay.count);
        // The ring is skipped when the focused node is the dialog itself, so it marks only a
        // button.
        if (v_.dialog_focus.ring_shown()) {
            const AccessNode dialog = purge_confirmation_dialog(v_);
            const AccessNode* focused = runtime::ui::focused_node(dialog);
            if (focused != nullptr && focused != &dialog && focused->bounds) {
                const runtime::ui::a11y::Bounds& b = *focused->bounds;
                runtime::ui::draw_focus_ring(c, Rect::from_xywh(b.x, b.y, b.width, b.height), v_.env->theme.accent);
            }
        }
    }

    bool pointer_down(Context&, const PointerEvent& ev) override {
        const pane::PurgeConfirmationLayout l = pane::purge_confirmation_layout(v_.window);
        // A press clears the dialog focus. A press inside the box but on neither button changes
        // nothing, yet it is consumed.
        v_.dialog_focus.clear();
        if (l.confirm.contains(ev.pos)) v_.state->borrow_mut()->confirm_purge();
        else if (l.cancel.contains(ev.pos) || !l.box.contains(ev.pos)) v_.state->borrow_mut()->cancel_purge();
        return true;
    }
    bool key(Context&, const KeyEvent& ev) override { return purge_confirmation_key(v_, ev); }
    bool text_input(Context&, std::string_view text) override {
        return text_as_keys(text, [&](const KeyEvent& ev) { return shown() && purge_confirmation_key(v_, ev); });
    }
    std::optional<AccessNode> access(Context&) override { return purge_confirmation_dialog(v_); }

private:
    Views& v_;
};

// The keyboard-shortcut reference: the wheel scrolls it, a press outside
// the sheet closes it.
class ReferenceSurface final : public runtime::ui::Surface {
public:
    explicit ReferenceSurface(Views& views) : v_(views) {}

    bool shown() const override { return v_.reference.is_open(); }
    Modality modality() const override { return Modality::window; }

    void draw(Canvas& c, Context& ctx) override {
        const Size w = ctx.window_size();
        v_.reference.draw(c, *v_.env, w, pane::shortcut_reference_layout(w, v_.text_scale));
    }

    bool pointer_down(Context&, const PointerEvent& ev) override {
        // A press inside the sheet is consumed and does nothing.
        if (!layout().sheet.contains(ev.pos)) v_.reference.close();
        return true;
    }
    bool scroll(Context& ctx, const ScrollEvent& ev) override {
        // The wheel's vertical delta scrolls the sheet, with a redraw only when the offset moved.
        redraw_if(ctx, v_.reference.scroll_by(ev.dy, layout()));
        return true;
    }
    bool key(Context&, const KeyEvent& ev) override { return reference_key(v_, ev); }
    bool text_input(Context&, std::string_view text) override {
        // shown() is checked for each key, so once the reference closes the remaining characters
        // go unused.
        return text_as_keys(text, [&](const KeyEvent& ev) { return shown() && reference_key(v_, ev); });
    }
    std::optional<AccessNode> access(Context&) override { return reference_dialog(v_); }

private:
    // Rebuilt from the last window size and text scale on each use, so presses and scrolls match
    // what draw() lays out.
    pane::ShortcutReferenceLayout layout() const { return pane::shortcut_reference_layout(v_.window, v_.text_scale); }

    Views& v_;
};

}  // namespace

// Parts lives on the heap behind parts_, so every surface's reference to hooks stays valid for as
// long as WindowSurfaces exists.
struct WindowSurfaces::Parts {
    SurfaceHooks hooks;
    std::unique_ptr<PanesSurface> panes;
    std::unique_ptr<ComposerSurface> composer;
    std::unique_ptr<DiscardQuestionSurface> discard_question;
    std::unique_ptr<SetupSurface> setup;
    std::unique_ptr<ContextMenuSurface> context_menu;
    std::unique_ptr<PurgeConfirmationSurface> purge;
    std::unique_ptr<ReferenceSurface> reference;
};

WindowSurfaces::WindowSurfaces(Views& views, ComposerHost& composer, SetupFlow& setup, HoverTooltip& tooltip,
                               const runtime::ui::EmptyState& welcome, SurfaceHooks hooks)
    : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.hooks = std::move(hooks);
    p.panes = std::make_unique<PanesSurface>(views, tooltip, welcome, stack_, p.hooks);
    p.composer = std::make_unique<ComposerSurface>(views, composer, p.hooks);
    p.discard_question = std::make_unique<DiscardQuestionSurface>(views, composer, p.hooks);
    p.setup = std::make_unique<SetupSurface>(views, setup, p.hooks);
    p.context_menu = std::make_unique<ContextMenuSurface>(views);
    p.purge = std::make_unique<PurgeConfirmationSurface>(views);
    p.reference = std::make_unique<ReferenceSurface>(views);
    // Only the panes go on the stack here. The other surfaces enter through sync().
    stack_.push(*p.panes);
}

WindowSurfaces::~WindowSurfaces() = default;

runtime::ui::Surface& WindowSurfaces::panes() { return *parts_->panes; }
runtime::ui::Surface& WindowSurfaces::composer() { return *parts_->composer; }
runtime::ui::Surface& WindowSurfaces::discard_question() { return *parts_->discard_question; }
runtime::ui::Surface& WindowSurfaces::setup() { return *parts_->setup; }
runtime::ui::Surface& WindowSurfaces::context_menu() { return *parts_->context_menu; }
runtime::ui::Surface& WindowSurfaces::purge_confirmation() { return *parts_->purge; }
runtime::ui::Surface& WindowSurfaces::reference() { return *parts_->reference; }

void WindowSurfaces::sync() {
    // The stack is pruned before the six surfaces are offered to it, in this order, on each
    // sync().
    stack_.prune();
    for (runtime::ui::Surface* s :
         {&composer(), &discard_question(), &setup(), &context_menu(), &purge_confirmation(), &reference()}) {
        stack_.adopt(*s);
    }
}

// The snap takes effect in the panes' next layout() call.
void WindowSurfaces::request_snap(bool detail, bool sidebar) { parts_->panes->request_snap(detail, sidebar); }

}  // namespace mail::app
