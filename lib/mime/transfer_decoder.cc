/*
 * Removes a transfer encoding from bytes given in pieces. for_encoding() picks the kind, and each
 * feed() appends what it can decode. An unfinished base64 group or quoted-printable escape is kept
 * in the members, and finish() flushes that remainder once after the last piece. Identity copies
 * bytes and keeps no state.
 */
#include "lib/mime/transfer_decoder.h"

#include "lib/base/ascii.h"

namespace lib::mime {
namespace {

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<TransferDecoder> TransferDecoder::for_encoding(std::string_view encoding) {
    // Compared after ascii_lower, so any case of a name matches; an empty name counts as no
    // encoding.
    const std::string e = lib::ascii_lower(encoding);
    if (e.empty() || e == "7bit" || e == "8bit" || e == "binary") return TransferDecoder(Kind::identity);
    if (e == "base64") return TransferDecoder(Kind::base64);
    if (e == "quoted-printable") return TransferDecoder(Kind::quoted_printable);
    return std::nullopt;
}

void TransferDecoder::feed(std::string_view in, std::string& out) {
    switch (kind_) {
        case Kind::identity:
            out.append(in);
            return;
        case Kind::base64:
            for (const char ch : in) {
                // After padding, the rest of this piece and of every later piece is dropped.
                if (padded_) return;
                if (ch == '=') {
                    finish(out);
                    padded_ = true;
                    return;
                }
                const int v = base64_value(static_cast<unsigned char>(ch));
                if (v < 0) continue;
                // Sextets enter at the low end; four fill 24 bits, which split into three bytes
                // from the top.
                bits_ = (bits_ << 6) | static_cast<std::uint32_t>(v);
                if (++sextets_ == 4) {
                    out.push_back(static_cast<char>((bits_ >> 16) & 0xff));
                    out.push_back(static_cast<char>((bits_ >> 8) & 0xff));
                    out.push_back(static_cast<char>(bits_ & 0xff));
                    bits_ = 0;
                    sextets_ = 0;
                }
            }
            return;
        case Kind::quoted_printable:
            for (const char ch : in) {
                if (held_.empty()) {
                    if (ch == '=') {
                        held_.push_back(ch);
                    } else {
                        out.push_back(ch);
                    }
                    continue;
                }
                held_.push_back(ch);
                // "=" then CR waits for its LF; "=\r\n" and "=\n" are soft breaks.
                if (held_ == "=\r") continue;
                if (held_ == "=\r\n" || held_ == "=\n") {
                    held_.clear();
                    continue;
                }
                // Size 3 is reached only after held_[1] was a hex digit or a CR, and the CR case
                // is excluded below.
                if (held_.size() == 2) {
                    if (hex_value(held_[1]) >= 0) continue;
                } else if (held_.size() == 3 && held_[1] != '\r' && hex_value(held_[2]) >= 0) {
                    out.push_back(static_cast<char>(hex_value(held_[1]) * 16 + hex_value(held_[2])));
                    held_.clear();
                    continue;
                }
                // Not an escape: the "=" as written, and what followed it read again.
                out.push_back('=');
                // At most two characters are read again, and a "=" among them starts a new escape:
                // "==41" gives "=" then "A".
                std::string rest = held_.substr(1);
                held_.clear();
                feed(rest, out);
            }
            return;
    }
}

void TransferDecoder::finish(std::string& out) {
    if (kind_ == Kind::base64) {
        // Two sextets hold 12 bits, which is one byte in the top eight; three hold 18 bits, which
        // is two bytes; one sextet holds no whole byte. For example, "SGk" gives 74148, and 74148
        // >> 10 and the low byte of 74148 >> 2 are "H" and "i".
        if (sextets_ == 2) {
            out.push_back(static_cast<char>((bits_ >> 4) & 0xff));
        } else if (sextets_ == 3) {
            out.push_back(static_cast<char>((bits_ >> 10) & 0xff));
            out.push_back(static_cast<char>((bits_ >> 2) & 0xff));
        }
        bits_ = 0;
        sextets_ = 0;
    } else if (kind_ == Kind::quoted_printable) {
        out.append(held_);
        held_.clear();
    }
}

}  // namespace lib::mime
