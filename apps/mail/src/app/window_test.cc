// Scenes in real windows under Xvfb: two copies of the program run side by
// side (a scene start never hands over to a running client), each window has
// its scene's size and shows more than a blank fill, and each program ends
// cleanly on SIGTERM.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/scenes.h"
#include "tests/support/xvfb_reexec.h"

namespace {

namespace fs = std::filesystem;

// Reads a whole file into a string. A missing or unreadable file yields no characters, so the
// result is empty and the failure messages that append these reads show nothing for it.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parses KEY=VALUE lines, splitting each at its first '=': "WIDTH=1280" gives WIDTH → "1280", and
// a value may itself contain '='. Lines without '=' are skipped, and a repeated key keeps its last
// value.
std::map<std::string, std::string> shell_vars(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Counts the distinct colours of a PNG as a blank-window check, and reports its size through width
// and height. A file cairo cannot load leaves both at 0 and gives 0 colours; cairo still returns a
// surface, in an error state, which is destroyed below.
std::size_t colours(const fs::path& p, int& width, int& height) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(p.c_str());
    std::set<std::uint32_t> seen;
    width = height = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        width = cairo_image_surface_get_width(s);
        height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        // Samples every second pixel in each direction, a quarter of the image: 1280×800 gives
        // 640×400 = 256000 samples. Each pixel is one 32-bit word at x*4 bytes into its row, and
        // the mask drops cairo's alpha byte, so only the colour counts.
        for (int y = 0; y < height; y += 2) {
            for (int x = 0; x < width; x += 2) {
                seen.insert(*reinterpret_cast<const std::uint32_t*>(d + y * stride + x * 4) & 0xffffff);
            }
        }
    }
    cairo_surface_destroy(s);
    return seen.size();
}

TEST(MailWindow, ScenesOpenSideBySideAtTheirSizes) {
    // Named after the process id, so concurrent test processes do not share the folder; removing
    // it first clears what an earlier process with the same id left.
    const fs::path out = fs::temp_directory_path() / ("mail-window-test-" + std::to_string(::getpid()));
    fs::remove_all(out);
    // HOME points at this empty folder, so the check at the end can see whether the program wrote
    // anything there.
    fs::create_directories(out / "home");
    const std::string program = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail";
    const std::string probe = std::string(ZELK_SOURCE_DIR) + "/apps/mail/src/app/window_probe.sh";
    ASSERT_TRUE(fs::exists(program)) << program;
    // The timeout of 100 seconds bounds the whole run. The 1600×1000 virtual screen holds both
    // scene windows (1280×800 and 560×860), and dbus-run-session gives the probe its own session
    // bus. All output goes to probe.out, which is printed if the command fails.
    const std::string cmd = "HOME='" + (out / "home").string() +
                            "' timeout 100 " + test_support::xvfb_run_command() + " -s '-screen 0 1600x1000x24' dbus-run-session -- bash '" + probe +
                            "' '" + out.string() + "' '" + program + "' wide narrow > '" + (out / "probe.out").string() +
                            "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read(out / "probe.out");
    EXPECT_EQ(read(out / "windows"), "2\n") << "both copies show a window\n"
                                            << read(out / "wide.out") << read(out / "narrow.out");

    const std::pair<const char*, std::pair<int, int>> scenes[] = {{"wide", {1280, 800}}, {"narrow", {560, 860}}};
    for (const auto& [scene, size] : scenes) {
        SCOPED_TRACE(scene);
        // WIDTH is asserted before the at() calls, so a missing geometry file fails with the
        // program's output instead of throwing.
        const auto geometry = shell_vars(read(out / (std::string(scene) + ".geometry")));
        ASSERT_TRUE(geometry.count("WIDTH")) << read(out / (std::string(scene) + ".out"));
        EXPECT_EQ(geometry.at("WIDTH"), std::to_string(size.first));
        EXPECT_EQ(geometry.at("HEIGHT"), std::to_string(size.second));
        int w = 0;
        int h = 0;
        const std::size_t n = colours(out / (std::string(scene) + ".png"), w, h);
        EXPECT_EQ(w, size.first);
        EXPECT_EQ(h, size.second);
        EXPECT_GE(n, 200u) << "the captured window is not a blank fill";
        // The exit file holds the program's status after SIGTERM; "0\n" means it ended normally.
        EXPECT_EQ(read(out / (std::string(scene) + ".exit")), "0\n") << read(out / (std::string(scene) + ".out"));
    }
    // Nothing was written into the home folder.
    std::size_t files = 0;
    // Only regular files whose path contains the program's name count; other files under the
    // temporary home are ignored.
    for (const auto& e : fs::recursive_directory_iterator(out / "home")) {
        if (e.is_regular_file() && e.path().string().find("zelk-mail") != std::string::npos) ++files;
    }
    EXPECT_EQ(files, 0u);
    // Reached only when no ASSERT above failed; an earlier failure returns and leaves the folder
    // in place.
    fs::remove_all(out);
}

// Every scene, one after another under one display: the window opens at the
// scene's size and shows more than a blank fill.
TEST(MailWindow, EverySceneOpensInARealWindow) {
    // A different prefix from the first test, so both can run in one process with the same id.
    const fs::path out = fs::temp_directory_path() / ("mail-window-all-" + std::to_string(::getpid()));
    fs::remove_all(out);
    fs::create_directories(out / "home");
    const std::string program = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail";
    const std::string probe = std::string(ZELK_SOURCE_DIR) + "/apps/mail/src/app/window_probe.sh";
    // Scenes run in turn, each into its own folder. Commands are joined with ';' and without set
    // -e, so a failing probe does not stop the later scenes; each scene's own files show its
    // outcome.
    std::string script = "set -u; ";
    for (std::string_view scene : mail::app::kSceneNames) {
        const std::string dir = (out / std::string(scene)).string();
        script += "mkdir -p '" + dir + "'; bash '" + probe + "' '" + dir + "' '" + program + "' " + std::string(scene) +
                  " > '" + dir + "/probe.out' 2>&1; ";
    }
    const fs::path script_file = out / "all.sh";
    // The temporary stream is flushed and closed at the end of this statement, before the shell
    // reads the script.
    std::ofstream(script_file) << script << "\n";
    const std::string cmd = "HOME='" + (out / "home").string() +
                            "' timeout 280 " + test_support::xvfb_run_command() + " -s '-screen 0 1600x1000x24' dbus-run-session -- bash '" +
                            script_file.string() + "' > '" + (out / "run.out").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read(out / "run.out");
    for (std::string_view scene_view : mail::app::kSceneNames) {
        const std::string scene(scene_view);
        SCOPED_TRACE(scene);
        const fs::path dir = out / scene;
        // The expected size comes from the scene table, converted to int to match the integers in
        // the geometry file and the PNG.
        const auto size = mail::app::scene_window_size(scene);
        const auto geometry = shell_vars(read(dir / (scene + ".geometry")));
        ASSERT_TRUE(geometry.count("WIDTH")) << read(dir / (scene + ".out")) << read(dir / "probe.out");
        EXPECT_EQ(geometry.at("WIDTH"), std::to_string(static_cast<int>(size.width)));
        EXPECT_EQ(geometry.at("HEIGHT"), std::to_string(static_cast<int>(size.height)));
        int w = 0;
        int h = 0;
        const std::size_t n = colours(dir / (scene + ".png"), w, h);
        EXPECT_EQ(w, static_cast<int>(size.width));
        EXPECT_EQ(h, static_cast<int>(size.height));
        EXPECT_GE(n, 50u) << "the captured window is not a blank fill";
        EXPECT_EQ(read(dir / (scene + ".exit")), "0\n") << read(dir / (scene + ".out"));
    }
    fs::remove_all(out);
}

}  // namespace
