// The "Mail" search catalogue at 100,000 messages: one whole rebuild from the
// message store, then queries of one long word, two words, a short word and a
// word that matches nothing, each timed over repeated runs (median and
// worst), then the window's side of the background rebuild after one
// message's labels change (what schedule() costs the window thread, and the
// time until the new index answers). Prints one line per figure.
//
//   mail_search_bench [MESSAGES]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "app/search_catalogue.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time of this process: the figure that holds on a busy machine.
double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

const char* const kWords[] = {"quarterly", "budget",  "meeting", "spatial", "audio",   "design",  "review",
                              "invoice",   "travel",  "plans",   "garden",  "recipe",  "concert", "tickets",
                              "project",   "deadline", "launch", "photos",  "weekend", "update",  "report",
                              "draft",     "contract", "lunch",  "coffee",  "shipping", "order",  "receipt"};

std::string words(std::mt19937& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::mt19937 rng(42);
    mail::state::MessageStore store;
    for (int i = 0; i < count; ++i) {
        mail::state::MailMessage m;
        m.id = mail::state::MessageId::random();
        m.subject = words(rng, 5);
        m.from = {"Sender " + std::to_string(i % 500), "sender" + std::to_string(i % 500) + "@example.com"};
        m.body = words(rng, 60);
        m.folder = static_cast<mail::state::FolderRole>(rng() % 7);
        m.date = 29713805 - i;
        if (i % 10 == 0) m.labels = {"work"};
        store.upsert(std::move(m));
    }

    mail::app::MailSearch search;
    Clock::time_point t = Clock::now();
    double c0 = cpu_ms();
    const std::optional<std::string> failed = search.refresh(store);
    const double rebuild = ms_since(t);
    const double rebuild_cpu = cpu_ms() - c0;
    if (failed) {
        std::fprintf(stderr, "%s\n", failed->c_str());
        return 1;
    }
    std::printf("messages %d, documents %zu, rebuild %.0f ms (processor %.0f ms)\n", count, search.stats().documents,
                rebuild, rebuild_cpu);

    const char* const queries[] = {"spatial", "budget meeting", "au", "nothingmatches", "sender42@example"};
    for (const char* q : queries) {
        std::vector<double> times;
        std::size_t results = 0;
        const int runs = 21;
        c0 = cpu_ms();
        for (int run = 0; run < runs; ++run) {
            t = Clock::now();
            results = search.search(q).size();
            times.push_back(ms_since(t));
        }
        const double cpu_each = (cpu_ms() - c0) / runs;
        std::sort(times.begin(), times.end());
        std::printf("query %-18s results %3zu  median %.2f ms  worst %.2f ms  processor %.2f ms each\n",
                    ("\"" + std::string(q) + "\"").c_str(), results, times[times.size() / 2], times.back(), cpu_each);
    }

    // The background path the window takes: the first list, then single
    // text changes (a label added to one message each time).
    mail::app::MailSearch background;
    t = Clock::now();
    background.schedule(store, {});
    const double first_schedule = ms_since(t);
    background.wait_idle();
    (void)background.collect();
    std::printf("background first list: window thread %.1f ms, installed after %.0f ms\n", first_schedule, ms_since(t));
    const std::vector<const mail::state::MailMessage*> all = store.all();
    std::vector<double> window, installed;
    for (int run = 0; run < 11; ++run) {
        const mail::state::MailMessage* m = all[static_cast<std::size_t>(run) * all.size() / 11];
        std::vector<std::string> labels = m->labels;
        labels.push_back("bench" + std::to_string(run));
        store.set_labels(m->id, std::move(labels));
        t = Clock::now();
        background.schedule(store, {});
        window.push_back(ms_since(t));
        background.wait_idle();
        if (auto e = background.collect()) {
            std::fprintf(stderr, "%s\n", e->c_str());
            return 1;
        }
        installed.push_back(ms_since(t));
    }
    std::sort(window.begin(), window.end());
    std::sort(installed.begin(), installed.end());
    std::printf("one message's labels changed: window thread median %.2f ms worst %.2f ms, installed after median %.0f ms\n",
                window[window.size() / 2], window.back(), installed[installed.size() / 2]);
    if (background.search("bench10").size() != 1) {
        std::fprintf(stderr, "the changed label is not found\n");
        return 1;
    }
    return 0;
}
