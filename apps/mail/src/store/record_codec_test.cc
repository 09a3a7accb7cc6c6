/*
 * Checks that a message head comes back unchanged after encoding and decoding, and that unset
 * optional ids stay unset. It also checks that the decoder refuses text the encoder did not write,
 * including encoded text with one field altered.
 */
#include "store/record_codec.h"

#include <gtest/gtest.h>

namespace mail::store {
namespace {

state::MailMessage full_record() {
    state::MailMessage m;
    m.id = state::MessageId::from_message_id("<a@b>");
    m.from = {"Zoë \"Z\" Öst", "zoe@example.org"};
    m.to = {{"", "one@example.org"}, {"Two", "two@example.org"}};
    m.cc = {{"Three", "three@example.org"}};
    // Quotes, a backslash and non-ASCII letters test JSON escaping and UTF-8 in both directions.
    m.subject = "Re: über — \"quoted\" \\ back";
    m.date = 29123456;
    m.labels = {"work", "later"};
    m.message_id = "a@b";
    m.parent = "parent@b";
    state::MessageAttachment a;
    a.filename = "scan.pdf";
    a.mime = "application/pdf";
    a.size = 1234;
    a.section = "1.2";
    a.encoding = "base64";
    m.attachments.push_back(a);
    a.section.clear();
    a.encoding.clear();
    a.filename = "draft.txt";
    a.content_id = "mail-attachment:blake3:" + std::string(64, 'a');
    m.attachments.push_back(a);
    return m;
}

TEST(RecordCodec, HeadRoundTripsEveryField) {
    const state::MailMessage m = full_record();
    // The second attachment has no digest, so its decoded entry must be nullopt, not an empty
    // string.
    const std::vector<std::optional<std::string>> blobs = {std::string(64, 'c'), std::nullopt};
    auto head = decode_record_head(encode_record_head(m, blobs));
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->message, m);
    EXPECT_EQ(head->blobs, blobs);
}

TEST(RecordCodec, OptionalFieldsStayAbsent) {
    state::MailMessage m;
    m.id = state::MessageId::from_message_id("<x@y>");
    auto head = decode_record_head(encode_record_head(m, {}));
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_FALSE(head->message.message_id);
    EXPECT_FALSE(head->message.parent);
    EXPECT_EQ(head->message, m);
}

TEST(RecordCodec, RefusesWhatItDidNotWrite) {
    // Encoded with no blobs, so no attachment has a "blob" key. The replacements below depend on
    // the exact compact text the encoder writes.
    const std::string good = encode_record_head(full_record(), {});
    struct Case {
        const char* name;
        std::string text;
    };
    std::string wrong_date = good;
    // 15 is the length of "date":29123456 as written, so the integer becomes a string.
    wrong_date.replace(wrong_date.find("\"date\":29123456"), 15, "\"date\":\"soon\"");
    std::string wrong_id = good;
    // Skips the 6 characters of "id":" and overwrites the first four characters of the id so that
    // it no longer parses as a MessageId.
    wrong_id.replace(wrong_id.find("\"id\":\"") + 6, 4, "zzzz");
    std::string wrong_size = good;
    wrong_size.replace(wrong_size.find("\"size\":1234"), 11, "\"size\":-1");
    const Case cases[] = {
        {"empty", ""},
        {"not json", "{\"id\":"},
        {"an array", "[1,2]"},
        {"no fields", "{}"},
        {"date of another type", wrong_date},
        {"id that is no id", wrong_id},
        {"negative size", wrong_size},
        {"cut short", good.substr(0, good.size() / 2)},
    };
    // Each case reports its own name when it fails.
    for (const Case& c : cases) EXPECT_FALSE(decode_record_head(c.text).ok()) << c.name;
}

}  // namespace
}  // namespace mail::store
