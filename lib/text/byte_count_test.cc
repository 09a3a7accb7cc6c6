/*
 * Checks format_bytes on fixed inputs. They cover the exact-byte range, the switch from one
 * decimal to none at ten, the carry from 1023.5 of a unit into the next unit, and the top of the
 * 64-bit range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "lib/text/byte_count.h"

namespace {

using lib::text::format_bytes;

TEST(FormatBytes, UnitsRoundingAndBoundaries) {
    struct Case {
        std::uint64_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1075, "1.0 KB"},                       // 1.0498 KB
        {1076, "1.1 KB"},                       // 1.0508 KB
        {10188, "9.9 KB"},                      // 9.949 KB
        {10189, "10 KB"},                       // 9.950 KB rounds to ten: no "10.0"
        {1047552, "1023 KB"},                   // exactly 1023 KiB
        {1048063, "1023 KB"},                   // 1023.499 KiB
        {1048064, "1.0 MB"},                    // 1023.5 KiB: never "1024 KB"
        {1048576, "1.0 MB"},
        {12 * 1048576ull, "12 MB"},
        {33554432, "32 MB"},
        {5ull << 30, "5.0 GB"},
        {(1ull << 40) * 3 / 2, "1.5 TB"},
        {1ull << 60, "1.0 EB"},
        {std::numeric_limits<std::uint64_t>::max(), "16 EB"},
    };
    // Streaming c.n names the failing input. At the maximum the scale stops at 2^60, and (2^64 - 1
    // + 2^59) / 2^60 comes to 16, which is printed whole because it is at least ten.
    for (const Case& c : cases) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
}

}  // namespace
