// Sending from the composer, on the window thread: the Send command becomes
// the engine's send request for the active account (with the threading of
// the message a reply answers), the send is kept pending until the engine
// answers, and a delivery is applied to the mail: the sent copy goes into
// Sent (the message store and the mailbox document), the stored draft that
// was sent goes away, the composer closes and the status line reads
// "Delivered ({n} bytes)".
//
// Refusals before anything reaches the engine are status texts and leave the
// composer as it is: "Message is still sending…", "Add a sending account
// before sending this message", "Sending is unavailable in this offline
// preview; save a draft instead", "Send failed: {error}" (the pre-flight
// assembly failed, for example an attachment missing from the blob store),
// "Mail worker is unavailable". An accepted send shows "Sending…". A failed
// send is reported like every failed request, "{label}: {message}" (for
// example "smtp: authentication failed — check the username and password"),
// and the composer keeps its content (engine_link.cc routes both answers).
#pragma once

#include <cstdint>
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

// A send the engine has accepted, held until its Sent or Failed.
struct OutgoingSend {
    compose::PendingSend<engine::RequestId> pending;
    // When the stored draft was the one being sent: the stored draft as the
    // document held it then. It is discarded on delivery only if the
    // document still holds exactly that, so a draft saved meanwhile stays.
    std::optional<state::DraftData> stored_draft;
};

// What a Send reads besides the composer and the mail state.
struct SendInputs {
    // The stored draft being edited, if any.
    std::optional<state::MessageId> current_draft;
    // A reply's In-Reply-To and References; empty otherwise.
    compose::Threading threading;
    // The invitation of a prepared draft: the composer shows no calendar
    // text, so it is added to the snapshot here.
    std::optional<std::string> calendar_ics;
    // The pre-flight assembly's blob store, clock and host name.
    compose::AssemblyEnvironment environment;
    // The mailbox document (none before the first update turn).
    const runtime::persist::Doc* doc = nullptr;
};

// The Send command. Runs the composer's send checks (a send already pending,
// the active account and its address, an engine, a pre-flight assembly),
// then sends the request with the active account's settings, the snapshot
// (with the invitation, if any) and the threading, and keeps it as the
// link's pending send. Sets the
// status line either way; true when the request went out.
bool start_send(EngineLink& link, state::MailState& state, const compose::Composer& composer,
                const SendInputs& inputs);

// A Sent event that answers the pending send (engine-event application):
// the sent draft's message leaves the store, the stored draft is discarded
// when it is unchanged since the send started, the sent copy goes into the
// document as a fetched message and into the store, and the status reads
// "Delivered ({size} bytes)". `doc` may be null.
void apply_delivery(state::MailState& state, runtime::persist::Doc* doc, OutgoingSend sent, std::uint64_t size);

// After the engine events of an update turn: when a send was delivered,
// closes the composer and forgets the current draft. True when it did.
bool finish_delivery(EngineLink& link, compose::Composer& composer, std::optional<state::MessageId>& current_draft);

}  // namespace mail::app
