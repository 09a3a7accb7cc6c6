/*
 * Turns a DNS-over-HTTPS JSON answer into MX records and orders them by preference, without
 * throwing on any input. parse_mx_answer walks the Answer array and keeps elements whose type is
 * 15 and whose data is a string. It splits each data string into a numeric preference and a host
 * with the local trim and read_u16 helpers, and by_preference then sorts the list.
 */
#include "autoconfig/dns_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace mail::autoconfig {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Accepts 1 to 5 ASCII digits and nothing else, so signs and spaces fail. The length cap keeps v
// at most 99999; "70000" reads but fails the range check.
bool read_u16(std::string_view s, std::uint16_t& out) {
    if (s.empty() || s.size() > 5) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

std::vector<MxRecord> parse_mx_answer(std::string_view json) {
    std::vector<MxRecord> out;
    // The non-throwing parse gives a discarded value for malformed or truncated JSON, which yields
    // the empty list.
    auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    auto answer = doc.find("Answer");
    if (answer == doc.end() || !answer->is_array()) return out;
    for (const auto& element : *answer) {
        if (!element.is_object()) continue;
        auto type = element.find("type");
        auto data = element.find("data");
        if (type == element.end() || !type->is_number() || data == element.end() || !data->is_string()) continue;
        // The type must be the number 15; the string "15" was already skipped by the is_number
        // test.
        if (*type != 15) continue;
        std::string_view text = trim(data->get_ref<const std::string&>());
        std::size_t split = 0;
        while (split < text.size() && !is_space(text[split])) ++split;
        MxRecord r;
        if (!read_u16(text.substr(0, split), r.preference)) continue;
        r.host = std::string(trim(text.substr(split)));
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<MxRecord> by_preference(std::vector<MxRecord> records) {
    // A stable sort keeps the resolver's order among records of equal preference.
    std::stable_sort(records.begin(), records.end(),
                     [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
    return records;
}

}  // namespace mail::autoconfig
