// MailAction: the closed vocabulary of mailbox mutations (mark read, star,
// move, purge, label, folders, the stored draft). The mail state records its
// changes as these values and the local document applies them; their JSON
// form is actions/action_json.h's.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "state/draft.h"

namespace mail::state {

// In variant order.
struct SetRead {
    std::vector<std::string> ids;
    bool read = false;
    bool operator==(const SetRead&) const = default;
};
struct SetStarred {
    std::vector<std::string> ids;
    bool starred = false;
    bool operator==(const SetStarred&) const = default;
};
struct Move {
    std::vector<std::string> ids;
    std::string folder;  // a folder role key such as "archive"
    bool operator==(const Move&) const = default;
};
struct Purge {
    std::vector<std::string> ids;
    bool operator==(const Purge&) const = default;
};
struct AddLabel {
    std::vector<std::string> ids;
    std::string label;
    bool operator==(const AddLabel&) const = default;
};
struct RemoveLabel {
    std::vector<std::string> ids;
    std::string label;
    bool operator==(const RemoveLabel&) const = default;
};
struct CreateFolder {
    std::string id;
    std::string name;
    bool operator==(const CreateFolder&) const = default;
};
struct RenameFolder {
    std::string id;
    std::string name;
    bool operator==(const RenameFolder&) const = default;
};
struct DeleteFolder {
    std::string id;
    bool operator==(const DeleteFolder&) const = default;
};
struct SaveDraft {
    DraftData draft;
    bool operator==(const SaveDraft&) const = default;
};
struct DiscardDraft {
    bool operator==(const DiscardDraft&) const = default;
};

using MailAction = std::variant<SetRead, SetStarred, Move, Purge, AddLabel, RemoveLabel, CreateFolder,
                                RenameFolder, DeleteFolder, SaveDraft, DiscardDraft>;

}  // namespace mail::state
