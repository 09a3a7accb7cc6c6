// zelk-mail: opens a message file when the command line names one (see
// app/open_file.h), otherwise hands the launch configuration to the launcher.
// The process holds account passwords and tokens: it keeps out of core dumps,
// and the programs it starts (the web view's helpers) inherit none of its
// connections or files.
#include "app/launch_config.h"
#include "app/open_file.h"
#include "lib/base/core_dumps.h"
#include "lib/base/inherited_descriptors.h"
#include "lib/base/log.h"

int main(int argc, char** argv) {
    if (lib::Status st = lib::keep_out_of_core_dumps(); !st) lib::log::warn("core dumps", {{"error", st.error()}});
    lib::pass_only_handed_descriptors();
    mail::app::run_open_file_if_asked(argc, argv);
    runtime::ui::run_or_exit(mail::app::launch_config(), argc, argv);
}
