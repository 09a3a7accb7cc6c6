/*
 * Keeps synced mail in one SQLite file: a row per mailbox with its server state, a row per message
 * keyed by account, mailbox and UID, and an fts5 trigram table whose rowid each message row names
 * in doc. Long bodies and downloaded attachments go to the blob store and are named by digest.
 * open creates, upgrades or checks the file, and sets a damaged one aside before one retry. apply
 * writes one sync update in one transaction. newest, search and by_uid all decode rows through
 * records, so their SELECTs list the same columns in the same order.
 */
#include "store/local_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "lib/base/log.h"
#include "lib/base/places.h"
#include "lib/base/search_terms.h"
#include "store/record_codec.h"

namespace mail::store {
namespace {

// Written into a new file's header. A file holding tables under any other id, zero included, is
// set aside as another program's.
constexpr int kApplicationId = 0x5A4D4D53;  // "ZMMS"
// Format 1 had no text index; its messages are dropped on opening (they
// come back from the server), its user-facing decisions were never here.
constexpr std::int64_t kFormat = 2;
// A body kept in the blob store is named in its column by this prefix and
// the digest; any other value is the body itself.
constexpr std::string_view kBlobRef = "blob:";

// messages_id serves find(), which looks a message up by id within a mailbox; the unique doc index
// lets one text row belong to at most one message.
const char kSchema[] =
    "CREATE TABLE mailboxes("
    "  account TEXT NOT NULL, mailbox TEXT NOT NULL,"
    "  uidvalidity INTEGER NOT NULL, uidnext INTEGER NOT NULL, modseq INTEGER NOT NULL,"
    "  PRIMARY KEY(account, mailbox)) WITHOUT ROWID;"
    "CREATE TABLE messages("
    "  account TEXT NOT NULL, mailbox TEXT NOT NULL, uid INTEGER NOT NULL,"
    "  id TEXT NOT NULL, folder INTEGER NOT NULL, read INTEGER NOT NULL, starred INTEGER NOT NULL,"
    "  head TEXT NOT NULL, body TEXT NOT NULL, html TEXT, doc INTEGER NOT NULL,"
    "  PRIMARY KEY(account, mailbox, uid)) WITHOUT ROWID;"
    "CREATE INDEX messages_id ON messages(account, mailbox, id);"
    "CREATE UNIQUE INDEX messages_doc ON messages(doc);"
    // The searchable text of each message (its row is messages.doc): any
    // run of three or more characters is found, case aside.
    "CREATE VIRTUAL TABLE message_text USING fts5(subject, sender, body, tokenize='trigram');";
const char kMeta[] = "CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;";
// Dropping only the two data tables keeps meta, whose format row the upgrade then rewrites.
const char kDropFormat1[] = "DROP TABLE messages; DROP TABLE mailboxes;";

// Owns a prepared statement and finalizes it at scope end; finalizing a null statement does
// nothing, so a Stmt that was never prepared can be destroyed as is.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt() = default;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s); }
};

// Takes the length from sqlite3_column_bytes, so bytes after an embedded NUL are kept; a NULL
// column gives "".
std::string column_text(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// Moves the file and its write-ahead log aside.
void set_aside(const std::filesystem::path& file, const std::string& why) {
    // The suffix is the current Unix time in seconds, shared by all three files so they stay
    // together. A failed rename is swallowed through ec, and the warning is logged either way.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string suffix = ".damaged-" + std::to_string(seconds);
    std::error_code ec;
    for (const char* extra : {"", "-wal", "-shm"}) {
        std::filesystem::path from = file.string() + extra;
        if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, file.string() + suffix + extra, ec);
    }
    lib::log::warn("message store set aside and made anew",
                   {{"file", file.string()}, {"moved_to", file.string() + suffix}, {"reason", why}});
}

}  // namespace

// Owns the connection and closes it on destruction. exec and query_int report only success or
// failure; error() then adds sqlite3_errmsg of the latest failure.
struct LocalStore::Db {
    sqlite3* db = nullptr;
    ~Db() {
        if (db) sqlite3_close_v2(db);
    }
    // The handle stays null only when SQLite could not allocate it, hence the fixed text.
    std::string message() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool prepare(Stmt& st, const char* sql) {
        return sqlite3_prepare_v3(db, sql, -1, 0, &st.s, nullptr) == SQLITE_OK;
    }
    bool query_int(const char* sql, std::int64_t& out) {
        Stmt st;
        if (!prepare(st, sql) || sqlite3_step(st.s) != SQLITE_ROW) return false;
        out = sqlite3_column_int64(st.s, 0);
        return true;
    }
    lib::Error error(const std::string& what) const { return lib::err("message store: " + what + ": " + message()); }
    void rollback_if_open() {
        // Autocommit off means a transaction is open. Rolling back only then lets any failure path
        // call this, whether or not its BEGIN succeeded.
        if (db && !sqlite3_get_autocommit(db)) exec("ROLLBACK");
    }
};

namespace {

// damaged means the file cannot serve as a store and is set aside; failed means opening stops and
// the file is left where it is.
enum class OpenOutcome { opened, damaged, failed };

struct Opened {
    OpenOutcome outcome = OpenOutcome::failed;
    std::unique_ptr<LocalStore::Db> db;
    std::string why;
};

bool is_damage(int code) {
    // Extended result codes are switched on, so the low byte gives the primary code:
    // SQLITE_CORRUPT_VTAB, for one, counts as SQLITE_CORRUPT.
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_FORMAT;
}

Opened try_open(const std::filesystem::path& file) {
    Opened out;
    const std::string name = file.string();
    // Made here so that it is private from the start; SQLite gives its log
    // the same permissions.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        out.why = "could not open " + name + ": " + std::strerror(errno);
        return out;
    }
    ::close(fd);
    auto db = std::make_unique<LocalStore::Db>();
    // NOMUTEX leaves the connection without locking of its own, so it must not be used from two
    // threads at once.
    if (sqlite3_open_v2(name.c_str(), &db->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        out.why = "could not open " + name + ": " + db->message();
        return out;
    }
    sqlite3_extended_result_codes(db->db, 1);
    // Another connection's lock is waited on for up to two seconds before a step fails as busy.
    sqlite3_busy_timeout(db->db, 2000);
    auto fail = [&](const std::string& what) {
        // Classifies by the code of the last failing call, and rolls back any open transaction
        // before handing the outcome back.
        out.outcome = is_damage(sqlite3_errcode(db->db)) ? OpenOutcome::damaged : OpenOutcome::failed;
        out.why = what + ": " + db->message();
        db->rollback_if_open();
        return std::move(out);
    };
    {
        Stmt st;
        if (!db->prepare(st, "PRAGMA journal_mode=WAL") || sqlite3_step(st.s) != SQLITE_ROW) return fail("journal mode");
        // A file that refuses WAL is reported as failed rather than damaged, so it is never moved
        // aside.
        if (column_text(st.s, 0) != "wal") {
            out.why = "write-ahead logging is unavailable";
            return out;
        }
    }
    // In write-ahead-log mode NORMAL keeps every committed transaction over a
    // killed process; only a power loss may take the last ones.
    if (!db->exec("PRAGMA synchronous=NORMAL")) return fail("synchronous mode");
    // IMMEDIATE takes the write lock before anything is read, so creation or upgrade cannot
    // interleave with another process opening the same file.
    if (!db->exec("BEGIN IMMEDIATE")) return fail("lock");
    std::int64_t app_id = 0, tables = 0;
    if (!db->query_int("PRAGMA application_id", app_id) || !db->query_int("SELECT count(*) FROM sqlite_schema", tables))
        return fail("read");
    // A file with neither an application id nor any table, such as one just made by ::open, gets
    // the meta table, the schema, the id and format kFormat in this transaction.
    if (app_id == 0 && tables == 0) {
        std::string sql = std::string(kMeta) + kSchema + "PRAGMA application_id=" + std::to_string(kApplicationId) +
                          ";INSERT INTO meta VALUES('format'," + std::to_string(kFormat) + ");";
        if (!db->exec(sql.c_str())) return fail("create");
        app_id = kApplicationId;
    }
    std::int64_t format = 0;
    if (app_id != kApplicationId) {
        db->rollback_if_open();
        out.outcome = OpenOutcome::damaged;
        out.why = "the file belongs to another program";
        return out;
    }
    // query_int returns false both on an error and when no format row exists.
    const bool read_format = db->query_int("SELECT value FROM meta WHERE name='format'", format);
    if (read_format && format == 1) {
        std::string sql = std::string(kDropFormat1) + kSchema + "UPDATE meta SET value=" + std::to_string(kFormat) +
                          " WHERE name='format';";
        if (!db->exec(sql.c_str())) return fail("upgrade");
        lib::log::info("message store made anew for the text index; the mail comes back from the server",
                       {{"file", name}});
        format = kFormat;
    }
    // Once the id matches, a missing format row or any format other than kFormat counts as damage.
    // Format 3 is reported as written by a newer version; format 0 or a missing row is reported as
    // a damaged header.
    if (!read_format || format != kFormat) {
        if (is_damage(sqlite3_errcode(db->db)) || format != kFormat) {
            db->rollback_if_open();
            out.outcome = OpenOutcome::damaged;
            out.why = format > kFormat ? "the file was written by a newer version" : "the file's header is damaged";
            return out;
        }
        return fail("read");
    }
    // Success comes only after the commit, so a created or upgraded file is either whole or
    // unchanged.
    if (!db->exec("COMMIT")) return fail("commit");
    out.outcome = OpenOutcome::opened;
    out.db = std::move(db);
    return out;
}

}  // namespace

LocalStore::LocalStore(std::unique_ptr<Db> db, runtime::blobstore::BlobStore blobs)
    : db_(std::move(db)), blobs_(std::move(blobs)) {}
LocalStore::~LocalStore() = default;

lib::Result<std::unique_ptr<LocalStore>> LocalStore::open(const std::filesystem::path& file,
                                                          runtime::blobstore::BlobStore blobs) {
    if (file.empty()) return lib::err("message store: no file was given");
    std::error_code ec;
    // A bare file name has no parent; any other path gets its parent folders created first.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return lib::err("message store: could not create " + file.parent_path().string() + ": " + ec.message());
    }
    if (std::filesystem::is_directory(file, ec)) return lib::err("message store: " + file.string() + " is a folder");
    Opened opened = try_open(file);
    // Damage is handled once. The Db is closed first so its files can be renamed, and the second
    // try starts from an empty file that gets a fresh schema; if that try fails too, the error is
    // returned.
    if (opened.outcome == OpenOutcome::damaged) {
        opened.db.reset();
        set_aside(file, opened.why);
        opened = try_open(file);
    }
    if (opened.outcome != OpenOutcome::opened) return lib::err("message store: " + opened.why);
    return std::unique_ptr<LocalStore>(new LocalStore(std::move(opened.db), std::move(blobs)));
}

lib::Result<std::unique_ptr<LocalStore>> LocalStore::open_default() {
    auto root = lib::places::data_root();
    auto blobs = runtime::blobstore::BlobStore::open_default();
    // Either place missing makes opening fail with the same message.
    if (!root || !blobs) return lib::err("message store: no home folder to keep mail in");
    return open(*root / "messages.sqlite", std::move(*blobs));
}

lib::Result<std::optional<MailboxState>> LocalStore::mailbox(const std::string& account, const std::string& mailbox) {
    Stmt st;
    if (!db_->prepare(st, "SELECT uidvalidity, uidnext, modseq FROM mailboxes WHERE account=?1 AND mailbox=?2"))
        return db_->error("read");
    // SQLITE_STATIC lets SQLite read the strings in place, which holds because they outlive st
    // within this call.
    sqlite3_bind_text(st.s, 1, account.data(), static_cast<int>(account.size()), SQLITE_STATIC);
    sqlite3_bind_text(st.s, 2, mailbox.data(), static_cast<int>(mailbox.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st.s);
    // No row means the mailbox was never synced: the result is an empty optional, not an error.
    if (rc == SQLITE_DONE) return std::optional<MailboxState>();
    if (rc != SQLITE_ROW) return db_->error("read");
    MailboxState s;
    // The values are stored as 64-bit integers and narrowed back to the widths they were written
    // from.
    s.uidvalidity = static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 0));
    s.uidnext = static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 1));
    s.highest_modseq = static_cast<std::uint64_t>(sqlite3_column_int64(st.s, 2));
    return std::optional<MailboxState>(s);
}

namespace {

// The column value of a body: itself when short, else a reference to the
// blob it was put in.
lib::Result<std::string> body_column(const runtime::blobstore::BlobStore& blobs, const std::string& body) {
    // A short body that happens to begin with "blob:" also goes to the blob store, so body_of
    // never takes typed text for a reference: "blob:ab" is stored as the prefix plus its own
    // digest.
    if (body.size() <= kInlineBodyLimit && body.compare(0, kBlobRef.size(), kBlobRef) != 0) return body;
    auto digest = blobs.put(body);
    if (!digest) return digest.take_error();
    return std::string(kBlobRef) + *digest;
}

lib::Result<std::string> body_of(const runtime::blobstore::BlobStore& blobs, std::string column) {
    // Any column that does not start with the prefix is the body itself, "" included.
    if (column.compare(0, kBlobRef.size(), kBlobRef) != 0) return column;
    auto bytes = blobs.get(std::string_view(column).substr(kBlobRef.size()));
    if (!bytes) return lib::err("message store: a stored body is missing from the blob store");
    return std::string(bytes->begin(), bytes->end());
}

void bind_text(sqlite3_stmt* s, int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, which a temporary argument such as the joined
    // sender name needs.
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

lib::Status LocalStore::apply(const MailboxUpdate& update) {
    // Blobs first: a record written below never names a missing one.
    struct Row {
        std::string head, body;
        std::optional<std::string> html;
    };
    std::vector<Row> rows;
    rows.reserve(update.added.size());
    // Digests line up with the record's attachments by position, with an empty slot for each
    // attachment not downloaded; records() reads them back by the same index.
    for (const StoredMessage& m : update.added) {
        Row row;
        std::vector<std::optional<std::string>> digests;
        for (const state::MessageAttachment& a : m.record.attachments) {
            if (!a.downloaded) {
                digests.emplace_back();
                continue;
            }
            auto digest = blobs_.put(std::span<const std::uint8_t>(a.content));
            if (!digest) return digest.take_error();
            digests.emplace_back(std::move(*digest));
        }
        row.head = encode_record_head(m.record, digests);
        auto body = body_column(blobs_, m.record.body);
        if (!body) return body.take_error();
        row.body = std::move(*body);
        if (m.record.html_body) {
            auto html = body_column(blobs_, *m.record.html_body);
            if (!html) return html.take_error();
            row.html = std::move(*html);
        }
        rows.push_back(std::move(row));
    }

    // Everything from here to COMMIT is one transaction, and any failure rolls all of it back.
    if (!db_->exec("BEGIN IMMEDIATE")) return db_->error("begin");
    auto failed = [&](const char* what) -> lib::Status {
        lib::Error e = db_->error(what);
        db_->rollback_if_open();
        return e;
    };
    auto before = mailbox(update.account, update.mailbox);
    if (!before) return failed("read");
    // A new UIDVALIDITY makes every stored UID of the mailbox invalid. The text rows are deleted
    // first, because that delete finds them through messages.doc.
    if (*before && (*before)->uidvalidity != update.server.uidvalidity) {
        for (const char* sql : {"DELETE FROM message_text WHERE rowid IN "
                                "(SELECT doc FROM messages WHERE account=?1 AND mailbox=?2)",
                                "DELETE FROM messages WHERE account=?1 AND mailbox=?2"}) {
            Stmt drop;
            if (!db_->prepare(drop, sql)) return failed("drop");
            bind_text(drop.s, 1, update.account);
            bind_text(drop.s, 2, update.mailbox);
            if (sqlite3_step(drop.s) != SQLITE_DONE) return failed("drop");
        }
    }
    {
        Stmt st;
        // The mailbox row is written even when nothing else changes, so the stored state always
        // follows the last applied update.
        if (!db_->prepare(st, "INSERT OR REPLACE INTO mailboxes VALUES(?1, ?2, ?3, ?4, ?5)")) return failed("write");
        bind_text(st.s, 1, update.account);
        bind_text(st.s, 2, update.mailbox);
        sqlite3_bind_int64(st.s, 3, update.server.uidvalidity);
        sqlite3_bind_int64(st.s, 4, update.server.uidnext);
        sqlite3_bind_int64(st.s, 5, static_cast<sqlite3_int64>(update.server.highest_modseq));
        if (sqlite3_step(st.s) != SQLITE_DONE) return failed("write");
    }
    // The text row of a stored UID goes with it.
    Stmt untext;
    // The statement is prepared only when some UID will be written or removed, the only cases that
    // call drop_text.
    if (!update.added.empty() || !update.removed.empty()) {
        if (!db_->prepare(untext,
                          "DELETE FROM message_text WHERE rowid="
                          "(SELECT doc FROM messages WHERE account=?1 AND mailbox=?2 AND uid=?3)"))
            return failed("write");
        bind_text(untext.s, 1, update.account);
        bind_text(untext.s, 2, update.mailbox);
    }
    // Deletes the text row of a stored UID. For an unknown UID the subquery yields NULL and
    // nothing is deleted.
    auto drop_text = [&](std::uint32_t uid) {
        sqlite3_bind_int64(untext.s, 3, uid);
        const bool done = sqlite3_step(untext.s) == SQLITE_DONE;
        sqlite3_reset(untext.s);
        return done;
    };
    if (!update.added.empty()) {
        Stmt st, text;
        if (!db_->prepare(st, "INSERT OR REPLACE INTO messages VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)") ||
            !db_->prepare(text, "INSERT INTO message_text(subject, sender, body) VALUES(?1, ?2, ?3)"))
            return failed("write");
        bind_text(st.s, 1, update.account);
        bind_text(st.s, 2, update.mailbox);
        for (std::size_t i = 0; i < update.added.size(); ++i) {
            const StoredMessage& m = update.added[i];
            // An added UID that is already stored loses its old text row here, before INSERT OR
            // REPLACE overwrites the message row that named it.
            if (!drop_text(m.uid)) return failed("write");
            bind_text(text.s, 1, m.record.subject);
            bind_text(text.s, 2, m.record.from.name + " " + m.record.from.address);
            bind_text(text.s, 3, m.record.body);
            if (sqlite3_step(text.s) != SQLITE_DONE) return failed("write");
            sqlite3_reset(text.s);
            // The rowid of the text row just inserted becomes this message's doc, the link that
            // search joins on.
            sqlite3_bind_int64(st.s, 11, sqlite3_last_insert_rowid(db_->db));
            sqlite3_bind_int64(st.s, 3, m.uid);
            bind_text(st.s, 4, m.record.id.text());
            sqlite3_bind_int(st.s, 5, static_cast<int>(m.record.folder));
            sqlite3_bind_int(st.s, 6, m.record.read ? 1 : 0);
            sqlite3_bind_int(st.s, 7, m.record.starred ? 1 : 0);
            bind_text(st.s, 8, rows[i].head);
            bind_text(st.s, 9, rows[i].body);
            if (rows[i].html) {
                bind_text(st.s, 10, *rows[i].html);
            } else {
                sqlite3_bind_null(st.s, 10);
            }
            if (sqlite3_step(st.s) != SQLITE_DONE) return failed("write");
            sqlite3_reset(st.s);
        }
    }
    // Flags are applied after additions, so a flag change for a UID added in the same update lands
    // on the new row; a UID that is not stored updates nothing.
    if (!update.flags.empty()) {
        Stmt st;
        if (!db_->prepare(st, "UPDATE messages SET read=?3, starred=?4 WHERE account=?1 AND mailbox=?2 AND uid=?5"))
            return failed("write");
        bind_text(st.s, 1, update.account);
        bind_text(st.s, 2, update.mailbox);
        for (const FlagChange& f : update.flags) {
            sqlite3_bind_int(st.s, 3, f.read ? 1 : 0);
            sqlite3_bind_int(st.s, 4, f.starred ? 1 : 0);
            sqlite3_bind_int64(st.s, 5, f.uid);
            if (sqlite3_step(st.s) != SQLITE_DONE) return failed("write");
            sqlite3_reset(st.s);
        }
    }
    // Removals come last, so a UID both added and removed in one update ends up removed.
    if (!update.removed.empty()) {
        Stmt st;
        if (!db_->prepare(st, "DELETE FROM messages WHERE account=?1 AND mailbox=?2 AND uid=?3")) return failed("write");
        bind_text(st.s, 1, update.account);
        bind_text(st.s, 2, update.mailbox);
        for (std::uint32_t uid : update.removed) {
            if (!drop_text(uid)) return failed("write");
            sqlite3_bind_int64(st.s, 3, uid);
            if (sqlite3_step(st.s) != SQLITE_DONE) return failed("write");
            sqlite3_reset(st.s);
        }
    }
    if (!db_->exec("COMMIT")) return failed("commit");
    return lib::ok_status();
}

lib::Result<std::vector<StoredMessage>> LocalStore::newest(const std::string& account, const std::string& mailbox,
                                                           std::size_t limit, std::uint32_t below_uid) {
    Stmt st;
    if (!db_->prepare(st,
                      "SELECT uid, folder, read, starred, head, body, html FROM messages "
                      "WHERE account=?1 AND mailbox=?2 AND uid<?3 ORDER BY uid DESC LIMIT ?4"))
        return db_->error("read");
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, mailbox);
    // below_uid 0 means no bound, since 2^33 is above every 32-bit UID. For example, limit 50 and
    // below_uid 1000 give UIDs from 999 downward, at most 50 of them.
    sqlite3_bind_int64(st.s, 3, below_uid == 0 ? (std::int64_t{1} << 33) : std::int64_t{below_uid});
    sqlite3_bind_int64(st.s, 4, static_cast<sqlite3_int64>(limit));
    return records(st.s);
}

// Steps st to the end and decodes each row by column position, so every SELECT passed here must
// list uid, folder, read, starred, head, body and html in that order. The first row that cannot be
// decoded ends the read with its error.
lib::Result<std::vector<StoredMessage>> LocalStore::records(sqlite3_stmt* st) {
    std::vector<StoredMessage> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto head = decode_record_head(column_text(st, 4));
        if (!head) return head.take_error();
        StoredMessage m;
        m.uid = static_cast<std::uint32_t>(sqlite3_column_int64(st, 0));
        m.record = std::move(head->message);
        // A folder index outside the known roles fails the whole read.
        auto folder = state::folder_role_from_index(static_cast<std::uint64_t>(sqlite3_column_int64(st, 1)));
        if (!folder) return lib::err("a stored message record is damaged");
        m.record.folder = *folder;
        m.record.read = sqlite3_column_int(st, 2) != 0;
        m.record.starred = sqlite3_column_int(st, 3) != 0;
        auto body = body_of(blobs_, column_text(st, 5));
        if (!body) return body.take_error();
        m.record.body = std::move(*body);
        if (sqlite3_column_type(st, 6) != SQLITE_NULL) {
            auto html = body_of(blobs_, column_text(st, 6));
            if (!html) return html.take_error();
            m.record.html_body = std::move(*html);
        }
        for (std::size_t i = 0; i < m.record.attachments.size(); ++i) {
            state::MessageAttachment& a = m.record.attachments[i];
            // An attachment without a stored digest is left as the head describes it. One whose
            // blob is missing is left the same way, without failing the read.
            if (i >= head->blobs.size() || !head->blobs[i]) continue;
            if (auto bytes = blobs_.get(*head->blobs[i])) {
                a.content = std::move(*bytes);
                a.downloaded = true;
            }
        }
        out.push_back(std::move(m));
    }
    if (rc != SQLITE_DONE) return db_->error("read");
    return out;
}

namespace {

// Whether the text has at least three characters (UTF-8 lead bytes), the
// shortest run the trigram index can look up.
bool indexable(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "ab" counts 2 and goes
    // to LIKE; "日本語" is nine bytes but counts 3 and is indexed.
    std::size_t chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    return chars >= 3;
}

// Wraps the term in % and escapes %, _ and the backslash with a backslash, matching the query's
// ESCAPE '\': "5%" becomes "%5\%%".
std::string like_pattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

}  // namespace

lib::Result<std::vector<StoredMessage>> LocalStore::search(const std::string& account, const std::string& mailbox,
                                                           const std::string& text, std::size_t limit) {
    // Every term somewhere in the message: terms of three characters or
    // more through the trigram index, each as one phrase; shorter ones by
    // LIKE over the three columns.
    const std::vector<std::string> terms = lib::search_terms(text);
    // No terms finds nothing rather than every message.
    if (terms.empty()) return std::vector<StoredMessage>{};
    std::string match;
    std::vector<std::string> likes;
    for (const std::string& t : terms) {
        if (!indexable(t)) {
            likes.push_back(like_pattern(t));
            continue;
        }
        if (!match.empty()) match += " AND ";
        match += '"';
        // Each indexed term becomes one fts5 string with its inner quotes doubled, so it matches
        // as one phrase: a"b becomes "a""b".
        for (char c : t) match += c == '"' ? std::string("\"\"") : std::string(1, c);
        match += '"';
    }
    std::string where;
    // Parameters 1 to 3 are account, mailbox and limit; the match string, then each LIKE pattern,
    // take 4 onward. The binding below must walk them in this same order. Each LIKE parameter
    // appears three times in the SQL but is bound once.
    int param = 4;
    if (!match.empty()) where = "message_text MATCH ?" + std::to_string(param++);
    for (std::size_t i = 0; i < likes.size(); ++i) {
        const std::string p = "?" + std::to_string(param++);
        if (!where.empty()) where += " AND ";
        where += "(message_text.subject LIKE " + p + " ESCAPE '\\' OR message_text.sender LIKE " + p +
                 " ESCAPE '\\' OR message_text.body LIKE " + p + " ESCAPE '\\')";
    }
    // Walking the index newest row first lets the limit end the walk early.
    const std::string sql =
        "SELECT m.uid, m.folder, m.read, m.starred, m.head, m.body, m.html "
        "FROM message_text JOIN messages m ON m.doc=message_text.rowid "
        "WHERE (" + where + ") AND m.account=?1 AND (?2='' OR m.mailbox=?2) "
        "ORDER BY message_text.rowid DESC LIMIT ?3";
    // A mailbox of "" searches every mailbox of the account. For the terms ab and report, the
    // WHERE becomes MATCH ?4 with "report" and a LIKE on ?5 with "%ab%".
    Stmt st;
    if (!db_->prepare(st, sql.c_str())) return db_->error("search");
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, mailbox);
    sqlite3_bind_int64(st.s, 3, static_cast<sqlite3_int64>(limit));
    param = 4;
    if (!match.empty()) bind_text(st.s, param++, match);
    for (const std::string& l : likes) bind_text(st.s, param++, l);
    return records(st.s);
}

// Results follow the order of uids: a UID that is not stored adds nothing, and a repeated one is
// read twice. The reset before rebinding lets the same statement run for the next UID.
lib::Result<std::vector<StoredMessage>> LocalStore::by_uid(const std::string& account, const std::string& mailbox,
                                                           const std::vector<std::uint32_t>& uids) {
    std::vector<StoredMessage> out;
    Stmt st;
    if (!db_->prepare(st,
                      "SELECT uid, folder, read, starred, head, body, html FROM messages "
                      "WHERE account=?1 AND mailbox=?2 AND uid=?3"))
        return db_->error("read");
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, mailbox);
    for (std::uint32_t uid : uids) {
        sqlite3_bind_int64(st.s, 3, uid);
        auto got = records(st.s);
        if (!got) return got.take_error();
        for (StoredMessage& m : *got) out.push_back(std::move(m));
        sqlite3_reset(st.s);
    }
    return out;
}

// Every stored UID with its flags, lowest UID first, in FlagChange form.
lib::Result<std::vector<FlagChange>> LocalStore::flags(const std::string& account, const std::string& mailbox) {
    Stmt st;
    if (!db_->prepare(st, "SELECT uid, read, starred FROM messages WHERE account=?1 AND mailbox=?2 ORDER BY uid"))
        return db_->error("read");
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, mailbox);
    std::vector<FlagChange> out;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
        out.push_back(FlagChange{static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 0)),
                                 sqlite3_column_int(st.s, 1) != 0, sqlite3_column_int(st.s, 2) != 0});
    if (rc != SQLITE_DONE) return db_->error("read");
    return out;
}

// min over no rows is NULL, which sqlite3_column_int64 reads as 0, so an empty mailbox gives 0.
lib::Result<std::uint32_t> LocalStore::lowest_uid(const std::string& account, const std::string& mailbox) {
    Stmt st;
    if (!db_->prepare(st, "SELECT min(uid) FROM messages WHERE account=?1 AND mailbox=?2")) return db_->error("read");
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, mailbox);
    if (sqlite3_step(st.s) != SQLITE_ROW) return db_->error("read");
    return static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 0));
}

lib::Result<std::size_t> LocalStore::count(const std::string& account, const std::string& mailbox) {
    Stmt st;
    if (!db_->prepare(st, "SELECT count(*) FROM messages WHERE account=?1 AND mailbox=?2")) return db_->error("read");
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, mailbox);
    if (sqlite3_step(st.s) != SQLITE_ROW) return db_->error("read");
    return static_cast<std::size_t>(sqlite3_column_int64(st.s, 0));
}

// When several UIDs carry the same message id, the highest one wins; no match gives an empty
// optional.
lib::Result<std::optional<FlagChange>> LocalStore::find(const std::string& account, const std::string& mailbox,
                                                        const state::MessageId& id) {
    Stmt st;
    if (!db_->prepare(st,
                      "SELECT uid, read, starred FROM messages WHERE account=?1 AND mailbox=?2 AND id=?3 "
                      "ORDER BY uid DESC LIMIT 1"))
        return db_->error("read");
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, mailbox);
    bind_text(st.s, 3, id.text());
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) return std::optional<FlagChange>();
    if (rc != SQLITE_ROW) return db_->error("read");
    return std::optional<FlagChange>(FlagChange{static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 0)),
                                                sqlite3_column_int(st.s, 1) != 0, sqlite3_column_int(st.s, 2) != 0});
}

}  // namespace mail::store
