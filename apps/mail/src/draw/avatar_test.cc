/*
 * Checks that the picture URL uses the default service, the fixed options, and the MD5 of the
 * address after trimming and lower-casing, for known digest vectors.
 */
#include "draw/avatar.h"

#include <gtest/gtest.h>

namespace mail::draw {
namespace {

TEST(Avatar, PictureUrlIsTheMd5OfTheTrimmedLowerCaseAddress) {
    struct Case {
        const char* address;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},  // RFC 1321 vectors
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"  ABC \t", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const Case& c : cases) {
        // Uses the default service, so the expected prefix holds only when
        // ZELK_MAIL_PICTURE_SERVICE is unset in the test environment.
        EXPECT_EQ(avatar_picture_url(c.address),
                  std::string("https://www.gravatar.com/avatar/") + c.digest + "?s=96&d=404")
            << c.address;
    }
}

}  // namespace
}  // namespace mail::draw
