// Opening a message file instead of the mailbox:
//
//   zelk-mail FILE.eml          (also as a file: address, as the desktop hands it)
//   zelk-mail --open FILE
//   zelk-mail --open FILE --screenshot OUT.png [--load-remote-images]
//
// The message is shown read-only in a window of its own (MessageFileApp)
// with the reading pane's HTML policy; the user's mailbox, accounts and
// settings are never opened. With --screenshot the message is rendered
// without showing anything to the user and written as a PNG once the web view
// has finished loading (and its content has reached the screen); without a
// display the safe text version is rendered instead. --load-remote-images
// renders as if the user had allowed remote images for the message.
// Exit status: 0 done; 1 the file could not be read or parsed, or rendering
// failed; 2 unusable arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace mail::app {

struct OpenFileRequest {
    std::string file;
    std::optional<std::string> screenshot;
    bool load_remote_images = false;
    std::optional<double> text_scale;
};

// The arguments after the program name. Nothing when they ask for a normal
// start (no --open and no file argument; a mailto: link is no file); an
// error for unusable ones.
std::optional<lib::Result<OpenFileRequest>> parse_open_request(const std::vector<std::string>& args);

// Runs the request; returns the exit status.
int run_open_file(const OpenFileRequest& request, const std::string& program);

// For main(): runs a message-file start when the command line asks for one
// and exits with its status; returns otherwise.
void run_open_file_if_asked(int argc, char** argv);

}  // namespace mail::app
