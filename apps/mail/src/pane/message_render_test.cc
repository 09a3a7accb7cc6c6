#include "pane/message_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/crypto/base64.h"

namespace mail::pane {
namespace {

namespace web = runtime::ui::web;

std::string decode_url(const std::string& url) {
    const std::string prefix = "data:text/html;charset=utf-8;base64,";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 60);
    auto bytes = lib::crypto::base64_decode(url.substr(prefix.size()));
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

state::MessageId id(int n) {
    state::MessageId m;
    m.bytes[15] = static_cast<std::uint8_t>(n);
    return m;
}

TEST(MessageRender, DocumentIsTheFixedWrapperAroundTheBodyVerbatim) {
    const std::string body = "<p onclick=\"x()\">Hi &amp; <script>alert(1)</script>\n</p>";
    const std::string doc = build_document(body, true);
    EXPECT_EQ(doc,
              "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
              "'none'; script-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; connect-src "
              "'none'; base-uri 'none'; form-action 'none'; style-src 'unsafe-inline' data:; font-src data:; "
              "img-src data:; media-src data:;\"><meta name=\"referrer\" content=\"no-referrer\"><meta "
              "charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><style>"
              "html{background:#ffffff;color:#1f2329}body{margin:0;padding:16px;background:#ffffff;"
              "color:#1f2329;font:14px/1.5 system-ui,-apple-system,Segoe UI,Roboto,sans-serif;"
              "word-break:break-word;overflow-wrap:anywhere}img{max-width:100%;height:auto}a{color:#1a56c4}"
              "blockquote{border-left:3px solid #d0d4dc;margin:0;padding-left:12px;color:#555b66}"
              "</style></head><body>" +
                  body + "</body></html>");
}

TEST(MessageRender, ModeDecidesPolicyTailAndRules) {
    struct Case {
        bool blocked;
        std::string tail;
        std::string rules;
    };
    const std::vector<Case> cases = {
        {true, "img-src data:; media-src data:;",
         R"([{"trigger":{"url-filter":"^https?://"},"action":{"type":"block"}}])"},
        {false, "img-src data: https: http:; media-src data: https:;",
         R"([{"trigger":{"url-filter":"^https?://","resource-type":["script","style-sheet","font","raw"]},"action":{"type":"block"}}])"},
    };
    for (const Case& c : cases) {
        const std::string csp = content_security_policy(c.blocked);
        EXPECT_EQ(csp.substr(csp.size() - c.tail.size()), c.tail);
        EXPECT_EQ(csp.size(), 200u + c.tail.size()) << csp;  // the shared head, then the tail
        EXPECT_EQ(content_rules(c.blocked), c.rules);
        EXPECT_NE(build_document("x", c.blocked).find(csp), std::string::npos);
    }
}

TEST(MessageRender, DocumentUrlDecodesToTheDocumentForAnyBody) {
    const std::vector<std::string> bodies = {"", "plain", "<b>é ☃ 😀</b>", std::string("nul\0inside", 10),
                                             std::string(100000, 'x') + "<img src=\"https://a/b\">"};
    for (const std::string& body : bodies) {
        for (bool blocked : {true, false}) {
            const std::string url = build_document_url(body, blocked);
            EXPECT_EQ(url.find_first_of("\r\n "), std::string::npos);
            EXPECT_EQ(decode_url(url), build_document(body, blocked));
        }
    }
}

TEST(MessageRender, FrameSendsRulesThenUrlOnlyWhenMessageOrModeChanges) {
    RenderState s;
    auto sent = s.frame(id(1), "<p>one</p>");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<web::SetContentRules>(sent[0]).rules_json, content_rules(true));
    EXPECT_EQ(decode_url(std::get<web::LoadUrl>(sent[1]).url), build_document("<p>one</p>", true));
    EXPECT_EQ(s.rendered_mode, RenderedMode::blocked);

    EXPECT_TRUE(s.frame(id(1), "<p>one</p>").empty()) << "same message, same mode";

    s.toggle_remote();
    sent = s.frame(id(1), "<p>one</p>");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<web::SetContentRules>(sent[0]).rules_json, content_rules(false));
    EXPECT_EQ(decode_url(std::get<web::LoadUrl>(sent[1]).url), build_document("<p>one</p>", false));
    EXPECT_TRUE(s.frame(id(1), "<p>one</p>").empty());

    // Another message starts blocked, and coming back starts blocked again.
    sent = s.frame(id(2), "<p>two</p>");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(s.remote_allowed);
    EXPECT_EQ(std::get<web::SetContentRules>(sent[0]).rules_json, content_rules(true));
    sent = s.frame(id(1), "<p>one</p>");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(s.remote_allowed);

    // Clicking "Remote images loaded" blocks again.
    s.toggle_remote();
    EXPECT_EQ(s.frame(id(1), "<p>one</p>").size(), 2u);
    s.toggle_remote();
    sent = s.frame(id(1), "<p>one</p>");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<web::SetContentRules>(sent[0]).rules_json, content_rules(true));
}

TEST(MessageRender, FrameWithoutBodyAreaForgetsPermissionAndLoadsAgain) {
    RenderState s;
    (void)s.frame(id(1), "a");
    s.toggle_remote();
    (void)s.frame(id(1), "a");
    s.reset();
    EXPECT_EQ(s.rendered_mode, RenderedMode::not_yet);
    EXPECT_FALSE(s.shown_message.has_value());
    const auto sent = s.frame(id(1), "a");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(s.remote_allowed);
    EXPECT_EQ(std::get<web::SetContentRules>(sent[0]).rules_json, content_rules(true));
}

TEST(MessageRender, RemoteAllowedFromTheFirstFrame) {
    RenderState s;
    s.allow_remote_for(id(3));
    auto sent = s.frame(id(3), "x");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<web::SetContentRules>(sent[0]).rules_json, content_rules(false));
    EXPECT_TRUE(s.frame(id(3), "x").empty());
    // Another message still starts blocked.
    sent = s.frame(id(4), "y");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<web::SetContentRules>(sent[0]).rules_json, content_rules(true));
}

TEST(MessageRender, NoticeFollowsAvailabilityAndPermission) {
    struct Case {
        bool available;
        bool allowed;
        std::string text;
        bool clickable;
    };
    const std::vector<Case> cases = {
        {true, false, "Remote content blocked · Load images", true},
        {true, true, "Remote images loaded", true},
        {false, false, "Safe text version · Rich HTML unavailable", false},
        {false, true, "Safe text version · Rich HTML unavailable", false},
    };
    for (const Case& c : cases) {
        RenderState s;
        s.observe(web::CanDisplay{c.available, c.available ? "" : "no display"});
        s.remote_allowed = c.allowed;
        EXPECT_EQ(notice_text(s.notice()), c.text);
        EXPECT_EQ(notice_clickable(s.notice()), c.clickable);
    }
    RenderState s;
    EXPECT_EQ(s.notice(), NoticeKind::safe_text) << "nothing can display until the engine says so";
    s.observe(web::CanDisplay{true, ""});
    s.observe(web::LoadFinished{"data:x"});
    EXPECT_TRUE(s.rich_available);
}

TEST(MessageRender, RemoteContentIsWhatWouldLoadFromTheNetwork) {
    struct Case {
        std::string html;
        bool remote;
    };
    const std::vector<Case> cases = {
        {"<h1>Quarterly plan</h1><p>An <b>HTML</b> body.</p>", false},
        {"<p>See <a href=\"https://example.com/report\">the report</a></p>", false},
        {"<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=x>", false},
        {"<img src=\"cid:logo@example\">", false},
        {"<p>Write to http://example.com or //example.com in text</p>", false},
        {"<img src=\"https://tracker.example/p.gif\" width=1>", true},
        {"<IMG SRC='HTTP://example.com/a.png'>", true},
        {"<img src=//cdn.example/a.png>", true},
        {"<img alt=\"a\" srcset=\"data:image/png;base64,AA 1x, https://cdn.example/b.png 2x\">", true},
        {"<table background=\"http://example.com/bg.jpg\"><tr><td>x</td></tr></table>", true},
        {"<video poster=\"https://example.com/p.jpg\"></video>", true},
        {"<link rel=stylesheet href=\"https://example.com/s.css\">", true},
        {"<div style=\"background-image: url( 'https://example.com/bg.png' )\">x</div>", true},
        {"<style>@import \"https://example.com/more.css\";</style>", true},
        {"<style>p{background:url(data:image/png;base64,AA)}</style>", false},
        {"<svg><image xlink:href=\"https://example.com/i.svg\"/></svg>", true},
        {"<img title=\"src=https://example.com\" src=\"cid:x\">", false},
        {"<img src=\"https://example.com/unterminated", true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_remote_content(c.html), c.remote) << c.html;
}

TEST(MessageRender, NoticeShowsOnThePageOnlyWithRemoteContent) {
    state::MessageId plain, remote;
    plain.bytes[0] = 1;
    remote.bytes[0] = 2;
    RenderState s;
    s.observe(web::CanDisplay{true, ""});
    s.frame(plain, "<p>no images</p>");
    EXPECT_FALSE(s.notice_shown());
    s.frame(remote, "<img src=\"https://example.com/a.png\">");
    EXPECT_TRUE(s.notice_shown());
    s.frame(plain, "<p>no images</p>");
    EXPECT_FALSE(s.notice_shown()) << "looked at again for each message";
    s.observe(web::CanDisplay{false, "web content process ended"});
    EXPECT_TRUE(s.notice_shown()) << "the safe text version always says what it is";
}

TEST(MessageRender, SafeTextLines) {
    struct Case {
        std::string body;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\r\r\nb", {"a\r", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_text_lines(c.body), c.lines) << c.body;
}

TEST(MessageRender, LinksAreCheckedBeforeOpening) {
    struct Case {
        std::string url;
        std::string error;  // empty: may be opened
    };
    const std::vector<Case> cases = {
        {"https://example.com/a?b=c#d", ""},
        {"HTTP://example.com", ""},
        {"mailto:someone@example.com", ""},
        {"https://bank.example@evil.example/", "link hides its real address behind a name"},
        {"http://user:pass@host/", "link hides its real address behind a name"},
        {"https://host/path@not-authority", ""},
        {"javascript:alert(1)", "only http, https and mailto links can be opened"},
        {"file:///etc/passwd", "only http, https and mailto links can be opened"},
        {"data:text/html,x", "only http, https and mailto links can be opened"},
        {"https://exa mple.com", "link contains spaces or control characters"},
        {"https:///nohost", "link has no host"},
        {"", "link is empty"},
    };
    for (const Case& c : cases) {
        const lib::Status s = check_message_link(c.url);
        EXPECT_EQ(s.error(), c.error) << c.url;
    }
}

}  // namespace
}  // namespace mail::pane
