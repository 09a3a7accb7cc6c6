/*
 * Keeps a local copy of each folder's newest mail in step with the IMAP server, and answers list,
 * page and search requests from that copy. Every store access runs under access.lock, and no guard
 * is held across a co_await, so server round trips never hold the lock. sync_folder compares the
 * server's UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ with the kept MailboxState. From that it chooses
 * between doing no server work, fetching new UIDs plus checking flags and removals, or starting
 * over from the newest UIDs. older_page and search_server rely on it and fetch only what the store
 * lacks. Failed store writes are logged, and the fetched records are returned anyway.
 */
#include "engine/folder_sync.h"

#include <algorithm>
#include <asio.hpp>
#include <set>

#include "engine/fetch_spool.h"
#include "engine/imap_rules.h"
#include "lib/base/log.h"
#include "lib/base/search_terms.h"
#include "lib/imap/session.h"
#include "validate/connection_error.h"

namespace mail::engine {
namespace {

using lib::imap::Session;

// At most this many records whose flags changed below the newest page are
// answered with a sync.
constexpr std::size_t kChangedBeyondNewest = 1000;

// Only a connection failure is reworded; other session errors keep their message.
lib::Error failure(const Session& session, lib::Error error) {
    if (session.last_failure_was_connection()) error.message = validate::describe_connection_error(error.message);
    return error;
}

std::vector<state::MailMessage> records_of(std::vector<store::StoredMessage> stored) {
    std::vector<state::MailMessage> out;
    out.reserve(stored.size());
    for (store::StoredMessage& m : stored) out.push_back(std::move(m.record));
    return out;
}

// Takes access.lock itself, so callers run it outside their own guards.
lib::Result<std::vector<state::MailMessage>> newest_stored(StoreAccess access, const std::string& account,
                                                           const std::string& mailbox) {
    std::lock_guard hold(access.lock);
    auto stored = access.store.newest(account, mailbox, kFetchLimit);
    if (!stored) return stored.take_error();
    return records_of(std::move(*stored));
}

}  // namespace

lib::Result<std::vector<state::MailMessage>> stored_folder(StoreAccess access, const std::string& account,
                                                           state::FolderRole role) {
    return newest_stored(access, account, std::string(state::folder_role_imap_mailbox(role)));
}

lib::Result<std::vector<state::MailMessage>> stored_starred(StoreAccess access, const std::string& account) {
    // Each distinct mailbox is walked once, newest UID first, until kStarredLimit records in total
    // are found. The result is then sorted newest date first; the sort is stable, so equal dates
    // keep that walk order.
    std::vector<state::MailMessage> out;
    std::set<std::string> mailboxes;
    std::lock_guard hold(access.lock);
    for (state::FolderRole role : state::kFolderRoles) {
        const std::string mailbox(state::folder_role_imap_mailbox(role));
        if (!mailboxes.insert(mailbox).second) continue;  // Starred is the Inbox's mailbox
        auto flags = access.store.flags(account, mailbox);
        if (!flags) return flags.take_error();
        for (auto it = flags->rbegin(); it != flags->rend() && out.size() < kStarredLimit; ++it) {
            if (!it->starred) continue;
            // newest(…, 1, uid + 1) returns the one kept record below uid + 1. For UID 40 that may
            // be 39 when 40 is not kept, hence the UID check.
            auto one = access.store.newest(account, mailbox, 1, it->uid + 1);
            if (!one) return one.take_error();
            if (!one->empty() && one->front().uid == it->uid) out.push_back(std::move(one->front().record));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const state::MailMessage& a, const state::MailMessage& b) { return a.date > b.date; });
    if (out.size() > kStarredLimit) out.resize(kStarredLimit);
    return out;
}

asio::awaitable<lib::Result<std::vector<state::MailMessage>>> sync_folder(Session& session, StoreAccess access,
                                                                          const std::string& account,
                                                                          state::FolderRole role,
                                                                          std::int64_t fallback_minute,
                                                                          std::vector<state::MessageId>* removed) {
    const std::string mailbox(state::folder_role_imap_mailbox(role));
    // Dovecot and others report HIGHESTMODSEQ only to a client that asks.
    auto condstore = co_await session.offers("CONDSTORE");
    if (!condstore) co_return failure(session, condstore.take_error());
    auto selected = co_await session.select(mailbox, *condstore);
    if (!selected) co_return failure(session, selected.take_error());
    // Both values are needed to tell whether the kept copy still matches the server.
    if (!selected->uid_validity || !selected->uid_next) co_return lib::err("the server gave no UIDVALIDITY or UIDNEXT for " + mailbox);

    store::MailboxUpdate update;
    update.account = account;
    update.mailbox = mailbox;
    update.server.uidvalidity = *selected->uid_validity;
    update.server.uidnext = *selected->uid_next;
    // 0 stands for no HIGHESTMODSEQ from the server.
    update.server.highest_modseq = selected->highest_modseq.value_or(0);

    std::optional<store::MailboxState> before;
    std::vector<store::FlagChange> known;
    {
        std::lock_guard hold(access.lock);
        auto state = access.store.mailbox(account, mailbox);
        if (!state) co_return state.take_error();
        before = *state;
        if (before && before->uidvalidity == update.server.uidvalidity) {
            // An equal UIDVALIDITY and UIDNEXT, plus an equal nonzero HIGHESTMODSEQ, are taken to
            // mean nothing changed, so the kept newest page is returned with no further command.
            // Without a mod-sequence this shortcut is never taken.
            if (before->uidnext == update.server.uidnext && update.server.highest_modseq != 0 &&
                before->highest_modseq == update.server.highest_modseq) {
                auto stored = access.store.newest(account, mailbox, kFetchLimit);
                if (!stored) co_return stored.take_error();
                co_return records_of(std::move(*stored));
            }
            // The kept UIDs with their flags, ascending by UID, as the front/back range and the
            // lower_bound below rely on.
            auto flags = access.store.flags(account, mailbox);
            if (!flags) co_return flags.take_error();
            known = std::move(*flags);
        }
    }
    // A changed or missing UIDVALIDITY starts over from the newest UIDs of the whole mailbox.
    const bool continuing = before && before->uidvalidity == update.server.uidvalidity;

    std::vector<std::uint32_t> wanted;
    if (!continuing) {
        auto all = co_await session.uid_search("ALL");
        if (!all) co_return failure(session, all.take_error());
        wanted = newest_uids(std::move(*all));
    } else {
        // Only a grown UIDNEXT can bring new mail.
        if (update.server.uidnext > before->uidnext) {
            // "n:*" also names the highest UID when it is below n.
            auto fresh = co_await session.uid_search("UID " + std::to_string(before->uidnext) + ":*");
            if (!fresh) co_return failure(session, fresh.take_error());
            // With kept UIDNEXT 50 and highest UID 45, "50:*" answers 45, which is already kept
            // and is dropped here.
            std::erase_if(*fresh, [&](std::uint32_t uid) { return uid < before->uidnext; });
            wanted = newest_uids(std::move(*fresh));
        }
        if (!known.empty()) {
            // The kept range runs from the lowest to the highest kept UID; any UID in it the
            // server no longer lists is a removal.
            const std::uint32_t first = known.front().uid, last = known.back().uid;
            auto present = co_await session.uid_search("UID " + std::to_string(first) + ":" + std::to_string(last));
            if (!present) co_return failure(session, present.take_error());
            std::set<std::uint32_t> there(present->begin(), present->end());
            for (const store::FlagChange& k : known)
                if (!there.count(k.uid)) update.removed.push_back(k.uid);
            // With a mod-sequence, only flags changed since the kept one are asked for, e.g. since
            // 900 when the server is at 950. Otherwise 0 asks for every flag in the range.
            const std::uint64_t since =
                update.server.highest_modseq != 0 ? before->highest_modseq : std::uint64_t{0};
            auto flags = co_await session.uid_fetch_flags(first, last, since);
            if (!flags) co_return failure(session, flags.take_error());
            for (const lib::imap::FetchData& f : *flags) {
                auto at = std::lower_bound(known.begin(), known.end(), *f.uid,
                                           [](const store::FlagChange& k, std::uint32_t uid) { return k.uid < uid; });
                // Only UIDs that are kept and still present count, and only flags that differ are
                // written.
                if (at == known.end() || at->uid != *f.uid || !there.count(*f.uid)) continue;
                const bool read = f.has_flag("\\Seen"), starred = f.has_flag("\\Flagged");
                if (read != at->read || starred != at->starred) update.flags.push_back({*f.uid, read, starred});
            }
        }
    }
    if (!wanted.empty()) {
        // New mail goes through the spooled fetch, so large messages are not held in memory.
        auto fetched = co_await fetch_messages(session, wanted, role, fallback_minute, access.spool);
        if (!fetched) co_return failure(session, fetched.take_error());
        update.added = std::move(*fetched);
    }
    {
        std::lock_guard hold(access.lock);
        // The leaving records are read before apply() removes them, so their ids can still be
        // reported.
        std::vector<store::StoredMessage> leaving;
        if (removed != nullptr && !update.removed.empty()) {
            auto stored = access.store.by_uid(account, mailbox, update.removed);
            if (stored) leaving = std::move(*stored);
        }
        // On a failed write only the fetched records are returned, not the kept page.
        if (auto written = access.store.apply(update); !written) {
            // The mail is shown all the same; the next sync tries again.
            lib::log::warn("could not keep fetched mail on this computer", {{"error", written.error()}});
            co_return records_of(std::move(update.added));
        }
        // A message still kept under another UID of the mailbox stays.
        for (const store::StoredMessage& m : leaving) {
            auto again = access.store.find(account, mailbox, m.record.id);
            if (again && !*again) removed->push_back(m.record.id);
        }
    }
    auto newest = newest_stored(access, account, mailbox);
    // Without flag changes the newest page alone is the answer.
    if (!newest || update.flags.empty()) co_return newest;
    // Flags changed below the newest page: those records too, so that older
    // mail already shown follows the server.
    std::lock_guard hold(access.lock);
    std::set<state::MessageId> listed;
    for (const state::MailMessage& m : *newest) listed.insert(m.id);
    // taken counts only records added below the page, up to kChangedBeyondNewest; records already
    // listed or no longer kept are skipped.
    std::size_t taken = 0;
    for (const store::FlagChange& change : update.flags) {
        if (taken == kChangedBeyondNewest) break;
        // The same lookup as in stored_starred: the one record below uid + 1, used only if its UID
        // matches.
        auto one = access.store.newest(account, mailbox, 1, change.uid + 1);
        if (!one) co_return one.take_error();
        if (one->empty() || one->front().uid != change.uid || listed.count(one->front().record.id)) continue;
        newest->push_back(std::move(one->front().record));
        ++taken;
    }
    co_return newest;
}

asio::awaitable<lib::Result<OlderPage>> older_page(Session& session, StoreAccess access, const std::string& account,
                                                   state::FolderRole role, std::int64_t fallback_minute,
                                                   std::size_t limit) {
    const std::string mailbox(state::folder_role_imap_mailbox(role));
    std::optional<store::MailboxState> kept;
    std::uint32_t lowest = 0;
    {
        std::lock_guard hold(access.lock);
        auto state = access.store.mailbox(account, mailbox);
        if (!state) co_return state.take_error();
        kept = *state;
        auto first = access.store.lowest_uid(account, mailbox);
        if (!first) co_return first.take_error();
        lowest = *first;
    }
    // A mailbox already selected is taken to be under the kept UIDVALIDITY; otherwise it is
    // selected and the value compared.
    bool open = kept && session.selected_mailbox() == mailbox;
    if (kept && !open) {
        auto selected = co_await session.select(mailbox);
        if (!selected) co_return failure(session, selected.take_error());
        open = selected->uid_validity == kept->uidvalidity;
    }
    if (!open) {
        // Nothing kept yet, or kept under another UIDVALIDITY: the newest page.
        auto newest = co_await sync_folder(session, access, account, role, fallback_minute);
        if (!newest) co_return newest.take_error();
        co_return OlderPage{std::move(*newest), false};
    }
    // A lowest kept UID of 0 or 1 leaves nothing below, so this is the last page.
    if (lowest <= 1) co_return OlderPage{{}, true};
    auto below = co_await session.uid_search("UID 1:" + std::to_string(lowest - 1));
    if (!below) co_return failure(session, below.take_error());
    std::erase_if(*below, [&](std::uint32_t uid) { return uid >= lowest; });
    // It is the last page when the rest fits: 30 UIDs below with a limit of 50 ends the list.
    const bool last_page = below->size() <= limit;
    // Of the UIDs below, the newest `limit` ones are fetched: the page just older than what is
    // kept.
    const std::vector<std::uint32_t> wanted = newest_uids(std::move(*below), limit);
    // The kept server state is passed back as it was, and only added is filled.
    store::MailboxUpdate update{account, mailbox, *kept, {}, {}, {}};
    if (!wanted.empty()) {
        auto fetched = co_await fetch_messages(session, wanted, role, fallback_minute, access.spool);
        if (!fetched) co_return failure(session, fetched.take_error());
        update.added = std::move(*fetched);
    }
    std::vector<state::MailMessage> records;
    // Records are copied because update.added is still written to the store below.
    for (const store::StoredMessage& m : update.added) records.push_back(m.record);
    {
        std::lock_guard hold(access.lock);
        // A failed write is logged, and the page is shown all the same.
        if (auto written = access.store.apply(update); !written)
            lib::log::warn("could not keep fetched mail on this computer", {{"error", written.error()}});
    }
    co_return OlderPage{std::move(records), last_page};
}

lib::Result<std::vector<state::MailMessage>> search_stored(StoreAccess access, const std::string& account,
                                                           const std::string& text) {
    std::lock_guard hold(access.lock);
    auto found = access.store.search(account, "", text, kStoredSearchLimit);
    if (!found) return found.take_error();
    return records_of(std::move(*found));
}

asio::awaitable<lib::Result<std::vector<state::MailMessage>>> search_server(Session& session, StoreAccess access,
                                                                            const std::string& account,
                                                                            state::FolderRole role,
                                                                            const std::string& text,
                                                                            std::int64_t fallback_minute) {
    const std::string mailbox(state::folder_role_imap_mailbox(role));
    // Syncing first selects the mailbox and keeps its state, which the update below needs.
    auto synced = co_await sync_folder(session, access, account, role, fallback_minute);
    if (!synced) co_return synced.take_error();
    // Every term of the query (a word or a quoted phrase), as the local
    // search reads it: one TEXT criterion each, all of which must hold.
    const std::vector<std::string> terms = lib::search_terms(text);
    // A query with no terms sends no SEARCH.
    if (terms.empty()) co_return std::vector<state::MailMessage>{};
    std::string criteria = "CHARSET UTF-8";
    for (const std::string& term : terms) {
        std::string quoted = "\"";
        // CR, LF and NUL cannot appear in an IMAP quoted string, so they become spaces; quote and
        // backslash get a backslash. The term say "a" is sent as TEXT "say \"a\"".
        for (char c : term) {
            if (c == '\r' || c == '\n' || c == '\0') c = ' ';
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        criteria += " TEXT " + quoted + '"';
    }
    auto found = co_await session.uid_search(criteria);
    if (!found) co_return failure(session, found.take_error());
    // Only the UIDs that newest_uids keeps are looked up and fetched.
    const std::vector<std::uint32_t> matches = newest_uids(std::move(*found));
    std::optional<store::MailboxState> kept;
    std::vector<std::uint32_t> missing;
    {
        std::lock_guard hold(access.lock);
        auto state = access.store.mailbox(account, mailbox);
        if (!state) co_return state.take_error();
        kept = *state;
        // Matches not yet in the store are the ones to fetch.
        auto stored = access.store.by_uid(account, mailbox, matches);
        if (!stored) co_return stored.take_error();
        std::set<std::uint32_t> have;
        for (const store::StoredMessage& m : *stored) have.insert(m.uid);
        for (std::uint32_t uid : matches)
            if (!have.count(uid)) missing.push_back(uid);
    }
    // Without a kept state there is no update to write the fetched records into.
    if (!kept) co_return lib::err("the mailbox " + mailbox + " was not kept");
    if (!missing.empty()) {
        // stored_from_fetch turns the answers into records for the UIDs in missing.
        auto fetched = co_await session.uid_fetch(missing);
        if (!fetched) co_return failure(session, fetched.take_error());
        store::MailboxUpdate update{account, mailbox, *kept, {}, {}, {}};
        update.added = stored_from_fetch(*fetched, missing, role, fallback_minute);
        std::lock_guard hold(access.lock);
        if (auto written = access.store.apply(update); !written) {
            lib::log::warn("could not keep fetched mail on this computer", {{"error", written.error()}});
            co_return records_of(std::move(update.added));
        }
    }
    // The answer is read back from the store, so fetched matches and matches already kept come
    // together.
    std::lock_guard hold(access.lock);
    auto records = access.store.by_uid(account, mailbox, matches);
    if (!records) co_return records.take_error();
    co_return records_of(std::move(*records));
}

}  // namespace mail::engine
