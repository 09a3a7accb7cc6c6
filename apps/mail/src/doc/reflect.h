// Server results into the mailbox document, and the document into the
// in-memory message store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/mailbox.h"
#include "lib/base/result.h"
#include "state/draft.h"
#include "state/mail.h"
#include "state/message_store.h"
#include "state/recipients.h"

namespace mail::doc {

// Records a message the server reported: present unless purged; its read
// and starred values are the server's, except where the user's decision has
// not reached the server yet (is_unsent), which keeps the document's value;
// a server value equal to an unsent decision confirms it. The folder is
// written only where the document has none yet.
void upsert_fetched(Tx& d, const state::MailMessage& message);
// The same for a batch, as one change of the document.
lib::Status upsert_fetched(Doc& d, const std::vector<state::MailMessage>& messages);

// Records a message known before any server spoke (the messages already in
// the store when the document is first reflected): present unless purged,
// and its read, starred and folder values only where the document has none.
void record_known(Tx& d, const state::MailMessage& message);

// The server applied a flag change: `sent` is the record as it was sent,
// with the read and starred values now on the server. Each unsent decision
// that still equals the sent value is confirmed (a later decision that
// differs stays unsent until its own change is confirmed).
void flags_reached_server(Tx& d, const state::MailMessage& sent);

// Whether the server's read or starred value for the record differs from a
// decision of the user's that has not reached it yet.
bool differs_from_unsent(const Reader& d, const state::MailMessage& from_server);

// A recipient field read into addresses: the mail state's one rule.

// The local draft message of a stored draft: Drafts folder, read, from the
// sending account, dated `minute`, no Message-ID; "(no subject)" when the
// subject is blank; attachments by content address (content not loaded).
state::MailMessage draft_message(const state::DraftData& draft, const state::MessageId& id,
                                 const state::MailAddress& sender, std::int64_t minute);

// Keeps a message store in step with the document, one call per update turn.
//
// The first call seeds the document from the messages already in the store
// (record_known).
// Every call then removes purged messages, copies the document's read,
// starred, folder and labels into the records (one new store revision per
// record that changed, none when nothing did) and shows the stored draft as a
// draft message. Only records that the document or the store changed since
// the last call are visited when both can say which; the result is the same
// as visiting every record. The draft message keeps one id across calls: the composer's
// current draft id when there is one, otherwise an id made once and
// remembered. When the stored draft is discarded, the draft message goes.
class Reflector {
public:
    struct Context {
        state::MailAddress sender;                       // the selected account
        std::optional<state::MessageId> current_draft;  // the draft being edited, if any
        std::int64_t now_minute = 0;                     // minutes since the Unix epoch
    };

    // Errors come from storing document changes; the store is brought in
    // step with what the document holds regardless.
    lib::Status reflect(Doc& d, state::MessageStore& store, const Context& context);

    // Whether the first call has seeded the document.
    bool initialised() const { return initialised_; }
    // The id of the draft message this reflector keeps in the store, if any.
    const std::optional<state::MessageId>& draft_id() const { return draft_id_; }

private:
    void reflect_draft(Doc& d, state::MessageStore& store, const Context& context, lib::Status& status);

    // What the document and the store were when the last call left them in
    // step. A call that finds both unchanged skips the per-record pass; one
    // that can learn what changed since (the document's touched places, the
    // store's journal) visits only those records.
    struct Seen {
        runtime::persist::ChangeMark mark;
        std::uint64_t store_instance = 0;
        std::uint64_t store_revision = 0;
    };
    // The records to visit since `seen_`, or absent when every record must
    // be visited.
    std::optional<std::vector<state::MessageId>> changed_records(const Doc& d, const state::MessageStore& store) const;
    // Brings one record in step: removed when purged, otherwise the
    // document's decisions copied in when they differ.
    static void reflect_record(const Doc& d, state::MessageStore& store, const state::MessageId& id);

    bool initialised_ = false;
    std::optional<state::MessageId> draft_id_;
    std::optional<Seen> seen_;
};

}  // namespace mail::doc
