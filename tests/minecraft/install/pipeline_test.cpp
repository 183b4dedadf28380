// The installation pipeline end to end against the fixture: a cold install, a warm one
// (also with the server gone), the fault table and the Java choice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <map>

#include <fstream>

#include "utils/download_utils.hpp"
#include "minecraft/downloads/logging_config_download.hpp"
#include "minecraft/downloads/mc_natives_download.hpp"
#include "minecraft/downloads/tandel_natives_download.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "minecraft/install/pipeline_fixture.hpp"
#include "utils/backup_utils.hpp"
#include "utils/hash_utils.hpp"
#include "support/ui_fixture.hpp"
#include "sync/account_pack.hpp"
#include "utils/utf8_utils.hpp"
#include "utils/fake_java.hpp"
#include "utils/java_detector.hpp"

namespace fs = std::filesystem;
namespace inst = minecraft::installer;
using state_test::read_file;
using state_test::write_file;

namespace {

// What one call of the environment's launch callback received, copied into the fixture. Tests
// judge the hand-over from these records, so no game process has to run.
struct Launched {
    minecraft::installer::MinecraftLauncher launcher;
    minecraft::installer::MinecraftLaunchParameters params;
    std::string version;
};

// The fixture holds what the callbacks of env() read and write: they capture `this`, so an
// environment must not outlive the test object. A test changes `profile`, calls
// install_minecraft_version with request() and env(), then reads `launched`, `summary`, the events
// and the log.
struct Pipeline : pipeline_test::InstallStateTest {
    std::vector<Launched> launched;
    state::profile_state::Profile profile;
    // Points at the summary of the latest env() call, since env() puts a new one here. After a
    // second run the first run's counts are gone unless the test kept its own pointer.
    std::shared_ptr<inst::LaunchSummary> summary;

    Pipeline() : InstallStateTest(5, false) {}

    void SetUp() override {
        InstallStateTest::SetUp();
        // A failed ASSERT in the base SetUp leaves that function alone, not this one, so the fatal
        // state is asked for here before the setup goes on.
        if (HasFatalFailure()) return;
        profile.name = "Test";
        profile.path = "test";
        profile.game_version = "1.20.1";
        // The second number is the maximum: it comes back as memory_max_mb 3000 in the cold
        // install test, and a standard profile replaces it with the global value.
        profile.settings.memory = {512, 3000};
        profile.settings.resolution = state::profile_state::WindowSize{800, 600};
        profile.settings.extra_game_args = {"--demo"};
        // The uneven spaces are deliberate input: the cold install expects exactly "-Xss2M" and
        // "-Dfoo=bar" from this text, with no empty arguments from the leading, doubled or
        // trailing spaces.
        profile.settings.custom_jvm_args = "  -Xss2M   -Dfoo=bar ";
    }
    // An empty `sub` adds no folder, giving root/meta. A named one, such as "case3", gives
    // root/case3/meta, a tree of its own in which nothing is cached yet.
    fs::path meta(const std::string& sub = "") const { return root.path() / sub / "meta"; }

    inst::InstallEnvironment env(const std::string& sub = "") {
        inst::InstallEnvironment e;
        e.state = st;
        e.meta_dir = meta(sub);
        e.java_dir = meta(sub) / "java";
        // This folder and the instance folders below do not depend on `sub`, so runs with
        // different metadata trees still share the player's game folder and the instance.
        e.minecraft_dir = root.path() / "home" / ".minecraft";
        // The profile is read when the pipeline asks, not when env() is called, so a change a test
        // makes between the two still counts. Any other id gets the not-found error.
        e.get_profile = [this](const base::Uuid& id) -> Result<inst::Profile> {
            if (id != profile.id) return Err(AppError::profile_not_found(id));
            return profile;
        };
        e.instance_path = [this](const inst::Profile& p) -> Result<fs::path> { return root.path() / "profiles" / p.path; };
        // Stands in for the start of the game: it records the arguments and reports success. The
        // records pile up over runs until a test clears `launched`.
        e.launch = [this](const inst::MinecraftLauncher& l, const minecraft::dto::PistonMeta& m,
                          inst::MinecraftLaunchParameters params, const inst::Profile&) -> Result<void> {
            launched.push_back({l, std::move(params), m.id});
            return {};
        };
        // The fixture and the environment share one summary, so the pipeline fills in what the
        // test reads afterwards. A new one per call keeps the counts of a warm run apart from
        // those of the cold run before it.
        summary = std::make_shared<inst::LaunchSummary>();
        e.summary = summary;
        return e;
    }
    // The version is passed apart from the profile, whose game_version stays 1.20.1. That lets the
    // fault table ask for a version the manifest lacks without changing the profile.
    inst::InstallRequest request(std::string version = "1.20.1", std::string loader = "vanilla") const {
        return request_for(profile, std::move(version), std::move(loader));
    }
    // Changes the hook in a copy of the current configuration and stores the whole back, so other
    // settings survive. nullopt takes the hook away. A failed ASSERT here ends this helper, while
    // the calling test runs on but is marked as failed.
    void set_hook(std::optional<std::string> hook) {
        auto c = st->config_manager->get_config();
        c.hooks.pre_launch = std::move(hook);
        ASSERT_TRUE(st->config_manager->set_config(c).has_value());
    }
    // Serves the version JSON as it stands now. A test that edits game.version_json has to call
    // this afterwards, because the route holds text dumped earlier.
    void reroute_version_json() {
        server.route("GET", "/v1/packages/" + game.version_id + ".json", fakes::Response::json(game.version_json.dump()));
    }
};

TEST_F(Pipeline, ColdInstallPlacesEveryFileOnceAndHandsOver) {
    auto r = inst::install_minecraft_version(request(), env());
    ASSERT_TRUE(r.has_value()) << r.error().message();

    for (const auto& [rel, body] : game.library_files) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(read_file(meta() / "libraries" / rel), body);
    }
    EXPECT_EQ(read_file(meta() / "versions" / "1.20.1" / "1.20.1.jar"), game.client_jar);
    const fs::path natives = meta() / "natives" / "1.20.1";
    // Two of the names lie in subfolders, so this also shows that extraction keeps the folders
    // inside an archive, while META-INF is left out below.
    for (const char* f : {"liblwjgl.so", "sub/libsub.so", "libglfw.so", "linux/x64/libnested.so"}) EXPECT_TRUE(fs::exists(natives / f)) << f;
    EXPECT_FALSE(fs::exists(natives / "META-INF"));
    // rfind with position 0 finds a match at the start or nowhere, so comparing with 0 means
    // "begins with". The hash file must open with the fingerprint of the library list, followed by
    // a line for libglfw.so; what comes after that is left open.
    EXPECT_EQ(read_file(natives / ".natives_hash").rfind(
                  minecraft::downloads::mc_natives_download::MinecraftNativesDownloadService::compute_natives_fingerprint(
                      game.meta.libraries, "linux", "x86") + "\nlibglfw.so:", 0),
              0u);
    EXPECT_EQ(read_file(meta() / "assets" / "indexes" / "5.json"), game.index_json);
    // An object lies in a folder named after the first two characters of its hash: "ab12..." is
    // stored as objects/ab/ab12...
    for (const auto& [hash, content] : game.objects)
        EXPECT_EQ(read_file(meta() / "assets" / "objects" / hash.substr(0, 2) / hash), content);
    const fs::path tdx = meta() / "assets" / "log_configs" / "tdx-client-1.12.xml";
    EXPECT_NE(read_file(tdx).find(std::string(minecraft::downloads::logging_config_download::kPatternLayout)), std::string::npos);
    const fs::path java = meta() / "java" / "zulu_17" / "bin" / "java";
    struct stat sj{};
    // ASSERT rather than EXPECT, since the mode read next means nothing if stat failed.
    ASSERT_EQ(::stat(java.c_str(), &sj), 0);
    // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
    // sticky. The binary must therefore be exactly rwxr-xr-x, without which the runtime could not
    // be started.
    EXPECT_EQ(sj.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::exists(meta() / "java" / "zulu_17" / ".complete"));
    EXPECT_FALSE(fs::exists(meta() / "java" / "zulu_17" / "java.tar.gz"));

    // Exactly one request per path: a file fetched by two steps, or a needless retry, would show
    // up here as 2.
    for (const auto& [path, n] : install_fixture::request_counts(server)) EXPECT_EQ(n, 1) << path;

    // Events, in order, one line per (type, progress) change of a step; Java's, made ready
    // beside the downloads, in their own order.
    std::vector<std::pair<std::string, double>> seen, java_seen;
    // Two lists are built because Java's events may fall anywhere among the others. One list in
    // arrival order would differ from run to run.
    for (const auto& e : events()) {
        EXPECT_EQ(e["target_id"], profile.id.to_string());
        const std::pair<std::string, double> item{e["event_type"].get<std::string>(), e["progress"].get<double>()};
        if (item.first == "reusing_minecraft_assets") continue;  // the reuse phase's own
        if (item.first == "installing_java") {
            java_seen.push_back(item);
            continue;
        }
        // Keeps the first asset event and the one at exactly 1.0. With 0.05, 0.4, 0.7 and 1.0
        // arriving in a row, 0.05 and 1.0 remain, so the expected list does not depend on how
        // often the download reports.
        if (item.first == "downloading_assets" && !seen.empty() && seen.back().first == "downloading_assets" &&
            item.second != 1.0)
            continue;  // the step's inner progress
        seen.push_back(item);
    }
    EXPECT_EQ(java_seen, (std::vector<std::pair<std::string, double>>{{"installing_java", 0.0}, {"installing_java", 1.0}}));
    // The whole sequence is compared, so a step that is missing, moved or reported twice fails.
    // syncing_mods stands here as two full pairs from 0 to 1, and both are required.
    const std::vector<std::pair<std::string, double>> expected = {
        {"syncing_packs", 0.0},         {"syncing_packs", 1.0},
        {"downloading_libraries", 0.0}, {"downloading_libraries", 1.0},
        {"extracting_natives", 0.0}, {"extracting_natives", 1.0}, {"downloading_assets", 0.05},   {"downloading_assets", 1.0},
        {"downloading_client", 0.0}, {"downloading_client", 1.0}, {"downloading_mods", 0.0},      {"downloading_mods", 1.0},
        {"syncing_mods", 0.0},       {"syncing_mods", 1.0},       {"syncing_mods", 0.0},          {"syncing_mods", 1.0},
        {"launching_minecraft", 0.0}, {"launching_minecraft", 1.0}};
    EXPECT_EQ(seen, expected);

    // Has to stop the test when it fails, as the next line takes a reference to element 0.
    ASSERT_EQ(launched.size(), 1u);
    const auto& l = launched[0];
    EXPECT_EQ(l.launcher.java_path, java);
    EXPECT_EQ(l.launcher.game_directory, root.path() / "profiles" / "test");
    EXPECT_TRUE(fs::is_directory(l.launcher.game_directory));
    EXPECT_EQ(l.params.main_class, "GameMain");
    EXPECT_EQ(l.params.memory_max_mb, 3000u);
    EXPECT_EQ(l.params.window_size, (std::pair<std::uint32_t, std::uint32_t>{800, 600}));
    EXPECT_EQ(l.params.game_args, std::vector<std::string>{"--demo"});
    // The order counts too: the profile's own arguments come first, and the log4j option follows,
    // naming the tdx- file checked above rather than the plain downloaded one.
    EXPECT_EQ(l.params.jvm_args,
              (std::vector<std::string>{"-Xss2M", "-Dfoo=bar", "-Dlog4j.configurationFile=" + tdx.string()}));
    EXPECT_EQ(l.params.profile_id, profile.id);

    std::vector<std::string> phases;
    for (const auto& [name, ms] : summary->phases())
        if (name != "java") phases.push_back(name);
    // The loop dropped any phase called "java", so a difference of one proves that it was recorded
    // exactly once: 11 names in the list below, 12 in the summary.
    EXPECT_EQ(summary->phases().size(), phases.size() + 1);  // Java's, timed beside the others
    // A vanilla run installs no loader; its (empty) mod steps still run.
    EXPECT_EQ(phases, (std::vector<std::string>{"sync packs", "libraries", "natives", "assets", "tdx assets", "client", "profile mods", "resolve",
                                                "sync mods", "log4j", "launch"}));
    EXPECT_EQ(summary->libraries->downloaded, game.library_files.size());
    EXPECT_EQ(summary->client->downloaded, 1u);
    EXPECT_EQ(summary->assets->downloaded, 5u);
}

// A warm run also writes nothing to flush: no step marker, no fsync, no syncfs, and the
// metadata it fetched again, being the same, is not rewritten.
TEST_F(Pipeline, WarmRunFetchesNoGameFileAndWorksWithTheServerGone) {
    ASSERT_TRUE(inst::install_minecraft_version(request(), env()).has_value());
    // The metadata cache's files by identity: a rewrite renames a new inode into place.
    auto cache_files = [&] {
        // Maps a file name to its inode and modification time. The inode gives away a file
        // replaced by renaming, the time one that was written in place.
        std::map<std::string, std::pair<ino_t, std::int64_t>> files;
        for (const auto& entry : fs::directory_iterator(meta() / "minecraft_cache")) {
            struct stat s{};
            EXPECT_EQ(::stat(entry.path().c_str(), &s), 0);
            // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become
            // 2000000005. The widening to 64 bits comes before the multiplication, which would
            // overflow a 32-bit time.
            files[entry.path().filename().string()] = {s.st_ino, std::int64_t{s.st_mtim.tv_sec} * 1'000'000'000 + s.st_mtim.tv_nsec};
        }
        return files;
    };
    const auto cached = cache_files();
    EXPECT_EQ(cached.size(), 2u);  // the manifest and the version JSON
    // From here on, requests and log lines belong to the warm run. Without this the cold run's
    // downloads would fail the path check further down.
    server.clear_requests();
    log->clear();
    // The cold run's own flushes end in the background; they are not the warm run's.
    ASSERT_TRUE(utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
    // The counters are static and hold what earlier runs added, so two readings are compared
    // instead of expecting zero.
    const auto flushes = utils::download_utils::DownloadBatch::flush_counts();
    auto r = inst::install_minecraft_version(request(), env());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The warm run's commits may also end in the background. Reading the counters before they are
    // done could miss a late flush and let the test pass wrongly.
    ASSERT_TRUE(utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
    const auto after = utils::download_utils::DownloadBatch::flush_counts();
    EXPECT_EQ(after.markers, flushes.markers);
    EXPECT_EQ(after.files, flushes.files);
    EXPECT_EQ(after.filesystems, flushes.filesystems);
    // The cache hits refresh both documents in the background; the same bytes stay unwritten.
    auto refreshed = [&](const std::string& unchanged, const std::string& written) {
        // Waits for either outcome, so a wrong rewrite is noticed at once instead of after the
        // full 60 seconds. The second half then decides which of the two it was.
        return state_test::eventually([&] { return log->has(unchanged) || log->has(written); }, std::chrono::seconds(60)) &&
               log->has(unchanged);
    };
    EXPECT_TRUE(refreshed("Minecraft version manifest cache unchanged: ", "Cached Minecraft version manifest: "));
    EXPECT_TRUE(refreshed("Piston Meta cache unchanged: ", "Cached Piston Meta: "));
    EXPECT_FALSE(log->has("Cached Minecraft version manifest: "));
    EXPECT_FALSE(log->has("Cached Piston Meta: "));
    // Has to come after both refreshes were seen to end. Earlier, the files would look the same
    // simply because the background work had not reached them.
    EXPECT_EQ(cache_files(), cached);
    // Permits the two metadata documents and nothing else. Their number is left open, since the
    // background refresh decides when they are asked for.
    for (const auto& req : server.requests())
        EXPECT_TRUE(req.path == "/mc/game/version_manifest.json" || req.path == "/v1/packages/1.20.1.json") << req.path;
    EXPECT_TRUE(log->has("Natives already up to date for 1.20.1, skipping extraction"));
    EXPECT_TRUE(log->has("Found existing Java installation at: "));
    EXPECT_EQ(summary->libraries->downloaded + summary->client->downloaded + summary->assets->downloaded, 0u);
    EXPECT_EQ(summary->libraries->reused, game.library_files.size());
    EXPECT_EQ(summary->client->reused, 1u);
    EXPECT_EQ(summary->assets->reused, 5u);

    // Stopped after the refreshes were awaited, so none of them is cut off. The third run must
    // then manage with what lies on disk.
    server.stop();
    auto offline = inst::install_minecraft_version(request(), env());
    ASSERT_TRUE(offline.has_value()) << offline.error().message();
    // The cold, the warm and the offline run; `launched` is not cleared in this test.
    EXPECT_EQ(launched.size(), 3u);
}

// Each row gets a metadata tree of its own, so a file fetched by an earlier row cannot hide a
// fault. Server, configuration and instance folder are shared, which is why the loop puts them
// back in order before arranging the next fault.
TEST_F(Pipeline, FaultTable) {
    const std::string lib = "com/example/lib/1.0/lib-1.0.jar";
    const std::string missing_object = game.objects.begin()->first;
    const fs::path script = root.path() / "hook.sh";
    const fs::path args_file = root.path() / "hook-args.txt";
    // Writes the arguments it was given, each in brackets. The row whose hook text has two spaces
    // before "a" expects "[][a]": the text is cut at every single space, so the gap between the
    // two becomes an empty argument.
    state_test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + args_file.string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    const fs::path fail = root.path() / "fail.sh";
    state_test::write_file(fail, "#!/bin/sh\nexit 3\n");
    ::chmod(fail.c_str(), 0755);

    // One fault: `arrange` sets it up after the common reset, `error` tells the outcome, `check`
    // looks at what the run left behind. Version and loader stand last with defaults, so that most
    // rows can leave them out.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;  // prefix of the display text; empty: success
        std::function<void(const std::string& sub)> check;
        std::string version = "1.20.1";
        std::string loader = "vanilla";
    };
    // The lambdas capture the locals above and the fixture by reference, which holds because the
    // table is built and used up within this test.
    std::vector<Case> cases = {
        {"version not in the manifest", [] {}, "Version not found: Version 1.20.2 not found",
         [&](const std::string&) {
             // An unknown version has to fail before Java is begun, or the player would wait for a
             // runtime that no game uses.
             for (const auto& e : events()) EXPECT_NE(e["event_type"], "installing_java");
         },
         "1.20.2"},
        {"loader text with a capital", [] {}, "Unknown error: Unbekannter Modloader: Fabric",
         [&](const std::string&) { EXPECT_TRUE(events().empty()); }, "1.20.1", "Fabric"},
        {"library with a wrong body",
         [&] { server.route("GET", "/libraries/" + lib, fakes::Response::bytes("wrong body")); }, "Download error: ",
         // A whole body that fails its hash would fail the same way again: asked once.
         [&](const std::string&) { EXPECT_EQ(server.requests_to("/libraries/" + lib).size(), 1u); }},
        {"two 500s, then the library",
         [&] {
             // The answers are given in turn: two failures, then the true body. The check wants 3
             // requests, so the download kept trying after the second 500.
             server.route("GET", "/libraries/" + lib,
                          {fakes::Response::status_only(500), fakes::Response::status_only(500),
                           fakes::Response::bytes(game.library_files.at(lib))});
         },
         "", [&](const std::string&) { EXPECT_EQ(server.requests_to("/libraries/" + lib).size(), 3u); }},
        {"one asset object missing",
         [&] { server.route("GET", "/resources/" + missing_object.substr(0, 2) + "/" + missing_object, fakes::Response::status_only(404)); },
         "Download error: Failed to download asset ",
         [&](const std::string& sub) {
             // One missing object must not stop the rest: every other object is in place although
             // the run as a whole fails.
             for (const auto& [hash, c] : game.objects)
                 EXPECT_EQ(fs::exists(meta(sub) / "assets" / "objects" / hash.substr(0, 2) / hash), hash != missing_object);
             // The flag is set by the event with this message, and its progress must be 0.9, so a
             // step that ended with errors does not show itself as complete.
             bool at_09 = false;
             for (const auto& e : events())
                 if (e["message"] == "Asset download completed with 1 errors") at_09 = e["progress"] == 0.9;
             EXPECT_TRUE(at_09);
         }},
        {"Zulu answer without url", [&] { game.zulu_answer = "{}"; game.serve(); },
         "Java download error: Failed to parse Zulu API response: ",
         [&](const std::string& sub) { EXPECT_FALSE(fs::exists(meta(sub) / "java" / "zulu_17")); }},
        {"runtime archive without java",
         [&] {
             // A sound archive that unpacks well but has no java binary in it. The check then
             // wants no zulu_17 folder at all, so a later run cannot take the remains for an
             // installed runtime.
             game.runtime_tgz = install_fixture::make_tar_gz({{install_fixture::TarEntry::Kind::File, "jre/lib/x", "x"}});
             game.serve();
         },
         "Java download error: Failed to find Java binary",
         [&](const std::string& sub) { EXPECT_FALSE(fs::exists(meta(sub) / "java" / "zulu_17")); }},
        {"client larger than any disk",
         [&] {
             // 2 to the power of 50 is 1,125,899,906,842,624 bytes. The shift is done in 64 bits,
             // as it would overflow an int. The size is merely declared, and the check proves that
             // the space was judged before the client was requested.
             game.version_json["downloads"]["client"]["size"] = std::int64_t{1} << 50;
             reroute_version_json();
         },
         "Insufficient disk space",
         [&](const std::string&) { EXPECT_EQ(server.requests_to(game.kClientPath).size(), 0u); }},
        {"logging configuration unreachable on a fresh root",
         [&] { server.route("GET", game.kLogConfigPath, fakes::Response::status_only(404)); }, "Download error: ",
         [&](const std::string&) {}},
        {"hook exits with 3", [&] { set_hook(fail.string()); }, "Other error: Pre-launch hook failed with exit code: 3",
         [&](const std::string&) { EXPECT_TRUE(launched.empty()); }},
        {"hook with two spaces", [&] { set_hook(script.string() + "  a"); }, "",
         [&](const std::string&) { EXPECT_EQ(read_file(args_file), "[][a]"); }},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number makes the folder unique: case0, case1 and so on.
        const std::string sub = "case" + std::to_string(i++);
        sink->clear();
        launched.clear();
        server.clear_requests();
        game.zulu_answer.reset();
        game.runtime_tgz = install_fixture::artifacts().runtime_tgz;
        // The order matters: first the fixture's values are put back, then serve() publishes them,
        // then the hook is taken away, and last the row's own fault is laid over it. Calling
        // serve() after arrange() could wipe out the fault.
        game.serve();
        set_hook(std::nullopt);
        c.arrange();
        auto r = inst::install_minecraft_version(request(c.version, c.loader), env(sub));
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error().message();
        } else {
            // Stops here on an unexpected success, since the next line reads an error that would
            // not exist.
            ASSERT_FALSE(r.has_value());
            // Compares the beginning alone, so a row need not spell out paths, addresses or parser
            // details that follow the fixed text.
            EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
        }
        c.check(sub);
    }
}

// The counterpart of the fault table's row on a fresh root, where the same 404 ends the run. Here
// an earlier run has left its files, and the launch must go through.
TEST_F(Pipeline, CachedLoggingConfigurationIsUsedWhenTheFileIsUnreachable) {
    ASSERT_TRUE(inst::install_minecraft_version(request(), env()).has_value());
    server.route("GET", game.kLogConfigPath, fakes::Response::status_only(404));
    // With this file still in place, the second run would have no reason to ask the server and the
    // 404 would go unnoticed. The rest of the folder stays as the first run left it.
    fs::remove(meta() / "assets" / "log_configs" / "client-1.12.xml");
    log->clear();
    ASSERT_TRUE(inst::install_minecraft_version(request(), env()).has_value());
    // The text ends at the open bracket because the reason behind it is not part of what is
    // tested.
    EXPECT_TRUE(log->has("[Logging Config] " + server.url(game.kLogConfigPath) + " unreachable ("));
}

TEST_F(Pipeline, CustomJavaIsUsedWhenNewEnoughElseTheManagedRuntime) {
    // Two steps up from the binary: for /x/bin/java this is /x. The profile is thus given the
    // folder of a Java, while the launch is expected to use bin/java inside it.
    const fs::path jdk = install_fixture::machine_java17().parent_path().parent_path();
    struct Case {
        const char* name;
        bool use;
        std::optional<std::string> path;
        int required;
        bool custom_used;
    };
    const std::vector<Case> cases = {
        {"folder of a Java 17", true, jdk.string(), 17, true},
        {"switched off", false, jdk.string(), 17, false},
        {"flag without a path", true, std::nullopt, 17, false},
        {"path that names nothing", true, (root.path() / "nothing").string(), 17, false},
        {"too old for the version", true, jdk.string(), 21, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The needed Java version is part of what the server offers, so it has to be published
        // again before the run reads it.
        game.java_major = c.required;
        game.serve();
        if (c.required == 21) {
            // The managed runtime of 21 is the same fixture archive.
        }
        profile.settings.use_custom_java_path = c.use;
        profile.settings.java_path = c.path;
        launched.clear();
        log->clear();
        // A new metadata tree per row, as a zulu_17 left by an earlier row would otherwise be
        // found instead of installed.
        auto r = inst::install_minecraft_version(request(), env("java" + std::to_string(i++)));
        ASSERT_TRUE(r.has_value()) << r.error().message();
        ASSERT_EQ(launched.size(), 1u);
        if (c.custom_used) {
            EXPECT_EQ(launched[0].launcher.java_path, jdk / "bin" / "java");
        } else {
            EXPECT_EQ(launched[0].launcher.java_path.filename(), "java");
            // The managed binary lies at zulu_N/bin/java, so two steps up give the folder whose
            // name tells the version: zulu_21 in the last row.
            EXPECT_EQ(launched[0].launcher.java_path.parent_path().parent_path().filename(),
                      "zulu_" + std::to_string(c.required));
        }
        EXPECT_EQ(log->has("Custom Java version 17 is lower than required version 21. Downloading Java..."), c.required == 21);
        // The line is logged once the switch is on and a path is set, even if that path names
        // nothing or its Java is too old. It is no proof of use, which is why the launched path is
        // checked apart from it.
        EXPECT_EQ(log->has("Using custom Java path from profile"), c.use && c.path.has_value());
    }
}

// The custom Java's probe is not repeated while the binary is unchanged.
TEST_F(Pipeline, UnchangedCustomJavaIsProbedOncePerBuild) {
    // The place of the probe cache is a setting shared by the process, so it must be undone before
    // other tests run.
    utils::java_detector::set_probe_cache_file(root.path() / "cache" / "java_probes.json");
    // Undone in a destructor, so it also happens when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { utils::java_detector::set_probe_cache_file(std::nullopt); }
    } restore;
    const fs::path runs = root.path() / "probes.txt";
    const fs::path java = root.path() / "custom" / "bin" / "java";
    fake_java::write_script(java, "echo run >> '" + runs.string() + "'\n"
                                  "echo 'openjdk version \"17.0.9\" 2024-01-16' >&2\n"
                                  "echo 'OpenJDK 64-Bit Server VM' >&2\n");
    // No file yet means that nothing was probed, which counts as 0.
    auto probes = [&] {
        const std::string text = fs::exists(runs) ? read_file(runs) : "";
        return std::count(text.begin(), text.end(), '\n');
    };
    profile.settings.use_custom_java_path = true;
    profile.settings.java_path = java.string();
    // The first launch probes, the second takes the stored answer, and the third probes again
    // because the file was touched: 1, 1 and 2 lines.
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        if (launch == 3) {
            // Leaves the access time alone and moves the modification time 60 seconds ahead, so it
            // surely differs even where file times are coarse. The content is the same, so the
            // changed time is enough to call for a new probe.
            const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, java.c_str(), later, 0), 0);
        }
        launched.clear();
        auto r = inst::install_minecraft_version(request(), env());
        ASSERT_TRUE(r.has_value()) << r.error().message();
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].launcher.java_path, java);
        EXPECT_EQ(probes(), launch == 3 ? 2 : 1);
    }
}

TEST_F(Pipeline, StandardProfilesUseTheGlobalSettings) {
    auto c = st->config_manager->get_config();
    c.global_memory_settings.max = 5000;
    c.global_custom_jvm_args = "-Dglobal=1";
    ASSERT_TRUE(st->config_manager->set_config(c).has_value());
    // With this flag the profile's own maximum of 3000 and its "-Xss2M" must give way to the
    // global 5000 and "-Dglobal=1", though the profile still carries them.
    profile.is_standard_version = true;
    ASSERT_TRUE(inst::install_minecraft_version(request(), env()).has_value());
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].params.memory_max_mb, 5000u);
    EXPECT_EQ(launched[0].params.jvm_args.front(), "-Dglobal=1");
    EXPECT_TRUE(log->has("Adding custom JVM arguments from global settings: [\"-Dglobal=1\"]"));
}

// The player's own game data goes into a standard profile's empty folder before the libraries
// (while Java is made ready beside them), from the folder the install environment names
// (never the real home's).
TEST_F(Pipeline, FirstStartImportRunsBeforeTheLibraries) {
    // The same folder that env() sets as minecraft_dir; the two must agree or there would be
    // nothing to import.
    const fs::path home_game = root.path() / "home" / ".minecraft";
    fs::create_directories(home_game / "saves" / "World");
    write_file(home_game / "options.txt", "fov:0.5\n");
    write_file(home_game / "saves" / "World" / "level.dat", "level");
    profile.is_standard_version = true;
    auto r = inst::install_minecraft_version(request(), env());
    ASSERT_TRUE(r.has_value()) << r.error().message();

    const fs::path instance = root.path() / "profiles" / "test";
    EXPECT_EQ(read_file(instance / "options.txt"), "fov:0.5\n");
    EXPECT_EQ(read_file(instance / "saves" / "World" / "level.dat"), "level");
    std::vector<std::string> order;
    std::vector<double> import_progress;
    for (const auto& e : events()) {
        const std::string type = e["event_type"].get<std::string>();
        if (type == "copying_initial_data") import_progress.push_back(e["progress"].get<double>());
        // Repeats in a row are folded into one entry, so A A B A becomes A B A. A type can come
        // back when Java's events fall between two of its own, hence the separate search for the
        // first and the last place.
        if (order.empty() || order.back() != type) order.push_back(type);
    }
    ASSERT_FALSE(import_progress.empty());
    EXPECT_EQ(import_progress.back(), 1.0);
    // A type that did not occur gives order.size(), one past the last index. The first check below
    // uses this to prove that Java's events were there.
    const auto first = [&](const std::string& type) { return std::find(order.begin(), order.end(), type) - order.begin(); };
    // Turns a reverse position into an index: with 4 entries and a match at index 2, rend is 3
    // steps away, minus 1 gives 2. A missing type gives -1, which is less than any index, so the
    // import's events are asserted to exist beforehand.
    const auto last = [&](const std::string& type) {
        return order.rend() - std::find(order.rbegin(), order.rend(), type) - 1;
    };
    EXPECT_LT(first("installing_java"), static_cast<std::ptrdiff_t>(order.size()));
    EXPECT_LT(last("copying_initial_data"), first("syncing_packs"));
    EXPECT_LT(last("syncing_packs"), first("downloading_libraries"));
    ASSERT_EQ(launched.size(), 1u);
}

// A profile of a curated pack with a maker token: the step after the game assets puts the
// group's files into the instance, counted under "tdx assets", and the client step follows.
TEST_F(Pipeline, TheMakersClientAssetsFollowTheGameAssets) {
    integrations::tandel_packs::TandelModpacksConfig config;
    config.packs["pack"].display_name = "Pack";
    // The group name appears again in both routes below: in the path of its file list and in that
    // of the file itself.
    config.packs["pack"].assets = {"grp"};
    st->tandel_pack_manager->set_config(config);
    const std::string body = "a texture";
    // Hash and size in the served list have to fit the body: "a texture" is 9 bytes long.
    const std::string hash = utils::hash_utils::calculate_sha1_from_bytes(std::string_view(body));
    server.route("GET", "/api/v1/launcher/pack/grp",
                 fakes::Response::json(R"({"objects":{"tex/a.png":{"hash":")" + hash + R"(","size":9}}})"));
    server.route("GET", "/assets/grp/assets/tex/a.png", fakes::Response::bytes(body));
    // Both services point at the one test server; their paths, /api/v1/launcher and /assets, keep
    // them apart.
    utils::Endpoints::set("maker_api", server.base_url());
    utils::Endpoints::set("maker_cdn", server.base_url());
    utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/launcher"));  // the catalogue refresh: 404
    profile.selected_tandel_pack_id = "pack";
    auto req = request();
    // The token goes in with the request, not the profile. The profile contributes the chosen
    // pack, and this step needs both.
    state::Credentials credentials;
    credentials.id = base::Uuid::new_v4();
    credentials.tandel_credentials.production = state::TandelToken{"token"};
    req.credentials = credentials;

    auto r = inst::install_minecraft_version(req, env());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(read_file(root.path() / "profiles" / "test" / "TandelClient" / "assets" / "tex" / "a.png"), body);
    EXPECT_EQ(summary->tdx_assets->downloaded, 1u);
    std::vector<std::string> order;
    for (const auto& e : events()) {
        const std::string type = e["event_type"].get<std::string>();
        if (order.empty() || order.back() != type) order.push_back(type);
    }
    // A missing type gives order.size(), so these comparisons speak of order alone. That the step
    // ran is shown by the file and the count above.
    const auto at = [&](const std::string& type) { return std::find(order.begin(), order.end(), type) - order.begin(); };
    EXPECT_LT(at("downloading_assets"), at("downloading_tandel_client_assets"));
    EXPECT_LT(at("copying_tandel_client_assets"), at("downloading_client"));
    std::vector<std::string> phases;  // Java's phase is timed beside the downloads
    for (const auto& [name, ms] : summary->phases())
        if (name != "java") phases.push_back(name);
    // Not merely later but directly next: the index of "tdx assets" must be that of "assets" plus
    // one.
    EXPECT_EQ(std::find(phases.begin(), phases.end(), "tdx assets") - phases.begin(),
              std::find(phases.begin(), phases.end(), "assets") - phases.begin() + 1);
}

// The media bundle is started beside the run and never awaited: with its jar held back, the
// game is handed over first and the bundle lands afterwards.
TEST_F(Pipeline, TheMediaBundleLandsAfterTheLaunch) {
    namespace tn = minecraft::downloads::tandel_natives_download;
    const std::string jar = install_fixture::make_zip({{"org/x/linux-x86_64/libavcodec.so.61", "AVCODEC"}});
    // Starts from the real bundle and swaps the source and the artifacts, so the remaining fields
    // stay those used in production.
    tn::NativeBundle bundle = tn::FFMPEG_BUNDLE();
    bundle.repository = server.url("/maven2");
    // The group, name, version and classifier yield the path served below,
    // org/x/x/1/x-1-linux-x86_64.jar. The SHA-256 is computed from the jar made above, so both
    // change together.
    bundle.artifacts = {tn::NativeArtifact{"org.x", "x", "1", {{"linux-x86_64", utils::hash_utils::calculate_sha256_from_bytes(std::string_view(jar))}}}};
    const auto gate = server.gate();
    server.route("GET", "/maven2/org/x/x/1/x-1-linux-x86_64.jar", fakes::Response::bytes(jar).held_by(gate));
    auto e = env();
    // Worked out from the same bundle, platform and metadata folder as the background install
    // uses, so the test looks where the files will land.
    const fs::path dir = tn::TandelNativesDownloadService::install_dir(bundle, tn::kPlatform, e.meta_dir);
    e.media_bundle = [&](const fs::path& meta_dir) { tn::TandelNativesDownloadService::install_in_background(bundle, meta_dir); };

    auto r = inst::install_minecraft_version(request(), e);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(launched.size(), 1u);
    // Certain, not a matter of speed: the jar's answer is held until the gate opens, so the bundle
    // cannot be in place yet.
    EXPECT_FALSE(fs::exists(dir));
    // Shows that the download had really been started and was waiting. Otherwise the missing
    // folder above could just mean that nobody had asked for the bundle.
    EXPECT_TRUE(gate->wait_arrivals(1));
    gate->open();
    // The install goes on in another thread, so its end has to be awaited before the file is read.
    ASSERT_TRUE(tn::TandelNativesDownloadService::background().wait_idle(std::chrono::seconds(60)));
    EXPECT_EQ(read_file(dir / "libavcodec.so.61"), "AVCODEC");
}

// The player changed the profile's options while no launcher watched (the game ended unseen),
// and the account's copy is newer still: the launch's sync step keeps the player's copy as a
// backup, says so in the log, and tells the window, as the step's event with the warning in
// its `error`. The window's page tests read this event from the fixture this test keeps.
TEST_F(Pipeline, AKeptCopyOfThePlayersSettingsIsToldToTheWindow) {
    // The folder comes from ProfileManager, not from the instance_path callback of env(), because
    // the options file has to lie where the sync step looks for it.
    const fs::path instance = *state::ProfileManager::calculate_instance_path_for_profile(profile);
    write_file(instance / "options.txt", "fov:0.5\nkey_key.jump:key.keyboard.space\n");
    // The first run makes the account's copy of the options, asserted below, and so gives the sync
    // step a known state to measure later changes against.
    ASSERT_TRUE(inst::install_minecraft_version(request(), env()).has_value());
    namespace ap = sync_packs::account_pack;
    const fs::path account = ap::account_dir(ap::account_key(std::nullopt)) / "options.txt";
    ASSERT_TRUE(fs::exists(account));
    // The session's change, then a newer one of another profile of the account.
    write_file(instance / "options.txt", "fov:0.9\nkey_key.jump:key.keyboard.k\n");
    // Set after the write, which would put the present time on the file. Fixed times make the
    // account's copy exactly 100 seconds newer, whatever the clock or the file system's precision.
    const timeval played[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ::utimes((instance / "options.txt").c_str(), played);
    write_file(account, "fov:0.1\nkey_key.jump:key.keyboard.space\n");
    const timeval later[2] = {{1'700'000'100, 0}, {1'700'000'100, 0}};
    ::utimes(account.c_str(), later);
    // The first run sent syncing_packs events too; without this they would mix with those examined
    // below.
    sink->clear();
    log->clear();

    auto r = inst::install_minecraft_version(request(), env());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::vector<nlohmann::json> told;
    for (const auto& e : events())
        if (e["event_type"] == "syncing_packs" && !e["error"].is_null()) told.push_back(e);
    ASSERT_EQ(told.size(), 1u);
    const std::string text = told[0]["error"].get<std::string>();
    EXPECT_NE(text.find("'options.txt' was changed in this profile since the sync pack last saw it"), std::string::npos) << text;
    EXPECT_EQ(told[0]["message"], told[0]["error"]);
    EXPECT_EQ(told[0]["target_id"], profile.id.to_string());
    EXPECT_TRUE(log->has(text)) << "the warning reaches the log";
    const auto kept = utils::backup_utils::list_backups(instance / "options.txt", "sync");
    // Checks the listing itself and then that it holds something, as front() on an empty list is
    // undefined.
    ASSERT_TRUE(kept && !kept->empty());
    // The kept copy must be the player's 0.9 version, not the account's 0.1 or the 0.5 of the
    // first run.
    EXPECT_EQ(read_file(kept->front().first), "fov:0.9\nkey_key.jump:key.keyboard.k\n");
    EXPECT_NE(text.find(utils::path_text(kept->front().first)), std::string::npos) << text;
    // The event id, the profile id and the backup path differ on each run, so they are replaced by
    // constants before the comparison. A change in the event's other fields then shows up as a
    // difference from the stored file that the page tests read.
    test_support::expect_ui_fixture(
        "syncing-packs-copy-kept.json",
        nlohmann::ordered_json::parse(test_support::with_fixed_texts(
            told[0].dump(), {{told[0]["event_id"].get<std::string>(), "00000000-0000-4000-8000-000000000001"},
                             {profile.id.to_string(), "00000000-0000-4000-8000-000000000002"},
                             {utils::path_text(kept->front().first), "/home/player/.local/share/launcher/backups/sync/options.txt.backup"}})));
}

}  // namespace
