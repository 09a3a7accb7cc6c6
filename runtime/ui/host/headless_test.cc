/*
 * Tests the off-screen host and the launcher using the demo application: scenes rendered to PNG
 * files, input reaching the application and the redraw flag, wakes from another thread,
 * command-line and URI parsing, the demo binary run with no display, action dispatch and typed
 * application state. Screenshots are judged by their size and by how many colours they hold, since
 * a blank picture has only one or two.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "runtime/ui/host/demo/demo_app.h"
#include "runtime/ui/host/headless.h"
#include "runtime/ui/host/launch.h"

namespace runtime::ui {
namespace {

// The folder is made on the first call only. Removal takes an error code, so a failure there
// cannot throw while statics are being destroyed.
std::filesystem::path temp_dir() {
    // One folder per test process, removed when the process ends.
    static const struct Dir {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("ui-core-test-" + std::to_string(::getpid()));
        Dir() { std::filesystem::create_directories(path); }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } dir;
    return dir.path;
}

// Distinct colours among a grid of sample pixels: a blank or single-colour
// picture has one or two.
std::size_t distinct_colours(cairo_surface_t* s) {
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    std::set<std::uint32_t> seen;
    // Samples every third pixel in both directions and compares the whole 32-bit word, alpha
    // included.
    for (int y = 0; y < h; y += 3) {
        for (int x = 0; x < w; x += 3) seen.insert(*reinterpret_cast<const std::uint32_t*>(d + y * stride + x * 4));
    }
    return seen.size();
}

TEST(Headless, DemoScenesRenderToPngs) {
    const auto dir = temp_dir();
    struct Case {
        const char* scene;
        Size size;
        double scale;
    };
    // Each case gets its own file name from its scene and integer scale, so the two wide cases
    // write wide-1.png and wide-2.png.
    for (const Case c : {Case{"wide", {1280, 800}, 1.0}, Case{"narrow_detail", {560, 860}, 1.0},
                         Case{"narrow_drawer", {560, 860}, 1.0}, Case{"wide", {1280, 800}, 2.0}}) {
        SCOPED_TRACE(c.scene);
        auto log = std::make_shared<demo::DemoLog>();
        auto app = demo::make_demo_app(log, c.scene);
        const std::string path = (dir / (std::string(c.scene) + "-" + std::to_string(static_cast<int>(c.scale)) + ".png")).string();
        HeadlessOptions o;
        o.text_scale = c.scale;
        // render_to_png runs its default of three turns, which is why exactly three turn lines are
        // expected in the log below.
        ASSERT_TRUE(render_to_png(*app, c.size, path, o).ok());
        cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(png), c.size.width);
        EXPECT_EQ(cairo_image_surface_get_height(png), c.size.height);
        EXPECT_GT(distinct_colours(png), 50u);
        cairo_surface_destroy(png);
        EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "turn"), 3);
    }
}

TEST(Headless, InputReachesTheApplicationAndAsksForARedraw) {
    auto log = std::make_shared<demo::DemoLog>();
    auto app = demo::make_demo_app(log, "wide");
    HeadlessSession session(*app, {1280, 800});
    // One turn and a render come first, so the flag is clear before the typed text sets it again.
    session.turn();
    const Image before = session.render();
    EXPECT_FALSE(session.redraw_pending());
    session.text("hi");
    // text runs the hook and a turn but does not render, so the request stays pending.
    EXPECT_TRUE(session.redraw_pending());
    KeyEvent enter;
    enter.key = "Return";
    session.key(enter);
    EXPECT_NE(std::find(log->lines.begin(), log->lines.end(), "text:hi"), log->lines.end());
    EXPECT_NE(std::find(log->lines.begin(), log->lines.end(), "key:Return"), log->lines.end());
    const Image after = session.render();
    // Compares the raw pixel bytes, so any visible change in the search field is enough.
    EXPECT_NE(before.pixels, after.pixels);  // the typed text shows
    auto tree = session.access_tree();
    ASSERT_TRUE(tree.has_value());
    const a11y::AccessNode* field = a11y::find_by_identifier(*tree, "demo.search");
    ASSERT_NE(field, nullptr);
    // The typed text is read back through the accessibility tree, looked up by the field's
    // identifier.
    EXPECT_EQ(field->value, std::optional<std::string>("hi"));
}

TEST(Headless, WakesFromOtherThreadsAreCounted) {
    auto log = std::make_shared<demo::DemoLog>();
    auto app = demo::make_demo_app(log, "wide");
    HeadlessSession session(*app, {800, 600});
    Waker w = session.context().waker();
    std::thread t([w] {
        for (int i = 0; i < 100; ++i) w.wake();
    });
    // Joining first makes every wake happen before the count is read; the atomic counter keeps all
    // hundred from being lost to races.
    t.join();
    EXPECT_EQ(session.wakes(), 100);
    Waker none;
    none.wake();  // a default waker does nothing
}

TEST(Launch, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::optional<std::string> scene;
        std::optional<std::string> screenshot;
        std::optional<double> scale;
    };
    // Each row gives the arguments, whether parsing succeeds, and the expected scene, screenshot
    // path and text scale. --text-scale=9 is clamped to 4.0, while negative, NaN and non-numeric
    // scales fail, as do a missing or empty scene, an unknown option, a stray word and
    // --access-tree.
    const std::vector<Case> cases = {
        {{}, true, std::nullopt, std::nullopt, std::nullopt},
        {{"--scene", "narrow"}, true, "narrow", std::nullopt, std::nullopt},
        {{"--scene=bulk", "--screenshot", "/tmp/x.png"}, true, "bulk", "/tmp/x.png", std::nullopt},
        {{"--text-scale", "1.5"}, true, std::nullopt, std::nullopt, 1.5},
        {{"--text-scale=9"}, true, std::nullopt, std::nullopt, 4.0},
        {{"--text-scale", "big"}, false, {}, {}, {}},
        {{"--text-scale", "-1"}, false, {}, {}, {}},
        {{"--text-scale", "nan"}, false, {}, {}, {}},
        {{"--scene"}, false, {}, {}, {}},
        {{"--scene="}, false, {}, {}, {}},
        {{"--bogus"}, false, {}, {}, {}},
        {{"stray"}, false, {}, {}, {}},
        {{"--access-tree", "t.json"}, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        // The second argument names the extra flags the program accepts, written without dashes;
        // --verbose then parses, as the last check shows.
        auto r = parse_command_line(c.args, {"verbose"});
        ASSERT_EQ(r.ok(), c.ok) << r.error();
        if (!c.ok) {
            EXPECT_FALSE(r.error().empty());
            continue;
        }
        EXPECT_EQ(r->scene, c.scene);
        EXPECT_EQ(r->screenshot, c.screenshot);
        EXPECT_EQ(r->text_scale, c.scale);
        // scene_start holds exactly when a scene or a screenshot was asked for.
        EXPECT_EQ(r->scene_start(), c.scene.has_value() || c.screenshot.has_value());
    }
    // --list-scenes is an option of its own, kept apart from the program's extra flags.
    auto flags = parse_command_line({"--verbose", "--list-scenes"}, {"verbose"});
    ASSERT_TRUE(flags.ok());
    EXPECT_TRUE(flags->flags.count("verbose"));
    EXPECT_TRUE(flags->list_scenes);
}

TEST(Launch, AddressesOfTheProgramsSchemes) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> uris;
    };
    // Scheme matching ignores case and accepts an empty rest. Another scheme, a word with no
    // colon, a leading digit or a space is rejected, and a word taken as the value of --scene is
    // not collected as a URI.
    const std::vector<Case> cases = {
        {{"mailto:a@x.org"}, true, {"mailto:a@x.org"}},
        {{"MailTo:a@x.org?subject=s", "--verbose", "mailto:"}, true, {"MailTo:a@x.org?subject=s", "mailto:"}},
        {{"http://x.org/"}, false, {}},
        {{"mailto"}, false, {}},
        {{"1mailto:a@x.org"}, false, {}},
        {{"mail to:a@x.org"}, false, {}},
        {{"--scene", "mailto:x"}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto r = parse_command_line(c.args, {"verbose"}, {"mailto"});
        ASSERT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r->uris, c.uris);
        }
    }
    // With no schemes registered, even a mailto address is rejected.
    EXPECT_FALSE(parse_command_line({"mailto:a@x.org"}, {}));
    // uri_scheme lowercases the scheme and gives an empty string when the text does not start with
    // one, as with a path containing a colon.
    EXPECT_EQ(uri_scheme("X-Y.z+1:rest"), "x-y.z+1");
    EXPECT_EQ(uri_scheme("/tmp/a:b"), "");
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The launcher of a real program, without any display: --screenshot draws the
// scene off-screen, and bad arguments end the program with status 2.
TEST(Launch, ScreenshotNeedsNoDisplay) {
    const auto dir = temp_dir();
    const std::string demo = std::string(ZELK_BINARY_DIR) + "/bin/runtime_ui_demo_app";
    ASSERT_TRUE(std::filesystem::exists(demo));
    const std::string png = (dir / "narrow.png").string();
    const std::string tree = (dir / "tree.json").string();
    // Unsetting DISPLAY and WAYLAND_DISPLAY shows the screenshot path needs no display. The narrow
    // scene gets the 560 by 860 size that the demo chooses for scenes whose names start with
    // narrow.
    const std::string run = "env -u DISPLAY -u WAYLAND_DISPLAY '" + demo + "' --scene narrow --screenshot '" + png +
                            "' --access-tree '" + tree + "' --text-scale 1.25";
    ASSERT_EQ(std::system(run.c_str()), 0);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 560);
    EXPECT_EQ(cairo_image_surface_get_height(s), 860);
    EXPECT_GT(distinct_colours(s), 50u);
    cairo_surface_destroy(s);
    const std::string json = slurp(tree);
    EXPECT_NE(json.find("\"Demo\""), std::string::npos) << json;
    // The access-tree file is JSON holding the string Demo and the window height of 860.
    EXPECT_NE(json.find("\"height\": 860"), std::string::npos) << json;

    // --scene with no value is a usage error, and the program exits with status 2.
    const std::string bad = "env -u DISPLAY '" + demo + "' --scene > /dev/null 2>&1";
    const int rc = std::system(bad.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);

    const std::string list = (dir / "scenes.txt").string();
    ASSERT_EQ(std::system(("'" + demo + "' --list-scenes > '" + list + "'").c_str()), 0);
    // Scenes are printed one per line in the order the demo declares them; the first 12 characters
    // are wide and narrow with their newlines.
    EXPECT_EQ(slurp(list).substr(0, 12), "wide\nnarrow\n");
}

TEST(ActionRegistry, DispatchesByKind) {
    ActionRegistry reg;
    std::string got;
    // The decoder receives the payload string unchanged.
    reg.register_decoder("mail.action", [&](std::string_view payload) {
        got = std::string(payload);
        return lib::Status{};
    });
    EXPECT_TRUE(reg.dispatch("mail.action", "{\"kind\":\"Move\"}").ok());
    EXPECT_EQ(got, "{\"kind\":\"Move\"}");
    // A kind with no decoder is an error whose text names that kind.
    const lib::Status missing = reg.dispatch("mail.other", "{}");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no decoder for action kind mail.other");
    // Verbs use hyphenated names; an unknown one gives no value.
    EXPECT_EQ(parse_control_verb("set-value"), ControlVerb::set_value);
    EXPECT_EQ(parse_control_verb("press"), std::nullopt);
}

TEST(AppState, GivesTheHeldValueOnlyAsItsOwnType) {
    // get<T> yields the held value only when T is exactly the held type, and a default state holds
    // nothing.
    AppState s = AppState::hold(std::make_shared<int>(42));
    ASSERT_NE(s.get<int>(), nullptr);
    EXPECT_EQ(*s.get<int>(), 42);
    EXPECT_EQ(s.get<double>(), nullptr);
    EXPECT_EQ(AppState().get<int>(), nullptr);
}

}  // namespace
}  // namespace runtime::ui
