/*
 * Runs one UID FETCH for a list of UIDs and turns each answer into a message record as soon as
 * that answer completes. The session hands large literals to SpoolSink, which writes each one to
 * its own unnamed file in the spool folder. The callback in fetch_messages then claims the file
 * for the answer's streamed body, maps it and parses it; smaller bodies are parsed from memory.
 * Each record lands in the slot for its UID's position in `wanted`, so results follow that order.
 */
#include "engine/fetch_spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "engine/imap_rules.h"
#include "lib/imap/command.h"
#include "lib/imap/session.h"
#include "state/raw_message.h"

namespace mail::engine {
namespace {

// An open file descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// An unnamed file in the folder: O_TMPFILE where the file system has it,
// else a named one removed at once.
lib::Result<Fd> unnamed_file(const std::filesystem::path& dir) {
    // O_TMPFILE opens the folder itself and makes a file with no name; where that is refused, a
    // named file is made and unlinked instead.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return Fd(fd);
    // mkostemp rewrites the six X's in place, so the buffer must be writable; afterwards it holds
    // the name that unlink removes.
    std::string pattern = (dir / "fetch-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return lib::err(std::strerror(errno));
    ::unlink(pattern.c_str());
    return Fd(fd);
}

// The literal sink of one fetch: each large literal goes to a file of its
// own; the files of the response just completed wait to be claimed.
class SpoolSink final : public lib::imap::LiteralSink {
public:
    explicit SpoolSink(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // open_ is replaced and its size set before the error check, so even after a failure end()
    // pushes one entry per literal and done_[i] stays literal i. take() refuses such entries
    // because their fd is -1.
    void begin(std::uint32_t index, std::uint64_t size) override {
        // A first literal: those before it belonged to responses not claimed.
        if (index == 0) done_.clear();
        open_ = Open{};
        open_.size = size;
        if (error_) return;
        auto file = unnamed_file(dir_);
        if (!file) {
            error_ = file.error();
            return;
        }
        open_.fd = std::move(*file);
    }

    void write(std::string_view bytes) override {
        if (error_ || open_.fd.get() < 0) return;
        while (!bytes.empty()) {
            const ssize_t n = ::write(open_.fd.get(), bytes.data(), bytes.size());
            // Loops over partial writes and retries on EINTR; a write of zero bytes counts as a
            // failure so the loop cannot spin.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? std::string(std::strerror(errno)) : std::string("nothing written");
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
            open_.written += static_cast<std::uint64_t>(n);
        }
    }

    // done_ fills in the order literals end, so take(index) reads the i-th literal since the last
    // index 0 by position.
    void end() override { done_.push_back(std::move(open_)); }

    // The complete file of the just completed response's literal `index`.
    struct Open {
        Fd fd;
        std::uint64_t size = 0;
        std::uint64_t written = 0;
    };
    // Claims one literal and closes the response's other files by clearing done_. A file whose
    // written count differs from its announced size is refused, such as 3 MiB written of 5 MiB.
    std::optional<Open> take(std::uint32_t index) {
        if (index >= done_.size()) return std::nullopt;
        Open o = std::move(done_[index]);
        done_.clear();
        if (o.fd.get() < 0 || o.written != o.size) return std::nullopt;
        return o;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    std::filesystem::path dir_;
    Open open_;
    std::vector<Open> done_;
    std::optional<std::string> error_;
};

// The record of a message read from its spool file, mapped for the parse.
lib::Result<state::MailMessage> record_from_file(const SpoolSink::Open& file, const state::FetchedFacts& facts) {
    // The whole file is mapped read-only and unmapped right after the parse, so the string_view is
    // valid only during message_from_fetch.
    void* at = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, file.fd.get(), 0);
    if (at == MAP_FAILED) return lib::err(std::string("could not read a fetched message: ") + std::strerror(errno));
    auto record =
        state::message_from_fetch(std::string_view(static_cast<const char*>(at), file.size), facts);
    ::munmap(at, file.size);
    return record;
}

}  // namespace

asio::awaitable<lib::Result<std::vector<store::StoredMessage>>> fetch_messages(
    lib::imap::Session& session, std::vector<std::uint32_t> wanted, state::FolderRole role,
    std::int64_t fallback_minute, std::filesystem::path spool) {
    if (wanted.empty()) co_return std::vector<store::StoredMessage>{};
    if (spool.empty()) {
        std::error_code ec;
        spool = std::filesystem::temp_directory_path(ec);
        if (ec) spool = "/tmp";
    }
    {
        // A folder that cannot be made is not an error here: unnamed_file then fails, and the
        // sink's error ends the fetch at the next answer.
        std::error_code ec;
        std::filesystem::create_directories(spool, ec);
    }
    std::unordered_map<std::uint32_t, std::size_t> position;
    // emplace keeps the first index of a repeated UID. For wanted {7, 7}, UID 7 maps to 0 and slot
    // 1 is never filled, so 7 appears once.
    for (std::size_t i = 0; i < wanted.size(); ++i) position.emplace(wanted[i], i);
    std::vector<std::optional<state::MailMessage>> slots(wanted.size());
    SpoolSink sink(spool);

    auto each = [&](lib::imap::FetchData& answer) -> lib::Status {
        if (sink.error()) return lib::err("could not write a fetched message to disk: " + *sink.error());
        auto at = position.find(*answer.uid);
        if (at == position.end() || slots[at->second]) return lib::ok_status();
        state::FetchedFacts facts = facts_of(answer, role, fallback_minute);
        lib::Result<state::MailMessage> message = lib::err("no message");
        if (answer.streamed_body) {
            // streamed_body is the literal's index within this response; an incomplete file leaves
            // the UID out rather than failing the fetch.
            auto file = sink.take(*answer.streamed_body);
            if (!file) return lib::ok_status();
            // A spooled message keeps its attachments as a list with sizes, not their contents.
            facts.attachment_contents = false;
            message = record_from_file(*file, facts);
        } else if (answer.body) {
            message = state::message_from_fetch(*answer.body, facts);
            // Dropping the body here keeps about one in-memory message alive at a time.
            answer.body.reset();
        }
        if (message) slots[at->second] = std::move(*message);
        return lib::ok_status();
    };
    auto fetched = co_await session.uid_fetch_each(wanted, std::string(lib::imap::kFetchItems), &sink,
                                                   kWholeMessageLimit, each);
    if (!fetched) co_return fetched.take_error();
    std::vector<store::StoredMessage> out;
    out.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i]) out.push_back(store::StoredMessage{wanted[i], std::move(*slots[i])});
    co_return out;
}

}  // namespace mail::engine
