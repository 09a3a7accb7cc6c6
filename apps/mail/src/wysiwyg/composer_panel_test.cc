// The composer panel's geometry, pointer handling, drawing and accessibility
// tree, with the real rich body editor.
#include "compose/composer_panel.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wysiwyg/rich_body_editor.h"

namespace mail::compose {
namespace {

namespace ui = runtime::ui;

// The 1000 x 800 area every fixture lays the panel out in. A Rect here is {left, top, right,
// bottom}, so the centred 560 x 460 frame lands at ((1000 - 560) / 2, (800 - 460) / 2) = (220,
// 170).
const ui::Rect kArea{0, 0, 1000, 800};

// Pairs a composer in HTML mode (the false argument) over the real rich editor with one panel and
// text renderer. It opens an empty draft and lays the panel out once, so regions exist before the
// first press.
struct Fixture {
    Composer composer{std::make_unique<wysiwyg::RichBodyEditor>(), false};
    ComposerPanel panel;
    ui::TextRenderer text;
    Fixture() {
        composer.open_empty();
        panel.layout(composer, kArea);
    }
    // Sends only the primary button's down event, with no release. A frame drag therefore stays
    // active until the caller moves and releases.
    ComposerOutcome press(ui::Point p) {
        ui::PointerEvent ev;
        ev.pos = p;
        ev.button = ui::PointerButton::primary;
        return panel.pointer_down(composer, ev, text);
    }
    // Presses the centre of a region, releases, and lays the panel out again, because a press can
    // change which regions exist and where (Cc/Bcc rows, the link band). If the region is missing,
    // the expectation fails but the press still lands at the origin.
    ComposerOutcome click(ComposeHitKind kind) {
        const auto r = panel.region(kind);
        EXPECT_TRUE(r);
        const auto out = press(r ? r->center() : ui::Point{});
        panel.pointer_up(composer);
        panel.layout(composer, kArea);
        return out;
    }
    // Lays the panel out and draws it on a scratch surface (the body keeps
    // what the draw laid out, as in the window).
    void draw() {
        // The surface matches kArea, so everything the panel draws falls on it.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 800);
        cairo_t* cr = cairo_create(surface);
        {
            ui::Canvas canvas(cr);
            panel.layout(composer, kArea);
            panel.draw(canvas, composer, text, ui::Theme::dark());
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Types "line 0" … "line {n-1}", each ended by Enter, into the body.
    void type_lines(int n) {
        ui::KeyEvent enter;
        enter.key = "Return";
        // Each Return starts a new block, so n lines leave n filled blocks and the caret in an
        // empty block after them.
        for (int i = 0; i < n; ++i) {
            composer.insert_text("line " + std::to_string(i));
            composer.handle_key(enter, nullptr);
        }
    }
};

// Worked sizes: the frame is 560 x 460 when it fits. Docked, it sits 16 from the right and top:
// 1000 - 16 = 984. In 390 x 360 it shrinks to 380 x 340, centred at (5, 10). In 800 x 380 the
// docked frame keeps 16 below, 380 - 16 = 364, so its height drops to 348.
TEST(ComposerPanel, Placement) {
    struct Case {
        const char* name;
        ui::Rect area;
        bool docked;
        ui::Rect frame;
    };
    for (const Case& c : std::vector<Case>{
             {"centred in 1000 x 800", kArea, false, {220, 170, 780, 630}},
             {"docked in 1000 x 800", kArea, true, {424, 16, 984, 476}},
             {"minimum in 390 x 360", {0, 0, 390, 360}, false, {5, 10, 385, 350}},
             {"offset area", {100, 50, 1100, 850}, false, {320, 220, 880, 680}},
             {"docked in a short area keeps 16 below", {0, 0, 800, 380}, true, {224, 16, 784, 364}},
         }) {
        EXPECT_EQ(placed_frame(c.area, c.docked), c.frame) << c.name;
        // Each placed frame already fits its area, so clamping must leave it unchanged.
        EXPECT_EQ(clamp_frame(c.frame, c.area), c.frame) << c.name;
    }
    // A frame outside the area is brought back inside; one larger than the area shrinks to it.
    EXPECT_EQ(clamp_frame({900, 700, 1460, 1160}, kArea), (ui::Rect{440, 340, 1000, 800}));
    EXPECT_EQ(clamp_frame({-50, 0, 350, 340}, {0, 0, 300, 300}), (ui::Rect{0, 0, 300, 300}));
}

TEST(ComposerPanel, RegionsFollowTheState) {
    Fixture f;
    const auto subject = *f.panel.region(ComposeHitKind::Subject);
    const auto format = *f.panel.region(ComposeHitKind::Format);
    const auto body = *f.panel.region(ComposeHitKind::Body);
    // The To field starts 68 in from the frame's left edge and 86 in from its right, on a row from
    // 48 to 80 below the frame's top.
    EXPECT_EQ(*f.panel.region(ComposeHitKind::To), (ui::Rect{220 + 68, 170 + 48, 780 - 86, 170 + 80}));
    // The body runs 14 in from each side of the frame (234 to 766), starts 46 below the Subject
    // field, and ends 66 above the frame's bottom.
    EXPECT_EQ(body, (ui::Rect{234, subject.bottom + 46, 766, 630 - 66}));
    EXPECT_EQ(*f.panel.region(ComposeHitKind::Bold), (ui::Rect{234, subject.bottom + 10, 264, subject.bottom + 40}));
    // Heading 1 follows three 30-wide buttons spaced 32 apart (Bold, Italic, Underline), plus a
    // further 6 of gap.
    EXPECT_EQ(f.panel.region(ComposeHitKind::Heading1)->left, 234 + 3 * 32 + 6);
    // Cc and the link URL field have no region until they are shown.
    EXPECT_FALSE(f.panel.region(ComposeHitKind::Cc));
    EXPECT_FALSE(f.panel.region(ComposeHitKind::LinkUrl));

    f.composer.toggle_cc_bcc();
    f.composer.attachments.push_back(state::DraftAttachment{
        std::string(state::kContentAddressPrefix) + std::string(64, 'a'), "a.pdf", "application/pdf", 1});
    f.panel.layout(f.composer, kArea);
    // Showing Cc/Bcc shifts everything below the address rows down by 76. The body's bottom also
    // rises from 630 - 66 to 630 - 96 once an attachment is staged.
    EXPECT_EQ(f.panel.region(ComposeHitKind::Subject)->top, subject.top + 76);
    EXPECT_EQ(f.panel.region(ComposeHitKind::Format)->top, format.top + 76);
    EXPECT_EQ(f.panel.region(ComposeHitKind::Body)->top, body.top + 76);
    EXPECT_EQ(f.panel.region(ComposeHitKind::Body)->bottom, 630 - 96);
    EXPECT_EQ(*f.panel.region(ComposeHitKind::Bcc), (ui::Rect{288, 170 + 48 + 76, 766, 170 + 80 + 76}));

    f.composer.switch_format();
    f.composer.open_link_editor();
    f.panel.layout(f.composer, kArea);
    // Text mode removes the formatting buttons, but the Format toggle stays so the user can switch
    // back.
    for (auto kind : {ComposeHitKind::Bold, ComposeHitKind::Quote, ComposeHitKind::Link})
        EXPECT_FALSE(f.panel.region(kind)) << static_cast<int>(kind);
    EXPECT_TRUE(f.panel.region(ComposeHitKind::Format));
    EXPECT_EQ(*f.panel.region(ComposeHitKind::LinkUrl), (ui::Rect{326, 540, 616, 570}));
}

// Each case uses a fresh fixture for one press, one move and a release. Worked: the title-bar
// press at (224, 190) moved by (-100, -100) shifts the whole frame to (120, 70, 680, 530). That
// press lies within 4 of the left edge, yet it moves the frame instead of resizing it.
TEST(ComposerPanel, FrameMovesAndResizes) {
    struct Case {
        const char* name;
        ui::Point press;
        ui::Point to;
        ui::Rect frame;
    };
    // The minimum cases stop at width 780 - 400 = 380 and height 510 - 170 = 340, the same 380 x
    // 340 frame as the small-area placement.
    const std::vector<Case> cases = {
        {"title bar near the left edge moves", {224, 190}, {124, 90}, {120, 70, 680, 530}},
        {"left edge below the title bar resizes", {224, 220}, {194, 300}, {190, 170, 780, 630}},
        {"left edge keeps the minimum width", {224, 220}, {900, 220}, {400, 170, 780, 630}},
        {"right edge", {778, 400}, {808, 500}, {220, 170, 810, 630}},
        {"bottom-right corner", {778, 628}, {798, 658}, {220, 170, 800, 660}},
        {"bottom-left corner", {222, 628}, {212, 598}, {210, 170, 780, 600}},
        {"bottom edge keeps the minimum height", {500, 631}, {500, 100}, {220, 170, 780, 510}},
        {"a move stays inside the area", {500, 180}, {2000, 2000}, {440, 340, 1000, 800}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The press must start a drag, otherwise pointer_move would have nothing to act on.
        EXPECT_TRUE(f.press(c.press).handled) << c.name;
        EXPECT_TRUE(f.panel.dragging()) << c.name;
        f.panel.pointer_move(f.composer, c.to, f.text);
        f.panel.pointer_up(f.composer);
        // The result lands in the composer's frame, not in the panel.
        EXPECT_EQ(f.composer.frame, c.frame) << c.name;
        EXPECT_TRUE(f.composer.open) << c.name;
    }
}

TEST(ComposerPanel, PressesReachTheControls) {
    Fixture f;
    // Send, Save draft and Attach only hand a command back to the caller; the composer acts on
    // none of them itself.
    EXPECT_EQ(f.click(ComposeHitKind::Send).command, ComposerCommand::send);
    EXPECT_EQ(f.click(ComposeHitKind::SaveDraft).command, ComposerCommand::save);
    EXPECT_EQ(f.click(ComposeHitKind::Attach).command, ComposerCommand::attach);
    f.click(ComposeHitKind::Subject);
    EXPECT_EQ(f.composer.focus, ComposeFocus::Subject);
    f.click(ComposeHitKind::Body);
    EXPECT_EQ(f.composer.focus, ComposeFocus::Body);
    f.click(ComposeHitKind::Bold);
    EXPECT_TRUE(f.composer.body_rich().format().bold);
    f.click(ComposeHitKind::Quote);
    EXPECT_EQ(f.composer.body_rich().format().kind, BodyBlockKind::quote);
    f.click(ComposeHitKind::CcBcc);
    EXPECT_TRUE(f.composer.show_cc_bcc);
    f.click(ComposeHitKind::Dock);
    EXPECT_TRUE(f.composer.docked);
    // Docking places the frame where placed_frame puts a docked frame in kArea.
    EXPECT_EQ(f.composer.frame, (ui::Rect{424, 16, 984, 476}));
    f.click(ComposeHitKind::Link);
    ASSERT_TRUE(f.composer.link_editor);
    f.click(ComposeHitKind::LinkCancel);
    EXPECT_FALSE(f.composer.link_editor);
    EXPECT_FALSE(f.press(ui::Point{10, 10}).handled);  // outside the panel
    // ✕ with unsaved changes (the quote block) hands back the save.
    EXPECT_EQ(f.click(ComposeHitKind::Close).command, ComposerCommand::save);
    f.composer.mark_saved();
    f.click(ComposeHitKind::Close);
    EXPECT_FALSE(f.composer.open);
}

// Each staged attachment is a chip with its name and size, and a remove
// control reached by a press and by its accessible button.
TEST(ComposerPanel, AttachmentChipsShowTheSizeAndRemove) {
    Fixture f;
    // Builds an attachment whose address is the content-address prefix followed by 64 copies of
    // one digit, so each digit gives a distinct address.
    const auto entry = [](char digit, const char* name, std::uint64_t size) {
        return state::DraftAttachment{std::string(state::kContentAddressPrefix) + std::string(64, digit), name,
                                      "application/pdf", size};
    };
    // Worked sizes: 1,572,864 bytes is 1.5 x 1,048,576 and shows as "1.5 MB"; 2048 shows as "2.0
    // KB"; 10 stays "10 B".
    ASSERT_TRUE(f.composer.add_attachment(entry('1', "plan.pdf", 1'572'864)));
    ASSERT_TRUE(f.composer.add_attachment(entry('2', "notes.pdf", 10)));
    ASSERT_TRUE(f.composer.add_attachment(entry('3', "map.pdf", 2048)));
    // The tree is read after a draw, as it would be in the window.
    f.draw();
    const auto tree = f.panel.access_tree(f.composer);
    std::vector<std::string> chips, removes;
    for (const auto& child : tree.children) {
        // Only list items are chips. Each chip has exactly one child, its remove button, whose
        // label and identifier are joined with "|" for the comparison below.
        if (child.role != ui::a11y::Role::list_item) continue;
        chips.push_back(child.label);
        ASSERT_EQ(child.children.size(), 1u);
        removes.push_back(child.children[0].label + "|" + child.children[0].identifier.value_or(""));
    }
    EXPECT_EQ(chips, (std::vector<std::string>{"plan.pdf  1.5 MB", "notes.pdf  10 B", "map.pdf  2.0 KB"}));
    EXPECT_EQ(removes, (std::vector<std::string>{"Remove plan.pdf|mail.compose:remove-attachment:0",
                                                 "Remove notes.pdf|mail.compose:remove-attachment:1",
                                                 "Remove map.pdf|mail.compose:remove-attachment:2"}));

    // A press on the second chip's ✕ removes that one only.
    const auto x = f.panel.region(ComposeHitKind::AttachmentRemove, 1);
    ASSERT_TRUE(x);
    f.press(x->center());
    ASSERT_EQ(f.composer.attachments.size(), 2u);
    EXPECT_EQ(f.composer.attachments[0].filename, "plan.pdf");
    EXPECT_EQ(f.composer.attachments[1].filename, "map.pdf");
    // The accessible control: by index, only while that attachment exists.
    const ui::ControlAction activate{};
    // After the press, plan.pdf and map.pdf remain. Removing index 0 leaves only map.pdf, so index
    // 1 no longer exists and is refused. A non-numeric index is refused as well.
    EXPECT_TRUE(f.composer.invoke("remove-attachment:0", activate).handled);
    EXPECT_FALSE(f.composer.invoke("remove-attachment:1", activate).handled);
    EXPECT_FALSE(f.composer.invoke("remove-attachment:x", activate).handled);
    ASSERT_EQ(f.composer.attachments.size(), 1u);
    EXPECT_EQ(f.composer.attachments[0].filename, "map.pdf");
}

TEST(ComposerPanel, AccessibilityTree) {
    Fixture f;
    // Both values are set through the control bus. The "> " prefix makes the body's block a quote.
    f.composer.invoke("to", ui::ControlAction{ui::ControlVerb::set_value, "a@x"});
    f.composer.invoke("body", ui::ControlAction{ui::ControlVerb::set_value, "> hi"});
    f.composer.toggle_cc_bcc();
    f.panel.layout(f.composer, kArea);
    const auto tree = f.panel.access_tree(f.composer);
    EXPECT_EQ(tree.role, ui::a11y::Role::dialog);
    EXPECT_EQ(tree.label, "Compose email");
    EXPECT_EQ(tree.description, std::optional<std::string>("Email composer"));
    std::vector<std::string> labels;
    for (const auto& child : tree.children) {
        labels.push_back(child.label);
        ASSERT_TRUE(child.identifier);
        // rfind(prefix, 0) == 0 checks that the identifier starts with the prefix.
        EXPECT_EQ(child.identifier->rfind("mail.compose:", 0), 0u);
        EXPECT_TRUE(child.bounds) << child.label;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"To", "Cc", "Bcc", "Subject", "Message body", "Send", "Save draft",
                                                "Discard", "Attach file", "Show Cc and Bcc", "Use HTML formatting",
                                                "Bold", "Italic", "Underline", "Heading 1", "Heading 2",
                                                "Bulleted list", "Numbered list", "Quote", "Insert link"}));
    // Index 0 is To, 4 is Message body, 10 is Use HTML formatting and 18 is Quote, following the
    // label order above.
    EXPECT_EQ(tree.children[0].value, std::optional<std::string>("a@x"));
    EXPECT_EQ(tree.children[4].value, std::optional<std::string>("> hi"));
    EXPECT_TRUE(tree.children[18].flags.checked);  // the caret's block is a quote
    EXPECT_TRUE(tree.children[10].flags.checked);  // HTML mode

    f.composer.switch_format();
    f.panel.layout(f.composer, kArea);
    const auto text_tree = f.panel.access_tree(f.composer);
    // The 11 children left are the labels from To through Use HTML formatting.
    EXPECT_EQ(text_tree.children.size(), 11u);  // no formatting controls in Text mode
    EXPECT_FALSE(text_tree.children.back().flags.checked);
    EXPECT_EQ(ui::a11y::find_by_identifier(text_tree, "mail.compose:bold"), nullptr);
}

TEST(ComposerPanel, AccessibilityTreeCarriesTheWindowStatus) {
    Fixture f;
    struct Case {
        const char* status;
        bool shown;
    };
    // An empty status adds no node. Any other text appears as a status node whose label and value
    // are that text.
    for (const Case& c : std::vector<Case>{{"", false},
                                           {"Sending\u2026", true},
                                           {"smtp: 535 authentication failed", true},
                                           {"Attached report.pdf", true}}) {
        const auto tree = f.panel.access_tree(f.composer, c.status);
        const ui::a11y::AccessNode* node = ui::a11y::find_by_identifier(tree, "mail.compose:status");
        if (!c.shown) {
            EXPECT_EQ(node, nullptr) << c.status;
            continue;
        }
        ASSERT_NE(node, nullptr) << c.status;
        EXPECT_EQ(node->role, ui::a11y::Role::status) << c.status;
        EXPECT_EQ(node->label, c.status);
        EXPECT_EQ(node->value, std::optional<std::string>(c.status));
        EXPECT_EQ(&tree.children.back(), node) << "the status comes after the controls";
    }
}

TEST(ComposerPanel, TheLinkBandReadsAsAFocusedAddressFieldWithItsButtons) {
    Fixture f;
    f.composer.sample_fill("Ada <ada@example.com>");
    // The Subject field has focus before the band opens, so the checks below show the band taking
    // focus from it.
    f.composer.set_focus(ComposeFocus::Subject);
    f.composer.open_link_editor();
    f.panel.layout(f.composer, kArea);
    // The tree is static so the pointer returned outlives the lambda. Each call rebuilds it,
    // though, so a pointer from an earlier call then reads the new tree.
    auto node = [&](const std::string& id) -> const ui::a11y::AccessNode* {
        static ui::a11y::AccessNode tree;
        tree = f.panel.access_tree(f.composer);
        return ui::a11y::find_by_identifier(tree, "mail.compose:" + id);
    };
    const ui::a11y::AccessNode* url = node("link-url");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->role, ui::a11y::Role::text_field);
    EXPECT_EQ(url->label, "Link address");
    EXPECT_TRUE(url->flags.focused);
    EXPECT_TRUE(url->bounds);
    // The link's field takes the keys, and it alone reads as focused.
    EXPECT_FALSE(node("subject")->flags.focused);
    EXPECT_FALSE(node("body")->flags.focused);
    ASSERT_NE(node("link-add"), nullptr);
    ASSERT_NE(node("link-cancel"), nullptr);
    EXPECT_EQ(node("link-add")->label, "Add link");

    // Set through the bus and added: the band closes and its nodes go.
    EXPECT_TRUE(f.composer.invoke("link-url", {ui::ControlVerb::set_value, "https://example.com"}).handled);
    EXPECT_EQ(node("link-url")->value, std::optional<std::string>("https://example.com"));
    EXPECT_EQ(node("link-url")->text->caret, 19);
    EXPECT_TRUE(f.composer.invoke("link-add", {}).handled);
    EXPECT_FALSE(f.composer.link_editor);
    EXPECT_EQ(node("link-url"), nullptr);
    EXPECT_EQ(node("link-add"), nullptr);
    // After the link is added, focus returns to the body, which now holds the link.
    EXPECT_TRUE(node("body")->flags.focused);  // the body the link went into
    // With the band closed, its cancel control is no longer honoured.
    EXPECT_FALSE(f.composer.invoke("link-cancel", {}).handled);
}

TEST(ComposerPanel, DrawsInsideItsFrame) {
    Fixture f;
    f.composer.sample_fill("Ada <ada@example.com>");
    // Three attachments and the open link band make the panel draw every part of itself.
    for (char d : {'1', '2', '3'})
        f.composer.attachments.push_back(
            state::DraftAttachment{std::string(state::kContentAddressPrefix) + std::string(64, d),
                                   "report-" + std::string(1, d) + ".pdf", "application/pdf", 1});
    f.composer.open_link_editor();
    f.panel.layout(f.composer, kArea);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 800);
    cairo_t* cr = cairo_create(surface);
    {
        ui::Canvas canvas(cr);
        f.panel.draw(canvas, f.composer, f.text, ui::Theme::dark());
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Opaque inside the panel, untouched far from it (the shadow stays close).
    EXPECT_EQ(data[400 * stride + 500 * 4 + 3], 255);
    EXPECT_EQ(data[20 * stride + 20 * 4 + 3], 0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // The body was laid out in its region: a press there places the caret,
    // and the input method's cursor follows it and the preedit.
    const auto body = *f.panel.region(ComposeHitKind::Body);
    // The link band is closed before the press, which must then give the body focus.
    f.composer.close_link_editor();
    f.press(ui::Point{body.left + 13, body.top + 12});
    EXPECT_EQ(f.composer.focus, ComposeFocus::Body);
    // The sample body starts with a heading, so a press near the body's top-left corner lands in
    // that heading.
    EXPECT_EQ(f.composer.body_rich().format().kind, BodyBlockKind::heading);
    const auto caret = f.composer.ime_cursor();
    ASSERT_TRUE(caret);
    EXPECT_TRUE(body.contains(ui::Point{caret->left, caret->top + 1}));
    // After a preedit of one character with its cursor at 1, the redraw must move the input
    // method's cursor right by more than 3 pixels.
    f.composer.set_preedit("\u304b", 1);
    cairo_surface_t* again = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 800);
    cairo_t* cr2 = cairo_create(again);
    {
        ui::Canvas canvas(cr2);
        f.panel.layout(f.composer, kArea);
        f.panel.draw(canvas, f.composer, f.text, ui::Theme::dark());
    }
    cairo_destroy(cr2);
    cairo_surface_destroy(again);
    EXPECT_GT(f.composer.ime_cursor()->left, caret->left + 3);
    f.composer.insert_text("\u304b");
    // The character goes in before the heading's "L". In UTF-8 it takes 3 bytes, so the first 4
    // bytes are that character followed by "L".
    EXPECT_EQ(f.composer.snapshot().body.substr(0, 4), "\u304bL");
}

TEST(ComposerPanel, BodyTakesLineKeysAndPointerSelections) {
    Fixture f;
    auto& body = dynamic_cast<wysiwyg::RichBodyEditor&>(f.composer.body_rich());

    // The body must be drawn once before the click, or it has no layout to place the caret in.
    f.draw();
    f.click(ComposeHitKind::Body);
    ASSERT_EQ(f.composer.focus, ComposeFocus::Body);
    f.composer.insert_text("second line");
    const auto key = [&](const char* name, bool ctrl = false, bool shift = false) {
        ui::KeyEvent ev;
        ev.key = name;
        ev.mods.ctrl = ctrl;
        ev.mods.shift = shift;
        return f.composer.handle_key(ev, nullptr).handled;
    };
    ASSERT_TRUE(key("Return"));
    f.composer.insert_text("second");
    // No draw since the typing: the keys lay the body out again themselves.
    ASSERT_TRUE(key("Up"));
    // Positions are {block, offset}. Up from (1, 6) keeps column 6 on the first line.
    EXPECT_EQ(body.editor().caret(), (wysiwyg::Position{0, 6}));
    ASSERT_TRUE(key("End", false, true));
    // Shift+End selects from offset 6 to the end of "second line", which is 11 characters long.
    EXPECT_EQ(body.editor().selection(), std::make_pair(wysiwyg::Position{0, 6}, wysiwyg::Position{0, 11}));
    ASSERT_TRUE(key("End", true));
    // Ctrl+End goes to the end of the document, after "second" in block 1.
    EXPECT_EQ(body.editor().caret(), (wysiwyg::Position{1, 6}));
    ASSERT_TRUE(key("Home"));
    EXPECT_EQ(body.editor().caret(), (wysiwyg::Position{1, 0}));

    // A press in the body and a drag to the next line select between them;
    // a double press selects the word.
    f.draw();
    // The boxes come from the draw just above. Box 0 is the first line and box 1 is the second.
    const auto& boxes = body.view().boxes();
    const ui::Point start{boxes[0].rect.left + 1, boxes[0].rect.top + 2};
    const ui::Point stop{boxes[1].rect.right - 1, boxes[1].rect.top + 2};
    f.press(start);
    EXPECT_TRUE(f.panel.pointer_move(f.composer, stop, f.text));
    f.panel.pointer_up(f.composer);
    EXPECT_EQ(body.editor().selection(), std::make_pair(wysiwyg::Position{0, 0}, wysiwyg::Position{1, 6}));
    f.panel.pointer_move(f.composer, start, f.text);  // released: the selection stays
    EXPECT_EQ(body.editor().selection(), std::make_pair(wysiwyg::Position{0, 0}, wysiwyg::Position{1, 6}));
    ui::PointerEvent twice;
    twice.pos = ui::Point{boxes[0].rect.left + 1, boxes[0].rect.top + 2};
    twice.button = ui::PointerButton::primary;
    twice.clicks = 2;
    f.panel.pointer_down(f.composer, twice, f.text);
    f.panel.pointer_up(f.composer);
    // The double press selects the word "second", offsets 0 to 6 of the first block.
    EXPECT_EQ(body.editor().selection(), std::make_pair(wysiwyg::Position{0, 0}, wysiwyg::Position{0, 6}));
}

TEST(ComposerPanel, BodyScrollsToKeepTheCaretInView) {
    Fixture f;
    f.draw();
    f.click(ComposeHitKind::Body);
    const ui::Rect body = *f.panel.region(ComposeHitKind::Body);
    // Sixty lines and then "last" give 61 blocks, with the caret in the last one.
    f.type_lines(60);
    f.composer.insert_text("last");
    struct Case {
        const char* key;
        bool ctrl;
        const char* expect_line;  // the text of the caret's block
    };
    auto& rich = dynamic_cast<wysiwyg::RichBodyEditor&>(f.composer.body_rich());
    // The first case sends no key, only a draw after the typing. The page keys name no expected
    // line because only the caret's visibility is checked for them.
    for (const Case& c : std::vector<Case>{{"", false, "last"},
                                           {"Home", true, "line 0"},
                                           {"Page_Down", false, ""},
                                           {"End", true, "last"},
                                           {"Page_Up", false, ""}}) {
        if (*c.key) {
            ui::KeyEvent ev;
            ev.key = c.key;
            ev.mods.ctrl = c.ctrl;
            ASSERT_TRUE(f.composer.handle_key(ev, nullptr).handled) << c.key;
        }
        f.draw();
        const auto caret = f.composer.ime_cursor();
        ASSERT_TRUE(caret) << c.key;
        // After every key and draw, the caret's rectangle must lie within the body region.
        EXPECT_GE(caret->top, body.top) << c.key;
        EXPECT_LE(caret->bottom, body.bottom) << c.key;
        if (*c.expect_line) {
            const auto& block = rich.editor().document()[rich.editor().caret().block];
            EXPECT_EQ(wysiwyg::block_text(block), c.expect_line) << c.key;
        }
    }
    // A page moved by about the body's height, not to an end.
    ui::KeyEvent home;
    home.key = "Home";
    home.mods.ctrl = true;
    f.composer.handle_key(home, nullptr);
    f.draw();
    ui::KeyEvent page;
    page.key = "Page_Down";
    const std::size_t before = rich.editor().caret().block;
    f.composer.handle_key(page, nullptr);
    const std::size_t after = rich.editor().caret().block;
    // Starting from block 0, one Page_Down must pass more than three blocks but stop short of the
    // last lines.
    EXPECT_GT(after, before + 3);
    EXPECT_LT(after, 60u);
}

// The wheel moves the body away from the caret, and it stays there until the
// caret moves; it never scrolls past either end of the text.
TEST(ComposerPanel, WheelScrollsTheBodyUntilTheCaretMoves) {
    Fixture f;
    RichBody& body_text = f.composer.body_rich();
    // Before any draw the body has no layout, so it cannot scroll.
    EXPECT_FALSE(body_text.scroll_by(50)) << "nothing drawn yet";
    f.draw();
    f.click(ComposeHitKind::Body);
    const ui::Rect body = *f.panel.region(ComposeHitKind::Body);
    f.type_lines(60);
    f.draw();
    // A huge step stops at the end of the text. Any further step forward is then refused.
    body_text.scroll_by(1e6);
    EXPECT_FALSE(body_text.scroll_by(10)) << "already showing the end";
    f.draw();
    const auto at_end = f.composer.ime_cursor();
    ASSERT_TRUE(at_end);
    ASSERT_LE(at_end->bottom, body.bottom);

    ASSERT_TRUE(body_text.scroll_by(-300));
    f.draw();
    const auto scrolled = f.composer.ime_cursor();
    ASSERT_TRUE(scrolled);
    // The caret now lies below the body: a draw did not pull the text back.
    EXPECT_NEAR(scrolled->top, at_end->top + 300, 4);
    EXPECT_GT(scrolled->top, body.bottom);

    // The text can also be scrolled to its start, after which a step back is refused.
    ASSERT_TRUE(body_text.scroll_by(-1e6));
    EXPECT_FALSE(body_text.scroll_by(-10)) << "already showing the start";

    f.composer.insert_text("x");
    f.draw();
    const auto typed = f.composer.ime_cursor();
    ASSERT_TRUE(typed);
    // Typing moves the caret, and the next draw brings it back into view.
    EXPECT_GE(typed->top, body.top);
    EXPECT_LE(typed->bottom, body.bottom);
}

}  // namespace
}  // namespace mail::compose
