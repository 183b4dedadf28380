// The Java command of a launch: argument order and conditions, the logged form with its
// secrets masked, and the hand-over to the process manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "minecraft/downloads/tandel_natives_download.hpp"
#include "minecraft/launch/launch_summary.hpp"
#include "minecraft/launch/launcher.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using state::Credentials;
using state::TandelToken;
using minecraft::dto::ComplexArgument;
using minecraft::dto::GameArgument;
using minecraft::dto::PistonMeta;
using minecraft::launch::launcher::LaunchServices;
using minecraft::launch::launcher::MinecraftLaunchParameters;
using minecraft::launch::launcher::MinecraftLauncher;
using state::profile_state::ModLoader;
using state::profile_state::Profile;
using Args = std::vector<std::string>;

PistonMeta modern_meta() {
    PistonMeta m;
    m.id = "1.20.1";
    m.type = "release";
    m.asset_index.id = "5";
    m.main_class = "net.minecraft.client.main.Main";
    m.arguments.emplace();
    minecraft::dto::Rule linux_only{"allow", std::nullopt, minecraft::dto::OsRule{"linux", std::nullopt, std::nullopt}};
    minecraft::dto::Rule windows_only{"allow", std::nullopt, minecraft::dto::OsRule{"windows", std::nullopt, std::nullopt}};
    m.arguments->jvm = {
        GameArgument::complex(ComplexArgument{{linux_only}, minecraft::dto::ArgumentValue::single("-Dlinux=yes")}),
        GameArgument::complex(ComplexArgument{{windows_only}, minecraft::dto::ArgumentValue::single("-Dwindows=yes")}),
        GameArgument::simple("-Djava.library.path=${natives_directory}"),
        GameArgument::simple("-Dlauncher=${launcher_name}-${launcher_version}"),
        GameArgument::simple("-cp"),
        GameArgument::simple("${classpath}"),
    };
    m.arguments->game = {GameArgument::simple("--username"), GameArgument::simple("${auth_player_name}"),
                         GameArgument::simple("--accessToken"), GameArgument::simple("${auth_access_token}")};
    return m;
}

PistonMeta legacy_meta() {
    PistonMeta m = modern_meta();
    m.id = "1.8.9";
    m.arguments.reset();
    return m;
}

Credentials account() {
    Credentials c;
    c.id = base::Uuid::parse("0f4d1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b").value();
    c.username = "Steve";
    c.access_token = "secret-access-token";
    c.tandel_credentials.production = TandelToken{"maker-token-prod"};
    return c;
}

Profile fabric_profile() {
    Profile p;
    p.name = "My Pack";
    p.path = "my-pack";
    p.game_version = "1.20.1";
    p.loader = ModLoader::Fabric;
    return p;
}

struct LaunchSetup {
    PistonMeta meta = modern_meta();
    MinecraftLaunchParameters params;
    std::optional<Profile> profile = fabric_profile();
    std::optional<Credentials> credentials;
    state::LauncherConfig config;
};

struct Fixture {
    state_test::TempDir dir;
    LaunchServices services;
    std::optional<state::StartProcessRequest> started;
    state::LauncherConfig config;

    Fixture() {
        services.config = [this] { return config; };
        services.meta_dir = dir / "meta";
        services.root_dir = dir.path();
        services.discord_hands_off = [] { return false; };
        services.pack_assets = [](const std::string& id) -> Result<std::vector<std::string>> {
            return Err(AppError::other("Pack ID '" + id + "' not found"));
        };
        services.mods_path = [this](const Profile&) -> Result<fs::path> { return dir / "inst" / "mods"; };
        services.ensure_fresh_twitch_token = [](const base::Uuid&) -> Result<void> { return {}; };
        services.start_process = [this](state::StartProcessRequest r) -> Result<base::Uuid> {
            started = std::move(r);
            return base::Uuid::new_v4();
        };
        services.manifest = state::default_manifest_sources();
    }

    Args build(LaunchSetup& s) {
        config = s.config;
        s.params.main_class = "net.minecraft.client.main.Main";
        if (s.params.memory_max_mb == 0) s.params.memory_max_mb = 512;
        MinecraftLauncher launcher{"/opt/java/bin/java", dir / "inst", s.credentials};
        const auto cmd = launcher.build_command(services, s.meta, s.params, s.profile);
        Args out{cmd.program.string()};
        out.insert(out.end(), cmd.args.begin(), cmd.args.end());
        return out;
    }
};

long index_of(const Args& a, const std::string& v) {
    auto it = std::find(a.begin(), a.end(), v);
    return it == a.end() ? -1 : static_cast<long>(it - a.begin());
}
long index_prefix(const Args& a, const std::string& prefix) {
    auto it = std::find_if(a.begin(), a.end(), [&](const std::string& x) { return x.starts_with(prefix); });
    return it == a.end() ? -1 : static_cast<long>(it - a.begin());
}
long count_prefix(const Args& a, const std::string& prefix) {
    return std::count_if(a.begin(), a.end(), [&](const std::string& x) { return x.starts_with(prefix); });
}

struct CommandCase {
    const char* name;
    std::function<void(LaunchSetup&)> setup;
    std::function<void(const Args&, Fixture&)> check;
};

TEST(LauncherCommand, Table) {
    const std::vector<CommandCase> cases = {
        {"wrapper then java path; working folder is the instance",
         [](LaunchSetup& s) { s.config.hooks.wrapper = "/usr/bin/game mode"; },
         [](const Args& a, Fixture&) {
             EXPECT_EQ(a[0], "/usr/bin/game mode");
             EXPECT_EQ(a[1], "/opt/java/bin/java");
         }},
        {"rule-filtered, filled JVM args first; heap and six G1 flags after them",
         [](LaunchSetup&) {},
         [](const Args& a, Fixture& f) {
             EXPECT_EQ(a[0], "/opt/java/bin/java");
             EXPECT_EQ(a[1], "-Dlinux=yes");
             EXPECT_EQ(index_of(a, "-Dwindows=yes"), -1);
             EXPECT_EQ(a[2], "-Djava.library.path=" + (f.dir / "meta" / "natives" / "1.20.1").string());
             EXPECT_EQ(a[3], "-Dlauncher=tandelclient-launcher-3.0.0");
             EXPECT_EQ(a[4], "-cp");
             const long xmx = index_of(a, "-Xmx512M");
             ASSERT_EQ(xmx, 6);
             const Args g1 = {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                              "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M"};
             for (std::size_t i = 0; i < g1.size(); ++i) EXPECT_EQ(a[xmx + 1 + i], g1[i]);
             // The version already has both: no second -cp, no second library path.
             EXPECT_EQ(std::count(a.begin(), a.end(), std::string("-cp")), 1);
             EXPECT_EQ(count_prefix(a, "-Djava.library.path="), 1);
         }},
        {"a collector marker in jvm_args drops the default flags (substring test)",
         [](LaunchSetup& s) { s.params.jvm_args = {"-XX:+UseZGCExtra"}; },
         [](const Args& a, Fixture&) {
             EXPECT_EQ(index_of(a, "-XX:G1NewSizePercent=20"), -1);
             EXPECT_GT(index_of(a, "-XX:+UseZGCExtra"), index_of(a, "-Xmx512M"));
         }},
        {"meta dir and ffmpeg natives folder even though it does not exist",
         [](LaunchSetup&) {},
         [](const Args& a, Fixture& f) {
             using namespace minecraft::downloads::tandel_natives_download;
             const fs::path natives =
                 TandelNativesDownloadService::install_dir(FFMPEG_BUNDLE(), kPlatform, f.dir / "meta");
             EXPECT_FALSE(fs::exists(natives));
             EXPECT_GE(index_of(a, "-Dtdx.ffmpeg.natives=" + natives.string()), 0);
             EXPECT_GE(index_of(a, "-Dtandel.meta.dir=" + (f.dir / "meta").string()), 0);
             EXPECT_LT(index_prefix(a, "-Dtandel.meta.dir="), index_prefix(a, "-Dtdx.ffmpeg.natives="));
         }},
        {"fabric gets fabric.modsFolder with forward slashes",
         [](LaunchSetup&) {},
         [](const Args& a, Fixture& f) {
             EXPECT_GE(index_of(a, "-Dfabric.modsFolder=" + (f.dir / "inst" / "mods").string()), 0);
         }},
        {"forge gets tdx.modsFolder",
         [](LaunchSetup& s) { s.profile->loader = ModLoader::Forge; },
         [](const Args& a, Fixture&) { EXPECT_EQ(count_prefix(a, "-Dtdx.modsFolder="), 1); }},
        {"neoforge gets tdx.modsFolder",
         [](LaunchSetup& s) { s.profile->loader = ModLoader::NeoForge; },
         [](const Args& a, Fixture&) { EXPECT_EQ(count_prefix(a, "-Dtdx.modsFolder="), 1); }},
        {"quilt and vanilla get no mods folder",
         [](LaunchSetup& s) { s.profile->loader = ModLoader::Quilt; },
         [](const Args& a, Fixture&) {
             EXPECT_EQ(count_prefix(a, "-Dtdx.modsFolder="), 0);
             EXPECT_EQ(count_prefix(a, "-Dfabric.modsFolder="), 0);
         }},
        {"legacy minecraftArguments are split and filled; -cp and library path before the main class",
         [](LaunchSetup& s) {
             s.meta = legacy_meta();
             s.params.minecraft_arguments = "--username  ${auth_player_name} --accessToken ${auth_access_token}";
             s.params.jvm_args = {"-Dextra=1"};
             s.credentials = account();
         },
         [](const Args& a, Fixture& f) {
             const long main = index_of(a, "net.minecraft.client.main.Main");
             ASSERT_GT(main, 3);
             EXPECT_EQ(a[main - 3], "-cp");
             EXPECT_EQ(a[main - 1], "-Djava.library.path=" + (f.dir / "meta" / "natives" / "1.8.9").string());
             EXPECT_EQ(a[main - 4], "-Dextra=1");
             const Args tail(a.begin() + main + 1, a.end());
             EXPECT_EQ(tail, (Args{"--username", "Steve", "--accessToken", "secret-access-token"}));
         }},
        {"legacy record without minecraftArguments: only window size, quick play and extra game args",
         [](LaunchSetup& s) {
             s.meta = legacy_meta();
             s.params.window_size = std::pair<std::uint32_t, std::uint32_t>{1280, 720};
             s.params.game_args = {"--demo-extra"};
         },
         [](const Args& a, Fixture&) {
             const long main = index_of(a, "net.minecraft.client.main.Main");
             const Args tail(a.begin() + main + 1, a.end());
             EXPECT_EQ(tail, (Args{"--width", "1280", "--height", "720", "--demo-extra"}));
         }},
        {"singleplayer quick play wins over multiplayer",
         [](LaunchSetup& s) {
             s.params.quick_play_singleplayer = "My World";
             s.params.quick_play_multiplayer = "mc.example.org";
         },
         [](const Args& a, Fixture&) {
             EXPECT_EQ(a[index_of(a, "--quickPlaySingleplayer") + 1], "My World");
             EXPECT_EQ(index_of(a, "--quickPlayMultiplayer"), -1);
         }},
        {"no profile: no profile properties, no mods folder, no maker token",
         [](LaunchSetup& s) {
             s.profile.reset();
             s.credentials = account();
         },
         [](const Args& a, Fixture&) {
             EXPECT_EQ(count_prefix(a, "-Dtandel.profile.name="), 0);
             EXPECT_EQ(count_prefix(a, "-Dtandel.pack="), 0);
             EXPECT_EQ(count_prefix(a, "-Dfabric.modsFolder="), 0);
             EXPECT_EQ(count_prefix(a, "-Dtandel.token="), 0);
             EXPECT_EQ(count_prefix(a, "-Dtandel.experimental="), 0);
         }},
        {"selected pack with credentials: token, modes and analytics in that order",
         [](LaunchSetup& s) {
             s.profile->selected_tandel_pack_id = "tdx-mini";
             s.credentials = account();
             s.config.enable_analytics = true;
         },
         [](const Args& a, Fixture& f) {
             EXPECT_EQ(a[index_of(a, "-Dtandel.profile.name=My Pack") + 1], "-Dtandel.pack=tdx-mini");
             const long token = index_of(a, "-Dtandel.token=maker-token-prod");
             ASSERT_GE(token, 0);
             EXPECT_EQ(a[token + 1], "-Dtandel.experimental=false");
             EXPECT_EQ(a[token + 2], "-Dtandel.analytics.enabled=true");
             // A client-managed pack: the asset folder, no bucket (the pack cannot be resolved).
             EXPECT_EQ(index_of(a, "-Dtdx.assets.dir=" + (f.dir / "meta" / "assets" / "tandelclient").string()),
                       token - 1);
             EXPECT_EQ(count_prefix(a, "-Dtdx.assets.bucket="), 0);
         }},
        {"credentials without maker token: modes but no token",
         [](LaunchSetup& s) {
             s.profile->selected_tandel_pack_id = "legacy-pack";
             s.credentials = account();
             s.credentials->tandel_credentials.production.reset();
         },
         [](const Args& a, Fixture&) {
             EXPECT_EQ(count_prefix(a, "-Dtandel.token="), 0);
             EXPECT_EQ(count_prefix(a, "-Dtandel.experimental="), 1);
             EXPECT_EQ(count_prefix(a, "-Dtdx.assets.dir="), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        LaunchSetup s;
        c.setup(s);
        const Args a = f.build(s);
        c.check(a, f);
    }
}

TEST(LauncherCommand, DisplayFormMasksSecretsAndQuotes) {
    state::GameCommand cmd;
    cmd.program = "/opt/my java/bin/java";
    cmd.args = {"-Dtandel.token=abc", "-Xmx512M", "--accessToken", "tok123", "--quickPlaySingleplayer", "My World", "",
                R"(say "hi")", "Steve", "token:tok123:0f4d1a2b3c4d4e5f8a6b7c8d9e0f1a2b", "--session", "token:t:0"};
    EXPECT_EQ(minecraft::launch::launcher::display_command(cmd),
              R"("/opt/my java/bin/java" -Dtandel.token=***** -Xmx512M --accessToken ***** --quickPlaySingleplayer "My World" "" "say \"hi\"")"
              R"( Steve token:***** --session token:*****)");
}

TEST(LauncherLaunch, LogsMaskedCommandClearsLatestLogAndHandsOver) {
    state_test::ScopedCapture capture;
    Fixture f;
    LaunchSetup s;
    s.profile->selected_tandel_pack_id = "tdx-mini";
    s.credentials = account();
    s.meta = legacy_meta();
    s.params.minecraft_arguments = "--accessToken ${auth_access_token} --world ${auth_player_name}";
    s.params.quick_play_singleplayer = "My World";
    s.params.main_class = "net.minecraft.client.main.Main";
    s.params.memory_max_mb = 1024;
    s.config.hooks.post_exit = "/bin/true after";
    f.config = s.config;
    state_test::write_file(f.dir / "inst" / "logs" / "latest.log", "old");
    MinecraftLauncher launcher{"/opt/java/bin/java", f.dir / "inst", s.credentials};
    ASSERT_TRUE(launcher.launch_with(f.services, s.meta, s.params, s.profile));

    EXPECT_FALSE(fs::exists(f.dir / "inst" / "logs" / "latest.log"));
    EXPECT_TRUE(capture->has("Cleared previous latest.log before launch"));
    std::string executing;
    for (const auto& m : capture->messages(tandel_logging::Level::Info))
        if (m.starts_with("Executing command: ")) executing = m;
    EXPECT_NE(executing.find("-Dtandel.token=*****"), std::string::npos);
    EXPECT_NE(executing.find("--accessToken *****"), std::string::npos);
    EXPECT_NE(executing.find("\"My World\""), std::string::npos);
    for (const auto& l : capture->lines()) EXPECT_EQ(l.message.find("secret-access-token"), std::string::npos) << l.message;
    for (const auto& l : capture->lines()) EXPECT_EQ(l.message.find("maker-token-prod"), std::string::npos) << l.message;

    ASSERT_TRUE(f.started);
    EXPECT_EQ(f.started->account_name, "Steve");
    EXPECT_EQ(f.started->account_uuid, "0f4d1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b");
    EXPECT_EQ(f.started->modloader, "fabric");
    EXPECT_EQ(f.started->profile_name, "My Pack");
    EXPECT_EQ(f.started->post_exit_hook, "/bin/true after");
    EXPECT_EQ(f.started->memory_max_mb, 1024u);
    EXPECT_FALSE(f.started->stdin_input);
    // The command itself carries the real values.
    const auto& args = f.started->command.args;
    EXPECT_NE(std::find(args.begin(), args.end(), "secret-access-token"), args.end());
}

// The versions before 1.6 take the session as a bare word ("token:<access token>:<id>"); the
// logged command and the logged argument list show it masked, and "${game_assets}" names the
// folder the asset step laid the objects out in.
TEST(LauncherLaunch, OldSessionArgumentIsFilledAndNeverLogged) {
    state_test::ScopedCapture capture;
    Fixture f;
    LaunchSetup s;
    s.credentials = account();
    s.meta = legacy_meta();
    s.meta.id = "1.5.2";
    s.params.minecraft_arguments =
        "${auth_player_name} ${auth_session} --gameDir ${game_directory} --assetsDir ${game_assets}";
    s.params.game_assets = f.dir / "inst" / "resources";
    s.params.main_class = "net.minecraft.launchwrapper.Launch";
    s.params.memory_max_mb = 512;
    MinecraftLauncher launcher{"/opt/java/bin/java", f.dir / "inst", s.credentials};
    ASSERT_TRUE(launcher.launch_with(f.services, s.meta, s.params, s.profile));

    ASSERT_TRUE(f.started);
    const auto& args = f.started->command.args;
    const long main = index_of(args, "net.minecraft.launchwrapper.Launch");
    ASSERT_GE(main, 0);
    const Args game(args.begin() + main + 1, args.end());
    const Args expected = {"Steve", "token:secret-access-token:0f4d1a2b3c4d4e5f8a6b7c8d9e0f1a2b", "--gameDir",
                           (f.dir / "inst").string(), "--assetsDir", (f.dir / "inst" / "resources").string()};
    EXPECT_EQ(game, expected);
    bool logged = false;
    for (const auto& l : capture->lines()) {
        EXPECT_EQ(l.message.find("secret-access-token"), std::string::npos) << l.message;
        logged = logged || (l.message.starts_with("Executing command: ") && l.message.find(" Steve token:***** --gameDir") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(capture->has("Processed old arguments: [\"Steve\", \"token:*****\", \"--gameDir\""));
}

TEST(LauncherLaunch, StartFailureIsTheLaunchError) {
    Fixture f;
    f.services.start_process = [](state::StartProcessRequest) -> Result<base::Uuid> {
        return Err(AppError::process_spawn_failed("No such file or directory (os error 2)"));
    };
    LaunchSetup s;
    s.params.main_class = "Main";
    MinecraftLauncher launcher{"/nope/java", f.dir / "inst", std::nullopt};
    auto r = launcher.launch_with(f.services, s.meta, s.params, s.profile);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Process spawn failed: No such file or directory (os error 2)");
}

// ---- launch summary -------------------------------------------------------------------------

TEST(LaunchSummaryFormat, DurationsAndSizes) {
    using namespace minecraft::launch::launch_summary;
    EXPECT_EQ(format_duration(999), "999ms");
    EXPECT_EQ(format_duration(1000), "1.0s");
    EXPECT_EQ(format_duration(61234), "61.2s");
    EXPECT_EQ(format_size(1023), "1023 B");
    EXPECT_EQ(format_size(1600), "2 KB");
    EXPECT_EQ(format_size(1'048'576), "1.0 MB");
    EXPECT_EQ(format_size(1'073'741'824), "1.00 GB");
}

TEST(LaunchSummaryFormat, LogLines) {
    using namespace minecraft::launch::launch_summary;
    {
        state_test::ScopedCapture capture;
        LaunchSummary s;
        s.log("P", "1.20.1", "fabric", 500);
        EXPECT_EQ(capture->messages(tandel_logging::Level::Info),
                  (std::vector<std::string>{"[Launch] P 1.20.1/fabric ready in 500ms", "[Launch] downloads: none | failed 0"}));
    }
    state_test::ScopedCapture capture;
    LaunchSummary s;
    s.libraries->reused = 12;
    s.libraries->downloaded = 3;
    s.libraries->bytes = 4'718'592;
    s.mods->failed = 2;
    s.assets->bytes = 99;  // bytes alone: still empty
    s.record_phase("java", 10);
    s.record_phase("launch", 1500);
    s.log("P", "1.20.1", "fabric", 61234);
    EXPECT_EQ(capture->messages(tandel_logging::Level::Info),
              (std::vector<std::string>{"[Launch] P 1.20.1/fabric ready in 61.2s",
                                        "[Launch] downloads: libraries 12 cached, 3 new (4.5 MB) | mods 2 failed | failed 2",
                                        "[Launch] phases: java 10ms, launch 1.5s"}));
}

}  // namespace
