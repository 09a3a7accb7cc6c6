/*
 * Turns IMAP status responses into readable messages and typed failures, and reads INTERNALDATE
 * text into UTC seconds. parse_internal_date walks its input with read_digits and expect, which
 * both consume from the front of the same string_view. It then checks the fields and combines
 * days_from_civil with the time of day and the zone offset. refusal_error takes its message from
 * describe and its code from code_name, and uses condition_name only when the server gave no
 * words.
 */
#include "lib/imap/response.h"

namespace lib::imap {

namespace {


// Reads exactly `count` decimal digits. On short or non-digit input it returns false and changes
// neither `s` nor `out`. For example, "12:" with count 2 gives 12 and leaves ":".
bool read_digits(std::string_view& s, int count, int& out) {
    if (s.size() < static_cast<std::size_t>(count)) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        char c = s[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    s.remove_prefix(static_cast<std::size_t>(count));
    out = v;
    return true;
}

// Consumes the one expected character; empty input or any other character fails without consuming.
bool expect(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so a leap day falls last. Trace
    // for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080
    // − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Century years are leap years only when divisible by 400: 1900 is not a leap year, 2000 is.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// The switch covers all five enumerators, so "?" is returned only for a value outside them.
std::string_view condition_name(Condition condition) {
    switch (condition) {
        case Condition::ok: return "OK";
        case Condition::no: return "NO";
        case Condition::bad: return "BAD";
        case Condition::bye: return "BYE";
        case Condition::preauth: return "PREAUTH";
    }
    return "?";
}

std::string StatusResponse::describe() const {
    std::string out;
    if (!code.empty()) out = "[" + code + "]";
    if (!text.empty()) {
        if (!out.empty()) out += " ";
        out += text;
    }
    return out;
}

std::string StatusResponse::code_name() const {
    // Cuts at the first space, or keeps the whole code when there is none, and upper-cases ASCII
    // letters only: "uidvalidity 3" gives "UIDVALIDITY", and an empty code gives "".
    std::string out = code.substr(0, code.find(' '));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

lib::Error refusal_error(const StatusResponse& response, std::string_view command) {
    std::string text = response.describe();
    // Used only when the server sent neither a code nor text, for example "SELECT refused by the
    // server (NO)".
    if (text.empty())
        text = std::string(command) + " refused by the server (" + std::string(condition_name(response.condition)) + ")";
    std::string code = response.code_name();
    FailureKind kind = FailureKind::rejected;
    // BAD is checked first, so a BAD answer to LOGIN is a protocol failure, not an authentication
    // one.
    if (response.condition == Condition::bad) {
        kind = FailureKind::protocol;
    } else if (lib::iequals(command, "LOGIN") || lib::iequals(command, "AUTHENTICATE")) {
        kind = FailureKind::authentication;
        // Compared against the upper-cased first word, so a server's "[unavailable]" also marks
        // the refusal as not about the credentials.
        for (std::string_view not_credentials :
             {"UNAVAILABLE", "SERVERBUG", "LIMIT", "INUSE", "CONTACTADMIN", "PRIVACYREQUIRED"})
            if (code == not_credentials) kind = FailureKind::rejected;
    }
    return lib::err(kind, std::move(text), std::move(code));
}

std::string_view StatusResponse::code_argument() const {
    auto space = code.find(' ');
    if (space == std::string::npos) return {};
    // The view points into `code`, so it stays valid only while this response lives and its code
    // is unchanged.
    return std::string_view(code).substr(space + 1);
}

bool FetchData::has_flag(std::string_view flag) const {
    // A FETCH without a FLAGS item gives false, not an error.
    if (!flags) return false;
    for (const auto& f : *flags) {
        if (iequals(f, flag)) return true;
    }
    return false;
}

std::optional<std::int64_t> parse_internal_date(std::string_view s) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0;
    // A space-padded day (" 7-Jul-...") loses its pad here. A one-digit day is then read when the
    // second character is the dash.
    if (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.size() >= 2 && s[1] == '-') {
        if (!read_digits(s, 1, day)) return std::nullopt;
    } else if (!read_digits(s, 2, day)) {
        return std::nullopt;
    }
    if (!expect(s, '-') || s.size() < 3) return std::nullopt;
    for (int i = 0; i < 12; ++i) {
        // Month names match on their first three letters, ignoring ASCII case.
        if (lib::ascii_lower(s[0]) == months[i][0] && lib::ascii_lower(s[1]) == months[i][1] && lib::ascii_lower(s[2]) == months[i][2])
            month = i + 1;
    }
    if (month == 0) return std::nullopt;
    s.remove_prefix(3);
    if (!expect(s, '-') || !read_digits(s, 4, year) || !expect(s, ' ') || !read_digits(s, 2, hour) ||
        !expect(s, ':') || !read_digits(s, 2, minute) || !expect(s, ':') || !read_digits(s, 2, second) ||
        !expect(s, ' ') || s.empty())
        return std::nullopt;
    char sign = s.front();
    s.remove_prefix(1);
    // The zone must be a sign followed by exactly four digits, and it must end the text.
    if ((sign != '+' && sign != '-') || !read_digits(s, 2, zh) || !read_digits(s, 2, zm) || !s.empty())
        return std::nullopt;
    // February gets 29 days only in leap years. A second of 60 is allowed so that a leap second is
    // accepted.
    int max_day = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60 || zm > 59)
        return std::nullopt;
    std::int64_t t = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                     hour * 3600 + minute * 60 + second;
    std::int64_t offset = zh * 3600 + zm * 60;
    // The local time minus the signed offset gives UTC: "17-Jul-1996 02:44:25 -0700" is the local
    // value plus 25200 seconds.
    return sign == '+' ? t - offset : t + offset;
}

}  // namespace lib::imap
