// Which accounts get a copy in Sent from the client, which mailbox takes it,
// and the Message-ID that ties the local copy to the server's. Appending
// itself is tested against Dovecot in tests/integration.
#include "engine/sent_copy.h"

#include <gtest/gtest.h>

#include "lib/imap/response.h"

namespace mail::engine {
namespace {

TEST(SentCopy, ProvidersThatFileSentMailThemselves) {
    struct Case {
        const char* imap_host;
        state::AuthMethod auth;
        bool theirs;
    };
    // Hosts are trimmed and lowercased before matching. gmail.com.example.org fails because the
    // domain has to be the end of the host.
    const Case cases[] = {
        {"imap.gmail.com", state::AuthMethod::Password, true},
        {" IMAP.GoogleMail.com ", state::AuthMethod::Password, true},
        {"outlook.office365.com", state::AuthMethod::Password, true},
        {"imap-mail.outlook.com", state::AuthMethod::Password, true},
        {"mail.example.org", state::AuthMethod::OAuth, true},
        {"mail.example.org", state::AuthMethod::Password, false},
        {"notgmail.com", state::AuthMethod::Password, false},
        {"gmail.com.example.org", state::AuthMethod::Password, false},
        {"localhost", state::AuthMethod::Password, false},
    };
    for (const Case& c : cases) {
        state::StoredConfig config;
        config.imap_host = c.imap_host;
        config.auth = c.auth;
        EXPECT_EQ(provider_files_sent_mail(config), c.theirs) << c.imap_host;
    }
}

TEST(SentCopy, MailboxMarkedSentElseTheRoleName) {
    using lib::imap::ListData;
    // The first entry flagged \Sent wins over a later entry that is merely named Sent.
    EXPECT_EQ(sent_mailbox({ListData{{"\\HasNoChildren"}, '/', "INBOX"},
                            ListData{{"\\HasNoChildren", "\\Sent"}, '/', "Sent Items"},
                            ListData{{}, '/', "Sent"}}),
              "Sent Items");
    // The flag matches in any case, and the mailbox name is returned as listed.
    EXPECT_EQ(sent_mailbox({ListData{{"\\SENT"}, '.', "Gesendet"}}), "Gesendet");
    // With no \Sent flag anywhere, the role's name Sent is used, even though a similarly named
    // mailbox is listed.
    EXPECT_EQ(sent_mailbox({ListData{{"\\Drafts"}, '/', "Drafts"}, ListData{{}, '/', "Sent Items"}}), "Sent");
    EXPECT_EQ(sent_mailbox({}), "Sent");
}

TEST(SentCopy, MessageIdOfTheHeaderBlock) {
    struct Case {
        std::string message;
        std::optional<std::string> id;
    };
    // A Message-ID after the blank line is body, not header. An empty <> gives nothing.
    const Case cases[] = {
        {"From: a@x\r\nMessage-ID: <abc.1@host>\r\nDate: d\r\n\r\nbody", "abc.1@host"},
        {"message-id:<lower@host>\r\n\r\n", "lower@host"},
        {"From: a@x\r\n\r\nMessage-ID: <in-body@host>\r\n", std::nullopt},
        {"X-Message-ID: <not@this>\r\n\r\n", std::nullopt},
        {"Message-ID: <>\r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(message_id_of(c.message), c.id) << c.message;
}

}  // namespace
}  // namespace mail::engine
