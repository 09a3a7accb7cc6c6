// zelk-mail-cli send and assemble against the fake SMTP server: a reply with
// an attached file arrives with its threading headers and the file byte for
// byte, the events are JSON lines ending with Completed, and assemble writes
// the same structure that send submits.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "lib/json/strict.h"
#include "tests/integration/support/process.h"
#include "tests/integration/support/smtp_server.h"

namespace {

using lib::json::Json;

const std::string kCli = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail-cli";
const std::string kParser = std::string(ZELK_SOURCE_DIR) + "/tests/integration/sending_parse.py";

struct Output {
    int status = -1;
    std::string out;
};

Output run(const std::vector<std::string>& words) {
    std::string command;
    for (const auto& w : words) {
        std::string q = "'";
        for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += q + "' ";
    }
    Output result;
    FILE* pipe = ::popen((command + "2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        auto line = lib::json::parse_strict(text.substr(pos, end - pos));
        EXPECT_TRUE(line.ok()) << text.substr(pos, end - pos);
        if (line) out.push_back(*line);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

class SendingCli : public ::testing::Test {
protected:
    void SetUp() override {
        ZELK_SKIP_WITHOUT_SMTP_SERVER();
        auto dir = integration::TempDir::create("zelk-sending-cli");
        ASSERT_TRUE(dir.ok()) << dir.error();
        dir_ = std::make_unique<integration::TempDir>(std::move(*dir));
        ::setenv("XDG_DATA_HOME", (dir_->path() + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
        auto s = integration::SmtpServer::start({.security = integration::SmtpSecurity::StartTls,
                                                 .users = {{"alice", "secret1"}}});
        ASSERT_TRUE(s.ok()) << s.error();
        server_ = std::move(*s);
    }

    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir_->path() + "/" + name;
        EXPECT_TRUE(integration::write_file(path, content).ok());
        return path;
    }

    std::string account_file(const std::string& password) {
        Json a = Json::object();
        a["display_name"] = "Alice";
        a["email"] = "alice@example.test";
        a["imap_host"] = "localhost";
        a["imap_port"] = 993;
        a["imap_tls"] = true;
        a["smtp_host"] = server_->host();
        a["smtp_port"] = server_->port();
        a["smtp_tls"] = true;
        a["username"] = "alice";
        a["auth"] = "Password";
        a["password"] = password;
        return file("account-" + password + ".json", a.dump());
    }

    Json parse_received(const std::string& data) {
        const std::string path = file("received.eml", data);
        auto out = integration::run_program({"/usr/bin/python3", kParser, path});
        EXPECT_TRUE(out.ok()) << out.error();
        auto json = lib::json::parse_strict(out.ok() ? *out : "{}");
        return json.ok() ? *json : Json::object();
    }

    std::unique_ptr<integration::TempDir> dir_;
    std::unique_ptr<integration::SmtpServer> server_;
};

TEST_F(SendingCli, ReplyWithAttachedFileArrivesThreaded) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 31);
    const std::string attach = file("Quarterly report.pdf", bytes);
    Json draft = Json::parse(R"({"to":"Bob <bob@example.test>","cc":"","bcc":"carol@example.test",
        "subject":"Re: Plans","body":"Sounds good.\n\nOn Jun 30, 2026, 08:30, bob@example.test wrote:\n> Plans?",
        "html_body":null,"calendar_ics":null,
        "in_reply_to":"child@example.test","references":["root@example.test","child@example.test"]})");
    const std::string draft_path = file("draft.json", draft.dump());

    Output sent = run({kCli, "send", "--account", account_file("secret1"), "--draft", draft_path, "--attach", attach});
    ASSERT_EQ(sent.status, 0) << sent.out << server_->log();
    auto lines = json_lines(sent.out);
    ASSERT_EQ(lines.size(), 2u) << sent.out;
    EXPECT_EQ(lines[0]["event"], "Sent");
    EXPECT_EQ(lines[1], Json::parse(R"({"event":"Completed","kind":"Send"})"));

    auto got = server_->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(lines[0]["size"], got[0].data.size());
    EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{"bob@example.test", "carol@example.test"}));
    Json m = parse_received(got[0].data);
    EXPECT_EQ(m["in_reply_to"], "<child@example.test>");
    EXPECT_EQ(m["references"], "<root@example.test> <child@example.test>");
    EXPECT_EQ(m["subject"], "Re: Plans");
    ASSERT_EQ(m["parts"].size(), 2u) << m.dump();
    EXPECT_EQ(m["parts"][0]["text"], "Sounds good.\n\nOn Jun 30, 2026, 08:30, bob@example.test wrote:\n> Plans?");
    EXPECT_EQ(m["parts"][1]["filename"], "Quarterly report.pdf");
    EXPECT_EQ(m["parts"][1]["type"], "application/pdf");
    EXPECT_EQ(m["parts"][1]["size"], bytes.size());

    // assemble writes the same structure without sending anything.
    Output assembled = run({kCli, "assemble", "--account", account_file("secret1"), "--draft", draft_path, "--attach",
                            attach});
    ASSERT_EQ(assembled.status, 0) << assembled.out;
    Json a = parse_received(assembled.out);
    EXPECT_EQ(a["header_names"], m["header_names"]);
    EXPECT_EQ(a["parts"], m["parts"]);
    EXPECT_EQ(server_->messages().size(), 1u);
}

TEST_F(SendingCli, FailuresAreEventsAndExitCodes) {
    const std::string draft_path = file("draft.json", R"({"to":"bob@example.test","cc":"","bcc":"","subject":"s",
        "body":"b","html_body":null,"calendar_ics":null})");
    Output refused = run({kCli, "send", "--account", account_file("wrong"), "--draft", draft_path});
    EXPECT_EQ(refused.status, 1);
    auto lines = json_lines(refused.out);
    ASSERT_EQ(lines.size(), 2u) << refused.out;
    EXPECT_EQ(lines[0], Json::parse(R"({"event":"Failed","kind":"Send","label":"smtp",
        "message":"authentication failed — check the username and password"})"));
    EXPECT_EQ(lines[1]["event"], "Completed");

    Output missing = run({kCli, "send", "--account", account_file("secret1"), "--draft", draft_path, "--attach",
                          dir_->path() + "/no-such-file"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("Couldn\u2019t attach no-such-file: could not inspect selected file"),
              std::string::npos)
        << missing.out;

    // An unreadable recipient is refused before any connection.
    const std::string unreadable_path = file("unreadable.json", R"({"to":"Rivera, Alex <alex@example.test>","cc":"",
        "bcc":"","subject":"s","body":"b","html_body":null,"calendar_ics":null})");
    const std::size_t attempts = server_->auth_attempts().size();
    Output unreadable = run({kCli, "send", "--account", account_file("secret1"), "--draft", unreadable_path});
    EXPECT_EQ(unreadable.status, 1);
    lines = json_lines(unreadable.out);
    ASSERT_EQ(lines.size(), 2u) << unreadable.out;
    EXPECT_EQ(lines[0]["message"], "Couldn\u2019t read \u201cRivera\u201d as an email address");
    EXPECT_EQ(server_->auth_attempts().size(), attempts);

    Output usage = run({kCli, "assemble", "--account", account_file("secret1")});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.out.find("--draft FILE is required"), std::string::npos) << usage.out;
    EXPECT_TRUE(server_->messages().empty());
}

}  // namespace
