/*
 * Moves the process into a new network namespace with unshare and then brings up lo through
 * SIOCGIFFLAGS and SIOCSIFFLAGS on a throwaway UDP socket.
 */
#include "tests/integration/support/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace integration {

lib::Status enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) return lib::err("unshare(CLONE_NEWNET): " + std::string(std::strerror(errno)));
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lib::err("socket: " + std::string(std::strerror(errno)));
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    int rc = ::ioctl(fd, SIOCGIFFLAGS, &req);
    if (rc == 0) {
        // Keeps the existing flags and adds up and running.
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        rc = ::ioctl(fd, SIOCSIFFLAGS, &req);
    }
    // errno is saved before close can overwrite it, so the error reports the ioctl's reason.
    int saved = errno;
    ::close(fd);
    if (rc != 0) return lib::err("bringing up lo: " + std::string(std::strerror(saved)));
    return lib::ok_status();
}

}  // namespace integration
