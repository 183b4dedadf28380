// The skin library ("minecraft_skins.json") and the applied skin store ("active_skins.json")
// on real files: what a start makes of each kind of stored content, the exact bytes written,
// changes that come before the start-up load, concurrent changes, and a save that fails.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "error/try.hpp"
#include "state/accounts/active_skin_state.hpp"
#include "state/accounts/skin_state.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using state_test::read_file;
using state_test::TempDir;
using state_test::write_file;

// Gives 0 when stat fails, so two failed lookups would compare equal; callers pair it with a check
// of the file's bytes. A changed inode betrays a file replaced by rename even when the new bytes
// are the same.
ino_t inode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Looks at one directory level only and returns names in whatever order the iterator gives. rfind
// with position 0 can match only at the start of the name, which makes it a prefix test.
std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

// The two stores behind one face: load as at start-up, then one change that saves.
struct StoreKind {
    // A plain C string, so tests wrap one side in std::string before comparing; == on two pointers
    // would compare addresses.
    const char* file;
    std::string empty;  // the bytes of the empty store
    // The load's error is returned before the change is tried, so a failed load never reaches the
    // change.
    std::function<Result<void>(const fs::path&)> start_and_change;
    // Returns 99 for a failed load, so that failure can't pass for the expected count of 0.
    std::function<std::size_t(const fs::path&)> count_after_start;
};

// Built once, on first use. The lambdas capture nothing and each call makes a new manager, so one
// call hands state to the next only through the file on disk.
const std::vector<StoreKind>& store_kinds() {
    static const std::vector<StoreKind> kinds = {
        {"minecraft_skins.json", "{\n  \"skins\": []\n}",
         [](const fs::path& p) -> Result<void> {
             state::SkinManager m(p);
             TRY(m.on_state_ready(nullptr));
             return m.add_skin(state::MinecraftSkin{"n", "new", "AA==", "slim", "", utils::Instant{}});
         },
         [](const fs::path& p) {
             state::SkinManager m(p);
             if (!m.on_state_ready(nullptr)) return std::size_t(99);
             return m.get_all_skins().size();
         }},
        {"active_skins.json", "{\n  \"skins\": {}\n}",
         [](const fs::path& p) -> Result<void> {
             state::ActiveSkinManager m(p);
             TRY(m.on_state_ready(nullptr));
             // set yields a bool inside its Result, while this lambda returns Result<void>; TRY
             // passes an error on and the bool is dropped.
             TRY(m.set("n", "AA==", "slim", "applied"));
             return {};
         },
         [](const fs::path& p) {
             state::ActiveSkinManager m(p);
             if (!m.on_state_ready(nullptr)) return std::size_t(99);
             // Asks for one fixed player rather than counting records, so it can only give 0 or 1.
             // That the store is really empty is shown by the tests that compare the file with
             // `empty`.
             return m.get("0f8fad5bd9cb469fa16570867728950e") ? std::size_t(1) : std::size_t(0);
         }},
    };
    return kinds;
}

// Runs every case against both stores. The load itself has to succeed, move the old bytes to a
// ".corrupted." name and write the empty store, since count_after_start makes no change of its
// own.
TEST(SkinStores, AStartKeepsWhatDoesNotReadAsideAndGoesOnEmpty) {
    struct Case {
        const char* name;
        std::string library;  // content of minecraft_skins.json
        std::string applied;  // content of active_skins.json
    };
    // The library record lacks "variant" and the applied one lacks "base64_data". In the last case
    // C3 opens a two-byte character and E2 82 are the first two bytes of a three-byte one, each
    // followed at once by the closing quote.
    const std::vector<Case> cases = {
        {"a required key missing", R"({"skins": [{"id": "a", "name": "n", "base64_data": "AA=="}]})",
         R"({"skins": {"x": {"uuid": "x", "variant": "slim"}}})"},
        {"zero bytes", "", ""},
        {"a name cut inside a UTF-8 character",
         "{\"skins\": [{\"id\": \"a\", \"name\": \"Gr\xC3\", \"base64_data\": \"AA==\", \"variant\": \"slim\"}]}",
         "{\"skins\": {\"x\": {\"uuid\": \"x\", \"base64_data\": \"AA==\", \"variant\": \"sl\xE2\x82\"}}}"},
    };
    for (const auto& c : cases) {
        for (const auto& kind : store_kinds()) {
            SCOPED_TRACE(std::string(c.name) + " in " + kind.file);
            TempDir dir;
            const std::string content = kind.file == std::string("minecraft_skins.json") ? c.library : c.applied;
            write_file(dir / kind.file, content);
            // Must exist before the load, because the message checked below is logged during it.
            state_test::ScopedCapture log;
            EXPECT_EQ(kind.count_after_start(dir / kind.file), 0u);
            EXPECT_EQ(read_file(dir / kind.file), kind.empty);
            // The rest of the name after the prefix is left open. The size check is an ASSERT
            // because kept[0] is read next.
            const auto kept = names_starting(dir.path(), std::string(kind.file) + ".corrupted.");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_file(dir / kept[0]), content);
            EXPECT_TRUE(log->has("The unreadable file was kept as"));
            // A second damaged start keeps both copies (the same bytes again would be kept once).
            write_file(dir / kind.file, content + " ");
            EXPECT_EQ(kind.count_after_start(dir / kind.file), 0u);
            EXPECT_EQ(names_starting(dir.path(), std::string(kind.file) + ".corrupted.").size(), 2u);
        }
    }
}

TEST(SkinStores, AStartWithoutAFileWritesTheEmptyStoreAndAFolderInItsPlaceFails) {
    for (const auto& kind : store_kinds()) {
        SCOPED_TRACE(kind.file);
        TempDir dir;
        // "sub" does not exist yet, so the load has to create the parent folder as well as the
        // file.
        EXPECT_EQ(kind.count_after_start(dir / "sub" / kind.file), 0u);
        EXPECT_EQ(read_file(dir / "sub" / kind.file), kind.empty);

        // The child folder serves as a witness: if it is still there afterwards, the load neither
        // removed nor replaced the folder standing where the file belongs.
        fs::create_directories(dir / kind.file / "inside");
        auto started = kind.start_and_change(dir / kind.file);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), ErrorKind::Io);
        EXPECT_TRUE(fs::is_directory(dir / kind.file / "inside"));
        // No trailing dot in the prefix here, so any name beginning with ".corrupted" after the
        // file name would be caught. The folder is not treated as damaged content to move aside.
        EXPECT_TRUE(names_starting(dir.path(), std::string(kind.file) + ".corrupted").empty());
    }
}

TEST(SkinStores, AnEmptyObjectLoadsAsItIsAndExtraKeysGoAtTheNextSave) {
    for (const auto& kind : store_kinds()) {
        SCOPED_TRACE(kind.file);
        TempDir dir;
        // A missing "skins" key reads as an empty store, unlike a key missing inside a record. The
        // unchanged bytes and inode show that a readable file is not rewritten on load.
        write_file(dir / kind.file, "{}");
        const auto inode = inode_of(dir / kind.file);
        EXPECT_EQ(kind.count_after_start(dir / kind.file), 0u);
        EXPECT_EQ(read_file(dir / kind.file), "{}");
        EXPECT_EQ(inode_of(dir / kind.file), inode);

        // The library keeps its records in an array and the applied store in an object keyed by
        // player, so the two need different text.
        write_file(dir / kind.file, R"({"version": 3, "skins": )" +
                                        std::string(kind.file == std::string("minecraft_skins.json")
                                                        ? R"([{"id": "a", "name": "n", "base64_data": "AA==", "variant": "slim", "added_at": "2024-01-01T00:00:00Z", "extra": 1}]})"
                                                        : R"({"k": {"uuid": "k", "base64_data": "AA==", "variant": "slim", "source": "applied", "updated_at": "2024-01-01T00:00:00Z", "extra": 1}}})"));
        // A change is needed because loading alone leaves the file as it was. The new record uses
        // "n", which differs from the stored "a" and "k", so the old record must survive beside
        // it, as its date shows below.
        ASSERT_TRUE(kind.start_and_change(dir / kind.file));
        const std::string saved = read_file(dir / kind.file);
        EXPECT_EQ(saved.find("extra"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("version"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"2024-01-01T00:00:00Z\""), std::string::npos) << saved;
    }
}

TEST(SkinLibrary, WritesExactBytesWithTimesInUtc) {
    TempDir dir;
    write_file(dir / "minecraft_skins.json",
               R"({"skins": [)"
               R"({"id": "a", "name": "zero", "base64_data": "AA==", "variant": "slim", "added_at": "2024-05-01T12:00:00+02:00"},)"
               R"({"id": "b", "name": "milli", "base64_data": "AQ==", "variant": "classic", "description": "d", "added_at": "2024-05-01T10:00:00.5Z"},)"
               R"({"id": "c", "name": "micro", "base64_data": "Ag==", "variant": "classic", "added_at": "2024-05-01T10:00:00.000250Z"},)"
               R"(["d", "nano", "Aw==", "slim", "", "2024-05-01T10:00:00.123456789Z"]]})");
    state::SkinManager m(dir / "minecraft_skins.json");
    ASSERT_TRUE(m.on_state_ready(nullptr));
    // Saved explicitly, since loading a readable file does not write it back.
    ASSERT_TRUE(m.save_skins());
    // Spells out one record in the fixed key order. "description" is written even when empty or
    // absent from the input.
    const auto entry = [](const char* id, const char* name, const char* data, const char* variant, const char* description,
                          const char* at) {
        return std::string("    {\n      \"id\": \"") + id + "\",\n      \"name\": \"" + name +
               "\",\n      \"base64_data\": \"" + data + "\",\n      \"variant\": \"" + variant +
               "\",\n      \"description\": \"" + description + "\",\n      \"added_at\": \"" + at + "\"\n    }";
    };
    EXPECT_EQ(read_file(dir / "minecraft_skins.json"),
              "{\n  \"skins\": [\n" + entry("a", "zero", "AA==", "slim", "", "2024-05-01T10:00:00Z") + ",\n" +
                  entry("b", "milli", "AQ==", "classic", "d", "2024-05-01T10:00:00.500Z") + ",\n" +
                  entry("c", "micro", "Ag==", "classic", "", "2024-05-01T10:00:00.000250Z") + ",\n" +
                  entry("d", "nano", "Aw==", "slim", "", "2024-05-01T10:00:00.123456789Z") + "\n  ]\n}");
}

// The library file is written without building one JSON value of all pictures; it is the same
// text the record writer makes, escapes and invalid UTF-8 included.
TEST(SkinLibrary, TheFileIsTheRecordWritersText) {
    TempDir dir;
    state::SkinManager m(dir / "minecraft_skins.json");
    ASSERT_TRUE(m.on_state_ready(nullptr));
    // The second skin mixes a quote, a backslash, a newline, a tab, a control byte and a valid
    // two-byte character with a lone C3 in the description. Its time is 250000 nanoseconds past
    // the second, which takes six fraction digits.
    const std::vector<state::MinecraftSkin> skins = {
        {"a", "plain", "iVBORw0KGgo=", "slim", "", utils::Instant{1714557600, 0}},
        {"b\"q", "Gr\xC3\xBCn \\ \"x\"\n\t\x01", "AA==", "classic", "cut \xC3", utils::Instant{1714557600, 250000}},
    };
    for (const auto& skin : skins) ASSERT_TRUE(m.add_skin(skin));
    // Comparing with the list in its original order also shows that a skin with a new id is
    // appended.
    EXPECT_EQ(read_file(dir / "minecraft_skins.json"), jr::to_text(state::SkinDatabase{skins}, true));
}

TEST(SkinLibrary, ReplacesInPlaceRemovesEveryCopyAndLeavesAMissedUpdateUnsaved) {
    TempDir dir;
    const fs::path file = dir / "minecraft_skins.json";
    write_file(file, R"({"skins": [)"
                     R"({"id": "dup", "name": "one", "base64_data": "AA==", "variant": "slim"},)"
                     R"({"id": "keep", "name": "two", "base64_data": "AA==", "variant": "slim"},)"
                     R"({"id": "dup", "name": "three", "base64_data": "AA==", "variant": "slim"}]})");
    state::SkinManager m(file);
    ASSERT_TRUE(m.on_state_ready(nullptr));
    // Duplicate ids are kept on load, and a lookup returns the first of them.
    EXPECT_EQ(m.get_skin_by_id("dup")->name, "one");
    // Ids are matched with case.
    EXPECT_FALSE(m.get_skin_by_id("KEEP"));

    // An id already stored is overwritten where it stands: the count stays 3 and "keep" is still
    // at index 1.
    ASSERT_TRUE(m.add_skin({"keep", "replaced", "AQ==", "classic", "x", utils::Instant{}}));
    auto all = m.get_all_skins();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].name, "replaced");

    // Both "dup" records go in one call, leaving 1 of 3. Removing the id again is no error; the
    // Result then holds false.
    EXPECT_TRUE(m.remove_skin("dup").value());
    ASSERT_EQ(m.get_all_skins().size(), 1u);
    EXPECT_FALSE(m.remove_skin("dup").value());

    const std::string before = read_file(file);
    const auto inode = inode_of(file);
    // Two layers to check: the Result says whether the operation worked, the value inside it
    // whether the id was found. An unknown id is a success with nothing inside, and the file is
    // not even rewritten with equal bytes.
    auto missed = m.update_skin_properties("absent", "n", "slim");
    ASSERT_TRUE(missed);
    EXPECT_FALSE(*missed);
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(inode_of(file), inode);
    auto hit = m.update_skin_properties("keep", "renamed", "slim");
    ASSERT_TRUE(hit && *hit);
    // The update takes only a name and a variant, so the description set by add_skin has to carry
    // over.
    EXPECT_EQ((*hit)->description, "x");
    EXPECT_NE(read_file(file).find("renamed"), std::string::npos);
}

// A change that arrives before the start-up load waits for it: the stored skins stay.
TEST(SkinLibrary, AChangeBeforeTheStartUpLoadKeepsTheStoredSkins) {
    TempDir dir;
    const fs::path file = dir / "minecraft_skins.json";
    write_file(file, R"({"skins": [{"id": "old", "name": "stored", "base64_data": "AA==", "variant": "slim"}]})");
    state::SkinManager m(file);
    // The add must itself bring in the stored skins before saving; otherwise "old" would be lost
    // from the file.
    ASSERT_TRUE(m.add_skin({"new", "added", "AQ==", "classic", "", utils::Instant{}}));
    ASSERT_TRUE(m.on_state_ready(nullptr));
    // A second manager sees only what reached the disk, not what the first holds in memory. The
    // stored skin comes first and the added one after it.
    state::SkinManager again(file);
    ASSERT_TRUE(again.on_state_ready(nullptr));
    const auto all = again.get_all_skins();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "old");
    EXPECT_EQ(all[1].id, "new");

    // A load that fails lets no change through and answers reads from memory.
    TempDir broken;
    fs::create_directories(broken / "minecraft_skins.json");
    state::SkinManager failing(broken / "minecraft_skins.json");
    auto added = failing.add_skin({"x", "x", "AA==", "slim", "", utils::Instant{}});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), ErrorKind::Io);
    // Created after the failed add, so the message has to come from the read below, which meets
    // the failed load again and still returns an empty list.
    state_test::ScopedCapture log;
    EXPECT_TRUE(failing.get_all_skins().empty());
    EXPECT_TRUE(log->has("Failed to load skins database: "));
}

TEST(SkinLibrary, TenConcurrentAddsAllReachTheFile) {
    TempDir dir;
    state::SkinManager m(dir / "minecraft_skins.json");
    ASSERT_TRUE(m.on_state_ready(nullptr));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Ten different ids, so no add replaces another and a lost update would show as a count below
    // 10. `i` is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] {
            // Threads only count failures; the checks run on the main thread after the joins.
            if (!m.add_skin({"id" + std::to_string(i), "n", std::string(3000, 'A'), "slim", "", utils::Instant{}}))
                ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    state::SkinManager reread(dir / "minecraft_skins.json");
    ASSERT_TRUE(reread.on_state_ready(nullptr));
    EXPECT_EQ(reread.get_all_skins().size(), 10u);
}

// Makes a file or folder immutable for the scope (even root cannot rename over it, move it or
// add to it); `ok` is false where the file system or the user cannot.
class Immutable {
public:
    // A read-only descriptor is enough for these ioctls and also works on a folder. If any step
    // fails, `ok` stays false and the destructor has no flags to put back.
    explicit Immutable(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY)) {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        // Adds the bit to the flags already set, so the others are kept, and flags_ still holds
        // the original value to restore.
        int on = flags_ | FS_IMMUTABLE_FL;
        ok = ::ioctl(fd_, FS_IOC_SETFLAGS, &on) == 0;
    }
    // Has to run before the TempDir around it is cleaned up, since an immutable entry cannot be
    // deleted. The descriptor is closed even when the flag was never set.
    ~Immutable() {
        if (ok) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok = false;

private:
    int fd_;
    int flags_ = 0;
};

// A save whose rename is refused leaves the stored bytes whole.
TEST(SkinLibrary, ASaveFailingAtTheRenameKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "minecraft_skins.json";
    state::SkinManager m(file);
    ASSERT_TRUE(m.on_state_ready(nullptr));
    ASSERT_TRUE(m.add_skin({"a", "first", "AA==", "slim", "", utils::Instant{}}));
    const std::string before = read_file(file);
    // Declared outside the block so that the checks run after the flag has been lifted.
    Result<void> added;
    {
        Immutable frozen(file);
        // The skip returns from the test here, and the destructors of `frozen` and `dir` still
        // run.
        if (!frozen.ok) GTEST_SKIP() << "this file system or user cannot make a file immutable";
        added = m.add_skin({"b", "second", "AA==", "slim", "", utils::Instant{}});
    }
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_file(file), before);
    // A single entry left in the folder means the failed save also cleaned up any temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Content that cannot be moved aside is not overwritten: the load fails and writes nothing.
TEST(SkinStores, AFailedMoveAsideFailsTheLoadAndWritesNothing) {
    for (const auto& kind : store_kinds()) {
        SCOPED_TRACE(kind.file);
        TempDir dir;
        // Only this subfolder is frozen. While it is, no entry in it can be renamed, created or
        // deleted, which blocks moving the damaged file aside.
        fs::create_directories(dir / "data");
        write_file(dir / "data" / kind.file, "not json");
        Result<void> started;
        {
            Immutable frozen(dir / "data");
            // Skips the whole test, not just this store.
            if (!frozen.ok) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
            started = kind.start_and_change(dir / "data" / kind.file);
        }
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), ErrorKind::Io);
        EXPECT_EQ(read_file(dir / "data" / kind.file), "not json");
        // Still one entry: neither a ".corrupted" copy nor a temporary file was left.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator()), 1);
    }
}

TEST(AppliedSkins, KeysPlayersByTheNormalisedUuidAndAlwaysSaves) {
    TempDir dir;
    const fs::path file = dir / "active_skins.json";
    // These seconds are 2024-05-01T10:00:00Z; the manual clock makes the saved "updated_at"
    // predictable.
    utils::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)));
    state::ActiveSkinManager m(file, clock);
    // No on_state_ready comes first, so set has to cope with a store that is not loaded yet. The
    // upper-case, hyphenated form is stored in lower case without hyphens.
    EXPECT_TRUE(m.set("0F8FAD5B-D9CB-469F-A165-70867728950E", "AA==", "classic", "applied").value());
    auto got = m.get("0f8fad5bd9cb469fa16570867728950e");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->uuid, "0f8fad5bd9cb469fa16570867728950e");

    clock.advance(std::chrono::milliseconds(1500));
    // The result is false for the same player with the same picture, yet variant, source and time
    // are saved all the same. The clock moved on by 1500 ms, hence 10:00:01.500 in the file.
    EXPECT_FALSE(m.set("0f8fad5b-d9cb-469f-a165-70867728950e", "AA==", "slim", "reconciled").value());
    EXPECT_EQ(read_file(file), "{\n  \"skins\": {\n    \"0f8fad5bd9cb469fa16570867728950e\": {\n"
                               "      \"uuid\": \"0f8fad5bd9cb469fa16570867728950e\",\n"
                               "      \"base64_data\": \"AA==\",\n      \"variant\": \"slim\",\n"
                               "      \"source\": \"reconciled\",\n"
                               "      \"updated_at\": \"2024-05-01T10:00:01.500Z\"\n    }\n  }\n}");

    // Text that is no UUID goes through the same normalising: "Not-A-Uuid" becomes "notauuid", so
    // every spelling below reaches one record.
    EXPECT_TRUE(m.set("Not-A-Uuid", "AQ==", "slim", "applied").value());
    EXPECT_TRUE(m.get("notauuid"));
    ASSERT_TRUE(m.clear("NOTAUUID"));
    EXPECT_FALSE(m.get("not-a-uuid"));
    // Clearing a player who has no record succeeds.
    ASSERT_TRUE(m.clear("nobody"));

    // Records without "source" and "updated_at" read with an empty source and the load time.
    write_file(file, R"({"skins": {"k": {"uuid": "k", "base64_data": "AA==", "variant": "slim"}, "k": ["k", "AQ==", "classic"]}})");
    // A new manager is needed, because `m` already holds its records in memory. This one uses the
    // default clock.
    state::ActiveSkinManager reread(file);
    // Taken before the first get, which triggers the load, so the time filled in for the missing
    // "updated_at" cannot be earlier.
    const auto before = utils::Instant::now();
    auto k = reread.get("k");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->base64_data, "AQ==");  // a repeated player keeps the later record
    EXPECT_EQ(k->source, "");
    EXPECT_GE(k->updated_at, before);
}

}  // namespace
