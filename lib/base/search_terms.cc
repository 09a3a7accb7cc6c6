/*
 * Scans the query once from left to right, skipping white space, then takes either a quoted phrase
 * up to the next quote or a word that stops at white space or at a quote.
 */
#include "lib/base/search_terms.h"

namespace lib {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::vector<std::string> search_terms(std::string_view query) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && is_space(query[i])) ++i;
        if (i == query.size()) break;
        std::size_t j = i;
        if (query[i] == '"') {
            ++i;
            j = query.find('"', i);
            if (j == std::string_view::npos) j = query.size();
            std::string_view phrase = query.substr(i, j - i);
            while (!phrase.empty() && is_space(phrase.front())) phrase.remove_prefix(1);
            while (!phrase.empty() && is_space(phrase.back())) phrase.remove_suffix(1);
            if (!phrase.empty()) out.emplace_back(phrase);
            // Steps past the closing quote; an unclosed one leaves i at the end, so a query of "ab
            // cd with no closing quote gives j equal to the size and the single term ab cd.
            i = j < query.size() ? j + 1 : j;
            continue;
        }
        while (j < query.size() && !is_space(query[j]) && query[j] != '"') ++j;
        out.emplace_back(query.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace lib
