// The final mod list on a temporary mod cache: which source wins a key, what the report says
// of every pack and profile mod, and that catalogue names never reach outside the cache.
#include <gtest/gtest.h>

#include "minecraft/downloads/mod_resolver.hpp"
#include "state/state_test_support.hpp"
#include "utils/mod_cache.hpp"

namespace fs = std::filesystem;
namespace mr = minecraft::downloads::mod_resolver;
namespace tp = integrations::tandel_packs;
using state::mod_resolver::ModResolutionStatus;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;

namespace {

// Builds an enabled-by-default style of input in which the version id and the download URL both
// follow from the file name. Two mods of one project with different files therefore share the
// canonical key, such as "modrinth:P", yet have different download sources.
Mod resolution_modrinth_mod(const std::string& project, const std::string& file, std::optional<std::string> sha1 = std::nullopt) {
    Mod m;
    m.source.value = ModSource::Modrinth{project, "v-" + file, file, "https://cdn.example/" + file, std::move(sha1)};
    m.associated_loader = ModLoader::Fabric;
    m.display_name = file;
    return m;
}

// The entry is compatible with exactly one context, game version 1.20.1 on fabric, which is the
// one the fixture resolves for. A test that needs another context has to edit the returned map
// itself.
tp::TandelModEntryDefinition resolution_pack_mod(const std::string& id, tp::TandelModSourceDefinition source, tp::CompatibilityTarget target) {
    tp::TandelModEntryDefinition e;
    e.id = id;
    e.source = std::move(source);
    e.compatibility["1.20.1"]["fabric"] = std::move(target);
    return e;
}

tp::TandelModSourceDefinition resolution_modrinth_source(const std::string& project) {
    return {tp::TandelModSourceDefinition::Modrinth{project, "slug-" + project}};
}
tp::TandelModSourceDefinition resolution_url_source() { return {tp::TandelModSourceDefinition::Url{}}; }

// Holds the inputs of one resolution as plain members: a test fills them in, then calls resolve().
// GoogleTest builds a new fixture for each test, so neither the members nor the temporary cache
// carry over between tests.
struct ModResolution : ::testing::Test {
    state_test::TempDir dir;
    state_test::ScopedCapture log;
    Profile profile;
    std::optional<tp::TandelModpacksConfig> config;
    std::vector<Mod> sync_mods;
    std::vector<state::profile_utils::CustomModInfo> custom;

    ModResolution() {
        profile.name = "P";
        profile.loader = ModLoader::Fabric;
        profile.game_version = "1.20.1";
    }
    // The cache lies two levels below the temporary directory, so a file name such as "../x.jar"
    // still points inside that directory, where a test can plant a file for it.
    fs::path cache() const { return dir.path() / "meta" / "mod_cache"; }
    // Where the cache keeps a profile mod, and a pack mod's target; a file put there as a
    // download leaves it (with its size recorded when it is known by its source only).
    fs::path at(const Mod& m) const {
        // Both optionals are dereferenced unchecked, so call this only for a mod whose source
        // yields a cache key and a usable path. A Maven mod or a name with a folder in it does not
        // qualify.
        return *utils::mod_cache::cache_path(cache(), *state::profile_state::get_profile_mod_cache_key(m.source));
    }
    fs::path at(const tp::TandelModEntryDefinition& e) const {
        const auto& target = e.compatibility.at("1.20.1").at("fabric");
        // The path is computed from the effective source, which takes both the entry's source and
        // the target into account, so the target has to be looked up first. The at() calls above
        // throw if the entry has no 1.20.1 fabric target.
        return *utils::mod_cache::cache_path(
            cache(), *tp::get_tandel_pack_mod_cache_key(tp::effective_mod_source(e.source, target), target, e.id));
    }
    template <class Item>
    void cached(const Item& item) {
        // The content is made from the file name, for example "jar a-1.jar", so files of different
        // names differ in their bytes.
        const fs::path path = at(item);
        state_test::write_file(path, "jar " + path.filename().string());
        // The size can be recorded only once the file is written. A failing ASSERT leaves just
        // this helper, not the calling test, and it requires the helper to return void.
        ASSERT_TRUE(utils::mod_cache::record_size(path));
    }
    // Replaces any earlier config, so references into the old pack's mods become invalid. Tests
    // call it before cached(config->packs["pack"].mods[0]), which reads the entry stored here. An
    // empty list still creates the pack.
    void select_pack(std::vector<tp::TandelModEntryDefinition> mods) {
        profile.selected_tandel_pack_id = "pack";
        config.emplace();
        config->packs["pack"].mods = std::move(mods);
    }
    // Game version and loader are passed as fixed text and not read from the profile, so changing
    // profile.loader alone does not change these arguments. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value; on failure the caller gets an empty
    // result.
    mr::ResolvedMods resolve() {
        auto r = mr::resolve_target_mods(profile, sync_mods, "1.20.1", "fabric", cache(), config, custom);
        EXPECT_TRUE(r.has_value());
        return r ? std::move(*r) : mr::ResolvedMods{};
    }
};

// Both files are in the cache, so the profile mod wins because of the shared key "modrinth:P" and
// not because the pack's file is absent.
TEST_F(ModResolution, AProfileModOverridesThePackModOfItsProject) {
    select_pack({resolution_pack_mod("pa", resolution_modrinth_source("P"), {"1", "a-1.jar", std::nullopt})});
    // The SHA-1 is deliberately in mixed case: the folder in the cache uses the lowercase form,
    // while the resulting TargetMod keeps the spelling given here.
    profile.mods = {resolution_modrinth_mod("P", "a-2.jar", "ABCDEF0123456789abcdef0123456789abcdef01")};
    cached(config->packs["pack"].mods[0]);
    cached(profile.mods[0]);
    const auto r = resolve();
    ASSERT_EQ(r.mods.size(), 1u);
    const fs::path by_hash = cache() / "sha1" / "abcdef0123456789abcdef0123456789abcdef01" / "a-2.jar";
    EXPECT_EQ(r.mods[0], (mr::TargetMod{"modrinth:P", "a-2.jar", by_hash, "ABCDEF0123456789abcdef0123456789abcdef01"}));
    const auto pack = r.report.pack_mod("pa");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->status, ModResolutionStatus::Overridden);
    EXPECT_EQ(pack->overridden_by, "a-2.jar");
    // The pack target does name version "1", but an overridden entry reports no version, only what
    // replaced it.
    EXPECT_EQ(pack->version, std::nullopt);
    EXPECT_EQ(pack->canonical_key, "modrinth:P");
    EXPECT_EQ(r.report.profile_mod(profile.mods[0].id)->status, ModResolutionStatus::Included);
    EXPECT_TRUE(log->has("Overriding pack profile Modrinth mod with key 'modrinth:P' with version: a-2.jar"));
    EXPECT_FALSE(r.report.pack_resolution_failed);
}

TEST_F(ModResolution, AProfileModMissingFromTheCacheLeavesThePackEntry) {
    select_pack({resolution_pack_mod("pa", resolution_modrinth_source("P"), {"1", "a-1.jar", std::nullopt})});
    cached(config->packs["pack"].mods[0]);
    profile.mods = {resolution_modrinth_mod("P", "a-2.jar")};
    // A file of its name under another key is not its file.
    state_test::write_file(cache() / "a-2.jar", "the earlier flat layout");
    // Same project, version and file name, but another download URL. Without a SHA-1 the URL takes
    // part in the cache location, so this cached file must not count as the profile mod's own.
    auto other = resolution_modrinth_mod("P", "a-2.jar");
    std::get<ModSource::Modrinth>(other.source.value).download_url = "https://elsewhere.example/a-2.jar";
    cached(other);
    const auto r = resolve();
    ASSERT_EQ(r.mods.size(), 1u);
    EXPECT_EQ(r.mods[0].filename, "a-1.jar");
    EXPECT_EQ(r.report.pack_mod("pa")->status, ModResolutionStatus::Included);
    EXPECT_EQ(r.report.profile_mod(profile.mods[0].id)->status, ModResolutionStatus::MissingFromCache);
}

// Sync pack mods are reported by mod id among the profile outcomes, so the loser is looked up with
// profile_mod() as well.
TEST_F(ModResolution, AProfileModBeatsASyncPackModOfItsKey) {
    sync_mods = {resolution_modrinth_mod("Q", "s.jar")};
    profile.mods = {resolution_modrinth_mod("Q", "p.jar")};
    cached(sync_mods[0]);
    cached(profile.mods[0]);
    const auto r = resolve();
    ASSERT_EQ(r.mods.size(), 1u);
    EXPECT_EQ(r.mods[0].filename, "p.jar");
    EXPECT_EQ(r.report.profile_mod(sync_mods[0].id)->status, ModResolutionStatus::Overridden);
    EXPECT_EQ(r.report.profile_mod(sync_mods[0].id)->overridden_by, "p.jar");
}

TEST_F(ModResolution, ACommandLineJarReplacesTheCustomJarOfItsName) {
    // Order matters: the later of the two enabled "x.jar" entries wins. None of these jars is
    // written to disk, so the expected result also shows that custom jars are listed without a
    // check that they exist.
    custom = {{"x.jar", true, (dir.path() / "custom_mods" / "x.jar").string()},
              {"off.jar", false, (dir.path() / "custom_mods" / "off.jar").string()},
              {"x.jar", true, (dir.path() / "cli" / "x.jar").string()}};
    const auto r = resolve();
    ASSERT_EQ(r.mods.size(), 1u);
    EXPECT_EQ(r.mods[0], (mr::TargetMod{"local:x.jar", "x.jar", dir.path() / "cli" / "x.jar", std::nullopt}));
    EXPECT_TRUE(log->has("Custom mod canonical key collision: local:x.jar"));
    // The count is taken after the collision: two enabled entries came in, one remains.
    EXPECT_TRUE(log->has("Added 1 enabled custom mods to the target list."));
    EXPECT_TRUE(r.report.pack_outcomes.empty());
    EXPECT_TRUE(r.report.profile_outcomes.empty());
}

// One pack or profile mod per row, alone in the launch, with the status it must end in.
TEST_F(ModResolution, OutcomeOfEachKindOfEntry) {
    // Files outside the cache that a name with a path in it would reach.
    state_test::write_file(cache().parent_path() / "x.jar", "outside");
    // With real files at both places, a resolver that followed "../x.jar" or "a/b.jar" would find
    // a jar and include it, and the row would fail.
    state_test::write_file(cache() / "a" / "b.jar", "nested");
    using Key = std::optional<std::string>;
    // The setup receives the fixture so that it can fill in the profile or the pack. An empty key
    // is expected where the entry is ruled out by a switch, loader, game version or local source;
    // rows that get as far as the file name expect a key.
    struct Row {
        const char* what;
        std::function<void(ModResolution&)> setup;
        ModResolutionStatus status;
        Key key;
    };
    // The entry is captured by value because the returned function runs later, in the loop, after
    // this parameter is gone.
    auto pack_only = [](tp::TandelModEntryDefinition e) {
        return [e](ModResolution& t) { t.select_pack({e}); };
    };
    auto target = [](std::optional<std::string> file, std::optional<tp::TandelModSourceDefinition> src = std::nullopt) {
        return tp::CompatibilityTarget{"https://files.example/u.jar", std::move(file), std::move(src)};
    };
    // Maven coordinates are enough for the key "maven:g:a:1" but give no file name, hence
    // FilenameUnresolved.
    auto maven_profile_mod = [](ModResolution& t) {
        Mod m;
        m.source.value = ModSource::Maven{"g:a:1", "https://repo.example"};
        m.associated_loader = ModLoader::Fabric;
        t.profile.mods = {m};
    };
    // The switch-off record matches on pack, mod id, game version and loader together; all four
    // equal the context that resolve() uses.
    auto disabled_pack_mod = [](ModResolution& t) {
        t.select_pack({resolution_pack_mod("pa", resolution_modrinth_source("P"), {"1", "m-1.jar", std::nullopt})});
        t.profile.disabled_tandel_mods_detailed.insert({"pack", "pa", "1.20.1", ModLoader::Fabric});
    };
    // The one file of the table: the url pack mod's, at its own address (a target's source
    // does not move a url mod).
    const auto url_mod = resolution_pack_mod("pu", resolution_url_source(), target("u.jar", resolution_modrinth_source("R")));
    // Cached once before the loop, since the per-row reset clears only members and leaves the
    // files on disk.
    cached(url_mod);
    const std::vector<Row> rows = {
        {"url pack mod without file name", pack_only(resolution_pack_mod("pu", resolution_url_source(), target(std::nullopt))),
         ModResolutionStatus::FilenameUnresolved, "url:pu"},
        {"url pack mod with a modrinth target source", pack_only(url_mod), ModResolutionStatus::Included, "url:pu"},
        {"pack mod switched off for this context", disabled_pack_mod, ModResolutionStatus::UserDisabled, std::nullopt},
        {"pack mod without an entry for the loader",
         pack_only([] {
             // The game version still matches and only the loader differs, so the row tests the
             // loader lookup by itself.
             auto e = resolution_pack_mod("pa", resolution_modrinth_source("P"), {"1", "m-1.jar", std::nullopt});
             e.compatibility["1.20.1"].erase("fabric");
             e.compatibility["1.20.1"]["quilt"] = {"1", "m-1.jar", std::nullopt};
             return e;
         }()),
         ModResolutionStatus::NoCompatibleVersion, std::nullopt},
        {"pack file name climbing out of the cache", pack_only(resolution_pack_mod("pa", resolution_modrinth_source("P"), {"1", "../x.jar", std::nullopt})),
         ModResolutionStatus::FilenameUnresolved, "modrinth:P"},
        {"pack file name with a folder", pack_only(resolution_pack_mod("pa", resolution_modrinth_source("P"), {"1", "a/b.jar", std::nullopt})),
         ModResolutionStatus::FilenameUnresolved, "modrinth:P"},
        {"pack identifier with a folder in the derived name",
         pack_only(resolution_pack_mod("pa", resolution_modrinth_source("P"), {"1/../x", std::nullopt, std::nullopt})),
         ModResolutionStatus::FilenameUnresolved, "modrinth:P"},
        {"maven profile mod", maven_profile_mod, ModResolutionStatus::FilenameUnresolved, "maven:g:a:1"},
        {"profile file name climbing out of the cache", [](ModResolution& t) { t.profile.mods = {resolution_modrinth_mod("P", "../x.jar")}; },
         ModResolutionStatus::FilenameUnresolved, "modrinth:P"},
        {"profile file name with a folder", [](ModResolution& t) { t.profile.mods = {resolution_modrinth_mod("P", "a/b.jar")}; },
         ModResolutionStatus::FilenameUnresolved, "modrinth:P"},
        {"disabled profile mod", [](ModResolution& t) { t.profile.mods = {resolution_modrinth_mod("P", "m-1.jar")}; t.profile.mods[0].enabled = false; },
         ModResolutionStatus::UserDisabled, std::nullopt},
        {"profile mod of another loader",
         [](ModResolution& t) { t.profile.mods = {resolution_modrinth_mod("P", "m-1.jar")}; t.profile.mods[0].associated_loader = ModLoader::Quilt; },
         ModResolutionStatus::LoaderMismatch, std::nullopt},
        {"profile mod of another game version",
         [](ModResolution& t) { t.profile.mods = {resolution_modrinth_mod("P", "m-1.jar")}; t.profile.mods[0].game_versions = {{"1.19"}}; },
         ModResolutionStatus::GameVersionMismatch, std::nullopt},
        {"local profile mod",
         [](ModResolution& t) { Mod m; m.source.value = ModSource::Local{"l.jar"}; m.associated_loader = ModLoader::Fabric; t.profile.mods = {m}; },
         ModResolutionStatus::ManagedElsewhere, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ModResolution& t = *this;
        // One fixture serves the whole table, so whatever an earlier row set must be cleared
        // before the next setup runs. Otherwise an old profile mod would also make the selection
        // below read the wrong outcome map.
        t.profile.mods.clear();
        t.profile.disabled_tandel_mods_detailed.clear();
        t.profile.selected_tandel_pack_id.reset();
        t.config.reset();
        row.setup(t);
        const auto r = resolve();
        const auto& outcomes_of = r.report;
        const state::mod_resolver::ModOutcome outcome =
            t.profile.mods.empty() ? outcomes_of.pack_outcomes.begin()->second : outcomes_of.profile_outcomes.begin()->second;
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_EQ(outcome.canonical_key, row.key);
        if (row.status == ModResolutionStatus::Included) {
            ASSERT_EQ(r.mods.size(), 1u);
            // The expected path comes from the same entry that was cached above, so the target's
            // modrinth source must not have changed the location.
            EXPECT_EQ(r.mods[0].cache_path, at(url_mod));
        } else {
            EXPECT_TRUE(r.mods.empty());
        }
    }
}

TEST_F(ModResolution, AnUnresolvablePackSkipsOnlyThePackMods) {
    // The config exists and holds "pack", but the selected id is then changed to one it lacks.
    // That makes the lookup of the pack fail, not the loading of a config.
    select_pack({});
    profile.selected_tandel_pack_id = "gone";
    profile.mods = {resolution_modrinth_mod("P", "p.jar")};
    cached(profile.mods[0]);
    const auto r = resolve();
    // The failure is only a flag in the report: resolve() still expects a value, and the profile
    // mod is still delivered.
    EXPECT_TRUE(r.report.pack_resolution_failed);
    EXPECT_TRUE(r.report.pack_outcomes.empty());
    ASSERT_EQ(r.mods.size(), 1u);
    EXPECT_TRUE(log->has("Could not resolve Tandel Pack definition for pack ID 'gone'"));
}

}  // namespace
