// Runs the built `zelk-mail-cli attachments` on message fixtures: listing,
// saving, and every refused destination leaving the file system as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/temp_dir.h"
#include "lib/json/strict.h"

namespace {

namespace fs = std::filesystem;

// code is the exit status, or -1 when the process did not exit normally, such as when a signal
// ended it.
struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Binary mode returns the attachment's bytes unchanged, including carriage returns and zero bytes.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps s in single quotes for the shell and turns each ' into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Attachments : public ::testing::Test {
protected:
    // Runs the built binary's attachments command through the shell with stdout and stderr sent to
    // files in the scratch folder and stdin from /dev/null; with as_user, setpriv runs it under
    // that user and group id with no supplementary groups.
    CliRun run(const std::vector<std::string>& args, const std::string& as_user = "") {
        const fs::path out = scratch.path() / "stdout", err = scratch.path() / "stderr";
        std::string cmd = quote(std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail-cli") + " attachments";
        for (const auto& a : args) cmd += " " + quote(a);
        if (!as_user.empty()) cmd = "setpriv --reuid=" + as_user + " --regid=" + as_user + " --clear-groups " + cmd;
        cmd += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
        const int status = std::system(cmd.c_str());
        CliRun r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        // The capture files are deleted so they do not count among the scratch folder's entries
        // that tests inspect.
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    static std::string fixture(const char* name) {
        return std::string(ZELK_SOURCE_DIR) + "/tools/testdata/" + name;
    }
    // Holds the capture files and every destination the tests write.
    lib::ScratchDir scratch;
};

TEST_F(Attachments, ListsEachAttachmentAsOneJsonLine) {
    const CliRun r = run({fixture("attachments.eml")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<lib::json::Json> records;
    for (std::string line; std::getline(in, line);) {
        auto parsed = lib::json::parse_strict(line);
        ASSERT_TRUE(parsed.ok()) << line;
        records.push_back(*parsed);
    }
    // The fixture gives exactly two lines; the first is compared as text, which also fixes the key
    // order index, filename, mime, size, downloaded.
    ASSERT_EQ(records.size(), 2u) << r.out;
    EXPECT_EQ(lib::json::dump(records[0]),
              R"({"index":0,"filename":"notes.txt","mime":"text/plain","size":12,"downloaded":true})");
    EXPECT_EQ(records[1]["index"], 1);
    EXPECT_EQ(records[1]["size"], 10240);

    // A message without attachments prints nothing and still exits 0.
    const CliRun none = run({fixture("alternative.eml")});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(Attachments, SavesTheExactBytes) {
    const fs::path to = scratch.path() / "copy.bin";
    // An existing file at the destination shows that saving replaces it.
    std::ofstream(to) << "older content";
    const CliRun r = run({fixture("attachments.eml"), "--save", "1", "--to", to.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string expected;
    // 40 runs of the bytes 0 to 255 give 40 × 256 = 10240 bytes, the size the listing reports for
    // attachment 1.
    for (int i = 0; i < 40; ++i)
        for (int b = 0; b < 256; ++b) expected += static_cast<char>(b);
    EXPECT_EQ(slurp(to), expected);
    auto record = lib::json::parse_strict(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(record.ok()) << r.out;
    EXPECT_EQ((*record)["saved"], to.string());
    EXPECT_EQ((*record)["size"], 10240);
    // With the capture files removed, copy.bin must be the only entry; a second one would be a
    // leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator{}), 1)
        << "no temporary file is left";
}

// Sets up one destination of each refused kind, then checks that none of them was changed.
TEST_F(Attachments, RefusedDestinationsAndBadRequests) {
    const fs::path dir = scratch.path();
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real" / "victim") << "keep";
    fs::create_symlink(dir / "real" / "victim", dir / "link");
    fs::create_symlink(dir / "real", dir / "linked-folder");
    fs::create_directory(dir / "folder");
    // readonly is given mode 0555 so that creating a file in it fails for a user that is not root.
    fs::create_directory(dir / "readonly");
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "readonly").c_str(), 0555);

    // An empty err checks only the exit code; as_user runs the case as another user.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int code;
        std::string err;
        std::string as_user = "";
    };
    const std::string eml = fixture("attachments.eml");
    const std::string prefix = "zelk-mail-cli attachments: ";
    // When the test runs as root, the read-only case runs as user 65534, because root is not
    // stopped by 0555; "-1" is consumed as the value of --save and is then refused as an index
    // with exit 2.
    const std::vector<Case> cases = {
        {"symlink at the target", {eml, "--save", "0", "--to", (dir / "link").string()}, 1,
         prefix + "refusing to overwrite a symbolic-link destination\n"},
        {"symlinked parent", {eml, "--save", "0", "--to", (dir / "linked-folder" / "victim").string()}, 1,
         prefix + "selected destination is outside a regular folder\n"},
        {"existing directory", {eml, "--save", "0", "--to", (dir / "folder").string()}, 1,
         prefix + "selected destination is not a regular file\n"},
        {"read-only folder", {eml, "--save", "0", "--to", (dir / "readonly" / "x").string()}, 1,
         prefix + "couldn’t save notes.txt: Permission denied\n", ::geteuid() == 0 ? "65534" : ""},
        {"missing folder", {eml, "--save", "0", "--to", (dir / "missing" / "x").string()}, 1,
         prefix + "couldn’t inspect selected folder: No such file or directory\n"},
        {"index out of range", {eml, "--save", "2", "--to", (dir / "x").string()}, 1,
         prefix + "no attachment 2 (the message has 2)\n"},
        {"attachment without content",
         {fixture("rfc2231_filename.eml"), "--save", "1", "--to", (dir / "x").string()}, 1,
         prefix + "attachment 1 has no content\n"},
        {"not a number", {eml, "--save", "one", "--to", (dir / "x").string()}, 2, ""},
        {"negative", {eml, "--save", "-1", "--to", (dir / "x").string()}, 2, ""},
        {"save without to", {eml, "--save", "0"}, 2, ""},
        {"missing file", {(dir / "nope.eml").string()}, 1,
         prefix + "cannot read " + (dir / "nope.eml").string() + ": No such file or directory\n"},
    };
    // Every case, refused or failed, must print nothing on stdout.
    for (const Case& c : cases) {
        const CliRun r = run(c.args, c.as_user);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
        if (!c.err.empty()) EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
    // The link target still says "keep", both links remain, the folders stay empty and neither x
    // nor missing was created.
    EXPECT_EQ(slurp(dir / "real" / "victim"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_TRUE(fs::is_empty(dir / "readonly"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    ::chmod((dir / "readonly").c_str(), 0755);
}

}  // namespace
