// Starts a local Dovecot (user "alice", password "secret1", an Inbox of
// seeded messages) and a fake SMTP server (STARTTLS, the same user) for
// window tests, prints one JSON line {"imap_port", "smtp_port", "ca_file",
// "subjects"} and keeps both running until its standard input closes.
// With "long", the newest message is "Long read": eighty paragraphs
// "Paragraph {i} of the long read.", a blank line between them. With "html",
// the newest is an HTML one, "HTML message".
// Lines on standard input change the IMAP server, each answered with one
// line ("ok" or "error: ..."):
//
//   stop              stops Dovecot
//   start             starts it again on the same port with the same mail
//   deliver SUBJECT   puts a new message with that subject in alice's Inbox
//
//   mail-test-servers [MESSAGE_COUNT] [long | html | MESSAGE_FILE]…
//
// Each MESSAGE_FILE holds one raw message, added to the Inbox after the
// numbered ones (a minute apart, in the order given).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/smtp_server.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5;
    auto imap = integration::Dovecot::start({.users = {{"alice", "secret1"}}});
    if (!imap) {
        std::cerr << "dovecot: " << imap.error() << "\n";
        return 1;
    }
    std::vector<integration::SeedMessage> messages = integration::numbered_messages(count, "window");
    bool long_read = false;
    bool html = false;
    std::int64_t date = 1700000000 + 60 * static_cast<std::int64_t>(count);
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "long") {
            long_read = true;
            continue;
        }
        if (std::string(argv[i]) == "html") {
            html = true;
            continue;
        }
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << argv[i] << "\n";
            return 1;
        }
        integration::SeedMessage m;
        m.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        m.internal_date = date;
        date += 60;
        messages.push_back(std::move(m));
    }
    if (long_read) {
        std::string body;
        for (int i = 1; i <= 80; ++i) body += "Paragraph " + std::to_string(i) + " of the long read.\r\n\r\n";
        integration::SeedMessage m;
        m.content = integration::make_message("Long read", "window-long@example.test", body, "Sender <sender@example.test>",
                                              "alice@example.test", "Wed, 15 Nov 2023 22:13:20 +0000");
        m.internal_date = messages.empty() ? 1700000000 : messages.back().internal_date + 3600;
        messages.push_back(std::move(m));
    }
    if (html) {
        integration::SeedMessage m;
        m.content =
            "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: HTML message\r\n"
            "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\nMessage-ID: <window-html@example.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<html><body><h1>Quarterly plan</h1><p>An <b>HTML</b> body.</p></body></html>\r\n";
        m.internal_date = messages.empty() ? 1700000000 : messages.back().internal_date + 60;
        messages.push_back(std::move(m));
    }
    if (auto st = (*imap)->seed("alice", "INBOX", messages); !st) {
        std::cerr << "seed: " << st.error() << "\n";
        return 1;
    }
    integration::SmtpServerOptions smtp_options;
    smtp_options.security = integration::SmtpSecurity::StartTls;  // any port but 465 speaks STARTTLS
    smtp_options.users = {{"alice", "secret1"}};
    auto smtp = integration::SmtpServer::start(smtp_options);
    if (!smtp) {
        std::cerr << "smtp: " << smtp.error() << "\n";
        return 1;
    }
    nlohmann::json subjects = nlohmann::json::array();
    for (int i = 1; i <= count; ++i) subjects.push_back("Message " + std::to_string(i));
    if (long_read) subjects.push_back("Long read");
    if (html) subjects.push_back("HTML message");
    const nlohmann::json out = {{"imap_port", (*imap)->port()},
                                {"smtp_port", (*smtp)->port()},
                                {"ca_file", (*imap)->ca_file()},
                                {"subjects", subjects}};
    std::cout << out.dump() << std::endl;
    std::string line;
    int delivered = 0;
    while (std::getline(std::cin, line)) {
        lib::Status done = lib::err("unknown command: " + line);
        if (line == "stop") {
            done = (*imap)->stop();
        } else if (line == "start") {
            done = (*imap)->start_again();
        } else if (line.rfind("deliver ", 0) == 0) {
            const std::string subject = line.substr(8);
            done = (*imap)->seed("alice", "INBOX",
                                 {{integration::make_message(subject,
                                                             "delivered-" + std::to_string(++delivered) + "@example.test",
                                                             "Delivered while the window was away."),
                                   "", 1'800'000'000 + delivered * 60}});
        }
        std::cout << (done ? std::string("ok") : "error: " + done.error()) << std::endl;
    }
    return 0;
}
