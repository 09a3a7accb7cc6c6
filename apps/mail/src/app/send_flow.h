// Sending from the composer, on the window thread: the Send command becomes
// the engine's send request for the active account (with the threading of
// the message a reply answers), and the request carries what its answer
// does: a delivery is applied to the mail (the sent copy goes into Sent, in
// the message store and the mailbox document, the stored draft that was
// sent goes away, the status line reads "Delivered ({n} bytes)", with the
// reason when the server's Sent copy could not be stored) and the composer
// closes.
//
// Refusals before anything reaches the engine are status texts and leave the
// composer as it is: "Message is still sending…", "Add a sending account
// before sending this message", "Sending is unavailable in this offline
// preview; save a draft instead", "Mail worker is unavailable". An accepted
// send shows "Sending…". A failed send is reported like every failed
// request, "{label}: {message}" (for example "smtp: authentication failed —
// check the username and password"), and the composer keeps its content.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "compose/assemble.h"
#include "compose/composer_flows.h"
#include "compose/composer_model.h"
#include "engine/protocol.h"
#include "runtime/persist/document.h"
#include "state/draft.h"
#include "state/mail_state.h"
#include "state/message_id.h"

namespace mail::app {

struct EngineLink;

// A send the engine has accepted, as its delivery will apply it.
struct OutgoingSend {
    // The copy recorded in Sent.
    state::MailMessage sent_copy;
    // The stored draft's message being sent, if any, and the stored draft as
    // the document held it then: the draft is discarded on delivery only if
    // the document still holds exactly that, so a draft saved meanwhile stays.
    std::optional<state::MessageId> draft;
    std::optional<state::DraftData> stored_draft;
};

// What a Send reads besides the composer and the mail state.
struct SendInputs {
    // Closes the composer and forgets the stored draft it was editing; called
    // once the message is delivered, while the state is borrowed (it must not
    // borrow it again).
    std::function<void()> delivered;
    // The stored draft being edited, if any.
    std::optional<state::MessageId> current_draft;
    // A reply's In-Reply-To and References; empty otherwise.
    compose::Threading threading;
    // The invitation of a prepared draft: the composer shows no calendar
    // text, so it is added to the snapshot here.
    std::optional<std::string> calendar_ics;
    // The mailbox document (none before the first update turn).
    const runtime::persist::Doc* doc = nullptr;
};

// The Send command. Runs the composer's send checks (a send already pending,
// the active account and its address, an engine), then sends the request
// with the active account's settings, the snapshot (with the invitation, if
// any) and the threading, and with the continuation that applies its
// delivery and calls `inputs.delivered`. Sets the status line either way;
// true when the request went out.
bool start_send(EngineLink& link, state::MailState& state, const compose::Composer& composer,
                const SendInputs& inputs);

// "Delivered ({size} bytes)", followed by "; couldn’t save a copy to Sent:
// {reason}" when the server's Sent copy could not be stored.
std::string delivered_status(const engine::Sent& delivery);

// The send's delivery: the sent draft's message leaves the store, the stored
// draft is discarded when it is unchanged since the send started, the sent
// copy goes into the document as a fetched message and into the store, and
// the status reads delivered_status (a success, or a warning when the Sent
// copy could not be stored). The copy takes the id and Message-ID of the
// submitted bytes, so the server's copy, once fetched, is the same message.
// `doc` may be null.
void apply_delivery(state::MailState& state, runtime::persist::Doc* doc, const OutgoingSend& sent,
                    const engine::Sent& delivery);

}  // namespace mail::app
