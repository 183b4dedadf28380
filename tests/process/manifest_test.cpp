// The crash mod manifest and the launch metadata kept with a process record.

#include <gtest/gtest.h>

#include "state/processes/process_state.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace mr = state::mod_resolver;
using state::profile_state::ImageSource;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;

// Checks how a profile, an optional mod resolution report and two listing callbacks become the
// lines of a crash manifest, and how a profile becomes launch metadata. The helpers build plain
// inputs, which each test alters before passing them to the state functions. Pack contents come
// from the callbacks, so a test decides what a pack holds or makes its listing fail. Where a
// failure yields no value, the test reads the captured log for the warning.
Mod local_mod(std::string file, std::optional<std::string> display = std::nullopt) {
    Mod m;
    m.source.value = ModSource::Local{std::move(file)};
    m.display_name = std::move(display);
    return m;
}

Profile base_profile() {
    Profile p;
    p.name = "Pack";
    p.path = "pack";
    p.game_version = "1.20.4";
    p.loader = ModLoader::Fabric;
    return p;
}

// The two file names are fixed, so a test can tell that they were copied from the outcome; just
// the status and version vary.
mr::ModOutcome outcome(mr::ModResolutionStatus status, std::optional<std::string> version = std::nullopt) {
    mr::ModOutcome o;
    o.status = status;
    o.filename = "winner.jar";
    o.overridden_by = "other.jar";
    o.version = std::move(version);
    return o;
}

// The lambdas hold their own copies of the lists, so the result may outlive the arguments. They
// ignore the pack id or profile asked for and answer with the same list each time.
state::ManifestSources sources(std::vector<state::CuratedPackMod> pack, std::vector<state::SyncPackModListing> sync) {
    state::ManifestSources s;
    s.pack_mods = [pack](const std::string&) -> Result<std::vector<state::CuratedPackMod>> { return pack; };
    s.sync_pack_mods = [sync](const Profile&) -> Result<std::vector<state::SyncPackModListing>> { return sync; };
    return s;
}

TEST(ModResolution, StatusNamesAndLaunchSet) {
    EXPECT_EQ(mr::kModResolutionStatusNames.size(), 16u);
    EXPECT_EQ(mr::status_name(mr::ModResolutionStatus::PackResolveFailed), "pack_resolve_failed");
    // The answer has three states, so it is compared with a value: EXPECT_TRUE on the optional
    // would pass for a contained false as well.
    EXPECT_EQ(mr::in_launch_set(mr::ModResolutionStatus::Overridden), true);
    EXPECT_EQ(mr::in_launch_set(mr::ModResolutionStatus::MissingFromCache), false);
    EXPECT_EQ(mr::in_launch_set(mr::ModResolutionStatus::ManagedElsewhere), std::nullopt);
}

TEST(CrashManifest, ProfileModIds) {
    Profile p = base_profile();
    // Without its suffix ".jar" leaves an empty name, so the id has to come from the display name
    // or, failing that, from the mod's own uuid. The mod is kept in a variable so that uuid can be
    // compared below.
    Mod neither = local_mod(".jar");
    p.mods = {local_mod("sodium-0.5.jar.disabled"), local_mod(".jar", "Display Only"), neither};
    const auto lines = state::build_crash_mod_manifest(p, std::nullopt, sources({}, {}));
    ASSERT_EQ(lines.size(), 3u);
    // Both ".disabled" and ".jar" are cut off, while the dot inside "0.5" stays.
    EXPECT_EQ(lines[0].id, "sodium-0.5");
    EXPECT_EQ(lines[0].source, "local");
    EXPECT_EQ(lines[1].id, "Display Only");
    EXPECT_EQ(lines[2].id, neither.id.to_string());
    EXPECT_FALSE(lines[0].resolution);
}

TEST(CrashManifest, ReportForAnotherVersionIsIgnored) {
    Profile p = base_profile();
    p.mods = {local_mod("a.jar")};
    // Just the game version differs from the profile's 1.20.4; the loader matches. The outcome is
    // stored under the mod's real id, so a lookup by id alone would wrongly find it.
    mr::ModResolutionReport report{"1.20.1", "fabric", {}, {}, false};
    report.profile_outcomes[p.mods[0].id] = outcome(mr::ModResolutionStatus::Included);
    auto lines = state::build_crash_mod_manifest(p, report, sources({}, {}));
    EXPECT_FALSE(lines[0].resolution);
    EXPECT_FALSE(lines[0].in_launch_set);
    // Nothing else changes, which shows that the version mismatch alone held the outcome back.
    report.game_version = "1.20.4";
    lines = state::build_crash_mod_manifest(p, report, sources({}, {}));
    EXPECT_EQ(lines[0].resolution, "included");
}

TEST(CrashManifest, ApplyKeepsAnExistingVersion) {
    state::CrashModInfo with;
    with.version = "1.0";
    // An outcome's version fills a gap but replaces nothing: "1.0" survives "2.0" here, and the
    // empty one below becomes "2.0".
    state::apply_outcome(with, outcome(mr::ModResolutionStatus::Overridden, "2.0"));
    EXPECT_EQ(with.resolution, "overridden");
    EXPECT_EQ(with.in_launch_set, true);
    EXPECT_EQ(with.filename, "winner.jar");
    EXPECT_EQ(with.overridden_by, "other.jar");
    EXPECT_EQ(with.version, "1.0");
    state::CrashModInfo without;
    state::apply_outcome(without, outcome(mr::ModResolutionStatus::Overridden, "2.0"));
    EXPECT_EQ(without.version, "2.0");
    state::CrashModInfo untouched;
    // A missing outcome is a no-op, so a caller can pass on a failed lookup unchecked.
    state::apply_outcome(untouched, std::nullopt);
    EXPECT_EQ(untouched, state::CrashModInfo{});
}

TEST(CrashManifest, CuratedAndSyncPackEntries) {
    Profile p = base_profile();
    p.selected_tandel_pack_id = "tdx-mini";
    p.sync_pack_ids = {base::Uuid::new_v4()};
    // The key joins pack, mod, game version and loader. A match keeps the mod in the manifest but
    // marks it disabled.
    p.disabled_tandel_mods_detailed.insert({"tdx-mini", "zoom", "1.20.4", ModLoader::Fabric});
    // Only "zoom" offers 1.20.4 for fabric; "forge-only" fails on the loader and "old" on the
    // version. One pack line plus two sync lines gives the three expected.
    const std::vector<state::CuratedPackMod> pack = {
        {"zoom", "Zoom", {{"1.20.4", {"fabric"}}}},
        {"forge-only", std::nullopt, {{"1.20.4", {"forge"}}}},
        {"old", std::nullopt, {{"1.19.2", {"fabric"}}}},
    };
    const auto synced_mod = base::Uuid::new_v4();
    // An excluded entry still gets a line, with enabled false. "Off" has no file name, so its
    // display name serves as the id, while "map-2.jar" gives "map-2".
    const std::vector<state::SyncPackModListing> sync = {
        {"Shared Map", "map-2.jar", "2", "active", synced_mod},
        {"Off", std::nullopt, std::nullopt, "excluded_here", std::nullopt},
    };
    // The report has no outcome for "zoom", so the final true is what gives its line
    // "pack_resolve_failed".
    mr::ModResolutionReport report{"1.20.4", "fabric", {}, {}, true};
    // Outcomes of sync pack mods are found among the profile outcomes, under the id carried by the
    // listing.
    report.profile_outcomes[synced_mod] = outcome(mr::ModResolutionStatus::MissingFromCache);
    const auto lines = state::build_crash_mod_manifest(p, report, sources(pack, sync));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].id, "zoom");
    EXPECT_TRUE(lines[0].tandel);
    EXPECT_FALSE(lines[0].enabled);
    EXPECT_EQ(lines[0].source, "tandel");
    EXPECT_EQ(lines[0].resolution, "pack_resolve_failed");
    EXPECT_EQ(lines[1].id, "map-2");
    EXPECT_EQ(lines[1].source, "sync_pack");
    EXPECT_TRUE(lines[1].enabled);
    EXPECT_EQ(lines[1].resolution, "missing_from_cache");
    EXPECT_EQ(lines[2].id, "Off");
    EXPECT_FALSE(lines[2].enabled);

    // Failing sources leave their part out, each with its warning; a throw-away profile's sync
    // packs are not even asked for.
    state::ManifestSources failing;
    failing.pack_mods = [](const std::string& id) -> Result<std::vector<state::CuratedPackMod>> {
        return Err(AppError::other("Pack ID '" + id + "' not found"));
    };
    int sync_asked = 0;
    failing.sync_pack_mods = [&](const Profile&) -> Result<std::vector<state::SyncPackModListing>> {
        ++sync_asked;
        return Err(AppError::other("no store"));
    };
    state_test::ScopedCapture capture;
    // The profile has no mods of its own, so with both sources failing nothing is left to list.
    EXPECT_TRUE(state::build_crash_mod_manifest(p, std::nullopt, failing).empty());
    EXPECT_TRUE(capture->has("[CrashManifest] Could not resolve pack 'tdx-mini' for crash manifest: Other error: Pack ID "
                             "'tdx-mini' not found"));
    EXPECT_TRUE(capture->has("[CrashManifest] Could not list sync pack mods: Other error: no store"));
    p.path = "tandelclient/temp/abc";
    EXPECT_TRUE(state::build_crash_mod_manifest(p, std::nullopt, failing).empty());
    // The count stays at the one call made before the path changed.
    EXPECT_EQ(sync_asked, 1);
}

TEST(LaunchMetadata, ModpackAndBanner) {
    state_test::TempDir dir;
    state_test::ScopedCapture capture;
    Profile p = base_profile();
    p.loader_version = "0.15.0";
    p.modpack_info = state::profile_state::ModPackInfo{{state::profile_state::ModPackSource::CurseForge{123456, 789}}, "h"};
    // Line breaks and spaces inside the base64 text must be dropped, or the data URL below would
    // be broken.
    p.banner = state::profile_state::ProfileBanner{{ImageSource::Base64{"iVBO\nRw0K GgoA\r\n", std::nullopt}}};
    auto m = state::collect_launch_metadata(p, std::nullopt, dir / "inst", dir.path(), sources({}, {}));
    ASSERT_TRUE(m.modpack);
    EXPECT_EQ(m.modpack->platform, "curseforge");
    EXPECT_EQ(m.modpack->project_id, "123456");
    EXPECT_EQ(m.modpack->version_id, "789");
    EXPECT_EQ(m.modpack->file_hash, "h");
    EXPECT_EQ(m.profile_image_url, "data:image/png;base64,iVBORw0KGgoA");
    EXPECT_EQ(m.modloader, "fabric");
    EXPECT_EQ(m.modloader_version, "0.15.0");
    EXPECT_EQ(m.profile_name, "Pack");

    p.banner = state::profile_state::ProfileBanner{{ImageSource::RelativeProfile{"banner.png"}}};
    // A missing banner file costs just the image: the metadata is still returned, with a warning
    // logged.
    m = state::collect_launch_metadata(p, std::nullopt, dir / "inst", dir.path(), sources({}, {}));
    EXPECT_FALSE(m.profile_image_url);
    EXPECT_TRUE(capture->has("Profile banner profile-relative path does not exist:"));
    state_test::write_file(dir / "inst" / "banner.png", "png");
    // The same call now finds the file, so existence is checked on each collection. The result is
    // a plain path under the instance folder, not a data URL.
    m = state::collect_launch_metadata(p, std::nullopt, dir / "inst", dir.path(), sources({}, {}));
    EXPECT_EQ(m.profile_image_url, (dir / "inst" / "banner.png").string());
}

}  // namespace
