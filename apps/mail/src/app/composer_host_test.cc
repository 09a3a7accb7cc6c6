// The composer as the window hosts it, driven through the window's own
// hooks (keys, typed text, control identifiers) in a scene application.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/launch_config.h"
#include "app/mail_app.h"
#include "app/scenes.h"
#include "doc/mailbox.h"
#include "runtime/ui/core/focus_chain.h"
#include "runtime/ui/host/headless.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;
using runtime::ui::AppState;
using runtime::ui::ControlAction;
using runtime::ui::HeadlessOptions;
using runtime::ui::HeadlessSession;
using runtime::ui::KeyEvent;
using runtime::ui::LaunchContext;

struct Window {
    std::unique_ptr<MailApp> app;
    std::shared_ptr<runtime::persist::Doc> doc;
    std::unique_ptr<HeadlessSession> session;

    explicit Window(const std::string& scene) {
        const runtime::ui::LaunchConfig config = launch_config();
        LaunchContext lc;
        lc.scene = scene;
        doc = std::make_shared<runtime::persist::Doc>(runtime::persist::Doc::open_in_memory());
        app = MailApp::scene_start(scene);
        HeadlessOptions o;
        o.launch = lc;
        o.state = AppState::hold(doc);
        session = std::make_unique<HeadlessSession>(*app, scene_window_size(scene), std::move(o));
        config.setup(session->handle());
        session->turn(1);
    }
    ~Window() {
        session.reset();
        app.reset();
    }
    bool invoke(const std::string& id) { return session->invoke_control(id, ControlAction{}); }
    bool key(const std::string& name, bool ctrl = false) {
        KeyEvent ev;
        ev.key = name;
        ev.mods.ctrl = ctrl;
        return session->key(ev);
    }
    const compose::Composer& composer() const { return app->composer().composer(); }
    const state::MailState& st() const { return *app->state()->borrow(); }
    std::vector<const state::MailMessage*> drafts() const {
        std::vector<const state::MailMessage*> out;
        for (const state::MailMessage* m : st().store.all())
            if (m->folder == state::FolderRole::Drafts) out.push_back(m);
        return out;
    }
};

constexpr const char* kSampleHtml =
    "<h2>Launch sequencing</h2>"
    "<p>Thanks both \u2014 the new order is <b>tiling \u2192 sandbox \u2192 streaming</b>.</p>"
    "<ul><li>Tiling engine skeleton by Wednesday</li><li>Bubblewrap sandbox policy review</li>"
    "<li>Collaboration buffer streaming last</li></ul>"
    "<blockquote><i>Don't ship streaming before the policy is solid.</i></blockquote>";
constexpr const char* kSamplePlain =
    "Launch sequencing\n"
    "Thanks both \u2014 the new order is tiling \u2192 sandbox \u2192 streaming.\n"
    "\u2022 Tiling engine skeleton by Wednesday\n"
    "\u2022 Bubblewrap sandbox policy review\n"
    "\u2022 Collaboration buffer streaming last\n"
    "> Don't ship streaming before the policy is solid.";

// Save draft records the draft in the document, shows it in Drafts, and the
// Drafts row reopens it with its formatting; saving again replaces the same
// draft.
TEST(ComposerHost, SavedDraftIsInDraftsAndReopensUnderItsId) {
    Window w("compose");
    ASSERT_TRUE(w.invoke("mail.compose:save"));
    EXPECT_FALSE(w.app->composer().is_open());
    EXPECT_EQ(w.st().status, "Draft saved to Drafts");
    ASSERT_TRUE(w.app->composer().current_draft().has_value());
    const state::MessageId id = *w.app->composer().current_draft();

    const state::DraftData stored = doc::load_draft(*w.doc);
    EXPECT_EQ(stored.to, "Priya Natarajan <priya@example.org>");
    EXPECT_EQ(stored.subject, "Re: Launch plan for the spatial shell");
    EXPECT_EQ(stored.html_body.value_or(""), kSampleHtml);
    EXPECT_EQ(stored.body, kSamplePlain);

    w.session->turn(2);  // the document reflected into the store
    ASSERT_EQ(w.drafts().size(), 1u);
    EXPECT_EQ(w.drafts()[0]->id, id);
    EXPECT_EQ(w.drafts()[0]->html_body.value_or(""), kSampleHtml);
    EXPECT_TRUE(w.drafts()[0]->read);

    ASSERT_TRUE(w.invoke("mail.folder:0:drafts"));
    ASSERT_TRUE(w.invoke("mail.message:" + id.text()));
    ASSERT_TRUE(w.app->composer().is_open());
    EXPECT_EQ(w.composer().to.text(), stored.to);
    EXPECT_EQ(w.composer().subject.text(), stored.subject);
    EXPECT_EQ(w.composer().body_rich().plain_text(), kSamplePlain);
    EXPECT_EQ(w.composer().focus, compose::ComposeFocus::Body);
    EXPECT_EQ(w.app->composer().current_draft(), id);

    w.session->text("!");
    ASSERT_TRUE(w.invoke("mail.compose:save"));
    w.session->turn(2);
    ASSERT_EQ(w.drafts().size(), 1u) << "the stored draft is replaced, not added";
    EXPECT_EQ(w.drafts()[0]->id, id);
    EXPECT_EQ(w.drafts()[0]->body, std::string(kSamplePlain) + "!");
    // The reopened body kept its formatting; typing at its end continues the
    // italic of the last character, as the toolbar shows.
    std::string html = kSampleHtml;
    ASSERT_NE(html.rfind("</i></blockquote>"), std::string::npos);
    html.insert(html.rfind("</i></blockquote>"), "!");
    EXPECT_EQ(w.drafts()[0]->html_body.value_or(""), html);
}

// Keys go to the composer while it is open: a letter is typed, not taken as
// a shortcut; Escape closes it and ends the reply overlay.
TEST(ComposerHost, KeysGoToTheOpenComposer) {
    Window w("reply");
    ASSERT_TRUE(w.app->composer().is_open());
    ASSERT_EQ(w.st().overlay.kind, state::Overlay::Kind::Reply);
    const std::size_t inbox = w.st().visible_list().size();
    ASSERT_TRUE(w.invoke("mail.compose:to"));
    w.session->text("e");  // E archives outside the composer
    EXPECT_EQ(w.composer().to.text().back(), 'e');
    EXPECT_EQ(w.st().visible_list().size(), inbox);
    EXPECT_TRUE(w.key("Escape"));
    EXPECT_FALSE(w.app->composer().is_open());
    EXPECT_EQ(w.st().overlay.kind, state::Overlay::Kind::None);

    // C opens an empty composition, focus To, and forgets the draft id.
    EXPECT_TRUE(w.key("c"));
    ASSERT_TRUE(w.app->composer().is_open());
    EXPECT_EQ(w.composer().focus, compose::ComposeFocus::To);
    EXPECT_TRUE(w.composer().to.text().empty());
    w.session->text("ann@example.org");
    EXPECT_EQ(w.composer().to.text(), "ann@example.org");
    EXPECT_FALSE(w.app->composer().current_draft().has_value());
}

// Tab moves through the fields, the toolbar, the body and the buttons in
// that order (Shift+Tab back, wrapping); typed text lands in the field Tab
// moved to; Enter and Space press a focused button.
TEST(ComposerHost, TabMovesThroughTheFieldsAndButtons) {
    Window w("wide");
    ASSERT_TRUE(w.key("c"));
    ASSERT_TRUE(w.invoke("mail.compose:cc-bcc"));
    (void)w.session->render();  // the panel laid out with its Cc and Bcc fields
    ASSERT_TRUE(w.invoke("mail.compose:to"));
    w.session->text("carol@example.org");
    EXPECT_TRUE(w.key("Tab"));
    w.session->text("dave@example.org");
    EXPECT_TRUE(w.key("Tab"));
    EXPECT_EQ(w.composer().focus, compose::ComposeFocus::Bcc);
    EXPECT_TRUE(w.key("Tab"));
    w.session->text("Plans");
    EXPECT_EQ(w.composer().to.text(), "carol@example.org");
    EXPECT_EQ(w.composer().cc.text(), "dave@example.org");
    EXPECT_EQ(w.composer().bcc.text(), "");
    EXPECT_EQ(w.composer().subject.text(), "Plans");
    // On through the toolbar to the body, then the buttons.
    std::vector<std::string> order;
    for (int i = 0; i < 20; ++i) {
        w.key("Tab");
        const auto tree = w.session->access_tree();
        const runtime::ui::a11y::AccessNode* n = runtime::ui::focused_node(*tree);
        order.push_back(n != nullptr && n->identifier ? *n->identifier : "");
    }
    const auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_LT(at("mail.compose:bold"), at("mail.compose:body"));
    EXPECT_LT(at("mail.compose:body"), at("mail.compose:send"));
    EXPECT_LT(at("mail.compose:send"), at("mail.compose:discard"));
    EXPECT_LT(at("mail.compose:discard"), static_cast<long>(order.size()));
    EXPECT_NE(std::find(order.begin(), order.end(), "mail.compose:to"), order.end()) << "Tab wraps to To";
    // Shift+Tab from To goes back to the last control.
    ASSERT_TRUE(w.invoke("mail.compose:to"));
    KeyEvent back;
    back.key = "Tab";
    back.mods.shift = true;
    EXPECT_TRUE(w.session->key(back));
    EXPECT_EQ(w.composer().focus, compose::ComposeFocus::None);
    // Space on the focused Save draft button saves, as the button does.
    while (runtime::ui::focused_node(*w.session->access_tree())->identifier != "mail.compose:save") w.key("Tab");
    w.session->text(" ");
    EXPECT_FALSE(w.app->composer().is_open());
    EXPECT_EQ(w.st().status, "Draft saved to Drafts");
}

// Ctrl+S saves the draft from a field, with the Save button's status;
// Ctrl+Enter hands the send command back from the body.
TEST(ComposerHost, CtrlSSavesAndCtrlEnterSends) {
    Window w("compose");
    ASSERT_TRUE(w.app->composer().is_open());
    KeyEvent send;
    send.key = "Return";
    send.mods.ctrl = true;
    EXPECT_EQ(w.app->composer_host().key(send, nullptr).command, compose::ComposerCommand::send);
    KeyEvent plain_enter;
    plain_enter.key = "Return";
    EXPECT_EQ(w.app->composer_host().key(plain_enter, nullptr).command, compose::ComposerCommand::none);
    ASSERT_TRUE(w.invoke("mail.compose:subject"));
    EXPECT_TRUE(w.key("s", true));
    EXPECT_FALSE(w.app->composer().is_open());
    EXPECT_EQ(w.st().status, "Draft saved to Drafts");
    EXPECT_EQ(doc::load_draft(*w.doc).subject, "Re: Launch plan for the spatial shell");
}

// Escape on a composition with typed text saves it as the draft before
// closing; on one without changes it only closes.
TEST(ComposerHost, EscapeSavesTypedTextAsTheDraft) {
    Window w("wide");
    ASSERT_TRUE(w.key("c"));
    w.session->text("ann@example.org");
    ASSERT_TRUE(w.invoke("mail.compose:body"));
    w.session->text("Every word stays");
    EXPECT_TRUE(w.key("Escape"));
    EXPECT_FALSE(w.app->composer().is_open());
    EXPECT_EQ(w.st().status, "Draft saved to Drafts");
    const state::DraftData stored = doc::load_draft(*w.doc);
    EXPECT_EQ(stored.to, "ann@example.org");
    EXPECT_EQ(stored.body, "Every word stays");

    // Nothing new written: Escape closes without another save.
    w.app->state()->borrow_mut()->set_status("", state::StatusTone::info);
    ASSERT_TRUE(w.key("c"));
    EXPECT_TRUE(w.key("Escape"));
    EXPECT_FALSE(w.app->composer().is_open());
    EXPECT_EQ(w.st().status, "");
    EXPECT_EQ(doc::load_draft(*w.doc).body, "Every word stays");
}

// The window closing with unsaved text in the composer saves the draft
// first; with nothing new written there is nothing to save.
TEST(ComposerHost, ClosingTheWindowSavesUnsavedText) {
    Window w("wide");
    ASSERT_TRUE(w.key("c"));
    w.app->closing(w.session->context());
    EXPECT_EQ(doc::load_draft(*w.doc), state::DraftData{}) << "an untouched composition saves nothing";
    ASSERT_TRUE(w.invoke("mail.compose:body"));
    w.session->text("Written just before closing");
    w.app->closing(w.session->context());
    EXPECT_EQ(doc::load_draft(*w.doc).body, "Written just before closing");
}

// Discard on a changed composition asks in a dialog of its own, reachable
// by keys and by its controls: Keep editing keeps every word, Discard closes
// without saving.
TEST(ComposerHost, DiscardAsksOnceWhenThereIsUnsavedText) {
    Window w("wide");
    ASSERT_TRUE(w.key("c"));
    ASSERT_TRUE(w.invoke("mail.compose:body"));
    w.session->text("Half a thought");
    ASSERT_TRUE(w.invoke("mail.compose:discard"));
    std::optional<runtime::ui::a11y::AccessNode> tree = w.session->access_tree();
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->label, "Discard this message?");
    ASSERT_EQ(tree->children.size(), 2u);
    EXPECT_EQ(tree->children[0].label, "Keep editing");
    EXPECT_TRUE(tree->children[0].flags.focused);
    EXPECT_EQ(tree->children[1].label, "Discard");

    // Typed letters do not reach the body behind the question.
    w.session->text("zz");
    EXPECT_TRUE(w.key("Return"));  // Keep editing has the focus
    EXPECT_TRUE(w.app->composer().is_open());
    EXPECT_EQ(w.composer().body_rich().plain_text(), "Half a thought");
    tree = w.session->access_tree();
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->label, "Compose email");

    // Asked again; the control answers Keep editing too.
    ASSERT_TRUE(w.invoke("mail.compose:discard"));
    ASSERT_TRUE(w.invoke("mail.compose-discard:keep"));
    EXPECT_EQ(w.composer().body_rich().plain_text(), "Half a thought");

    // Tab to Discard, Enter: closed, nothing saved.
    ASSERT_TRUE(w.invoke("mail.compose:discard"));
    EXPECT_TRUE(w.key("Tab"));
    EXPECT_TRUE(w.key("Return"));
    EXPECT_FALSE(w.app->composer().is_open());
    EXPECT_EQ(doc::load_draft(*w.doc), state::DraftData{});
    tree = w.session->access_tree();
    ASSERT_TRUE(tree.has_value());
    EXPECT_NE(tree->label, "Discard this message?");
}

// A reply draft reopened from Drafts keeps its Bcc and its threading: saved
// again unchanged, the record is the same; the send carries the threading.
TEST(ComposerHost, ReopenedReplyDraftKeepsBccAndThreading) {
    Window w("wide");
    std::optional<state::MessageId> answered;
    for (const state::MailMessage* m : w.st().store.all())
        if (m->message_id && m->parent && *m->parent != *m->message_id) answered = m->id;
    ASSERT_TRUE(answered.has_value()) << "the sample mail has a reply in a conversation";
    w.app->state()->borrow_mut()->queue_ui(state::UiIntent::about(state::UiIntent::Kind::ReplyAll, *answered));
    w.session->turn();
    ASSERT_TRUE(w.app->composer().is_open());
    const compose::Threading threading = w.app->composer().threading();
    ASSERT_TRUE(threading.in_reply_to.has_value());
    EXPECT_EQ(threading.references.size(), 2u);
    ASSERT_TRUE(w.invoke("mail.compose:cc-bcc"));
    ASSERT_TRUE(w.invoke("mail.compose:bcc"));
    w.session->text("hidden@example.org");
    ASSERT_TRUE(w.invoke("mail.compose:save"));
    const state::DraftData saved = doc::load_draft(*w.doc);
    EXPECT_EQ(saved.bcc, "hidden@example.org");
    EXPECT_EQ(saved.in_reply_to, threading.in_reply_to);
    EXPECT_EQ(saved.references, threading.references);

    w.session->turn(2);
    ASSERT_EQ(w.drafts().size(), 1u);
    const state::MessageId id = w.drafts()[0]->id;
    ASSERT_TRUE(w.invoke("mail.folder:0:drafts"));
    ASSERT_TRUE(w.invoke("mail.message:" + id.text()));
    ASSERT_TRUE(w.app->composer().is_open());
    EXPECT_EQ(w.composer().bcc.text(), "hidden@example.org");
    EXPECT_EQ(w.composer().to.text(), saved.to);
    EXPECT_EQ(w.app->composer().threading(), threading);
    EXPECT_EQ(w.app->composer().current_draft(), id);

    ASSERT_TRUE(w.invoke("mail.compose:save"));
    EXPECT_EQ(state::encode_draft(doc::load_draft(*w.doc)), state::encode_draft(saved))
        << "saving the reopened draft loses nothing";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The HTML / Text toggle is written to the preferences when it changes; a
// failed write shows the status and is tried again at the next control.
TEST(ComposerHost, FormatToggleIsRemembered) {
    Window w("compose");
    ASSERT_NE(w.app->scratch_dir(), nullptr);
    const fs::path file = *w.app->scratch_dir() / "mail-local.json";
    ASSERT_TRUE(w.invoke("mail.compose:format"));
    EXPECT_TRUE(w.app->compose_plain_text());
    EXPECT_EQ(read_file(file), R"({"compose_format":"text"})");
    ASSERT_TRUE(w.invoke("mail.compose:format"));
    EXPECT_EQ(read_file(file), R"({"compose_format":"html"})");

    // A folder where the file goes makes the write fail.
    fs::remove(file);
    fs::create_directory(file);
    ASSERT_TRUE(w.invoke("mail.compose:format"));
    EXPECT_EQ(w.st().status.rfind("Compose format changed, but could not save that preference: ", 0), 0u)
        << w.st().status;
    EXPECT_TRUE(w.app->compose_plain_text()) << "the chosen format stays in effect";
    fs::remove(file);
    ASSERT_TRUE(w.invoke("mail.compose:cc-bcc"));
    EXPECT_EQ(read_file(file), R"({"compose_format":"text"})");
}

}  // namespace
}  // namespace mail::app
