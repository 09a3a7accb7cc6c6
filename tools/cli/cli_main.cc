// zelk-mail-cli: the command-line companion of Mail. Commands register
// themselves (cli/registry.h); this file only hands over the arguments. The
// process may read account passwords and tokens: it keeps out of core dumps.
// Secrets live where the window keeps them: the desktop keyring when a
// Secret Service runs, the 0600 vault file otherwise.
#include <iostream>

#include "lib/base/core_dumps.h"
#include "lib/base/log.h"
#include "runtime/accounts/secret_service.h"
#include "validate/account_list.h"
#include "tools/cli/registry.h"

int main(int argc, char** argv) {
    if (lib::Status st = lib::keep_out_of_core_dumps(); !st) lib::log::warn("core dumps", {{"error", st.error()}});
    runtime::accounts::set_process_keyring(runtime::accounts::secret_service_keyring(
        mail::validate::kKeyringSchema, mail::validate::kKeyringProgram));
    std::ios::sync_with_stdio(false);
    tools::cli::Args args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const int code = tools::cli::run(args, tools::cli::Io{std::cout, std::cerr});
    std::cout.flush();
    return code;
}
