/*
 * Turns clientConfig XML text into a ProviderPreset using libxml2. parse_autoconfig parses the
 * bytes, refuses any document with a document type, and finds the first imap incomingServer and
 * smtp outgoingServer by depth-first search. read_server reads each server's trimmed child texts,
 * fills address placeholders and reduces socketType and authentication to flags, which
 * parse_autoconfig maps into the preset. The only shared state is the once flag guarding libxml2
 * initialisation.
 */
#include "autoconfig/autoconfig_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/ascii.h"

namespace mail::autoconfig {
namespace {

// Lets the unique_ptr free the parsed document on every return path of parse_autoconfig.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

void init_once() {
    static std::once_flag once;
    // Concurrent first callers block until the single xmlInitParser call returns.
    std::call_once(once, [] { xmlInitParser(); });
}

bool named(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// The first element of that name below `from`, in document order.
const xmlNode* find_first(const xmlNode* from, const char* name) {
    // Pre-order walk: a matching element is returned without looking inside it, otherwise its
    // subtree is searched before its next sibling.
    for (const xmlNode* c = from->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (named(c, name)) return c;
        if (const xmlNode* deeper = find_first(c, name)) return deeper;
    }
    return nullptr;
}

// The first server element of that name whose type attribute is `type`.
const xmlNode* find_server(const xmlNode* from, const char* name, const char* type) {
    for (const xmlNode* c = from->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // A same-named element of another type is skipped whole, so nothing nested inside a pop3
        // server is found.
        if (named(c, name)) {
            xmlChar* t = xmlGetProp(c, reinterpret_cast<const xmlChar*>("type"));
            bool match = t && std::strcmp(reinterpret_cast<const char*>(t), type) == 0;
            if (t) xmlFree(t);
            if (match) return c;
            continue;
        }
        if (const xmlNode* deeper = find_server(c, name, type)) return deeper;
    }
    return nullptr;
}

// An all-blank string such as "  " becomes empty, which callers treat as absent.
std::string trim(std::string s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.back())) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && space(s[b])) ++b;
    return s.substr(b);
}

// Trimmed text of the first such element, or "".
std::string text_of(const xmlNode* from, const char* name) {
    const xmlNode* n = find_first(from, name);
    if (!n) return {};
    // xmlNodeGetContent joins the text of every descendant; "<port> 993 </port>" gives "993" after
    // trimming.
    xmlChar* content = xmlNodeGetContent(n);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    if (content) xmlFree(content);
    return trim(out);
}

std::uint16_t read_port(const std::string& text) {
    // Capping the length at five keeps value at most 99999, so the loop cannot overflow; "99999"
    // then fails the range check and gives 0, as does a sign or space.
    if (text.empty() || text.size() > 5) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value > 65535 ? 0 : static_cast<std::uint16_t>(value);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    // Resuming after the inserted text stops a replacement containing the placeholder from being
    // replaced again; the empty-pattern guard keeps find from matching forever.
    for (std::size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size())
        s.replace(pos, what.size(), with);
}

// Replaces the document's address placeholders.
void fill_placeholders(std::string& text, std::string_view address) {
    if (address.empty()) return;
    auto at = address.find('@');
    std::string_view local = at == std::string_view::npos ? address : address.substr(0, at);
    std::string_view domain = at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
    replace_all(text, "%EMAILADDRESS%", address);
    replace_all(text, "%EMAILLOCALPART%", local);
    replace_all(text, "%EMAILDOMAIN%", domain);
}

struct Server {
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    bool starttls = false;
    bool oauth = false;
};

Server read_server(const xmlNode* n, std::string_view address) {
    Server s;
    s.host = text_of(n, "hostname");
    fill_placeholders(s.host, address);
    s.port = read_port(text_of(n, "port"));
    std::string socket = upper(text_of(n, "socketType"));
    // After upper-casing, "SSL", "STARTTLS" or any unknown word turns tls on, so starttls always
    // implies tls.
    s.tls = !(socket.empty() || socket == "PLAIN" || socket == "NONE");
    s.starttls = socket == "STARTTLS";
    // Only the first authentication element counts; "OAuth2" sets oauth.
    s.oauth = lib::ascii_lower(text_of(n, "authentication")).find("oauth") != std::string::npos;
    return s;
}

}  // namespace

std::optional<ProviderPreset> parse_autoconfig(std::string_view xml, std::string_view address) {
    // The size cap comes before the cast to int that xmlReadMemory needs.
    if (xml.empty() || xml.size() > kMaxAutoconfigBytes) return std::nullopt;
    init_once();
    // NONET forbids network fetches, NOERROR and NOWARNING silence diagnostics, and NOCDATA merges
    // CDATA into ordinary text nodes.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "autoconfig.xml", nullptr, options));
    if (!doc) return std::nullopt;
    // Autoconfiguration documents have no document type; one that declares
    // entities could make reading its texts expand them without bound.
    if (doc->intSubset || doc->extSubset) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::nullopt;
    // The root itself may be a server only in a malformed document; search
    // below a virtual parent holding the root.
    xmlNode holder{};
    // The searches scan from->children, so this zeroed local parent makes them examine the root
    // itself; the document is not changed.
    holder.children = const_cast<xmlNode*>(root);
    const xmlNode* in = find_server(&holder, "incomingServer", "imap");
    const xmlNode* out = find_server(&holder, "outgoingServer", "smtp");
    if (!in || !out) return std::nullopt;
    Server imap = read_server(in, address);
    Server smtp = read_server(out, address);
    if (imap.host.empty() || smtp.host.empty()) return std::nullopt;

    ProviderPreset p;
    p.imap_host = imap.host;
    p.imap_port = imap.port;
    // For IMAP the TLS switch means TLS from the first byte; off means a
    // plain connection upgraded with STARTTLS, which is what STARTTLS names.
    p.imap_tls = imap.tls && !imap.starttls;
    p.smtp_host = smtp.host;
    p.smtp_port = smtp.port;
    // Unlike IMAP, SMTP keeps STARTTLS as TLS on: "STARTTLS" gives smtp_tls true but imap_tls
    // false.
    p.smtp_tls = smtp.tls;
    p.oauth = imap.oauth || smtp.oauth;
    if (!address.empty()) {
        std::string login = text_of(in, "username");
        fill_placeholders(login, address);
        if (!login.empty() && login != address) p.username = login;
    }
    if (const xmlNode* provider = find_first(&holder, "emailProvider")) {
        std::string name = text_of(provider, "displayName");
        fill_placeholders(name, address);
        if (!name.empty()) p.name = name;
    }
    return p;
}

}  // namespace mail::autoconfig
