// Reads the mail exchangers from a DNS-over-HTTPS JSON answer
// (application/dns-json, as Google's and Cloudflare's resolvers give it).
// Pure; any input gives a list, empty when nothing reads.
//
// "Answer" must be an array. Each element whose "type" is the number 15 and
// whose "data" is a string counts: the data is trimmed and split at its
// first white space; the first part must read as a decimal 0-65535 (the
// preference), else the element is skipped; the rest, trimmed, is the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mail::autoconfig {

struct MxRecord {
    std::uint16_t preference = 0;
    std::string host;
    bool operator==(const MxRecord&) const = default;
};

// In answer order.
std::vector<MxRecord> parse_mx_answer(std::string_view json);

// Sorted by preference, lowest first, answer order kept among equals.
std::vector<MxRecord> by_preference(std::vector<MxRecord> records);

}  // namespace mail::autoconfig
