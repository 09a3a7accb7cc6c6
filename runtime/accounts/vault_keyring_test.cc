// The secret vault with a keyring: entries move between the keyring and the
// 0600 file as the keyring comes and goes, and none is ever lost.
#include <gtest/gtest.h>

#include "runtime/accounts/accounts_test_support.h"
#include "runtime/accounts/keyring.h"
#include "runtime/accounts/vault.h"

namespace {

using namespace runtime::accounts;
using namespace accounts_test;

// An in-memory keyring that can be away or refuse to store.
class FakeKeyring : public SecretKeyring {
public:
    // When false, available() reports false and load, store and clear all fail, as they would with
    // an absent keyring.
    bool answers = true;
    // When true, only store fails, as it would with a locked keyring; load and clear still work.
    bool refuses = false;
    // Entries by vault key, then by account id, so the number of keys shows how many folders
    // stored something.
    std::map<std::string, std::map<std::string, SecretEntry>> items;

    bool available() override { return answers; }
    lib::Result<std::map<std::string, SecretEntry>> load(const std::string& vault) override {
        if (!answers) return lib::err("the keyring is away");
        auto it = items.find(vault);
        return it == items.end() ? std::map<std::string, SecretEntry>{} : it->second;
    }
    lib::Status store(const std::string& vault, const std::string& id, const SecretEntry& entry) override {
        if (!answers || refuses) return lib::err("refused");
        items[vault][id] = entry;
        return {};
    }
    lib::Status clear(const std::string& vault, const std::string& id) override {
        if (!answers) return lib::err("the keyring is away");
        items[vault].erase(id);
        return {};
    }
    // Every entry of every vault folder, by id.
    std::map<std::string, SecretEntry> all() const {
        // insert keeps the first entry it meets for an id, so one id in two folders shows only
        // once.
        std::map<std::string, SecretEntry> out;
        for (const auto& [vault, entries] : items) out.insert(entries.begin(), entries.end());
        return out;
    }
};

class VaultWithKeyring : public ::testing::Test {
protected:
    // Installed before each test and cleared after it, so the process-wide keyring never carries
    // over from one test to the next.
    void SetUp() override { set_process_keyring(keyring); }
    void TearDown() override { set_process_keyring(nullptr); }

    // The vault file's text ("" when there is no file).
    std::string file_text() const { return read_file(t.path() / kSecretVaultFile); }

    TempDir t;
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

// A password-only entry, and a token-only entry whose password is empty.
const SecretEntry kPassword{"hunter2", std::nullopt};
const SecretEntry kToken{"", R"({"access_token":"a"})"};

TEST_F(VaultWithKeyring, SavedSecretsGoToTheKeyringNotTheFile) {
    auto vault = SecretVault::open_in(t.path());
    EXPECT_TRUE(vault.in_keyring());
    vault.put(AccountId("ann@x.org"), kPassword);
    vault.put(AccountId("bo@x.org"), kToken);
    ASSERT_TRUE(vault.try_save().ok());
    EXPECT_EQ(keyring->all(), (std::map<std::string, SecretEntry>{{"ann@x.org", kPassword}, {"bo@x.org", kToken}}));
    // When the keyring takes every entry, no vault file is created at all.
    EXPECT_FALSE(std::filesystem::exists(t.path() / kSecretVaultFile));

    // A fresh vault reads its entries back from the keyring, and removing one and saving clears it
    // there.
    auto again = SecretVault::open_in(t.path());
    EXPECT_EQ(again.get(AccountId("ann@x.org")), kPassword);
    EXPECT_TRUE(again.remove(AccountId("ann@x.org")));
    ASSERT_TRUE(again.try_save().ok());
    EXPECT_EQ(keyring->all(), (std::map<std::string, SecretEntry>{{"bo@x.org", kToken}}));
}

TEST_F(VaultWithKeyring, AnExistingFileEntryMovesIntoTheKeyring) {
    // The first save runs with no keyring, so the secret lands in the file.
    set_process_keyring(nullptr);
    {
        auto file_only = SecretVault::open_in(t.path());
        file_only.put(AccountId("ann@x.org"), kPassword);
        ASSERT_TRUE(file_only.try_save().ok());
    }
    ASSERT_NE(file_text().find("hunter2"), std::string::npos);
    set_process_keyring(keyring);

    auto vault = SecretVault::open_in(t.path());
    EXPECT_EQ(vault.get(AccountId("ann@x.org")), kPassword);
    EXPECT_EQ(keyring->all(), (std::map<std::string, SecretEntry>{{"ann@x.org", kPassword}}));
    // The file still exists with mode 0600, but the secret has moved out of it.
    EXPECT_EQ(file_text().find("hunter2"), std::string::npos) << file_text();
    EXPECT_EQ(mode_of(t.path() / kSecretVaultFile), 0600u);
}

TEST_F(VaultWithKeyring, WhileTheKeyringIsAwayTheFileKeepsSecretsAndTheyMoveBackLater) {
    {
        auto vault = SecretVault::open_in(t.path());
        vault.put(AccountId("ann@x.org"), kPassword);
        ASSERT_TRUE(vault.try_save().ok());
    }
    // With the keyring away at opening, the vault uses only the file.
    keyring->answers = false;
    {
        auto vault = SecretVault::open_in(t.path());
        EXPECT_FALSE(vault.in_keyring());
        // This value goes to the file while the keyring still holds the older one.
        vault.put(AccountId("ann@x.org"), SecretEntry{"newer", std::nullopt});
        ASSERT_TRUE(vault.try_save().ok());
    }
    EXPECT_NE(file_text().find("newer"), std::string::npos);
    keyring->answers = true;
    auto vault = SecretVault::open_in(t.path());
    // The file's entry was written later than the keyring's: it wins.
    EXPECT_EQ(vault.get(AccountId("ann@x.org")), (SecretEntry{"newer", std::nullopt}));
    EXPECT_EQ(keyring->all().at("ann@x.org").password, "newer");
    // Opening moved the newer value into the keyring and took it out of the file.
    EXPECT_EQ(file_text().find("newer"), std::string::npos);
}

TEST_F(VaultWithKeyring, AKeyringThatGoesAwayBeforeASaveLeavesTheSecretsInTheFile) {
    auto vault = SecretVault::open_in(t.path());
    ASSERT_TRUE(vault.in_keyring());
    vault.put(AccountId("ann@x.org"), kPassword);
    // The keyring goes away after opening, so the store fails, the entry falls back to the file,
    // and the save still succeeds.
    keyring->answers = false;
    ASSERT_TRUE(vault.try_save().ok());
    EXPECT_NE(file_text().find("hunter2"), std::string::npos);
    keyring->answers = true;
    keyring->refuses = true;  // a locked keyring: the entry stays in the file
    // Loading works but every store is refused, so the entry is read from the file and the file is
    // rewritten with it.
    auto again = SecretVault::open_in(t.path());
    EXPECT_EQ(again.get(AccountId("ann@x.org")), kPassword);
    EXPECT_NE(file_text().find("hunter2"), std::string::npos);
    EXPECT_TRUE(keyring->all().empty());
}

TEST_F(VaultWithKeyring, EachFolderHasEntriesOfItsOwn) {
    TempDir other;
    auto a = SecretVault::open_in(t.path());
    a.put(AccountId("ann@x.org"), kPassword);
    ASSERT_TRUE(a.try_save().ok());
    auto b = SecretVault::open_in(other.path());
    EXPECT_FALSE(b.get(AccountId("ann@x.org")).has_value());
    // Only a's folder has a key: opening b only loads, and b never saves.
    EXPECT_EQ(keyring->items.size(), 1u);
}

}  // namespace
