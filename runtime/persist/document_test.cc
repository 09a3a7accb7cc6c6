/*
 * Exercises the persisted document through its public API, mostly against real files in a scratch
 * folder. Each test opens a Doc, applies changes and checks the tree through dump or the readers.
 * Many then close and reopen the file to show that what was stored equals what was in memory. Open
 * failures and damage are made by writing or editing the SQLite file directly, and a failed commit
 * by lowering the process file size limit. The last two tests cover marks and touched places, and
 * every test builds its own Doc.
 */
#include "runtime/persist/document.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base/temp_dir.h"
#include "runtime/persist/crash_model.h"

namespace {

namespace fs = std::filesystem;
using runtime::persist::Doc;
using runtime::persist::Kind;
using runtime::persist::Path;
using runtime::persist::Tx;
using runtime::persist::crash::dump;

// A scratch folder with the test prefix; file() names a document inside it, doc.sqlite unless
// another name is given, without creating it.
class TempDir : public lib::ScratchDir {
public:
    TempDir() : lib::ScratchDir("persist-test-") {}
    fs::path file(const std::string& name = "doc.sqlite") const { return path() / name; }
};

// Records a test failure when the open fails, then returns an in-memory Doc so the test can go on
// to its later checks instead of using a failed result.
Doc open_ok(const fs::path& file) {
    auto doc = Doc::open(file);
    EXPECT_TRUE(doc.ok()) << doc.error();
    if (!doc.ok()) return Doc::open_in_memory();
    return std::move(doc).value();
}

// ASSERT_TRUE returns only from this helper, so the calling test keeps running after a failed
// change.
void change_ok(Doc& doc, const std::function<void(Tx&)>& fn) {
    auto st = doc.change(fn);
    ASSERT_TRUE(st.ok()) << st.error();
}

// Writes replace values of another kind in place, and the replacement is
// what is stored: the old value's rows are gone after a reopen.
TEST(PersistDoc, WritesReplaceValuesOfAnotherKind) {
    // Each case runs before and write as two separate changes, so the write meets a value that is
    // already stored.
    struct Case {
        const char* name;
        std::function<void(Tx&)> before;
        std::function<void(Tx&)> write;
        const char* expected;
    };
    // Expected strings are dump's rendering: maps in braces, lists in brackets, texts quoted, and
    // a comma after each entry.
    const std::vector<Case> cases = {
        {"map over text", [](Tx& t) { t.put_text({}, "a", "x"); },
         [](Tx& t) { t.get_or_create_map({"a"}); }, "{a={},}"},
        {"map over list", [](Tx& t) { t.list_append_text({"a"}, "x"); },
         [](Tx& t) { t.get_or_create_map({"a", "b"}); }, "{a={b={},},}"},
        {"list over map with children", [](Tx& t) { t.put_text({"a", "b"}, "c", "x"); },
         [](Tx& t) { t.get_or_create_list({"a"}); }, "{a=[],}"},
        {"append over text", [](Tx& t) { t.put_text({}, "a", "x"); },
         [](Tx& t) { t.list_append_text({"a"}, "y"); }, "{a=[\"y\",],}"},
        {"text over map", [](Tx& t) { t.put_bool({"a", "b"}, "c", true); },
         [](Tx& t) { t.put_text({}, "a", "x"); }, "{a=\"x\",}"},
        {"bool over text", [](Tx& t) { t.put_text({}, "a", "x"); },
         [](Tx& t) { t.put_bool({}, "a", false); }, "{a=false,}"},
        {"text over bool", [](Tx& t) { t.put_bool({}, "a", true); },
         [](Tx& t) { t.put_text({}, "a", "true"); }, "{a=\"true\",}"},
        {"path through a text", [](Tx& t) { t.put_text({}, "a", "x"); },
         [](Tx& t) { t.put_bool({"a", "b"}, "c", true); }, "{a={b={c=true,},},}"},
        {"existing map kept", [](Tx& t) { t.put_text({"a"}, "k", "v"); },
         [](Tx& t) { t.get_or_create_map({"a"}); }, "{a={k=\"v\",},}"},
        {"existing list kept", [](Tx& t) { t.list_append_text({"a"}, "v"); },
         [](Tx& t) { t.get_or_create_list({"a"}); }, "{a=[\"v\",],}"},
        {"root cannot become a list", [](Tx& t) { t.put_text({}, "a", "x"); },
         [](Tx& t) { t.get_or_create_list({}); }, "{a=\"x\",}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so each case starts without a file.
        TempDir dir;
        {
            // The inner scope closes doc before the reopen, because a second Doc on the same file
            // fails while the first one lives.
            Doc doc = open_ok(dir.file());
            change_ok(doc, c.before);
            change_ok(doc, c.write);
            EXPECT_EQ(dump(doc), c.expected);
        }
        // Reading the file back shows that the replaced value's rows were removed from storage,
        // not only from memory.
        Doc again = open_ok(dir.file());
        EXPECT_EQ(dump(again), c.expected);
    }
}

TEST(PersistDoc, ReadsOfTheWrongKindAreAbsent) {
    Doc doc = Doc::open_in_memory();
    // One value of each kind at the root, so every reader can be tried on every wrong kind.
    change_ok(doc, [](Tx& t) {
        t.put_text({}, "t", "text");
        t.put_bool({}, "b", true);
        t.get_or_create_map({"m"});
        t.list_append_text({"l"}, "x");
    });
    EXPECT_EQ(doc.get_text({}, "t"), "text");
    EXPECT_EQ(doc.get_bool({}, "b"), true);
    EXPECT_EQ(doc.get_bool({}, "t"), std::nullopt);
    EXPECT_EQ(doc.get_text({}, "b"), std::nullopt);
    EXPECT_EQ(doc.get_text({}, "m"), std::nullopt);
    EXPECT_EQ(doc.get_text({}, "l"), std::nullopt);
    EXPECT_EQ(doc.get_text({}, "missing"), std::nullopt);
    // keys and list_texts give an empty result, not an error, on a scalar or on the other
    // container kind.
    EXPECT_TRUE(doc.keys({"t"}).empty());
    EXPECT_TRUE(doc.keys({"l"}).empty());
    EXPECT_TRUE(doc.list_texts({"m"}).empty());
    EXPECT_TRUE(doc.list_texts({"t"}).empty());
    // A path that runs through a scalar or a list finds nothing.
    EXPECT_EQ(doc.kind({"t", "x"}), std::nullopt);
    // List elements are not addressed as keys, so key "0" of a list finds nothing.
    EXPECT_EQ(doc.get_text({"l"}, "0"), std::nullopt);
    EXPECT_FALSE(doc.has({"t"}, "x"));
    for (const char* k : {"t", "b", "m", "l"}) EXPECT_TRUE(doc.has({}, k)) << k;
    EXPECT_FALSE(doc.has({}, "missing"));
    EXPECT_EQ(doc.kind({}), Kind::map);
    EXPECT_EQ(doc.kind({"l"}), Kind::list);
}

TEST(PersistDoc, KeysAreInByteOrder) {
    Doc doc = Doc::open_in_memory();
    change_ok(doc, [](Tx& t) {
        // Keys go in out of order, and the empty key is a valid key.
        for (const char* k : {"b", "10", "9", "B", "", "a", "\xc3\xa9"}) t.put_bool({"m"}, k, true);
    });
    // Plain byte comparison: '1' < '9' < 'B' < 'a' < 'b', so "10" comes before "9" and upper case
    // before lower case. The empty key is first, and a key whose first byte is above 0x7f is last.
    EXPECT_EQ(doc.keys({"m"}), (std::vector<std::string>{"", "10", "9", "B", "a", "b", "\xc3\xa9"}));
}

TEST(PersistDoc, ListDeleteKeepsOrderAcrossReopen) {
    TempDir dir;
    {
        Doc doc = open_ok(dir.file());
        change_ok(doc, [](Tx& t) {
            for (const char* s : {"a", "b", "c", "d"}) t.list_append_text({"l"}, s);
        });
        // Deleting index 1 removes b and leaves a, c, d, so index 3 is out of range and gives
        // false; index 0 then removes a, leaving c, d. Each index refers to the list as the
        // previous delete left it.
        change_ok(doc, [](Tx& t) {
            EXPECT_TRUE(t.list_delete({"l"}, 1));
            EXPECT_FALSE(t.list_delete({"l"}, 3));  // only three left
            EXPECT_TRUE(t.list_delete({"l"}, 0));
        });
        EXPECT_EQ(doc.list_texts({"l"}), (std::vector<std::string>{"c", "d"}));
        // Index 1 of c, d is d; the appends then follow c, giving c, e, f.
        change_ok(doc, [](Tx& t) {
            t.list_delete({"l"}, 1);
            t.list_append_text({"l"}, "e");
            t.list_append_text({"l"}, "f");
        });
        EXPECT_EQ(doc.list_texts({"l"}), (std::vector<std::string>{"c", "e", "f"}));
        // Deleting from what is not a list changes and creates nothing.
        std::string before = doc.heads();
        // Neither call finds a list, so nothing is written and the change records nothing, as the
        // unchanged heads show.
        change_ok(doc, [](Tx& t) {
            EXPECT_FALSE(t.list_delete({"missing"}, 0));
            EXPECT_FALSE(t.list_delete({"x", "y"}, 0));
        });
        EXPECT_EQ(doc.heads(), before);
        EXPECT_FALSE(doc.has({}, "missing"));
        EXPECT_FALSE(doc.has({}, "x"));
    }
    // The stored order survives the reopen, and an append still goes to the end.
    Doc again = open_ok(dir.file());
    EXPECT_EQ(again.list_texts({"l"}), (std::vector<std::string>{"c", "e", "f"}));
    change_ok(again, [](Tx& t) { t.list_append_text({"l"}, "g"); });
    EXPECT_EQ(again.list_texts({"l"}), (std::vector<std::string>{"c", "e", "f", "g"}));
}

TEST(PersistDoc, DeleteKeyRemovesTheWholeValue) {
    TempDir dir;
    {
        Doc doc = open_ok(dir.file());
        // m2 stays beside m1 to show that a delete removes only the named key.
        change_ok(doc, [](Tx& t) {
            t.put_text({"flags", "m1"}, "folder", "inbox");
            t.list_append_text({"flags", "m1", "labels"}, "work");
            t.put_bool({"flags", "m2"}, "read", true);
        });
        change_ok(doc, [](Tx& t) { t.delete_key({"flags"}, "m1"); });
        std::uint64_t count = doc.change_count();
        // Deleting a key that is already gone, or one under a path that does not exist, records
        // nothing: change_count stays put and the path is not created.
        change_ok(doc, [](Tx& t) {
            t.delete_key({"flags"}, "m1");
            t.delete_key({"nowhere", "deep"}, "x");
        });
        EXPECT_EQ(doc.change_count(), count);
        EXPECT_FALSE(doc.has({}, "nowhere"));
        // A value created again under the deleted key starts empty.
        change_ok(doc, [](Tx& t) { t.get_or_create_map({"flags", "m1"}); });
    }
    Doc again = open_ok(dir.file());
    // m1 comes back as an empty map: none of its earlier folder or labels rows return.
    EXPECT_EQ(dump(again), "{flags={m1={},m2={read=true,},},}");
}

TEST(PersistDoc, ValuesSurviveReopenExactly) {
    // Texts that could trip storage: empty, multi-byte, an embedded zero byte (the length 10 keeps
    // it), 100000 bytes, and one that looks like SQL and must be kept as plain data.
    const std::vector<std::string> texts = {
        "", "plain", "caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d", std::string("nul\0inside", 10),
        std::string(100000, 'x'), "'); DROP TABLE nodes; --"};
    TempDir dir;
    std::string expected, heads;
    {
        Doc doc = open_ok(dir.file());
        change_ok(doc, [&](Tx& t) {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // Each text also becomes a key, cut to its first 50 bytes: the empty text gives
                // the empty key, and the long text gives a key of 50 x's.
                t.put_text({"texts"}, texts[i].substr(0, 50), texts[i]);
                t.list_append_text({"list"}, texts[i]);
            }
            t.put_bool({}, "yes", true);
            t.put_bool({}, "no", false);
        });
        expected = dump(doc);
        heads = doc.heads();
    }
    Doc again = open_ok(dir.file());
    EXPECT_EQ(dump(again), expected);
    EXPECT_EQ(again.list_texts({"list"}), texts);
    // The key with the zero byte is found only if all 10 of its bytes were stored.
    EXPECT_EQ(again.get_text({"texts"}, std::string("nul\0inside", 10)), texts[3]);
    // The heads read back from the file equal the heads the open Doc had before closing.
    EXPECT_EQ(again.heads(), heads);
}

TEST(PersistDoc, HeadsNameEachAppliedChange) {
    TempDir dir;
    std::vector<std::string> seen;
    std::string actor;
    {
        Doc doc = open_ok(dir.file());
        EXPECT_EQ(doc.heads(), "");
        EXPECT_EQ(doc.change_count(), 0u);
        actor = doc.actor();
        EXPECT_EQ(actor.size(), 32u);
        // In round one the put of flag is recorded; in later rounds it writes the same value and
        // records nothing. Each put of n writes a new number.
        for (int i = 0; i < 5; ++i) {
            // The same write twice in a row: the second records nothing.
            change_ok(doc, [](Tx& t) { t.put_bool({}, "flag", true); });
            change_ok(doc, [i](Tx& t) { t.put_text({}, "n", std::to_string(i)); });
            seen.push_back(doc.heads());
        }
        EXPECT_EQ(doc.change_count(), 6u);  // one put of "flag", five of "n"
        std::string last = doc.heads();
        // Putting the stored value again and get_or_create_map on the root both leave the tree as
        // it was, so nothing is recorded and heads stay the same.
        change_ok(doc, [](Tx& t) {
            t.put_text({}, "n", "4");  // unchanged value
            t.get_or_create_map({});
        });
        EXPECT_EQ(doc.heads(), last);
    }
    // Each recorded heads value is 64 lower-case hexadecimal digits.
    for (const auto& h : seen) {
        EXPECT_EQ(h.size(), 64u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Consecutive heads differ, since each one digests the one before it.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);

    // Heads, actor and count all come back from the file unchanged.
    Doc again = open_ok(dir.file());
    EXPECT_EQ(again.heads(), seen.back());
    EXPECT_EQ(again.actor(), actor);
    EXPECT_EQ(again.change_count(), 6u);

    // Two documents with different actors name the same edit differently.
    Doc a = Doc::open_in_memory(), b = Doc::open_in_memory();
    // Each in-memory document gets its own random actor, and since the actor enters the digest,
    // the same edit gives different heads.
    EXPECT_NE(a.actor(), b.actor());
    change_ok(a, [](Tx& t) { t.put_bool({}, "x", true); });
    change_ok(b, [](Tx& t) { t.put_bool({}, "x", true); });
    EXPECT_NE(a.heads(), b.heads());
}

// A cancelled change (error or exception from the callback) leaves the tree,
// the heads and the file as they were, whatever the change had done so far.
TEST(PersistDoc, CancelledChangeRollsBackEverything) {
    TempDir dir;
    // The seed gives the rollback a text, a boolean, a list of three and a map to delete.
    Doc doc = open_ok(dir.file());
    change_ok(doc, [](Tx& t) {
        t.put_text({"a"}, "t", "one");
        t.put_bool({"a"}, "b", true);
        for (const char* s : {"x", "y", "z"}) t.list_append_text({"a", "l"}, s);
        t.put_text({"gone"}, "k", "v");
    });
    const std::string before = dump(doc), heads = doc.heads();
    // Uses every write operation. It replaces the map at a with a text, then turns a back into a
    // map by writing a/again.
    auto edits = [](Tx& t) {
        t.put_text({"a"}, "t", "two");
        t.put_bool({"a"}, "b", false);
        t.list_delete({"a", "l"}, 1);
        t.list_append_text({"a", "l"}, "w");
        t.list_delete({"a", "l"}, 0);
        t.delete_key({}, "gone");
        t.put_text({}, "a", "replaced");  // the whole map above
        t.get_or_create_map({"a", "again"});
        t.put_text({"new"}, "k", "v");
        t.delete_key({}, "new");
    };
    // The callback reads its own writes before refusing: a/again is a map although a was a text
    // one step earlier.
    auto st = doc.change([&](Tx& t) -> lib::Status {
        edits(t);
        EXPECT_EQ(t.get_text({"a", "again"}, "x"), std::nullopt);
        EXPECT_EQ(t.kind({"a", "again"}), Kind::map);  // the change sees its own writes
        return lib::err("purge refused");
    });
    EXPECT_EQ(st.error(), "purge refused");
    EXPECT_EQ(dump(doc), before);
    EXPECT_EQ(doc.heads(), heads);

    // The exception leaves change unchanged, and the rollback has already happened when it does.
    EXPECT_THROW(doc.change([&](Tx& t) {
        edits(t);
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(dump(doc), before);
    EXPECT_EQ(doc.heads(), heads);

    // The document still works and the file agrees with memory.
    change_ok(doc, [](Tx& t) { t.list_append_text({"a", "l"}, "after"); });
    // The dump is taken before closing, so the reopened file can be compared with the last
    // in-memory state.
    const std::string now = dump(doc);
    // Assigning a new Doc destroys the old one and releases its lock, so the file can be opened
    // again.
    doc = Doc::open_in_memory();  // closes the file
    Doc again = open_ok(dir.file());
    EXPECT_EQ(dump(again), now);
}

TEST(PersistDoc, ChangeInsideChangeIsRefused) {
    Doc doc = Doc::open_in_memory();
    lib::Status inner;
    // The nested change on the same Doc returns an error without running its callback, and the
    // outer change still commits.
    change_ok(doc, [&](Tx& t) {
        t.put_bool({}, "outer", true);
        inner = doc.change([](Tx& t2) { t2.put_bool({}, "inner", true); });
    });
    EXPECT_EQ(inner.error(), "a document change cannot start inside another change");
    EXPECT_EQ(doc.get_bool({}, "outer"), true);
    EXPECT_FALSE(doc.has({}, "inner"));
}

TEST(PersistDoc, InMemoryDocumentWritesNoFile) {
    TempDir dir;
    // The working folder becomes the scratch folder, so a file made through a relative path would
    // land there and fail the emptiness check.
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    {
        Doc doc = Doc::open_in_memory();
        change_ok(doc, [](Tx& t) {
            t.put_text({"draft"}, "subject", "hello");
            t.list_append_text({"l"}, "x");
        });
        EXPECT_EQ(doc.get_text({"draft"}, "subject"), "hello");
        EXPECT_EQ(doc.heads().size(), 64u);
        EXPECT_TRUE(doc.file().empty());
    }
    // Restored before the check, so the tests that follow run in the original working folder.
    fs::current_path(old);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PersistDoc, FileIsPrivateAndHeldExclusively) {
    TempDir dir;
    Doc doc = open_ok(dir.file());
    change_ok(doc, [](Tx& t) { t.put_text({}, "k", "v"); });
    // Checks every file in the folder, the document and any files SQLite keeps beside it, for
    // group and other permission bits.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        auto perms = fs::status(entry.path()).permissions();
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
            << entry.path();
    }
    // Even in the same process, a second open is refused while doc is alive.
    auto second = Doc::open(dir.file());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "the document " + dir.file().string() + " is in use by another program");
    // The first one is unaffected.
    change_ok(doc, [](Tx& t) { t.put_text({}, "k", "w"); });
}

// Writes exactly the given bytes to p, replacing anything there.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Runs SQL on a document file directly, as damage from outside would.
void tamper(const fs::path& file, const char* sql) {
    // Opens the file with SQLite alone, without Doc or its lock, so the test can store states that
    // Doc itself never writes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
}

// Each case prepares a bad path or file, tries Doc::open and compares a prefix of the error, so
// text that the system adds after it is not checked.
TEST(PersistDoc, OpenFailuresAreClearMessages) {
    struct Case {
        const char* name;
        std::function<fs::path(const TempDir&)> prepare;  // returns the path to open
        std::string expected;  // "{file}" stands for the path
    };
    // Makes a real document with a map entry and a list element and closes it, so tamper can then
    // break one detail of it.
    auto valid_doc = [](const TempDir& d) {
        Doc doc = open_ok(d.file());
        change_ok(doc, [](Tx& t) {
            t.put_text({"m"}, "k", "v");
            t.list_append_text({"l"}, "x");
        });
        return d.file();
    };
    // Cases go from the outside in: folder creation, the path itself, SQLite's own check, the
    // document's tables and header, and finally single stored values.
    const std::vector<Case> cases = {
        {"folder cannot be made", [](const TempDir&) { return fs::path("/proc/no-such-place/doc.sqlite"); },
         "could not create the folder of the document {file}: "},
        {"parent is a file",
         [](const TempDir& d) {
             // A plain file stands where the parent folder should be, so that folder cannot be
             // created.
             write_file(d.file("plain"), "x");
             return d.file("plain") / "doc.sqlite";
         },
         "could not create the folder of the document {file}: "},
        {"path is a folder",
         [](const TempDir& d) {
             // The path exists but is a folder.
             fs::create_directories(d.file("sub"));
             return d.file("sub");
         },
         "could not open the document {file}: it is a folder"},
        {"not a database",
         [](const TempDir& d) {
             // 8192 bytes of one repeated byte, which SQLite refuses as a database.
             write_file(d.file(), std::string(8192, '\x5a'));
             return d.file();
         },
         "the document {file} is damaged: file is not a database"},
        {"another program's database",
         [](const TempDir& d) {
             // A valid SQLite database whose only table is not one of the document's.
             tamper(d.file(), "CREATE TABLE messages(id TEXT)");
             return d.file();
         },
         "the document {file} is not a document of this program"},
        {"newer format",
         [&](const TempDir& d) {
             valid_doc(d);
             // Raises the stored format number.
             tamper(d.file(), "UPDATE meta SET value=2 WHERE name='format'");
             return d.file();
         },
         "the document {file} was written by a newer version of this program"},
        {"missing actor",
         [&](const TempDir& d) {
             valid_doc(d);
             // Removes the actor from the header.
             tamper(d.file(), "DELETE FROM meta WHERE name='actor'");
             return d.file();
         },
         "the document {file} is damaged: its header is incomplete"},
        {"orphan value",
         [&](const TempDir& d) {
             valid_doc(d);
             // Adds a row whose parent id matches no stored value.
             tamper(d.file(), "INSERT INTO nodes VALUES(1000, 999, 'k', NULL, 2, 'v')");
             return d.file();
         },
         "the document {file} is damaged: value 1000 has no parent"},
        {"boolean that is not one",
         [&](const TempDir& d) {
             valid_doc(d);
             // The expected message calls this row a boolean, but its value 7 is not one.
             tamper(d.file(), "INSERT INTO nodes VALUES(1000, 0, 'b', NULL, 3, 7)");
             return d.file();
         },
         "the document {file} is damaged: value 1000 is a boolean without a boolean"},
        {"unknown kind",
         [&](const TempDir& d) {
             valid_doc(d);
             // Gives the text under m a kind number that, by this case's name, no kind uses. Only
             // the prefix is checked, because the row id is not fixed.
             tamper(d.file(), "UPDATE nodes SET kind=9 WHERE key='k'");
             return d.file();
         },
         "the document {file} is damaged: value "},
        {"value under a text",
         [&](const TempDir& d) {
             valid_doc(d);
             // Adds a child under the text m/k, taking that row's id as its parent.
             tamper(d.file(), "INSERT INTO nodes SELECT 1000, id, 'z', NULL, 2, 'v' FROM nodes WHERE key='k'");
             return d.file();
         },
         "the document {file} is damaged: value 1000 lies under a value that is not a map or list"},
        {"list element without a position",
         [&](const TempDir& d) {
             valid_doc(d);
             // Clears the position of the list element x.
             tamper(d.file(), "UPDATE nodes SET ord=NULL WHERE value='x'");
             return d.file();
         },
         "the document {file} is damaged: value "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path path = c.prepare(dir);
        auto doc = Doc::open(path);
        ASSERT_FALSE(doc.ok());
        std::string expected = c.expected;
        // "{file}" is six characters long and is replaced by the path that was actually opened.
        expected.replace(expected.find("{file}"), 6, path.string());
        EXPECT_EQ(doc.error().substr(0, expected.size()), expected) << doc.error();
    }
}

// A commit that the disk refuses (here: the file size limit, as a full disk
// would) fails as a value and leaves memory equal to what is stored.
TEST(PersistDoc, FailedCommitLeavesMemoryEqualToTheFile) {
    TempDir dir;
    Doc doc = open_ok(dir.file());
    change_ok(doc, [](Tx& t) {
        t.put_text({"a"}, "k", "v");
        t.list_append_text({"l"}, "x");
    });
    const std::string before = dump(doc), heads = doc.heads();

    // The old limit is saved so it can be restored whatever the change does.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The limit lets the write-ahead log grow by 4096 bytes, far less than the 1048576-byte text
    // below, so the commit cannot fit.
    small.rlim_cur = static_cast<rlim_t>(fs::file_size(dir.file("doc.sqlite-wal")) + 4096);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // A changed value, a delete and a large insert: the rollback must undo all three.
    auto st = doc.change([](Tx& t) {
        t.put_text({"a"}, "k", "w");
        t.delete_key({}, "l");
        t.put_text({"big"}, "data", std::string(1 << 20, 'b'));
    });
    // Limit and handler are restored before any assertion, so a failed check cannot leave later
    // tests limited.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(st.ok());
    // The failure is reported as a save error that names the file.
    const std::string prefix = "could not save the document " + dir.file().string() + ": ";
    EXPECT_EQ(st.error().substr(0, prefix.size()), prefix) << st.error();
    EXPECT_EQ(dump(doc), before);
    EXPECT_EQ(doc.heads(), heads);

    // The next change works, and the file holds exactly what memory holds.
    change_ok(doc, [](Tx& t) { t.put_text({"a"}, "k", "after"); });
    // Closing and reopening shows that the failed commit left nothing half-written in the file.
    const std::string now = dump(doc), now_heads = doc.heads();
    doc = Doc::open_in_memory();
    Doc again = open_ok(dir.file());
    EXPECT_EQ(dump(again), now);
    EXPECT_EQ(again.heads(), now_heads);
}

// A mailbox-sized document opens and takes a change in milliseconds: a
// change writes only what it touches.
TEST(PersistDoc, LargeDocumentOpensAndChangesQuickly) {
    using clock = std::chrono::steady_clock;
    TempDir dir;
    // 5000 messages with five values each, all written in one change.
    const int messages = 5000;
    {
        Doc doc = open_ok(dir.file());
        change_ok(doc, [&](Tx& t) {
            for (int i = 0; i < messages; ++i) {
                // Ids share a fixed prefix and end in 100000000000 + i, so every id has the same
                // length.
                std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
                t.put_bool({"messages", id}, "present", true);
                t.put_bool({"flags", id}, "read", i % 3 == 0);
                t.put_bool({"flags", id}, "starred", i % 7 == 0);
                t.put_text({"flags", id}, "folder", "inbox");
                t.list_append_text({"flags", id, "labels"}, "label " + std::to_string(i % 10));
            }
        });
    }
    auto t0 = clock::now();
    // Times only the open of the stored file.
    Doc doc = open_ok(dir.file());
    auto open_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    ASSERT_EQ(doc.keys({"flags"}).size(), static_cast<std::size_t>(messages));

    const int changes = 50;
    t0 = clock::now();
    for (int i = 0; i < changes; ++i) {
        // i * 37 reaches at most 49 * 37 = 1813, below 5000, so every change edits an existing
        // message instead of adding one.
        std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i * 37);
        change_ok(doc, [&](Tx& t) {
            t.put_bool({"flags", id}, "read", i % 2 == 0);
            t.put_text({"flags", id}, "folder", "archive");
            t.list_append_text({"flags", id, "labels"}, "moved");
        });
    }
    auto change_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count() / changes;
    // The timings are printed for the test log; only the bounds below are checked.
    std::printf("open of %d messages: %.1f ms, one change: %.2f ms\n", messages, open_ms, change_ms);
    // Generous bounds (sanitizer builds, a busy machine); a change that
    // rewrote the document would take far longer than this.
    EXPECT_LT(open_ms, 2000.0);
    EXPECT_LT(change_ms, 40.0);
}

}  // namespace

namespace {

// Sorts the answer's key lists so comparisons ignore order. An absent answer also becomes empty,
// so tests that must tell absent from empty check has_value.
std::vector<std::vector<std::string>> places(const std::optional<std::vector<Path>>& touched) {
    std::vector<std::vector<std::string>> out;
    if (touched) {
        for (const Path& p : *touched) out.push_back(p.keys());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each write names the first two keys of the place it wrote, or nothing when
// it left the document as it was.
TEST(PersistDoc, TouchedPlacesNameWhatEachWriteChanged) {
    using Places = std::vector<std::vector<std::string>>;
    // Each case starts from this seed, so its mark falls after flags/m1 and draft/to already
    // exist.
    const auto seed = [](Tx& t) {
        t.put_bool({"flags", "m1"}, "read", true);
        t.list_append_text({"flags", "m1", "labels"}, "work");
        t.put_text({"draft"}, "to", "ann");
    };
    struct Case {
        const char* name;
        std::function<void(Tx&)> write;
        Places expected;
    };
    // draft/to names two keys because to is the second key, and note at the root names only one. A
    // list write names the first two keys of the list's path, and a write that leaves the value as
    // it was names nothing.
    const std::vector<Case> cases = {
        {"same value again", [](Tx& t) { t.put_bool({"flags", "m1"}, "read", true); }, {}},
        {"deep value", [](Tx& t) { t.put_bool({"flags", "m1"}, "read", false); }, {{"flags", "m1"}}},
        {"new entry", [](Tx& t) { t.put_bool({"messages", "m2"}, "present", true); }, {{"messages", "m2"}}},
        {"second level text", [](Tx& t) { t.put_text({"draft"}, "to", "bob"); }, {{"draft", "to"}}},
        {"top level text", [](Tx& t) { t.put_text({}, "note", "x"); }, {{"note"}}},
        {"list append", [](Tx& t) { t.list_append_text({"flags", "m1", "labels"}, "x"); }, {{"flags", "m1"}}},
        {"list delete", [](Tx& t) { t.list_delete({"flags", "m1", "labels"}, 0); }, {{"flags", "m1"}}},
        {"list delete out of range", [](Tx& t) { t.list_delete({"flags", "m1", "labels"}, 5); }, {}},
        {"delete entry", [](Tx& t) { t.delete_key({"flags"}, "m1"); }, {{"flags", "m1"}}},
        {"delete missing", [](Tx& t) { t.delete_key({"flags"}, "nope"); }, {}},
        {"delete a whole map", [](Tx& t) { t.delete_key({}, "flags"); }, {{"flags"}}},
        {"existing map", [](Tx& t) { t.get_or_create_map({"flags", "m1"}); }, {}},
        {"new map", [](Tx& t) { t.get_or_create_map({"folders"}); }, {{"folders"}}},
        {"two writes, one place",
         [](Tx& t) {
             t.put_bool({"flags", "m3"}, "read", true);
             t.put_bool({"flags", "m3"}, "starred", true);
         },
         {{"flags", "m3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Doc per case, so no earlier case's places show up in this one.
        Doc doc = Doc::open_in_memory();
        change_ok(doc, seed);
        const auto mark = doc.mark();
        change_ok(doc, c.write);
        EXPECT_EQ(places(doc.touched_since(mark)), c.expected);
        // A mark taken now answers with an empty list, not with absent.
        EXPECT_EQ(places(doc.touched_since(doc.mark())), Places{});
    }
}

TEST(PersistDoc, TouchedPlacesAnswerOnlyForMarksTheDocRemembers) {
    TempDir dir;
    // The mark of a Doc that is closed before the next open.
    runtime::persist::ChangeMark before_open;
    {
        Doc doc = open_ok(dir.file());
        change_ok(doc, [](Tx& t) { t.put_bool({"a", "x"}, "v", true); });
        before_open = doc.mark();
    }
    Doc doc = open_ok(dir.file());
    // Another Doc's mark, even of the same file and count, gets no answer.
    EXPECT_FALSE(doc.touched_since(before_open).has_value());
    // The mark of a brand-new in-memory Doc also belongs to another instance.
    EXPECT_FALSE(doc.touched_since(Doc::open_in_memory().mark()).has_value());

    const auto opened = doc.mark();
    // The count in a mark is the change count carried over from the file, so the one stored change
    // is included.
    EXPECT_EQ(opened.changes, 1u);
    // A cancelled change lists nothing.
    EXPECT_FALSE(doc.change([](Tx& t) -> lib::Status {
                        t.put_bool({"a", "y"}, "v", true);
                        return lib::err("no");
                    }).ok());
    // Since opened, only this applied change is listed; the cancelled a/y is not.
    change_ok(doc, [](Tx& t) { t.put_bool({"a", "z"}, "v", true); });
    EXPECT_EQ(places(doc.touched_since(opened)), (std::vector<std::vector<std::string>>{{"a", "z"}}));

    // A mark from the future is no mark of this history.
    runtime::persist::ChangeMark ahead = doc.mark();
    // The same instance, but a count not yet reached.
    ahead.changes += 1;
    EXPECT_FALSE(doc.touched_since(ahead).has_value());

    // Marks far enough back are forgotten; recent ones still answer, and a
    // moved Doc keeps its history.
    Doc moved = std::move(doc);
    // 240 changes of 300 recorded places each, 72000 in all, push opened out of the history. (i +
    // k) % 2 flips with each i, so every put changes its value and is recorded.
    for (int i = 0; i < 240; ++i) {
        change_ok(moved, [i](Tx& t) {
            for (int k = 0; k < 300; ++k) t.put_bool({"m", std::to_string(k)}, "v", (i + k) % 2 == 0);
        });
    }
    EXPECT_FALSE(moved.touched_since(opened).has_value());
    const auto recent = moved.mark();
    change_ok(moved, [](Tx& t) {
        // Flips the stored value so the write is recorded, and adds a new entry; both places are
        // listed.
        t.put_bool({"m", "7"}, "v", !t.get_bool({"m", "7"}, "v").value_or(false));
        t.put_bool({"m", "new"}, "v", true);
    });
    EXPECT_EQ(places(moved.touched_since(recent)), (std::vector<std::vector<std::string>>{{"m", "7"}, {"m", "new"}}));
}

}  // namespace
