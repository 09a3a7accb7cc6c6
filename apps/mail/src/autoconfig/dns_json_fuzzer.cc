// Any bytes read as a DNS-over-HTTPS answer: a list of exchangers, never a
// crash; sorting keeps every record and orders them by preference.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "autoconfig/dns_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = mail::autoconfig::parse_mx_answer(text);
    auto sorted = mail::autoconfig::by_preference(records);
    if (sorted.size() != records.size()) std::abort();
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i - 1].preference > sorted[i].preference) std::abort();
    return 0;
}
