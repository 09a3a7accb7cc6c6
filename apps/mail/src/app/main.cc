// zelk-mail: opens a message file when the command line names one (see
// app/open_file.h), otherwise hands the launch configuration to the launcher.
// Account secrets live in the desktop keyring when a Secret Service runs (the
// 0600 vault file otherwise). The process holds account passwords and
// tokens: it keeps out of core dumps,
// and the programs it starts (the web view's helpers) inherit none of its
// connections or files.
#include "app/launch_config.h"
#include "app/open_file.h"
#include "lib/base/core_dumps.h"
#include "lib/base/inherited_descriptors.h"
#include "lib/base/log.h"
#include "runtime/accounts/secret_service.h"
#include "validate/account_list.h"

int main(int argc, char** argv) {
    if (lib::Status st = lib::keep_out_of_core_dumps(); !st) lib::log::warn("core dumps", {{"error", st.error()}});
    lib::pass_only_handed_descriptors();
    mail::app::run_open_file_if_asked(argc, argv);
    runtime::accounts::set_process_keyring(runtime::accounts::secret_service_keyring(
        mail::validate::kKeyringSchema, mail::validate::kKeyringProgram));
    runtime::ui::run_or_exit(mail::app::launch_config(), argc, argv);
}
