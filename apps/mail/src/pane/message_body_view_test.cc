/*
 * Tests MessageBodyView against a test engine and a test link opener, drawing into an 800×600
 * image surface whose pixels are read back. Each test draws a message, feeds engine events with
 * inject(), runs poll(), then checks what the engine received (commands, viewport), the notice
 * state and rectangle, and pixels. The fixture's body holds one remote image, so the notice shows
 * on the rich path unless a test replaces the body. engine() only works after a first draw,
 * because the web view is created there.
 */
#include "pane/message_body_view.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ui/portal/open_link.h"
#include "runtime/ui/web/web_view.h"

namespace mail::pane {
namespace {

namespace web = runtime::ui::web;
using runtime::ui::Point;
using runtime::ui::Rect;

class BodyView : public ::testing::Test {
protected:
    BodyView() {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        cr = cairo_create(surface);
        canvas = std::make_unique<runtime::ui::Canvas>(cr, 1.0, false);
        // The two ids differ only in their first byte, which is enough to make them two messages
        // for switching between.
        id.bytes[0] = 1;
        other.bytes[0] = 2;
    }
    ~BodyView() override {
        // The canvas goes before the cairo context it draws on. The test opener is cleared so a
        // test's capturing lambda is not kept past the test.
        canvas.reset();
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        runtime::ui::link::set_test_opener({});
    }

    // The default area runs from x 100 to 700 and from y 120 to 560 (left, top, right, bottom),
    // which the expected viewports below are derived from.
    void draw(const state::MessageId& m, const Rect& area = Rect{100, 120, 700, 560}) {
        view.draw(*canvas, text, theme, area, m, html, "plain line\n\nsecond", Point{0, 0});
    }
    // Dereferences the view's web view, so this is only valid once draw() has created it.
    runtime::ui::TestEngine& engine() { return *view.web_view()->test_engine(); }
    // The pixel at (x, y) as 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) {
        // Flushes pending drawing first. ARGB32 stores each pixel as a native-endian 32-bit word,
        // so this reads 0xAARRGGBB, and 0 means nothing was drawn there.
        cairo_surface_flush(surface);
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }

    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::unique_ptr<runtime::ui::Canvas> canvas;
    runtime::ui::TextRenderer text;
    runtime::ui::Theme theme = runtime::ui::Theme::dark();
    MessageBodyView view;
    state::MessageId id, other;
    std::string html = "<p>html</p><img src=\"https://example.com/a.png\">";
};

// No CanDisplay has been injected, so rich_available is still false and the safe text path is
// taken, yet the rules and the document URL are already sent.
TEST_F(BodyView, WithoutDisplayTheSafeTextVersionIsDrawnWithItsNotice) {
    draw(id);
    ASSERT_NE(view.web_view(), nullptr);
    EXPECT_EQ(view.web_view()->test_id(), "mail_html_body");
    EXPECT_EQ(engine().commands().size(), 2u) << "the document is loaded even while it cannot be shown";
    EXPECT_FALSE(engine().viewport().has_value());
    EXPECT_EQ(view.state().notice(), NoticeKind::safe_text);
    const double w = text.measure(notice_text(NoticeKind::safe_text), 11.5).width;
    // Left at the area's left (100), top 120 + 8 = 128, height 28, width 30 + text width + 14.
    EXPECT_EQ(view.notice_rect(), Rect::from_xywh(100, 128, 30 + w + 14, 28));
    EXPECT_NE(pixel(300, 500), 0u) << "the safe text panel fills the area";
    EXPECT_EQ(pixel(50, 500), 0u) << "nothing outside the area";
    EXPECT_FALSE(view.click(Point{110, 140})) << "the safe text notice is not a button";
}

// The notice band takes 44 px: 8 above the notice, 28 for the notice and 8 below. So the page
// starts at top + 44, and its height is bottom minus that, e.g. 560 − 164 = 396.
TEST_F(BodyView, RichPathPlacesThePageBelowTheNoticeAndFollowsTheArea) {
    draw(id);
    engine().inject(web::CanDisplay{true, ""});
    EXPECT_TRUE(view.poll());
    EXPECT_EQ(view.state().notice(), NoticeKind::remote_blocked);
    struct Case {
        Rect area;
        std::optional<runtime::ui::WebViewport> expected;  // nullopt: not placed, so hidden
    };
    const std::vector<Case> cases = {
        {{100, 120, 700, 560}, runtime::ui::WebViewport{100, 164, 600, 396, 1.0}},
        {{0, 200, 360, 500}, runtime::ui::WebViewport{0, 244, 360, 256, 1.0}},  // narrow layout
        {{100, 80, 700, 110}, std::nullopt},  // shorter than the notice band
    };
    for (const Case& c : cases) {
        // Counts placements rather than reading viewport(), because the engine keeps its last
        // placement when a frame places nothing.
        const int placed = engine().viewport_updates();
        draw(id, c.area);
        if (!c.expected) {
            EXPECT_EQ(engine().viewport_updates(), placed);
            continue;
        }
        ASSERT_TRUE(engine().viewport().has_value());
        EXPECT_EQ(*engine().viewport(), *c.expected);
    }
    EXPECT_EQ(engine().commands().size(), 2u) << "moving the area loads nothing again";
}

TEST_F(BodyView, NoticeClickRebuildsTheViewForTheOtherMode) {
    draw(id);
    engine().inject(web::CanDisplay{true, ""});
    view.poll();
    draw(id);
    // The notice starts at x 100, so x 90 misses it.
    EXPECT_FALSE(view.click(Point{90, 140})) << "left of the notice";
    ASSERT_TRUE(view.click(Point{110, 140}));
    draw(id);
    EXPECT_EQ(view.state().notice(), NoticeKind::remote_loaded);
    // A fresh engine for the allowed mode: it holds only the new load.
    ASSERT_EQ(engine().commands().size(), 2u);
    // After the click the mode is allowed, so the fresh engine's first command carries the allowed
    // rule list (blocked = false).
    EXPECT_EQ(std::get<web::SetContentRules>(engine().commands()[0]).rules_json, content_rules(false));
    EXPECT_TRUE(engine().viewport().has_value()) << "still shown while the new engine starts";

    // Another message, then back: blocked again.
    draw(other);
    // A different message resets the permission, and coming back to `id` does not restore it.
    EXPECT_EQ(view.state().notice(), NoticeKind::remote_blocked);
    draw(id);
    EXPECT_EQ(view.state().notice(), NoticeKind::remote_blocked);
    const auto& cmds = engine().commands();
    ASSERT_GE(cmds.size(), 2u);
    // frame() sends rules then URL, so the second-to-last command is the rule list of the last
    // load, here the blocked one.
    EXPECT_EQ(std::get<web::SetContentRules>(cmds[cmds.size() - 2]).rules_json, content_rules(true));
    view.reset();
    EXPECT_TRUE(view.notice_rect().empty());
    EXPECT_FALSE(view.click(Point{110, 140}));
}

TEST_F(BodyView, APageWithoutRemoteContentHasNoNoticeAndStartsAtTheAreaTop) {
    // No src, srcset, url() or @import, so has_remote_content is false and the page gets no notice
    // band.
    html = "<h1>Quarterly plan</h1><p>An <b>HTML</b> body.</p>";
    draw(id);
    EXPECT_EQ(view.state().notice(), NoticeKind::safe_text);
    EXPECT_FALSE(view.notice_rect().empty()) << "the safe text version keeps its notice";
    engine().inject(web::CanDisplay{true, ""});
    view.poll();
    draw(id);
    EXPECT_TRUE(view.notice_rect().empty());
    ASSERT_TRUE(engine().viewport().has_value());
    // With no band, the page takes the whole area: 560 − 120 = 440 high.
    EXPECT_EQ(*engine().viewport(), (runtime::ui::WebViewport{100, 120, 600, 440, 1.0}));
    // The view paints the light page itself beneath the web content, so the pixel is opaque white.
    EXPECT_EQ(pixel(300, 300), 0xffffffffu) << "a light page under the web content";
    EXPECT_FALSE(view.click(Point{110, 140}));
    EXPECT_FALSE(view.toggle_remote());
}

TEST_F(BodyView, ThePageKeepsOutOfWhatIsDrawnAboveIt) {
    draw(id);
    engine().inject(web::CanDisplay{true, ""});
    view.poll();
    struct Case {
        const char* name;
        std::vector<Rect> covered;
        std::optional<runtime::ui::WebViewport> shown;  // nullopt: not placed
    };
    const std::vector<Case> cases = {
        {"nothing above", {}, runtime::ui::WebViewport{100, 164, 600, 396, 1.0}},
        {"a panel over the right half", {{400, 0, 800, 600}}, runtime::ui::WebViewport{100, 164, 300, 396, 1.0}},
        {"a sheet over the whole window", {{0, 0, 800, 600}}, std::nullopt},
        {"a menu leaving a sliver", {{130, 0, 800, 600}}, std::nullopt},
    };
    for (const Case& c : cases) {
        canvas->set_covered(c.covered);
        const int placed = engine().viewport_updates();
        draw(id);
        if (c.shown) {
            ASSERT_EQ(engine().viewport_updates(), placed + 1) << c.name;
            EXPECT_EQ(*engine().viewport(), *c.shown) << c.name;
        } else {
            EXPECT_EQ(engine().viewport_updates(), placed) << c.name;
        }
        EXPECT_EQ(pixel(300, 300), 0xffffffffu) << c.name << ": the light page is drawn beneath in any case";
    }
}

// No load-finished event is injected at any point, so the restart counter is never cleared. Two
// losses are replaced; the third goes past kMaxRestarts.
TEST_F(BodyView, AnEngineWhoseWebProcessEndedIsReplacedAndTheMessageLoadedAgain) {
    draw(id);
    engine().inject(web::CanDisplay{true, ""});
    view.poll();
    draw(id);
    for (int lost = 0; lost < 2; ++lost) {
        engine().inject(web::CanDisplay{false, "web content process ended"});
        EXPECT_TRUE(view.poll());
        draw(id);
        // A fresh engine holding the same load again; it says it can display.
        ASSERT_EQ(engine().commands().size(), 2u) << lost;
        // The mode is still blocked, so the replacement engine loads the blocked rule list again.
        EXPECT_EQ(std::get<web::SetContentRules>(engine().commands()[0]).rules_json, content_rules(true));
        engine().inject(web::CanDisplay{true, ""});
        view.poll();
        draw(id);
        EXPECT_EQ(view.state().notice(), NoticeKind::remote_blocked) << lost;
        EXPECT_TRUE(engine().viewport().has_value()) << lost;
    }
    // A third loss in a row without a finished load: the safe text stays.
    engine().inject(web::CanDisplay{false, "web content process ended"});
    view.poll();
    const int placed = engine().viewport_updates();
    draw(id);
    EXPECT_EQ(view.state().notice(), NoticeKind::safe_text);
    EXPECT_EQ(engine().viewport_updates(), placed) << "the page is not placed";
}

TEST_F(BodyView, LinksAreCheckedThenOpened) {
    std::vector<std::string> opened;
    // Records each URL that reaches the opener and fails any URL containing "fail", to cover a
    // refusal from the opener after the check passed.
    runtime::ui::link::set_test_opener([&](const std::string& url) {
        opened.push_back(url);
        return url.find("fail") == std::string::npos ? lib::ok_status() : lib::Status(lib::err("Operation not supported"));
    });
    draw(id);
    struct Case {
        std::string url;
        std::optional<std::string> status;
        bool reaches_desktop;
    };
    const std::vector<Case> cases = {
        {"https://example.com/x", std::nullopt, true},
        {"javascript:alert(1)", "Couldn’t open link: only http, https and mailto links can be opened", false},
        {"https://paypal.com@evil.example/", "Couldn’t open link: link hides its real address behind a name", false},
        {"https://example.com/fail", "Couldn’t open link: Operation not supported", true},
    };
    for (const Case& c : cases) {
        opened.clear();
        engine().inject(web::LinkClicked{c.url});
        EXPECT_TRUE(view.poll());
        EXPECT_EQ(view.take_status(), c.status) << c.url;
        EXPECT_EQ(opened.size(), c.reaches_desktop ? 1u : 0u) << c.url;
    }
    // take_status() hands the status over once and clears it.
    EXPECT_FALSE(view.take_status().has_value());
}

}  // namespace
}  // namespace mail::pane
