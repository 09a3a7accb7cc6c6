// Every input kept in the editor fuzzer's corpus replays through the fuzz
// target in the ordinary build, each within a second of processor time (the
// machine may be shared): the target's own checks hold, and no input found
// slow stays slow (a paste of repeated copies took minutes in the fuzz build
// while each pasted line was inserted into the block list alone).
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The budget per input: a second in the ordinary build; the sanitizer build
// runs the same code several times slower, and a quadratic input still
// takes minutes there.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kBudgetSeconds = 5.0;
#else
constexpr double kBudgetSeconds = 1.0;
#endif

// This thread's processor time.
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(EditorCorpus, EachInputReplaysWithinASecond) {
    const fs::path corpus = fs::path(ZELK_SOURCE_DIR) / "fuzz" / "corpus" / "mail_wysiwyg_fuzzer";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const double start = cpu_seconds();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const double took = cpu_seconds() - start;
        EXPECT_LT(took, kBudgetSeconds) << entry.path().filename() << " took " << took << " s";
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
