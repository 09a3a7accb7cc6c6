// Removing a part's transfer encoding as its bytes arrive, in pieces of any
// size, so that a large part never needs to be held whole.
//
// Base64 skips every character outside its alphabet (line breaks, spaces)
// and ends at its padding; quoted-printable turns "=XX" into its byte and
// drops soft line breaks ("=" before CRLF or LF), and passes anything else
// through as GMime does. A piece may end anywhere, in a "=XX" or a base64
// group: the rest waits for the next piece or for finish().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib::mime {

class TransferDecoder {
public:
    enum class Kind : std::uint8_t { identity, base64, quoted_printable };

    // "base64", "quoted-printable" (any case), or empty / "7bit" / "8bit" /
    // "binary" for bytes kept as they are; nullopt for any other encoding.
    static std::optional<TransferDecoder> for_encoding(std::string_view encoding);

    explicit TransferDecoder(Kind kind) : kind_(kind) {}

    // Appends the decoded bytes of `in` to `out`.
    void feed(std::string_view in, std::string& out);
    // Appends what the held-back bytes decode to (a base64 group cut short
    // gives its whole bytes; an unfinished "=X" is kept as written).
    void finish(std::string& out);

private:
    Kind kind_;
    std::uint32_t bits_ = 0;    // base64: sextets of the group so far
    int sextets_ = 0;           // base64: how many
    bool padded_ = false;       // base64: "=" seen, the rest is ignored
    std::string held_;          // quoted-printable: "=" and what follows it so far
};

}  // namespace lib::mime
