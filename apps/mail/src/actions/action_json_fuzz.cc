// Feeds arbitrary bytes to the action and operation decoders and the address
// parser. Whatever decodes must encode and decode back to the same value, and
// a decoded draft must stay bounded when normalised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "actions/action_json.h"
#include "actions/addresses.h"
#include "state/draft.h"
#include "state/text_rules.h"

namespace {

// Aborting turns a failed property into a crash the fuzzer records.
void check(bool condition) {
    if (!condition) std::abort();
}

namespace state = mail::state;

// Normalising must be idempotent, and its result must respect the attachment count and byte
// limits, hold only valid attachments and valid UTF-8 texts, and keep only invitation-request
// calendar data.
void check_draft(const state::DraftData& draft) {
    const state::DraftData once = state::normalize_draft(draft);
    check(state::normalize_draft(once) == once);
    check(once.attachments.size() <= state::kMaxAttachments);
    std::uint64_t total = 0;
    for (const auto& a : once.attachments) {
        check(state::is_valid_attachment(a));
        total += a.size;
    }
    check(total <= state::kMaxAttachmentsTotalBytes);
    check(state::is_valid_utf8(once.to) && state::is_valid_utf8(once.subject) &&
          state::is_valid_utf8(once.body));
    if (once.calendar_ics) check(state::is_invitation_request(*once.calendar_ics));
}

}  // namespace

// Each check is independent: any input may decode as an action, an operation, an address or none
// of them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail::actions;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto action = decode_mail_action(text); action.ok()) {
        const std::string json = action_json(*action);
        auto again = decode_mail_action(json);
        check(again.ok());
        check(*again == *action);
        // Beyond equal values, re-encoding must produce byte-identical JSON, so encoding is
        // canonical.
        check(action_json(*again) == json);
        if (auto* save = std::get_if<state::SaveDraft>(&*action)) check_draft(save->draft);
    }

    if (auto op = decode_mail_operation(kOperationKind, text); op.ok()) {
        // With the kind fixed to kOperationKind, a successful decode must carry an operation.
        check(op->has_value());
        const EncodedMail encoded = encode_mail_operation(**op);
        auto again = decode_mail_operation(encoded.kind, encoded.payload);
        check(again.ok() && again->has_value());
        check(**again == **op);
    }

    // An address that parses must format back to exactly the input bytes, and that text must parse
    // to an equal address.
    if (auto address = parse_address(text)) {
        check(format_address(*address) == text);
        auto again = parse_address(format_address(*address));
        check(again.has_value() && *again == *address);
    }
    // A position parsed from an action name must produce the same name again.
    if (auto position = parse_remove_label_action_name(text)) check(remove_label_action_name(*position) == text);

    return 0;
}
