// The desktop's keyring as a home for account secrets, seen by the secret
// vault (vault.h). A program that wants its secrets there names a keyring
// once at start (set_process_keyring); without one, or while the keyring does
// not answer, the vault keeps its 0600 file.
//
// Secrets are filed per vault folder (`vault`, the folder's path) and account
// id, so two configuration roots never see each other's entries.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/result.h"

namespace runtime::accounts {

struct SecretEntry {
    std::string password;
    std::optional<std::string> token;

    bool operator==(const SecretEntry&) const = default;
};

class SecretKeyring {
public:
    virtual ~SecretKeyring() = default;
    // Whether the keyring answers now (asked once per vault opening).
    virtual bool available() = 0;
    // Every entry of the vault folder, by account id.
    virtual lib::Result<std::map<std::string, SecretEntry>> load(const std::string& vault) = 0;
    // Adds or replaces the account's entry.
    virtual lib::Status store(const std::string& vault, const std::string& id, const SecretEntry& entry) = 0;
    // Removes the account's entry; no entry is no failure.
    virtual lib::Status clear(const std::string& vault, const std::string& id) = 0;
};

// The keyring every vault of this process uses (nullptr: none, the default).
void set_process_keyring(std::shared_ptr<SecretKeyring> keyring);
std::shared_ptr<SecretKeyring> process_keyring();

}  // namespace runtime::accounts
