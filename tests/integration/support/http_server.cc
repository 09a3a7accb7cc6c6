/*
 * Runs a small HTTP server on a loopback port for tests, answering one connection at a time on a
 * background thread. start binds the listener, creates a wake pipe and starts the thread in serve.
 * serve waits on both the listener and the pipe, and passes each accepted socket to answer. answer
 * reads the head and a Content-Length body, records the request, calls the current handler and
 * writes a reply that closes the connection. mutex_ guards the handler and the recorded requests,
 * which the test thread and the server thread share; the destructor writes to the pipe so serve
 * returns before it joins.
 */
#include "tests/integration/support/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/ascii.h"
#include "tests/support/loopback.h"

namespace integration {

namespace {

// Cap on buffered request bytes (1 << 20 = 1048576). read_more fails once the buffer grows past
// it, and a larger Content-Length is refused outright.
constexpr std::size_t kMaxRequest = 1 << 20;

// Strips spaces and tabs from both ends and a trailing CR, so "Host:  x \r" yields "x".
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// Reads with a time limit so that a silent client cannot stall the server.
bool read_more(int fd, std::string& buf) {
    pollfd p{fd, POLLIN, 0};
    // The 5000 ms limit applies to each read, not to the whole request; a timeout or poll error
    // returns false and answer drops the connection without a reply.
    if (::poll(&p, 1, 5000) <= 0) return false;
    char tmp[8192];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // Zero means the client closed its side; a negative value is a receive error.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    // The chunk is appended before the size check, so the buffer may briefly exceed kMaxRequest by
    // up to one chunk before the read fails.
    return buf.size() <= kMaxRequest;
}

void send_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a vanished client produce an error return instead of SIGPIPE, which
        // would end the test process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            // Only EINTR is retried; any other failure or a zero return abandons the rest of the
            // data silently.
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Reason phrase for the status line; unknown codes get "Status", so 418 gives "HTTP/1.1 418
// Status".
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 411: return "Length Required";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Value of one hex digit in either case, or -1 for anything else.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

// Case-insensitive match on the name; the first matching header wins, and a missing header and an
// empty value both give "".
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (lib::iequals(k, name)) return v;
    }
    return "";
}

// Splits the body on '&', decodes each key and returns the decoded value of the first key equal to
// key. Example: body "a=1&b=x%20y" with key "b" gives "x y"; a pair without '=' and a missing key
// both give "".
std::string form_value(std::string_view body, std::string_view key) {
    while (!body.empty()) {
        auto amp = body.find('&');
        auto pair = body.substr(0, amp);
        auto eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) == key)
            return eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return "";
}

// The handler is stored before the thread starts, so this write needs no lock. On any error the
// partly built object is destroyed and, since no thread was started, nothing is joined.
lib::Result<std::unique_ptr<HttpServer>> HttpServer::start(Handler handler) {
    std::unique_ptr<HttpServer> s(new HttpServer());
    s->handler_ = std::move(handler);
    auto listener = test_support::listen_on_loopback(16);
    if (!listener.ok()) return lib::err(listener.error());
    s->listen_fd_ = listener->fd;
    s->port_ = listener->port;
    if (::pipe2(s->wake_, O_CLOEXEC) != 0) return lib::err("pipe: " + std::string(std::strerror(errno)));
    // The thread holds a raw pointer; that stays valid because the object lives on the heap behind
    // the returned unique_ptr, and the destructor joins before members are destroyed.
    s->thread_ = std::thread([p = s.get()] { p->serve(); });
    return s;
}

// The byte in the wake pipe makes serve return. A connection being answered finishes first, so
// join can wait up to read_more's 5 s limit per read.
HttpServer::~HttpServer() {
    if (thread_.joinable()) {
        char c = 'x';
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
        thread_.join();
    }
    // Descriptors are closed only after the join, so the server thread never polls a closed
    // descriptor.
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Takes effect from the next request, because answer copies the handler under this lock.
void HttpServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Returns a copy taken under the lock, so the caller can inspect it while the server keeps
// recording.
std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpServer::serve() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Waits with no timeout. EINTR is retried; any other poll error ends the thread, which the
        // destructor still joins.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked before the listener, so shutdown wins even when a connection is
        // waiting.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is ignored and the loop waits again.
            if (fd < 0) continue;
            answer(fd);
            ::close(fd);
        }
    }
}

void HttpServer::answer(int fd) {
    std::string buf;
    std::size_t head_end;
    // Reads until the first blank line; head_end is the offset of that "\r\n\r\n".
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more(fd, buf)) return;
    }
    HttpRequest req;
    std::string_view head(buf.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    // When sp1 is npos the second search also starts at npos and returns npos. Example: "GET /a
    // HTTP/1.1" gives sp1 = 3 and sp2 = 6, so the path is substr(4, 2) = "/a"; a line with fewer
    // than two spaces gets 400.
    auto sp2 = request_line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
        send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    req.method = std::string(request_line.substr(0, sp1));
    req.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    // With no CRLF inside the head there is only the request line and no headers.
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto e = rest.find("\r\n");
        auto line = rest.substr(0, e);
        auto colon = line.find(':');
        // Lines without a colon are skipped. Names are kept as sent and values are trimmed;
        // duplicates are all stored, but header() returns the first.
        if (colon != std::string_view::npos) req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e + 2);
    }
    // Bodies are read only by Content-Length, so any Transfer-Encoding header is answered with
    // 411.
    if (!req.header("Transfer-Encoding").empty()) {
        send_all(fd, "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::size_t length = 0;
    std::string cl = req.header("Content-Length");
    // strtoull reads leading digits: "12abc" gives 12, and a non-numeric value gives 0, which
    // means an empty body.
    if (!cl.empty()) length = static_cast<std::size_t>(std::strtoull(cl.c_str(), nullptr, 10));
    // A body over the cap closes the connection with no reply at all.
    if (length > kMaxRequest) return;
    // The body starts after the 4 bytes of "\r\n\r\n"; any bytes received beyond length are
    // ignored.
    std::size_t body_start = head_end + 4;
    while (buf.size() < body_start + length) {
        if (!read_more(fd, buf)) return;
    }
    req.body = buf.substr(body_start, length);

    // The request is recorded and the handler copied under the lock, and the handler runs outside
    // it, so the handler may call requests() or set_handler without deadlock.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        handler = handler_;
    }
    // With no handler set, the client gets a 404.
    HttpReply reply = handler ? handler(req) : HttpReply{404, ""};
    // Content-Type is always written, even when empty; Content-Length comes from the body size,
    // and reply.headers follow before the closing Connection line.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    out += "Content-Type: " + reply.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    // After the reply, the write half is shut down so the client sees end of stream; serve then
    // closes the socket.
    send_all(fd, out);
    ::shutdown(fd, SHUT_WR);
}

}  // namespace integration
