// Hostile HTML through the real WebKit view with the reading pane's policy,
// under Xvfb: a loopback HTTP server sees no request (not even a connection)
// while remote content is blocked, and only image requests once the user
// allows remote content; no script ever runs. The reading pane's body view
// drives the view, as in the window.
//
// The binary re-starts itself under xvfb-run and dbus-run-session.
#include <gtest/gtest.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pane/hostile_html_corpus.h"
#include "pane/message_body_view.h"
#include "pane/message_render.h"
#include "runtime/ui/util/pump.h"
#include "runtime/ui/web/host.h"
#include "runtime/ui/web/web_view.h"
#include "runtime/ui/web/webkit_engine.h"
#include "tests/support/route_http_server.h"
#include "tests/support/xvfb_reexec.h"

namespace mail::pane {
namespace {

using namespace runtime::ui;
using test_support::LoopbackHttpServer;
using namespace std::chrono_literals;

// A 1×1 PNG.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\x0f\x00\x00\x01\x01\x00\x05\x18\xd8N\x00\x00\x00\x00IEND\xae" "B`\x82",
    67);
const std::string kDataPng = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

using hostile::HostileCase;
using hostile::replace_all;

class HostileHtml : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        set_web_engine_factory(webkit_engine_factory());
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 800, 600);
        overlay = GTK_OVERLAY(gtk_overlay_new());
        gtk_overlay_set_child(overlay, gtk_drawing_area_new());
        gtk_window_set_child(window, GTK_WIDGET(overlay));
        gtk_window_present(window);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        cr = cairo_create(surface);
        canvas = std::make_unique<Canvas>(cr, 1.0, false);
    }

    void TearDown() override {
        body.reset();
        canvas.reset();
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        gtk_window_destroy(window);
        set_web_engine_factory({});
        pump_for(50ms);
    }

    // One window frame in which the reading pane shows `html` on the whole window.
    void frame(const state::MessageId& id, const std::string& html) {
        web::host::begin_frame();
        body->draw(*canvas, text, theme, Rect{0, 0, 800, 600}, id, html, "plain", Point{0, 0});
        web::host::sync_overlay(overlay);
    }

    // Draws frames until the document handed over has loaded and the page
    // had time to fetch whatever it could.
    void render(const state::MessageId& id, const std::string& html) {
        frame(id, html);
        ASSERT_TRUE(pump_until(
            [&] {
                if (body->poll()) frame(id, html);
                return !body->loading();
            },
            15s));
        pump_until([&] { body->poll(); return false; }, 900ms);
    }

    std::string title() {
        const auto all = web::host::placements();
        if (all.empty()) return "";
        const gchar* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(all.back().widget));
        return t ? t : "";
    }

    LoopbackHttpServer server;
    GtkWindow* window = nullptr;
    GtkOverlay* overlay = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::unique_ptr<Canvas> canvas;
    TextRenderer text;
    Theme theme = Theme::dark();
    std::unique_ptr<MessageBodyView> body = std::make_unique<MessageBodyView>();
};

TEST_F(HostileHtml, NothingRemoteWhileBlockedOnlyImagesWhenAllowedNoScriptEver) {
    int n = 0;
    for (const HostileCase& c : hostile::hostile_corpus()) {
        // Fresh paths per case, so no cache hides a request.
        const std::string prefix = "/c" + std::to_string(n);
        const std::string html =
            replace_all(replace_all(c.html, "{B}", server.url(prefix)), "{P}", kDataPng);
        for (const std::string& p : c.may_load) server.route(prefix + p, {200, "image/png", kPng});
        state::MessageId id;
        id.bytes[0] = static_cast<std::uint8_t>(++n);

        const int requests_before = server.requests();
        const int connections_before = server.connections();
        render(id, html);
        ASSERT_EQ(body->state().notice(), NoticeKind::remote_blocked) << c.name;
        EXPECT_EQ(server.requests(), requests_before) << c.name << " (blocked)";
        EXPECT_EQ(server.connections(), connections_before) << c.name << " (blocked)";
        EXPECT_NE(title(), "pwned") << c.name;

        // A page with nothing remote to load has no notice to click; one
        // whose images must load once allowed always has it.
        if (c.must_load.empty() && c.may_load.empty() && body->notice_rect().empty()) continue;
        // The user clicks "Remote content blocked · Load images".
        ASSERT_TRUE(body->click(body->notice_rect().center())) << c.name;
        render(id, html);
        EXPECT_EQ(body->state().notice(), NoticeKind::remote_loaded);
        int allowed = 0;
        for (const std::string& p : c.may_load) allowed += server.requests_for(prefix + p);
        for (const std::string& p : c.must_load)
            EXPECT_GE(server.requests_for(prefix + p), 1) << c.name << ": " << p << " was not loaded";
        EXPECT_EQ(server.requests() - requests_before, allowed)
            << c.name << ": something other than an image was requested";
        EXPECT_NE(title(), "pwned") << c.name;
        for (const char* canary : {"/canary-fetch", "/canary-image", "/canary-nav", "/canary.js"})
            EXPECT_EQ(server.requests_for(prefix + canary), 0) << c.name << " " << canary;

        // And blocks them again: a new load fetches nothing more.
        ASSERT_TRUE(body->click(body->notice_rect().center()));
        const int requests_allowed = server.requests();
        render(id, html);
        EXPECT_EQ(body->state().notice(), NoticeKind::remote_blocked);
        EXPECT_EQ(server.requests(), requests_allowed) << c.name << " (blocked again)";
    }
}

}  // namespace
}  // namespace mail::pane

int main(int argc, char** argv) {
    const bool listing = test_support::reexec_under_xvfb(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing && !gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
