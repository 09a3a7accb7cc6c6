// UI intents: what an operation of the mail state asks of the window rather
// than of the mailbox (switch the narrow layout, open the composer or the
// context menu, show a status). The state queues them in order; the window
// drains the queue after every input that changed the state and performs
// each one in the same update turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "state/message_id.h"

namespace mail::state {

struct UiIntent {
    enum class Kind : std::uint8_t {
        ShowReader,       // the narrow layout switches to the reading pane
        ShowList,         // the narrow layout goes back to the list
        CloseDrawer,      // the folder drawer closes
        ComposeNew,       // the composer opens empty
        Reply,            // message
        ReplyAll,         // message
        Forward,          // message
        EditDraft,        // message (in Drafts)
        OpenContextMenu,  // message, x, y
        OpenAccountForm,  // position (edit that account)
        AddAccount,       // the account form in add mode
        SaveAttachment,   // message, position
        Status,           // text
        RequestPurge,     // the checks and confirmation of permanent deletion
        Print,            // message: the desktop's print dialog for it
    };
    Kind kind = Kind::ShowReader;
    std::optional<MessageId> message;
    double x = 0;
    double y = 0;
    std::size_t position = 0;
    std::string text;

    static UiIntent of(Kind k) { return UiIntent{k, std::nullopt, 0, 0, 0, {}}; }
    static UiIntent about(Kind k, const MessageId& id) { return UiIntent{k, id, 0, 0, 0, {}}; }
    bool operator==(const UiIntent&) const = default;
};

}  // namespace mail::state
