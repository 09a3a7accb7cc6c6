/*
 * Exercises the attachment-save helpers as tables of inputs and expected texts, then the
 * AttachmentSaver flow with the picker answered by a scripted test responder. The plain-function
 * tests cover name cleaning, refusals before the picker, write outcomes on a scratch folder with
 * symbolic links, a read-only folder and the size limit. The SaverFlow fixture installs a
 * responder per test and polls the saver until it reports. It covers every picker answer, the
 * one-save-at-a-time rule with cancellation, and the download-then-pick path including a failed
 * download.
 */
#include "app/attachment_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/base/temp_dir.h"
#include "runtime/ui/portal/pick.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;
using runtime::ui::portal::PickAnswer;
using runtime::ui::portal::PickRequest;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a downloaded attachment whose declared size equals its content. Each refusal case then
// breaks this baseline in one field.
state::MessageAttachment attachment(std::string name, std::string bytes) {
    state::MessageAttachment a;
    a.filename = std::move(name);
    a.content.assign(bytes.begin(), bytes.end());
    a.size = a.content.size();
    a.downloaded = true;
    return a;
}

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AttachmentSave, SuggestedNamesAreSafe) {
    struct Case {
        std::string name;
        std::string suggested;
    };
    // Each case traces one rule of suggested_file_name. Only the component after the last
    // separator of either kind survives, surrounding white space goes, control bytes and U+0085
    // are removed, and an empty, "." or ".." result becomes "attachment".
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/x.txt", "x.txt"},
        {"dir/", "attachment"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"\x01\x02\x1f\x7f", "attachment"},
        {"a\nb\rc\td.txt", "abcd.txt"},
        {"bad\xc2\x85name", "badname"},  // U+0085, a C1 control
        {"..", "attachment"},
        {".", "attachment"},
        {".\x01.", "attachment"},
        {"", "attachment"},
        {std::string(300, 'a'), std::string(240, 'a')},
        // 2-byte characters: 120 fit in 240 bytes, the 121st would not.
        {std::string(1, 'x') + [] { std::string s; for (int i = 0; i < 130; ++i) s += "é"; return s; }(),
         std::string(1, 'x') + [] { std::string s; for (int i = 0; i < 119; ++i) s += "é"; return s; }()},
    };
    // The input is streamed with each failure, so a broken case names itself.
    for (const Case& c : cases) EXPECT_EQ(suggested_file_name(c.name), c.suggested) << c.name;
}

TEST(AttachmentSave, RefusalsBeforeThePicker) {
    state::MailMessage m;
    m.attachments.push_back(attachment("ok.txt", "hello"));
    // Not downloaded and without a section, so it is refused as not downloaded even though its
    // size is set.
    state::MessageAttachment missing = attachment("later.bin", "");
    missing.downloaded = false;
    missing.size = 10;
    m.attachments.push_back(missing);
    // Marked downloaded but empty, so it is refused the same way.
    state::MessageAttachment marked_empty = attachment("empty.bin", "");
    m.attachments.push_back(marked_empty);
    state::MessageAttachment liar = attachment("liar.bin", "abc");
    liar.size = 4;
    m.attachments.push_back(liar);
    state::MessageAttachment huge;
    huge.filename = "huge.iso";
    huge.content.resize(kMaxSavedAttachmentBytes + 1);
    huge.size = huge.content.size();
    huge.downloaded = true;
    m.attachments.push_back(std::move(huge));
    // Exactly at the limit, and accepted because the limit is inclusive.
    state::MessageAttachment limit;
    limit.filename = "limit.bin";
    limit.content.resize(kMaxSavedAttachmentBytes);
    limit.size = limit.content.size();
    limit.downloaded = true;
    m.attachments.push_back(std::move(limit));
    // Its section and a 10 MiB declared size, under the 32 MiB limit, let it pass without content.
    state::MessageAttachment on_server = attachment("on-server.pdf", "");
    on_server.downloaded = false;
    on_server.size = 10 << 20;
    on_server.section = "2";
    on_server.encoding = "base64";
    m.attachments.push_back(on_server);
    // Reused after its copy is pushed, so index 7 keeps the section and encoding and differs only
    // in name and declared size.
    on_server.filename = "huge-on-server.iso";
    on_server.size = kMaxSavedAttachmentBytes + 1;
    m.attachments.push_back(on_server);

    struct Case {
        const state::MailMessage* message;
        std::size_t index;
        std::optional<std::string> refusal;
    };
    // Indices follow the push_back order above; 99 is past the end.
    const std::vector<Case> cases = {
        {&m, 0, std::nullopt},
        {nullptr, 0, "attachment is no longer loaded"},
        {&m, 99, "attachment is no longer loaded"},
        {&m, 1, "attachment content is not downloaded yet"},
        {&m, 2, "attachment content is not downloaded yet"},
        {&m, 3, "attachment metadata no longer matches its downloaded content"},
        {&m, 4, "huge.iso is too large to save here; open it in Files instead"},
        {&m, 5, std::nullopt},
        {&m, 6, std::nullopt},
        {&m, 7, "huge-on-server.iso is too large to save here; open it in Files instead"},
    };
    for (const Case& c : cases) EXPECT_EQ(save_refusal(c.message, c.index), c.refusal) << c.index;
}

TEST(AttachmentSave, WriteOutcomesForEachDestination) {
    lib::ScratchDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directory(real);
    std::ofstream(real / "victim") << "keep";
    // A link to a real file and a link to a folder, one for each symbolic-link refusal; victim
    // must still hold "keep" afterwards.
    fs::create_symlink(real / "victim", dir.path() / "link");
    fs::create_symlink(real, dir.path() / "linked-folder");
    fs::create_directory(dir.path() / "folder");
    const std::string content = "PDF bytes";

    struct Case {
        std::string name;
        fs::path destination;
        std::string text;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"new file", dir.path() / "out.pdf", "Saved a.pdf to " + (dir.path() / "out.pdf").string(), true},
        {"overwrite", real / "victim2", "Saved a.pdf to " + (real / "victim2").string(), true},
        {"symlink at target", dir.path() / "link", "refusing to overwrite a symbolic-link destination", false},
        {"symlinked parent", dir.path() / "linked-folder" / "victim",
         "selected destination is outside a regular folder", false},
        {"symlinked parent spelled linked-folder/./", dir.path() / "linked-folder" / "." / "victim",
         "selected destination is outside a regular folder", false},
        {"directory", dir.path() / "folder", "selected destination is not a regular file", false},
        {"missing folder", dir.path() / "nope" / "x",
         "couldn’t inspect selected folder: No such file or directory", false},
        {"root", "/", "selected destination has no parent folder", false},
    };
    // Written only after the table is built, so the overwrite case replaces the existing content
    // "older".
    std::ofstream(real / "victim2") << "older";
    for (const Case& c : cases) {
        const WriteOutcome out = write_attachment(c.destination, "a.pdf", bytes_of(content));
        EXPECT_EQ(out.text, c.text) << c.name;
        EXPECT_EQ(out.saved, c.saved) << c.name;
        // Only saved cases are read back, since a refused destination may not exist or may be a
        // link.
        if (c.saved) EXPECT_EQ(read(c.destination), content) << c.name;
    }
    // Shows that neither symbolic-link case wrote through its link and that the directory case
    // left the folder in place.
    EXPECT_EQ(read(real / "victim"), "keep");
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));

    // One byte past the limit. The text spells the limit as 33554432, and no file appears.
    const std::string over(kMaxSavedAttachmentBytes + 1, 'x');
    EXPECT_EQ(write_attachment(dir.path() / "big", "big", bytes_of(over)).text,
              "attachment exceeds the 33554432-byte save limit");
    EXPECT_FALSE(fs::exists(dir.path() / "big"));
}

TEST(AttachmentSave, ReadOnlyFolderIsReportedWithTheName) {
    lib::ScratchDir dir;
    const fs::path folder = dir.path() / "ro";
    fs::create_directory(folder);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // The write runs in a forked child, so a root test run can drop to uid and gid 65534, where
    // permission bits apply, without changing the test process. The child sends its status text
    // back through the pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Root ignores permission bits: write as nobody.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(90);
        const std::string content = "x";
        const WriteOutcome out = write_attachment(folder / "f.txt", "f.txt", bytes_of(content));
        // The child sends only the text. Exit code 90 means it could not drop privileges, which
        // leaves the text empty so the expectation fails.
        [[maybe_unused]] auto n = ::write(fds[1], out.text.data(), out.text.size());
        _exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    // Reads until end of file, which comes once the child exits, because the parent closed its own
    // write end first.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(text, "Couldn’t save f.txt: Permission denied");
    // An empty folder shows that the failed write left no file behind.
    EXPECT_TRUE(fs::is_empty(folder));
    ::chmod(folder.c_str(), 0755);
}

// The picker answered by a scripted responder on its own thread.
class SaverFlow : public ::testing::Test {
protected:
    // Clearing the responder keeps one test's script from answering the next test's pickers.
    void TearDown() override { runtime::ui::portal::set_test_responder({}); }

    // Polls every 5 ms for up to 5 seconds. nullopt means the saver never reported, which each
    // caller asserts against.
    std::optional<SaveFinished> wait(AttachmentSaver& saver) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto done = saver.poll()) return done;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    // Scratch folder for chosen destinations, fresh for each test.
    lib::ScratchDir dir;
};

TEST_F(SaverFlow, EveryPickerAnswerEndsInOneStatus) {
    state::MailMessage m;
    // The stored name has a parent step and a control byte. The picker is offered "notes.txt",
    // while the status keeps the name as stored.
    m.attachments.push_back(attachment("../notes\x01.txt", "the notes"));
    const state::MessageId id = state::MessageId::from_message_id("<a@b>");
    const fs::path chosen = dir.path() / "chosen.txt";

    struct Case {
        std::string name;
        PickAnswer answer;
        SaveFinished::Kind kind;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"chosen", PickAnswer::chosen_file(chosen), SaveFinished::Kind::saved,
         "Saved ../notes\x01.txt to " + chosen.string()},
        {"cancelled", PickAnswer::cancelled(), SaveFinished::Kind::cancelled, "Attachment save cancelled"},
        {"error", PickAnswer::failed("no portal"), SaveFinished::Kind::failed,
         "Attachment save unavailable: no portal"},
        {"ended", PickAnswer::ended_without_answer(), SaveFinished::Kind::failed,
         "Attachment save picker stopped unexpectedly"},
        {"directory chosen", PickAnswer::chosen_file(dir.path()), SaveFinished::Kind::failed,
         "selected destination is not a regular file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        // Records what the picker was asked for, so each case also checks the title, button label,
        // suggested name and thread.
        runtime::ui::portal::set_test_responder([&](const PickRequest& r) {
            seen = {r.title(), r.accept_label(), r.suggested(), r.thread()};
            return c.answer;
        });
        // A fresh saver per case, so each answer starts from an idle saver.
        AttachmentSaver saver;
        auto started = saver.request(&m, id, 0, true);
        ASSERT_TRUE(started.ok()) << started.error();
        EXPECT_EQ(*started, "Choose where to save the attachment");
        const auto done = wait(saver);
        ASSERT_TRUE(done.has_value()) << c.name;
        EXPECT_EQ(done->kind, c.kind) << c.name;
        EXPECT_EQ(done->status, c.status) << c.name;
        EXPECT_TRUE(done->from_action);
        // Only a saved outcome carries the address; every other kind leaves it empty.
        EXPECT_EQ(done->address, c.kind == SaveFinished::Kind::saved ? "mail.attachment:" + id.text() + ":0" : "");
        EXPECT_EQ(seen, (std::vector<std::string>{"Save attachment", "Save", "notes.txt",
                                                  "mail-portal-save-attachment"}));
        EXPECT_FALSE(saver.busy());
        // After finish there is no picker left to poll, so an outcome cannot be reported twice.
        EXPECT_FALSE(saver.poll().has_value()) << "an outcome is reported once";
    }
    // Only the chosen case wrote here; the directory case aimed at the scratch folder itself.
    EXPECT_EQ(read(chosen), "the notes");
}

TEST_F(SaverFlow, OneSaveAtATimeAndCancellationClosesThePicker) {
    std::atomic<bool> release{false};
    // The responder holds its answer until release, which keeps the picker open while the second
    // request and the cancel run.
    runtime::ui::portal::set_test_responder([&](const PickRequest&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return PickAnswer::chosen_file(dir.path() / "late.txt");
    });
    state::MailMessage m;
    m.attachments.push_back(attachment("a.txt", "A"));
    const state::MessageId id = state::MessageId::random();
    AttachmentSaver saver;
    ASSERT_TRUE(saver.request(&m, id, 0, false).ok());
    EXPECT_EQ(saver.request(&m, id, 0, false).error(), "another attachment save is already in progress");
    // Nothing to report while the picker is still waiting.
    EXPECT_FALSE(saver.poll().has_value());
    const auto cancelled = saver.cancel();
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->kind, SaveFinished::Kind::cancelled);
    EXPECT_FALSE(saver.busy());
    release = true;
    // Gives the responder time to return its late answer before the saver is polled again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(saver.poll().has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "late.txt")) << "a closed picker's late answer writes nothing";
    // A refused request leaves the saver free.
    EXPECT_EQ(saver.request(nullptr, id, 0, false).error(), "attachment is no longer loaded");
    EXPECT_FALSE(saver.busy());
}

// An attachment kept without its content is downloaded first: the wish is
// taken once, the picker opens when the download arrives and the file's
// bytes are saved; a failed download ends the save with what to do.
TEST_F(SaverFlow, AnAttachmentNotDownloadedIsDownloadedBeforeThePicker) {
    const fs::path chosen = dir.path() / "chosen.pdf";
    // Counts pickers opened, showing that none opens before the download arrives and none after
    // the failed one.
    int pickers = 0;
    runtime::ui::portal::set_test_responder([&](const PickRequest&) {
        ++pickers;
        return PickAnswer::chosen_file(chosen);
    });
    state::MailMessage m;
    // Held without content but naming section 2 and declaring 9 bytes, so save_refusal lets it
    // through to a download.
    state::MessageAttachment a = attachment("scan.pdf", "");
    a.downloaded = false;
    a.size = 9;
    a.section = "2";
    m.attachments.push_back(a);
    const state::MessageId id = state::MessageId::random();
    // Stands in for the engine's downloaded file. Its nine bytes should reach the chosen
    // destination unchanged.
    const fs::path file = dir.path() / "blob";
    std::ofstream(file, std::ios::binary) << "%PDF-1.7\n";

    AttachmentSaver saver;
    auto started = saver.request(&m, id, 0, true);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(*started, "Downloading scan.pdf…");
    // Refused while only the download is pending, not just while a picker is open.
    EXPECT_EQ(saver.request(&m, id, 0, false).error(), "another attachment save is already in progress");
    auto want = saver.download_wanted();
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(want->message, id);
    EXPECT_EQ(want->index, 0u);
    EXPECT_FALSE(saver.download_wanted().has_value()) << "asked once";
    EXPECT_FALSE(saver.poll().has_value());
    EXPECT_EQ(pickers, 0) << "no picker before the download";
    // A download for another message is ignored, and the save keeps waiting.
    EXPECT_FALSE(saver.downloaded(state::MessageId::random(), 0, file).has_value()) << "another message's download";
    EXPECT_EQ(saver.downloaded(id, 0, file), "Choose where to save the attachment");
    const auto done = wait(saver);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->kind, SaveFinished::Kind::saved);
    EXPECT_EQ(done->status, "Saved scan.pdf to " + chosen.string());
    EXPECT_EQ(read(chosen), "%PDF-1.7\n");
    EXPECT_EQ(pickers, 1);

    // The same saver is free again after the save, so a second round can exercise the failed
    // download.
    ASSERT_TRUE(saver.request(&m, id, 0, false).ok());
    ASSERT_TRUE(saver.download_wanted().has_value());
    const auto failed = saver.download_failed(id, 0, "message not found on the server");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->kind, SaveFinished::Kind::failed);
    EXPECT_EQ(failed->status,
              "Couldn’t download scan.pdf: message not found on the server; try again once the server can be reached");
    EXPECT_FALSE(saver.busy());
    EXPECT_FALSE(saver.downloaded(id, 0, file).has_value()) << "a late download after the end opens nothing";
    EXPECT_EQ(pickers, 1);
}

}  // namespace
}  // namespace mail::app
