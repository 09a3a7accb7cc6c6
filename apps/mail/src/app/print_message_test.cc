/*
 * Checks the headers of a printed message, their order and formatting, and that the body is the
 * text version even when an HTML body with a remote image exists.
 */
#include "app/print_message.h"

#include <gtest/gtest.h>

#include "draw/format.h"

namespace mail::app {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(PrintMessage, HeadersAndTheTextVersion) {
    state::MailMessage m;
    m.from = {"Ann Lee", "ann@example.org"};
    m.to = {{"", "bo@example.org"}, {"Cy", "cy@example.org"}};
    m.subject = "Plans";
    m.body = "Line one\nLine two";
    m.html_body = "<p>Line one</p><img src=\"https://tracker.example/x.png\">";
    // Any fixed time will do, because the expected text comes from the same formatter and so does
    // not depend on the time zone.
    m.date = 28'000'000;
    const std::string date = draw::long_date_time(m.date);

    runtime::ui::PrintDocument doc = print_document(m);
    EXPECT_EQ(doc.title, "Plans");
    EXPECT_EQ(doc.headers, (Headers{{"From", "Ann Lee <ann@example.org>"},
                                    {"To", "bo@example.org, Cy <cy@example.org>"},
                                    {"Date", date},
                                    {"Subject", "Plans"}}));
    EXPECT_EQ(doc.body, "Line one\nLine two") << "the text version, never the HTML with its remote image";

    // For the second run, the empty To disappears, Cc takes its place, and the empty subject
    // becomes "(no subject)" in both the title and the header.
    m.cc = {{"", "dee@example.org"}};
    m.to.clear();
    m.subject.clear();
    doc = print_document(m);
    EXPECT_EQ(doc.title, "(no subject)");
    EXPECT_EQ(doc.headers, (Headers{{"From", "Ann Lee <ann@example.org>"},
                                    {"Cc", "dee@example.org"},
                                    {"Date", date},
                                    {"Subject", "(no subject)"}}));
}

}  // namespace
}  // namespace mail::app
