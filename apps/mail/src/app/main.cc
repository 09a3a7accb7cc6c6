// zelk-mail: opens a message file when the command line names one (see
// app/open_file.h), otherwise hands the launch configuration to the launcher.
#include "app/launch_config.h"
#include "app/open_file.h"

int main(int argc, char** argv) {
    mail::app::run_open_file_if_asked(argc, argv);
    runtime::ui::run_or_exit(mail::app::launch_config(), argc, argv);
}
