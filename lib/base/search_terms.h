// How a search query reads: every term must be found (in any order, each in
// any field the search reads). Terms are the words between white space; a
// "quoted phrase" is one term, its inner spaces kept, so it matches only
// the words together. An unclosed quote runs to the end of the query.
// Empty terms (a lone "" pair) are dropped.
//
//   search_terms("lisbon  march")        -> {"lisbon", "march"}
//   search_terms("\"lisbon march\" 2026") -> {"lisbon march", "2026"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lib {

std::vector<std::string> search_terms(std::string_view query);

}  // namespace lib
