// Any sender name, recipients, subject and bodies: the message is built or
// refused with a text, and a built message keeps its promises: only 7-bit
// bytes, CRLF line ends, no line over 998 octets, the same header field names
// as a plain draft of the same shape, and no Bcc field.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compose/assemble.h"
#include "lib/mime/address_list.h"
#include "state/recipients.h"

namespace {

namespace state = mail::state;
using state::DraftData;

// The field names of the top-level header block, in order.
std::vector<std::string> field_names(const std::string& bytes) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t eol = bytes.find("\r\n", pos);
        if (eol == std::string::npos || eol == pos) break;
        if (bytes[pos] != ' ' && bytes[pos] != '\t') names.push_back(bytes.substr(pos, bytes.find(':', pos) - pos));
        pos = eol + 2;
    }
    return names;
}

void check(const std::string& bytes, const std::vector<std::string>& want) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 || b == 0) std::abort();
        if (b == '\n') {
            if (i == 0 || bytes[i - 1] != '\r') std::abort();
            line = 0;
        } else if (++line > 999) {
            std::abort();
        }
    }
    if (field_names(bytes) != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields separated by 0xFE bytes: name, to, cc, bcc, subject, body, html.
    std::vector<std::string> f(7);
    std::size_t k = 0;
    for (std::size_t i = 0; i < size && k < f.size(); ++i) {
        if (data[i] == 0xFE) {
            ++k;
            continue;
        }
        f[k] += static_cast<char>(data[i]);
    }
    mail::compose::AssemblyEnvironment env;
    env.now_seconds = 1782808200;
    env.host = "fuzz.test";
    DraftData draft{f[1], f[2], f[3], f[4], f[5], std::nullopt, std::nullopt, {}};
    if (!f[6].empty()) draft.html_body = f[6];

    auto built = mail::compose::build_message({f[0], "me@example.org"}, draft, {}, env);
    if (!built) {
        if (built.error().empty()) std::abort();
        return 0;
    }
    // A plain draft of the same shape: To and Cc present or not (a group
    // without members, "Team:;", is written too).
    const auto written = [](const std::string& field) {
        const auto entries = lib::mime::parse_address_list(field);
        return entries.ok() && !entries->empty();
    };
    const bool to = written(draft.to);
    const bool cc = written(draft.cc);
    DraftData plain{to ? "a@b" : "", cc ? "c@d" : "", "", "s", "b", std::nullopt, std::nullopt, {}};
    if (draft.html_body) plain.html_body = "h";
    auto reference = mail::compose::build_message({"n", "me@example.org"}, plain, {}, env);
    if (!reference) std::abort();
    check(*built, field_names(*reference));
    return 0;
}
