// The rich document in its two outgoing forms, both total (they never fail)
// and made afresh on every call.
//
// HTML: blocks in order with nothing between them; a paragraph is <p>, a
// heading <h1>/<h2> (<h3> for any other level), a quote <blockquote>, and a
// maximal run of bullet (numbered) blocks one <ul> (<ol>) of <li> items.
// Inside a block, maximal runs of equal marks and link are escaped ("&",
// "<", ">") and wrapped innermost first in <b>, <i>, <u> and the anchor
// <a href="URL">, the URL escaped and its quotation marks written "&quot;".
// A link whose URL is not one the program would open (an absolute http or
// https link with a host, or a mailto link) is written as plain text (no
// anchor), and a link index outside the block's list is ignored. Control
// characters other than tab, line feed and carriage return, and values that
// are not Unicode scalar values, are written as U+FFFD, so the output is
// always well-formed markup.
//
// Plain text: blocks joined by one "\n" (none at the end), each as a prefix
// and its characters without marks or URLs: "• " for a bullet, "> " for a
// quote, "N. " for a numbered block (counting from 1 in each run of
// consecutive numbered blocks), nothing for paragraphs and headings.
#pragma once

#include <string>
#include <string_view>

#include "wysiwyg/rich_document.h"

namespace mail::wysiwyg {

std::string to_html(const Document& document);
std::string to_plain_text(const Document& document);
// The character offset in to_plain_text(document) of a position in the
// document (list numbers, bullets and quote marks counted in).
std::size_t plain_text_offset(const Document& document, Position position);

// Whether a link target may become a live link: after trimming white space
// it passes the toolkit's check of openable links (http and https with a
// host, mailto with an address; no spaces or control characters inside).
bool is_safe_link(std::string_view url);

}  // namespace mail::wysiwyg
