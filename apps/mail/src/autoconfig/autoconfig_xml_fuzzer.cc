// Any bytes read as an autoconfiguration document: a preset or nothing,
// never a crash, and a preset always has both host names.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "autoconfig/autoconfig_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto preset = mail::autoconfig::parse_autoconfig(text, "someone@example.org");
    if (preset && (preset->imap_host.empty() || preset->smtp_host.empty())) std::abort();
    return 0;
}
