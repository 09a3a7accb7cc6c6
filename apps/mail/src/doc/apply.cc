/*
 * Turns each MailAction variant into edits of the mailbox document. apply_action visits the action
 * with Applier, which holds the open Tx. Most handlers pass their id list through clean_ids and
 * then keep only present ids. They quietly skip ids, labels or folder names that normalise to
 * nothing, and still return ok. Purge instead checks every cleaned id before writing anything. The
 * Doc overload runs the Tx overload inside d.change, which fixes the order: open the change,
 * visit, then commit or fail.
 */
#include "doc/apply.h"

#include <cstdint>
#include <unordered_set>
#include <variant>

#include "state/draft.h"
#include "state/text_rules.h"

namespace mail::doc {
namespace {

// Counts characters, not bytes. For example, 128 two-byte characters (256 bytes) still fit the 128
// limit.
bool id_fits(std::string_view id) { return state::count_characters(id) <= kMaxIdChars; }

class Applier {
public:
    explicit Applier(Tx& d) : d_(d) {}

    // The value is written and the flag is marked unsent every time, even when the stored value
    // already matches.
    lib::Status operator()(const state::SetRead& a) {
        for (const std::string& id : present_ids(a.ids)) {
            set_read(d_, id, a.read);
            set_unsent(d_, id, ServerFlag::read, true);
        }
        return lib::ok_status();
    }
    lib::Status operator()(const state::SetStarred& a) {
        for (const std::string& id : present_ids(a.ids)) {
            set_starred(d_, id, a.starred);
            set_unsent(d_, id, ServerFlag::starred, true);
        }
        return lib::ok_status();
    }
    lib::Status operator()(const state::Move& a) {
        // When the key does not parse, for example a display name such as "Trash" or an unknown
        // folder key, nothing is written.
        const auto place = state::parse_folder_key(a.folder);
        if (!place) return lib::ok_status();
        for (const std::string& id : present_ids(a.ids)) set_place(d_, id, *place);
        return lib::ok_status();
    }
    lib::Status operator()(const state::Purge& a) {
        // Purge uses clean_ids, not present_ids, so an absent id makes the whole action fail
        // instead of being skipped.
        const std::vector<std::string> ids = clean_ids(a.ids);
        // A list that cleans down to nothing, such as blanks or over-long ids, fails too.
        if (ids.empty()) return lib::err(std::string(kPurgeNeedsTrash));
        for (const std::string& id : ids) {
            // Every id is checked before the second loop purges any, so a single Inbox id among
            // Trash ids leaves all of them untouched.
            if (!present(d_, id) || get_folder(d_, id) != state::FolderRole::Trash)
                return lib::err(std::string(kPurgeNeedsTrash));
        }
        for (const std::string& id : ids) purge(d_, id);
        return lib::ok_status();
    }
    lib::Status operator()(const state::AddLabel& a) {
        // The label is normalised first. A label that becomes empty, such as one made only of
        // control characters, makes the action a no-op.
        const std::string label = state::normalize_label(a.label);
        if (label.empty()) return lib::ok_status();
        for (const std::string& id : present_ids(a.ids)) add_label(d_, id, label);
        return lib::ok_status();
    }
    lib::Status operator()(const state::RemoveLabel& a) {
        const std::string label = state::normalize_label(a.label);
        if (label.empty()) return lib::ok_status();
        for (const std::string& id : present_ids(a.ids)) remove_label(d_, id, label);
        return lib::ok_status();
    }
    lib::Status operator()(const state::CreateFolder& a) {
        const std::string name = state::normalize_folder_name(a.name);
        // Both the id and the normalised name must pass. A 129-character id or a blank name means
        // no folder is created.
        if (state::is_acceptable_user_folder_id(a.id) && !name.empty()) create_folder(d_, a.id, name);
        return lib::ok_status();
    }
    lib::Status operator()(const state::RenameFolder& a) {
        const std::string name = state::normalize_folder_name(a.name);
        if (state::is_acceptable_user_folder_id(a.id) && !name.empty()) rename_folder(d_, a.id, name);
        return lib::ok_status();
    }
    lib::Status operator()(const state::DeleteFolder& a) {
        if (state::is_acceptable_user_folder_id(a.id)) delete_folder(d_, a.id);
        return lib::ok_status();
    }
    lib::Status operator()(const state::SaveDraft& a) {
        // The draft is normalised here, so save_draft always receives text within the draft rules.
        save_draft(d_, state::normalize_draft(a.draft));
        return lib::ok_status();
    }
    lib::Status operator()(const state::DiscardDraft&) {
        discard_draft(d_);
        return lib::ok_status();
    }

private:
    // Keeps clean_ids' order and its cap, then drops ids that present reports as absent. These
    // include purged ids and ids that were never added.
    std::vector<std::string> present_ids(const std::vector<std::string>& ids) const {
        std::vector<std::string> out;
        for (std::string& id : clean_ids(ids))
            if (present(d_, id)) out.push_back(std::move(id));
        return out;
    }

    Tx& d_;
};

}  // namespace

// Ids dropped as empty, too long or repeated do not count toward kMaxActionIds. Once the cap is
// reached, the loop stops without trimming the rest.
std::vector<std::string> clean_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& raw : ids) {
        if (out.size() == kMaxActionIds) break;
        std::string id = state::trim_white_space(raw);
        // Repeats are checked after trimming, so " a " counts as a repeat of "a".
        if (id.empty() || !id_fits(id) || seen.count(id)) continue;
        seen.insert(id);
        out.push_back(std::move(id));
    }
    return out;
}

// std::visit needs Applier to have an overload for every alternative of MailAction, so a new
// variant without a handler does not compile.
lib::Status apply_action(Tx& d, const state::MailAction& action) { return std::visit(Applier{d}, action); }

lib::Status apply_action(Doc& d, const state::MailAction& action) {
    return d.change([&](Tx& tx) { return apply_action(tx, action); });
}

}  // namespace mail::doc
