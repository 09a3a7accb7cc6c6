// Message-file starts: which command lines open a file, and the headless
// rendering of hostile messages by the real program under Xvfb, counted by a
// loopback HTTP server (nothing while blocked; images only with
// --load-remote-images) and checked in the picture it writes.
#include "app/open_file.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base/temp_dir.h"
#include "pane/hostile_html_corpus.h"
#include "tests/support/route_http_server.h"
#include "tests/support/xvfb_reexec.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackHttpServer;

// Each case states whether parse_open_request takes the line as a message-file start, and then
// gives either the exact error text or the file and flags it must parse. A case with opens false
// must yield no value at all, so the normal start goes on; the --scene, --text-scale and mailto:
// lines fall there.
TEST(OpenFile, WhichCommandLinesOpenAFile) {
    struct Case {
        std::vector<std::string> args;
        bool opens;
        std::string file;       // when it opens
        std::string error;      // when the arguments are unusable
        bool screenshot = false;
        bool remote = false;
    };
    // The file: case checks that the address becomes a local path with its percent escape undone,
    // so "a%20b" becomes "a b". A file: address with a host is refused rather than opened.
    const std::vector<Case> cases = {
        {{}, false, "", ""},
        {{"--scene", "inbox"}, false, "", ""},
        {{"--scene", "inbox", "--screenshot", "x.png"}, false, "", ""},
        {{"--text-scale", "2"}, false, "", ""},
        {{"mail.eml"}, true, "mail.eml", ""},
        {{"--open", "mail.eml"}, true, "mail.eml", ""},
        {{"--open", "mail.eml", "--screenshot", "o.png"}, true, "mail.eml", "", true},
        {{"--open", "m.eml", "--screenshot", "o.png", "--load-remote-images"}, true, "m.eml", "", true, true},
        {{"--load-remote-images", "m.eml"}, true, "m.eml", "", false, true},
        {{"--open"}, true, "", "--open needs a message file"},
        {{"a.eml", "b.eml"}, true, "", "only one message file can be opened"},
        {{"--open", "a.eml", "--scene", "inbox"}, true, "", "unknown argument \"--scene\" with a message file"},
        {{"--open", "a.eml", "--screenshot"}, true, "", "--screenshot needs a file name"},
        {{"--open", "a.eml", "--text-scale", "9"}, true, "", "--text-scale needs a number from 0.5 to 4"},
        // A mailto: link is for the mailbox's composer, not a message file.
        {{"mailto:ann@example.org?subject=x"}, false, "", ""},
        {{"MAILTO:ann@example.org"}, false, "", ""},
        {{"file:///tmp/a%20b.eml"}, true, "/tmp/a b.eml", ""},
        {{"file://remote.example.org/a.eml"}, true, "", "\"file://remote.example.org/a.eml\" names no local file"},
    };
    for (const Case& c : cases) {
        std::string line;
        // The joined arguments label every failed expectation, so the failing case can be told
        // apart.
        for (const auto& a : c.args) line += a + " ";
        const auto r = parse_open_request(c.args);
        ASSERT_EQ(r.has_value(), c.opens) << line;
        // No value means a normal start, and nothing more is checked for that case.
        if (!r) continue;
        EXPECT_EQ(r->error(), c.error) << line;
        // The parsed fields are checked only when there is no error. For error cases the table
        // leaves file empty, and it is never compared.
        if (!r->ok()) continue;
        EXPECT_EQ((*r)->file, c.file) << line;
        EXPECT_EQ((*r)->screenshot.has_value(), c.screenshot) << line;
        EXPECT_EQ((*r)->load_remote_images, c.remote) << line;
    }
}

// A PNG of one colour, w×h.
std::string png(int w, int h, double r, double g, double b) {
    // Paints one opaque colour over a fresh surface and streams the encoded PNG into a string. The
    // loopback server can then serve it as a response body without a file.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string out;
    // The lambda captures nothing, so it converts to cairo's plain write callback. The closure
    // pointer carries the output string.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// Counts taken from a screenshot. All fields stay zero when the PNG cannot be loaded, so the size
// checks fail instead of reading garbage.
struct Picture {
    int width = 0, height = 0;
    int red = 0;         // pixels that are clearly red
    int page = 0;        // pixels of the document's own background (#ffffff)
};

Picture look_at(const fs::path& file) {
    Picture p;
    // cairo returns an error surface rather than null on failure, so the status is checked, and
    // the surface is destroyed on both paths.
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < p.height; ++y) {
            // Rows are stride bytes apart, which can exceed width times four, so each row start is
            // computed from the stride.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < p.width; ++x) {
                const std::uint32_t px = row[x];
                // In cairo's ARGB32 each pixel is one 32-bit word: alpha in the top byte, then
                // red, green and blue. "Clearly red" means red above 200 with green and blue below
                // 60.
                const int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
                if (r > 200 && g < 60 && b < 60) ++p.red;
                // Only fully opaque pure white counts as page, so antialiased greys around text
                // are left out.
                if (px == 0xffffffffu) ++p.page;
            }
        }
    }
    cairo_surface_destroy(s);
    return p;
}

// Runs the built program through the shell, with each argument in single quotes and stderr merged
// into stdout. A run that ends by a signal yields -1 instead of an exit status.
int run_program(const std::vector<std::string>& args) {
    std::string cmd = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One hostile HTML message is rendered twice, first blocked and then with remote images allowed.
// The server's counters add up over every run in this test, so later checks compare against totals
// already reached.
TEST(OpenFileScreenshot, HostileMessageFetchesNothingUntilRemoteImagesAreAsked) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listening());
    // Only /red.png gets a route. The message's other URLs aim at paths without one, and the
    // totals below would still count a request to any of them.
    server.route("/red.png", {200, "image/png", png(4, 4, 1, 0, 0)});
    lib::ScratchDir dir;
    const std::string base = server.url("");
    // Besides one large image of the red PNG, the message tries a script, an onerror handler, a
    // stylesheet, an iframe, a meta refresh and a CSS @import, each aimed at the loopback server.
    const std::string html =
        "<p>Hello</p><img src=\"" + base + "/red.png\" width=\"300\" height=\"120\">"
        "<script>document.title='pwned';fetch('" + base + "/canary')</script>"
        "<img src=x onerror=\"fetch('" + base + "/canary-onerror')\">"
        "<link rel=\"stylesheet\" href=\"" + base + "/style.css\"><iframe src=\"" + base + "/frame\"></iframe>"
        "<meta http-equiv=\"refresh\" content=\"0;url=" + base + "/refresh\">"
        "<style>@import url(" + base + "/import.css);</style>";
    const fs::path eml = dir.path() / "hostile.eml";
    std::ofstream(eml) << "From: Spammer <spam@example.com>\r\nTo: you@example.com\r\nSubject: Big news\r\n"
                          "Message-ID: <hostile@example.com>\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/html; charset=utf-8\r\n\r\n"
                       << html << "\r\n";

    const fs::path blocked = dir.path() / "blocked.png";
    // While blocked, not even a connection may be made. The 900 by 760 picture must be mostly the
    // page's white with no red, so the image was neither fetched nor drawn.
    ASSERT_EQ(run_program({"--open", eml.string(), "--screenshot", blocked.string()}), 0);
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(server.connections(), 0);
    const Picture b = look_at(blocked);
    EXPECT_EQ(b.width, 900);
    EXPECT_EQ(b.height, 760);
    EXPECT_GT(b.page, 100000) << "the web page itself is in the picture";
    EXPECT_EQ(b.red, 0);

    const fs::path allowed = dir.path() / "allowed.png";
    ASSERT_EQ(run_program({"--open", eml.string(), "--screenshot", allowed.string(), "--load-remote-images"}), 0);
    // With images allowed there must be exactly one request, for the image. Red must exceed half
    // the 300 by 120 box, i.e. 18000 pixels, which the 4 by 4 source reaches only when drawn at
    // its declared size.
    EXPECT_EQ(server.requests_for("/red.png"), 1);
    EXPECT_EQ(server.requests(), 1) << "only the image is fetched";
    const Picture a = look_at(allowed);
    EXPECT_GT(a.red, 300 * 120 / 2) << "the remote image is drawn";
    // The white threshold is lower here because the image covers part of the page.
    EXPECT_GT(a.page, 50000);

    // The same file opened as the first argument, and a file that is no message.
    const fs::path again = dir.path() / "again.png";
    // Without --load-remote-images the first-argument form also renders, and the total stays at
    // the one request from the allowed run.
    EXPECT_EQ(run_program({eml.string(), "--screenshot", again.string()}), 0);
    EXPECT_TRUE(fs::exists(again));
    EXPECT_EQ(server.requests(), 1);
    // A missing file must exit with 1 and an unknown argument with 2.
    EXPECT_EQ(run_program({"--open", (dir.path() / "missing.eml").string(), "--screenshot", again.string()}), 1);
    EXPECT_EQ(run_program({"--open", eml.string(), "--bogus"}), 2);
}

// Every message of the hostile corpus, opened as a file by the program:
// nothing reaches the server while blocked, only the case's images with
// --load-remote-images, and no script's canary ever.
TEST(OpenFileScreenshot, HostileCorpusThroughTheProgram) {
    // Each corpus case is written as an HTML message, rendered once blocked and once with remote
    // images allowed, and judged by the server's counts.
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listening());
    const std::string png1 = png(1, 1, 0, 0, 1);
    lib::ScratchDir dir;
    int n = 0;
    for (const pane::hostile::HostileCase& c : pane::hostile::hostile_corpus()) {
        // A per-case prefix keeps one case's routes and counts apart from every other. n is
        // incremented here, so the .eml name below carries the next number.
        const std::string prefix = "/f" + std::to_string(n++);
        // Only the case's may_load paths get routes, each serving the tiny PNG.
        for (const std::string& p : c.may_load) server.route(prefix + p, {200, "image/png", png1});
        // {B} in the case's HTML becomes the server address under the prefix. {P} becomes an
        // inline data: image, which needs no network.
        const std::string html = pane::hostile::replace_all(
            pane::hostile::replace_all(c.html, "{B}", server.url(prefix)), "{P}",
            "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
        const fs::path eml = dir.path() / ("case" + std::to_string(n) + ".eml");
        std::ofstream(eml) << "From: Sender <sender@example.com>\r\nTo: you@example.com\r\nSubject: " << c.name
                           << "\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                           << html << "\r\n";
        const fs::path shot = dir.path() / "shot.png";

        // These counts are taken before the blocked run, so the later difference covers both runs
        // of this case.
        const int before = server.requests();
        const int connections_before = server.connections();
        ASSERT_EQ(run_program({"--open", eml.string(), "--screenshot", shot.string()}), 0) << c.name;
        // While blocked there must be neither a request nor a new connection.
        EXPECT_EQ(server.requests(), before) << c.name << " (blocked)";
        EXPECT_EQ(server.connections(), connections_before) << c.name << " (blocked)";

        ASSERT_EQ(run_program({"--open", eml.string(), "--screenshot", shot.string(), "--load-remote-images"}), 0)
            << c.name;
        int images = 0;
        for (const std::string& p : c.may_load) images += server.requests_for(prefix + p);
        for (const std::string& p : c.must_load)
            EXPECT_GE(server.requests_for(prefix + p), 1) << c.name << ": " << p << " was not loaded";
        // The blocked run added nothing, so every request since "before" came from the allowed run
        // and must have gone to one of the may_load paths.
        EXPECT_EQ(server.requests() - before, images) << c.name << ": something other than an image was requested";
        // The canaries are also checked by name, so a failure says which one was fetched.
        for (const char* canary : {"/canary-fetch", "/canary-image", "/canary-nav", "/canary.js"})
            EXPECT_EQ(server.requests_for(prefix + canary), 0) << c.name << " " << canary;
    }
}

}  // namespace
}  // namespace mail::app

int main(int argc, char** argv) {
    // Comes before any test runs, because the screenshot tests need the X display that this
    // re-execution provides.
    test_support::reexec_under_xvfb(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
