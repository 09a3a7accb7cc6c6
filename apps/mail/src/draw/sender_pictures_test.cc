/*
 * Tests that only allowed senders, or everyone once the preference is on, can reach the image
 * store, and that the picture URL begins with the service prefix.
 */
#include "draw/sender_pictures.h"

#include <gtest/gtest.h>

#include <chrono>

#include "draw/avatar.h"
#include "runtime/ui/images/image_store.h"

namespace mail::draw {
namespace {

TEST(SenderPictures, OnlyAllowedSendersOrEveryoneWithThePreference) {
    SenderPictures pictures;
    EXPECT_FALSE(pictures.allowed("ann@example.org")) << "nobody by default";
    // Stored with surrounding white space and mixed case; the cases below show that the match
    // ignores both but is otherwise exact.
    pictures.allow_sender("  Ann@Example.ORG\t");
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"ann@example.org", true},
        {"ANN@EXAMPLE.ORG", true},
        {" ann@example.org ", true},
        {"bo@example.org", false},
        {"ann@example.org.evil", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pictures.allowed(c.address), c.allowed) << c.address;

    // White space alone trims to an empty key, which allow_sender drops.
    pictures.allow_sender(" ");
    EXPECT_FALSE(pictures.allowed(" ")) << "an empty address is never allowed";
    pictures.set_show_all(true);
    EXPECT_TRUE(pictures.allowed("bo@example.org"));
    // The preference does not extend to an empty address.
    EXPECT_FALSE(pictures.allowed(""));
    pictures.set_show_all(false);
    EXPECT_FALSE(pictures.allowed("bo@example.org"));
    EXPECT_TRUE(pictures.allowed("ann@example.org")) << "an allowed sender stays allowed";
}

TEST(SenderPictures, ASenderNotAllowedCostsNoRequest) {
    // The store remembers every URL it was asked for; one nobody allowed
    // must never reach it.
    // The service is a loopback address nothing answers on: the request
    // made for an allowed sender fails, which is all this test needs.
    const std::string service = "http://127.0.0.1:9/avatar/";
    runtime::ui::ImageStore store;
    SenderPictures pictures(&store, service);
    // Built the same way picture() builds them, so the store's state of each URL shows whether it
    // was requested.
    const std::string ann = avatar_picture_url("ann@example.org", service);
    const std::string bo = avatar_picture_url("bo@example.org", service);
    EXPECT_EQ(pictures.picture("bo@example.org"), nullptr);
    EXPECT_EQ(store.state(bo), runtime::ui::ImageStore::State::absent);

    pictures.allow_sender("ann@example.org");
    // Still null: the download was only started, and nothing answers on that service.
    EXPECT_EQ(pictures.picture("ann@example.org"), nullptr);
    EXPECT_NE(store.state(ann), runtime::ui::ImageStore::State::absent);
    EXPECT_EQ(pictures.picture("bo@example.org"), nullptr);
    EXPECT_EQ(store.state(bo), runtime::ui::ImageStore::State::absent);
    // Lets the failing download finish before the store goes out of scope.
    EXPECT_TRUE(store.wait_idle(std::chrono::seconds(10)));
}

TEST(SenderPictures, ServicePrefixComesFirst) {
    // The expected URL is the prefix, then a key for the address, then the query.
    EXPECT_EQ(avatar_picture_url(" ABC ", "http://127.0.0.1:8080/avatar/"),
              "http://127.0.0.1:8080/avatar/900150983cd24fb0d6963f7d28e17f72?s=96&d=404");
}

}  // namespace
}  // namespace mail::draw
