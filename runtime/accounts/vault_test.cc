/*
 * Tests SecretVault against a real temporary directory: what is saved comes back on reopen, the
 * files are private whatever the umask, an unreadable vault is moved aside, and secrets never
 * reach stderr. Most tests follow one pattern: open_in a TempDir, put or remove entries, call
 * try_save, then check the result. That check is made by reopening the directory, by reading the
 * mode or bytes of the file, or by reading the captured stderr. One test forks the process to
 * freeze a save while it is running.
 */
#include "runtime/accounts/vault.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/accounts/accounts_test_support.h"
#include "runtime/atomic_file/atomic_file.h"

namespace {

using namespace runtime::accounts;
using namespace accounts_test;

// The cases cover a password alone, a token alone, both, and a password with a newline, quotes, a
// backslash, a tab and non-ASCII text next to an empty token.
TEST(SecretVault, RoundTripsEntriesAndRemovals) {
    TempDir t;
    struct Case {
        std::string id;
        SecretEntry entry;
    } cases[] = {
        {"pw@x", {"hunter2", std::nullopt}},
        {"oauth@x", {"", R"({"access_token":"a","refresh_token":"","expires_in":0,"obtained_at":0})"}},
        {"both@x", {"p", "t"}},
        {"odd@x", {std::string("new\nline \"quoted\" \\ ünïcode \t"), std::string("")}},
    };
    {
        // The inner scope ends this vault before the second open_in, so the later checks see only
        // what try_save put on disk.
        auto vault = SecretVault::open_in(t.path());
        EXPECT_EQ(vault.size(), 0u);
        for (const auto& c : cases) vault.put(AccountId(c.id), c.entry);
        // An entry that is put and then removed must not come back after reload; a second remove
        // of the same id returns false.
        vault.put(AccountId("gone@x"), {"x", std::nullopt});
        EXPECT_TRUE(vault.remove(AccountId("gone@x")));
        EXPECT_FALSE(vault.remove(AccountId("gone@x")));
        ASSERT_TRUE(vault.try_save().ok());
    }
    auto vault = SecretVault::open_in(t.path());
    EXPECT_FALSE(vault.load_failed());
    // The count is exactly the four cases, so the removed entry left nothing behind.
    EXPECT_EQ(vault.size(), std::size(cases));
    for (const auto& c : cases) EXPECT_EQ(vault.get(AccountId(c.id)), c.entry) << c.id;
    EXPECT_FALSE(vault.get(AccountId("gone@x")).has_value());
    EXPECT_FALSE(vault.get(AccountId("")).has_value());
}

TEST(SecretVault, FileIs0600AndFolder0700WhateverTheUmask) {
    TempDir t;
    auto dir = t.path() / "conf" / "zelk-mail";
    // With umask 0, newly created files and folders would get wide modes unless the vault sets
    // them itself.
    mode_t old = ::umask(0);
    auto vault = SecretVault::open_in(dir);
    vault.put(AccountId("a@x"), {"secret", std::nullopt});
    auto saved = vault.try_save();
    ::umask(old);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(mode_of(dir / kSecretVaultFile), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    // The intermediate folder created on the way to dir is made 0700 too, not only the last one.
    EXPECT_EQ(mode_of(t.path() / "conf"), 0700u);
}

// Others can never read the vault, not even during a save: the temporary file
// is private from the moment it is created. The writer is frozen as soon as
// its temporary file appears, and the file is inspected then.
TEST(SecretVault, TemporaryFileIsPrivateFromCreation) {
    TempDir t;
    // Thirty-two entries of 128 KiB each make the save slow enough that the parent can stop the
    // child before the rename.
    auto vault = SecretVault::open_in(t.path());
    // Big enough that writing it takes a while.
    for (int i = 0; i < 32; ++i)
        vault.put(AccountId("account-" + std::to_string(i) + "@x"), {std::string(128 * 1024, 's'), std::nullopt});
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_CREATE on the vault folder reports the temporary file as soon as the save creates it.
    ASSERT_GE(::inotify_add_watch(watch, t.path().c_str(), IN_CREATE), 0);

    int inspected = 0;
    // The child may finish its rename before SIGSTOP lands, so up to ten rounds are tried; the
    // loop ends after the first round that inspected the file.
    for (int round = 0; round < 10 && inspected == 0; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The forked child has its own copy of the vault and saves it under umask 0. _exit skips
        // the test framework's exit handlers in the child.
        if (pid == 0) {
            ::umask(0);
            ::_exit(vault.try_save().ok() ? 0 : 1);
        }
        std::optional<std::string> temp;
        while (!temp) {
            pollfd p{watch, POLLIN, 0};
            // A 20-second wait without an event ends the search and leaves temp empty.
            if (::poll(&p, 1, 20000) <= 0) break;
            alignas(inotify_event) char buf[4096];
            ssize_t n = ::read(watch, buf, sizeof buf);
            // Inotify events have variable length: each is the fixed header plus ev->len name
            // bytes, so the offset advances by both.
            for (ssize_t at = 0; at < n;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + at);
                if (ev->len > 0 && runtime::atomic_file::is_temporary_name(ev->name)) temp = std::string(ev->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        ::kill(pid, SIGSTOP);
        if (temp) {
            struct stat st {};
            // If the child already renamed the file, stat fails and the round does not count as
            // inspected.
            if (::stat((t.path() / *temp).c_str(), &st) == 0) {
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                ++inspected;
            }
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Every file left over, whether the vault or a half-written temporary file, must be 0600.
        // Temporary files are deleted so the next round starts from an empty folder.
        for (const auto& e : std::filesystem::directory_iterator(t.path())) {
            EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
            if (runtime::atomic_file::is_temporary_name(e.path().filename().string())) std::filesystem::remove(e.path());
        }
    }
    ::close(watch);
    EXPECT_GT(inspected, 0) << "the temporary file was never caught before its rename";
}

TEST(SecretVault, ReadableByOthersIsNarrowedAtOpen) {
    TempDir t;
    auto file = t.path() / kSecretVaultFile;
    // A valid version 1 vault is made readable by others; opening must narrow it to 0600 and still
    // read its entry.
    write_file(file, R"({"version":1,"entries":{"a@x":{"password":"p"}}})");
    ::chmod(file.c_str(), 0644);
    auto vault = SecretVault::open_in(t.path());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(vault.get(AccountId("a@x")), (SecretEntry{"p", std::nullopt}));
}

TEST(SecretVault, UnreadableVaultIsKeptAsideAndItsSecretsNeverLogged) {
    const std::string secret = "Tr0ub4dor&3-unique";
    // Each content embeds the same secret and is unreadable in a different way: cut short, an
    // unquoted word, a repeated key, entries as a list, or text after the object.
    const std::string cases[] = {
        "{\"entries\":{\"a@x\":{\"password\":\"" + secret + "\"}}",             // cut short
        "{\"entries\":{\"a@x\":{\"password\":" + secret + "}}}",                // bare word
        "{\"entries\":{\"a@x\":{\"password\":\"" + secret + "\",\"password\":\"x\"}}}",  // key twice
        "{\"entries\":[\"" + secret + "\"]}",
        "{\"version\":9,\"entries\":{}} " + secret,
    };
    for (const auto& content : cases) {
        TempDir t;
        auto file = t.path() / kSecretVaultFile;
        write_file(file, content);
        ::chmod(file.c_str(), 0600);
        testing::internal::CaptureStderr();
        // Stderr is captured around both the open and the save, so a leak in either would be
        // caught.
        auto vault = SecretVault::open_in(t.path());
        vault.put(AccountId("new@x"), {"fresh", std::nullopt});
        auto saved = vault.try_save();
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_TRUE(vault.load_failed()) << content;
        EXPECT_NE(log.find("could not read the secret vault"), std::string::npos) << log;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        // The unreadable content is kept byte for byte beside the vault and stays 0600. The save
        // still writes a new vault, which a fresh open can read.
        auto aside = t.path() / "secrets.json.unreadable";
        EXPECT_EQ(read_file(aside), content);
        EXPECT_EQ(mode_of(aside), 0600u);
        EXPECT_EQ(SecretVault::open_in(t.path()).get(AccountId("new@x")), (SecretEntry{"fresh", std::nullopt}));
    }
}

TEST(SecretVault, MalformedEntriesAreSkippedQuietly) {
    TempDir t;
    // Only ok@x and null-token@x are well formed: a missing or numeric password, a numeric token
    // or a bare string skips the entry. A null token counts as no token.
    write_file(t.path() / kSecretVaultFile, R"({"version":1,"entries":{
        "ok@x": {"password": "p1"},
        "no-password@x": {"token": "t"},
        "number@x": {"password": 5},
        "bad-token@x": {"password": "p", "token": 7},
        "null-token@x": {"password": "p3", "token": null},
        "flat@x": "p4"}})");
    testing::internal::CaptureStderr();
    auto vault = SecretVault::open_in(t.path());
    std::string log = testing::internal::GetCapturedStderr();
    // Skipped entries do not count as a failed load, and none of the password values appear in the
    // log.
    EXPECT_FALSE(vault.load_failed());
    EXPECT_EQ(vault.size(), 2u);
    EXPECT_EQ(vault.get(AccountId("ok@x")), (SecretEntry{"p1", std::nullopt}));
    EXPECT_EQ(vault.get(AccountId("null-token@x")), (SecretEntry{"p3", std::nullopt}));
    for (const char* value : {"p1", "p3", "p4"}) EXPECT_EQ(log.find(value), std::string::npos) << log;
}

TEST(SecretVault, FailedSaveKeepsThePreviousVault) {
    TempDir t;
    auto vault = SecretVault::open_in(t.path());
    vault.put(AccountId("a@x"), {"first", std::nullopt});
    ASSERT_TRUE(vault.try_save().ok());
    std::string before = read_file(t.path() / kSecretVaultFile);
    // Bytes that are not UTF-8 cannot be stored faithfully as JSON text.
    vault.put(AccountId("a@x"), {std::string("bad\xff"), std::nullopt});
    auto s = vault.try_save();
    EXPECT_FALSE(s.ok());
    // The error must not contain the secret, and the file must still hold the bytes of the last
    // good save.
    EXPECT_EQ(s.error().find("bad"), std::string::npos) << "the message must not quote the secret";
    EXPECT_EQ(read_file(t.path() / kSecretVaultFile), before);
}

TEST(SecretVault, WithoutAConfigurationRootNothingIsWritten) {
    TempDir t;
    // With XDG_CONFIG_HOME and HOME both unset, open() has no folder to use. try_save still
    // reports success, and the entry stays readable in memory.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto vault = SecretVault::open();
    vault.put(AccountId("a@x"), {"p", std::nullopt});
    EXPECT_TRUE(vault.try_save().ok());
    EXPECT_EQ(vault.get(AccountId("a@x")), (SecretEntry{"p", std::nullopt}));
}

}  // namespace
