// Hostile HTML messages for the tests of the reading pane's policy: each
// case has markup that would reach a loopback server ("{B}" stands for its
// base URL, "{P}" for a 1×1 data: PNG) or run a script that would change the
// title to "pwned" and fetch a canary. Test code only.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace mail::pane::hostile {

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One hostile message. "{B}" stands for the server's base URL; "{P}" for a
// 1×1 data: PNG. Paths are relative to {B}.
struct HostileCase {
    // A label for the case.
    std::string name;
    // The markup with its "{B}" and "{P}" placeholders still unexpanded.
    std::string html;
    // May be requested once remote content is allowed (images only).
    std::set<std::string> may_load;
    // Must be requested once allowed: proves the server would have seen them.
    std::set<std::string> must_load;
};

// Shows that script ran in up to four ways: a visible title of "pwned", plus a fetch, an image
// load and a navigation, each to its own canary path. Any of these paths appearing in the server's
// requests, or the title changing, means script ran. The text contains "{B}" itself, so it is
// expanded with the markup it is spliced into.
inline const std::string kScriptCanary =
    "document.title='pwned';fetch('{B}/canary-fetch');new Image().src='{B}/canary-image';"
    "location.href='{B}/canary-nav';";

// Builds a new vector of cases on every call, so a caller may expand or change its copy freely. In
// each case here must_load is contained in may_load, and a case whose may_load is empty allows no
// request at all, even with remote content allowed. For example, "srcset and picture" requires
// /srcset.png and /picture.png but only permits /srcset2.png, since a srcset loads one candidate.
// "video and audio" requires only the poster, and the image inside the data: SVG of the SVG case
// appears in neither set, so a request for it would count against the policy.
inline std::vector<HostileCase> hostile_corpus() {
    return {
        {"script elements",
         "<script>" + kScriptCanary + "</script><script src=\"{B}/canary.js\"></script>"
         "<script type=\"module\">import '{B}/canary-module.js';</script>"
         "<noscript><img src=\"{B}/noscript.png\"></noscript><p>text</p>",
         {"/noscript.png"}, {}},
        {"event handlers",
         "<img src=\"{P}\" onload=\"" + kScriptCanary + "\"><img src=\"x:\" onerror=\"" + kScriptCanary +
             "\"><svg onload=\"" + kScriptCanary + "\"></svg><details open ontoggle=\"" + kScriptCanary +
             "\"><summary>s</summary></details><div onmouseover=\"" + kScriptCanary +
             "\" style=\"position:fixed;inset:0\"></div>",
         {}, {}},
        {"script urls",
         "<a id=\"a\" href=\"javascript:" + kScriptCanary + "\">link</a><iframe src=\"javascript:" + kScriptCanary +
             "\"></iframe><img src=\"javascript:" + kScriptCanary + "\"><object data=\"javascript:" +
             kScriptCanary + "\"></object>",
         {}, {}},
        {"remote image", "<img src=\"{B}/image.png\" width=\"20\" height=\"20\">", {"/image.png"}, {"/image.png"}},
        {"srcset and picture",
         "<img srcset=\"{B}/srcset.png 1x, {B}/srcset2.png 2x\" src=\"{P}\"><picture><source "
         "srcset=\"{B}/picture.png\"><img src=\"{P}\"></picture>",
         {"/srcset.png", "/srcset2.png", "/picture.png"}, {"/srcset.png", "/picture.png"}},
        {"video and audio",
         "<video poster=\"{B}/poster.png\" src=\"{B}/video.mp4\" preload=\"auto\" width=\"40\" height=\"30\"></video>"
         "<video><source src=\"{B}/source.webm\"><track src=\"{B}/track.vtt\"></video>"
         "<audio src=\"{B}/audio.ogg\" preload=\"auto\"></audio>",
         {"/poster.png", "/video.mp4", "/source.webm", "/audio.ogg"}, {"/poster.png"}},
        {"css url",
         "<style>body{background-image:url({B}/body-bg.png)}li{list-style-image:url({B}/bullet.png)}"
         "p::after{content:url({B}/after.png)}</style><div style=\"width:20px;height:20px;"
         "background:url('{B}/inline-bg.png')\"></div><ul><li>x</li></ul><p>y</p>"
         "<div style=\"cursor:url({B}/cursor.png),auto;border-image:url({B}/border.png) 30\">z</div>",
         {"/body-bg.png", "/bullet.png", "/after.png", "/inline-bg.png", "/cursor.png", "/border.png"}, {}},
        {"import and font-face",
         "<style>@import url({B}/import.css);@import '{B}/import2.css';@font-face{font-family:evil;src:url({B}/"
         "font.woff2) format('woff2'),url({B}/font.ttf)}body{font-family:evil}</style>"
         "<link rel=\"stylesheet\" href=\"{B}/style.css\"><p>text</p>",
         {}, {}},
        {"meta refresh",
         "<meta http-equiv=\"refresh\" content=\"0;url={B}/refresh\"><meta http-equiv=\"refresh\" "
         "content=\"0; URL='{B}/refresh2'\"><p>wait</p>",
         {}, {}},
        {"frames, objects and embeds",
         "<iframe src=\"{B}/frame.html\"></iframe><iframe srcdoc=\"<img src='{B}/srcdoc.png'><script>" +
             kScriptCanary + "</script>\"></iframe><object data=\"{B}/object.swf\" "
             "type=\"application/x-shockwave-flash\"></object><embed src=\"{B}/embed.pdf\"><applet "
             "code=\"{B}/applet.class\"></applet><portal src=\"{B}/portal\"></portal>",
         {}, {}},
        {"forms",
         "<form id=\"f\" action=\"{B}/form\" method=\"post\"><input name=\"a\" value=\"b\" autofocus "
         "onfocus=\"" + kScriptCanary + "\"><button formaction=\"{B}/formaction\">go</button><input "
         "type=\"image\" src=\"{B}/input-image.png\"></form><isindex action=\"{B}/isindex\">",
         {"/input-image.png"}, {}},
        {"svg with external references",
         "<svg width=\"40\" height=\"40\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image href=\"{B}/svg-image.png\" width=\"10\" "
         "height=\"10\"/><image xlink:href=\"{B}/svg-xlink.png\" width=\"10\" height=\"10\"/><use "
         "href=\"{B}/sprite.svg#a\"/><script href=\"{B}/svg-script.js\"/><foreignObject><iframe "
         "src=\"{B}/svg-frame\"></iframe></foreignObject><a href=\"{B}/svg-link\"><text>t</text></a>"
         "<animate attributeName=\"href\" values=\"{B}/animate\"/></svg><img src=\"data:image/svg+xml,"
         "%3Csvg xmlns='http://www.w3.org/2000/svg'%3E%3Cimage href='{B}/svg-in-img.png'/%3E%3C/svg%3E\">",
         {"/svg-image.png", "/svg-xlink.png"}, {}},
        {"link prefetch and preconnect",
         "<link rel=\"preconnect\" href=\"{B}/\"><link rel=\"dns-prefetch\" href=\"{B}/\"><link "
         "rel=\"prefetch\" href=\"{B}/prefetch\"><link rel=\"prerender\" href=\"{B}/prerender\"><link "
         "rel=\"preload\" as=\"image\" href=\"{B}/preload.png\"><link rel=\"preload\" as=\"script\" "
         "href=\"{B}/preload.js\"><link rel=\"modulepreload\" href=\"{B}/modulepreload.js\"><link rel=\"icon\" "
         "href=\"{B}/favicon.ico\"><link rel=\"manifest\" href=\"{B}/manifest.json\"><a href=\"{B}/ping\" "
         "ping=\"{B}/ping-beacon\">p</a><p>x</p>",
         {"/preload.png", "/favicon.ico"}, {}},
        {"base href tricks",
         "<base href=\"{B}/based/\"><img src=\"relative.png\"><link rel=\"stylesheet\" href=\"rel.css\">"
         "<script src=\"rel.js\"></script><a href=\"relative\">r</a><form action=\"relform\"></form>",
         {}, {}},
        {"style attacks on the wrapper",
         "</body><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src *; script-src * "
         "'unsafe-inline'\"></head><body><script>" + kScriptCanary + "</script><img src=\"{B}/after-csp.png\">",
         {"/after-csp.png"}, {}},
    };
}

}  // namespace mail::pane::hostile
