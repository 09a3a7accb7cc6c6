/*
 * Checks that TransferDecoder gives the same output however its input is cut into pieces, and that
 * unsupported encodings are refused. decode_in_pieces() drives the decoder the way a caller must:
 * for_encoding(), then feed() for each piece in order, then finish() once.
 */
#include "lib/mime/transfer_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lib::mime::TransferDecoder;

std::string decode_in_pieces(std::string_view encoding, std::string_view in, std::size_t piece) {
    auto d = TransferDecoder::for_encoding(encoding);
    EXPECT_TRUE(d.has_value()) << encoding;
    std::string out;
    if (!d) return out;
    // substr clamps the last piece, so "SGk" in pieces of 2 is fed as "SG" then "k".
    for (std::size_t at = 0; at < in.size(); at += piece) d->feed(in.substr(at, piece), out);
    d->finish(out);
    return out;
}

// Every case gives the same bytes whether it arrives whole or one, two,
// three ... bytes at a time, so no cut inside a group or escape loses or
// invents a byte.
TEST(TransferDecoder, DecodesTheSameWhereverThePiecesEnd) {
    struct Case {
        std::string encoding;
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"base64", "SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
        {"BASE64", "SGVs\r\nbG8s\r\n IHdv\tcmxk\nIQ==\r\n", "Hello, world!"},
        {"base64", "SGk=\r\nignored after the padding", "Hi"},
        {"base64", "SGk", "Hi"},
        {"base64", "AP8A/w==", std::string("\x00\xff\x00\xff", 4)},
        {"quoted-printable", "caf=C3=A9 =3D price=\r\n continued=\nend\r\n", "caf\xC3\xA9 = price continued" "end\r\n"},
        {"quoted-printable", "a=3db =ZZ c=\rd =", "a=b =ZZ c=\rd ="},
        {"quoted-printable", "==41", "=A"},
        {"", "as it is\r\n=41", "as it is\r\n=41"},
        {"7bit", "plain", "plain"},
        {"binary", std::string("\x00\x01", 2), std::string("\x00\x01", 2)},
    };
    for (const Case& c : cases) {
        // Piece sizes run up to one past the input length, which covers both single-byte feeding
        // and the whole input in one feed.
        for (std::size_t piece = 1; piece <= c.in.size() + 1; ++piece)
            EXPECT_EQ(decode_in_pieces(c.encoding, c.in, piece), c.want) << c.encoding << " " << c.in << " " << piece;
    }
}

TEST(TransferDecoder, RefusesEncodingsItCannotRemove) {
    EXPECT_FALSE(TransferDecoder::for_encoding("x-uuencode").has_value());
    EXPECT_FALSE(TransferDecoder::for_encoding("gzip").has_value());
}

}  // namespace
