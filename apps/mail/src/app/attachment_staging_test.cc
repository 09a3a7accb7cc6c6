// Attaching from the window: one picker at a time, polled until it answers,
// its answer applied to the composer's list, and the staged file found again
// in the blob store when the message is assembled.
#include "app/attachment_staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "compose/assemble.h"
#include "runtime/ui/portal/pick.h"
#include "wysiwyg/rich_body_editor.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::ui::portal::PickAnswer;
using runtime::ui::portal::PickRequest;

// Each test gets its own directory and blob store, an empty open composer and a picker responder
// that blocks until the test queues an answer.
class Attaching : public ::testing::Test {
public:
    void SetUp() override {
        // The process id and test name keep runs and tests apart; remove_all clears anything an
        // interrupted earlier run left.
        dir = fs::temp_directory_path() / ("zelk-attach-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        store = runtime::blobstore::BlobStore(dir / "blobs");
        // Every picker answers with the next queued answer once released.
        runtime::ui::portal::set_test_responder([this](const PickRequest& r) {
            // The responder runs on the picker's own thread: it records the title, then waits
            // until release has queued an answer, taking answers first in, first out.
            std::unique_lock lock(mutex);
            titles.push_back(r.title());
            cv.wait(lock, [this] { return !answers.empty(); });
            PickAnswer a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
        composer.open_empty();
    }
    void TearDown() override {
        // A queued cancel lets a picker the test never answered return before the stager is
        // destroyed and the responder is cleared.
        release(PickAnswer::cancelled());  // a picker still waiting ends
        stager.reset();
        runtime::ui::portal::set_test_responder({});
        fs::remove_all(dir);
    }
    void release(PickAnswer a) {
        // Pushed under the mutex and notified, so a waiting responder's predicate sees the new
        // answer.
        std::lock_guard lock(mutex);
        answers.push_back(std::move(a));
        cv.notify_all();
    }
    // Polls as the update turn does until the picker answers.
    std::optional<std::string> turns_until_answer() {
        // Polls each millisecond for at most five seconds; nullopt, for no answer in time, fails
        // the caller's comparison instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto status = stager->poll(composer, store)) return status->text;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    PickAnswer file(const std::string& name, const std::string& content) {
        // Written in binary mode so the staged size matches the bytes given.
        std::ofstream(dir / name, std::ios::binary) << content;
        PickAnswer a = PickAnswer::chosen_file(dir / name);
        a.name = name;
        return a;
    }

    fs::path dir;
    std::optional<runtime::blobstore::BlobStore> store;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<PickAnswer> answers;
    std::vector<std::string> titles;
    compose::Composer composer{std::make_unique<wysiwyg::RichBodyEditor>(), true};
    // Held by pointer so TearDown can destroy it after the final answer is released and before the
    // responder is removed.
    std::unique_ptr<AttachmentStager> stager = std::make_unique<AttachmentStager>();
};

TEST_F(Attaching, OnePickerAtATimeAndItsFilesReachTheMessage) {
    EXPECT_EQ(stager->open_picker(), "Choose a file to attach");
    EXPECT_TRUE(stager->busy());
    EXPECT_EQ(stager->open_picker(), "Attachment picker is already open");
    EXPECT_FALSE(stager->poll(composer, store));  // still waiting
    // Control bytes and a CRLF in the content; the size check below shows the staged length equals
    // the bytes written.
    const std::string report = "%PDF-1.4\n\x01\x02\xff binary\r\n";
    release(file("report.pdf", report));
    EXPECT_EQ(turns_until_answer(), "Attached report.pdf");
    EXPECT_FALSE(stager->busy());
    {
        std::lock_guard lock(mutex);
        // One title means the responder ran once: the second open_picker started no picker.
        EXPECT_EQ(titles, std::vector<std::string>{"Attach file"});  // the second press opened nothing
    }

    EXPECT_EQ(stager->open_picker(), "Choose a file to attach");
    release(file("notes.txt", "plain notes"));
    EXPECT_EQ(turns_until_answer(), "Attached notes.txt");
    ASSERT_EQ(composer.attachments.size(), 2u);
    EXPECT_EQ(composer.attachments[0].filename, "report.pdf");
    EXPECT_EQ(composer.attachments[0].size, report.size());
    EXPECT_EQ(composer.attachments[1].mime, "text/plain");

    // The same file again is refused and the list stays as it was.
    EXPECT_EQ(stager->open_picker(), "Choose a file to attach");
    release(file("notes.txt", "plain notes"));
    EXPECT_EQ(turns_until_answer(),
              "Couldn\u2019t attach notes.txt: Attachment is invalid, duplicated, or exceeds Mail's draft limits");
    EXPECT_EQ(composer.attachments.size(), 2u);

    // Assembly reads both back from the same store.
    compose::AssemblyEnvironment env;
    env.store = store;
    env.now_seconds = 1'782'800'000;
    env.host = "test.host";
    composer.to.set_text("bob@example.test");
    // build_message reads the attachments from env.store, the directory the stager wrote to, so
    // both filenames appearing shows the staged blobs are found again.
    auto bytes = compose::build_message({"Ann", "ann@example.test"}, composer.snapshot(), {}, env);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_NE(bytes->find("filename=report.pdf"), std::string::npos) << *bytes;
    EXPECT_NE(bytes->find("filename=notes.txt"), std::string::npos) << *bytes;
}

TEST_F(Attaching, AnswersThatKeepTheList) {
    struct Case {
        const char* what;
        std::function<PickAnswer(Attaching&)> answer;
        bool composer_open;
        bool with_store;
        std::string status;
    };
    const Case cases[] = {
        {"composer closed meanwhile", [](Attaching& t) { return t.file("a.txt", "a"); }, false, true,
         "Attachment selection cancelled because the composer was closed"},
        {"no blob store", [](Attaching& t) { return t.file("a.txt", "a"); }, true, false,
         "Couldn\u2019t attach a.txt: could not retain attachment content for this draft"},
        {"cancelled", [](Attaching&) { return PickAnswer::cancelled(); }, true, true,
         "Attachment selection cancelled"},
        {"portal error", [](Attaching&) { return PickAnswer::failed("no portal"); }, true, false,
         "Couldn\u2019t open attachment picker: no portal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a freshly opened composer with one picker open.
        composer.open_empty();
        EXPECT_EQ(stager->open_picker(), "Choose a file to attach");
        // Closing after the picker opened but before it answers makes the answer arrive for a
        // closed composer.
        if (!c.composer_open) composer.close();
        // Clearing the store only after the picker opened checks that poll uses the store it is
        // given at answer time.
        if (!c.with_store) store.reset();
        release(c.answer(*this));
        EXPECT_EQ(turns_until_answer(), c.status);
        EXPECT_TRUE(composer.attachments.empty());
        EXPECT_FALSE(stager->busy());
        // Restored because the no-store cases cleared it.
        store = runtime::blobstore::BlobStore(dir / "blobs");
    }
}

TEST(AttachmentStore, SceneStartsKeepBlobsInTheirScratchDirectory) {
    const fs::path scratch = "/tmp/zelk-mail-sample-x";
    std::optional<runtime::blobstore::BlobStore> s = attachment_store(&scratch);
    ASSERT_TRUE(s);
    // Only the directory is checked: "blobs" under the scratch path given.
    EXPECT_EQ(s->directory(), scratch / "blobs");
}

}  // namespace
}  // namespace mail::app
