/*
 * Answers every request without reaching a server. OfflineBackend picks an answer overload for
 * each payload through std::visit and turns it into one Failed event that says why nothing was
 * sent. Only Send does real work: it still builds the MIME message, so a draft that cannot be
 * built reports the builder's own error.
 */
#include "engine/offline_backend.h"

#include "engine/send_job.h"

#include <type_traits>

namespace mail::engine {
namespace {

class OfflineBackend final : public Backend {
public:
    // An empty builder is replaced with standard_message_builder, so build_ is always callable
    // when a Send is answered.
    explicit OfflineBackend(MessageBuilder build)
        : build_(build ? std::move(build) : standard_message_builder()) {}

    void handle(const Request& request, const EventSink& emit) override {
        // No mail is kept here: a request for the kept mail has no answer.
        if (const auto* fetch = std::get_if<FetchRequest>(&request.payload); fetch && fetch->stored_only) return;
        emit(std::visit([&](const auto& p) { return answer(request, p); }, request.payload));
    }

private:
    Event answer(const Request& r, const ConnectRequest& p) const {
        return failed_event(r, "offline",
                            "IMAP is unavailable for " + p.config.email +
                                "; rebuild with the live mail backend to connect");
    }
    Event answer(const Request& r, const FetchRequest& p) const {
        return failed_event(r, "offline",
                            "Cannot refresh " + std::string(state::folder_role_display_name(p.role)) + " for " +
                                p.config.email + " while IMAP is offline");
    }
    // One answer serves the three change kinds; enable_if keeps this template from matching any
    // other payload, so each remaining alternative needs its own overload for std::visit to
    // compile.
    template <class Change>
    std::enable_if_t<std::is_same_v<Change, FlagRequest> || std::is_same_v<Change, MoveRequest> ||
                         std::is_same_v<Change, PurgeRequest>,
                     Event>
    answer(const Request& r, const Change&) const {
        return failed_event(r, "offline", "Local change saved; it was not synchronized to IMAP");
    }
    Event answer(const Request& r, const SendRequest& p) const {
        auto built = build_(p.config, p.draft);
        // A rejected draft fails with the builder's error under the send label. An accepted one
        // fails too but reports its size: a 2048-byte build gives "validated 2048 MIME bytes
        // locally but did not send".
        if (!built) return failed_event(r, "send", built.error());
        return failed_event(r, "send",
                            "SMTP is offline; validated " + std::to_string(built->size()) +
                                " MIME bytes locally but did not send");
    }
    Event answer(const Request& r, const DownloadRequest&) const {
        return failed_event(r, "offline", "Cannot download the attachment while IMAP is offline");
    }
    Event answer(const Request& r, const SignInRequest& p) const {
        return failed_event(r, "oauth", "OAuth sign-in for " + p.address + " requires the live build");
    }

    MessageBuilder build_;
};

}  // namespace

std::unique_ptr<Backend> make_offline_backend(MessageBuilder build_message) {
    return std::make_unique<OfflineBackend>(std::move(build_message));
}

}  // namespace mail::engine
