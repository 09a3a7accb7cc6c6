// The numbered syncs of the message store's crash test, shared by the test
// and by the child process it kills, and the expected content after each.
// Sync i adds UID i, changes the flags of UID i-1, removes an older UID on
// every fourth and moves to a new UIDVALIDITY on every 150th (which drops
// the mailbox's messages), so a store holding part of a sync shows it. Some
// bodies and every third attachment go to the blob store.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "store/local_store.h"

namespace mail::store::crash {

inline constexpr const char* kAccount = "crash@example.org";
inline constexpr const char* kMailbox = "INBOX";

MailboxUpdate sync_step(std::int64_t i);

// The stored content as text: the mailbox state, then one line per message
// (UID, flags, subject, body length, attachment sizes), lowest UID first.
lib::Result<std::string> dump(LocalStore& store);

// What the store holds after syncs 1..n, in the form `dump` writes, kept in
// memory and advanced one sync at a time.
class Expected {
public:
    void advance_to(std::int64_t n);
    std::int64_t at() const { return at_; }
    std::string dump() const;

private:
    std::int64_t at_ = 0;
    MailboxState server_;
    std::map<std::uint32_t, std::string> lines_;
    std::map<std::uint32_t, StoredMessage> messages_;
};

// The number of the last sync the store holds: UIDNEXT - 1 (0 when none).
lib::Result<std::int64_t> last_step(LocalStore& store);

}  // namespace mail::store::crash
