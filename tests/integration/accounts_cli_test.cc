// zelk-mail-cli discover, verify and account add/list/remove against a real
// Dovecot, the fake SMTP server and local discovery endpoints, with the
// account list and vault in a temporary configuration folder; and the
// password's way into a GNOME keyring on a session bus of the test's own.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/integration/private_network_environment.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/http_server.h"
#include "tests/integration/support/process.h"
#include "tests/integration/support/session_keyring.h"
#include "tests/integration/support/smtp_server.h"

namespace {

// ZELK_BINARY_DIR is a compile definition; the CLI under test is the built binary, not one found
// on PATH.
const std::string kCli = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail-cli";

// status holds the exit code, or -1 when popen failed or the child did not exit normally. out
// holds raw stdout, and lines holds one parsed value per stdout line.
struct Run {
    int status = -1;
    std::vector<nlohmann::json> lines;
    std::string out;
};

// Runs the CLI with extra environment assignments; stdout as JSON lines.
Run run_cli(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    // The command goes through env so the assignments add to the inherited environment for the CLI
    // alone. Each piece is wrapped in single quotes, and stderr is dropped so that only the JSON
    // output is read.
    std::string command = "env";
    for (const auto& e : env) command += " '" + e + "'";
    command += " '" + kCli + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>/dev/null";
    Run r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose yields a wait status, so the exit code is taken only when WIFEXITED holds. A CLI
    // killed by a signal therefore reports -1.
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) r.lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return r;
}

class AccountsCli : public ::testing::Test {
protected:
    // The servers start once for the whole suite and are shared by its tests. When a prerequisite
    // is missing this returns without starting them, and SetUp skips each test. A failed ASSERT
    // here returns early and leaves the pointers null, which SetUp's ASSERT_TRUE then reports.
    static void SetUpTestSuite() {
        if (integration::Dovecot::unavailable_reason() || integration::SmtpServer::unavailable_reason() ||
            integration::private_network_unavailable())
            return;
        auto d = integration::Dovecot::start({.users = {{"alice", "secret1"}}});
        ASSERT_TRUE(d.ok()) << d.error();
        dovecot_ = std::move(*d);
        auto s = integration::SmtpServer::start(
            {.security = integration::SmtpSecurity::StartTls, .users = {{"alice", "secret1"}}});
        ASSERT_TRUE(s.ok()) << s.error();
        smtp_ = std::move(*s);
    }
    static void TearDownTestSuite() {
        smtp_.reset();
        dovecot_.reset();
    }
    // Each test gets a fresh XDG_CONFIG_HOME, so the account list and the vault start empty.
    // SSL_CERT_FILE must be set in the test's environment, because its value is copied into a
    // std::string.
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        ZELK_SKIP_WITHOUT_SMTP_SERVER();
        if (auto why = integration::private_network_unavailable()) GTEST_SKIP() << *why;
        ASSERT_TRUE(dovecot_ && smtp_);
        auto dir = integration::TempDir::create("zelk-cli-accounts");
        ASSERT_TRUE(dir.ok()) << dir.error();
        dir_ = std::make_unique<integration::TempDir>(std::move(*dir));
        env_ = {"XDG_CONFIG_HOME=" + dir_->path(), "SSL_CERT_FILE=" + std::string(std::getenv("SSL_CERT_FILE"))};
    }

    // Writes an account description and returns its path. Dovecot and the SMTP server both know
    // alice with secret1, so the password argument alone decides whether verification succeeds.
    // IMAP uses TLS to Dovecot, while SMTP is given to the CLI with smtp_tls false.
    std::string account_file(const std::string& name, const std::string& password) {
        nlohmann::ordered_json j = {{"display_name", "Alice"}, {"email", "alice@example.test"},
                                    {"imap_host", dovecot_->host()}, {"imap_port", dovecot_->port()},
                                    {"imap_tls", true}, {"smtp_host", "localhost"},
                                    {"smtp_port", smtp_->port()}, {"smtp_tls", false},
                                    {"username", "alice"}, {"auth", "Password"},
                                    {"password", password}};
        std::string path = dir_->path() + "/" + name;
        EXPECT_TRUE(integration::write_file(path, j.dump()).ok());
        return path;
    }

    static inline std::unique_ptr<integration::Dovecot> dovecot_;
    static inline std::unique_ptr<integration::SmtpServer> smtp_;
    std::unique_ptr<integration::TempDir> dir_;
    std::vector<std::string> env_;
};

// One configuration folder runs through a whole lifecycle: verify good and bad, refuse to add bad,
// add good twice, list, check the vault, then remove twice.
TEST_F(AccountsCli, VerifyThenAddListRemove) {
    auto good = account_file("good.json", "secret1");
    auto bad = account_file("bad.json", "wrong");

    auto r = run_cli(env_, {"verify", "--account", good});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0], nlohmann::json({{"ok", true}}));

    r = run_cli(env_, {"verify", "--account", bad});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    // The expected message contains an em dash, written as its three UTF-8 bytes.
    EXPECT_EQ(r.lines[0]["error"],
              "IMAP login failed: authentication failed \xE2\x80\x94 check the username and password");

    // A failed verification saves nothing.
    r = run_cli(env_, {"account", "add", "--account", bad});
    EXPECT_EQ(r.status, 1);
    r = run_cli(env_, {"account", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.lines.empty()) << r.out;

    for (int i = 0; i < 2; ++i) {  // adding again replaces in place
        r = run_cli(env_, {"account", "add", "--account", good});
        EXPECT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        EXPECT_EQ(r.lines[0]["id"], "alice@example.test");
    }
    // After two adds of the same account, the list still holds exactly one entry, with id equal to
    // the email address.
    r = run_cli(env_, {"account", "list"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0]["id"], "alice@example.test");
    EXPECT_EQ(r.lines[0]["label"], "Alice");
    EXPECT_EQ(r.lines[0]["imap_port"], dovecot_->port());
    EXPECT_EQ(r.lines[0]["active"], true);
    // The password must appear nowhere in the list output, neither as a field nor anywhere in the
    // raw text.
    EXPECT_EQ(r.out.find("secret1"), std::string::npos) << r.out;
    EXPECT_FALSE(r.lines[0].contains("password"));

    // The password is in the vault, readable by its owner only.
    std::string vault = dir_->path() + "/zelk-mail/secrets.json";
    struct stat st {};
    ASSERT_EQ(::stat(vault.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0600 means read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto secrets = integration::read_file(vault);
    ASSERT_TRUE(secrets.ok());
    EXPECT_NE(secrets->find("secret1"), std::string::npos);

    r = run_cli(env_, {"account", "remove", "alice@example.test"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run_cli(env_, {"account", "list"});
    EXPECT_TRUE(r.lines.empty()) << r.out;
    secrets = integration::read_file(vault);
    ASSERT_TRUE(secrets.ok());
    // Removing the account also takes its password out of the vault file.
    EXPECT_EQ(secrets->find("secret1"), std::string::npos);
    // A second remove of the same id fails with status 1 and a JSON error line.
    r = run_cli(env_, {"account", "remove", "alice@example.test"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["error"], "no account with id alice@example.test");

    // Usage errors, an unknown subcommand or verify without --account, exit with 2, apart from the
    // 1 used for failed operations.
    EXPECT_EQ(run_cli(env_, {"account", "frobnicate"}).status, 2);
    EXPECT_EQ(run_cli(env_, {"verify"}).status, 2);
}

// The keyring items of the client's schema for an account, as label and
// secret text, read on the bus named by DBUS_SESSION_BUS_ADDRESS.
std::vector<std::pair<std::string, std::string>> keyring_items(const std::string& account) {
    // Must match the client's schema by name and attribute names. The nullptr entry ends the
    // attribute list. With SECRET_SCHEMA_NONE the schema name is matched too, so items of other
    // schemas that carry the same account attribute are not returned.
    static const SecretSchema schema = {"app.zelk.mail.Account", SECRET_SCHEMA_NONE,
                                        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"vault", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    // The table has no destroy functions and borrows its keys and values, so account must stay
    // alive until the search returns.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // A nullptr service means the default secret service on the session bus. SEARCH_ALL returns
    // every match rather than one, UNLOCK unlocks locked items, and LOAD_SECRETS loads the values
    // so secret_item_get_secret has one to return.
    GList* items = secret_service_search_sync(
        nullptr, &schema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    std::vector<std::pair<std::string, std::string>> out;
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return out;
    }
    for (GList* l = items; l != nullptr; l = l->next) {
        gchar* label = secret_item_get_label(SECRET_ITEM(l->data));
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(l->data));
        gsize length = 0;
        // An item with no loaded secret is recorded as empty text with length 0.
        const gchar* bytes = value != nullptr ? secret_value_get(value, &length) : "";
        out.emplace_back(label != nullptr ? label : "", std::string(bytes, length));
        if (value != nullptr) secret_value_unref(value);
        g_free(label);
    }
    // Frees the list and drops the reference held on each item.
    g_list_free_full(items, g_object_unref);
    return out;
}

// Without a keyring on the bus the password goes to the vault file; once a
// keyring runs, the next use moves it there, and an account added then has
// its password in the keyring only.
TEST_F(AccountsCli, PasswordsLiveInTheKeyringWhenOneRuns) {
    if (auto why = integration::SessionKeyring::unavailable_reason()) GTEST_SKIP() << *why;
    auto session = integration::SessionKeyring::start();
    ASSERT_TRUE(session.ok()) << session.error();
    // libsecret in this process talks to the same bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", (*session)->address().c_str(), 1);
    // A copy of the fixture environment plus the private bus assignment, so the CLI reaches the
    // same bus as this process.
    auto env = env_;
    env.push_back((*session)->bus_env());
    const std::string vault = dir_->path() + "/zelk-mail/secrets.json";
    // A missing or unreadable vault reads as empty text, so any find on it returns npos.
    auto vault_text = [&] {
        auto text = integration::read_file(vault);
        return text.ok() ? *text : std::string();
    };
    auto good = account_file("good.json", "secret1");

    // No keyring answers: the vault file.
    auto r = run_cli(env, {"account", "add", "--account", good});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(vault_text().find("secret1"), std::string::npos);

    // A keyring: the existing entry moves there on the next start.
    ASSERT_TRUE((*session)->start_keyring().ok());
    // A plain list is enough to move the existing vault entry into the keyring.
    r = run_cli(env, {"account", "list"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(vault_text().find("secret1"), std::string::npos) << vault_text();
    auto items = keyring_items("alice@example.test");
    ASSERT_EQ(items.size(), 1u);
    // The keyring item's label is the account id followed by " (Mail)".
    EXPECT_EQ(items[0].first, "alice@example.test (Mail)");
    EXPECT_NE(items[0].second.find("secret1"), std::string::npos);

    // Removed, then added with the keyring running: in the keyring only.
    r = run_cli(env, {"account", "remove", "alice@example.test"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Removing the account deletes its keyring item as well.
    EXPECT_TRUE(keyring_items("alice@example.test").empty());
    r = run_cli(env, {"account", "add", "--account", good});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vault_text().find("secret1"), std::string::npos) << vault_text();
    items = keyring_items("alice@example.test");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0].second.find("secret1"), std::string::npos);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A local HTTP server stands in for the discovery sources. Only the autoconfig path answers; every
// other path gets 404.
TEST_F(AccountsCli, DiscoverFromLocalEndpoints) {
    auto http = integration::HttpServer::start([](const integration::HttpRequest& r) {
        // rfind with position 0 is a prefix test, so a query string after the path still matches.
        if (r.path.rfind("/mail/config-v1.1.xml", 0) == 0)
            return integration::HttpReply{200, R"(<clientConfig><emailProvider><displayName>Ex</displayName>
<incomingServer type="imap"><hostname>imap.example.org</hostname><port>993</port><socketType>SSL</socketType></incomingServer>
<outgoingServer type="smtp"><hostname>smtp.example.org</hostname><port>587</port><socketType>STARTTLS</socketType></outgoingServer>
</emailProvider></clientConfig>)",
                                          "application/xml"};
        return integration::HttpReply{404, "", "text/plain"};
    });
    ASSERT_TRUE(http.ok()) << http.error();
    std::string base = "http://127.0.0.1:" + std::to_string((*http)->port());
    auto env = env_;
    // Each discovery lookup is pointed at the local server over plain http: the autoconfig scheme
    // and host, ISPDB and both DNS-over-HTTPS bases.
    env.push_back("ZELK_MAIL_AUTOCONFIG_SCHEME=http");
    env.push_back("ZELK_MAIL_AUTOCONFIG_HOST=127.0.0.1:" + std::to_string((*http)->port()));
    env.push_back("ZELK_MAIL_ISPDB_BASE=" + base + "/ispdb");
    env.push_back("ZELK_MAIL_DOH_GOOGLE_BASE=" + base + "/g");
    env.push_back("ZELK_MAIL_DOH_CLOUDFLARE_BASE=" + base + "/c");

    auto r = run_cli(env, {"discover", "ann@example.org"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0]["source"], "autoconfig");
    EXPECT_EQ(r.lines[0]["name"], "Ex");
    EXPECT_EQ(r.lines[0]["imap_host"], "imap.example.org");
    EXPECT_EQ(r.lines[0]["smtp_port"], 587);

    // Nothing anywhere.
    (*http)->set_handler([](const integration::HttpRequest&) { return integration::HttpReply{404, "", "text/plain"}; });
    // With every endpoint returning 404, discovery fails with status 1 and names the domain.
    r = run_cli(env, {"discover", "ann@example.net"});
    EXPECT_EQ(r.status, 1) << r.out;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0]["error"], "no provider settings found for example.net");

    // The handler still answers 404 everywhere, yet this domain resolves from built-in presets.
    // The mixed-case "Fastmail.com" shows the domain is matched without regard to case.
    r = run_cli(env, {"discover", "jo@Fastmail.com"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0]["source"], "preset");
    EXPECT_EQ(r.lines[0]["imap_host"], "imap.fastmail.com");
}

}  // namespace
