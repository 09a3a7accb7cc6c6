// The engine's vocabulary: requests the window sends, events the engine
// answers with, and the request ids that tie them together.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compose/assemble.h"
#include "lib/base/result.h"
#include "oauth/pkce.h"
#include "state/account.h"
#include "state/draft.h"
#include "state/mail.h"
#include "validate/account_config.h"

namespace mail::engine {

// The kind number travels in events and in the window's pending table.
enum class RequestKind : std::uint8_t {
    Connect = 0,
    Fetch = 1,
    Flag = 2,
    Move = 3,
    Purge = 4,
    Send = 5,
    OAuthSignIn = 6,
};

// The text used in failure events: "connect", "fetch", "flag", "move",
// "purge", "smtp", "oauth".
std::string_view request_label(RequestKind kind);
// "Connect", "Fetch", ..., "OAuthSignIn".
std::string_view request_kind_name(RequestKind kind);
std::optional<RequestKind> request_kind_from_index(std::uint64_t index);

// A random version-4 UUID made by the window thread for each request.
struct RequestId {
    std::array<std::uint8_t, 16> bytes{};

    static lib::Result<RequestId> random();
    std::string text() const;  // hyphenated lower case

    friend bool operator==(const RequestId&, const RequestId&) = default;
    friend auto operator<=>(const RequestId&, const RequestId&) = default;
};

// --- Requests --------------------------------------------------------------

struct ConnectRequest {
    state::StoredConfig config;
};
// `stored_only`: answered from the mail kept on this computer, without the
// server (nothing kept: no Fetched at all). `older`: the next older page of
// the folder instead of its newest messages (with a message store only).
// `page`: how many messages an older page holds (0: as many as the newest).
// `search` (not empty): the messages matching it instead, those kept in any
// folder with `stored_only` (a Fetched even when none match), else the
// server's matches in the role's folder, fetched and kept (a store only).
struct FetchRequest {
    state::StoredConfig config;
    state::FolderRole role = state::FolderRole::Inbox;
    bool stored_only = false;
    bool older = false;
    std::string search;
    std::size_t page = 0;
};
// The record carries its new read and starred values; its folder names the
// mailbox to search.
struct FlagRequest {
    state::StoredConfig config;
    state::MailMessage message;
};
// The record as it was before the move: its folder is the source.
struct MoveRequest {
    state::StoredConfig config;
    state::MailMessage message;
    state::FolderRole destination = state::FolderRole::Archive;
};
struct PurgeRequest {
    state::StoredConfig config;
    state::MailMessage message;
};
struct SendRequest {
    state::StoredConfig config;
    state::DraftData draft;
    compose::Threading threading;  // a reply's In-Reply-To and References; empty otherwise
};
struct SignInRequest {
    std::string address;
    oauth::Provider provider = oauth::Provider::Google;
};

// Alternatives in kind order: the index is the kind number.
using RequestPayload = std::variant<ConnectRequest, FetchRequest, FlagRequest, MoveRequest, PurgeRequest,
                                    SendRequest, SignInRequest>;

struct Request {
    RequestId id;
    RequestPayload payload;

    RequestKind kind() const { return static_cast<RequestKind>(payload.index()); }
    // The account address the request is about (the config's email, or the
    // sign-in address).
    const std::string& account() const;
};

// --- Events ------------------------------------------------------------------

enum class EventTag : std::uint8_t {
    Connected = 0,
    FoldersListed = 1,
    Fetched = 2,
    Sent = 3,
    SignedIn = 4,
    Failed = 5,
    Completed = 6,
};

// "Connected", "FoldersListed", ...
std::string_view event_tag_name(EventTag tag);

struct Connected {
    std::string account;
};
// Every mailbox name in the server's order, and the same mailboxes (those
// that can be opened) with their roles and subscriptions.
struct FoldersListed {
    std::vector<std::string> names;
    std::vector<state::ServerFolder> folders;
};
// `stored`: the messages come from this computer, not from the server.
// `complete`: the answer to an older page after which nothing older is left.
struct Fetched {
    state::FolderRole role = state::FolderRole::Inbox;
    std::string account;
    std::vector<state::MailMessage> messages;
    bool stored = false;
    bool complete = false;
    // Messages of the role's folder the server no longer has.
    std::vector<state::MessageId> removed;
};
// A delivery: the size of the submitted bytes, their Message-ID (without
// angle brackets; empty when none was read), and why the copy in the
// server's Sent mailbox could not be stored (empty when it was, or when the
// provider files sent mail itself).
struct Sent {
    std::uint64_t size = 0;
    std::string message_id;
    std::string copy_error;
};
struct SignedIn {
    std::string account;
};
// A request that failed: the text the user sees after "{label}: ", what kind
// of failure it was and the protocol's code (an IMAP response code such as
// "UNAVAILABLE", an SMTP reply code such as "535 5.7.8"; empty when no reply
// caused it), and the account the request was about.
struct Failed {
    RequestKind kind = RequestKind::Connect;
    std::string label;
    std::string message;
    lib::FailureKind failure = lib::FailureKind::other;
    std::string code;
    std::string account;
};
struct Completed {
    RequestKind kind = RequestKind::Connect;
};

using EventPayload = std::variant<Connected, FoldersListed, Fetched, Sent, SignedIn, Failed, Completed>;

struct Event {
    RequestId id;
    EventPayload payload;

    EventTag tag() const { return static_cast<EventTag>(payload.index()); }
};

// The request kind an event answers: Connect for Connected and
// FoldersListed, Fetch for Fetched, Send for Sent, OAuthSignIn for SignedIn,
// the carried kind for Failed and Completed.
RequestKind answered_kind(const Event& event);

// A Failed event for a request, labelled by its kind, about the request's
// account, with the error's text, kind and code.
Event failed_event(const Request& request, lib::Error error);
// The same with another label (the offline backend's "offline" and "send",
// the live backend's "Send failed" for a message that cannot be assembled).
Event failed_event(const Request& request, std::string label, lib::Error error);
// A failure of no particular kind.
Event failed_event(const Request& request, std::string message);
Event failed_event(const Request& request, std::string label, std::string message);

// Where a backend sends its events. Sending never blocks and never fails
// visibly: when the window side is gone the event is dropped.
using EventSink = std::function<void(Event)>;

}  // namespace mail::engine

template <>
struct std::hash<mail::engine::RequestId> {
    std::size_t operator()(const mail::engine::RequestId& id) const noexcept {
        std::size_t h = 1469598103934665603ULL;
        for (auto b : id.bytes) h = (h ^ b) * 1099511628211ULL;
        return h;
    }
};
