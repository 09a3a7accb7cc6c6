/*
 * Clears the process's dumpable flag through prctl, and turns a refusal into an Error carrying
 * strerror's text.
 */
#include "lib/base/core_dumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lib {

Status keep_out_of_core_dumps() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return err(std::string("cannot keep this process out of core dumps: ") + std::strerror(errno));
    return ok_status();
}

}  // namespace lib
