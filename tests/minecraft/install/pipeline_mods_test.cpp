// The mod steps of the installation pipeline: a Fabric run with two Modrinth mods (events,
// phases, the add-mods argument, the cache reused by a second launch), the curated pack's
// Phase 2, and a vanilla run whose mods are reported as not delivered.
#include <gtest/gtest.h>

#include "fakes/scoped_env.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/engine.hpp"
#include "minecraft/install/pipeline_fixture.hpp"
#include "minecraft/modloader/loader_test_support.hpp"
#include "utils/hash_utils.hpp"
#include "utils/mod_cache.hpp"

namespace fs = std::filesystem;
namespace inst = minecraft::installer;
namespace tp = integrations::tandel_packs;
using state::mod_resolver::ModResolutionStatus;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;

namespace {

// Builds the smallest bytes that pass for a zip: a local-header signature, the id as filler, then
// a 22-byte end record (4 signature bytes and 18 zeros, so it lists no entries). For "alpha" that
// is 4 + 5 + 4 + 18 = 31 bytes. The id makes each jar's content, and so its SHA-1, different. The
// zeros come from the fill constructor because a literal would end at its first NUL.
std::string pipeline_mod_jar(const std::string& id) { return "PK\x03\x04" + id + std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// Runs the real installer against the fake server with a Fabric profile of two mods. A test
// changes `profile`, the catalogue or the routes first and then calls launch(), which copies the
// profile into a request and passes it with env(). The final launch callback records its
// parameters in `launched` instead of starting a game, so a test judges a run by those parameters,
// the recorded events, the log, the phases and the files under the temporary root.
struct PipelineMods : pipeline_test::InstallStateTest {
    state::profile_state::Profile profile;
    // Replaced by each env() call, so after a second launch it describes that launch alone.
    std::shared_ptr<inst::LaunchSummary> summary;
    // Grows by one per run that reaches the launch step and is not cleared between runs: back() is
    // the latest, and the size tells how many runs got that far.
    std::vector<inst::MinecraftLaunchParameters> launched;

    // Two asset objects keep the download small. With `false` no custom game folder is written to
    // the settings, and the tests use the meta and profiles folders directly below the root.
    PipelineMods() : InstallStateTest(2, false) {}

    void SetUp() override {
        InstallStateTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function. Without this check the
        // code below would go on with a fixture that is half built, for instance with a null `st`.
        if (HasFatalFailure()) return;
        // These services are pointed at the fake in addition to those the game fixture redirects;
        // the base TearDown resets them all.
        for (const char* name : {"fabric_meta", "fabric_maven", "modrinth_api", "maker_api"})
            utils::Endpoints::set(name, server.base_url());
        profile.name = "Modded";
        profile.path = "modded";
        profile.game_version = "1.20.1";
        profile.loader = ModLoader::Fabric;
        profile.loader_version = "0.16.10";
        // A marker argument: the first test uses it to check where the add-mods argument lands
        // relative to the profile's own arguments.
        profile.settings.custom_jvm_args = "-Dcustom=1";
        loader_test::Build build{"0.16.10", 10};
        build.intermediary_maven = "net.fabricmc:intermediary:1.20.1";
        // The loader list holds the single build 0.16.10, so a run that insisted on another loader
        // version would not find it here.
        server.route("GET", "/v2/versions/loader/1.20.1", fakes::Response::json(loader_test::list_json({build})));
        // Each loader jar's content is built from its own path, which keeps the two files
        // distinct.
        for (const std::string jar : {"net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar",
                                      "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar"})
            server.route("GET", "/" + jar, fakes::Response::bytes(pipeline_mod_jar(jar)));
        // Each mod is described the way a resolved Modrinth file would be: for "alpha" the project
        // is "Palpha", the version "v1" and the file "alpha.jar". The SHA-1 is taken from the very
        // bytes the route serves, so the download matches it and the cache path can be predicted
        // from it.
        for (const std::string name : {"alpha", "beta"}) {
            const std::string bytes = pipeline_mod_jar(name);
            server.route("GET", "/cdn/" + name + ".jar", fakes::Response::bytes(bytes));
            Mod m;
            m.source.value = ModSource::Modrinth{"P" + name, "v1", name + ".jar", server.url("/cdn/" + name + ".jar"),
                                                 utils::hash_utils::calculate_sha1_from_bytes(bytes)};
            m.associated_loader = ModLoader::Fabric;
            m.display_name = name;
            profile.mods.push_back(m);
        }
    }
    fs::path meta() const { return root.path() / "meta"; }
    // Must stay the same path that the instance_path callback in env() returns, or tests would
    // look at a folder the installer does not use.
    fs::path instance() const { return root.path() / "profiles" / profile.path; }

    // Builds a new environment for one run, with every folder below the temporary root. The
    // callbacks hold `this`, so they read the fixture at the time of the call and the environment
    // must not outlive the test.
    inst::InstallEnvironment env() {
        inst::InstallEnvironment e;
        e.state = st;
        e.meta_dir = meta();
        e.java_dir = meta() / "java";
        e.minecraft_dir = root.path() / "home" / ".minecraft";
        // The requested id is ignored: whatever `profile` holds at that moment is the answer, so a
        // test may even change the profile's id between runs.
        e.get_profile = [this](const base::Uuid&) -> Result<inst::Profile> { return profile; };
        e.instance_path = [this](const inst::Profile& p) -> Result<fs::path> { return root.path() / "profiles" / p.path; };
        // Stands in for starting the game. Reporting success lets the pipeline finish, and the
        // moved parameters are what the tests inspect.
        e.launch = [this](const inst::MinecraftLauncher&, const minecraft::dto::PistonMeta&, inst::MinecraftLaunchParameters params,
                          const inst::Profile&) -> Result<void> {
            launched.push_back(std::move(params));
            return {};
        };
        // A new object per run keeps the counts and phases of an earlier launch out of the next
        // one's checks.
        summary = std::make_shared<inst::LaunchSummary>();
        e.summary = summary;
        return e;
    }
    // The request takes its own copy of the profile, so changes must be made before this call.
    // `loader` is independent of profile.loader; a test that wants another loader has to set both,
    // as the vanilla test does.
    Result<void> launch(const std::string& loader = "fabric") {
        auto r = request_for(profile, "1.20.1", loader);
        r.use_given_profile = true;
        return inst::install_minecraft_version(r, env());
    }
    bool has_phase(const std::string& name) const {
        const auto p = phases();
        return std::find(p.begin(), p.end(), name) != p.end();
    }
    // Keeps the order in which the summary lists the phases and drops their times, which differ
    // from run to run.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& [name, ms] : summary->phases()) out.push_back(name);
        return out;
    }
    // (type, message with durations cut, progress, error) of the mod events.
    std::vector<std::tuple<std::string, std::string, double, std::string>> mod_events() const {
        std::vector<std::tuple<std::string, std::string, double, std::string>> out;
        for (const auto& e : events()) {
            const std::string type = e["event_type"];
            // Other event types are filtered out, so indexes into the result count mod events
            // alone: 0 and 1 are the profile mods' start and end, and 2 and 3 belong to the pack
            // when one is selected.
            if (type != "downloading_mods" && type != "syncing_mods") continue;
            std::string message = e["message"];
            // Cuts a trailing duration but keeps other brackets. "done! (Phase 2) (12 ms)" has
            // "ms)" after its first " (" and loses what follows the last one, giving "done! (Phase
            // 2)". "done! (Phase 2)" by itself contains no "ms)" and stays whole.
            if (auto at = message.find(" ("); at != std::string::npos && message.back() == ')' &&
                                               message.find("ms)", at) != std::string::npos)
                message = message.substr(0, message.rfind(" ("));
            // A missing error and a null one both become an empty string, so expected tuples can
            // use "" for success.
            out.emplace_back(type, message, e["progress"].get<double>(),
                             e.contains("error") && e["error"].is_string() ? e["error"].get<std::string>() : "");
        }
        return out;
    }
};

TEST_F(PipelineMods, AFabricRunLoadsItsModsFromTheCacheThroughTheMetaFile) {
    auto r = launch();
    ASSERT_TRUE(r) << r.error().message();

    using Ev = std::tuple<std::string, std::string, double, std::string>;
    // The whole vector is compared, so an extra, missing or reordered mod event fails the test
    // too.
    EXPECT_EQ(mod_events(), (std::vector<Ev>{{"downloading_mods", "profile mods...", 0.0, ""},
                                             {"downloading_mods", "profile mods completed!", 1.0, ""},
                                             {"syncing_mods", "Resolving final mod list...", 0.0, ""},
                                             {"syncing_mods", "Resolved 2 mods for sync.", 1.0, ""},
                                             {"syncing_mods", "sync mods...", 0.0, ""},
                                             {"syncing_mods", "sync mods completed!", 1.0, ""}}));
    auto without_java = phases();  // Java's phase is timed beside the downloads
    // Java runs beside the downloads, so its place in the list is not fixed. It is taken out
    // before the order is compared, and the count of 1 proves it was timed exactly once.
    ASSERT_EQ(std::erase(without_java, "java"), 1u);
    EXPECT_EQ(without_java, (std::vector<std::string>{"sync packs", "libraries", "natives", "assets", "tdx assets", "client", "modloader", "profile mods",
                                                  "resolve", "sync mods", "log4j", "launch"}));
    EXPECT_FALSE(log->has("Skipping the mod downloads"));
    EXPECT_TRUE(log->has("No Tandel Pack selected for profile 'Modded', skipping pack download."));
    EXPECT_EQ(summary->mods->downloaded, 2u);

    ASSERT_EQ(launched.size(), 1u);
    const auto& params = launched[0];
    // The list file's name carries the profile id and the game version, which keeps the lists of
    // different profiles apart.
    const fs::path file = meta() / "runtime" / ("tdx_fabric_mods_" + profile.id.to_string() + "_1.20.1.txt");
    const auto custom = std::find(params.jvm_args.begin(), params.jvm_args.end(), "-Dcustom=1");
    const auto add_mods = std::find(params.jvm_args.begin(), params.jvm_args.end(), "-Dfabric.addMods=@" + file.string());
    ASSERT_NE(add_mods, params.jvm_args.end());
    // This also catches a lost custom argument: `custom` would then be the end iterator, which is
    // not less than `add_mods`.
    EXPECT_LT(custom, add_mods);
    // Guards the next line, which would read past the end if the add-mods argument were the last
    // one.
    ASSERT_EQ(add_mods + 1 < params.jvm_args.end(), true);
    EXPECT_TRUE((add_mods + 1)->starts_with("-Dlog4j.configurationFile="));
    const std::string listed = state_test::read_file(file);
    // Each mod lies in the cache under its known hash.
    for (const auto& m : profile.mods) {
        const auto& source = std::get<ModSource::Modrinth>(m.source.value);
        const fs::path cached = meta() / "mod_cache" / "sha1" / *source.file_hash_sha1 / source.file_name;
        // The newline in the search text ties the match to the end of a line, so a longer path
        // that merely begins like this one does not count.
        EXPECT_NE(listed.find(cached.string() + "\n"), std::string::npos) << listed;
    }
    ASSERT_TRUE(params.mod_resolution);
    for (const auto& m : profile.mods) EXPECT_EQ(params.mod_resolution->profile_mod(m.id)->status, ModResolutionStatus::Included);

    // A second launch finds both mods in the cache and asks the server for none.
    server.clear_requests();
    // The profile and the meta folder are unchanged, so whatever differs from the first run comes
    // from the cache.
    r = launch();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(summary->mods->reused, 2u);
    EXPECT_EQ(summary->mods->downloaded, 0u);
    for (const auto& req : server.requests()) EXPECT_FALSE(req.path.starts_with("/cdn/")) << req.path;
}

TEST_F(PipelineMods, ASyncPacksJarAndWarningsReachTheLaunch) {
    auto pack = st->sync_pack_manager->create_pack("Shared mods", std::nullopt, std::nullopt);
    ASSERT_TRUE(pack) << pack.error().message();
    Mod online;
    online.display_name = "Online only";
    // No hash is given and no route is registered for this file, yet the launch below must still
    // succeed.
    online.source.value = ModSource::Modrinth{"Ponline", "v1", "online.jar", server.url("/cdn/online.jar"), std::nullopt};
    ASSERT_TRUE(st->sync_pack_manager->add_mods(pack->id, {online}));
    // The jar is written straight into the pack's folder, not added through the manager, so the
    // sync step has to find it on disk.
    const fs::path jar = sync_packs::paths::pack_mods_dir(pack->id) / "PackLocal.jar";
    state_test::write_file(jar, pipeline_mod_jar("packlocal"));
    // Another pack is busy (its lock held): the launch goes on without it, with the warning.
    auto busy = st->sync_pack_manager->create_pack("Busy", std::nullopt, std::nullopt);
    ASSERT_TRUE(busy);
    // The busy pack comes first, so the test also shows that skipping it does not stop the packs
    // after it.
    profile.sync_pack_ids = {busy->id, pack->id};
    // The wait is a process-wide setting. At 50 ms the run gives up on the held lock quickly
    // instead of waiting the 5000 ms that is put back afterwards.
    sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(50));
    const auto busy_lock = st->sync_pack_manager->lock_for(busy->id);
    // Held by the test for the whole launch. It is declared after `busy_lock`, so it is destroyed,
    // and the mutex released, before that pointer goes.
    std::unique_lock held(*busy_lock);

    auto r = launch();
    held.unlock();
    // Put back before the assertion on `r`: a failing ASSERT returns at once and would leave the
    // short wait to later tests.
    sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(5000));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(has_phase("sync packs"));
    EXPECT_TRUE(log->has("[Sync Packs] Sync pack 'Busy' is busy and was skipped"));
    EXPECT_TRUE(log->has("[Sync Packs] Adding local pack jar in-place: " + jar.string()));
    const fs::path file = meta() / "runtime" / ("tdx_fabric_mods_" + profile.id.to_string() + "_1.20.1.txt");
    EXPECT_NE(state_test::read_file(file).find(jar.string()), std::string::npos) << "the pack's jar is loaded in place";
}

TEST_F(PipelineMods, TheCuratedPackIsFetchedInPhaseTwoAndItsFailureOnlyReported) {
    tp::TandelModpacksConfig config;
    tp::TandelModEntryDefinition good;
    good.id = "g";
    good.source.kind = tp::TandelModSourceDefinition::Modrinth{"G", "gslug"};
    // Targets are looked up by game version and then by loader; the fields are the version, an
    // optional file name and one more optional value. With the file name left out, the name comes
    // from slug and version: "gslug" and "2.0" give gslug-2.0.jar, as in the route below.
    good.compatibility["1.20.1"]["fabric"] = {"2.0", std::nullopt, std::nullopt};
    server.route("GET", "/maven/maven/modrinth/gslug/2.0/gslug-2.0.jar", fakes::Response::bytes(pipeline_mod_jar("g")));
    config.packs["curated"].mods = {good};
    st->tandel_pack_manager->set_config(config);
    profile.selected_tandel_pack_id = "curated";
    auto r = launch();
    ASSERT_TRUE(r) << r.error().message();
    auto events = mod_events();
    // Protects the fixed indexes below, since two pairs of events are needed before element 3
    // exists.
    ASSERT_GE(events.size(), 4u);
    using Ev = std::tuple<std::string, std::string, double, std::string>;
    EXPECT_EQ(events[2], (Ev{"downloading_mods", "Downloading Tandel Pack 'curated' Mods... (Phase 2)", 0.0, ""}));
    EXPECT_EQ(events[3], (Ev{"downloading_mods", "Tandel Pack 'curated' Mods downloaded successfully! (Phase 2)", 1.0, ""}));
    EXPECT_TRUE(has_phase("pack mods 'curated'"));
    EXPECT_EQ(launched.back().mod_resolution->pack_mod("g")->status, ModResolutionStatus::Included);
    // The key is computed with the same source, target and id the catalogue holds, so the check
    // below follows the cache's own naming instead of repeating a path.
    const auto key = tp::get_tandel_pack_mod_cache_key(good.source, good.compatibility["1.20.1"]["fabric"], good.id);
    ASSERT_TRUE(key);
    EXPECT_TRUE(fs::exists(*utils::mod_cache::cache_path(meta() / "mod_cache", *key)));

    // A mod naming an unknown repository fails Phase 2; the launch goes on without it.
    tp::TandelModEntryDefinition bad;
    bad.id = "b";
    bad.display_name = "Bad";
    bad.source.kind = tp::TandelModSourceDefinition::Maven{"nope", "org.x", "bad"};
    bad.compatibility["1.20.1"]["fabric"] = {"1.0", std::nullopt, std::nullopt};
    // The good mod stays in the pack next to the bad one, so the phase has both a usable entry and
    // a failing one.
    config.packs["curated"].mods = {good, bad};
    st->tandel_pack_manager->set_config(config);
    // Without this the first run's events would still come first, and index 3 would show the
    // earlier success.
    sink->clear();
    r = launch();
    ASSERT_TRUE(r) << r.error().message();
    events = mod_events();
    // A failed phase still ends at progress 1.0; the error field is what tells it from success.
    EXPECT_EQ(events[3], (Ev{"downloading_mods", "Error downloading Tandel Pack 'curated' mods!", 1.0,
                             "Download error: Repository reference 'nope' not found for mod 'Bad'"}));
    EXPECT_TRUE(has_phase("pack mods 'curated'"));
    EXPECT_EQ(launched.back().mod_resolution->pack_mod("b")->status, ModResolutionStatus::MissingFromCache);
    EXPECT_EQ(launched.size(), 2u);
}

// Step 21: with a pack selected the catalogue is refreshed when the account holds a maker
// token for the mode, and Phase 2 uses whatever catalogue is in memory then.
TEST_F(PipelineMods, TheCatalogueIsRefreshedBeforePhaseTwoWhenATokenIsThere) {
    // Builds a catalogue whose pack "curated" has one mod. The differing ids "old" and "new" let
    // the resolution report reveal which catalogue a run used.
    auto pack_with = [](const std::string& id, const std::string& slug) {
        tp::TandelModEntryDefinition m;
        m.id = id;
        m.source.kind = tp::TandelModSourceDefinition::Modrinth{id, slug};
        m.compatibility["1.20.1"]["fabric"] = {"1.0", std::nullopt, std::nullopt};
        tp::TandelModpacksConfig c;
        c.packs["curated"].mods = {m};
        return c;
    };
    const tp::TandelModpacksConfig cached = pack_with("old", "oslug");
    const tp::TandelModpacksConfig fresh = pack_with("new", "nslug");
    // Both jars are served in all the cases, so the choice between them depends on the catalogue
    // and not on which download happens to work.
    for (const std::string slug : {"oslug", "nslug"})
        server.route("GET", "/maven/maven/modrinth/" + slug + "/1.0/" + slug + "-1.0.jar",
                     fakes::Response::bytes(pipeline_mod_jar(slug)));
    utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/launcher"));
    fakes::ScopedEnv no_override("RIVEDOVUZOD_LAUNCHER_API", std::nullopt);
    const std::string address = server.url("/launcher/modpacks.json");
    state::Credentials with_token;
    with_token.tandel_credentials.production = state::TandelToken{"maker-token"};
    // The token sits in the other mode's slot. The third case shows that it does not count for the
    // mode of this run.
    state::Credentials without_token;
    without_token.tandel_credentials.experimental = state::TandelToken{"staging-only"};

    struct Case {
        const char* what;
        std::optional<state::Credentials> credentials;
        int status;  // of the catalogue answer
        // Zero means the step gave up before contacting the service; one in the 503 case means the
        // refresh is not retried.
        std::size_t requests;
        std::string used;  // the mod Phase 2 and the final list took
        std::string line;  // the step's deciding log line
    };
    const std::vector<Case> cases{
        {"a token", with_token, 200, 1, "new", "Successfully updated Tandel pack 'curated' configuration from API."},
        {"no credentials", std::nullopt, 200, 0, "old",
         "A Tandel pack ('curated') is selected, but no credentials were provided. Cannot attempt to update pack "
         "configuration."},
        {"no token for the mode", without_token, 200, 0, "old",
         "Could not obtain Tandel token for pack 'curated' to update configuration: User is not logged in, no "
         "credentials available!. Will proceed with cached version."},
        {"the service answers 503", with_token, 503, 1, "old",
         "Failed to update Tandel pack 'curated' configuration: Other error: " + address +
             " answered 503 Service Unavailable. Will proceed with cached version."},
    };
    profile.selected_tandel_pack_id = "curated";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case replaces the catalogue in memory with the fresh one. Without this reset
        // the later cases would find "new" and could not show the fallback to "old".
        st->tandel_pack_manager->set_config(cached);
        server.route("GET", "/launcher/modpacks.json",
                     c.status == 200 ? fakes::Response::json(jr::to_text(fresh)) : fakes::Response::text("busy", c.status));
        server.clear_requests();
        log->clear();
        // Built by hand because launch() has no way to pass credentials.
        auto req = request_for(profile, "1.20.1", "fabric");
        req.use_given_profile = true;
        req.credentials = c.credentials;
        auto r = inst::install_minecraft_version(req, env());
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(log->has("Fetching Tandel config because pack 'curated' is selected. Attempting to refresh first."));
        EXPECT_TRUE(log->has(c.line));
        EXPECT_EQ(server.requests_to("/launcher/modpacks.json").size(), c.requests);
        const auto& report = *launched.back().mod_resolution;
        ASSERT_TRUE(report.pack_mod(c.used));
        EXPECT_EQ(report.pack_mod(c.used)->status, ModResolutionStatus::Included);
        // Exactly one of the two catalogues may show up: a merge of old and new would put both
        // mods in the report.
        EXPECT_FALSE(report.pack_mod(c.used == "new" ? "old" : "new"));
        // The maker token is tested, never sent: the catalogue is public.
        for (const auto& sent : server.requests_to("/launcher/modpacks.json")) EXPECT_EQ(sent.header("Authorization"), "");
    }
}

// The loader-version step sees the catalogue: the selected pack's policy wins over the
// profile's own loader version (which the fake does not serve).
TEST_F(PipelineMods, TheLoaderVersionFollowsTheSelectedPacksPolicy) {
    tp::TandelModpacksConfig config;
    // The policy's first map gives the version per loader, here 0.16.10 for Fabric, the one build
    // the fake lists. The profile asks for 0.15.0 instead, so the run can succeed only if the
    // policy replaces that value.
    config.packs["curated"].loader_policy = tp::LoaderPolicy{{{"fabric", {"0.16.10", std::nullopt, std::nullopt}}}, {}};
    st->tandel_pack_manager->set_config(config);
    profile.selected_tandel_pack_id = "curated";
    profile.loader_version = "0.15.0";
    auto r = launch();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(log->has("Applying loader version '0.16.10' from Tandel pack policy for MC 1.20.1 (Fabric)"));
    EXPECT_TRUE(has_phase("modloader"));
}

// A catalogue file name that leaves the mod cache fails only its mod, and nothing is written.
TEST_F(PipelineMods, AnUnsafeCatalogueFileNameFailsOnlyItsMod) {
    tp::TandelModEntryDefinition bad;
    bad.id = "bad";
    bad.source.kind = tp::TandelModSourceDefinition::Modrinth{"B", "bslug"};
    // The second field sets the file name explicitly, so it is used in place of one derived from
    // slug and version.
    bad.compatibility["1.20.1"]["fabric"] = {"1.0", "../escape.jar", std::nullopt};
    tp::TandelModpacksConfig config;
    config.packs["curated"].mods = {bad};
    st->tandel_pack_manager->set_config(config);
    profile.selected_tandel_pack_id = "curated";
    auto r = launch();
    ASSERT_TRUE(r) << r.error().message();
    using Ev = std::tuple<std::string, std::string, double, std::string>;
    EXPECT_EQ(mod_events()[3], (Ev{"downloading_mods", "Error downloading Tandel Pack 'curated' mods!", 1.0,
                                   "Other error: Unsafe file name '../escape.jar': contains a path separator"}));
    // A status of its own: the mod in the earlier test whose repository was unknown ended as
    // MissingFromCache, while here no usable file name was found at all.
    EXPECT_EQ(launched.back().mod_resolution->pack_mod("bad")->status, ModResolutionStatus::FilenameUnresolved);
    // One step up from meta/mod_cache, where "../escape.jar" would land if it were joined to the
    // cache folder.
    EXPECT_FALSE(fs::exists(meta() / "escape.jar"));
    // The name is judged before anything is fetched, so no request may mention the mod's slug.
    for (const auto& req : server.requests()) EXPECT_EQ(req.path.find("bslug"), std::string::npos) << req.path;
}

// The shared cache never serves one mod's bytes for another's: two profiles whose URL mods
// share a file name each launch their own jar, also when the cache serves it again.
TEST_F(PipelineMods, TwoProfilesWithUrlModsOfOneNameEachLaunchTheirOwn) {
    server.route("GET", "/first/x.jar", fakes::Response::bytes(pipeline_mod_jar("first x")));
    server.route("GET", "/second/x.jar", fakes::Response::bytes(pipeline_mod_jar("second x")));
    // Launches a new profile with one URL mod and returns the content of the x.jar its list file
    // names. The new id gives every call its own list file, so an earlier call's list cannot be
    // read by mistake. A URL mod carries no hash here, so nothing but the address tells the two
    // jars apart.
    const auto launched_x = [&](const std::string& path) -> std::string {
        profile.id = base::Uuid::new_v4();
        Mod m;
        m.source.value = ModSource::Url{server.url(path), std::string("x.jar")};
        m.associated_loader = ModLoader::Fabric;
        profile.mods = {m};
        auto r = launch();
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and
        // this lambda returns a string.
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_EQ(launched.back().mod_resolution->profile_mod(m.id)->status, ModResolutionStatus::Included);
        const std::string listed =
            state_test::read_file(meta() / "runtime" / ("tdx_fabric_mods_" + profile.id.to_string() + "_1.20.1.txt"));
        std::istringstream lines(listed);
        for (std::string line; std::getline(lines, line);)
            if (line.ends_with("/x.jar")) return state_test::read_file(line);
        // Returning the list as text makes the comparison fail with a message that shows what was
        // listed.
        return "not listed: " + listed;
    };
    EXPECT_EQ(launched_x("/first/x.jar"), pipeline_mod_jar("first x"));
    EXPECT_EQ(launched_x("/second/x.jar"), pipeline_mod_jar("second x"));
    server.clear_requests();
    // Asking for the first jar again after the second was cached shows that the second did not
    // overwrite it.
    EXPECT_EQ(launched_x("/first/x.jar"), pipeline_mod_jar("first x"));
    EXPECT_TRUE(server.requests_to("/first/x.jar").empty());  // reused at its recorded size
}

TEST_F(PipelineMods, AVanillaRunDeliversNoModAndInstallsNoLoader) {
    // The mods are marked as Vanilla too, so a mismatch between mod and profile loader cannot be
    // the reason they are not delivered.
    for (auto& m : profile.mods) m.associated_loader = ModLoader::Vanilla;
    profile.loader = ModLoader::Vanilla;
    auto r = launch("vanilla");
    ASSERT_TRUE(r) << r.error().message();
    const auto p = phases();
    EXPECT_EQ(std::find(p.begin(), p.end(), "modloader"), p.end());
    EXPECT_TRUE(server.requests_to("/v2/versions/loader/1.20.1").empty());
    ASSERT_EQ(launched.size(), 1u);
    for (const auto& m : profile.mods) {
        const auto outcome = launched[0].mod_resolution->profile_mod(m.id);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, ModResolutionStatus::NotDelivered);
        // A mod that is not delivered must also be left out of the launch set, not merely carry a
        // different label.
        EXPECT_EQ(state::mod_resolver::in_launch_set(outcome->status), false);
    }
    EXPECT_TRUE(log->has("Vanilla loader: skipping mod sync"));
    EXPECT_FALSE(fs::exists(instance() / "mods"));
    // The Fabric list file would be written below this folder, so its absence shows that no list
    // was made.
    EXPECT_FALSE(fs::exists(meta() / "runtime"));
    for (const auto& arg : launched[0].jvm_args) EXPECT_EQ(arg.find("addMods"), std::string::npos) << arg;
}

TEST_F(PipelineMods, ALooseCopyOfAListEntryIsLeftOutOfTheFabricFileAndTrashed) {
    // The first run puts alpha's jar into the cache before the loose copies appear.
    ASSERT_TRUE(launch());
    // Same bytes as the profile's mod "alpha" under another file name, so a comparison of names
    // would miss it; own.jar below has content that no list entry has.
    state_test::write_file(instance() / "mods" / "copy.jar", pipeline_mod_jar("alpha"));
    state_test::write_file(instance() / "mods" / "own.jar", pipeline_mod_jar("own"));
    ASSERT_TRUE(launch());
    const std::string listed =
        state_test::read_file(meta() / "runtime" / ("tdx_fabric_mods_" + profile.id.to_string() + "_1.20.1.txt"));
    EXPECT_EQ(listed.find("copy.jar"), std::string::npos) << listed;
    EXPECT_NE(listed.find((instance() / "mods" / "own.jar").string()), std::string::npos) << listed;
    EXPECT_FALSE(fs::exists(instance() / "mods" / "copy.jar"));
    EXPECT_TRUE(fs::exists(instance() / "mods" / "own.jar"));
    EXPECT_TRUE(log->has("Moving managed mod to trash: copy.jar"));
}

}  // namespace
