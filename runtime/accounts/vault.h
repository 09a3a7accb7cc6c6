// The secret vault: one entry per account id holding the account's password
// and, for OAuth accounts, its token text. Kept in "secrets.json" in the
// configuration root, a file that is mode 0600 from the moment it exists
// (the folder is created 0700). Secret values are never logged.
//
// With a process keyring (keyring.h) that answers when the vault is opened,
// the entries live in the keyring instead: opening reads the keyring's
// entries, then moves every entry of the file there (a file entry wins, as it
// was written while the keyring was away) and rewrites the file without the
// entries that moved. A save writes the entries to the keyring and clears the
// ones removed; an entry the keyring refuses (it went away, it is locked) is
// written to the file instead, so no secret is lost either way.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lib/base/result.h"
#include "runtime/accounts/ids.h"
#include "runtime/accounts/keyring.h"

namespace runtime::accounts {

inline constexpr const char* kSecretVaultFile = "secrets.json";

class SecretVault {
public:
    // An empty vault that saves nowhere.
    SecretVault() = default;

    // From the configuration root; without one, an empty vault whose
    // try_save() writes nothing and succeeds.
    static SecretVault open();
    // From "<dir>/secrets.json"; a missing file is an empty vault. A file that
    // others can read is narrowed to 0600 on the spot.
    static SecretVault open_in(const std::filesystem::path& dir);

    std::optional<SecretEntry> get(const AccountId& id) const;
    void put(const AccountId& id, SecretEntry entry);
    bool remove(const AccountId& id);

    // Writes the vault where it was opened. An unreadable file found at open
    // is moved aside ("secrets.json.unreadable", still 0600) rather than lost.
    lib::Status try_save() const;

    bool load_failed() const { return unreadable_; }
    std::size_t size() const { return entries_.size(); }
    // Whether the entries live in the keyring (it answered at opening).
    bool in_keyring() const { return keyring_ != nullptr; }

private:
    // Writes `entries` to the file (creating it only when there is something
    // to write or a file to replace).
    lib::Status write_file(const std::map<std::string, SecretEntry>& entries) const;
    // Moves the file's entries into the keyring (see the contract above).
    void move_into_keyring(std::map<std::string, SecretEntry> file_entries);

    std::map<std::string, SecretEntry> entries_;
    std::shared_ptr<SecretKeyring> keyring_;
    // The ids the keyring held at opening or after the last save.
    mutable std::set<std::string> in_keyring_;
    std::optional<std::filesystem::path> dir_;
    bool unreadable_ = false;
    // Set while an unreadable file still has to be moved aside before a save.
    mutable bool move_aside_pending_ = false;
};

}  // namespace runtime::accounts
