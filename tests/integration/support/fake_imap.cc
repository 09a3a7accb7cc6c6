/*
 * Serves scripted IMAP conversations. start() loads the shared certificate into a TLS context,
 * opens a loopback listener and a wake pipe, and runs serve() on a thread. serve() accepts
 * connections and hands each to play(), either inline one at a time or on its own thread when
 * concurrent, picking the script by connection index. play() runs the script steps over plain or
 * TLS I/O and logs each command line in received_ under mutex_. The destructor sets stopping_,
 * writes to the wake pipe so that every wait_readable() returns false, shuts down open sockets and
 * joins all threads.
 */
#include "tests/integration/support/fake_imap.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <chrono>
#include <cstring>
#include <sstream>

#include "tests/integration/support/pki.h"
#include "tests/support/loopback.h"

namespace integration {

namespace {

// Every "{tag}" is replaced first and then every "{crlf}": "{tag} OK done" with tag "a1" becomes
// "a1 OK done".
std::string with_tag(std::string text, const std::string& tag) {
    for (std::size_t at; (at = text.find("{tag}")) != std::string::npos;) text.replace(at, 5, tag);
    for (std::size_t at; (at = text.find("{crlf}")) != std::string::npos;) text.replace(at, 6, "\r\n");
    return text;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// An empty script list gets one empty script, so the index clamp in serve() never sees a size of
// 0, and each connection goes straight to the "OK done" answers.
lib::Result<std::unique_ptr<FakeImap>> FakeImap::start(Options options) {
    auto pki = shared_pki();
    if (!pki) return pki.take_error();
    if (auto trusted = trust_shared_ca(); !trusted) return trusted.take_error();
    // A client that hangs up mid-write must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<FakeImap> f(new FakeImap());
    f->options_ = std::move(options);
    if (f->options_.scripts.empty()) f->options_.scripts.push_back("");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return lib::err("SSL_CTX_new failed");
    f->ctx_ = ctx;
    if (SSL_CTX_use_certificate_chain_file(ctx, pki->server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pki->server_key.c_str(), SSL_FILETYPE_PEM) != 1)
        return lib::err("cannot load the test certificate");
    auto listener = test_support::listen_on_loopback(8);
    if (!listener.ok()) return lib::err(listener.error());
    f->listen_fd_ = listener->fd;
    f->port_ = listener->port;
    // wake_[0] is polled next to every socket; one byte written to wake_[1] stops all waits.
    if (::pipe2(f->wake_, O_CLOEXEC) != 0) return lib::err("pipe: " + std::string(std::strerror(errno)));
    // The thread holds a raw pointer; this is sound because the destructor joins it before any
    // member goes away.
    f->thread_ = std::thread([raw = f.get()] { raw->serve(); });
    return f;
}

// stopping_ is set first so every loop sees it. The wake byte is never read, so the pipe stays
// readable and every later wait_readable() fails. The serve thread is joined before players_ is
// touched, since only it adds to players_. Shutting down the sockets unblocks TLS reads and
// writes. File descriptors are closed only after all threads have ended.
FakeImap::~FakeImap() {
    stopping_ = true;
    if (thread_.joinable()) {
        char c = 'x';
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
        const int fd = current_fd_.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            for (int open : open_fds_) ::shutdown(open, SHUT_RDWR);
        }
        for (auto& t : players_) t.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<std::string> FakeImap::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// true only when fd is ready and the wake pipe is not. EINTR is retried, and a timeout of -1 waits
// without limit. A hang-up also counts as ready, so callers see it as a read that returns 0 or
// less.
bool FakeImap::wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n;
    while ((n = ::poll(fds, 2, timeout_ms)) < 0) {
        if (errno != EINTR) return false;
    }
    if (n == 0) return false;
    return fds[1].revents == 0;
}

// The loop ends once the wake pipe is written or poll fails; failed accepts are skipped. Scripts
// are chosen by index, clamped to the last one: with two scripts, connection 5 plays scripts[1].
void FakeImap::serve() {
    while (wait_readable(listen_fd_)) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int index = connections_++;
        if (options_.concurrent) {
            std::lock_guard lock(mutex_);
            // The fd is recorded before its thread starts, so the destructor can shut it down. The
            // thread removes it under the lock before closing it, so a closed or reused descriptor
            // is never shut down.
            open_fds_.push_back(fd);
            const auto& scripts = options_.scripts;
            const std::string script =
                scripts[std::min<std::size_t>(static_cast<std::size_t>(index), scripts.size() - 1)];
            players_.emplace_back([this, fd, script] {
                play(fd, script);
                {
                    std::lock_guard hold(mutex_);
                    open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
                }
                ::close(fd);
                ++finished_;
            });
            continue;
        }
        // current_fd_ is published before stopping_ is checked, so if the destructor read
        // current_fd_ too early, this check still shuts the socket down.
        current_fd_ = fd;
        if (stopping_) ::shutdown(fd, SHUT_RDWR);
        const auto& scripts = options_.scripts;
        play(fd, scripts[std::min<std::size_t>(static_cast<std::size_t>(index), scripts.size() - 1)]);
        current_fd_ = -1;
        ::close(fd);
        ++finished_;
    }
}

// Without TLS, the client's bytes are read and thrown away until it hangs up or the server stops,
// and nothing is ever sent.
void FakeImap::play(int fd, const std::string& script) {
    char buf[16384];
    if (!options_.tls) {
        while (wait_readable(fd))
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        return;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    std::string pending;  // bytes read but not yet taken as lines
    std::string tag = "*";
    // Plain text until the handshake when the server starts plain.
    bool secure = !options_.plain_start;
    // Plain sends use MSG_NOSIGNAL, and an empty string counts as sent.
    auto send = [&](const std::string& bytes) {
        if (bytes.empty()) return true;
        if (!secure) return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
    };
    auto receive = [&]() -> int {
        if (!secure) return static_cast<int>(::recv(fd, buf, sizeof buf, 0));
        return SSL_read(ssl, buf, sizeof buf);
    };
    // One command line, or false when the client has gone.
    auto read_line = [&](std::string& line) {
        // "a1 LOGIN u p" sets tag to "a1" and logs "LOGIN u p"; a line without a space becomes the
        // tag and logs an empty command.
        while (true) {
            const auto end = pending.find("\r\n");
            if (end != std::string::npos) {
                line = pending.substr(0, end);
                pending.erase(0, end + 2);
                const auto space = line.find(' ');
                tag = line.substr(0, space);
                line = space == std::string::npos ? std::string() : line.substr(space + 1);
                std::lock_guard lock(mutex_);
                received_.push_back(line);
                return true;
            }
            // Bytes already decrypted and held inside OpenSSL do not show up in poll, so the
            // socket is only waited on when SSL_pending reports none.
            if ((!secure || SSL_pending(ssl) == 0) && !wait_readable(fd)) return false;
            const int n = receive();
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    };
    auto wait_for_hangup = [&] {
        while (wait_readable(fd))
            if (receive() <= 0) return;
    };

    // With TLS from the start, a failed handshake leaves open false, so no steps run.
    bool open = !secure || SSL_accept(ssl) == 1;
    std::istringstream steps(script);
    std::string step;
    while (open && !stopping_ && std::getline(steps, step)) {
        if (step.empty() || step[0] == '#') continue;
        if (starts_with(step, "S: ")) {
            open = send(with_tag(step.substr(3), tag) + "\r\n");
        } else if (starts_with(step, "C: ")) {
            std::string line;
            open = read_line(line);
            if (open && !starts_with(line, step.substr(3))) {
                send(tag + " BAD unexpected command\r\n");
                open = false;
            }
        } else if (starts_with(step, "drip ")) {
            // "drip 50: * OK" sends the 6 bytes of "* OK\r\n" 50 ms apart. Data from the client in
            // between is read and thrown away.
            const int ms = std::atoi(step.c_str() + 5);
            const std::string text = with_tag(step.substr(step.find(": ") + 2), tag) + "\r\n";
            for (char c : text) {
                if (!(open = send(std::string(1, c))) || stopping_) break;
                if (wait_readable(fd, ms)) {
                    // The client spoke or hung up: only a hang-up ends this.
                    if (receive() <= 0) {
                        open = false;
                        break;
                    }
                }
            }
        } else if (starts_with(step, "flood: ")) {
            // The batch holds whole copies of the line totalling at least 16000 bytes, sent until
            // a send fails or the server stops.
            const std::string line = with_tag(step.substr(7), tag) + "\r\n";
            std::string batch;
            while (batch.size() < 16000) batch += line;
            while (open && !stopping_) open = send(batch);
        } else if (starts_with(step, "fill ")) {
            // "fill 10000" sends pieces of 4096, 4096 and 1808 bytes.
            std::uint64_t left = std::strtoull(step.c_str() + 5, nullptr, 10);
            // Pieces of 4 KiB: TLS records a paced relay passes steadily.
            const std::string chunk(4096, 'x');
            while (open && left > 0 && !stopping_) {
                const std::size_t n = std::min<std::uint64_t>(left, chunk.size());
                open = send(chunk.substr(0, n));
                left -= n;
            }
        } else if (starts_with(step, "pause ")) {
            // Only a hang-up of the client ends the pause early.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(step.c_str() + 6));
            while (open && !stopping_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                if (wait_readable(fd, static_cast<int>(left.count())) && receive() <= 0) open = false;
            }
        } else if (step == "starttls") {
            // Fails when already secure, or when bytes read in plain text are still pending, since
            // the handshake cannot use bytes already taken off the socket.
            open = !secure && pending.empty() && SSL_accept(ssl) == 1;
            secure = true;
        } else if (step == "wait") {
            wait_for_hangup();
            open = false;
        } else if (step == "close") {
            open = false;
        }
    }
    // The steps ran out: plain answers until LOGOUT.
    std::string line;
    // After the script, each command gets "OK done" under its own tag; LOGOUT also gets "* BYE"
    // and ends the connection.
    while (open && !stopping_ && read_line(line)) {
        if (starts_with(line, "LOGOUT")) {
            send("* BYE bye\r\n" + tag + " OK done\r\n");
            break;
        }
        open = send(tag + " OK done\r\n");
    }
    // Clears this thread's OpenSSL error queue so that errors from this connection do not carry
    // over to later OpenSSL calls on the same thread. The socket itself is closed by serve().
    ERR_clear_error();
    SSL_free(ssl);
}

}  // namespace integration
