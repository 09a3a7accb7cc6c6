// Reading the program's own HTML output back into a rich document, so that a
// reopened draft keeps its headings, lists, quotes, marks and links.
//
// Only the exact subset to_html writes is understood: top-level <p>, <h1>,
// <h2>, <h3>, <blockquote>, and <ul>/<ol> holding only <li> items; inside a
// block, text and properly nested <b>, <i>, <u> and <a href="...">; the
// entities &amp; &lt; &gt; and &quot;. Anything else (another tag, an
// attribute other than one quoted href, text between blocks, a stray "&",
// unbalanced or crossed tags, a nested anchor) is refused as a whole:
// nothing is ever half-read. The work is linear in the input.
#pragma once

#include <optional>
#include <string_view>

#include "wysiwyg/rich_document.h"

namespace mail::wysiwyg {

std::optional<Document> from_html(std::string_view html);

}  // namespace mail::wysiwyg
