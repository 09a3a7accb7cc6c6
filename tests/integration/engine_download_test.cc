// Attachments of a message too large to keep whole, downloaded on demand
// from a real Dovecot: each is fetched by its part alone, decoded as it
// arrives into the blob store, byte for byte what was sent, and the
// download holds far less than the part in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/live_backend.h"
#include "lib/base/temp_dir.h"
#include "lib/crypto/base64.h"
#include "tests/integration/support/dovecot.h"

namespace {

using integration::Dovecot;
using mail::engine::Downloaded;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::Fetched;
using mail::engine::RequestPayload;

// A kilobyte figure from /proc/self/status ("VmHWM", "VmRSS").
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts the peak resident figure again from the current one.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out);
}

std::string pseudo_random_bytes(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// Base64 in lines of 76 characters, as mail programs send it.
std::string base64_lines(const std::string& bytes) {
    const std::string flat = lib::crypto::base64_encode(bytes);
    std::string out;
    out.reserve(flat.size() + flat.size() / 38 + 2);
    for (std::size_t at = 0; at < flat.size(); at += 76) out += flat.substr(at, 76) + "\r\n";
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Part {
    std::string name;
    std::string type;
    std::string encoding;
    std::string bytes;    // what the attachment holds
    std::string encoded;  // what the message carries
};

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        const std::string pdf = "%PDF-1.7\n" + pseudo_random_bytes(10u << 20, 7);
        const std::string scans = pseudo_random_bytes(5u << 20, 11);
        // The line break before a boundary belongs to the boundary: the
        // text ends with one line break, the one before the empty line.
        const std::string csv = "name;price\r\ncaf\xC3\xA9;3=4\r\n" + std::string(100, 'x') + "\r\n";
        parts_ = {
            {"report.pdf", "application/pdf", "base64", pdf, base64_lines(pdf)},
            {"prices.csv", "text/csv", "quoted-printable", csv,
             "name;price\r\ncaf=C3=A9;3=3D4\r\n" + std::string(70, 'x') + "=\r\n" + std::string(30, 'x') + "\r\n\r\n"},
            {"scans.bin", "application/octet-stream", "base64", scans, base64_lines(scans)},
        };
        std::string raw =
            "From: Pat <pat@example.test>\r\nTo: lee@example.test\r\nSubject: Quarterly report\r\n"
            "Message-ID: <report-20mib@example.test>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
            "--part\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report and its scans.\r\n";
        for (const Part& p : parts_)
            raw += "--part\r\nContent-Type: " + p.type + "; name=\"" + p.name +
                   "\"\r\nContent-Disposition: attachment; filename=\"" + p.name +
                   "\"\r\nContent-Transfer-Encoding: " + p.encoding + "\r\n\r\n" + p.encoded;
        raw += "--part--\r\n";
        ASSERT_GT(raw.size(), 19u << 20);
        ASSERT_LT(raw.size(), 21u << 20);

        auto server = Dovecot::start({.users = {{"lee", "pw-lee"}}});
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = std::move(*server);
        ASSERT_TRUE(server_->seed("lee", "INBOX", {{raw, "", 1'700'000'000}}).ok());
        auto dir = lib::TempDir::create("download-");
        ASSERT_TRUE(dir.ok());
        dir_.emplace(std::move(*dir));
        mail::engine::LiveOptions options;
        options.store_file = dir_->path() / "messages.sqlite";
        auto made = mail::engine::make_live_backend(std::move(options));
        ASSERT_TRUE(made.ok()) << made.error();
        backend_ = std::move(*made);
    }

    mail::state::StoredConfig config() const {
        mail::state::StoredConfig c;
        c.email = "lee@example.test";
        c.username = "lee";
        c.password = "pw-lee";
        c.imap_host = "localhost";
        c.imap_port = server_->port();
        return c;
    }

    std::vector<Event> run(RequestPayload payload) {
        std::vector<Event> events;
        backend_->handle(mail::engine::Request{*mail::engine::RequestId::random(), std::move(payload)},
                         [&](Event e) { events.push_back(std::move(e)); });
        return events;
    }

    std::vector<Part> parts_;
    std::unique_ptr<Dovecot> server_;
    std::optional<lib::TempDir> dir_;
    std::unique_ptr<mail::engine::Backend> backend_;
};

// The fetch lists the attachments without their content; each download
// gives the attachment's bytes exactly, and the 10 MiB one is downloaded
// with the peak resident memory growing by well under its size.
TEST_F(Download, AttachmentsOfALargeMessageArriveWholeInBoundedMemory) {
    auto events = run(mail::engine::FetchRequest{config(), mail::state::FolderRole::Inbox});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Fetched)
        << (events[0].tag() == EventTag::Failed ? std::get<Failed>(events[0].payload).message : "");
    const auto& fetched = std::get<Fetched>(events[0].payload);
    ASSERT_EQ(fetched.messages.size(), 1u);
    const mail::state::MailMessage message = fetched.messages[0];
    ASSERT_EQ(message.attachments.size(), parts_.size());
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const auto& a = message.attachments[i];
        EXPECT_EQ(a.filename, parts_[i].name);
        EXPECT_FALSE(a.downloaded) << a.filename;
        // The listed size is the parser's reading, which keeps the line
        // break before the boundary in a text part.
        if (parts_[i].encoding == "base64") EXPECT_EQ(a.size, parts_[i].bytes.size()) << a.filename;
        EXPECT_EQ(a.section, std::to_string(i + 2)) << a.filename;
        EXPECT_EQ(a.encoding, parts_[i].encoding) << a.filename;
    }

    for (std::size_t i = 0; i < parts_.size(); ++i) {
        ASSERT_TRUE(reset_peak());
        const long idle_kb = status_kb("VmRSS");
        events = run(mail::engine::DownloadRequest{config(), message, i});
        const long grew_kb = status_kb("VmHWM") - idle_kb;
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].tag(), EventTag::Downloaded)
            << (events[0].tag() == EventTag::Failed ? std::get<Failed>(events[0].payload).message : "");
        const auto& d = std::get<Downloaded>(events[0].payload);
        EXPECT_EQ(d.message, message.id);
        EXPECT_EQ(d.attachment, i);
        EXPECT_EQ(d.size, parts_[i].bytes.size()) << parts_[i].name;
        EXPECT_TRUE(read_file(d.file) == parts_[i].bytes) << parts_[i].name << " differs from what was sent";
        if (i == 0) {
            std::cout << "[ figure ] a " << parts_[i].bytes.size() / 1024 << " KiB attachment downloaded with the peak "
                      << "resident memory " << grew_kb << " KiB above the idle " << idle_kb << " KiB\n";
            EXPECT_LT(grew_kb * 1024, static_cast<long>(parts_[i].bytes.size() / 4));
        }
    }
}

// A record the server no longer has, and an attachment that names no
// part, fail with a text to show; nothing is left in the blob store.
TEST_F(Download, WhatCannotBeDownloadedFailsWithItsReason) {
    auto events = run(mail::engine::FetchRequest{config(), mail::state::FolderRole::Inbox});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Fetched);
    const mail::state::MailMessage message = std::get<Fetched>(events[0].payload).messages.at(0);

    mail::state::MailMessage gone = message;
    gone.message_id = "not-on-the-server@example.test";
    gone.id = mail::state::MessageId::from_message_id(*gone.message_id);
    mail::state::MailMessage unnamed = message;
    unnamed.attachments[0].section.clear();
    struct Case {
        mail::state::MailMessage message;
        std::size_t index;
        std::string error;
    };
    const Case cases[] = {
        {gone, 0, "message not found on the server"},
        {unnamed, 0, "attachment cannot be downloaded: it names no part of the message"},
        {message, 9, "attachment is no longer loaded"},
    };
    for (const Case& c : cases) {
        events = run(mail::engine::DownloadRequest{config(), c.message, c.index});
        ASSERT_EQ(events.size(), 1u) << c.error;
        ASSERT_EQ(events[0].tag(), EventTag::Failed) << c.error;
        EXPECT_EQ(std::get<Failed>(events[0].payload).message, c.error);
        EXPECT_EQ(std::get<Failed>(events[0].payload).label, "download");
    }
    std::size_t partial = 0;
    std::error_code ec;
    for (auto e = std::filesystem::recursive_directory_iterator(dir_->path() / "blobs", ec);
         !ec && e != std::filesystem::recursive_directory_iterator(); e.increment(ec))
        partial += e->path().filename().string().rfind(".partial-", 0) == 0;
    EXPECT_EQ(partial, 0u);
}

}  // namespace
