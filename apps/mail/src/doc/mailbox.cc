/*
 * Stores the mailbox state in a persistent document of nested maps and lists addressed by Path.
 * messages/<id> holds the present and purged markers. flags/<id> holds read, starred, the unsent
 * markers, a folder key and a labels list. folders maps user folder ids to names, and draft holds
 * the draft fields, with attachments kept as one JSON text and references as a list. Reads go
 * through Reader and writes through Tx. Purging only marks the message entry, so ensure_present
 * refuses to bring that id back later. dump_json walks the whole tree into JSON, which the tests
 * compare before and after changes.
 */
#include "doc/mailbox.h"

#include <cstddef>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/json/strict.h"
#include "state/text_rules.h"

namespace mail::doc {
namespace {

using runtime::persist::Kind;
using runtime::persist::Path;

constexpr std::string_view kMessages = "messages";
constexpr std::string_view kFlags = "flags";
constexpr std::string_view kFolders = "folders";
constexpr std::string_view kDraft = "draft";

constexpr std::string_view kPresent = "present";
constexpr std::string_view kPurged = "purged";
constexpr std::string_view kRead = "read";
constexpr std::string_view kStarred = "starred";
constexpr std::string_view kReadUnsent = "read_unsent";
constexpr std::string_view kStarredUnsent = "starred_unsent";
constexpr std::string_view kFolder = "folder";
constexpr std::string_view kLabels = "labels";

constexpr std::string_view kDraftTo = "to";
constexpr std::string_view kDraftCc = "cc";
constexpr std::string_view kDraftBcc = "bcc";
constexpr std::string_view kDraftSubject = "subject";
constexpr std::string_view kDraftBody = "body";
constexpr std::string_view kDraftHtml = "html_body";
constexpr std::string_view kDraftCalendar = "calendar_ics";
constexpr std::string_view kDraftAttachments = "attachments";
constexpr std::string_view kDraftInReplyTo = "in_reply_to";
constexpr std::string_view kDraftReferences = "references";

// Labels sit inside the message's flags map, so they live alongside read, starred and the folder
// key.
Path message_path(std::string_view id) { return Path{kMessages, id}; }
Path flags_path(std::string_view id) { return Path{kFlags, id}; }
Path labels_path(std::string_view id) { return Path{kFlags, id, kLabels}; }
Path folders_path() { return Path{kFolders}; }
Path draft_path() { return Path{kDraft}; }

// kind returns an optional, so an absent path compares unequal to Kind::map and counts as not a
// map.
bool is_map(const Reader& d, const Path& path) { return d.kind(path) == Kind::map; }

// The compact JSON array of the (already normalised) entries; nothing when a
// text cannot be written as JSON.
std::optional<std::string> attachments_json(const std::vector<state::DraftAttachment>& entries) {
    // The attachments are serialised through the full draft writer, so the stored array has the
    // same form as in a whole draft's JSON.
    state::DraftData holder;
    holder.attachments = entries;
    try {
        // The arguments mean compact output, no ASCII escaping, and the strict handler, which
        // throws on invalid UTF-8. That exception becomes nullopt, and save_draft then leaves the
        // earlier attachments text in place.
        return state::draft_to_json(holder).at("attachments").dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<state::DraftAttachment> attachments_from_json(std::string_view text) {
    auto parsed = lib::json::parse_strict(text);
    // Text that does not parse, or is not an array, gives no attachments rather than an error.
    if (!parsed.ok() || !parsed->is_array()) return {};
    // Read through the draft reader so entries follow the one JSON form.
    lib::json::Json holder = lib::json::Json::object();
    // The five text fields are set to empty strings so the holder has the shape of a draft, while
    // only the attachments array carries data.
    for (std::string_view key : {kDraftTo, kDraftCc, kDraftBcc, kDraftSubject, kDraftBody})
        holder[std::string(key)] = "";
    holder["attachments"] = std::move(parsed).value();
    auto draft = state::draft_from_json(holder);
    if (!draft.ok()) return {};
    // Entries read back are normalised again, so stored text cannot bring back entries that break
    // the draft rules.
    return state::normalize_attachments(draft->attachments);
}

void dump_value(const Reader& d, const Path& path, lib::json::Json& out) {
    // An absent path is treated as a map, so an empty document dumps as {} rather than null.
    switch (d.kind(path).value_or(Kind::map)) {
        case Kind::map: {
            out = lib::json::Json::object();
            for (const std::string& key : d.keys(path)) {
                const Path child = path.child(key);
                const auto kind = d.kind(child);
                // The slot is created first, filled directly for text and boolean children, and
                // passed to the recursive call for maps and lists. Keys and texts go through
                // state::repair_utf8 before they enter the JSON.
                lib::json::Json& slot = out[state::repair_utf8(key)];
                if (kind == Kind::text) {
                    slot = state::repair_utf8(d.get_text(path, key).value_or(""));
                } else if (kind == Kind::boolean) {
                    slot = d.get_bool(path, key).value_or(false);
                } else {
                    dump_value(d, child, slot);
                }
            }
            break;
        }
        case Kind::list: {
            out = lib::json::Json::array();
            // Only the list's texts are dumped, one JSON string each.
            for (const std::string& text : d.list_texts(path)) out.push_back(state::repair_utf8(text));
            break;
        }
        case Kind::text:
        case Kind::boolean:
            // Scalars are written by their parent map.
            out = nullptr;
            break;
    }
}

}  // namespace

std::filesystem::path mailbox_file(const std::filesystem::path& dir) { return dir / kMailboxFileName; }

lib::Result<Doc> open_mailbox(const std::filesystem::path& dir) { return Doc::open(mailbox_file(dir)); }

// --- Messages ---------------------------------------------------------------

bool present(const Reader& d, std::string_view id) {
    // If a message entry exists, it decides: it must have present true and purged not true.
    // Otherwise, an id with only a flags map still counts as present.
    const Path message = message_path(id);
    if (is_map(d, message)) {
        return d.get_bool(message, kPurged) != true && d.get_bool(message, kPresent) == true;
    }
    return is_map(d, flags_path(id));
}

void ensure_present(Tx& d, std::string_view id) {
    // A purged id is never marked present again, and it gets no new flags map.
    if (is_purged(d, id)) return;
    d.put_bool(message_path(id), kPresent, true);
    // The empty flags map is created so that has_flags reports true before any flag has been set.
    d.get_or_create_map(flags_path(id));
}

void purge(Tx& d, std::string_view id) {
    const Path message = message_path(id);
    // The flags entry is left as it is. Only the message entry changes, and the purged marker
    // outweighs present in present().
    d.put_bool(message, kPurged, true);
    d.put_bool(message, kPresent, false);
}

bool is_purged(const Reader& d, std::string_view id) { return d.get_bool(message_path(id), kPurged) == true; }

bool has_flags(const Reader& d, std::string_view id) { return is_map(d, flags_path(id)); }

std::optional<bool> get_read(const Reader& d, std::string_view id) { return d.get_bool(flags_path(id), kRead); }

std::optional<bool> get_starred(const Reader& d, std::string_view id) {
    return d.get_bool(flags_path(id), kStarred);
}

std::optional<state::FolderRole> get_folder(const Reader& d, std::string_view id) {
    const auto key = d.get_text(flags_path(id), kFolder);
    if (!key) return std::nullopt;
    // Only the role form of the stored key is parsed here. get_place below parses the general
    // folder key.
    return state::parse_folder_role_key(*key);
}

std::vector<std::string> get_labels(const Reader& d, std::string_view id) { return d.list_texts(labels_path(id)); }

void set_read(Tx& d, std::string_view id, bool read) { d.put_bool(flags_path(id), kRead, read); }

void set_starred(Tx& d, std::string_view id, bool starred) { d.put_bool(flags_path(id), kStarred, starred); }

void set_folder(Tx& d, std::string_view id, state::FolderRole folder) {
    d.put_text(flags_path(id), kFolder, state::folder_role_key(folder));
}

std::optional<state::FolderRef> get_place(const Reader& d, std::string_view id) {
    const auto key = d.get_text(flags_path(id), kFolder);
    if (!key) return std::nullopt;
    return state::parse_folder_key(*key);
}

void set_place(Tx& d, std::string_view id, const state::FolderRef& place) {
    d.put_text(flags_path(id), kFolder, place.key());
}

namespace {
// There are only two server flags, so anything other than read maps to the starred key.
std::string_view unsent_key(ServerFlag flag) { return flag == ServerFlag::read ? kReadUnsent : kStarredUnsent; }
}  // namespace

bool is_unsent(const Reader& d, std::string_view id, ServerFlag flag) {
    return d.get_bool(flags_path(id), unsent_key(flag)) == true;
}

void set_unsent(Tx& d, std::string_view id, ServerFlag flag, bool unsent) {
    // Clearing a marker that was never written does nothing, so no key is created just to hold
    // false.
    if (!unsent && !d.has(flags_path(id), unsent_key(flag))) return;
    d.put_bool(flags_path(id), unsent_key(flag), unsent);
}

void add_label(Tx& d, std::string_view id, std::string_view label) {
    if (label.empty()) return;
    const Path labels = labels_path(id);
    // The list is created before the scan. If the label is already present, nothing is appended,
    // which keeps each label once.
    d.get_or_create_list(labels);
    for (const std::string& existing : d.list_texts(labels))
        if (existing == label) return;
    d.list_append_text(labels, label);
}

void remove_label(Tx& d, std::string_view id, std::string_view label) {
    // A missing list has nothing to remove; it is not created just to stay empty.
    const Path labels = labels_path(id);
    const std::vector<std::string> existing = d.list_texts(labels);
    // The index comes from a copy of the list taken just before, and only the first matching entry
    // is deleted.
    for (std::size_t i = 0; i < existing.size(); ++i) {
        if (existing[i] == label) {
            d.list_delete(labels, i);
            return;
        }
    }
}

// --- User folders -----------------------------------------------------------

void create_folder(Tx& d, std::string_view fid, std::string_view name) {
    // An empty id is ignored. An existing id gets its name overwritten, since put_text replaces
    // the value.
    if (fid.empty()) return;
    d.put_text(folders_path(), fid, name);
}

void rename_folder(Tx& d, std::string_view fid, std::string_view name) {
    // Renaming only touches ids already present, so it never creates a folder.
    if (!d.has(folders_path(), fid)) return;
    d.put_text(folders_path(), fid, name);
}

void delete_folder(Tx& d, std::string_view fid) {
    if (!d.has(folders_path(), fid)) return;
    d.delete_key(folders_path(), fid);
}

std::vector<state::UserFolder> list_folders(const Reader& d) {
    std::vector<state::UserFolder> out;
    const Path folders = folders_path();
    // keys() is already in ascending byte order.
    for (const std::string& fid : d.keys(folders)) {
        // Entries whose value is not text are skipped.
        if (auto name = d.get_text(folders, fid)) out.push_back(state::UserFolder{fid, std::move(*name)});
    }
    return out;
}

// --- The draft slot ---------------------------------------------------------

void save_draft(Tx& d, const state::DraftData& draft) {
    const Path slot = draft_path();
    // The five text fields are always written, even when empty, so every save replaces them.
    d.put_text(slot, kDraftTo, draft.to);
    d.put_text(slot, kDraftCc, draft.cc);
    d.put_text(slot, kDraftBcc, draft.bcc);
    d.put_text(slot, kDraftSubject, draft.subject);
    d.put_text(slot, kDraftBody, draft.body);
    // HTML is written only when given, so a later plain-text save keeps the earlier HTML. The
    // calendar and in-reply-to fields, by contrast, are deleted when absent.
    if (draft.html_body) d.put_text(slot, kDraftHtml, *draft.html_body);
    if (draft.calendar_ics) {
        d.put_text(slot, kDraftCalendar, *draft.calendar_ics);
    } else {
        d.delete_key(slot, kDraftCalendar);
    }
    // If the attachments cannot be written as JSON, the earlier attachments text stays as it was.
    if (auto json = attachments_json(state::normalize_attachments(draft.attachments)))
        d.put_text(slot, kDraftAttachments, *json);
    if (draft.in_reply_to) {
        d.put_text(slot, kDraftInReplyTo, *draft.in_reply_to);
    } else {
        d.delete_key(slot, kDraftInReplyTo);
    }
    // The old list is deleted before the new references are appended, so each save replaces the
    // list instead of extending it.
    d.delete_key(slot, kDraftReferences);
    if (!draft.references.empty()) {
        const Path refs{kDraft, kDraftReferences};
        for (const std::string& ref : draft.references) d.list_append_text(refs, ref);
    }
}

state::DraftData load_draft(const Reader& d) {
    const Path slot = draft_path();
    state::DraftData draft;
    // A missing text field reads back as an empty string.
    draft.to = d.get_text(slot, kDraftTo).value_or("");
    draft.cc = d.get_text(slot, kDraftCc).value_or("");
    draft.bcc = d.get_text(slot, kDraftBcc).value_or("");
    draft.subject = d.get_text(slot, kDraftSubject).value_or("");
    draft.body = d.get_text(slot, kDraftBody).value_or("");
    draft.html_body = d.get_text(slot, kDraftHtml);
    // A calendar text is kept only if it passes state::is_invitation_request. Otherwise the draft
    // has no calendar.
    if (auto ics = d.get_text(slot, kDraftCalendar); ics && state::is_invitation_request(*ics))
        draft.calendar_ics = std::move(ics);
    if (auto json = d.get_text(slot, kDraftAttachments)) draft.attachments = attachments_from_json(*json);
    if (auto id = d.get_text(slot, kDraftInReplyTo)) draft.in_reply_to = state::normalize_message_id(*id);
    // References that fail normalisation are dropped one by one, not the whole list.
    for (const std::string& ref : d.list_texts(Path{kDraft, kDraftReferences}))
        if (auto id = state::normalize_message_id(ref)) draft.references.push_back(std::move(*id));
    // Only the last kMaxReferences references are kept. For example, with kMaxReferences + 3 valid
    // entries, the first three are erased.
    if (draft.references.size() > state::kMaxReferences)
        draft.references.erase(draft.references.begin(),
                               draft.references.end() - static_cast<std::ptrdiff_t>(state::kMaxReferences));
    return draft;
}

void discard_draft(Tx& d) {
    const Path slot = draft_path();
    // These are all the keys save_draft can write, so after this load_draft returns a default
    // DraftData.
    for (std::string_view key : {kDraftTo, kDraftCc, kDraftBcc, kDraftSubject, kDraftBody, kDraftHtml,
                                 kDraftCalendar, kDraftAttachments, kDraftInReplyTo, kDraftReferences})
        d.delete_key(slot, key);
}

// --- Whole document ---------------------------------------------------------

std::string dump_json(const Reader& d) {
    lib::json::Json root;
    // root starts as null. dump_value replaces it with an object, which is also what an empty
    // document gives.
    dump_value(d, Path{}, root);
    return lib::json::dump(root);
}

}  // namespace mail::doc
