/*
 * Decides whether the client should file its own copy of a sent message on the IMAP server and,
 * when it should, appends it there. provider_files_sent_mail looks only at the auth method and the
 * IMAP host. append_sent_copy runs LIST and then APPEND on the caller's session, using
 * sent_mailbox to pick the target from the LIST reply, and rewords connection-level failures for
 * the user. message_id_of reads the Message-ID from the header block only.
 */
#include "engine/sent_copy.h"

#include <asio.hpp>

#include "lib/base/ascii.h"
#include "lib/imap/session.h"
#include "state/mail.h"
#include "validate/connection_error.h"

namespace mail::engine {
namespace {

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// A match is either the whole host or a suffix that follows a dot. So imap.gmail.com matches
// gmail.com, while notgmail.com does not.
bool ends_with_domain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Only connection failures are reworded; a refusal from the server keeps its own message.
lib::Error reported(const lib::imap::Session& session, lib::Error error) {
    if (session.last_failure_was_connection()) error.message = validate::describe_connection_error(error.message);
    return error;
}

}  // namespace

bool provider_files_sent_mail(const state::StoredConfig& config) {
    // Every OAuth account counts as filing its own sent mail, whatever its host.
    if (config.auth == state::AuthMethod::OAuth) return true;
    const std::string host = lib::ascii_lower(trimmed(config.imap_host));
    for (std::string_view domain : {"gmail.com", "googlemail.com", "office365.com", "outlook.com", "office.com"})
        if (ends_with_domain(host, domain)) return true;
    return false;
}

std::string sent_mailbox(const std::vector<lib::imap::ListData>& listed) {
    for (const lib::imap::ListData& entry : listed)
        for (const std::string& flag : entry.flags)
            if (lib::ascii_lower(flag) == "\\sent") return entry.name;
    return std::string(state::folder_role_imap_mailbox(state::FolderRole::Sent));
}

std::optional<std::string> message_id_of(std::string_view message) {
    const std::size_t end = message.find("\r\n\r\n");
    // Only the header block is searched: everything before the first blank line, or the whole
    // message when there is no blank line.
    const std::string_view head = message.substr(0, end == std::string_view::npos ? message.size() : end);
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t stop = head.find("\r\n", start);
        if (stop == std::string_view::npos) stop = head.size();
        const std::string_view line = head.substr(start, stop - start);
        start = stop + 2;
        // Header names compare case-insensitively. 11 is the length of "message-id:", and the line
        // must start with it, so X-Message-ID does not match.
        if (line.size() < 11 || lib::ascii_lower(line.substr(0, 11)) != "message-id:") continue;
        const std::size_t open = line.find('<'), close = line.rfind('>');
        // The first Message-ID line decides the result. If it has no brackets, or nothing between
        // them as in <>, the result is nothing; a later header is not tried.
        if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return std::nullopt;
        return std::string(line.substr(open + 1, close - open - 1));
    }
    return std::nullopt;
}

asio::awaitable<lib::Status> append_sent_copy(lib::imap::Session& session, std::string message) {
    auto listed = co_await session.list();
    if (!listed) co_return reported(session, listed.take_error());
    // The copy is appended already marked \Seen, to the mailbox chosen from this LIST reply.
    auto appended = co_await session.append(sent_mailbox(*listed), "(\\Seen)", std::move(message));
    if (!appended) co_return reported(session, appended.take_error());
    co_return lib::ok_status();
}

}  // namespace mail::engine
