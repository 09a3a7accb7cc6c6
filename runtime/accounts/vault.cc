/*
 * Implements SecretVault. Opening reads secrets.json into entries_; when the process keyring
 * answers, entries_ becomes the keyring's entries with the file's entries stored on top of them.
 * get, put and remove only change the in-memory map. try_save then either writes the whole map to
 * the file or, with a keyring, stores each entry in the keyring, clears ids that are gone, and
 * writes only the refused entries to the file. in_keyring_ records which ids the keyring holds so
 * that removals can be cleared. move_aside_pending_ makes the next file write first keep an
 * unreadable file aside.
 */
#include "runtime/accounts/vault.h"

#include <sys/stat.h>

#include <utility>

#include "lib/base/log.h"
#include "lib/json/strict.h"
#include "runtime/accounts/files.h"
#include "runtime/atomic_file/atomic_file.h"

namespace runtime::accounts {
namespace {

using lib::json::Json;

// The highest version read: a larger one rejects the file, and every write stamps this one.
constexpr int kFormatVersion = 1;

// Messages here name the problem, never the content: a parse error text can
// quote the bytes it choked on, which may be a password.
lib::Result<std::map<std::string, SecretEntry>> read_entries(const std::string& text) {
    auto parsed = lib::json::parse_strict(text);
    if (!parsed) return lib::err("not valid JSON");
    const Json& top = *parsed;
    if (!top.is_object()) return lib::err("expected an object");
    // A missing version is accepted; a negative, fractional or higher one rejects the whole file.
    if (top.contains("version")) {
        const Json& v = top["version"];
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > static_cast<std::uint64_t>(kFormatVersion))
            return lib::err("unknown version");
    }
    std::map<std::string, SecretEntry> out;
    // A file without "entries" is a valid empty vault.
    if (!top.contains("entries")) return out;
    const Json& entries = top["entries"];
    if (!entries.is_object()) return lib::err("`entries` is not an object");
    for (const auto& [id, e] : entries.items()) {
        // A malformed entry is skipped with a warning instead of failing the file, and a null
        // token counts as no token.
        if (!e.is_object() || !e.contains("password") || !e["password"].is_string() ||
            (e.contains("token") && !e["token"].is_string() && !e["token"].is_null())) {
            // The id is an account name, not a secret.
            lib::log::warn("skipped a vault entry", {{"account", id}, {"error", "unexpected shape"}});
            continue;
        }
        SecretEntry entry{e["password"].get<std::string>(), std::nullopt};
        if (e.contains("token") && e["token"].is_string()) entry.token = e["token"].get<std::string>();
        out.emplace(id, std::move(entry));
    }
    return out;
}

// The keyring's name for a vault folder: its absolute, normal path.
std::string vault_key(const std::filesystem::path& dir) {
    // weakly_canonical resolves the part of the path that exists, so different spellings of one
    // folder give one key, for example "/a/./b/../c" gives "/a/c". On error the key falls back to
    // the lexically normalised absolute path.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(dir, ec);
    if (ec) p = std::filesystem::absolute(dir, ec).lexically_normal();
    return p.string();
}

}  // namespace

SecretVault SecretVault::open() {
    // Without a configuration root, dir_ stays empty and try_save writes nothing.
    auto root = config_root();
    if (!root) return SecretVault{};
    return open_in(*root);
}

SecretVault SecretVault::open_in(const std::filesystem::path& dir) {
    SecretVault vault;
    vault.dir_ = dir;
    const auto path = dir / kSecretVaultFile;

    // Only a regular file with any group or other permission bit is narrowed, and this happens
    // before its content is read.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        ::chmod(path.c_str(), 0600);
        lib::log::warn("secret vault was readable by others; narrowed to the owner", {{"file", path.string()}});
    }

    // The result holds an error, no text for a missing file, or the text. A missing file leaves an
    // empty vault that is not marked unreadable.
    auto text = detail::read_if_exists(path);
    if (!text) {
        lib::log::warn("could not read the secret vault", {{"file", path.string()}, {"error", text.error()}});
        // The unreadable file is never overwritten: the next file write moves it aside first.
        vault.unreadable_ = vault.move_aside_pending_ = true;
    } else if (text->has_value()) {
        auto entries = read_entries(**text);
        if (entries) {
            vault.entries_ = std::move(*entries);
        } else {
            lib::log::warn("could not read the secret vault", {{"file", path.string()}, {"error", entries.error()}});
            vault.unreadable_ = vault.move_aside_pending_ = true;
        }
    }
    // The keyring is asked once, here. std::exchange hands the file's entries over and leaves
    // entries_ empty before moving them.
    if (std::shared_ptr<SecretKeyring> keyring = process_keyring(); keyring && keyring->available()) {
        vault.keyring_ = std::move(keyring);
        vault.move_into_keyring(std::exchange(vault.entries_, {}));
    }
    return vault;
}

void SecretVault::move_into_keyring(std::map<std::string, SecretEntry> file_entries) {
    const std::string key = vault_key(*dir_);
    auto loaded = keyring_->load(key);
    // If the keyring cannot be read, it is dropped for the life of this vault and the file's
    // entries are used as they were read.
    if (!loaded) {
        lib::log::warn("the keyring could not be read, the secret vault file is used", {{"error", loaded.error()}});
        keyring_.reset();
        entries_ = std::move(file_entries);
        return;
    }
    entries_ = std::move(*loaded);
    // in_keyring_ starts with every id the keyring had, so removing one of them later clears it at
    // the next save.
    for (const auto& [id, entry] : entries_) in_keyring_.insert(id);
    if (file_entries.empty()) return;
    std::map<std::string, SecretEntry> refused;
    // A file entry overrides the keyring's entry for the same id, whether or not the store
    // succeeds. For example, keyring a="old" and file a="new" give entries_ a="new".
    for (auto& [id, entry] : file_entries) {
        if (lib::Status st = keyring_->store(key, id, entry); st) {
            in_keyring_.insert(id);
        } else {
            lib::log::warn("the keyring refused a secret, it stays in the vault file",
                           {{"account", id}, {"error", st.error()}});
            refused.emplace(id, entry);
        }
        entries_[id] = std::move(entry);
    }
    // While an unreadable file is waiting to be moved aside, the file is left alone; the next save
    // moves it aside and writes.
    if (move_aside_pending_) return;  // the unreadable file is kept aside at the next save
    // Rewriting the file with only the refused entries takes the moved secrets out of it. With
    // none refused, an existing file is rewritten empty, and no file is created.
    if (lib::Status st = write_file(refused); !st) {
        lib::log::warn("could not take the moved secrets out of the vault file", {{"error", st.error()}});
    }
}

std::optional<SecretEntry> SecretVault::get(const AccountId& id) const {
    auto it = entries_.find(id.text());
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// put replaces any earlier entry; nothing reaches the disk or the keyring until try_save.
void SecretVault::put(const AccountId& id, SecretEntry entry) { entries_[id.text()] = std::move(entry); }

bool SecretVault::remove(const AccountId& id) { return entries_.erase(id.text()) > 0; }

lib::Status SecretVault::try_save() const {
    // A vault without a folder saves nowhere and succeeds.
    if (!dir_) return {};
    if (!keyring_) return write_file(entries_);
    const std::string key = vault_key(*dir_);
    std::map<std::string, SecretEntry> refused;
    std::set<std::string> stored;
    // Every entry is stored again on each save, not only the entries that changed.
    for (const auto& [id, entry] : entries_) {
        if (lib::Status st = keyring_->store(key, id, entry); st) {
            stored.insert(id);
        } else {
            lib::log::warn("the keyring refused a secret, it is kept in the vault file",
                           {{"account", id}, {"error", st.error()}});
            refused.emplace(id, entry);
        }
    }
    // Ids the keyring held that are no longer in entries_ are cleared from it.
    for (const std::string& id : in_keyring_) {
        if (entries_.count(id)) continue;
        if (lib::Status st = keyring_->clear(key, id); !st) {
            lib::log::warn("could not remove a secret from the keyring", {{"account", id}, {"error", st.error()}});
            stored.insert(id);  // still there: tried again at the next save
        }
    }
    // in_keyring_ becomes the ids just stored plus the ids whose clear failed.
    in_keyring_ = std::move(stored);
    // The file receives only the refused entries.
    return write_file(refused);
}

lib::Status SecretVault::write_file(const std::map<std::string, SecretEntry>& entries) const {
    const auto path = *dir_ / kSecretVaultFile;
    // With the keyring, an empty vault needs no file of its own.
    if (keyring_ && entries.empty() && !move_aside_pending_) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return {};
    }
    Json top = Json::object();
    top["version"] = kFormatVersion;
    Json list = Json::object();
    for (const auto& [id, e] : entries) {
        Json j = Json::object();
        j["password"] = e.password;
        if (e.token) j["token"] = *e.token;
        list[id] = std::move(j);
    }
    top["entries"] = std::move(list);
    std::string text;
    try {
        // Strict: a secret that is not UTF-8 must fail, not be silently altered.
        text = top.dump(2) + "\n";
    } catch (const std::exception&) {
        return lib::err("could not save the secret vault: a secret is not valid UTF-8 text");
    }
    // The file is moved aside only after serialising succeeded, so a failed dump leaves the
    // unreadable file in place and still pending.
    if (move_aside_pending_) {
        detail::keep_unreadable_copy(path);
        move_aside_pending_ = false;
    }
    // Replaces the file whole with mode 0600; 0700 applies to a folder that has to be created.
    return atomic_file::write(path, text, 0600, 0700);
}

}  // namespace runtime::accounts
