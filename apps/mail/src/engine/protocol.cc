/*
 * Names, parses and builds the engine's request and event values: labels for kinds and tags, kind
 * lookup from a number, random request ids, the account a request concerns, the kind an event
 * answers, and Failed events. Every failed_event overload ends in the one taking a label and an
 * error, which copies the request's id, kind and account into the event.
 */
#include "engine/protocol.h"

#include "lib/crypto/random.h"

namespace mail::engine {

// Gives the default label for failures; Send is labelled smtp, not send.
std::string_view request_label(RequestKind kind) {
    switch (kind) {
        case RequestKind::Connect: return "connect";
        case RequestKind::Fetch: return "fetch";
        case RequestKind::Flag: return "flag";
        case RequestKind::Move: return "move";
        case RequestKind::Purge: return "purge";
        case RequestKind::Send: return "smtp";
        case RequestKind::OAuthSignIn: return "oauth";
        case RequestKind::Download: return "download";
    }
    // Reached only for a value outside the enumerators, such as a number cast in from elsewhere.
    return "unknown";
}

std::string_view request_kind_name(RequestKind kind) {
    switch (kind) {
        case RequestKind::Connect: return "Connect";
        case RequestKind::Fetch: return "Fetch";
        case RequestKind::Flag: return "Flag";
        case RequestKind::Move: return "Move";
        case RequestKind::Purge: return "Purge";
        case RequestKind::Send: return "Send";
        case RequestKind::OAuthSignIn: return "OAuthSignIn";
        case RequestKind::Download: return "Download";
    }
    return "Unknown";
}

std::optional<RequestKind> request_kind_from_index(std::uint64_t index) {
    // Numbers 0 through 7 are cast to the kind with that number; anything larger, such as 8, gives
    // nullopt.
    if (index > 7) return std::nullopt;
    return static_cast<RequestKind>(index);
}

lib::Result<RequestId> RequestId::random() {
    auto bytes = lib::crypto::random_uuid_v4_bytes();
    // When the random source fails, its error becomes this call's result and no id is made.
    if (!bytes) return bytes.take_error();
    RequestId id;
    id.bytes = *bytes;
    return id;
}

std::string RequestId::text() const { return lib::crypto::format_uuid(bytes); }

const std::string& Request::account() const {
    // Returns a reference into the payload, valid only while the request lives unchanged. A
    // sign-in carries no config, so its address is used instead.
    return std::visit(
        [](const auto& p) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, SignInRequest>) return p.address;
            else return p.config.email;
        },
        payload);
}

std::string_view event_tag_name(EventTag tag) {
    switch (tag) {
        case EventTag::Connected: return "Connected";
        case EventTag::FoldersListed: return "FoldersListed";
        case EventTag::Fetched: return "Fetched";
        case EventTag::Sent: return "Sent";
        case EventTag::SignedIn: return "SignedIn";
        case EventTag::Failed: return "Failed";
        case EventTag::Completed: return "Completed";
        case EventTag::Downloaded: return "Downloaded";
    }
    return "Unknown";
}

RequestKind answered_kind(const Event& event) {
    switch (event.tag()) {
        case EventTag::Connected:
        case EventTag::FoldersListed: return RequestKind::Connect;
        case EventTag::Fetched: return RequestKind::Fetch;
        case EventTag::Sent: return RequestKind::Send;
        case EventTag::SignedIn: return RequestKind::OAuthSignIn;
        // Failed and Completed carry the kind they answer, since either can end any request.
        case EventTag::Failed: return std::get<Failed>(event.payload).kind;
        case EventTag::Completed: return std::get<Completed>(event.payload).kind;
        case EventTag::Downloaded: return RequestKind::Download;
    }
    return RequestKind::Connect;
}

Event failed_event(const Request& request, lib::Error error) {
    // For example, a failed Purge is labelled purge.
    return failed_event(request, std::string(request_label(request.kind())), std::move(error));
}

Event failed_event(const Request& request, std::string label, lib::Error error) {
    // The event's id is the request's id, which ties the failure to its pending request.
    return Event{request.id, Failed{request.kind(), std::move(label), std::move(error.message), error.kind,
                                    std::move(error.code), request.account()}};
}

Event failed_event(const Request& request, std::string message) {
    // Wraps the text with lib::err, then takes the default label of the request's kind.
    return failed_event(request, lib::err(std::move(message)));
}

Event failed_event(const Request& request, std::string label, std::string message) {
    return failed_event(request, std::move(label), lib::err(std::move(message)));
}

}  // namespace mail::engine
