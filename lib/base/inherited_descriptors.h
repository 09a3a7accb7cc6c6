// What programs started by this process inherit. After
// pass_only_handed_descriptors(), every start of a program through fork(),
// posix_spawn() or posix_spawnp() (GLib starts the web view's helper
// processes that way) first marks all descriptors of this process above
// standard error close-on-exec, so the program receives only standard input,
// output and error and the descriptors its launcher hands over explicitly
// (mapped onto a number in the new program). This covers descriptors that
// libraries open without close-on-exec (a transfer library's wake-up socket
// pair, a random-device descriptor a browser engine keeps), which this
// process cannot reach otherwise.
//
// Descriptors this process opens itself are close-on-exec from the start
// anyway; this is the rule for everything else. Only a program that calls
// pass_only_handed_descriptors() is affected.
#pragma once

namespace lib {

// Installs the rule for the rest of the process's life; later calls do
// nothing more.
void pass_only_handed_descriptors();

}  // namespace lib
