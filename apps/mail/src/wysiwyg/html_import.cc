/*
 * Reads the HTML that to_html writes back into a Document in a single left-to-right pass.
 * Reader::read alternates between tags, which go to tag() or close(), and the text between them,
 * which goes to text(). Those calls share the block being filled, the open list kind, a stack of
 * open inline tags and the current link index. Any step that refuses makes the whole result
 * nullopt, so a caller never gets a partial document.
 */
#include "wysiwyg/html_import.h"

#include <algorithm>
#include <string>
#include <vector>

namespace mail::wysiwyg {

namespace {

// Replaces the four entities the serialiser writes; nullopt for any other
// "&" (the serialiser never leaves one bare).
std::optional<std::string> decode_entities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out.push_back(s[i++]);
            continue;
        }
        // Each entity is tried as a prefix at i. For "&lt;x", "&lt;" matches, '<' is written and i
        // moves past all four bytes. Near the end, substr returns a shorter view, so it cannot
        // match.
        bool matched = false;
        for (const auto& [entity, ch] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'},
                                         {"&gt;", '>'}, {"&quot;", '"'}}) {
            if (s.substr(i, entity.size()) == entity) {
                out.push_back(ch);
                i += entity.size();
                matched = true;
                break;
            }
        }
        // An "&" that starts none of the four entities fails the whole decode. This includes
        // "&nbsp;", "&#60;" and a bare "&".
        if (!matched) return std::nullopt;
    }
    return out;
}

// Maps a block tag name to the block kind and heading level it opens.
struct BlockTag {
    std::string_view name;
    BlockKind kind;
    int level;
};

// These are the only block tags accepted outside a list. Paragraphs and quotes get level 1.
constexpr BlockTag kBlockTags[] = {
    {"p", BlockKind::paragraph, 1},  {"h1", BlockKind::heading, 1}, {"h2", BlockKind::heading, 2},
    {"h3", BlockKind::heading, 3},   {"blockquote", BlockKind::quote, 1},
};

class Reader {
public:
    std::optional<Document> read(std::string_view html) {
        std::size_t pos = 0;
        while (pos < html.size()) {
            if (html[pos] == '<') {
                // A tag runs to the first '>'. With no '>' left, the input is refused.
                const std::size_t end = html.find('>', pos);
                if (end == std::string_view::npos) return std::nullopt;
                // Only the text between '<' and '>' is passed on. A leading '/' marks a closing
                // tag.
                if (!tag(html.substr(pos + 1, end - pos - 1))) return std::nullopt;
                pos = end + 1;
            } else {
                // npos is the largest size_t, so min turns "no further tag" into the end of the
                // input.
                const std::size_t end = std::min(html.find('<', pos), html.size());
                if (!text(html.substr(pos, end - pos))) return std::nullopt;
                pos = end;
            }
        }
        // Everything must be closed and at least one block read, so empty input is refused.
        if (block_ || list_ || doc_.empty()) return std::nullopt;
        return std::move(doc_);
    }

private:
    bool tag(std::string_view t) {
        if (!t.empty() && t.front() == '/') return close(t.substr(1));
        // The anchor is accepted only in exactly this form. With 9 or more characters ending in a
        // quote, raw is what lies between the quotes. For `a href="x"` (10 characters), raw is
        // substr(8, 1), which is "x".
        if (t.rfind("a href=\"", 0) == 0 && t.size() >= 9 && t.back() == '"') {
            const std::string_view raw = t.substr(8, t.size() - 9);
            // A quote inside raw means text after the href, such as a second attribute. An anchor
            // outside a block or inside another anchor is refused.
            if (!block_ || link_open_ || raw.find('"') != std::string_view::npos) return false;
            std::optional<std::string> url = decode_entities(raw);
            if (!url) return false;
            // Each anchor names its own entry, as runs with different link
            // indexes are written as separate anchors even for one URL.
            block_->links.push_back(std::move(*url));
            // The new text takes the index of the URL just appended.
            link_ = static_cast<std::int32_t>(block_->links.size() - 1);
            link_open_ = true;
            // Pushed like a mark, so close() checks the nesting of the anchor too.
            open_.push_back("a");
            return true;
        }
        if (t == "b" || t == "i" || t == "u") {
            if (!block_) return false;
            open_.push_back(std::string(t));
            return true;
        }
        // Lists may open only at top level and may not nest.
        if (t == "ul" || t == "ol") {
            if (block_ || list_) return false;
            list_ = t == "ul" ? BlockKind::bullet : BlockKind::numbered;
            return true;
        }
        if (t == "li") {
            if (block_ || !list_) return false;
            begin(*list_, 1, "li");
            return true;
        }
        // Names match exactly, so "P" or "p onclick=..." matches nothing and falls through to
        // refusal.
        for (const BlockTag& b : kBlockTags) {
            if (t != b.name) continue;
            if (block_ || list_) return false;
            begin(b.kind, b.level, b.name);
            return true;
        }
        return false;
    }

    bool close(std::string_view name) {
        if (!open_.empty()) {
            // Marks must close innermost first. So "<b><i>a</b></i>" fails, and so does a block
            // close while a mark is still open.
            if (open_.back() != name) return false;
            if (name == "a") {
                link_open_ = false;
                link_ = kNoLink;
            }
            open_.pop_back();
            return true;
        }
        if (block_) {
            // block_tag_ views either a string literal or a kBlockTags name, both static, so the
            // view stays valid.
            if (name != block_tag_) return false;
            doc_.push_back(std::move(*block_));
            block_.reset();
            return true;
        }
        // Reached only with no item open. The list closes only on the tag of its own kind.
        if (list_ && name == (*list_ == BlockKind::bullet ? "ul" : "ol")) {
            list_.reset();
            return true;
        }
        return false;
    }

    bool text(std::string_view raw) {
        // Text outside a block is refused, including text between blocks or directly inside a
        // list.
        if (!block_) return false;
        std::optional<std::string> decoded = decode_entities(raw);
        if (!decoded) return false;
        StyledChar style;
        // Every character of this run gets the current link and every open mark.
        style.link = link_;
        for (const std::string& m : open_) {
            if (m == "b") style.bold = true;
            if (m == "i") style.italic = true;
            if (m == "u") style.underline = true;
        }
        // Bytes that are not valid UTF-8 become U+FFFD here rather than causing a refusal.
        for (const char32_t ch : decode_utf8(*decoded)) {
            style.ch = ch;
            block_->chars.push_back(style);
        }
        return true;
    }

    void begin(BlockKind kind, int level, std::string_view tag) {
        // A fresh Block, so links and characters start empty for each block.
        block_ = Block{};
        block_->kind = kind;
        block_->level = level;
        block_tag_ = tag;
    }

    Document doc_;
    std::optional<Block> block_;
    std::string_view block_tag_;
    std::optional<BlockKind> list_;
    std::vector<std::string> open_;  // inline tags, innermost last
    std::int32_t link_ = kNoLink;
    bool link_open_ = false;
};

}  // namespace

// A new Reader per call, so no state carries over between inputs.
std::optional<Document> from_html(std::string_view html) { return Reader().read(html); }

}  // namespace mail::wysiwyg
