/*
 * The tests run the launcher's settings code against real files in temporary folders and check
 * what ends up in memory, on disk, in the log and in the side effects. Text is first read strictly
 * into a LauncherConfig; ConfigManager puts a tolerant load on top of that, which repairs or sets
 * aside what the strict read refuses. A manager does nothing useful until on_state_ready has
 * loaded the file, and set_config waits for that load. A change is then checked, saved and stored,
 * and its effects run after the save. The last tests cover the game folder's lock, the early peek
 * at that folder, and the commands that wrap the manager.
 */
#include "state/config_state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "commands/command_args.hpp"
#include "commands/config_command.hpp"
#include "config/config.hpp"
#include "fakes/lock_holder.hpp"
#include "state_test_support.hpp"
#include "utils/fs_fixture.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using state::ConfigManager;
using state::LauncherConfig;
using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;

// The path is fixed when the tests are built. Several tests compare a loaded or set-aside file
// with its fixture byte for byte, so even a change of whitespace in a fixture counts.
fs::path fixture(const std::string& name) { return fs::path(TDX_TEST_FIXTURES) / "config" / name; }

// Records the side effects in the order they happen.
struct Recorder {
    // One list for all the effects, so that a comparison checks their order across kinds and not
    // just that each one ran.
    std::vector<std::string> calls;
    // The lambdas hold a pointer to this Recorder, so it must stay where it is and outlive each
    // manager that was given its effects.
    ConfigManager::Effects effects() {
        ConfigManager::Effects e;
        // The level is rendered through its JSON form, so Debug is recorded as "log_level debug",
        // the spelling used in the settings file.
        e.apply_log_level = [this](state::LogLevel l) { calls.push_back("log_level " + jr::to_value(l).get<std::string>()); };
        e.update_custom_game_dir = [this](std::optional<fs::path> d) {
            calls.push_back("game_dir " + (d ? d->string() : std::string("none")));
        };
        // An empty braced return is the success value of Result<void>; this recorder therefore
        // cannot show what a failing Discord switch does.
        e.set_discord_enabled = [this](bool on) -> Result<void> {
            calls.push_back(std::string("discord ") + (on ? "true" : "false"));
            return {};
        };
        return e;
    }
};

// This is the strict read alone: one unreadable member fails the whole record. Keeping the other
// members of such a file is the manager's work, tested further down.
TEST(LauncherConfigRecord, ReaderTable) {
    struct Case {
        const char* name;
        const char* json;
        bool ok;
        // Left null in the cases that must fail, since there is no record to look at; the loop
        // tests it before calling.
        std::function<void(const LauncherConfig&)> check;
    };
    const std::vector<Case> cases = {
        {"empty object is new but auto_check_updates", "{}", true,
         [](const LauncherConfig& c) {
             // The two defaults differ on purpose of the check: a record made in code has
             // auto_check_updates on, while a file without the key reads as off. Everything else
             // in an empty object equals the fresh record.
             LauncherConfig expected;
             expected.auto_check_updates = false;
             EXPECT_EQ(c, expected);
         }},
        {"null grouping stays null", R"({"profile_grouping_criterion": null})", true,
         [](const LauncherConfig& c) {
             EXPECT_FALSE(c.profile_grouping_criterion.has_value());
             // An unset grouping is written as an explicit null and not left out, so null survives
             // a write and a read.
             EXPECT_NE(jr::to_text(c).find(R"("profile_grouping_criterion":null)"), std::string::npos);
         }},
        {"upper-case log level", R"({"log_level": "DEBUG"})", false, nullptr},
        {"log level as a one-key object", R"({"log_level": {"trace": null}})", true,
         [](const LauncherConfig& c) { EXPECT_EQ(c.log_level, state::LogLevel::Trace); }},
        {"referral with only the code", R"({"referral_state": {"code": "abc"}})", true,
         [](const LauncherConfig& c) {
             // A fatal assertion returns from this lambda only, which is enough to keep the lines
             // below from dereferencing an empty optional.
             ASSERT_TRUE(c.referral_state);
             EXPECT_EQ(c.referral_state->code, "abc");
             EXPECT_FALSE(c.referral_state->redeemed);
             EXPECT_FALSE(c.referral_state->redeemed_at);
             EXPECT_FALSE(c.referral_state->redeemed_by_account);
         }},
        {"empty referral", R"({"referral_state": {}})", false, nullptr},
        {"memory with only max", R"({"global_memory_settings": {"max": 4096}})", false, nullptr},
        {"null for a bool", R"({"is_experimental": null})", false, nullptr},
        {"null for the clips", R"({"clips": null})", false, nullptr},
        {"stored 50 downloads reads as 50", R"({"concurrent_downloads": 50})", true,
         [](const LauncherConfig& c) { EXPECT_EQ(c.concurrent_downloads, 50u); }},
        {"clips with only the high values", R"({"clips": {"width": 1920, "height": 1080, "bitrate_kbps": 12000}})", true,
         [](const LauncherConfig& c) {
             // The absent preset is left empty by the read instead of being guessed there; fps and
             // post_roll_seconds do get their defaults.
             EXPECT_FALSE(c.clips.quality.has_value());
             EXPECT_EQ(c.clips.fps, 60u);
             EXPECT_EQ(c.clips.post_roll_seconds, 0u);
             auto clips = c.clips;
             // Normalizing derives the preset from the numbers: 1920 by 1080 with the default 60
             // fps and 12000 kbps is exactly High. It works in place, hence the copy of the const
             // record.
             clips.normalize();
             EXPECT_EQ(clips.quality, state::QualityPreset::High);
         }},
        {"Standard with a capital", R"({"clips": {"quality": "Standard"}})", false, nullptr},
        {"other_game lacking its name", R"({"clips": {"other_game": {"executable": "x"}}})", false, nullptr},
        {"unknown key skipped", R"({"no_such_key": 1, "is_experimental": true})", true,
         [](const LauncherConfig& c) {
             EXPECT_TRUE(c.is_experimental);
             // Unknown keys are not carried along, so the next save of such a file drops them.
             EXPECT_EQ(jr::to_text(c).find("no_such_key"), std::string::npos);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = jr::from_text<LauncherConfig>(c.json);
        // The error text is printed when a case that should read does not; a case that reads
        // against expectation is told by its trace name.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? std::string() : r.error().message());
        if (r && c.check) c.check(*r);
    }
    // The counterpart of the cases above: a clips object without a quality reads as having none,
    // but a record made in code starts at Standard.
    EXPECT_EQ(LauncherConfig{}.clips.quality, state::QualityPreset::Standard);
    EXPECT_TRUE(LauncherConfig{}.auto_check_updates);
}

TEST(LauncherConfigRecord, QualityPresetsAndPrettyRoundTrip) {
    // All four numbers have to match. The next line changes just the frame rate, from 60 to 30,
    // and the same size and bitrate become Custom.
    EXPECT_EQ(state::matching_quality_preset(1280, 720, 60, 7000), state::QualityPreset::Standard);
    EXPECT_EQ(state::matching_quality_preset(1280, 720, 30, 7000), state::QualityPreset::Custom);
    EXPECT_EQ(state::matching_quality_preset(640, 360, 24, 2000), state::QualityPreset::Low);
    EXPECT_EQ(state::matching_quality_preset(1920, 1080, 60, 12000), state::QualityPreset::High);

    LauncherConfig c;
    // Optional, nested and enum members get values other than their defaults, so a member lost on
    // the way out or back would make the comparison below fail.
    c.last_played_profile = base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    c.hooks.wrapper = "gamemoderun";
    c.custom_game_directory = "/games/mc";
    c.referral_state = state::ReferralState{"code", true, 17, std::nullopt};
    c.clips.other_screen = state::OtherScreen{"DP-1", "Left"};
    c.clips.codec = state::ClipCodec::Av1;
    c.clips.audio_source = state::AudioSourceChoice::GameOnly;
    const std::string text = state::config_to_text(c, true).value();
    // Searching backwards from position 0 is a prefix test. It pins the field order and the
    // two-space indent, not just the presence of the keys.
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"is_experimental\": false,", 0), 0u);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"codec\": \"av1\""), std::string::npos);
    EXPECT_NE(text.find("\"audio_source\": \"game_only\""), std::string::npos);
    auto back = jr::from_text<LauncherConfig>(text).value();
    EXPECT_EQ(back, c);
    // Writing the re-read record must give the same text; equality of the records alone would not
    // notice a difference in formatting or key order.
    EXPECT_EQ(state::config_to_text(back, true).value(), text);

    LauncherConfig bad;
    // The byte 0xff occurs in no valid UTF-8 text, yet a Linux file name may contain it. JSON text
    // has to be UTF-8, so the writer answers with an error instead of storing a damaged path.
    bad.custom_game_directory = fs::path("/games/\xff");
    EXPECT_EQ(state::config_to_text(bad, true).error().message(), "JSON error: path contains invalid UTF-8 characters");
}

// The member order matters. The path is built from dir, and the manager is declared last so that
// it is destroyed first, while the recorder its effects point to and the folder still exist.
struct ManagerFixture {
    TempDir dir;
    Recorder recorder;
    fs::path path = dir / "launcher_config.json";
    std::unique_ptr<ConfigManager> manager;

    // Without a name no settings file exists when the manager is made. Making the manager loads
    // nothing, so a test may still put a file, folder or link in place before it calls
    // on_state_ready.
    explicit ManagerFixture(const std::string& fixture_name = "") {
        if (!fixture_name.empty()) fs::copy_file(fixture(fixture_name), path);
        manager = std::make_unique<ConfigManager>(path, recorder.effects());
    }
};

TEST(ConfigManager, MissingFileIsSavedAsDefaults) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    EXPECT_EQ(read_file(f.path), state::config_to_text(LauncherConfig{}, true).value());
    // With no custom game folder set, the load applies the log level alone: neither a "game_dir
    // none" nor a Discord call is recorded.
    EXPECT_EQ(f.recorder.calls, (std::vector<std::string>{"log_level debug"}));
}

// A file the strict read accepts stays byte for byte as the user left it. Defaults filled in for
// absent keys live in memory until a real change is saved, and no backup is made because nothing
// is rewritten.
TEST(ConfigManager, PartialFileIsLoadedAndNotRewritten) {
    ManagerFixture f("partial.json");
    ScopedCapture log;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    EXPECT_EQ(read_file(f.path), read_file(fixture("partial.json")));
    auto c = f.manager->get_config();
    EXPECT_TRUE(c.is_experimental);
    EXPECT_EQ(c.concurrent_downloads, 7u);
    EXPECT_FALSE(c.auto_check_updates);
    EXPECT_EQ(c.clips.quality, state::QualityPreset::Standard);
    EXPECT_TRUE(log->has("Successfully loaded launcher configuration"));
    EXPECT_FALSE(fs::exists(f.dir / "launcher_config.json.backup"));
}

// The strict read fails on the log level, so the load falls back to a migration that takes the
// members one by one. The good ones are kept, the bad one gets its default, and the result
// replaces the file.
TEST(ConfigManager, AnInvalidMemberIsReplacedAndTheRestKept) {
    ManagerFixture f("bad_log_level.json");
    ScopedCapture log;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    // The backup must hold the bytes from before the repair, as the rejected value is found
    // nowhere else afterwards.
    EXPECT_EQ(read_file(f.dir / "launcher_config.json.backup"), read_file(fixture("bad_log_level.json")));
    auto c = f.manager->get_config();
    EXPECT_EQ(c.hooks.pre_launch, "echo hi");
    EXPECT_EQ(c.hooks.post_exit, "echo bye");
    EXPECT_TRUE(c.is_experimental);
    EXPECT_EQ(c.log_level, state::LogLevel::Debug);
    EXPECT_EQ(c.profile_grouping_criterion, "group");
    EXPECT_TRUE(log->has("Failed to parse config file: unknown variant `DEBUG`"));
    EXPECT_TRUE(log->has("Migrating legacy 'none' grouping to 'group'"));
    // Exactly one message, naming just the member that was reset; the grouping that was migrated
    // is reported separately and does not belong in this list.
    EXPECT_EQ(log->count("These settings could not be read and were reset to their defaults: log_level"), 1);
    // The repaired settings are saved during the load as well, so the next start reads a valid
    // file and does not repeat the migration.
    EXPECT_EQ(jr::from_text<LauncherConfig>(read_file(f.path)).value(), c);
}

// Without parseable JSON there are no members to rescue. The file therefore gets the suffix
// "corrupted" and not "backup", and plain defaults are saved in its place.
TEST(ConfigManager, TextThatIsNotJsonIsCopiedAsideAndReplacedByDefaults) {
    ManagerFixture f("corrupted.json");
    ScopedCapture log;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    EXPECT_EQ(read_file(f.dir / "launcher_config.json.corrupted"), "{");
    EXPECT_EQ(read_file(f.path), state::config_to_text(LauncherConfig{}, true).value());
    EXPECT_TRUE(log->has("Config file is corrupted, creating backup and using defaults"));
}

// Bytes that are not UTF-8 are damaged content: kept aside, defaults in place. A second
// damaged file never replaces the first kept copy.
TEST(ConfigManager, TextThatIsNotUtf8IsKeptAsideAndASecondDamagedFileToo) {
    ManagerFixture f("not_utf8.json");
    ScopedCapture log;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    const fs::path first = f.dir / "launcher_config.json.corrupted";
    EXPECT_EQ(read_file(first), read_file(fixture("not_utf8.json")));
    EXPECT_EQ(read_file(f.path), state::config_to_text(LauncherConfig{}, true).value());
    EXPECT_TRUE(log->has("Config file is not valid JSON: stream did not contain valid UTF-8"));

    // The space after the escape ends it; a hex digit there would be read as part of the character
    // code.
    write_file(f.path, "{\xff second");
    // A second manager on the same path plays the part of the next start.
    ConfigManager again(f.path, f.recorder.effects());
    ASSERT_TRUE(again.on_state_ready(nullptr).has_value());
    EXPECT_EQ(read_file(first), read_file(fixture("not_utf8.json")));
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(f.dir.path())) kept.push_back(e.path().filename().string());
    // Directory order is unspecified. Once sorted, a name comes before the longer names that begin
    // with it, which puts the settings file at 0, the first kept copy at 1 and the dated copy at
    // 2.
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], "launcher_config.json");
    EXPECT_EQ(kept[1], "launcher_config.json.corrupted");
    // "launcher_config.json.corrupted.<YYYYmmdd_HHMMSS>"
    EXPECT_EQ(kept[2].rfind("launcher_config.json.corrupted.", 0), 0u) << kept[2];
    // The 15 characters are 8 digits of date, an underscore and 6 digits of time.
    EXPECT_EQ(kept[2].size(), std::string("launcher_config.json.corrupted.").size() + 15) << kept[2];
    EXPECT_EQ(read_file(f.dir / kept[2]), "{\xff second");
    EXPECT_EQ(read_file(f.path), state::config_to_text(LauncherConfig{}, true).value());
}

TEST(ConfigManager, AFolderInTheFilesPlaceFailsTheLoadNamingItAndStays) {
    ManagerFixture f;
    // The inner folder shows later that the directory was neither moved aside nor emptied, which
    // the existence of f.path alone would not prove.
    fs::create_directories(f.path / "inside");
    auto r = f.manager->on_state_ready(nullptr);
    ASSERT_FALSE(r.has_value());
    // Error 21 is Linux's EISDIR. Unlike damaged content, a failure to read is returned to the
    // caller: it says nothing about the content, so the load must not replace it with defaults.
    EXPECT_EQ(r.error().message(), "IO error: " + f.path.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(f.path / "inside"));
    EXPECT_FALSE(fs::exists(f.dir / "launcher_config.json.corrupted"));
    // Nothing may be saved over the user's file after a failed load.
    auto changed = f.manager->get_config();
    // The request has to differ from the current settings, because a request without a change is
    // normally skipped and reported as success, which would hide whether saving is refused.
    changed.is_experimental = true;
    auto refused = f.manager->set_config(changed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Config);
    // The manager's own getter still answers after a failed load, but the command turns that state
    // into an error, so a caller does not take the values for the user's settings.
    EXPECT_EQ(commands::get_launcher_config_on(*f.manager).error().kind(), ErrorKind::Config);
}

// Settings kept as a link to a file elsewhere in the home, as dotfile managers keep them: read
// through the link (the custom game folder kept, nothing set aside), and a change is written
// to the file it leads to, the link staying the same link, so the next start reads the change.
TEST(ConfigManager, SettingsKeptAsALinkAreReadAndWrittenThroughIt) {
    TempDir home;
    const fs::path kept = home / "dotfiles/launcher/launcher_config.json";
    const fs::path games = home / "Games";
    write_file(kept, R"({"custom_game_directory": ")" + games.string() + R"(", "concurrent_downloads": 7})");
    const fs::path root = home / ".local/share/launcher";
    fs::create_directories(root);
    const fs::path config = root / "launcher_config.json";
    // A relative link is resolved from the folder that holds it, not from the working directory.
    // Three steps up from home/.local/share/launcher lead to home, and from there into dotfiles.
    const fs::path text = "../../../dotfiles/launcher/launcher_config.json";
    fs::create_symlink(text, config);

    Recorder recorder;
    ConfigManager manager(config, recorder.effects());
    ASSERT_TRUE(manager.on_state_ready(nullptr).has_value());
    EXPECT_EQ(manager.get_config().custom_game_directory, games);
    EXPECT_EQ(manager.get_config().concurrent_downloads, 7u);
    // On a load the game folder is applied before the log level; on a change through set_config
    // the order is the reverse.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"game_dir " + games.string(), "log_level debug"}));

    auto changed = manager.get_config();
    changed.concurrent_downloads = 3;
    ASSERT_TRUE(manager.set_config(changed).has_value());
    EXPECT_TRUE(fs::is_symlink(config));
    // The link's own text is compared, so a link rewritten with an absolute path to the same file
    // would fail here.
    EXPECT_EQ(fs::read_symlink(config), text);
    const auto written = jr::from_text<LauncherConfig>(read_file(kept));
    ASSERT_TRUE(written) << read_file(kept);
    EXPECT_EQ(written->concurrent_downloads, 3u);
    EXPECT_EQ(written->custom_game_directory, games);
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(root)) beside.push_back(e.path().filename().string());
    // Nothing else may remain beside the link: no temporary file from the save, no backup and no
    // copy set aside.
    EXPECT_EQ(beside, std::vector<std::string>{"launcher_config.json"});

    ConfigManager next_start(config, recorder.effects());
    ASSERT_TRUE(next_start.on_state_ready(nullptr).has_value());
    EXPECT_EQ(next_start.get_config().concurrent_downloads, 3u);
    EXPECT_EQ(next_start.get_config().custom_game_directory, games);
}

// A link that leads to no regular file stays a damaged settings file: the link is kept aside
// as the same link, what it leads to is untouched (a FIFO never waited on), defaults are saved.
TEST(ConfigManager, ALinkToNoRegularFileIsADamagedFile) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& dir)> target;  // what the link leads to
        std::string why;                                      // the log's reason, after the path
    };
    // The FIFO case uses EXPECT because a fatal assertion contains a plain return, which does not
    // compile in a lambda that returns a path. Opening a FIFO for reading normally blocks until a
    // writer comes, so a load that opened it would hang this test.
    const std::vector<Case> cases = {
        {"a FIFO", [](const fs::path& d) { EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0); return d / "fifo"; },
         "is a link to a FIFO, not a regular file"},
        {"a device", [](const fs::path&) { return fs::path("/dev/null"); }, "is a link to a device, not a regular file"},
        {"a folder", [](const fs::path& d) { fs::create_directories(d / "folder"); return d / "folder"; },
         "is a link to a folder, not a regular file"},
        {"nothing", [](const fs::path& d) { return d / "gone.json"; }, "is a link that leads to no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerFixture f;
        ScopedCapture log;
        const fs::path target = c.target(f.dir.path());
        fs::create_symlink(target, f.path);
        ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
        EXPECT_TRUE(log->has("Config file is not valid JSON: " + f.path.string() + " " + c.why));
        const fs::path aside = f.dir / "launcher_config.json.corrupted";
        // This looks at the link itself. A check that follows links would report the case of the
        // absent target as not existing.
        EXPECT_TRUE(fs::is_symlink(aside));
        EXPECT_EQ(fs::read_symlink(aside), target);
        EXPECT_FALSE(fs::is_symlink(f.path));
        EXPECT_EQ(read_file(f.path), state::config_to_text(LauncherConfig{}, true).value());
    }
    // The device case must leave the real /dev/null alone: still a character device with mode
    // 0666, neither replaced by a settings file nor given other permissions through the link. The
    // word struct is needed because the function stat hides the type of that name.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
    EXPECT_EQ(null.st_mode & 0777, 0666u);
}

// A game-data folder that is empty or relative would land under the working directory.
TEST(ConfigManager, AnEmptyOrRelativeGameDirectoryFromTheFileIsUnset) {
    for (const std::string dir : {"", "relative/dir"}) {
        SCOPED_TRACE(dir);
        // The folder has to be checked on both ways into the settings: the strict read and the
        // member-by-member migration.
        for (const bool typed : {true, false}) {
            SCOPED_TRACE(typed ? "typed read" : "migration");
            TempDir tmp;
            const fs::path path = tmp / "launcher_config.json";
            // An unknown log level sends the file through the migration instead.
            write_file(path, R"({"custom_game_directory": ")" + dir + R"(", "is_experimental": true)" +
                                 (typed ? "" : R"(, "log_level": "LOUD")") + "}");
            Recorder recorder;
            auto effects = recorder.effects();
            // The recorder's entry is replaced by the real setter, so that the check of meta_dir
            // below sees what the load does to the paths the launcher uses.
            effects.update_custom_game_dir = [](std::optional<fs::path> d) { config::update_custom_game_dir(std::move(d)); };
            ConfigManager manager(path, effects);
            ScopedCapture log;
            ASSERT_TRUE(manager.on_state_ready(nullptr).has_value());
            // The count must be 1 on both ways: the folder is reported, and a load that falls back
            // to the migration does not report it twice.
            EXPECT_EQ(log->count("Ignoring the custom game directory \"" + dir +
                                 "\" from the settings file: it is not an absolute path"),
                      1);
            EXPECT_FALSE(manager.get_config().custom_game_directory.has_value());
            EXPECT_TRUE(manager.get_config().is_experimental);
            EXPECT_EQ(config::meta_dir(), config::standard_meta_dir());
            // The folder is a process-wide setting, so it is cleared before the next round and the
            // tests that follow.
            config::update_custom_game_dir(std::nullopt);
        }
    }
}

// The strict read keeps a stored 50 as it is; pulling the value into 1 to 10 is done by the load,
// which logs it and uses 10. A file is thus corrected, while the command further down refuses such
// a number.
TEST(ConfigManager, DownloadsOutsideTheCommandRangeArePulledIn) {
    for (const char* name : {"downloads_50.json", "migrated_15.json"}) {
        SCOPED_TRACE(name);
        ManagerFixture f(name);
        ScopedCapture log;
        ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
        EXPECT_EQ(f.manager->get_config().concurrent_downloads, 10u);
        EXPECT_TRUE(log->has("is outside 1-10, using 10"));
    }
}

TEST(ConfigManager, SetConfigWaitsForTheLoad) {
    ManagerFixture f("partial.json");
    auto changed = LauncherConfig{};
    changed.check_beta_channel = true;
    // Atomic because the main thread reads it while the setter thread may be writing it.
    std::atomic<bool> done{false};
    std::thread setter([&] {
        EXPECT_TRUE(f.manager->set_config(changed).has_value());
        done = true;
    });
    // The pause gives a set_config that does not wait the time to finish or write the file. On a
    // slow machine the check may prove less, but it cannot fail for that reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(read_file(f.path), read_file(fixture("partial.json")));
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    // The join comes before the file is read, since the load finishing only lets the setter go on;
    // its save may still be under way.
    setter.join();
    EXPECT_TRUE(jr::from_text<LauncherConfig>(read_file(f.path)).value().check_beta_channel);
}

TEST(ConfigManager, SetConfigLogsChangesThenSavesThenAppliesEffectsInOrder) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    // Drops the log level recorded by the load, so the list below holds the effects of set_config
    // alone.
    f.recorder.calls.clear();
    ScopedCapture log;

    auto same = f.manager->get_config();
    // The version is not the caller's to change. A request that differs in nothing else counts as
    // no change, so it causes neither a save nor an effect.
    same.version = 7;
    ASSERT_TRUE(f.manager->set_config(same).has_value());
    EXPECT_TRUE(log->has("No config changes detected, skipping save"));
    EXPECT_TRUE(f.recorder.calls.empty());

    log->clear();
    auto next = f.manager->get_config();
    next.concurrent_downloads = 8;
    next.is_experimental = true;
    next.hooks.wrapper = "w";
    next.global_memory_settings = {1024, 2048};
    next.custom_game_directory = f.dir / "games";
    next.log_level = state::LogLevel::Trace;
    ASSERT_TRUE(f.manager->set_config(next).has_value());
    std::vector<std::string> infos;
    // Six settings change but five are announced: the log level has no "Changing" line at this
    // level. With the line about the save that makes six, in an order set by the manager and not
    // by the assignments above.
    for (const auto& m : log->messages(tandel_logging::Level::Info))
        if (m.rfind("Changing", 0) == 0 || m.rfind("Successfully saved", 0) == 0) infos.push_back(m);
    // The reference keeps the temporary alive to the end of the test. The old memory limits are
    // taken from it, so changing those defaults does not break the expected text.
    const auto& cur = LauncherConfig{};
    ASSERT_EQ(infos.size(), 6u);
    EXPECT_EQ(infos[0], "Changing experimental mode: false -> true");
    EXPECT_EQ(infos[1], "Changing concurrent downloads: 5 -> 8");
    EXPECT_EQ(infos[2], "Changing hooks: Hooks { pre_launch: None, wrapper: None, post_exit: None } -> "
                        "Hooks { pre_launch: None, wrapper: Some(\"w\"), post_exit: None }");
    EXPECT_EQ(infos[3], fmt::format("Changing global memory settings: {}MB-{}MB -> 1024MB-2048MB",
                                    cur.global_memory_settings.min, cur.global_memory_settings.max));
    EXPECT_EQ(infos[4], "Changing custom game directory: None -> Some(\"" + (f.dir / "games").string() + "\")");
    EXPECT_EQ(infos[5].rfind("Successfully saved launcher configuration to: ", 0), 0u);
    // Discord is applied although this request left its setting alone, so the effect has to bear
    // being called again with the same value.
    EXPECT_EQ(f.recorder.calls, (std::vector<std::string>{"log_level trace", "game_dir " + (f.dir / "games").string(),
                                                          "discord true"}));
    auto stored = f.manager->get_config();
    EXPECT_EQ(stored.version, 1u);
    EXPECT_EQ(jr::from_text<LauncherConfig>(read_file(f.path)).value(), stored);
}

TEST(ConfigManager, RefusedOrFailedChangesChangeNothing) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    f.recorder.calls.clear();
    const auto before = f.manager->get_config();

    auto relative = before;
    // A relative folder is refused before anything is written, with an error that names the path
    // as it was sent. The load treats the same value differently: it ignores it and goes on.
    relative.custom_game_directory = fs::path("games/mc");
    auto refused = f.manager->set_config(relative);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Invalid Input: Custom game directory must be an absolute path: games/mc");

    // A folder in the file's place makes the save fail.
    fs::remove(f.path);
    fs::create_directories(f.path / "inside");
    auto next = before;
    next.enable_discord_presence = false;
    next.log_level = state::LogLevel::Error;
    // Two levels that do not exist yet, so a leftover parent would be noticed even if the inner
    // folder had been removed again.
    next.custom_game_directory = f.dir / "elsewhere" / "games";
    ASSERT_FALSE(f.manager->set_config(next).has_value());
    // The settings in memory are replaced after a successful save and not before; otherwise the
    // launcher would run with values that the next start does not find.
    EXPECT_EQ(f.manager->get_config(), before);
    EXPECT_TRUE(f.recorder.calls.empty());
    // The game folder is made with the save: a change not saved leaves none of it.
    EXPECT_FALSE(fs::exists(f.dir / "elsewhere"));
}

// A game folder an earlier version saved that a change would now refuse (here the launcher's own
// logs) stays in use, so the profiles in it stay reachable; the log says why it would be refused.
TEST(ConfigManager, AStoredGameFolderThatWouldBeRefusedNowStaysInUse) {
    ManagerFixture f;
    const fs::path logs = config::root_dir() / "logs";
    write_file(f.path, R"({"custom_game_directory": ")" + logs.string() + R"("})");
    ScopedCapture log;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    EXPECT_EQ(f.manager->get_config().custom_game_directory, logs);
    // The first path in the message is the folder as stored, the second the protected folder with
    // its links resolved. The test resolves the root in the same way, so it also holds where the
    // root is reached through a link.
    EXPECT_TRUE(log->has("The custom game directory of the settings is used as it is, though a change to it now would be "
                         "refused: Other error: '" + logs.string() + "' cannot be used as the custom game directory: it is "
                         "inside the protected folder '" + fs::canonical(config::root_dir()).string() + "'"));
}

// The game folder a change names is locked before anything is saved: one that another launcher
// folder's launcher holds (a flock on the folder, as this launcher takes it) refuses the change
// with its name and changes nothing; a free one is held from then on, and the folder named
// before is let go.
TEST(ConfigManager, ChangingTheGameFolderTakesItsLockBeforeAnythingIsSaved) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    f.recorder.calls.clear();
    // The first folder is created so that there is something to lock. The second is left absent,
    // because set_config has to create a new game folder itself.
    const fs::path held = f.dir / "held-games", free = f.dir / "free-games";
    fs::create_directories(held);
    auto other = fakes::LockHolder::flock(held);
    ASSERT_TRUE(other.holding()) << other.failure();
    const std::string file_before = read_file(f.path);
    const auto before = f.manager->get_config();

    auto to_held = before;
    to_held.custom_game_directory = held;
    auto refused = f.manager->set_config(to_held);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Other error: Another launcher is using the folder " + held.string());
    // The refusal must come before the save, so the file, the settings in memory and the effects
    // are each checked to be untouched.
    EXPECT_EQ(read_file(f.path), file_before);
    EXPECT_EQ(f.manager->get_config(), before);
    EXPECT_TRUE(f.recorder.calls.empty());

    auto to_free = before;
    to_free.custom_game_directory = free;
    ASSERT_TRUE(f.manager->set_config(to_free).has_value());
    // A flock belongs to one opening of the folder, so a fresh attempt to take it conflicts with
    // the one the manager holds.
    EXPECT_FALSE(fakes::LockHolder::flock(free).holding());  // held by this launcher now
    // Another launcher folder naming it would now be refused as well.
    auto back = to_free;
    back.custom_game_directory.reset();
    ASSERT_TRUE(f.manager->set_config(back).has_value());
    EXPECT_TRUE(fakes::LockHolder::flock(free).holding());  // let go with the setting
}

// The start locks the game folder before the settings are loaded; the settings' owner takes the
// lock over with the load, so that a later change lets that folder go.
TEST(ConfigManager, TheStartsLockOfTheGameFolderIsTakenOverByTheLoadedSettings) {
    TempDir dir;
    const fs::path games = dir / "games";
    const fs::path file = dir / "launcher_config.json";
    write_file(file, R"({"custom_game_directory": ")" + games.string() + R"("})");
    ASSERT_EQ(state::peek_custom_game_directory(file), games);
    // Two levels are checked next: the outer one says whether the attempt itself worked, the inner
    // one whether the lock was obtained.
    auto start = utils::FolderLock::try_take(games, utils::LockFile::Without);
    ASSERT_TRUE(start && *start);
    state::keep_start_game_folder_lock(std::move(**start));
    // Clears the emptied local object, so that the handed-over lock is the one left and its
    // release depends on the manager alone.
    start->reset();
    Recorder recorder;
    ConfigManager manager(file, recorder.effects());
    ASSERT_TRUE(manager.on_state_ready(nullptr).has_value());
    EXPECT_FALSE(fakes::LockHolder::flock(games).holding());
    auto next = manager.get_config();
    next.custom_game_directory = dir / "elsewhere";
    ASSERT_TRUE(manager.set_config(next).has_value());
    // This is the proof of the takeover. Had the start's lock stayed with its first keeper, the
    // folder would still be held here although the settings have moved on.
    EXPECT_TRUE(fakes::LockHolder::flock(games).holding());
}

// The start reads the custom game directory before anything is set up, changing nothing: as the
// load keeps it, and none for a file that is missing, damaged or names no usable folder.
TEST(ConfigManager, ThePeekAtTheGameFolderReadsWhatTheLoadKeepsAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"a missing file", [](const fs::path&) {}, std::nullopt},
        {"an absolute folder",
         [](const fs::path& f) { write_file(f, R"({"custom_game_directory": "/games/mc", "is_experimental": true})"); },
         fs::path("/games/mc")},
        {"an invalid member elsewhere (the migration keeps the folder)",
         [](const fs::path& f) { write_file(f, R"({"custom_game_directory": "/games/mc", "log_level": "LOUD"})"); },
         fs::path("/games/mc")},
        {"none set", [](const fs::path& f) { write_file(f, R"({"custom_game_directory": null})"); }, std::nullopt},
        {"a relative folder", [](const fs::path& f) { write_file(f, R"({"custom_game_directory": "games"})"); },
         std::nullopt},
        {"an empty folder", [](const fs::path& f) { write_file(f, R"({"custom_game_directory": ""})"); }, std::nullopt},
        {"not a text", [](const fs::path& f) { write_file(f, R"({"custom_game_directory": 7})"); }, std::nullopt},
        {"not JSON", [](const fs::path& f) { write_file(f, "{custom_game_directory"); }, std::nullopt},
        {"not UTF-8", [](const fs::path& f) { write_file(f, "{\"custom_game_directory\": \"/g\xff\"}"); },
         std::nullopt},
        {"a FIFO (never waited on)", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "launcher_config.json";
        c.make(file);
        // Taken after the case has made its file and compared after the peek, so a backup, a saved
        // default or a set-aside copy would show up, each of which a real load may produce.
        const std::string listing = fs_fixture::tree_listing(dir.path());
        ScopedCapture log;
        EXPECT_EQ(state::peek_custom_game_directory(file), c.expected);
        EXPECT_EQ(fs_fixture::tree_listing(dir.path()), listing);
        // The peek is silent even for damaged files; reporting them is left to the load that
        // follows.
        EXPECT_TRUE(log->lines().empty());
    }
}

TEST(ConfigCommand, SetLauncherConfigChecksDownloadsAndAnswersWhatWasSent) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->on_state_ready(nullptr).has_value());
    struct Case {
        std::uint64_t downloads;
        bool ok;
    };
    // Both ends of the range and the first value beyond each: 1 and 10 are accepted, 0 and 11 are
    // refused with the number in the message.
    for (const auto& c : {Case{0, false}, Case{1, true}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(c.downloads);
        auto sent = jr::to_value(LauncherConfig{});
        sent["concurrent_downloads"] = c.downloads;
        sent["version"] = 3;  // the stored version stays, the answer echoes what was sent
        // Going through text gives a plain nlohmann::json, whose objects sort their keys by name.
        // The field order expected in the answer can thus come from the record alone and not from
        // the arguments.
        nlohmann::json args = {{"config", nlohmann::json::parse(sent.dump())}};
        auto answer = commands::set_launcher_config_on(*f.manager, args);
        ASSERT_EQ(answer.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(CommandError::from(answer.error()).message,
                      fmt::format("Other error: Concurrent downloads must be between 1 and 10 (got: {})", c.downloads));
            continue;
        }
        // The record's keys in field order, as the file has them.
        auto expected = LauncherConfig{};
        expected.concurrent_downloads = c.downloads;
        expected.version = 3;
        EXPECT_EQ(commands::answer_text(*answer), state::config_to_text(expected, false).value());
        EXPECT_EQ(f.manager->get_config().version, 1u);
        // The same record now serves for the getter, which answers with the stored version 1 where
        // the setter echoed the 3 that was sent.
        expected.version = 1;
        EXPECT_EQ(commands::answer_text(commands::get_launcher_config_on(*f.manager).value()),
                  state::config_to_text(expected, false).value());
    }
}

}  // namespace
