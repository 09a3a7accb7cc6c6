/*
 * Runs spelling work on a thread of its own. Public methods put jobs on a mutex-guarded queue in
 * Shared and notify a condition variable. run, on the worker thread, opens the SpellChecker once,
 * then takes jobs in order, appends check answers to a list that take() empties, and calls wake
 * after each answer. A suggestion job carries a promise that suggestions() blocks on. The
 * destructor sets stopping and joins the thread, and run then answers any still-queued suggestions
 * with empty lists.
 */
#include "compose/spelling_worker.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "compose/spell_checker.h"

namespace mail::compose {
namespace {

struct CheckJob {
    std::string key;
    std::uint64_t version = 0;
    std::string text;
};
struct SuggestJob {
    std::string word;
    // The caller holds the matching future; run sets the value either when it processes the job
    // or, on shutdown, with an empty list.
    std::shared_ptr<std::promise<std::vector<std::string>>> answer;
};
struct AddJob {
    std::string word;
    bool personal = false;  // add to the dictionary, else ignore for the session
};
using Job = std::variant<CheckJob, SuggestJob, AddJob>;

}  // namespace

struct SpellingWorker::Shared {
    std::string language;
    std::function<void()> wake;
    // mu guards jobs, answers, failure and stopping; language and wake are set before the thread
    // starts and are only read afterwards.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    std::vector<SpellingAnswer> answers;
    std::optional<std::string> failure;
    bool stopping = false;
    std::thread thread;

    void run() {
        lib::Result<SpellChecker> opened = SpellChecker::open(language);
        std::optional<SpellChecker> checker;
        if (opened) {
            checker.emplace(std::move(opened).value());
        } else {
            std::lock_guard<std::mutex> lock(mu);
            failure = opened.error();
        }
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mu);
                // Stopping wins over queued jobs: once it is set, the loop exits without taking
                // more and leaves them to the cleanup below.
                cv.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping) break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            if (auto* c = std::get_if<CheckJob>(&job)) {
                SpellingAnswer a{std::move(c->key), c->version, {}};
                // The check runs without the lock, so check() and take() on the window thread
                // never wait on it.
                if (checker) a.misspelt = checker->misspelt(c->text);
                {
                    std::lock_guard<std::mutex> lock(mu);
                    answers.push_back(std::move(a));
                }
                // wake is called with the lock released, after the answer is already visible to
                // take().
                if (wake) wake();
            } else if (auto* s = std::get_if<SuggestJob>(&job)) {
                s->answer->set_value(checker ? checker->suggestions(s->word) : std::vector<std::string>{});
            } else if (auto* add = std::get_if<AddJob>(&job); add != nullptr && checker) {
                if (add->personal) {
                    checker->add_to_dictionary(add->word);
                } else {
                    checker->ignore(add->word);
                }
            }
        }
        // Unanswered suggestions get an empty list rather than a broken promise.
        std::lock_guard<std::mutex> lock(mu);
        // Queued check and add jobs are simply dropped here.
        for (Job& j : jobs) {
            if (auto* s = std::get_if<SuggestJob>(&j)) s->answer->set_value({});
        }
        jobs.clear();
    }

    void push(Job job) {
        {
            std::lock_guard<std::mutex> lock(mu);
            jobs.push_back(std::move(job));
        }
        cv.notify_one();
    }
};

SpellingWorker::SpellingWorker(std::string language, std::function<void()> wake)
    : shared_(std::make_shared<Shared>()) {
    shared_->language = std::move(language);
    shared_->wake = std::move(wake);
    // The raw pointer stays valid because the destructor joins the thread before shared_ is
    // released.
    shared_->thread = std::thread([s = shared_.get()] { s->run(); });
}

SpellingWorker::~SpellingWorker() {
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        // Setting the flag under the lock means the wait predicate cannot miss it between its test
        // and going to sleep.
        shared_->stopping = true;
    }
    shared_->cv.notify_one();
    shared_->thread.join();
}

const std::string& SpellingWorker::language() const { return shared_->language; }

void SpellingWorker::check(std::string key, std::uint64_t version, std::string text) {
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        // A queued check with the same key is updated in place and keeps its place in the queue.
        // For example, check("body", 1, a) then check("body", 2, b) before run takes the first
        // leaves one job with version 2 and text b. A check run has already taken is not in the
        // queue and gets a second job.
        for (Job& j : shared_->jobs) {
            if (auto* c = std::get_if<CheckJob>(&j); c != nullptr && c->key == key) {
                c->version = version;
                c->text = std::move(text);
                return;
            }
        }
        shared_->jobs.push_back(CheckJob{std::move(key), version, std::move(text)});
    }
    // No notify is needed when a job is replaced, because the existing job already sent one.
    shared_->cv.notify_one();
}

std::vector<SpellingAnswer> SpellingWorker::take() {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return std::exchange(shared_->answers, {});
}

std::vector<std::string> SpellingWorker::suggestions(const std::string& word) {
    auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
    std::future<std::vector<std::string>> f = answer->get_future();
    shared_->push(SuggestJob{word, std::move(answer)});
    // Blocks the calling thread until the worker reaches this job, after every job queued before
    // it.
    return f.get();
}

// Queued behind any pending checks, which therefore run before the word is added.
void SpellingWorker::add_to_dictionary(std::string word) { shared_->push(AddJob{std::move(word), true}); }

void SpellingWorker::ignore(std::string word) { shared_->push(AddJob{std::move(word), false}); }

std::optional<std::string> SpellingWorker::failure() const {
    std::lock_guard<std::mutex> lock(shared_->mu);
    // failure stays empty until run's open fails, so a call right after construction may not show
    // a failure yet.
    return shared_->failure;
}

}  // namespace mail::compose
