/*
 * Checks parse_mx_answer against a table of well-formed and malformed answers, and checks
 * by_preference against a list with repeated preferences. Each table case puts its name into the
 * failure message.
 */
#include "autoconfig/dns_json.h"

#include <gtest/gtest.h>

namespace mail::autoconfig {
namespace {

TEST(MxAnswer, ReadsOnlyWellFormedMxElements) {
    struct Case {
        const char* name;
        const char* json;
        // Records in answer order, unsorted; empty where nothing should read.
        std::vector<MxRecord> expected;
    } cases[] = {
        {"two records", R"({"Status":0,"Answer":[{"name":"x.org.","type":15,"TTL":300,"data":"10 mx1.x.org."},
                                                  {"name":"x.org.","type":15,"TTL":300,"data":" 5\tmx2.x.org. "}]})",
         {{10, "mx1.x.org."}, {5, "mx2.x.org."}}},
        {"other types skipped", R"({"Answer":[{"type":5,"data":"10 cname.x.org."},{"type":"15","data":"1 a."},
                                              {"type":15,"data":"20 ok.x.org"}]})",
         {{20, "ok.x.org"}}},
        {"bad preference skipped", R"({"Answer":[{"type":15,"data":"ten mx.x.org"},{"type":15,"data":"70000 a"},
                                                 {"type":15,"data":"-1 a"},{"type":15,"data":"65535 last"}]})",
         {{65535, "last"}}},
        {"data not a string", R"({"Answer":[{"type":15,"data":10},{"type":15}]})", {}},
        {"Answer not an array", R"({"Answer":{"type":15,"data":"10 a"}})", {}},
        {"no Answer", R"({"Status":3})", {}},
        {"not JSON", "<html>502</html>", {}},
        {"truncated", R"({"Answer":[{"type":15,"data":"10 a"})", {}},
        {"top level array", R"([{"type":15,"data":"10 a"}])", {}},
        {"empty", "", {}},
        {"preference alone", R"({"Answer":[{"type":15,"data":"10"}]})", {{10, ""}}},
    };
    // Runs every case even after a failure, and names each one that fails.
    for (const auto& c : cases) EXPECT_EQ(parse_mx_answer(c.json), c.expected) << c.name;
}

TEST(MxAnswer, SortedByPreferenceKeepingAnswerOrderAmongEquals) {
    // The ties at 10 and 20 check that b stays before d and that a stays before c.
    std::vector<MxRecord> in = {{20, "a"}, {10, "b"}, {20, "c"}, {10, "d"}, {0, "e"}};
    std::vector<MxRecord> want = {{0, "e"}, {10, "b"}, {10, "d"}, {20, "a"}, {20, "c"}};
    EXPECT_EQ(by_preference(in), want);
}

}  // namespace
}  // namespace mail::autoconfig
