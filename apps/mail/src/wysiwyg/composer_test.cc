// The composer model with the real rich body editor behind it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compose/composer_flows.h"
#include "compose/composer_model.h"
#include "wysiwyg/rich_body_editor.h"

namespace mail::compose {
namespace {

using runtime::ui::ControlAction;
using runtime::ui::ControlVerb;
using runtime::ui::KeyEvent;

// rich keeps a raw pointer to the editor that make() hands over to the composer. rich is declared
// before composer, so its nullptr initializer runs before make() sets it; in the other order, the
// default would wipe the pointer afterwards.
struct Fixture {
    wysiwyg::RichBodyEditor* rich = nullptr;
    Composer composer;
    explicit Fixture(bool plain = false) : composer(make(plain)) {}
    Composer make(bool plain) {
        auto body = std::make_unique<wysiwyg::RichBodyEditor>();
        rich = body.get();
        return Composer(std::move(body), plain);
    }
};

KeyEvent key(std::string name, bool ctrl = false) {
    KeyEvent ev;
    ev.key = std::move(name);
    ev.mods.ctrl = ctrl;
    return ev;
}

ControlAction verb(ControlVerb v, std::string value = {}) { return ControlAction{v, std::move(value)}; }

// The address is the content-address prefix followed by 64 copies of digit, so attachments with
// the same digit share an address.
state::DraftAttachment attachment(char digit, std::uint64_t size = 10) {
    return state::DraftAttachment{std::string(state::kContentAddressPrefix) + std::string(64, digit), "a.txt",
                                  "text/plain", size};
}

const char* const kSampleHtml =
    "<h2>Launch sequencing</h2><p>Thanks both — the new order is <b>tiling → sandbox → streaming</b>.</p>"
    "<ul><li>Tiling engine skeleton by Wednesday</li><li>Bubblewrap sandbox policy review</li>"
    "<li>Collaboration buffer streaming last</li></ul>"
    "<blockquote><i>Don't ship streaming before the policy is solid.</i></blockquote>";
// The same message as plain text: the heading becomes a line, list items become "• " lines, the
// quote becomes a "> " line, and bold and italic are dropped.
const char* const kSamplePlain =
    "Launch sequencing\nThanks both — the new order is tiling → sandbox → streaming.\n"
    "• Tiling engine skeleton by Wednesday\n• Bubblewrap sandbox policy review\n"
    "• Collaboration buffer streaming last\n> Don't ship streaming before the policy is solid.";

TEST(Composer, SampleFillGivesTheExampleMessage) {
    // The fixture starts in Text mode, which the sample fill must switch to HTML.
    Fixture f(true);
    f.composer.sample_fill("Ada Lovelace <ada@example.com>");
    EXPECT_TRUE(f.composer.open);
    EXPECT_FALSE(f.composer.plain_text);
    EXPECT_EQ(f.composer.focus, ComposeFocus::Body);
    EXPECT_EQ(f.composer.shown_title(), "New message");
    const state::DraftData d = f.composer.snapshot();
    EXPECT_EQ(d.to, "Ada Lovelace <ada@example.com>");
    EXPECT_EQ(d.subject, "Re: Launch plan for the spatial shell");
    EXPECT_EQ(d.html_body, std::optional<std::string>(kSampleHtml));
    EXPECT_EQ(d.body, kSamplePlain);
    EXPECT_FALSE(d.calendar_ics);
}

TEST(Composer, OpenEmptyClearsEverythingButTheFormat) {
    Fixture f(true);
    f.composer.sample_fill("x@example.com");
    f.composer.toggle_cc_bcc();
    f.composer.add_attachment(attachment('a'));
    f.composer.open_link_editor();
    f.composer.close();
    f.composer.open_empty();
    const state::DraftData d = f.composer.snapshot();
    // An empty HTML body is a single empty paragraph, "<p></p>".
    EXPECT_EQ(d, (state::DraftData{"", "", "", "", "", std::string("<p></p>"), std::nullopt, {}}));
    EXPECT_FALSE(f.composer.show_cc_bcc);
    EXPECT_FALSE(f.composer.link_editor);
    EXPECT_EQ(f.composer.focus, ComposeFocus::To);
    EXPECT_FALSE(f.composer.plain_text);  // the sample fill chose HTML; opening keeps it
    EXPECT_EQ(f.composer.shown_title(), "New message");
}

TEST(Composer, LoadDraftInBothFormats) {
    state::DraftData draft{"a@x",        "", "b@x", "Hello", "> quoted\nline", std::string("<p>ignored</p>"),
                           std::nullopt, {}};
    // Digits cycle through 0..f, so entry 16 repeats '0'. With the extra '0' inserted at index 1,
    // the draft holds 18 entries but only 16 distinct addresses, and 16 attachments are kept.
    for (int i = 0; i < 17; ++i) draft.attachments.push_back(attachment("0123456789abcdef"[i % 16]));
    draft.attachments.insert(draft.attachments.begin() + 1, attachment('0'));  // a duplicate address
    for (const bool plain : {false, true}) {
        Fixture f(plain);
        f.composer.load_draft(draft);
        // A non-empty Bcc in the draft opens the Cc/Bcc rows, and the subject becomes the title.
        EXPECT_TRUE(f.composer.show_cc_bcc);
        EXPECT_EQ(f.composer.title, "Hello");
        EXPECT_EQ(f.composer.focus, ComposeFocus::Body);
        EXPECT_EQ(f.composer.attachments.size(), 16u);
        const state::DraftData d = f.composer.snapshot();
        EXPECT_EQ(d.bcc, "b@x");
        EXPECT_EQ(d.body, "> quoted\nline");
        if (plain) EXPECT_FALSE(d.html_body);
        else EXPECT_EQ(d.html_body, std::optional<std::string>("<blockquote>quoted</blockquote><p>line</p>"));
    }
}

// The stored body is trimmed; its own HTML still brings back the blank lines
// at the top (where a reply is written), but HTML of other text does not.
TEST(Composer, LoadDraftKeepsItsHtmlAroundATrimmedBody) {
    struct Case {
        const char* html;
        const char* body;
        const char* want_html;
    } cases[] = {
        {"<p></p><p></p><p>On Monday, a@x wrote:</p><blockquote>hi</blockquote>", "On Monday, a@x wrote:\n> hi",
         "<p></p><p></p><p>On Monday, a@x wrote:</p><blockquote>hi</blockquote>"},
        {"<p><b>Bold</b></p><p></p>", "Bold", "<p><b>Bold</b></p><p></p>"},
        {"<p><b>Other</b></p>", "Bold", "<p>Bold</p>"},
    };
    for (const Case& c : cases) {
        Fixture f;
        state::DraftData d;
        d.body = c.body;
        d.html_body = c.html;
        f.composer.load_draft(d);
        EXPECT_EQ(f.composer.snapshot().html_body, std::optional<std::string>(c.want_html)) << c.html;
    }
}

TEST(Composer, FormatSwitchKeepsTextAndDropsMarks) {
    Fixture f;
    f.composer.sample_fill("x@example.com");
    // The format control accepts both toggle and activate.
    ASSERT_TRUE(f.composer.invoke("format", verb(ControlVerb::toggle)).handled);
    EXPECT_TRUE(f.composer.plain_text);
    EXPECT_EQ(f.composer.body_plain.text(), kSamplePlain);
    EXPECT_FALSE(f.composer.snapshot().html_body);
    EXPECT_TRUE(f.composer.body_plain.focused());
    ASSERT_TRUE(f.composer.invoke("format", verb(ControlVerb::activate)).handled);
    EXPECT_FALSE(f.composer.plain_text);
    EXPECT_TRUE(f.rich->editor().focused());
    // Every line comes back as a paragraph, except the quote.
    const auto html = f.composer.snapshot().html_body.value_or("");
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    // Once back in HTML, the list items come back as plain paragraphs that still begin with the
    // bullet character.
    EXPECT_NE(html.find("<p>• Tiling engine skeleton by Wednesday</p>"), std::string::npos);
    EXPECT_EQ(f.composer.snapshot().body, kSamplePlain);
}

TEST(Composer, Controls) {
    struct Case {
        const char* name;
        ControlAction action;
        bool handled;
        ComposerCommand command;
    };
    // Each row is run on a fresh, empty composer. A verb a control does not take is reported as
    // unhandled and carries no command.
    const std::vector<Case> cases = {
        {"to", verb(ControlVerb::set_value, "a@x"), true, ComposerCommand::none},
        {"subject", verb(ControlVerb::focus), true, ComposerCommand::none},
        {"subject", verb(ControlVerb::toggle), false, ComposerCommand::none},
        {"body", verb(ControlVerb::set_value, "> q\nline"), true, ComposerCommand::none},
        {"send", verb(ControlVerb::activate), true, ComposerCommand::send},
        {"send", verb(ControlVerb::toggle), false, ComposerCommand::none},
        {"save", verb(ControlVerb::activate), true, ComposerCommand::save},
        {"attach", verb(ControlVerb::activate), true, ComposerCommand::attach},
        {"cc-bcc", verb(ControlVerb::toggle), true, ComposerCommand::none},
        {"bold", verb(ControlVerb::activate), true, ComposerCommand::none},
        {"heading-2", verb(ControlVerb::toggle), true, ComposerCommand::none},
        {"numbered", verb(ControlVerb::expand), false, ComposerCommand::none},
        {"link", verb(ControlVerb::activate), true, ComposerCommand::none},
        {"nonsense", verb(ControlVerb::activate), false, ComposerCommand::none},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.composer.open_empty();
        const ComposerOutcome out = f.composer.invoke(c.name, c.action);
        EXPECT_EQ(out.handled, c.handled) << c.name;
        EXPECT_EQ(out.command, c.command) << c.name;
    }
    Fixture f;
    f.composer.open_empty();
    f.composer.invoke("body", verb(ControlVerb::set_value, "> q\nline"));
    // The body control leaves the caret in the last line, so only "line" becomes a heading and the
    // quote stays.
    f.composer.invoke("heading-2", verb(ControlVerb::activate));  // the caret is in the last line
    f.composer.invoke("cc", verb(ControlVerb::set_value, "c@x"));
    EXPECT_EQ(f.composer.snapshot().html_body, std::optional<std::string>("<blockquote>q</blockquote><h2>line</h2>"));
    EXPECT_EQ(f.composer.snapshot().cc, "c@x");
    // Discard with unsaved text asks first; the answer Discard closes.
    EXPECT_TRUE(f.composer.invoke("discard", verb(ControlVerb::activate)).handled);
    EXPECT_TRUE(f.composer.open);
    ASSERT_TRUE(f.composer.discard_question.has_value());
    f.composer.answer_discard(DiscardAnswer::discard);
    EXPECT_FALSE(f.composer.open);
    EXPECT_FALSE(f.composer.discard_question.has_value());
    // A closed composer honours no control.
    EXPECT_FALSE(f.composer.invoke("to", verb(ControlVerb::focus)).handled);
}

TEST(Composer, TypingGoesToTheFocusedInput) {
    Fixture f;
    f.composer.open_empty();
    // open_empty puts focus on To, so this text becomes the address.
    f.composer.insert_text("a@x");
    f.composer.invoke("body", verb(ControlVerb::focus));
    // Ctrl+B turns bold on before "Hi" is typed.
    f.composer.handle_key(key("b", true), nullptr);
    f.composer.insert_text("Hi");
    f.composer.handle_key(key("Return"), nullptr);
    f.composer.insert_text("<there>");
    const state::DraftData d = f.composer.snapshot();
    EXPECT_EQ(d.to, "a@x");
    // In HTML the angle brackets are escaped; the plain body keeps them as typed.
    EXPECT_EQ(d.html_body, std::optional<std::string>("<p><b>Hi</b></p><p>&lt;there&gt;</p>"));
    EXPECT_EQ(d.body, "Hi\n<there>");
    // Escape with typed text hands back the save (which closes it).
    const ComposerOutcome escape = f.composer.handle_key(key("Escape"), nullptr);
    EXPECT_TRUE(escape.handled);
    EXPECT_EQ(escape.command, ComposerCommand::save);
}

// No typed word is lost by a key: what Escape, the panel's ✕ and Discard do
// with and without unsaved changes, in both formats.
TEST(Composer, LeavingKeepsUnsavedText) {
    enum class Leave { escape, close, discard };
    enum class Change { none, typed_body, changed_bcc, attachment, reloaded_draft_unchanged };
    struct Case {
        const char* what;
        Leave leave;
        Change change;
        ComposerCommand command;
        bool open_after;
        bool question;
    };
    // Escape and ✕ with changes hand back the save and stay open until it is done. Discard with
    // changes asks instead. A draft reopened unchanged counts as having no changes.
    const Case cases[] = {
        {"escape, nothing written", Leave::escape, Change::none, ComposerCommand::none, false, false},
        {"escape, typed body", Leave::escape, Change::typed_body, ComposerCommand::save, true, false},
        {"escape, changed Bcc", Leave::escape, Change::changed_bcc, ComposerCommand::save, true, false},
        {"escape, added attachment", Leave::escape, Change::attachment, ComposerCommand::save, true, false},
        {"escape, draft reopened as stored", Leave::escape, Change::reloaded_draft_unchanged, ComposerCommand::none,
         false, false},
        {"close, nothing written", Leave::close, Change::none, ComposerCommand::none, false, false},
        {"close, typed body", Leave::close, Change::typed_body, ComposerCommand::save, true, false},
        {"discard, nothing written", Leave::discard, Change::none, ComposerCommand::none, false, false},
        {"discard, typed body", Leave::discard, Change::typed_body, ComposerCommand::none, true, true},
        {"discard, changed Bcc", Leave::discard, Change::changed_bcc, ComposerCommand::none, true, true},
        {"discard, draft reopened as stored", Leave::discard, Change::reloaded_draft_unchanged,
         ComposerCommand::none, false, false},
    };
    for (bool plain : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (plain ? " (Text)" : " (HTML)"));
            Fixture f(plain);
            state::DraftData stored;
            stored.to = "a@x";
            stored.bcc = "b@x";
            stored.body = "Stored text";
            if (c.change == Change::reloaded_draft_unchanged) f.composer.load_draft(stored);
            else f.composer.open_empty();
            switch (c.change) {
                case Change::typed_body:
                    f.composer.invoke("body", verb(ControlVerb::focus));
                    f.composer.insert_text("Hello");
                    break;
                case Change::changed_bcc: f.composer.invoke("bcc", verb(ControlVerb::set_value, "c@x")); break;
                case Change::attachment: ASSERT_TRUE(f.composer.add_attachment(attachment('1'))); break;
                case Change::none:
                case Change::reloaded_draft_unchanged: break;
            }
            EXPECT_EQ(f.composer.has_unsaved_changes(), c.change != Change::none &&
                                                            c.change != Change::reloaded_draft_unchanged);
            // Picks the way out for the case: the Escape key, the close control or the discard
            // control.
            const ComposerOutcome out = c.leave == Leave::escape ? f.composer.handle_key(key("Escape"), nullptr)
                                        : c.leave == Leave::close
                                            ? f.composer.invoke("close", verb(ControlVerb::activate))
                                            : f.composer.invoke("discard", verb(ControlVerb::activate));
            EXPECT_TRUE(out.handled);
            EXPECT_EQ(out.command, c.command);
            EXPECT_EQ(f.composer.open, c.open_after);
            EXPECT_EQ(f.composer.discard_question.has_value(), c.question);
            if (!c.question) continue;
            // Keep editing leaves every word where it was.
            const state::DraftData before = f.composer.snapshot();
            f.composer.answer_discard(DiscardAnswer::keep_editing);
            EXPECT_TRUE(f.composer.open);
            EXPECT_FALSE(f.composer.discard_question.has_value());
            EXPECT_EQ(f.composer.snapshot(), before);
            EXPECT_TRUE(f.composer.has_unsaved_changes());
        }
    }
}

// A forwarded message carried below the body: its HTML as it came after the
// body's HTML, its text after the body's text; Text mode takes the text in.
TEST(Composer, CarriedMessageFollowsTheBody) {
    Fixture f;
    state::DraftData d;
    d.body = "\n\nForwarded block";
    f.composer.load_draft(d);
    f.composer.carry({"Original text", "<table><tr><td>Original</td></tr></table>"});
    // A carried message is not an edit of the user's own, so it leaves no unsaved changes.
    EXPECT_FALSE(f.composer.has_unsaved_changes());
    f.composer.caret_to_body_start();
    f.composer.insert_text("See below");
    state::DraftData snap = f.composer.snapshot();
    // The carried text follows the body after a blank line. Its HTML follows the body's HTML
    // unchanged.
    EXPECT_EQ(snap.body, "See below\n\nForwarded block\n\nOriginal text");
    EXPECT_EQ(snap.html_body, std::optional<std::string>("<p>See below</p><p></p><p>Forwarded block</p>"
                                                         "<table><tr><td>Original</td></tr></table>"));
    f.composer.switch_format();
    // Switching to Text folds the carried text into the body, so nothing stays carried.
    EXPECT_FALSE(f.composer.carried.has_value());
    snap = f.composer.snapshot();
    EXPECT_EQ(snap.body, "See below\n\nForwarded block\n\nOriginal text");
    EXPECT_FALSE(snap.html_body.has_value());

    Fixture text(true);
    text.composer.load_draft(d);
    text.composer.carry({"Original text", "<p>x</p>"});
    // A Text composer takes the carried text straight into its body.
    EXPECT_FALSE(text.composer.carried.has_value());
    EXPECT_EQ(text.composer.snapshot().body, "\n\nForwarded block\n\nOriginal text");
}

TEST(DiscardQuestion, KeysMoveTheFocusAndAnswer) {
    struct Case {
        std::vector<const char*> keys;
        DiscardAnswer answer;  // of the last key
        bool discard_focused;
    };
    // Focus starts on Keep editing. Tab or Right moves it to Discard and ISO_Left_Tab moves it
    // back. Return, KP_Enter or space answer with the focused button, Escape always keeps editing,
    // and an unrelated key answers nothing.
    const Case cases[] = {
        {{"Return"}, DiscardAnswer::keep_editing, false},
        {{"space"}, DiscardAnswer::keep_editing, false},
        {{"Escape"}, DiscardAnswer::keep_editing, false},
        {{"Tab", "Return"}, DiscardAnswer::discard, true},
        {{"Right", "KP_Enter"}, DiscardAnswer::discard, true},
        {{"Tab", "Escape"}, DiscardAnswer::keep_editing, true},
        {{"Tab", "ISO_Left_Tab", "Return"}, DiscardAnswer::keep_editing, false},
        {{"Tab", "d"}, DiscardAnswer::none, true},
    };
    for (const Case& c : cases) {
        DiscardQuestion q;
        DiscardAnswer last = DiscardAnswer::none;
        for (const char* k : c.keys) last = discard_question_key(q, key(k));
        EXPECT_EQ(last, c.answer) << c.keys.back();
        EXPECT_EQ(q.discard_focused, c.discard_focused) << c.keys.back();
    }
    const DiscardQuestionLayout l = discard_question_layout({1000, 700});
    // A press on a button gives that button's answer. A press outside the box keeps editing, and a
    // press inside the box but on no button answers nothing.
    EXPECT_EQ(discard_question_press(l, l.discard.center()), DiscardAnswer::discard);
    EXPECT_EQ(discard_question_press(l, l.keep.center()), DiscardAnswer::keep_editing);
    EXPECT_EQ(discard_question_press(l, {1, 1}), DiscardAnswer::keep_editing) << "a press outside keeps editing";
    EXPECT_EQ(discard_question_press(l, {l.box.left + 30, l.box.top + 30}), DiscardAnswer::none);
}

TEST(Composer, LinkEditor) {
    Fixture f;
    f.composer.open_empty();
    f.composer.invoke("body", verb(ControlVerb::focus));
    f.composer.insert_text("see ");
    f.composer.invoke("link", verb(ControlVerb::activate));
    ASSERT_TRUE(f.composer.link_editor);
    EXPECT_EQ(f.composer.link_editor->input.text(), "https://");
    EXPECT_EQ(f.composer.focus, ComposeFocus::None);
    f.composer.insert_text("a.example");
    EXPECT_TRUE(f.composer.handle_key(key("Return"), nullptr).handled);
    EXPECT_FALSE(f.composer.link_editor);
    EXPECT_EQ(f.composer.focus, ComposeFocus::Body);
    // The added link is inserted at the caret, showing its address as underlined text.
    EXPECT_EQ(f.composer.snapshot().html_body,
              std::optional<std::string>("<p>see <a href=\"https://a.example\"><u>https://a.example</u></a></p>"));

    // Escape closes only the link editor; a blank URL adds nothing.
    f.composer.open_link_editor();
    EXPECT_TRUE(f.composer.handle_key(key("Escape"), nullptr).handled);
    EXPECT_TRUE(f.composer.open);
    EXPECT_FALSE(f.composer.link_editor);
    f.composer.open_link_editor();
    // A URL of only spaces adds no link; the body and focus stay unchanged.
    f.composer.link_editor->input.set_text("   ");
    f.composer.add_link();
    EXPECT_EQ(f.composer.focus, ComposeFocus::None);
    EXPECT_EQ(f.composer.snapshot().body, "see https://a.example");
}

TEST(Composer, FormatPreferenceIsWrittenOnlyOnChangeAndRetriedAfterFailure) {
    Fixture f(false);
    std::vector<bool> writes;
    bool fail = false;
    // Records each format written, and fails while fail is set.
    auto write = [&](bool plain) -> lib::Status {
        writes.push_back(plain);
        if (fail) return lib::err("disk full");
        return lib::ok_status();
    };
    // The format has not changed yet, so nothing is written.
    EXPECT_FALSE(f.composer.sync_format_preference(write));
    EXPECT_TRUE(writes.empty());
    f.composer.open_empty();
    f.composer.switch_format();
    fail = true;
    EXPECT_EQ(f.composer.sync_format_preference(write),
              std::optional<std::string>("Compose format changed, but could not save that preference: disk full"));
    EXPECT_TRUE(f.composer.plain_text);  // the chosen format stays in effect
    fail = false;
    EXPECT_FALSE(f.composer.sync_format_preference(write));
    EXPECT_FALSE(f.composer.sync_format_preference(write));
    // Exactly two writes happen: the failed one and the retry. Once a write succeeds, a sync with
    // nothing new writes nothing.
    EXPECT_EQ(writes, (std::vector<bool>{true, true}));
    EXPECT_TRUE(f.composer.saved_format());
}

TEST(ComposerFlows, SavingTwiceKeepsOneDraftId) {
    Fixture f;
    f.composer.open_empty();
    // The To value holds two addresses, split at the semicolon and the commas; the empty entries
    // after the trailing commas add none.
    f.composer.invoke("to", verb(ControlVerb::set_value, "Ann <ann@x>; bob@x,,"));
    f.composer.invoke("subject", verb(ControlVerb::set_value, "   "));
    const SenderIdentity me{"Me", "me@x"};
    const DraftSave first = prepare_draft_save(f.composer, std::nullopt, me, 1000);
    // Passing the first save's id makes the second save reuse it instead of creating a new draft.
    const DraftSave second = prepare_draft_save(f.composer, first.message.id, me, 1001);
    EXPECT_EQ(first.message.id, second.message.id);
    // A blank subject is shown as "(no subject)" on the message, while the draft keeps the text as
    // typed.
    EXPECT_EQ(first.message.subject, "(no subject)");
    EXPECT_EQ(first.draft.subject, "   ");
    EXPECT_EQ(first.message.folder, state::FolderRole::Drafts);
    EXPECT_EQ(first.message.to.size(), 2u);
    EXPECT_EQ(first.message.from, (state::MailAddress{"Me", "me@x"}));
    EXPECT_EQ(finish_draft_save(f.composer), "Draft saved to Drafts");
    EXPECT_FALSE(f.composer.open);
}

TEST(ComposerFlows, SendChecksInOrder) {
    struct Case {
        const char* name;
        SendContext context;
        std::string status;  // empty: the send goes ahead
    };
    const SenderIdentity me{"Me", "me@x"};
    const auto builds = [](const SenderIdentity&, const state::DraftData&) { return lib::ok_status(); };
    const auto fails = [](const SenderIdentity&, const state::DraftData&) -> lib::Status {
        return lib::err("blob missing");
    };
    // In each row, exactly one check fails and every earlier check passes, so the message shows
    // which check runs first. A sender address made only of spaces counts as no account.
    const std::vector<Case> cases = {
        {"pending", {true, me, true, builds, 5}, "Message is still sending…"},
        {"no account", {false, std::nullopt, true, builds, 5}, "Add a sending account before sending this message"},
        {"blank address", {false, SenderIdentity{"Me", "  "}, true, builds, 5},
         "Add a sending account before sending this message"},
        {"no engine", {false, me, false, builds, 5},
         "Sending is unavailable in this offline preview; save a draft instead"},
        {"build fails", {false, me, true, fails, 5}, "Send failed: blob missing"},
        {"goes ahead", {false, me, true, builds, 5}, ""},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.composer.sample_fill("Ann <ann@x>");
        const auto plan = plan_send(f.composer, c.context);
        EXPECT_EQ(plan.error(), c.status) << c.name;
        EXPECT_TRUE(f.composer.open) << c.name;
        // The remaining checks apply only when the send goes ahead: the sent copy is read, filed
        // in Sent, and dated with the context's time of 5.
        if (!plan.ok()) continue;
        EXPECT_EQ(plan->draft.html_body, std::optional<std::string>(kSampleHtml));
        EXPECT_EQ(plan->sent_copy.folder, state::FolderRole::Sent);
        EXPECT_TRUE(plan->sent_copy.read);
        EXPECT_EQ(plan->sent_copy.date, 5);
        EXPECT_EQ(plan->sent_copy.to, (std::vector<state::MailAddress>{{"Ann", "ann@x"}}));
        EXPECT_EQ(plan->sent_copy.body, kSamplePlain);
    }
}

TEST(ComposerFlows, CompletionMatchesOnlyThePendingRequest) {
    Fixture f;
    f.composer.sample_fill("a@x");
    const state::MessageId draft = state::MessageId::random();
    std::optional<PendingSend<int>> pending = PendingSend<int>{7, state::MailMessage{}, draft};
    // A completion or failure for another request id (8 instead of 7) is ignored and leaves the
    // pending send in place.
    EXPECT_FALSE(complete_send(pending, 8, 100, f.composer));
    EXPECT_FALSE(fail_send(pending, 8));
    EXPECT_TRUE(pending);
    const auto done = complete_send(pending, 7, 1234, f.composer);
    ASSERT_TRUE(done);
    // The byte count goes into the status, and the draft the send came from is named for removal.
    EXPECT_EQ(done->status, "Delivered (1234 bytes)");
    EXPECT_EQ(done->remove_draft, std::optional<state::MessageId>(draft));
    EXPECT_FALSE(pending);
    EXPECT_FALSE(f.composer.open);
    // A count of one takes the singular "byte".
    EXPECT_EQ(delivered_status(1), "Delivered (1 byte)");

    f.composer.sample_fill("a@x");
    pending = PendingSend<int>{9, state::MailMessage{}, std::nullopt};
    // A matching failure clears the pending send but keeps the composer open with its content.
    EXPECT_TRUE(fail_send(pending, 9));
    EXPECT_FALSE(pending);
    EXPECT_TRUE(f.composer.open);  // a failed send keeps the composer and its content
}

}  // namespace
}  // namespace mail::compose
