/*
 * Table-driven checks of the attachment name helpers. Each picked name goes through
 * sanitize_attachment_filename, and the sanitised result, not the raw input, is handed to
 * media_type_for_filename, so every row tests both steps in the order a caller uses them. A second
 * table checks sanitize_media_type on its own, including its 127-character bound and where the cut
 * falls relative to the '/'.
 */
#include "state/attachment_names.h"

#include <gtest/gtest.h>

namespace mail::state {
namespace {

// Builds n copies of s. With a two-byte UTF-8 s such as "é", the result is n characters but 2n
// bytes, which lets the length rows show that the bound counts characters, not bytes.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(AttachmentNames, SanitiseAndMediaType) {
    const struct {
        std::string picked;
        std::string name;
        const char* mime;
    } cases[] = {
        {"../folder/Report.PDF", "Report.PDF", "application/pdf"},
        {"pdf", "pdf", "application/pdf"},
        {"dir/", "attachment", "application/octet-stream"},
        {"C:\\Users\\me\\photo.JPEG", "photo.JPEG", "image/jpeg"},
        {"..", "attachment", "application/octet-stream"},
        {"a/.", "attachment", "application/octet-stream"},
        {"   ", "attachment", "application/octet-stream"},
        {"", "attachment", "application/octet-stream"},
        {"  notes.md  ", "notes.md", "text/markdown"},
        {"archive.tar.gz", "archive.tar.gz", "application/gzip"},
        {"Report.", "Report.", "application/octet-stream"},
        {"slides.PPTX", "slides.PPTX", "application/vnd.ms-powerpoint"},
        {"data.xlsx", "data.xlsx", "application/vnd.ms-excel"},
        {"invite.ics", "invite.ics", "text/calendar"},
        {"page.htm", "page.htm", "text/html"},
        {"x.svg", "x.svg", "image/svg+xml"},
        {"server.log", "server.log", "text/plain"},
        {"list.csv", "list.csv", "text/csv"},
        {"a.json", "a.json", "application/json"},
        {"a.tar", "a.tar", "application/x-tar"},
        {"a.doc", "a.doc", "application/msword"},
        {"a.exe", "a.exe", "application/octet-stream"},
        // Control characters never reach a stored name.
        {"bad\r\nname.txt", "badname.txt", "text/plain"},
        {"\x01\x02", "attachment", "application/octet-stream"},
        // 180 characters are kept, counted as characters.
        {repeat("é", 200) + ".pdf", repeat("é", 180), "application/octet-stream"},
        {repeat("a", 176) + ".pdf", repeat("a", 176) + ".pdf", "application/pdf"},
        {repeat("a", 177) + ".pdf", repeat("a", 177) + ".pd", "application/octet-stream"},
        // The cut happens before trimming.
        {repeat("a", 170) + "          x", repeat("a", 170), "application/octet-stream"},
    };
    for (const auto& c : cases) {
        const std::string name = sanitize_attachment_filename(c.picked);
        // Streaming the picked name makes a failure name the row that broke.
        EXPECT_EQ(name, c.name) << c.picked;
        // The type is asked of the sanitised name. So 177 'a's plus ".pdf" is first cut to 180
        // characters, leaving ".pd" and falling back to octet-stream, while 176 'a's keep ".pdf"
        // whole.
        EXPECT_EQ(media_type_for_filename(name), c.mime) << c.picked;
    }
}

TEST(AttachmentNames, SanitiseMediaType) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {" image/png ", "image/png"},
        {"png", "application/octet-stream"},
        {"/png", "application/octet-stream"},
        {"image/", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"a/" + repeat("b", 200), "a/" + repeat("b", 125)},
        {repeat("b", 127) + "/x", "application/octet-stream"},  // the '/' falls past the cut
    };
    // For "a/" plus 200 'b's, the 127-character cut keeps the '/' and 125 'b's. With 127 'b's
    // first, the cut ends before the '/', so no slash remains and the fallback is returned.
    for (const auto& c : cases) EXPECT_EQ(sanitize_media_type(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mail::state
