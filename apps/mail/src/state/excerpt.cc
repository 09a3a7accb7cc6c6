/*
 * Returns the first line of a body that is not blank after trimming, with each inner run of
 * spaces, tabs, carriage returns, form feeds or vertical tabs collapsed to one space. A body with
 * no such line yields an empty string.
 */
#include "state/excerpt.h"

#include "state/text_rules.h"

namespace mail::state {

std::string excerpt(std::string_view body) {
    std::size_t start = 0;
    // The `<=` lets the text after the last newline be read as a line. For "a\n", the second pass
    // reads an empty line and then stops.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string line = trim_white_space(body.substr(start, end - start));
        if (!line.empty()) {
            std::string out;
            bool space = false;
            for (char c : line) {
                const bool ws = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
                if (ws) {
                    space = true;
                    continue;
                }
                if (space && !out.empty()) out += ' ';
                space = false;
                out += c;
            }
            return out;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace mail::state
