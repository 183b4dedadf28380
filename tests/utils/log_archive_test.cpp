// The game-log archive's session record (keys written only when set, required keys on reading)
// and the start's clean-up of oversized logs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "utils/log_archive.hpp"

namespace fs = std::filesystem;
using namespace utils::log_archive;

namespace {

SessionRecord running_game() {
    SessionRecord r;
    r.session_id = "2024-01-01_12-00-00_abcd";
    r.process_id = *base::Uuid::parse("11111111-2222-3333-4444-555555555555");
    r.profile_id = *base::Uuid::parse("66666666-7777-8888-9999-000000000000");
    r.profile_name = "Survival";
    r.minecraft_version = "1.21.1";
    r.modloader = "fabric";
    r.start_time = rfc3339_utc(std::chrono::sys_days{std::chrono::January / 1 / 2024} + std::chrono::hours(12) +
                               std::chrono::milliseconds(250));
    return r;
}

}  // namespace

TEST(LogArchive, ArchiveRootIsGameInLogsOfTheLauncherRoot) {
    EXPECT_EQ(archive_root(), config::root_dir() / "logs" / "game");
}

TEST(LogArchive, RunningGameRecordHasNoEndKeysAndNoEmptyMods) {
    SessionRecord r = running_game();
    EXPECT_EQ(session_json(r),
              "{\n"
              "  \"session_id\": \"2024-01-01_12-00-00_abcd\",\n"
              "  \"process_id\": \"11111111-2222-3333-4444-555555555555\",\n"
              "  \"profile_id\": \"66666666-7777-8888-9999-000000000000\",\n"
              "  \"profile_name\": \"Survival\",\n"
              "  \"minecraft_version\": \"1.21.1\",\n"
              "  \"modloader\": \"fabric\",\n"
              "  \"modloader_version\": null,\n"
              "  \"tandel_pack\": null,\n"
              "  \"account_name\": null,\n"
              "  \"start_time\": \"2024-01-01T12:00:00.250+00:00\"\n"
              "}");
}

TEST(LogArchive, EndedGameRecordWritesModsAndEndKeysAndReadsBack) {
    SessionRecord r = running_game();
    CrashModInfo mod;
    mod.id = "sodium";
    mod.name = "Sodium";
    mod.enabled = true;
    mod.filename = "sodium.jar";
    r.mods.push_back(mod);
    r.end_time = rfc3339_utc(std::chrono::sys_days{std::chrono::January / 1 / 2024} + std::chrono::hours(13));
    r.exit_code = -1;
    r.success = false;
    std::string text = session_json(r);
    EXPECT_NE(text.find("  \"mods\": [\n    {\n      \"id\": \"sodium\",\n      \"name\": \"Sodium\",\n"
                        "      \"version\": null,\n      \"source\": null,\n      \"enabled\": true,\n"
                        "      \"tandel\": false,\n      \"filename\": \"sodium.jar\"\n    }\n  ],\n"
                        "  \"end_time\": \"2024-01-01T13:00:00+00:00\",\n  \"exit_code\": -1,\n  \"success\": false\n}"),
              std::string::npos)
        << text;
    auto back = read_session_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, r);

    const auto dir = fs::temp_directory_path() / ("tdx-session-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(write_session_record(dir, r).has_value());
    auto stored = read_session_record(dir);
    fs::remove_all(dir);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, r);
}

TEST(LogArchive, ReadingNeedsTheFourKeysAndNothingElse) {
    auto minimal = read_session_json(
        R"({"session_id":"s","process_id":"11111111-2222-3333-4444-555555555555",)"
        R"("profile_id":"66666666-7777-8888-9999-000000000000","start_time":"2024-01-01T12:00:00+00:00"})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error().message();
    EXPECT_TRUE(minimal->mods.empty());
    EXPECT_FALSE(minimal->end_time.has_value());
    EXPECT_FALSE(minimal->profile_name.has_value());

    auto missing = read_session_json(
        R"({"session_id":"s","process_id":"11111111-2222-3333-4444-555555555555",)"
        R"("profile_id":"66666666-7777-8888-9999-000000000000"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Json);
    EXPECT_NE(missing.error().message().find("missing field `start_time` at line 1"), std::string::npos)
        << missing.error().message();
}

TEST(LogArchive, Rfc3339FractionsAsNeeded) {
    using namespace std::chrono;
    const auto base = sys_days{March / 5 / 2025} + hours(7) + minutes(8) + seconds(9);
    EXPECT_EQ(rfc3339_utc(base), "2025-03-05T07:08:09+00:00");
    EXPECT_EQ(rfc3339_utc(base + milliseconds(5)), "2025-03-05T07:08:09.005+00:00");
    EXPECT_EQ(rfc3339_utc(base + microseconds(5)), "2025-03-05T07:08:09.000005+00:00");
    EXPECT_EQ(rfc3339_utc(base + nanoseconds(5)), "2025-03-05T07:08:09.000000005+00:00");
}

// The start's clean-up of oversized logs cuts a session's own log file only: a log that is a
// link (to a sparse file over the limit), a second name of another file, or a session folder
// that is a link leave what they lead to as it is; the session's own oversized log beside them
// is still cut.
TEST(LogArchive, OversizedLogCleanUpNeverActsThroughALink) {
    const fs::path dir = fs::temp_directory_path() / ("tdx-log-links-" + base::Uuid::new_v4().to_simple_string());
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};
    constexpr std::uintmax_t kBig = 600ull * 1'048'576;  // sparse: no real disk space
    const auto make_big = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('x');
        fs::resize_file(p, kBig);
    };
    const fs::path root = dir / "logs" / "game";
    const fs::path players = dir / "player";
    make_big(players / "film.mkv");
    make_big(players / "disk.img");
    make_big(players / "elsewhere" / "tdx-process.log");
    fs::create_directories(root / "linked-log");
    fs::create_symlink(players / "film.mkv", root / "linked-log" / "tdx-process.log");
    fs::create_directories(root / "second-name");
    fs::create_hard_link(players / "disk.img", root / "second-name" / "tdx-process.log");
    fs::create_directory_symlink(players / "elsewhere", root / "linked-session");
    make_big(root / "own" / "tdx-process.log");

    cleanup_oversized_logs(root);

    EXPECT_EQ(fs::file_size(players / "film.mkv"), kBig);
    EXPECT_EQ(fs::file_size(players / "disk.img"), kBig);
    EXPECT_EQ(fs::file_size(players / "elsewhere" / "tdx-process.log"), kBig);
    EXPECT_TRUE(fs::is_symlink(root / "linked-log" / "tdx-process.log"));
    EXPECT_EQ(fs::file_size(root / "own" / "tdx-process.log"), purge_marker(600).size());
}
