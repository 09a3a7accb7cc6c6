/*
 * Checks the crypto helpers against fixed answers: BLAKE3 against a vectors file read at run time,
 * SHA-256 against known digests and OpenSSL, hex and both base64 alphabets in both directions, and
 * random bytes and version-4 UUIDs by their form. Each test stands alone; no test shares state
 * with another.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "lib/crypto/base64.h"
#include "lib/crypto/blake3.h"
#include "lib/crypto/hex.h"
#include "lib/crypto/random.h"
#include "lib/crypto/sha256.h"
#include "lib/json/strict.h"

namespace {

using namespace lib::crypto;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Rebuilds a vector's input from its length alone: the bytes count from 0 to 250 and then wrap, so
// an input of length 253 ends in 0, 1.
std::vector<std::uint8_t> vector_input(std::size_t length) {
    std::vector<std::uint8_t> in(length);
    for (std::size_t i = 0; i < length; ++i) in[i] = static_cast<std::uint8_t>(i % 251);
    return in;
}

lib::json::Json load_vectors() {
    std::ifstream f(std::string(ZELK_SOURCE_DIR) + "/lib/crypto/testdata/blake3_test_vectors.json");
    std::stringstream ss;
    ss << f.rdbuf();
    auto parsed = lib::json::parse_strict(ss.str());
    // A missing file or one that fails to parse marks the test failed, and an empty object is
    // returned instead.
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? *parsed : lib::json::Json::object();
}

TEST(Blake3, MatchesOfficialVectors) {
    auto vectors = load_vectors();
    // At least 30 cases are required, so a truncated or empty file cannot pass by looping over
    // nothing.
    ASSERT_GE(vectors["cases"].size(), 30u);
    for (const auto& c : vectors["cases"]) {
        auto length = c["input_len"].get<std::size_t>();
        std::string expected = c["hash"].get<std::string>();
        auto input = vector_input(length);
        SCOPED_TRACE("input_len " + std::to_string(length));

        // The vector's hash is extended output in hex; its first 64 characters are the default
        // 32-byte digest.
        EXPECT_EQ(blake3_hex(input), expected.substr(0, 64));

        // Fed in uneven pieces, the hasher must give the same digest, and its
        // extended output the whole vector.
        Blake3Hasher h;
        std::size_t pos = 0, piece = 1;
        while (pos < length) {
            std::size_t n = std::min(piece, length - pos);
            h.update(std::span<const std::uint8_t>(input).subspan(pos, n));
            pos += n;
            // Piece sizes run 1, 4, 13, 40, 121, 364, and so on, each clipped to what is left: an
            // input of length 20 is fed as pieces of 1, 4, 13 and 2 bytes.
            piece = piece * 3 + 1;
        }
        EXPECT_EQ(h.finalize_hex(), expected.substr(0, 64));
        // Asking for half the hex length in bytes requests exactly as much output as the vector
        // lists.
        EXPECT_EQ(to_hex(h.finalize_extended(expected.size() / 2)), expected);
    }
}

TEST(Blake3, HasherCanContinueAfterFinalizeAndReset) {
    Blake3Hasher h;
    h.update("ab");
    auto partial = h.finalize();
    EXPECT_EQ(partial, blake3("ab"));
    // finalize did not end the hasher: this update continues from "ab", and reset then returns the
    // hasher to the empty input.
    h.update("c");
    EXPECT_EQ(h.finalize_hex(), blake3_hex("abc"));
    h.reset();
    EXPECT_EQ(h.finalize_hex(), blake3_hex(""));
    Blake3Hasher moved = std::move(h);
    moved.update("abc");
    EXPECT_EQ(moved.finalize_hex(), blake3_hex(std::string_view("abc")));
}

TEST(Blake3, RecognisesDigestText) {
    std::string good = blake3_hex("x");
    EXPECT_TRUE(is_blake3_hex(good));
    // Upper case and the non-hex g are refused; the last case is 64 characters ending in a NUL, so
    // the check must go by length and content, not by C string.
    struct Case {
        std::string text;
    } bad[] = {{""}, {good.substr(1)}, {good + "0"}, {std::string(63, 'a') + "A"}, {std::string(63, 'a') + "g"},
               {std::string(63, '0') + " "}, {std::string(63, '0') + '\0'}};
    for (const auto& c : bad) EXPECT_FALSE(is_blake3_hex(c.text)) << c.text;
}

TEST(Hex, RoundTripsAndRejects) {
    EXPECT_EQ(to_hex(bytes_of(std::string("\x00\x7f\xff", 3))), "007fff");
    // from_hex accepts either case; an odd length or a non-hex character gives no value, while
    // empty text gives an empty vector.
    EXPECT_EQ(*from_hex("007FfF"), bytes_of(std::string("\x00\x7f\xff", 3)));
    EXPECT_FALSE(from_hex("abc").has_value());
    EXPECT_FALSE(from_hex("zz").has_value());
    EXPECT_TRUE(from_hex("")->empty());
}

TEST(Base64, KnownAnswers) {
    struct Case {
        std::string plain, standard, url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // The two alphabets differ only in the last two characters.
        {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
    };
    // Standard text keeps its = padding and URL text drops it; each decoder must take back exactly
    // what its encoder wrote.
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.standard);
        EXPECT_EQ(base64url_encode(c.plain), c.url);
        auto d = base64_decode(c.standard);
        ASSERT_TRUE(d.ok()) << c.standard << ": " << d.error();
        EXPECT_EQ(*d, bytes_of(c.plain));
        auto u = base64url_decode(c.url);
        ASSERT_TRUE(u.ok()) << c.url << ": " << u.error();
        EXPECT_EQ(*u, bytes_of(c.plain));
    }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
    std::vector<std::uint8_t> all;
    for (int len = 0; len < 300; ++len) {
        EXPECT_EQ(*base64_decode(base64_encode(all)), all);
        EXPECT_EQ(*base64url_decode(base64url_encode(all)), all);
        // Each pass round-trips the bytes gathered so far, covering lengths 0 to 299; since 7 is
        // odd, len * 7 + 3 gives 256 different byte values over the first 256 lengths.
        all.push_back(static_cast<std::uint8_t>(len * 7 + 3));
    }
}

TEST(Base64, StrictDecodingRejectsMalformedText) {
    const char* standard_bad[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Z===",      // too much padding
        "Zg==Zg==",  // padding in the middle
        "Zm9v ",     // white space
        "Zm9v\n",    //
        "Zm-v",      // URL alphabet in standard text
        "Zh==",      // stray bits in the last character
        "Zm9=",      //
        "====",      //
        "Zg=a",      //
    };
    for (const char* t : standard_bad) {
        auto r = base64_decode(t);
        EXPECT_FALSE(r.ok()) << t;
        if (!r.ok()) {
            EXPECT_NE(r.error().find("invalid base64"), std::string::npos);
        }
    }
    // URL decoding refuses padding, a length that leaves one lone final character, the standard
    // alphabet's + and /, stray bits and line ends.
    const char* url_bad[] = {"Zg==", "Zm8=", "Z", "Zm9vY", "Zm+v", "Zm/v", "Zh", "Zm9", "Zm9v\r\n"};
    for (const char* t : url_bad) EXPECT_FALSE(base64url_decode(t).ok()) << t;
}

TEST(Sha256, KnownAnswersAndPkceChallenge) {
    EXPECT_EQ(*sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The PKCE S256 code challenge is the unpadded base64url form of the SHA-256 of the verifier
    // text.
    auto d = sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(base64url_encode(*d), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(*sha256_hex(c.input), c.digest) << c.input.size() << " bytes";
}

// Every length around the one- and two-block padding boundaries, with every
// byte value, against OpenSSL's digest.
TEST(Sha256, MatchesOpenSslAcrossBlockBoundaries) {
    std::string input;
    // Lengths 0 to 300 pass 55 and 56 bytes, where the padding spills into a second block, and
    // every multiple of 64 up to 256.
    for (std::size_t n = 0; n <= 300; ++n) {
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        ASSERT_EQ(EVP_Digest(input.data(), input.size(), expected, &length, EVP_sha256(), nullptr), 1);
        auto d = sha256(input);
        ASSERT_TRUE(d.ok());
        ASSERT_EQ(length, d->size());
        EXPECT_EQ(std::memcmp(d->data(), expected, length), 0) << n << " bytes";
        // 151 is odd, so the first 256 appended bytes are all different values.
        input += static_cast<char>((n * 151 + 7) & 0xff);
    }
}

TEST(Random, UuidsHaveVersionVariantAndDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = random_uuid_v4();
        ASSERT_TRUE(u.ok()) << u.error();
        const std::string& s = *u;
        ASSERT_EQ(s.size(), 36u);
        // Hyphens at positions 8, 13, 18 and 23 give the 8-4-4-4-12 groups; character 14 is the
        // version and character 19 the variant, one of 8, 9, a or b.
        for (std::size_t p : {8, 13, 18, 23}) EXPECT_EQ(s[p], '-') << s;
        EXPECT_EQ(s[14], '4') << s;
        EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
        for (char c : s) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, BytesAreFilledAndFormatted) {
    auto a = random_bytes(64);
    auto b = random_bytes(64);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 64u);
    // Two 64-byte draws are equal only with a chance of one in 2^512, so a match means the source
    // repeats itself.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(random_bytes(0)->empty());
    Uuid fixed{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xff};
    // The 16 bytes come out as given, in lower case, in 8-4-4-4-12 groups.
    EXPECT_EQ(format_uuid(fixed), "12345678-9abc-4def-8001-0203040506ff");
}

}  // namespace
