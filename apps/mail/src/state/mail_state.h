// MailState: the window's one in-memory view of the mail — accounts, the
// current folder, the loaded messages, the selection, the search query, the
// bulk selection, the open overlay and the status line — and the operations
// that change it. It lives in one shared cell (MailStateCell) that the
// application and its three panes hold together.
//
// Every change made here is applied in memory at once and recorded twice for
// the window to send on:
//   - as MailAction values (take_actions) for the local mailbox document, and
//   - as EngineIntent values (take_intents) for the server, only while the
//     active account has an address.
// The state itself knows nothing of the document or the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "state/account.h"
#include "state/conversation_list.h"
#include "state/mail.h"
#include "state/mail_action.h"
#include "state/message_store.h"
#include "state/status_tone.h"
#include "state/ui_intent.h"

namespace mail::state {

// A value with run-time borrow checking: any number of shared borrows, or
// one mutable borrow, at a time. try_* report a conflict as a failure;
// borrow() and borrow_mut() end the program on one, since it can only come
// from a programming fault (a pane changing the state while another holds
// it). Single-threaded, like everything on the window thread.
template <class T>
class RefCell {
public:
    explicit RefCell(T value) : value_(std::move(value)) {}
    RefCell(const RefCell&) = delete;
    RefCell& operator=(const RefCell&) = delete;

    class Ref {
    public:
        Ref(Ref&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        Ref& operator=(Ref&&) = delete;
        ~Ref() {
            if (cell_) --cell_->readers_;
        }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        friend class RefCell;
        explicit Ref(const RefCell* c) : cell_(c) { ++cell_->readers_; }
        const RefCell* cell_;
    };

    class RefMut {
    public:
        RefMut(RefMut&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        RefMut& operator=(RefMut&&) = delete;
        ~RefMut() {
            if (cell_) cell_->writer_ = false;
        }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        friend class RefCell;
        explicit RefMut(RefCell* c) : cell_(c) { cell_->writer_ = true; }
        RefCell* cell_;
    };

    lib::Result<Ref> try_borrow() const {
        if (writer_) return lib::err("the state is already borrowed for a change");
        return Ref(this);
    }
    lib::Result<RefMut> try_borrow_mut() {
        if (writer_) return lib::err("the state is already borrowed for a change");
        if (readers_ > 0) return lib::err("the state is already borrowed for reading");
        return RefMut(this);
    }
    Ref borrow() const {
        auto r = try_borrow();
        if (!r) fail(r.error());
        return std::move(r).value();
    }
    RefMut borrow_mut() {
        auto r = try_borrow_mut();
        if (!r) fail(r.error());
        return std::move(r).value();
    }
    bool borrowed() const { return writer_ || readers_ > 0; }

private:
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "mail: borrow conflict: %s\n", why.c_str());
        std::abort();
    }
    T value_;
    mutable int readers_ = 0;
    bool writer_ = false;
};

// At most this many messages are examined by a local search, and at most
// this many results listed.
inline constexpr std::size_t kSearchScanLimit = 4096;
inline constexpr std::size_t kSearchResultLimit = 200;
// Queries of at least this many characters also search the mail kept on
// this computer.
inline constexpr std::size_t kKeptSearchMinimum = 3;

// Server work that a change asks for. The window turns each into an engine
// request carrying `config` (the active account's settings at the time).
struct EngineIntent {
    enum class Kind : std::uint8_t { Flag, Move, Purge, Fetch, Search };
    Kind kind = Kind::Flag;
    StoredConfig config;
    // Flag: the record with its new read and starred values. Move: the record
    // as it was before the move (its folder is the source). Purge: the record
    // (in Trash). Fetch, Search: unused.
    std::optional<MailMessage> message;
    // Move: the destination. Fetch: the folder to fetch. Search: the folder
    // shown (the one searched on the server).
    FolderRole folder = FolderRole::Inbox;
    // The same folder when it is a server mailbox beyond the roles (then
    // `folder` is Inbox and unused); empty otherwise.
    std::string mailbox;
    // Search: the trimmed query; the kept mail of every folder is searched,
    // or with `on_server` the server's copy of `folder`.
    std::string query;
    bool on_server = false;
};

// The panel drawn over the panes, at most one at a time.
struct Overlay {
    enum class Kind : std::uint8_t { None, Reply, ContextMenu, PurgeConfirmation };
    Kind kind = Kind::None;
    // Reply and ContextMenu: the message it is about.
    std::optional<MessageId> message;
    // ContextMenu: where it opens, in window coordinates.
    double x = 0;
    double y = 0;
    // PurgeConfirmation: the number of messages it names.
    std::size_t count = 0;
    // ContextMenu: the highlighted row.
    std::size_t highlight = 0;
    // ContextMenu: it shows the "Move to…" chooser instead of the actions,
    // its folders filtered by `filter` (see state/message_action.h).
    bool choosing = false;
    std::string filter;
    // ContextMenu while choosing: the chooser of labels to add instead (the
    // filter is the label typed).
    bool labels = false;

    bool open() const { return kind != Kind::None; }
};

enum class BulkActionKind : std::uint8_t { Archive = 0, MoveToTrash = 1, DeletePermanently = 2, MarkRead = 3, MarkUnread = 4 };

// What one user command that took messages out of their folders changed,
// so that it can be put back: every message it changed as it was before,
// and the message shown before it.
struct UndoRecord {
    // Counts the records of one state: a new command, a new number.
    std::uint64_t serial = 0;
    // What the command did ("Archived 3 messages"): the toast's text while
    // Undo is offered, whatever the status line says meanwhile.
    std::string text;
    std::vector<MailMessage> before;
    std::optional<MessageId> selected;
};

// The status line while the server cannot be reached (warning tone).
inline constexpr std::string_view kOfflineStatus = "You\u2019re offline \u00b7 Showing downloaded mail";
// The status line while a message is shown without changing its read state.
inline constexpr std::string_view kPreviewingStatus = "Previewing without changing this message\u2019s read state";

// "{n} message" plus "s" unless n is 1.
std::string count_messages(std::size_t n);

struct MailState {
    // --- Data ------------------------------------------------------------------
    std::vector<AccountEntry> accounts;  // in list order
    std::size_t active = 0;                        // position in `accounts`
    FolderRole folder = FolderRole::Inbox;
    // The server mailbox beyond the roles shown instead of `folder` (which
    // is then Inbox); empty: the role's folder.
    std::string mailbox;
    // The mailboxes each account's server lists, by account address, as the
    // last folder listing gave them.
    std::map<std::string, std::vector<ServerFolder>> server_folders;
    MessageStore store;
    std::optional<MessageId> selected;
    // The message shown without changing its read state (preview), if any.
    std::optional<MessageId> previewing;
    // The messages of the conversation last opened that were unread until
    // it opened (the reader shows them expanded).
    std::vector<MessageId> opened_unread;
    std::string search_query;
    bool bulk_mode = false;
    std::vector<MessageId> bulk;  // ordered, no repeats
    Overlay overlay;
    std::string status;
    StatusTone status_tone = StatusTone::success;
    // The active account's server could not be reached: what is listed is
    // the mail kept on this computer.
    bool offline = false;
    // The server can be searched for the query (an engine with kept mail
    // runs): the list ends its search results with "Search on the server".
    bool server_search = false;
    std::int64_t now_minute = 0;
    // The document has been seeded from these messages (the first update).
    bool initialised = false;
    // Something visible changed since the window last looked (take_changed).
    bool changed = false;
    // The last command that can be undone, while Undo is offered for it.
    std::optional<UndoRecord> undo;

    // --- Construction ------------------------------------------------------------

    // No messages, nothing selected, Inbox, status empty.
    static MailState with_accounts(std::vector<AccountEntry> accounts, std::size_t active,
                                   std::int64_t now_minute);

    // --- Reading -----------------------------------------------------------------

    // The active account, when the list is not empty (an out-of-range
    // position reads as the first account).
    const AccountEntry* active_account() const;
    // Messages of `role` whose read flag is clear.
    std::size_t unread_count(FolderRole role) const;
    std::size_t unread_count(const FolderRef& folder) const;
    // Messages of `role`.
    std::size_t folder_count(FolderRole role) const;
    std::size_t folder_count(const FolderRef& folder) const;
    // The folder shown: `folder`, or the server mailbox `mailbox`.
    FolderRef shown_folder() const { return mailbox.empty() ? FolderRef::of(folder) : FolderRef::server(mailbox); }
    // The listed mailboxes of the active account's server (none before its
    // first listing).
    const std::vector<ServerFolder>& active_server_folders() const;
    // What the shown folder is called: the role's name, or the mailbox's
    // last name part.
    std::string shown_folder_name() const;
    // The message list as it is now: the conversations of the current folder
    // when the trimmed query is empty, otherwise the local search results.
    // Computed once per store revision, folder and query.
    const std::vector<ListItem>& visible_list() const;
    // The conversation holding the message in its own folder, oldest first
    // (equal dates: the later seen first); the message alone when it is in
    // no conversation list, nothing when it is unknown.
    std::vector<const MailMessage*> conversation_of(const MessageId& id) const;
    // The selected message when it still exists and selection mode is off.
    const MailMessage* shown_message() const;
    bool is_bulk_selected(const MessageId& id) const;
    // Returns and clears the changed flag.
    bool take_changed();

    // --- Navigation --------------------------------------------------------------

    // Shows a folder: the query and the selection are cleared, and a Fetch of
    // it is queued for the active account.
    void show_folder(FolderRole role);
    void show_folder(const FolderRef& folder);
    // Sets the query; a query of kKeptSearchMinimum characters or more also
    // asks for the kept mail matching it (a Search intent), which joins the
    // store as it comes.
    void set_search_query(std::string query);
    // Asks the server for the messages of the current folder matching the
    // query (a Search intent with on_server); nothing for a blank query.
    void search_on_server();
    // Queues a fetch of the current folder; the query, the selection and the
    // open message stay as they are.
    void refresh_folder();
    // Selects the first item of the visible list (nothing when it is empty).
    void select_first_visible();
    // Shows the message and marks it and every other unread message of its
    // conversation read (a Flag for each).
    void open_message(const MessageId& id);
    // Shows the message without changing its read state and remembers it as
    // previewed.
    void preview_message(const MessageId& id);
    // Selects the next (+1) or previous (-1) visible message without changing
    // its read state, stopping at the ends. False when nothing moved.
    bool step_selection(int direction);
    // The status line's text and the tone it is drawn in.
    void set_status(std::string text, StatusTone tone);
    // Keeps the reader on the list: once the selected message's row has been
    // seen in the list, its leaving the list (a move, a deletion, a change
    // from elsewhere) selects the row that took its place, else the one
    // before it, and shows it as open_message does (in selection mode it is
    // only selected); with no row left nothing is selected. A selected
    // message that no longer exists is dropped. The window calls this after
    // every input and every update.
    void follow_selection();

    // --- One-message changes (false when the id is unknown or nothing changed) ----

    bool set_read(const MessageId& id, bool read);
    bool set_starred(const MessageId& id, bool starred);
    bool move_to(const MessageId& id, FolderRole role);
    bool move_to(const MessageId& id, const FolderRef& folder);
    // Removes the message for good; only a message in Trash.
    bool purge(const MessageId& id);
    // Adds a label (normalised; nothing when empty or already there) or
    // removes one: kept with this computer's mail only.
    bool add_label(const MessageId& id, std::string_view label);
    bool remove_label(const MessageId& id, std::string_view label);

    // --- Undo ----------------------------------------------------------------------

    // Offers Undo for a command that changed the messages whose earlier
    // records are `before` (nothing when it is empty), replacing any earlier
    // offer; `selected` is the message shown before the command, `text` what
    // it did.
    void offer_undo(std::vector<MailMessage> before, std::optional<MessageId> selected, std::string text);
    // Puts the offered command's messages back as they were (folder, read and
    // starred, each a mailbox action and a server request like any other
    // change), shows the message shown before it, and ends the offer. False
    // when nothing is offered or nothing was left to put back.
    bool undo_last();
    // Ends the offer of `serial` (a later offer stays).
    void end_undo_offer(std::uint64_t serial);

    // --- Selection mode ------------------------------------------------------------

    // Leaving selection mode empties the selection.
    void set_bulk_mode(bool on);
    // Adds the message to the selection, or removes it when it is there;
    // turns selection mode on.
    void toggle_bulk(const MessageId& id);
    // Selection mode on; the selection becomes every visible item in order.
    void select_all_visible();
    // Whether every selected message exists and is in Trash (false when the
    // selection is empty).
    bool selection_all_in_trash() const;
    // Applies a bulk action to the selection and returns the number of
    // messages acted on (see the table of bulk actions).
    std::size_t apply_bulk(BulkActionKind kind);
    // Asks for permanent deletion of the selection: opens the confirmation,
    // or sets the status explaining why not. True when it opened.
    bool request_purge();
    // Closes the confirmation and deletes; sets the status either way.
    std::size_t confirm_purge();
    void cancel_purge();

    // --- What the window sends on ---------------------------------------------------

    // UI intents, in the order queued.
    void queue_ui(UiIntent intent);
    std::vector<UiIntent> take_ui_intents();
    const std::vector<UiIntent>& pending_ui_intents() const { return ui_intents_; }

    std::vector<MailAction> take_actions();
    std::vector<EngineIntent> take_intents();
    const std::vector<MailAction>& pending_actions() const { return actions_; }
    const std::vector<EngineIntent>& pending_intents() const { return intents_; }

private:
    void queue_intent(EngineIntent::Kind kind, const MailMessage* message, FolderRole folder);
    void queue_intent(EngineIntent::Kind kind, const MailMessage* message, const FolderRef& folder);
    void queue_search(bool on_server);
    void touch() { changed = true; }
    // The position in the visible list of the row holding the message.
    std::optional<std::size_t> list_position(const MessageId& id) const;

    // Where the selection was last seen in the list.
    struct SelectionPlace {
        MessageId id;
        std::size_t row = 0;
        FolderRef folder;
        std::string query;
    };
    std::optional<SelectionPlace> selection_place_;
    std::uint64_t undo_serial_ = 0;

    std::vector<MailAction> actions_;
    std::vector<EngineIntent> intents_;
    std::vector<UiIntent> ui_intents_;

    struct ListCache {
        bool valid = false;
        std::uint64_t revision = 0;
        FolderRef folder;
        std::string query;
        std::vector<ListItem> items;  // search results
        const std::vector<ListItem>* shown = nullptr;  // `items` or a folder's conversations
    };
    // A copied or moved state computes its list afresh (`shown` may point
    // into the state it came from).
    struct CopiedEmpty : ListCache {
        CopiedEmpty() = default;
        CopiedEmpty(const CopiedEmpty&) {}
        CopiedEmpty(CopiedEmpty&&) noexcept {}
        CopiedEmpty& operator=(const CopiedEmpty&) {
            static_cast<ListCache&>(*this) = ListCache{};
            return *this;
        }
        CopiedEmpty& operator=(CopiedEmpty&&) noexcept {
            static_cast<ListCache&>(*this) = ListCache{};
            return *this;
        }
    };
    mutable CopiedEmpty list_cache_;
    // The conversations of each folder shown so far, kept in step with the
    // store change by change (a deque: the list cache points into it).
    mutable std::deque<ConversationList> conversation_lists_;
};

// The cell the application and its panes share.
using MailStateCell = RefCell<MailState>;
using SharedMailState = std::shared_ptr<MailStateCell>;

inline SharedMailState make_shared_state(MailState state) {
    return std::make_shared<MailStateCell>(std::move(state));
}

}  // namespace mail::state
