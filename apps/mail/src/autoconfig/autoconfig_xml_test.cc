/*
 * Checks parse_autoconfig three ways: a table of documents built from string helpers, each
 * compared with a full expected preset; every file of a directory of ISPDB documents, checked for
 * properties any good preset must have; and a few of those files compared field by field. The
 * builders server, document and preset keep each case to one line, while with_username and
 * with_login add a login on the document side and the expected side.
 */
#include "autoconfig/autoconfig_xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mail::autoconfig {
namespace {

namespace fs = std::filesystem;

// Emits one server element with children in the order hostname, port, socketType, authentication;
// port and socketType are plain text so malformed values can be tested.
std::string server(const char* element, const char* type, const char* host, const char* port, const char* socket,
                   const char* auth = "password-cleartext") {
    return std::string("<") + element + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port +
           "</port><socketType>" + socket + "</socketType><authentication>" + auth + "</authentication></" +
           element + ">";
}

// Puts displayName before the servers; the leading XML declaration is 21 characters, which the
// entity case drops with substr(21) so its own declaration and DOCTYPE come first.
std::string document(const std::string& inside, const char* name = "Example Mail") {
    return std::string("<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"x\">") +
           "<displayName>" + name + "</displayName>" + inside + "</emailProvider></clientConfig>";
}

// Username keeps its default here, so cases that expect a login go through with_login.
ProviderPreset preset(std::optional<std::string> name, const char* imap, std::uint16_t ip, bool it, const char* smtp,
                      std::uint16_t sp, bool st, bool oauth) {
    ProviderPreset p;
    p.name = std::move(name);
    p.imap_host = imap;
    p.imap_port = ip;
    p.imap_tls = it;
    p.smtp_host = smtp;
    p.smtp_port = sp;
    p.smtp_tls = st;
    p.oauth = oauth;
    return p;
}

ProviderPreset with_login(ProviderPreset p, std::string login) {
    p.username = std::move(login);
    return p;
}

std::string with_username(std::string server_element, const char* username) {
    // Inserts the username just before hostname; server() always emits a hostname, so find never
    // returns npos here.
    const auto at = server_element.find("<hostname>");
    return server_element.insert(at, std::string("<username>") + username + "</username>");
}

TEST(AutoconfigXml, ReadsTheFirstMatchingServers) {
    const std::string imap = server("incomingServer", "imap", "imap.x.org", "993", "SSL");
    const std::string smtp = server("outgoingServer", "smtp", "smtp.x.org", "587", "STARTTLS");
    struct Case {
        const char* name;
        std::string xml;
        // nullopt means parse_autoconfig must give nothing for that document.
        std::optional<ProviderPreset> expected;
    } cases[] = {
        {"plain case", document(imap + smtp), preset("Example Mail", "imap.x.org", 993, true, "smtp.x.org", 587, true, false)},
        {"pop3 first, imap second",
         document(server("incomingServer", "pop3", "pop.x.org", "995", "SSL") + imap + smtp),
         preset("Example Mail", "imap.x.org", 993, true, "smtp.x.org", 587, true, false)},
        {"second imap ignored",
         document(imap + server("incomingServer", "imap", "other.x.org", "143", "plain") + smtp),
         preset("Example Mail", "imap.x.org", 993, true, "smtp.x.org", 587, true, false)},
        // IMAP with TLS off is STARTTLS, required.
        {"IMAP starttls (any case) is TLS off; SMTP NONE is TLS off",
         document(server("incomingServer", "imap", "i", "143", "starttls") +
                  server("outgoingServer", "smtp", "s", "25", "NONE")),
         preset("Example Mail", "i", 143, false, "s", 25, false, false)},
        {"SMTP starttls is TLS", document(server("incomingServer", "imap", "i", "143", "STARTTLS") +
                                          server("outgoingServer", "smtp", "s", "587", "starttls")),
         preset("Example Mail", "i", 143, false, "s", 587, true, false)},
        {"unreadable port is 0", document(server("incomingServer", "imap", "i", "abc", "SSL") +
                                          server("outgoingServer", "smtp", "s", "99999", "plain")),
         preset("Example Mail", "i", 0, true, "s", 0, false, false)},
        {"OAuth on either server", document(imap + server("outgoingServer", "smtp", "s", "465", "SSL", "OAuth2")),
         preset("Example Mail", "imap.x.org", 993, true, "s", 465, true, true)},
        {"blank name is no name", document(imap + smtp, "  "),
         preset(std::nullopt, "imap.x.org", 993, true, "smtp.x.org", 587, true, false)},
        {"placeholders filled from the address",
         document(server("incomingServer", "imap", "mail.%EMAILDOMAIN%", "993", "SSL") + smtp, "%EMAILDOMAIN%"),
         preset("example.org", "mail.example.org", 993, true, "smtp.x.org", 587, true, false)},
        {"login that is the address is no login of its own",
         document(with_username(imap, "%EMAILADDRESS%") + smtp),
         preset("Example Mail", "imap.x.org", 993, true, "smtp.x.org", 587, true, false)},
        {"login from the local part",
         document(with_username(imap, "%EMAILLOCALPART%") + smtp),
         with_login(preset("Example Mail", "imap.x.org", 993, true, "smtp.x.org", 587, true, false), "someone")},
        {"no smtp", document(imap), std::nullopt},
        {"only pop3", document(server("incomingServer", "pop3", "p", "995", "SSL") + smtp), std::nullopt},
        {"blank host", document(server("incomingServer", "imap", " ", "993", "SSL") + smtp), std::nullopt},
        {"malformed", "<clientConfig><emailProvider><incomingServer type=\"imap\"><hostname>i</hostname>",
         std::nullopt},
        {"not XML", "{\"imap\":\"x\"}", std::nullopt},
        {"empty", "", std::nullopt},
        {"entity declarations refused",
         "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
             document(server("incomingServer", "imap", "&b;", "993", "SSL") + smtp).substr(21),
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_autoconfig(c.xml, "someone@example.org");
        // ASSERT ends the loop on a presence mismatch, so expected is dereferenced below only when
        // both hold a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            // Compares the whole preset through ProviderPreset's equality; the streamed hosts only
            // make a failure easier to read.
            EXPECT_EQ(*got, *c.expected) << c.name << ": " << got->imap_host << " " << got->smtp_host;
        }
    }
}

// Reads a whole file in binary mode into a string.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The corpus path is built from ZELK_SOURCE_DIR, which the build must define for this file to
// compile.
const fs::path kCorpus = fs::path(ZELK_SOURCE_DIR) / "apps" / "mail" / "src" / "autoconfig" / "testdata" / "ispdb";

TEST(AutoconfigXml, EveryIspdbDocumentReads) {
    ASSERT_TRUE(fs::is_directory(kCorpus)) << kCorpus;
    int documents = 0, presets = 0;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        std::string text = read(entry.path());
        ++documents;
        // Parsing with libxml2 directly separates a file that is not well-formed from one that
        // parse_autoconfig rejects for its content.
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "x.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        EXPECT_NE(doc, nullptr) << entry.path() << " is not well-formed";
        if (doc) xmlFreeDoc(doc);
        // A plain text search for the type attributes sets the expectation: a preset should exist
        // exactly when both types appear somewhere in the file.
        bool has_imap = text.find("type=\"imap\"") != std::string::npos;
        bool has_smtp = text.find("type=\"smtp\"") != std::string::npos;
        auto p = parse_autoconfig(text, "someone@" + entry.path().stem().string());
        EXPECT_EQ(p.has_value(), has_imap && has_smtp) << entry.path();
        if (!p) continue;
        ++presets;
        EXPECT_FALSE(p->imap_host.empty()) << entry.path();
        // No '%' left in the IMAP host shows every placeholder in it was filled.
        EXPECT_EQ(p->imap_host.find('%'), std::string::npos) << entry.path();
        // A zero port means the port text was missing or unreadable.
        EXPECT_NE(p->imap_port, 0) << entry.path();
        EXPECT_NE(p->smtp_port, 0) << entry.path();
    }
    // Counts every entry of the directory, so adding or removing a corpus file means changing this
    // number.
    EXPECT_EQ(documents, 163);
    // Fails if a parser change quietly turns most documents into nothing.
    EXPECT_GT(presets, 100);
}

// Pins exact presets for a few corpus files, each read with an address in its own domain;
// bol.com.br expects the login ana.lima, its local part, and yahoo.com expects oauth from its
// first authentication.
TEST(AutoconfigXml, DocumentsReadByHand) {
    ASSERT_TRUE(fs::is_directory(kCorpus)) << kCorpus;
    struct Case {
        const char* file;
        const char* address;
        ProviderPreset expected;
    } cases[] = {
        {"posteo.de.xml", "a@posteo.de", preset("Posteo", "posteo.de", 993, true, "posteo.de", 465, true, false)},
        {"t-online.de.xml", "a@t-online.de",
         preset("t-online", "secureimap.t-online.de", 993, true, "securesmtp.t-online.de", 465, true, false)},
        {"gmx.net.xml", "a@gmx.net", preset("GMX Freemail", "imap.gmx.net", 993, true, "mail.gmx.net", 465, true, false)},
        // Its first authentication is OAuth2.
        {"yahoo.com.xml", "a@yahoo.com",
         preset("Yahoo! Mail", "imap.mail.yahoo.com", 993, true, "smtp.mail.yahoo.com", 465, true, true)},
        {"inbox.lv.xml", "a@inbox.lv", preset("inbox.lv", "mail.inbox.lv", 993, true, "mail.inbox.lv", 465, true, false)},
        // Its login is the local part, not the address.
        {"bol.com.br.xml", "ana.lima@bol.com.br",
         with_login(preset("BOL - Brasil Online", "imap.bol.com.br", 993, true, "smtps.bol.com.br", 465, true, false), "ana.lima")},
    };
    for (const auto& c : cases) {
        auto got = parse_autoconfig(read(kCorpus / c.file), c.address);
        // ASSERT ends the loop so got is never dereferenced when a file gives nothing.
        ASSERT_TRUE(got) << c.file;
        // name.value_or("-") lets a missing name still print in the failure message.
        EXPECT_EQ(*got, c.expected) << c.file << ": " << got->name.value_or("-") << " " << got->imap_host << ":"
                                    << got->imap_port << " " << got->smtp_host << ":" << got->smtp_port;
    }
}

}  // namespace
}  // namespace mail::autoconfig
