/*
 * Moves the account list between the account store and secret vault and the in-memory AccountEntry
 * list. Loading reads each "email" record's settings object, skips any that does not read, and
 * takes the password from the vault. Saving checks ids, prunes records no longer listed, writes
 * each record and adjusts its vault entry by sign-in method. It then sets the active account and
 * saves the vault before the store. The store and the vault are opened afresh on each call, so
 * nothing is shared between calls.
 */
#include "validate/account_list.h"

#include <set>
#include <string>

#include "lib/base/log.h"

namespace mail::validate {
namespace {

namespace ra = runtime::accounts;

}  // namespace

// The active position is taken as the current size just before the push, so it counts loaded
// entries only. A skipped record earlier in the list lowers it.
LoadedAccounts load_accounts(const ra::AccountStore& store, const ra::SecretVault& vault) {
    LoadedAccounts out;
    const auto active_id = store.active_id(ra::AccountTypeId::email());
    for (const auto& record : store.list(ra::AccountTypeId::email())) {
        auto settings = settings_from_json(record.settings);
        if (!settings) {
            lib::log::warn("skipped an account whose settings do not read",
                           {{"account", record.id.text()}, {"error", settings.error()}});
            continue;
        }
        state::AccountEntry entry;
        entry.id = record.id.text();
        entry.config = std::move(settings->config);
        entry.collapsed = settings->collapsed;
        entry.colour = record.attribute;
        // Without a vault entry, the password stays empty. An OAuth account's entry holds an empty
        // password after a save, so its config password is empty either way.
        if (auto secret = vault.get(record.id)) entry.config.password = secret->password;
        if (active_id && *active_id == record.id) out.active = out.accounts.size();
        out.accounts.push_back(std::move(entry));
    }
    return out;
}

LoadedAccounts load_accounts() { return load_accounts(ra::AccountStore::load(), ra::SecretVault::open()); }

LoadedAccounts load_accounts_in(const std::filesystem::path& dir) {
    return load_accounts(ra::AccountStore::load_in(dir), ra::SecretVault::open_in(dir));
}

// The settings object leaves out the password, so the record never holds it. The label falls back
// as account_label does.
ra::AccountRecord account_record(const state::AccountEntry& entry) {
    ra::AccountRecord record;
    record.id = ra::AccountId(entry.id);
    record.type = ra::AccountTypeId::email();
    record.label = account_label(entry.config);
    record.settings = settings_to_json(entry.config, entry.collapsed);
    record.attribute = entry.colour;
    return record;
}

lib::Status save_accounts(const std::optional<std::filesystem::path>& root,
                          const std::vector<state::AccountEntry>& accounts, std::optional<std::size_t> active) {
    if (!root) return {};
    // Ids are all checked before the store is opened, so an entry without an id leaves disk
    // untouched. The set also serves the pruning below.
    std::set<std::string> current;
    for (const auto& entry : accounts) {
        if (entry.id.empty()) return lib::err("an account has no id");
        current.insert(entry.id);
    }

    auto store = ra::AccountStore::load_in(*root);
    auto vault = ra::SecretVault::open_in(*root);

    // Records missing from the new list lose their vault entry too. This covers a renamed address,
    // whose old id is gone.
    for (const auto& record : store.list(ra::AccountTypeId::email())) {
        if (current.count(record.id.text())) continue;
        store.remove(ra::AccountTypeId::email(), record.id);
        vault.remove(record.id);
    }

    for (const auto& entry : accounts) {
        const ra::AccountId id(entry.id);
        store.upsert(account_record(entry));
        // An OAuth entry with no vault entry gets none here, because the token only appears once
        // sign-in writes it.
        if (entry.config.auth == state::AuthMethod::OAuth) {
            // The grant stays; a password never belongs to an OAuth account.
            if (auto secret = vault.get(id); secret && !secret->password.empty())
                vault.put(id, ra::SecretEntry{"", secret->token});
        } else if (!entry.config.password.empty()) {
            // The entry is replaced by one without a token, so any token stored for this id is
            // dropped.
            vault.put(id, ra::SecretEntry{entry.config.password, std::nullopt});
        } else {
            vault.remove(id);
        }
    }

    // An out-of-range or absent position leaves the store's previous active id in place.
    if (active && *active < accounts.size())
        store.set_active(ra::AccountTypeId::email(), ra::AccountId(accounts[*active].id));

    // The vault is saved first. If it fails, the store's changes stay in memory and are discarded,
    // so the records on disk are unchanged.
    if (auto saved = vault.try_save(); !saved) return saved;
    return store.save_in(*root);
}

lib::Status save_active_account(const std::optional<std::filesystem::path>& root, std::string_view id) {
    if (!root) return {};
    auto store = ra::AccountStore::load_in(*root);
    // set_active reports whether the store has such a record. The id is quoted in the error.
    if (!store.set_active(ra::AccountTypeId::email(), ra::AccountId(std::string(id))))
        return lib::err("no saved account has the id " + std::string(id));
    return store.save_in(*root);
}

}  // namespace mail::validate
