// zelk-mail-cli discover | verify | account add|list|remove
//
//   discover ADDRESS
//     {"source":"preset|autoconfig|well-known|ispdb|mx","url":...,"name":...,
//      "imap_host":...,"imap_port":993,"imap_tls":true,"smtp_host":...,
//      "smtp_port":465,"smtp_tls":true,"oauth":false}
//     or {"error":"..."}. A built-in preset answers without network, as the
//     account form does; other domains are discovered over the network.
//   verify --account FILE
//     {"ok":true} or {"ok":false,"error":"<the message the form would show>"}
//   account add --account FILE
//     verifies, then saves the account as the form does (id = address, an
//     account with that id replaced in place, else appended; it becomes the
//     active account): {"ok":true,"id":...} or {"ok":false,"error":...}
//   account list
//     one JSON line per account: id, label, the settings (never the
//     password or token), "active"
//   account remove ID
//     {"ok":true} or {"ok":false,"error":...}
//
// FILE is the account's settings object with an optional "password". The
// account list and the secret vault are those of the client, in the
// configuration folder. Exit 0 on success, 1 on failure, 2 for bad
// arguments.
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "autoconfig/discover.h"
#include "autoconfig/presets.h"
#include "lib/base/places.h"
#include "tools/cli/account_file.h"
#include "tools/cli/registry.h"
#include "validate/account_list.h"
#include "validate/verify.h"

namespace tools::cli {
namespace {

using Json = nlohmann::ordered_json;
using mail::state::StoredConfig;


void print(Io io, const Json& j) {
    io.out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

int fail(Io io, const std::string& message) {
    print(io, Json{{"ok", false}, {"error", message}});
    return kExitFailed;
}

// "--account FILE" and nothing else.
std::optional<std::string> account_option(const Args& args) {
    if (args.size() == 2 && args[0] == "--account") return args[1];
    return std::nullopt;
}

Json preset_json(const mail::autoconfig::ProviderPreset& p, std::string_view source, const std::string& url) {
    Json j;
    j["source"] = source;
    j["url"] = url.empty() ? Json(nullptr) : Json(url);
    j["name"] = p.name ? Json(*p.name) : Json(nullptr);
    j["imap_host"] = p.imap_host;
    j["imap_port"] = p.imap_port;
    j["imap_tls"] = p.imap_tls;
    j["smtp_host"] = p.smtp_host;
    j["smtp_port"] = p.smtp_port;
    j["smtp_tls"] = p.smtp_tls;
    j["oauth"] = p.oauth;
    return j;
}

int run_discover(const Args& args, Io io) {
    const Command* self = find_command("discover");
    if (args.size() != 1 || args[0].rfind("--", 0) == 0) return usage_error(*self, "give one address", io);
    std::string address = args[0];
    auto at = address.find('@');
    if (at == std::string::npos) {
        print(io, Json{{"error", "not an email address: no at sign"}});
        return kExitFailed;
    }
    std::string domain = address.substr(at + 1);
    if (auto preset = mail::autoconfig::preset_for_domain(domain)) {
        print(io, preset_json(*preset, "preset", ""));
        return kExitOk;
    }
    std::atomic<bool> never{false};
    auto found = mail::autoconfig::discover(address, never);
    if (!found) {
        print(io, Json{{"error", "no provider settings found for " + domain}});
        return kExitFailed;
    }
    print(io, preset_json(found->preset, mail::autoconfig::source_name(found->source), found->url));
    return kExitOk;
}

lib::Result<StoredConfig> verified_account(const std::string& path, mail::validate::VerificationResult& result) {
    auto config = read_account_file(path);
    if (!config) return config;
    std::atomic<bool> never{false};
    mail::validate::VerifyOptions options;
    options.vault_dir = lib::places::config_root();
    result = mail::validate::verify_account(*config, never, options);
    return config;
}

int run_verify(const Args& args, Io io) {
    const Command* self = find_command("verify");
    auto path = account_option(args);
    if (!path) return usage_error(*self, "--account FILE is required", io);
    mail::validate::VerificationResult result;
    auto config = verified_account(*path, result);
    if (!config) return fail(io, config.error());
    if (!result.ok()) return fail(io, result.message);
    print(io, Json{{"ok", true}});
    return kExitOk;
}

int account_add(const Args& rest, Io io, const Command& self) {
    auto path = account_option(rest);
    if (!path) return usage_error(self, "account add needs --account FILE", io);
    mail::validate::VerificationResult result;
    auto config = verified_account(*path, result);
    if (!config) return fail(io, config.error());
    if (!result.ok()) return fail(io, result.message);

    auto root = lib::places::config_root();
    if (!root) return fail(io, "no configuration folder (HOME is not set)");
    auto loaded = mail::validate::load_accounts_in(*root);
    auto entry = mail::validate::make_account_entry(*config);
    if (!entry) return fail(io, "Couldn’t save account: " + entry.error());
    auto list = loaded.accounts;
    std::size_t at = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == entry->id) at = i;
    if (at < list.size()) {
        entry->collapsed = list[at].collapsed;
        entry->colour = list[at].colour;
        list[at] = *entry;
    } else {
        list.push_back(*entry);
    }
    if (auto saved = mail::validate::save_accounts(root, list, at); !saved)
        return fail(io, "Couldn’t save account: " + saved.error());
    print(io, Json{{"ok", true}, {"id", entry->id}});
    return kExitOk;
}

int account_list(Io io) {
    auto root = lib::places::config_root();
    if (!root) return fail(io, "no configuration folder (HOME is not set)");
    auto loaded = mail::validate::load_accounts_in(*root);
    for (std::size_t i = 0; i < loaded.accounts.size(); ++i) {
        const auto& a = loaded.accounts[i];
        Json j;
        j["id"] = a.id;
        j["label"] = mail::validate::account_label(a.config);
        const Json settings = mail::validate::settings_to_json(a.config, a.collapsed);
        for (const auto& [key, value] : settings.items()) j[key] = value;
        j["active"] = i == loaded.active;
        print(io, j);
    }
    return kExitOk;
}

int account_remove(const Args& rest, Io io, const Command& self) {
    if (rest.size() != 1) return usage_error(self, "account remove needs one ID", io);
    auto root = lib::places::config_root();
    if (!root) return fail(io, "no configuration folder (HOME is not set)");
    auto loaded = mail::validate::load_accounts_in(*root);
    auto list = loaded.accounts;
    std::size_t at = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == rest[0]) at = i;
    if (at == list.size()) return fail(io, "no account with id " + rest[0]);
    std::string active_id = loaded.active < list.size() ? list[loaded.active].id : std::string();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    // The active account stays active; when it was the one removed, the one
    // now at its position (or the last) takes its place.
    std::optional<std::size_t> active;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == active_id) active = i;
    if (!active && !list.empty()) active = std::min(loaded.active, list.size() - 1);
    if (auto saved = mail::validate::save_accounts(root, list, active); !saved)
        return fail(io, "Couldn’t remove account: " + saved.error());
    print(io, Json{{"ok", true}});
    return kExitOk;
}

int run_account(const Args& args, Io io) {
    const Command* self = find_command("account");
    if (args.empty()) return usage_error(*self, "give add, list or remove", io);
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "add") return account_add(rest, io, *self);
    if (args[0] == "list") {
        if (!rest.empty()) return usage_error(*self, "account list takes no arguments", io);
        return account_list(io);
    }
    if (args[0] == "remove") return account_remove(rest, io, *self);
    return usage_error(*self, "unknown account command \"" + args[0] + "\"", io);
}

}  // namespace

ZELK_CLI_COMMAND(discover, "discover", "ADDRESS",
                 "find the server settings for an address (one JSON object)", run_discover)
ZELK_CLI_COMMAND(verify, "verify", "--account FILE",
                 "prove an account's IMAP and SMTP sign-in ({\"ok\":...})", run_verify)
ZELK_CLI_COMMAND(account, "account", "add --account FILE | list | remove ID",
                 "verify and save, list, or remove the client's accounts", run_account)

}  // namespace tools::cli
