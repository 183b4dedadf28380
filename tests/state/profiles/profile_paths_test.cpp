// The folder rules of profiles: own folders, group folders, mods folders and the refusal of
// paths, versions and groups that would leave the profiles root.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_test_support.hpp"
#include "utils/mc_utils.hpp"

namespace {

namespace fs = std::filesystem;
using state::ProfileManager;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

// Checks which folder a profile's files go to, by calling static ProfileManager functions and
// comparing whole paths or exact error texts. A GameDir points the process-wide custom game
// directory at a temporary folder, so expected paths can be built from root(), and make fills in
// the profile fields a case wants to vary. The first two tables cover accepted locations and the
// third the refused ones. The last two tests need no folder, since they call only the sanitiser,
// the id shortener and the version check.
struct GameDir {
    state_test::TempDir dir;
    GameDir() { config::update_custom_game_dir(dir.path()); }
    // The setting is process-wide, so it is cleared here; otherwise later tests would resolve
    // paths in a deleted folder. The body runs before dir is destroyed, so the setting never names
    // a folder that is gone.
    ~GameDir() { config::update_custom_game_dir(std::nullopt); }
    fs::path root() const { return dir.path() / "profiles"; }
};

// The defaults give an ungrouped, non-sharing Vanilla profile, so a case spells out only what it
// is about.
Profile make(std::string path, std::optional<std::string> group = std::nullopt, bool shared = false,
             std::string version = "1.20.1", ModLoader loader = ModLoader::Vanilla) {
    Profile p;
    p.name = "P";
    p.path = std::move(path);
    p.group = std::move(group);
    p.use_shared_minecraft_folder = shared;
    p.game_version = std::move(version);
    p.loader = loader;
    return p;
}

TEST(ProfileFolders, InstanceFolderTable) {
    GameDir g;
    const fs::path root = g.root();
    struct Case {
        const char* what;
        Profile profile;
        fs::path expected;
    };
    // Two outcomes compete. Without sharing, or without a usable group, the profile's own path is
    // split at "/" and put under the root. With sharing, the sanitised, lower-cased group name is
    // used: "My Pack" gives groups/my pack. The client's group is special: its spellings all lead
    // to one folder, which the version splits, so 1.8.9 gives legacy and 1.20.1 gives new.
    const std::vector<Case> cases = {
        {"empty pieces skipped", make("a//b/"), root / "a" / "b"},
        {"backslash is part of the name", make("x\\y"), root / "x\\y"},
        {"sharing group", make("own", "My Pack", true), root / "groups" / "my pack"},
        {"group not sharing", make("own", "My Pack", false), root / "own"},
        {"server never shares", make("own", "Server", true), root / "own"},
        {"modpacks never shares", make("own", "MODPACKS", true), root / "own"},
        {"sharing without group", make("own", std::nullopt, true), root / "own"},
        {"client legacy", make("own", "TandelClient", true, "1.8.9"), root / "tandelclient" / "legacy"},
        {"client 0.30 legacy", make("own", "tdx", true, "0.30"), root / "tandelclient" / "legacy"},
        {"client new", make("own", "Tandel Client", true, "1.20.1"), root / "tandelclient" / "new"},
        {"client snapshot new", make("own", "TandelClient", true, "24w14a"), root / "tandelclient" / "new"},
        {"client bare 1 new", make("own", "TandelClient", true, "1"), root / "tandelclient" / "new"},
        {"client not sharing", make("own", "TandelClient", false, "1.8.9"), root / "own"},
        {"group sanitised", make("own", "a/b:c", true), root / "groups" / "abc"},
        {"group of dots counts as none", make("own", "..", true), root / "own"},
        {"empty group counts as none", make("own", "", true), root / "own"},
    };
    for (const auto& c : cases) {
        auto got = ProfileManager::calculate_instance_path_for_profile(c.profile);
        // The result must hold a path before it is dereferenced below, so a refusal ends the test
        // here with its message.
        ASSERT_TRUE(got) << c.what << ": " << got.error().message();
        EXPECT_EQ(*got, c.expected) << c.what;
    }
}

TEST(ProfileFolders, ModsFolderTable) {
    GameDir g;
    const fs::path root = g.root();
    // A fixed id makes the folder suffix predictable: its first two and last two hex digits, 1a
    // and 89, give 1a89.
    const auto id = *base::Uuid::parse("1a2b3c4d-0000-0000-0000-00000000ef89");
    auto forge = [&](bool shared, bool standard) {
        Profile p = make("own", "My Pack", shared, "1.20.1", ModLoader::Forge);
        p.id = id;
        p.is_standard_version = standard;
        return p;
    };
    // A profile that shares its group's folder gets the id suffix, which keeps its mods apart from
    // those of another profile there with the same version and loader. The two cases below lose
    // the suffix, one because it does not share, the other because it is a standard version.
    EXPECT_EQ(*ProfileManager::get_profile_mods_path(forge(true, false)),
              root / "groups" / "my pack" / "mods" / "tdx-1.20.1-forge-1a89");
    EXPECT_EQ(*ProfileManager::get_profile_mods_path(forge(false, false)), root / "own" / "mods" / "tdx-1.20.1-forge");
    EXPECT_EQ(*ProfileManager::get_profile_mods_path(forge(true, true)),
              root / "groups" / "my pack" / "mods" / "tdx-1.20.1-forge");
    Profile fabric = make("own", std::nullopt, false, "1.21", ModLoader::Fabric);
    EXPECT_EQ(*ProfileManager::get_profile_mods_path(fabric), root / "own" / "mods" / "tdx-1.21-fabric");
    Profile neo = make("own", std::nullopt, false, "1.21", ModLoader::NeoForge);
    // The _shared variant adds the suffix even though this profile does not share. The id is not
    // fixed here, so the expected name is computed from it.
    EXPECT_EQ(*ProfileManager::get_profile_mods_path_shared(neo),
              root / "own" / "mods" / ("tdx-1.21-neoforge-" + state::profile_state::short_id(neo.id)));

    // These loaders get the plain mods folder with no version subfolder, so both path functions
    // agree and the scan list has two entries instead of three.
    for (ModLoader loader : {ModLoader::Quilt, ModLoader::Vanilla}) {
        Profile q = make("own", "My Pack", true, "1.20.1", loader);
        EXPECT_EQ(*ProfileManager::get_profile_mods_path(q), root / "groups" / "my pack" / "mods");
        EXPECT_EQ(*ProfileManager::get_profile_mods_path_shared(q), root / "groups" / "my pack" / "mods");
        auto dirs = ProfileManager::mod_scan_dirs(q);
        ASSERT_TRUE(dirs);
        EXPECT_EQ(*dirs, (std::vector<fs::path>{root / "groups" / "my pack" / "mods",
                                                root / "groups" / "my pack" / "custom_mods"}));
    }
    auto dirs = ProfileManager::mod_scan_dirs(forge(false, false));
    ASSERT_TRUE(dirs);
    // Comparing vectors checks the order too: the plain mods folder, then the version's subfolder,
    // then custom_mods.
    EXPECT_EQ(*dirs, (std::vector<fs::path>{root / "own" / "mods", root / "own" / "mods" / "tdx-1.20.1-forge",
                                            root / "own" / "custom_mods"}));
}

TEST(ProfileFolders, UnsafeLocationsAreRefused) {
    GameDir g;
    struct Case {
        const char* what;
        Profile profile;
        const char* message;
    };
    // A ".." segment is refused, not resolved. A path with no segments is refused as well, because
    // it would name the profiles root itself, which holds the other profiles.
    const std::vector<Case> cases = {
        {"parent", make(".."), "Other error: Unsafe relative path '..': contains a segment that is not a plain name"},
        {"climbing", make("a/../.."),
         "Other error: Unsafe relative path 'a/../..': contains a segment that is not a plain name"},
        {"root itself", make(""), "Other error: Unsafe relative path '': resolves to no path segments"},
        {"slashes only", make("///"), "Other error: Unsafe relative path '///': resolves to no path segments"},
    };
    for (const auto& c : cases) {
        auto path = ProfileManager::calculate_instance_path_for_profile(c.profile);
        ASSERT_FALSE(path) << c.what;
        EXPECT_EQ(path.error().message(), c.message) << c.what;
        // The location check must refuse with the very message that the path calculation gives.
        auto check = ProfileManager::check_profile_location(c.profile);
        ASSERT_FALSE(check) << c.what;
        EXPECT_EQ(check.error().message(), c.message) << c.what;
    }

    // Forge puts the version into the name of the mods folder, so a separator in the version would
    // add path levels.
    Profile version = make("own", std::nullopt, false, "1.20/../../x", ModLoader::Forge);
    auto mods = ProfileManager::get_profile_mods_path(version);
    ASSERT_FALSE(mods);
    EXPECT_EQ(mods.error().message(), "Other error: Unsafe file name '1.20/../../x': contains a path separator");
    EXPECT_FALSE(ProfileManager::check_profile_location(version));
    version.loader = ModLoader::Vanilla;  // not in a folder name, still refused for storing
    EXPECT_TRUE(ProfileManager::get_profile_mods_path(version));
    EXPECT_FALSE(ProfileManager::check_profile_location(version));

    // Nothing of these names survives sanitising: the last one, for example, loses both quotes and
    // the star. As a group name that is an error, while the folder calculation treats such a group
    // as none.
    for (const char* group : {"..", "", "///", "\"*\""}) {
        auto check = ProfileManager::check_group_name(group);
        ASSERT_FALSE(check) << group;
        EXPECT_EQ(check.error().message(),
                  std::string("Other error: Unsafe group name '") + group + "': nothing is left of it as a folder name");
    }
    EXPECT_TRUE(ProfileManager::check_group_name("TandelClient"));
    EXPECT_TRUE(ProfileManager::check_group_name("My: Pack"));
    // A group of dots does not spoil a profile's location; only check_group_name refuses it.
    EXPECT_TRUE(ProfileManager::check_profile_location(make("a/b", "..")));
}

TEST(ProfileFolders, SanitiserAndShortId) {
    using state::profile_state::sanitize_file_name;
    EXPECT_EQ(sanitize_file_name("My: World?"), "My World");
    // Forbidden characters are removed, not replaced, so no filler appears between the letters.
    EXPECT_EQ(sanitize_file_name("a/b\\c<d>e*f|g\"h"), "abcdefgh");
    // The literal is split because a hex escape takes in every hex digit after it: "\x1fb" would
    // read as one escape. The control character U+0085 goes, while the no-break space U+00A0
    // stays.
    EXPECT_EQ(sanitize_file_name(std::string("a\x01\x1f") + "b\xc2\x85" + "c\xc2\xa0"), "abc\xc2\xa0");
    EXPECT_EQ(sanitize_file_name(".."), "");
    EXPECT_EQ(sanitize_file_name("..."), "");
    EXPECT_EQ(sanitize_file_name("///"), "");
    // Dots are dropped only when the name has nothing else; here they follow a letter and stay.
    EXPECT_EQ(sanitize_file_name("a.."), "a..");
    EXPECT_EQ(sanitize_file_name(" con "), " con ");
    // 254 ASCII bytes and a two-byte character: the character does not fit and is dropped.
    const std::string long_name = std::string(254, 'x') + "\xc3\xa9";
    // The cut falls between characters, because keeping only the lead byte \xc3 would leave
    // invalid UTF-8.
    EXPECT_EQ(sanitize_file_name(long_name), std::string(254, 'x'));
    EXPECT_EQ(state::profile_state::short_id(*base::Uuid::parse("1a2b3c4d-0000-0000-0000-00000000ef89")), "1a89");
}

TEST(McUtils, LegacyVersionTable) {
    // A leading 0 is enough for legacy, so even "0.x" counts. After a leading 1 the second part
    // must be a number no higher than 12, which makes 1.12.2 legacy and 1.13 not. A missing,
    // non-numeric or negative second part counts as not legacy.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"1.8.9", true},  {"1.12.2", true},  {"1.0", true},    {"0.30", true},   {"0", true},
        {"0.x", true},    {"1.13", false},   {"1.20.1", false}, {"1", false},    {"24w14a", false},
        {"1.x", false},   {"2.0", false},    {"", false},       {"b1.7.3", false}, {"1.-1", false},
    };
    for (const auto& [version, legacy] : cases)
        EXPECT_EQ(utils::mc_utils::is_legacy_minecraft_version(version), legacy) << version;
}

}  // namespace
