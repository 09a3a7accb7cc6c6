// The programs as the dynamic loader sees them at start: libraries loaded on
// first use (libcurl, WebKit) are not among those they name, and they export
// no symbols of their own (every exported symbol is loaded, hashed and
// looked up at each start).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The output of a command, or "" when it cannot run.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The DT_NEEDED names of an ELF file.
std::vector<std::string> needed(const std::string& file) {
    std::vector<std::string> names;
    const std::string dump = run("readelf -dW '" + file + "'");
    std::size_t at = 0;
    while ((at = dump.find("(NEEDED)", at)) != std::string::npos) {
        const std::size_t open = dump.find('[', at);
        const std::size_t close = dump.find(']', open);
        if (open == std::string::npos || close == std::string::npos) break;
        names.push_back(dump.substr(open + 1, close - open - 1));
        at = close;
    }
    return names;
}

std::size_t exported_symbols(const std::string& file) {
    const std::string dump = run("nm -D --defined-only '" + file + "'");
    std::size_t lines = 0;
    for (char c : dump) lines += c == '\n';
    return lines;
}

bool names_library(const std::vector<std::string>& names, const std::string& prefix) {
    for (const std::string& n : names)
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(StartupLink, ProgramsNameOnlyWhatTheyNeedAtStart) {
    struct Case {
        const char* program;
        const char* library;  // a DT_NEEDED name prefix
        bool named;
    };
    const Case cases[] = {
        {"zelk-mail", "libgtk-4.so", true},
        {"zelk-mail", "libcurl.so", false},
        {"zelk-mail", "libwebkitgtk-6.0.so", false},
        {"zelk-mail", "libjavascriptcoregtk", false},
        {"zelk-mail", "libsoup-3.0.so", false},
        {"zelk-mail-cli", "libcurl.so", false},
    };
    for (const Case& c : cases) {
        const std::string file = std::string(ZELK_BINARY_DIR) + "/bin/" + c.program;
        const std::vector<std::string> names = needed(file);
        ASSERT_FALSE(names.empty()) << "readelf found no libraries in " << file;
        EXPECT_EQ(names_library(names, c.library), c.named) << c.program << " and " << c.library;
    }
}

TEST(StartupLink, ProgramExportsNoSymbolsOfItsOwn) {
    const std::string file = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail";
    const std::size_t exported = exported_symbols(file);
    ASSERT_GT(exported, 0u) << "nm read nothing from " << file;
    // The C runtime's handful plus inline variables and template statics
    // the toolchain marks unique; linking with --export-dynamic gives
    // thousands.
    EXPECT_LT(exported, 300u);
}

}  // namespace
