/*
 * Builds the crash test's numbered syncs and renders both the real store and an in-memory model in
 * one text form, so a test can compare them after a killed write. Expected replays sync_step in
 * the order LocalStore::apply writes an update: the UIDVALIDITY check, then additions, flag
 * changes and removals.
 */
#include "store/crash_steps.h"

namespace mail::store::crash {
namespace {

std::string line_of(const StoredMessage& m) {
    // One line per message. A read, unstarred UID 7 with a 47-byte body and no attachment gives "7
    // r- message 7 47"; an attachment that was not downloaded counts 0 bytes.
    std::string line = std::to_string(m.uid) + (m.record.read ? " r" : " -") + (m.record.starred ? "s " : "- ") +
                       m.record.subject + " " + std::to_string(m.record.body.size());
    for (const auto& a : m.record.attachments)
        line += " " + a.filename + ":" + std::to_string(a.downloaded ? a.content.size() : 0);
    return line;
}

std::string state_line(const MailboxState& s) {
    return std::to_string(s.uidvalidity) + " " + std::to_string(s.uidnext) + " " + std::to_string(s.highest_modseq);
}

}  // namespace

MailboxUpdate sync_step(std::int64_t i) {
    MailboxUpdate u;
    u.account = kAccount;
    u.mailbox = kMailbox;
    const auto uid = static_cast<std::uint32_t>(i);
    // UIDVALIDITY is 100 for syncs 1 to 149 and 101 for 150 to 299. UIDNEXT is i + 1, which
    // last_step reads back, and the modseq is 3i.
    u.server = MailboxState{static_cast<std::uint32_t>(100 + i / 150), uid + 1, static_cast<std::uint64_t>(i) * 3};
    StoredMessage m;
    m.uid = uid;
    m.record.id = state::MessageId::from_message_id("crash-" + std::to_string(i) + "@example.org");
    m.record.subject = "message " + std::to_string(i);
    m.record.from = {"Writer", "writer@example.org"};
    m.record.date = 29000000 + i;
    // Every fifth body is over the inline limit.
    m.record.body = std::string(i % 5 == 0 ? kInlineBodyLimit + 100 + static_cast<std::size_t>(i) : 40 + i % 17,
                                static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
        state::MessageAttachment a;
        a.filename = "part-" + std::to_string(i) + ".bin";
        a.mime = "application/octet-stream";
        a.content.assign(static_cast<std::size_t>(100 + i % 50), static_cast<std::uint8_t>(i));
        a.size = a.content.size();
        a.downloaded = true;
        m.record.attachments.push_back(std::move(a));
    }
    u.added.push_back(std::move(m));
    // Sync i marks UID i - 1 read, and starred when i is even; sync 8 removes UID 5.
    if (i > 1) u.flags.push_back(FlagChange{uid - 1, true, i % 2 == 0});
    if (i % 4 == 0 && i > 3) u.removed.push_back(uid - 3);
    return u;
}

lib::Result<std::string> dump(LocalStore& store) {
    auto state = store.mailbox(kAccount, kMailbox);
    if (!state) return state.take_error();
    std::string out = *state ? state_line(**state) : std::string("none");
    out += "\n";
    auto all = store.newest(kAccount, kMailbox, 1000000);
    if (!all) return all.take_error();
    // newest returns the highest UID first; walking it backwards gives the lowest-first order that
    // Expected::dump writes.
    for (auto it = all->rbegin(); it != all->rend(); ++it) out += line_of(*it) + "\n";
    return out;
}

void Expected::advance_to(std::int64_t n) {
    while (at_ < n) {
        MailboxUpdate u = sync_step(++at_);
        // A new UIDVALIDITY drops every earlier message, as apply does. The check is skipped while
        // the model's UIDVALIDITY is still zero.
        if (server_.uidvalidity != 0 && server_.uidvalidity != u.server.uidvalidity) messages_.clear();
        server_ = u.server;
        for (StoredMessage& m : u.added) messages_[m.uid] = std::move(m);
        for (const FlagChange& f : u.flags) {
            if (auto it = messages_.find(f.uid); it != messages_.end()) {
                it->second.record.read = f.read;
                it->second.record.starred = f.starred;
            }
        }
        for (std::uint32_t uid : u.removed) messages_.erase(uid);
    }
}

std::string Expected::dump() const {
    std::string out = at_ == 0 ? std::string("none") : state_line(server_);
    out += "\n";
    for (const auto& [uid, m] : messages_) out += line_of(m) + "\n";
    return out;
}

lib::Result<std::int64_t> last_step(LocalStore& store) {
    auto state = store.mailbox(kAccount, kMailbox);
    if (!state) return state.take_error();
    return *state ? static_cast<std::int64_t>((*state)->uidnext) - 1 : 0;
}

}  // namespace mail::store::crash
