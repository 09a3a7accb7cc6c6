// Reading an account file for zelk-mail-cli: the account's settings object
// (the keys the account list stores) with an optional "password" text, at
// most 1 MiB. A path of "-" names a file called "-", never standard input.
#pragma once

#include <string>

#include "lib/base/result.h"
#include "validate/account_config.h"

namespace tools::cli {

inline constexpr std::size_t kMaxAccountFileBytes = 1 << 20;

// The settings with the password when the file gives one; otherwise
// "cannot read PATH[: reason]", "PATH: account file too large", or "PATH: "
// followed by what is wrong with the settings or the password.
lib::Result<mail::state::StoredConfig> read_account_file(const std::string& path);

}  // namespace tools::cli
