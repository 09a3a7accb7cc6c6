// Keeping a process's memory out of core dumps. A process that holds
// passwords or tokens calls keep_out_of_core_dumps() first thing in main():
// the kernel then writes no core file for it when it crashes, and other
// processes of the same user can no longer attach to it or read its memory.
// Programs it starts (after exec) are dumpable again, so their crash reports
// stay as they were.
#pragma once

#include "lib/base/result.h"

namespace lib {

// Errors: the system refused (the text names its reason).
Status keep_out_of_core_dumps();

}  // namespace lib
