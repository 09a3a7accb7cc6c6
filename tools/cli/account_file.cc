/*
 * Reads an account file into stored settings: the bytes go through the settings decoder, then a
 * second strict JSON parse picks up an optional top-level "password".
 */
#include "tools/cli/account_file.h"

#include "lib/json/strict.h"
#include "tools/cli/input_file.h"

namespace tools::cli {

lib::Result<mail::state::StoredConfig> read_account_file(const std::string& path) {
    // A path of "-" is read as the file named "-" in the current folder.
    ReadResult read = read_file(path == "-" ? "./-" : path, kMaxAccountFileBytes);
    if (!read.ok) return lib::err("cannot read " + path + (read.error.empty() ? "" : ": " + read.error));
    if (read.too_large) return lib::err(path + ": account file too large");
    auto settings = mail::validate::decode_settings(read.bytes);
    if (!settings) return lib::err(path + ": " + settings.error());
    mail::state::StoredConfig config = settings->config;
    auto json = lib::json::parse_strict(read.bytes);
    // When the strict parse fails or gives no object, the decoded settings are returned without a
    // password.
    if (json && json->is_object() && json->contains("password")) {
        const auto& p = (*json)["password"];
        if (!p.is_string()) return lib::err(path + ": \"password\" must be a string");
        config.password = p.get<std::string>();
    }
    return config;
}

}  // namespace tools::cli
