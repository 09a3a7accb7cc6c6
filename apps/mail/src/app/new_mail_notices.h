// Desktop notifications of new mail. Each unread message that arrives in the
// Inbox gets a notification of its own (the sender as title, the subject as
// text) while fewer than three of those are up; after that one summary
// notification counts every new message not yet read ("5 new messages").
// None is sent for a message arriving while the window has the focus and
// shows the Inbox. A message's notification is withdrawn once it is read or
// gone, the summary once all it counts are.
//
// Clicking a message's notification opens that message; the summary opens
// the Inbox.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/ui/core/app.h"
#include "state/mail_state.h"

namespace mail::app {

inline constexpr const char* kSummaryNotice = "new-mail";

class NewMailNotices {
public:
    struct Sink {
        std::function<void(const std::string& id, const runtime::ui::DesktopNotice&)> send;
        std::function<void(const std::string& id)> withdraw;
    };

    // The arrivals of this turn; `looking_at_inbox`: the window has the
    // focus and shows the Inbox.
    void arrived(const std::vector<state::MessageId>& ids, const state::MailState& state, bool looking_at_inbox,
                 const Sink& sink);
    // Withdraws what was read or went away since.
    void settle(const state::MailState& state, const Sink& sink);
    // What a notification's default action opens: its message, or nothing
    // for the summary (the Inbox) and for an unknown id.
    std::optional<state::MessageId> message_of(const std::string& notice_id) const;

    std::size_t shown() const { return individual_.size() + (summary_.empty() ? 0 : 1); }

private:
    // Notice id → message, for the individual notifications up now.
    std::map<std::string, state::MessageId> individual_;
    // The messages the summary counts (besides the individual ones).
    std::set<state::MessageId> summary_;
    void send_summary(const Sink& sink) const;
};

}  // namespace mail::app
