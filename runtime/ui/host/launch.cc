/*
 * Turns the process's command line into a LaunchContext and then takes one of three paths: print
 * the scene table, render one headless screenshot, or hand off to the GTK window through
 * detail::run_window. parse_command_line checks each argument against the fixed options, the
 * config's extra flags and its URI schemes, and uses uri_scheme for the schemes. run applies
 * environment defaults and fonts before any display work, and it ends the process itself, so
 * nothing after it runs. open_state and initial_size are shared with the window code: a failing
 * state opener gives an empty state, and a bad window size is corrected.
 */
#include "runtime/ui/host/launch.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "lib/base/log.h"
#include "runtime/ui/host/headless.h"
#include "runtime/ui/host/launch_internal.h"

namespace runtime::ui {

// Copies characters into `scheme`, lower-casing them, until the first ':'. "MailTo:x" gives
// "mailto". "1a:", ":x" and text with no colon all give "".
std::string uri_scheme(std::string_view text) {
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    std::string scheme;
    for (char c : text) {
        if (c == ':') return scheme;
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // The first character must be a letter. Later ones may also be digits, '+', '-' or '.'.
        // Any other character before the colon means there is no scheme.
        if (!alpha && (scheme.empty() || !other)) return "";
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return "";
}

// Arguments are matched in order, and the first error is returned at once. An option's value comes
// either inline ("--scene=intro") or from the next argument.
lib::Result<LaunchContext> parse_command_line(const std::vector<std::string>& args,
                                              const std::vector<std::string>& extra_flags,
                                              const std::vector<std::string>& uri_schemes) {
    LaunchContext lc;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        // Only "--" arguments are split, and only at the first '='. "--scene=a=b" gives the value
        // "a=b", while "mailto:a=b" stays whole.
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // "--scene=" with an empty value fails. Otherwise the next argument is consumed by
        // advancing i, so it is never parsed as an option, even when it starts with "--". An empty
        // next argument fails.
        auto value = [&](const char* what) -> lib::Result<std::string> {
            if (inline_value) {
                if (inline_value->empty()) return lib::err(arg + " needs " + what);
                return *inline_value;
            }
            if (i + 1 >= args.size() || args[i + 1].empty()) return lib::err(arg + " needs " + what);
            return args[++i];
        };
        if (arg == "--scene") {
            auto v = value("a scene name");
            if (!v) return v.take_error();
            lc.scene = *v;
        } else if (arg == "--screenshot") {
            auto v = value("a file name");
            if (!v) return v.take_error();
            lc.screenshot = *v;
        } else if (arg == "--access-tree") {
            auto v = value("a file name");
            if (!v) return v.take_error();
            lc.access_tree_file = *v;
        } else if (arg == "--text-scale") {
            auto v = value("a number");
            if (!v) return v.take_error();
            char* end = nullptr;
            const double f = std::strtod(v->c_str(), &end);
            // Rejects empty text, trailing characters, inf, nan, zero and negatives. Accepted
            // values are clamped: 10 becomes 4.0 and 0.1 becomes 0.5.
            if (end == v->c_str() || *end != '\0' || !std::isfinite(f) || f <= 0) {
                return lib::err("--text-scale needs a positive number, not \"" + *v + "\"");
            }
            lc.text_scale = std::clamp(f, 0.5, 4.0);
        } else if (arg == "--list-scenes" && !inline_value) {
            lc.list_scenes = true;
        } else if (arg.rfind("--", 0) == 0 && !inline_value &&
                   std::find(extra_flags.begin(), extra_flags.end(), arg.substr(2)) != extra_flags.end()) {
            lc.flags.insert(arg.substr(2));
        } else if (const std::string scheme = uri_scheme(arg);
                   !scheme.empty() && std::find(uri_schemes.begin(), uri_schemes.end(), scheme) != uri_schemes.end()) {
            lc.uris.push_back(arg);
        } else {
            // Names the argument as given, before any split at '='. An empty argument lands here.
            return lib::err("unknown argument \"" + args[i] + "\"");
        }
    }
    // Checked after the loop, so the two options may come in either order.
    if (lc.access_tree_file && !lc.screenshot) return lib::err("--access-tree goes with --screenshot");
    return lc;
}

namespace detail {

// A missing opener gives a default AppState. A thrown exception is turned into an error. Either
// kind of failure is logged, and launching goes on with an empty state.
AppState open_state(const LaunchConfig& config, const LaunchContext& context) {
    if (!config.open_state) return {};
    lib::Result<AppState> opened = [&]() -> lib::Result<AppState> {
        try {
            return config.open_state(context);
        } catch (const std::exception& e) {
            return lib::err(e.what());
        }
    }();
    if (!opened) {
        lib::log::warn("could not open the application state", {{"error", opened.error()}});
        return {};
    }
    return std::move(opened).value();
}

// Starts from 1280x800 unless the callback gives a size. Each side is corrected on its own:
// non-finite or below 1 falls back to that side's default, and above 16384 is clamped. For
// example, {0, 20000} becomes {1280, 16384}.
Size initial_size(const LaunchConfig& config, const LaunchContext& context) {
    Size s{1280, 800};
    if (config.window_size) s = config.window_size(context);
    auto fix = [](double v, double fallback) {
        if (!std::isfinite(v) || v < 1) return fallback;
        return std::min(v, 16384.0);
    };
    return {fix(s.width, 1280), fix(s.height, 800)};
}

}  // namespace detail

namespace {

// Overwrite flag 0 keeps values already in the environment, so among duplicate entries the first
// one wins. Entries without '=' or with an empty name are skipped, and "A=" sets A to an empty
// string.
void apply_environment(const LaunchConfig& config) {
    for (const std::string& entry : config.environment_defaults) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 0);
    }
}

// Each path is tried as a folder first and then as a single file, against the current fontconfig
// configuration (nullptr).
void add_fonts(const LaunchConfig& config) {
    for (const std::string& path : config.font_paths) {
        const auto* p = reinterpret_cast<const FcChar8*>(path.c_str());
        const bool ok = FcConfigAppFontAddDir(nullptr, p) || FcConfigAppFontAddFile(nullptr, p);
        if (!ok) lib::log::warn("could not add fonts", {{"path", path}});
    }
}

// The state is opened before the app is built and is moved into the session options.
// make_scene_app wins over make_app. setup sees the handle before the three update turns, and the
// PNG is written after them.
int run_screenshot(LaunchConfig& config, const LaunchContext& lc) {
    AppState state = detail::open_state(config, lc);
    std::unique_ptr<App> app;
    if (config.make_scene_app) app = config.make_scene_app(lc);
    else if (config.make_app) app = config.make_app();
    if (!app) {
        std::fprintf(stderr, "the program built no application\n");
        return 1;
    }
    HeadlessOptions o;
    o.text_scale = lc.text_scale.value_or(1.0);
    o.launch = lc;
    o.state = std::move(state);
    HeadlessSession session(*app, detail::initial_size(config, lc), std::move(o));
    if (config.setup) config.setup(session.handle());
    session.turn(3);
    const lib::Status written = session.render_png(*lc.screenshot);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    // Without accessibility, --access-tree is ignored and no file is written. An absent tree is
    // written as "null".
    if (lc.access_tree_file && config.options.accessibility) {
        const std::optional<a11y::AccessNode> tree = session.access_tree();
        std::ofstream out(*lc.access_tree_file, std::ios::binary | std::ios::trunc);
        out << (tree ? a11y::to_json(*tree, 2) : std::string("null")) << "\n";
        // The stream state is checked once, after writing, so both a failed open and a failed
        // write report here.
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", lc.access_tree_file->c_str());
            return 1;
        }
    }
    return 0;
}

// The file separates arguments with NULs and ends with one. Empty arguments in the middle stay as
// empty strings. An unreadable file gives an empty list, and run then names the program "app".
std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::string cur;
    for (char c : all) {
        if (c == '\0') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// argv[0] only names the program in messages; the rest is parsed. A parse error exits with 2.
// --list-scenes exits 0 before environment or fonts are touched.
[[noreturn]] void run(LaunchConfig config, const std::vector<std::string>& argv) {
    const std::string prog = argv.empty() ? std::string("app") : argv[0];
    const std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
    lib::Result<LaunchContext> parsed = parse_command_line(args, config.extra_flags, config.uri_schemes);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n", prog.c_str(), parsed.error().c_str());
        std::exit(2);
    }
    LaunchContext lc = std::move(parsed).value();
    if (lc.list_scenes) {
        for (const std::string& s : config.scenes) std::printf("%s\n", s.c_str());
        std::fflush(stdout);
        std::exit(0);
    }
    apply_environment(config);
    add_fonts(config);
    // An unknown scene is only logged, never rejected. The check is skipped when the scene table
    // is empty.
    if (lc.scene && !config.scenes.empty() &&
        std::find(config.scenes.begin(), config.scenes.end(), *lc.scene) == config.scenes.end()) {
        lib::log::info("scene not in the scene table", {{"scene", *lc.scene}});
    }
    // This path leaves through std::exit, so exit-time handlers run here, unlike on the window
    // path below.
    if (lc.screenshot) std::exit(run_screenshot(config, lc));
    const int status = detail::run_window(config, lc, prog.c_str());
    // The window and the application are gone and everything they write is
    // written. A worker of theirs may still be in a request (a fetch that
    // was under way); running the exit-time destructors of the libraries
    // under it would crash or hang the exit, and what it writes is replaced
    // whole or not at all, so the process ends here.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

void run_or_exit(LaunchConfig config, int argc, char** argv) {
    std::vector<std::string> v;
    // A null argv entry becomes an empty argument. That is reported as unknown, or as a missing
    // value when it follows an option.
    for (int i = 0; i < argc; ++i) v.emplace_back(argv[i] != nullptr ? argv[i] : "");
    run(std::move(config), v);
}

void run_or_exit(LaunchConfig config) { run(std::move(config), own_command_line()); }

}  // namespace runtime::ui
