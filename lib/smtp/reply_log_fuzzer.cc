// Any bytes as server replies, cut at a point the input chooses, give the
// same state as the whole; codes stay three-digit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/smtp/reply_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
    lib::smtp::ReplyLog whole, split;
    whole.outgoing("EHLO localhost\r\n");
    split.outgoing("EHLO localhost\r\n");
    whole.incoming(text);
    split.incoming(text.substr(0, cut));
    split.incoming(text.substr(cut));
    if (whole.last_code != split.last_code || whole.error_code != split.error_code ||
        whole.error_text != split.error_text || whole.ehlo_lists_auth != split.ehlo_lists_auth)
        std::abort();
    if (whole.last_code < 0 || whole.last_code > 999) std::abort();
    return 0;
}
