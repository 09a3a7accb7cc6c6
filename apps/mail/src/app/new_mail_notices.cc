/*
 * Tracks which desktop notifications of new Inbox mail are up, and sends or withdraws them through
 * a Sink of two callbacks. arrived decides for each message between an individual notice, keyed
 * "message:" plus the id text, and a place in the summary; settle later drops whatever the store
 * no longer holds as unread, withdrawing or resending notices to match; message_of maps a clicked
 * notice id back to its message. A message is never in both containers, since one already in
 * either is skipped when it arrives again.
 */
#include "app/new_mail_notices.h"

#include <algorithm>

namespace mail::app {
namespace {

// Individual notices stop at this many; once any message has gone to the summary, later arrivals
// join it even if individual notices have since been withdrawn.
constexpr std::size_t kMostIndividual = 3;

std::string notice_id(const state::MessageId& id) { return "message:" + id.text(); }

// A message missing from the store counts as not unread, so settle withdraws its notice.
bool unread_here(const state::MailState& state, const state::MessageId& id) {
    const state::MailMessage* m = state.store.get(id);
    return m != nullptr && !m->read;
}

}  // namespace

void NewMailNotices::arrived(const std::vector<state::MessageId>& ids, const state::MailState& state,
                             bool looking_at_inbox, const Sink& sink) {
    if (looking_at_inbox) return;
    bool summary_changed = false;
    for (const state::MessageId& id : ids) {
        const state::MailMessage* m = state.store.get(id);
        if (m == nullptr || m->read || m->folder != state::FolderRole::Inbox) continue;
        const std::string key = notice_id(id);
        // Repeated arrivals of the same message are ignored, so passing the same id list again
        // sends nothing.
        if (individual_.count(key) || summary_.count(id)) continue;
        // With five new messages, the first three get their own notices and the fourth and fifth
        // go into the summary.
        if (individual_.size() < kMostIndividual && summary_.empty()) {
            runtime::ui::DesktopNotice n;
            n.title = m->from.name.empty() ? m->from.address : m->from.name;
            n.body = m->subject.empty() ? "(no subject)" : m->subject;
            sink.send(key, n);
            individual_.emplace(key, id);
        } else {
            summary_.insert(id);
            summary_changed = true;
        }
    }
    // The summary is sent at most once per call, after every id is handled, not once per message
    // added.
    if (summary_changed) send_summary(sink);
}

void NewMailNotices::send_summary(const Sink& sink) const {
    // The count includes the individual notices: three individual plus two in the summary gives "5
    // new messages".
    const std::size_t n = summary_.size() + individual_.size();
    runtime::ui::DesktopNotice notice;
    notice.title = std::to_string(n) + (n == 1 ? " new message" : " new messages");
    notice.body = "In your Inbox";
    sink.send(kSummaryNotice, notice);
}

void NewMailNotices::settle(const state::MailState& state, const Sink& sink) {
    for (auto it = individual_.begin(); it != individual_.end();) {
        if (unread_here(state, it->second)) {
            ++it;
            continue;
        }
        // Withdrawn by the same key it was sent under, and erased so message_of no longer finds
        // it.
        sink.withdraw(it->first);
        it = individual_.erase(it);
    }
    if (summary_.empty()) return;
    const std::size_t before = summary_.size();
    std::erase_if(summary_, [&](const state::MessageId& id) { return !unread_here(state, id); });
    // An emptied summary is withdrawn; one that only shrank is resent with its new count; if it is
    // unchanged, nothing is sent, even when individual notices were withdrawn.
    if (summary_.empty()) sink.withdraw(kSummaryNotice);
    else if (summary_.size() != before) send_summary(sink);
}

std::optional<state::MessageId> NewMailNotices::message_of(const std::string& notice_id) const {
    auto it = individual_.find(notice_id);
    if (it == individual_.end()) return std::nullopt;
    return it->second;
}

}  // namespace mail::app
