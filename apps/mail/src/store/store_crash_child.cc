// Applies the crash test's numbered syncs to the message store in the folder
// named on the command line, from the one after the last it holds, and
// reports each committed sync on standard output as "<number> ok", after an
// "opened" line once the store is open. Runs until killed (or for a bounded
// number of syncs).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "store/crash_steps.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    auto store = mail::store::LocalStore::open(dir / "messages.sqlite", runtime::blobstore::BlobStore(dir / "blobs"));
    if (!store) {
        std::fprintf(stderr, "open: %s\n", store.error().c_str());
        return 3;
    }
    auto last = mail::store::crash::last_step(**store);
    if (!last) {
        std::fprintf(stderr, "last sync: %s\n", last.error().c_str());
        return 4;
    }
    if (::write(1, "opened\n", 7) != 7) return 6;
    for (std::int64_t i = *last + 1; i <= *last + 100000; ++i) {
        if (auto st = (*store)->apply(mail::store::crash::sync_step(i)); !st) {
            std::fprintf(stderr, "sync %lld: %s\n", static_cast<long long>(i), st.error().c_str());
            return 5;
        }
        std::string line = std::to_string(i) + " ok\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 6;
    }
    return 0;
}
