/*
 * Tests the preferences file against a directory in the system temp directory, made fresh for each
 * test. The tests cover which file texts read as plain text or as sender pictures on, the exact
 * text each write leaves, folder creation and error reporting, and that each write keeps the other
 * preference. put and get write and read the file directly, bypassing the code under test.
 */
#include "app/preferences.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace mail::app {
namespace {

namespace fs = std::filesystem;

class Preferences : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs from sharing a directory, and removing it first
        // clears whatever an earlier crashed run left.
        dir_ = fs::temp_directory_path() / ("mail-prefs-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void put(const std::string& content) {
        std::ofstream(dir_ / "mail-local.json", std::ios::binary) << content;
    }
    std::string get() const {
        std::ifstream in(dir_ / "mail-local.json", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
};

TEST_F(Preferences, ReadingRule) {
    // Only the first two texts read as plain text, so extra whitespace and unknown keys are
    // allowed. A wrong case, a duplicate key, a non-string value, a non-object, truncated JSON and
    // an empty file all give HTML.
    const std::pair<const char*, bool> cases[] = {
        {R"({"compose_format":"text"})", true},
        {R"({ "compose_format" : "text", "other": 1 })", true},
        {R"({"compose_format":"html"})", false},
        {R"({"compose_format":"TEXT"})", false},
        {R"({"compose_format":"text","compose_format":"text"})", false},  // duplicate key
        {R"({"compose_format":true})", false},
        {R"(["text"])", false},
        {R"({"compose_format":"text")", false},
        {"", false},
    };
    const StorageLocation here = StorageLocation::directory(dir_);
    for (const auto& [content, plain] : cases) {
        put(content);
        EXPECT_EQ(read_compose_format(here), plain) << content;
    }
    fs::remove(dir_ / "mail-local.json");
    // A missing file, a location with no directory and a directory that does not exist all give
    // the default.
    EXPECT_FALSE(read_compose_format(here)) << "missing file";
    EXPECT_FALSE(read_compose_format(StorageLocation::none()));
    EXPECT_FALSE(read_compose_format(StorageLocation::directory(dir_ / "nowhere")));
}

TEST_F(Preferences, WritingExactTextsAndCreatingTheFolder) {
    // Neither level exists yet, so the write must create both.
    const StorageLocation deep = StorageLocation::directory(dir_ / "a" / "b");
    ASSERT_TRUE(write_compose_format(deep, true).ok());
    EXPECT_TRUE(read_compose_format(deep));
    std::ifstream in(dir_ / "a" / "b" / "mail-local.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, R"({"compose_format":"text"})");

    const StorageLocation here = StorageLocation::directory(dir_);
    // The extra key is present before the write, so its absence afterwards shows that the file was
    // replaced.
    put(R"({"compose_format":"text","padding":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})");
    ASSERT_TRUE(write_compose_format(here, false).ok());
    EXPECT_EQ(get(), R"({"compose_format":"html"})") << "the whole file is replaced";

    // A file where the folder should be: the error is reported.
    std::ofstream(dir_ / "blocked") << "x";
    // A file stands where a directory would have to be created, so directory creation fails and
    // the status is not ok.
    EXPECT_FALSE(write_compose_format(StorageLocation::directory(dir_ / "blocked" / "inner"), true).ok());

    // None has no path, so the write succeeds without writing anything.
    EXPECT_TRUE(write_compose_format(StorageLocation::none(), true).ok());
    EXPECT_FALSE(preferences_path(StorageLocation::none()).has_value());
    EXPECT_EQ(preferences_path(here), dir_ / "mail-local.json");
}

TEST_F(Preferences, SenderPicturesOnlyWhenTheFileSaysSo) {
    // Only the boolean true, under a single key in a complete object, counts. A string, a number,
    // a duplicate key or an array wrapper reads as false, and so does a file holding only
    // compose_format.
    const std::pair<const char*, bool> cases[] = {
        {R"({"show_sender_pictures":true})", true},
        {R"({"compose_format":"text","show_sender_pictures":true})", true},
        {R"({"show_sender_pictures":false})", false},
        {R"({"show_sender_pictures":"true"})", false},
        {R"({"show_sender_pictures":1})", false},
        {R"({"show_sender_pictures":true,"show_sender_pictures":true})", false},  // duplicate key
        {R"([{"show_sender_pictures":true}])", false},
        {R"({"show_sender_pictures":true)", false},
        {R"({"compose_format":"text"})", false},
    };
    const StorageLocation here = StorageLocation::directory(dir_);
    for (const auto& [content, on] : cases) {
        put(content);
        EXPECT_EQ(read_show_sender_pictures(here), on) << content;
    }
    fs::remove(dir_ / "mail-local.json");
    EXPECT_FALSE(read_show_sender_pictures(here)) << "missing file";
    EXPECT_FALSE(read_show_sender_pictures(StorageLocation::none()));
}

TEST_F(Preferences, EachWriteKeepsTheOtherPreference) {
    const StorageLocation here = StorageLocation::directory(dir_);
    // With no file yet, the compose format defaults to html in the written text.
    ASSERT_TRUE(write_show_sender_pictures(here, true).ok());
    EXPECT_EQ(get(), R"({"compose_format":"html","show_sender_pictures":true})");
    ASSERT_TRUE(write_compose_format(here, true).ok());
    EXPECT_EQ(get(), R"({"compose_format":"text","show_sender_pictures":true})");
    EXPECT_TRUE(read_show_sender_pictures(here));
    EXPECT_TRUE(read_compose_format(here));
    // Turning pictures off drops the key rather than writing false.
    ASSERT_TRUE(write_show_sender_pictures(here, false).ok());
    EXPECT_EQ(get(), R"({"compose_format":"text"})");
    EXPECT_TRUE(read_compose_format(here));
    EXPECT_TRUE(write_show_sender_pictures(StorageLocation::none(), true).ok());
}

}  // namespace
}  // namespace mail::app
