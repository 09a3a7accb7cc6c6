// The mail kept on this computer: for each account and server mailbox, the
// records the window shows (headers, flags, excerpt source, bodies,
// attachment metadata), each under the mailbox's UIDVALIDITY and its UID,
// and the server state the last sync saw (UIDVALIDITY, UIDNEXT,
// HIGHESTMODSEQ). One SQLite file in write-ahead-log mode; every change is
// one transaction, so a process killed at any point leaves the file with the
// state before or after that change, never a mix.
//
// Bodies over `kInlineBodyLimit` bytes and every attachment's content go to
// the blob store before the transaction that names them, so a record never
// names a blob that is not there (a kill may leave a blob that no record
// names). A record read back equals the record stored: bodies and attachment
// contents are read back from the blob store (an attachment whose blob is
// gone comes back without content, not downloaded).
//
// A file that is not a database, is damaged, or belongs to another program
// is moved aside to "<name>.damaged-<seconds>" with a log line and a new
// store is made in its place: the mail comes back from the server.
//
// One LocalStore object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "runtime/blobstore/blobstore.h"
#include "state/mail.h"

struct sqlite3_stmt;

namespace mail::store {

inline constexpr std::size_t kInlineBodyLimit = 8 * 1024;

// What the server said about a mailbox when it was last synced.
struct MailboxState {
    std::uint32_t uidvalidity = 0;
    std::uint32_t uidnext = 0;
    std::uint64_t highest_modseq = 0;  // 0: the server offers no CONDSTORE

    bool operator==(const MailboxState&) const = default;
};

struct StoredMessage {
    std::uint32_t uid = 0;
    state::MailMessage record;

    bool operator==(const StoredMessage&) const = default;
};

// New flag values of a stored message.
struct FlagChange {
    std::uint32_t uid = 0;
    bool read = false;
    bool starred = false;
};

// One sync of a mailbox, written as one transaction. When `server` has
// another UIDVALIDITY than the one stored, the mailbox's stored messages are
// dropped first: their UIDs name other messages now.
struct MailboxUpdate {
    std::string account;
    std::string mailbox;
    MailboxState server;
    std::vector<StoredMessage> added;  // new, or replacing the same UID
    std::vector<FlagChange> flags;
    std::vector<std::uint32_t> removed;
};

class LocalStore {
public:
    // Opens or makes the store; a damaged or foreign file is set aside and
    // replaced (see above). Fails only when no store can be made at all.
    static lib::Result<std::unique_ptr<LocalStore>> open(const std::filesystem::path& file,
                                                         runtime::blobstore::BlobStore blobs);
    // "<data root>/messages.sqlite" with the default blob store.
    static lib::Result<std::unique_ptr<LocalStore>> open_default();

    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // The stored state of a mailbox; none when it was never synced.
    lib::Result<std::optional<MailboxState>> mailbox(const std::string& account, const std::string& mailbox);

    lib::Status apply(const MailboxUpdate& update);

    // Up to `limit` records of the mailbox, newest UID first, starting below
    // `below_uid` (0: from the newest).
    lib::Result<std::vector<StoredMessage>> newest(const std::string& account, const std::string& mailbox,
                                                   std::size_t limit, std::uint32_t below_uid = 0);
    // Every stored UID of the mailbox with its flags, lowest first.
    lib::Result<std::vector<FlagChange>> flags(const std::string& account, const std::string& mailbox);
    // The lowest stored UID of the mailbox; 0 when none is stored.
    lib::Result<std::uint32_t> lowest_uid(const std::string& account, const std::string& mailbox);
    // Stored records of the account (of one mailbox; empty: every mailbox)
    // whose subject, sender name or address, or text body holds `text`
    // (case aside for ASCII letters everywhere and for other letters in
    // texts of three characters or more), at most `limit`, the most recently
    // stored first.
    lib::Result<std::vector<StoredMessage>> search(const std::string& account, const std::string& mailbox,
                                                   const std::string& text, std::size_t limit);
    // The stored records of these UIDs, in their order; UIDs not stored are
    // left out.
    lib::Result<std::vector<StoredMessage>> by_uid(const std::string& account, const std::string& mailbox,
                                                   const std::vector<std::uint32_t>& uids);
    lib::Result<std::size_t> count(const std::string& account, const std::string& mailbox);

    // The UID and flags under which a message with this id is stored in the
    // mailbox (the highest UID, should there be two); none when it is not
    // stored.
    lib::Result<std::optional<FlagChange>> find(const std::string& account, const std::string& mailbox,
                                                const state::MessageId& id);

    struct Db;

private:
    LocalStore(std::unique_ptr<Db> db, runtime::blobstore::BlobStore blobs);
    // The records of a prepared query's rows (uid, folder, read, starred,
    // head, body, html).
    lib::Result<std::vector<StoredMessage>> records(sqlite3_stmt* st);
    std::unique_ptr<Db> db_;
    runtime::blobstore::BlobStore blobs_;
};

}  // namespace mail::store
