// The profile's view of its pack mods, computed from stored data only: one case per edge of the
// status rules, the key order, and the lines a launch's crash manifest takes from it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "minecraft/launch/launcher.hpp"
#include "sync/profile_mods.hpp"
#include "sync/sync_world.hpp"

namespace {

namespace ps = state::profile_state;
namespace pm = sync_packs::profile_mods;
namespace model = sync_packs::model;
using ps::ModLoader;
using ps::ModSource;

// Feeds hand-made packs and the profile's own mods to profile_pack_mods and checks the status each
// pack mod and jar gets. entry makes a platform mod and input wraps entries and jar names into a
// pack; exclusions and resolutions are added where a test needs them. The last test goes through
// the store and a launch instead: it captures the request that would start the process and reads
// the pack's lines from its mod list.
model::SyncPackModEntry entry(const std::string& project, bool enabled = true) {
    model::SyncPackModEntry e;
    e.mod.display_name = "M " + project;
    e.mod.enabled = enabled;
    e.mod.source.value = ModSource::Modrinth{project, "own-" + project, project + ".jar", "https://x/" + project + ".jar", std::nullopt};
    return e;
}

pm::ProfilePackInput input(const std::string& name, std::vector<model::SyncPackModEntry> mods,
                           std::vector<std::string> jars = {}) {
    pm::ProfilePackInput in;
    in.pack.id = base::Uuid::new_v4();
    in.pack.name = name;
    in.pack.icon = "icon-" + name;
    in.pack.mods = std::move(mods);
    in.jar_names = std::move(jars);
    return in;
}

TEST(ProfilePackMods, OneStatusPerRule) {
    // Three reasons to leave this mod out apply at once: its own switch, the override for 1.20.1
    // and the exclusion in A. The expected "disabled" shows that its own switch is reported first.
    auto disabled_and_excluded = entry("off", false);
    disabled_and_excluded.version_overrides["1.20.1"] = model::VersionOverride{model::VersionOverride::Disabled{}};
    auto for_version = entry("fv");
    for_version.mod.source.value = ModSource::Local{"local.jar"};
    for_version.version_overrides["1.20.1"] = model::VersionOverride{model::VersionOverride::Disabled{}};
    auto excluded = entry("shared");  // excluded in A: does not compete for the project
    auto local = entry("loc");
    local.mod.source.value = ModSource::Local{"loc.jar"};
    local.mod.version = "3.0";
    // The profile itself has project "own" for 1.20.1, so this entry is shadowed with no pack to
    // name.
    auto own = entry("own");
    auto pending = entry("pend");
    auto pinned = entry("pin");
    // A pin alone makes the mod active with P9 as its version, though no resolution is stored;
    // `pending` has neither and stays pending.
    pinned.version_overrides["1.20.1"] = model::VersionOverride{model::VersionOverride::Pin{"P9"}};
    auto a = input("A", {disabled_and_excluded, for_version, excluded, local, own, pending, pinned, entry("both")}, {"x.jar", "y.jar"});
    a.excluded = {disabled_and_excluded.mod.id.to_string(), excluded.mod.id.to_string(), "jar:y.jar"};
    auto b = input("B", {entry("shared"), entry("both")});
    // The key is platform and project, game version and loader, matching what the call below asks
    // for. It makes B's "both" active, while B's "shared", without a resolution, is pending.
    b.resolutions[{"modrinth:both", "1.20.1", "fabric"}] = {"r", "rn", "r.jar", "https://x/r.jar", std::nullopt, std::nullopt, 0};
    auto off_pack = input("Off", {entry("both")});  // disabled packs never reach here: load_for_profile leaves them out

    model::Mod own_mod;
    own_mod.source.value = ModSource::Modrinth{"own", "v", "o.jar", "https://x/o.jar", std::nullopt};
    own_mod.game_versions = std::vector<std::string>{"1.20.1"};
    model::Mod elsewhere = own_mod;
    elsewhere.source.value = ModSource::Modrinth{"pend", "v", "p.jar", "https://x/p.jar", std::nullopt};
    elsewhere.game_versions = std::vector<std::string>{"1.19"};  // shadows nothing on 1.20.1

    const auto lines = pm::profile_pack_mods({a, b}, {own_mod, elsewhere}, "1.20.1", ModLoader::Fabric);
    struct Want {
        std::string key;
        std::string status;
        std::optional<std::string> shadowed_by;
    };
    // Rows follow the input: A's eight mods at 0 to 7, A's jars at 8 and 9, then B's two mods at
    // 10 and 11. The index checks after the loop rely on this order. A and B both carry "both" and
    // the later pack wins, so A's row names B.
    const std::vector<Want> want = {
        {disabled_and_excluded.mod.id.to_string(), "disabled", {}},
        {for_version.mod.id.to_string(), "disabled_for_version", {}},
        {excluded.mod.id.to_string(), "excluded_here", {}},
        {local.mod.id.to_string(), "active", {}},
        {own.mod.id.to_string(), "shadowed", {}},
        {pending.mod.id.to_string(), "pending", {}},
        {pinned.mod.id.to_string(), "active", {}},
        {a.pack.mods[7].mod.id.to_string(), "shadowed", "B"},
        {"jar:x.jar", "active", {}},
        {"jar:y.jar", "excluded_here", {}},
        {b.pack.mods[0].mod.id.to_string(), "pending", {}},
        {b.pack.mods[1].mod.id.to_string(), "active", {}},
    };
    // A shorter result must stop the test here, because the loop and the checks after it index
    // into `lines`.
    ASSERT_EQ(lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(lines[i].mod_key, want[i].key) << i;
        EXPECT_EQ(lines[i].status, want[i].status) << i << " " << lines[i].display_name;
        EXPECT_EQ(lines[i].shadowed_by_pack, want[i].shadowed_by) << i;
    }
    EXPECT_EQ(lines[3].version_name, "3.0") << "a local mod shows its own version";
    EXPECT_TRUE(lines[6].pinned);
    EXPECT_EQ(lines[6].version_id, "P9");
    EXPECT_EQ(lines[6].version_name, "P9");
    EXPECT_EQ(lines[8].display_name, "x.jar");
    EXPECT_EQ(lines[8].filename, "x.jar");
    EXPECT_FALSE(lines[8].mod_id);
    EXPECT_EQ(lines[11].filename, "r.jar");
    EXPECT_EQ(lines[0].pack_icon, "icon-A");
    // The disabled pack's copy would win if it took part.
    const auto with_off = pm::profile_pack_mods({b, off_pack}, {}, "1.20.1", ModLoader::Fabric);
    // Index 1 is B's "both", active in the run above. Off comes later in the list and wins, though
    // it has no resolution for the mod.
    EXPECT_EQ(with_off[1].shadowed_by_pack, "Off");
}

TEST(ProfilePackMods, JsonKeysInOrder) {
    auto in = input("A", {}, {"j.jar"});
    const auto lines = pm::profile_pack_mods({in}, {}, "1.20.1", ModLoader::Fabric);
    ASSERT_EQ(lines.size(), 1u);
    // The text is compared whole, so key order counts, and unset values must appear as null rather
    // than be left out.
    EXPECT_EQ(jr::to_text(lines[0]),
              R"({"pack_id":")" + in.pack.id.to_string() +
                  R"(","pack_name":"A","pack_icon":"icon-A","mod_id":null,"mod_key":"jar:j.jar","display_name":"j.jar",)"
                  R"("platform":null,"project_id":null,"version_id":null,"version_name":null,"filename":"j.jar",)"
                  R"("pinned":false,"status":"active","shadowed_by_pack":null})");
}

// A real launch on the State the start-up makes (engine hooks given): the crash manifest the
// process manager receives lists the subscribed pack's mods and jar as the profile sees them.
TEST(ProfilePackMods, ALaunchsCrashManifestListsThePackMods) {
    sync_test::World world;
    auto pack = world.pack("Shared", {});
    auto on = entry("on");
    auto off = entry("off", false);
    ASSERT_TRUE(world.store().add_mods(pack.id, {on.mod, off.mod}));
    // The expected line for `on` matches this resolution: version "On 1.0" and id "on-1.0", the
    // file name without its extension. `off` has none and is listed by display name with no
    // version.
    ASSERT_TRUE(world.store().set_mod_resolution(pack.id, "modrinth:on", "1.20.1", "fabric",
                                                 {"r1", "On 1.0", "on-1.0.jar", "https://x/on-1.0.jar", std::nullopt, std::nullopt, 0}));
    state_test::write_file(sync_packs::paths::pack_mods_dir(pack.id) / "own.jar", "jar");
    const auto profile = world.profile("crashy", {pack.id});

    namespace launch = minecraft::launch::launcher;
    auto services = launch::state_launch_services();
    std::optional<state::StartProcessRequest> started;
    // Replaces the one service that would start the game: it keeps the request and returns a new
    // id, so the launch carries on as if a process had started.
    services.start_process = [&](state::StartProcessRequest r) -> Result<base::Uuid> {
        started = std::move(r);
        return base::Uuid::new_v4();
    };
    minecraft::dto::PistonMeta meta;
    meta.id = "1.20.1";
    meta.main_class = "net.minecraft.client.main.Main";
    launch::MinecraftLaunchParameters params;
    params.main_class = meta.main_class;
    params.profile_id = profile.id;
    params.memory_max_mb = 512;
    const launch::MinecraftLauncher launcher{"/opt/java/bin/java", world.instance(profile), std::nullopt};
    auto launched = launcher.launch_with(services, meta, params, profile);
    ASSERT_TRUE(launched) << launched.error().message();
    // A launch that succeeded without calling start_process would leave this empty, and the loop
    // below dereferences it.
    ASSERT_TRUE(started);

    struct Line {
        std::string id;
        std::optional<std::string> version;
        bool enabled;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines;
    for (const auto& m : started->mods)
        if (m.source == "sync_pack") lines.push_back({m.id, m.version, m.enabled});
    // The pack's mods in the store's order, then its jar.
    ASSERT_EQ(lines.size(), 3u);
    // The order of `on` and `off` in the store is not relied on, so they are swapped if needed.
    // The jar stays at index 2, so its place after the mods is still checked.
    if (lines[0].id != "on-1.0") std::swap(lines[0], lines[1]);
    EXPECT_EQ(lines, (std::vector<Line>{{"on-1.0", "On 1.0", true}, {"M off", std::nullopt, false}, {"own", std::nullopt, true}}));
}

}  // namespace
