// What a server port speaks first, for naming a TLS setting that does not
// match the port: a mail server on a port for plain connections (143, 587)
// greets in clear text at once, while one on a TLS port (993, 465) stays
// silent until the client's TLS hello and then answers with a TLS record.
//
// probe_opening() connects, listens for the server's first bytes, and when
// the server is silent sends a TLS client hello and reads the reply. It
// never signs in and never sends anything but that hello. Blocking; run it
// on a worker thread. The cancel flag is looked at every 50 ms; a set flag,
// a connection that fails, or the time running out all give `unknown`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace lib::net {

enum class Opening {
    clear_text,  // the server spoke first in clear text (a greeting)
    tls,         // the server answered a TLS hello with a TLS record
    unknown,     // no connection, silence, or anything else
};

struct ProbeOptions {
    std::string host;
    std::uint16_t port = 0;
    // How long to wait for the server's greeting, then for its reply to
    // the hello; the connection itself gets the same time.
    std::chrono::milliseconds wait{2000};
    const std::atomic<bool>* cancel = nullptr;
};

Opening probe_opening(const ProbeOptions& options);

}  // namespace lib::net
