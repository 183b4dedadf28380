// The profile commands on a whole launcher in a temporary root: creating, reading, searching
// and updating profiles with their folders, the mods-folder move and the migration check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "commands/launcher_fixture.hpp"
#include "commands/profile_command.hpp"
#include "state/profiles/profile_store.hpp"
#include "utils/text_case.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = commands::profile_command;
using nlohmann::json;
using profile_test::Launcher;
using state::profile_state::ModLoader;
using state::profile_state::Profile;
using state_test::ScopedCapture;

namespace cmd = profile_test::cmd;


// The one id behind the standard-profile tests. Both the catalogue entry and the user copy made
// from it carry this id, so looking it up reaches the copy while one is stored and the catalogue
// entry otherwise.
const char* kStandard = "5a1d0000-0000-4000-8000-0000000000aa";

// A catalogue with a single entry, its id spliced between two raw strings. The path has two
// segments, so the instance folder sits one level deeper than that of a profile made by name.
std::string standard_catalogue() {
    return std::string(R"({"profiles": [{"id": ")") + kStandard +
           R"(", "name": "Tandel 1.21", "path": "tandelclient/standard-121", "game_version": "1.21", "loader": "fabric",
              "is_standard_version": true}]})";
}

// Builds the request in its outer "params" wrapper. The loader is plain text rather than the enum,
// so that a test can also send a value the command must refuse, such as "rift".
json create_args(const std::string& name, const std::string& loader = "fabric", const std::string& version = "1.20.1") {
    return json{{"params", {{"name", name}, {"game_version", version}, {"loader", loader}}}};
}

// For names that are expected to work: it goes through the real command and parses the id out of
// the JSON answer. Tests of refusals call cmd::create_profile themselves to look at the error.
base::Uuid create(const std::string& name, const std::string& loader = "fabric") {
    auto r = cmd::create_profile(create_args(name, loader));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return *base::Uuid::parse(r->get<std::string>());
}

// A profile of the map, put in place directly with the manager.
Profile put(Launcher& l, const std::string& path, std::optional<std::string> group, bool shared,
            ModLoader loader = ModLoader::Vanilla, std::string version = "1.20.1") {
    Profile p;
    p.name = path;
    p.path = path;
    p.group = std::move(group);
    p.use_shared_minecraft_folder = shared;
    p.loader = loader;
    p.game_version = std::move(version);
    auto r = l.manager().create_profile(p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    // Callers use the id of this returned object to address the stored record. Later updates don't
    // reach it, so it keeps describing the profile as it was first stored.
    return p;
}

// Only the keys present in params are meant to change. The raw Result is returned so that callers
// can check a refusal as well as a success.
Result<json> update(const base::Uuid& id, json params) {
    return cmd::update_profile(json{{"id", id.to_string()}, {"params", std::move(params)}});
}

// The text matters where two files share a name: giving them different contents shows which one
// survived a move.
void touch(const fs::path& p, const std::string& text = "x") { state_test::write_file(p, text); }

// ---------------------------------------------------------------------------------------
// Create and read

TEST(ProfileCommands, CreateNamesTheFolderAfterTheSanitisedName) {
    Launcher l;
    ScopedCapture log;
    const auto id = create("My: World?");
    const Profile p = *l.manager().get_profile(id);
    // The name is kept exactly as typed; only the folder is sanitised, which drops the ':' and the
    // '?' here.
    EXPECT_EQ(p.name, "My: World?");
    EXPECT_EQ(p.path, "My World");
    EXPECT_EQ(p.loader, ModLoader::Fabric);
    EXPECT_FALSE(p.use_shared_minecraft_folder);
    EXPECT_TRUE(fs::is_directory(l.profiles() / "My World"));
    EXPECT_TRUE(log->has("Unique segment: My World"));

    create("Survival");
    // The loader is matched without regard to case, and the repeated name takes the first free
    // numbered folder instead of failing or sharing the first one.
    const auto second = create("Survival", "FABRIC");
    EXPECT_EQ(l.manager().get_profile(second)->path, "Survival(1)");
    EXPECT_TRUE(fs::is_directory(l.profiles() / "Survival(1)"));

    // Stored in the database: a fresh load sees all three.
    state::profile_store::ProfileStore store(l.state().db);
    auto loaded = store.load_all();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->contains(id));
    EXPECT_TRUE(loaded->contains(second));
}

TEST(ProfileCommands, CreateRefusals) {
    Launcher l;
    // Sanitising leaves no usable folder name of any of these.
    for (const char* name : {"..", "///", "\"*?\""}) {
        auto r = cmd::create_profile(create_args(name));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(), "Other error: Profile name is invalid after sanitization.") << name;
    }
    // An empty segment joined to the profiles root would name the root itself, so this checks that
    // the root is still there and that nothing was created in it.
    EXPECT_TRUE(fs::is_directory(l.profiles()));
    EXPECT_TRUE(fs::is_empty(l.profiles()));

    auto rift = cmd::create_profile(create_args("Rifty", "rift"));
    ASSERT_FALSE(rift);
    EXPECT_EQ(rift.error().message(), "Other error: Invalid mod loader: rift");
    EXPECT_TRUE(fs::is_directory(l.profiles() / "Rifty"));  // the claimed folder stays, empty

    // The version is refused for its path separators. In contrast to the loader refusal above, no
    // folder is left behind for this name.
    auto version = cmd::create_profile(create_args("Climber", "fabric", "1.20/../../x"));
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message(), "Other error: Unsafe file name '1.20/../../x': contains a path separator");
    EXPECT_FALSE(fs::exists(l.profiles() / "Climber"));
    EXPECT_TRUE(l.manager().list_profiles()->empty());

    auto missing = cmd::create_profile(json{{"params", {{"name", "x"}, {"loader", "fabric"}}}});
    ASSERT_FALSE(missing);
    // Only part of the text is compared here, unlike the exact messages above.
    EXPECT_NE(missing.error().message().find("missing field `game_version`"), std::string::npos);
}

TEST(ProfileCommands, ConcurrentCreatesWithOneNameGetTwoFolders) {
    Launcher l;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> ids(2);
    std::thread a([&] { ids[0] = cmd::create_profile(create_args("Twin"))->get<std::string>(); });
    std::thread b([&] { ids[1] = cmd::create_profile(create_args("Twin"))->get<std::string>(); });
    a.join();
    b.join();
    // Either thread may claim the plain name first, so the two paths are compared as a set and not
    // by position.
    std::set<std::string> paths;
    for (const auto& id : ids) paths.insert(l.manager().get_profile(*base::Uuid::parse(id))->path);
    EXPECT_EQ(paths, (std::set<std::string>{"Twin", "Twin(1)"}));
}

TEST(ProfileCommands, ReadListSearchAndPaths) {
    Launcher l(standard_catalogue());
    const auto abc = create("my abc pack");
    create("Other");

    // The start-up sync made the standard profile's copy; without it the catalogue answers.
    auto copy = cmd::get_profile(json{{"id", kStandard}});
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)["source_standard_profile_id"], kStandard);
    // With the copy gone, the same id has to be answered from the catalogue.
    ASSERT_TRUE(l.manager().delete_profile(*base::Uuid::parse(kStandard)));
    auto standard = cmd::get_profile(json{{"id", kStandard}});
    ASSERT_TRUE(standard);
    EXPECT_EQ((*standard)["name"], "Tandel 1.21");
    // This tells the two answers apart: the stored copy names its standard profile as its source,
    // while the catalogue entry has no source.
    EXPECT_TRUE((*standard)["source_standard_profile_id"].is_null());
    // Reading a catalogue entry must not store it as a side effect.
    EXPECT_FALSE(l.manager().holds_profile(*base::Uuid::parse(kStandard)));

    ScopedCapture log;
    const auto nowhere = base::Uuid::new_v4();
    auto missing = cmd::get_profile(json{{"id", nowhere.to_string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Profile not found: " + nowhere.to_string());
    EXPECT_TRUE(log->has("Profile ID " + nowhere.to_string() + " not found in standard versions either."));

    // The capitals find "my abc pack", so the search ignores case.
    auto found = cmd::search_profiles(json{{"query", "ABC"}});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]["id"], abc.to_string());
    // An empty query matches every held profile. That is two, the created ones, because the
    // standard profile's copy was deleted above.
    EXPECT_EQ(cmd::search_profiles(json{{"query", ""}})->size(), 2u);
    EXPECT_EQ(cmd::search_profiles(json{{"query", "1.20.1"}})->size(), 0u);  // only names
    EXPECT_EQ(cmd::list_profiles(json::object())->size(), 2u);

    EXPECT_EQ(*cmd::get_default_profile_path(json::object()), l.profiles().string());
    EXPECT_EQ(*cmd::get_profile_instance_path(json{{"profileId", abc.to_string()}}),
              (l.profiles() / "my abc pack").string());
    // The manager no longer holds this id, so the path is worked out from the catalogue entry. An
    // id known to neither gives an error, as checked below.
    EXPECT_EQ(*cmd::get_profile_instance_path(json{{"profileId", kStandard}}),
              (l.profiles() / "tandelclient" / "standard-121").string());
    EXPECT_FALSE(cmd::get_profile_instance_path(json{{"profileId", nowhere.to_string()}}));
}

TEST(ProfileCommands, AmbiguousNameLines) {
    Profile a;
    a.id = *base::Uuid::parse("11111111-1111-4111-8111-111111111111");
    a.group = "Friends";
    Profile b;
    b.id = *base::Uuid::parse("22222222-2222-4222-8222-222222222222");
    // The ids are indented one to a line, in the order given, and a profile without a group gets a
    // placeholder instead of an empty field.
    EXPECT_EQ(pc::ambiguous_profile_lines({a, b}),
              "  11111111-1111-4111-8111-111111111111 (group: Friends)\n"
              "  22222222-2222-4222-8222-222222222222 (group: <no group>)");
}

TEST(ProfileCommands, ExportFormatAndMigrationInfoForms) {
    // The input is JSON text, which is why the variant name carries its own quotes.
    EXPECT_EQ(*jr::from_text<pc::ExportFormat>("\"mrpack\""), pc::ExportFormat::Mrpack);
    auto bad = jr::from_text<pc::ExportFormat>("\"zip\"");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("unknown variant `zip`, expected one of `tandelpack`, `mrpack`, `curseforge`"),
              std::string::npos);
    // Unset paths are written as explicit nulls. On reading, a key that is absent altogether is
    // accepted as unset, as target_path shows below.
    EXPECT_EQ(jr::to_text(pc::MigrationInfo{}), R"({"direction":"None","source_path":null,"target_path":null})");
    auto back = jr::from_text<pc::MigrationInfo>(R"({"direction":"FromGroupToInstance","source_path":"/a"})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source_path, "/a");
    EXPECT_FALSE(back->target_path);
}

// ---------------------------------------------------------------------------------------
// Update

TEST(ProfileUpdate, FieldsAndClearFlags) {
    Launcher l;
    const auto id = create("Editable");
    ASSERT_TRUE(update(id, json{{"selected_tandel_pack_id", "pack-a"},
                                {"group", "Friends"},
                                {"preferred_account_id", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
                                {"settings",
                                 {{"memory", {{"min", 1024}, {"max", 4096}}},
                                  {"use_overwrite_loader_version", true},
                                  {"overwrite_loader_version", "0.16.0"}}},
                                {"tandel_information", {{"is_main_version", true}}}}));
    Profile p = *l.manager().get_profile(id);
    EXPECT_EQ(p.selected_tandel_pack_id, "pack-a");
    EXPECT_EQ(p.group, "Friends");
    EXPECT_EQ(p.preferred_account_id->to_string(), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    // The request carries a single version, but it is stored in a map keyed by loader. It lands
    // under "fabric" because that is the loader create() gave this profile.
    EXPECT_EQ(p.settings.overwrite_loader_versions.at("fabric"), "0.16.0");
    EXPECT_TRUE(p.tandel_information->is_main_version);

    // A clear flag wins over its value.
    ASSERT_TRUE(update(id, json{{"clear_group", true}, {"group", "Other"},
                                {"clear_selected_tandel_pack", true}, {"selected_tandel_pack_id", "pack-b"},
                                {"clear_preferred_account", true},
                                {"preferred_account_id", "11111111-1111-4111-8111-111111111111"}}));
    // Read again, since p is a snapshot taken before the second update.
    p = *l.manager().get_profile(id);
    EXPECT_FALSE(p.group);
    EXPECT_FALSE(p.selected_tandel_pack_id);
    EXPECT_FALSE(p.preferred_account_id);
    EXPECT_TRUE(p.tandel_information);  // not given: kept

    // false clear flags count as not given.
    ASSERT_TRUE(update(id, json{{"clear_group", false}, {"group", "Kept"}}));
    EXPECT_EQ(l.manager().get_profile(id)->group, "Kept");
}

TEST(ProfileUpdate, BadInputStoresNothing) {
    Launcher l;
    const auto id = create("Steady");
    // Whole records are compared against this snapshot, so a change to any compared field would
    // show, not just one to the field at fault.
    const Profile before = *l.manager().get_profile(id);
    struct Case {
        json params;
        std::string message;
    };
    // Each row pairs a valid new name with one bad value. If the command stored fields as it went,
    // the profile would already be called "Changed" when the bad value was met.
    const std::vector<Case> cases = {
        {json{{"name", "Changed"}, {"loader", "rift"}}, "Other error: Invalid mod loader: rift"},
        {json{{"name", "Changed"}, {"preferred_account_id", ""}},
         "Other error: Invalid UUID format for preferred_account_id: invalid length: expected length 32 for simple "
         "format, found 0"},
        {json{{"name", "Changed"}, {"group", ".."}},
         "Other error: Unsafe group name '..': nothing is left of it as a folder name"},
        {json{{"name", "Changed"}, {"group", ""}},
         "Other error: Unsafe group name '': nothing is left of it as a folder name"},
        {json{{"name", "Changed"}, {"game_version", "1.20/../../x"}},
         "Other error: Unsafe file name '1.20/../../x': contains a path separator"},
    };
    for (const auto& c : cases) {
        auto r = update(id, c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(*l.manager().get_profile(id), before);
    }
    // The parameters are empty, so the unknown id is the only thing that can be refused.
    auto unknown = update(base::Uuid::new_v4(), json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), error::ErrorKind::ProfileNotFound);
}

TEST(ProfileUpdate, MigrationNeededTable) {
    struct Case {
        const char* what;
        std::optional<std::string> group;
        bool shared;
        json params;
        bool needed;
    };
    // What counts is whether the profile really shares a folder before and after, not the flag
    // alone. Moving from "G" to "Server" needs a migration although the flag stays true, because
    // that group and "modpacks" count as not shared, in any letter case. Moving from "G" to "H"
    // needs none, as both share.
    const std::vector<Case> cases = {
        {"nothing given", "G", true, json::object(), false},
        {"same shared value given", "G", true, json{{"use_shared_minecraft_folder", true}}, false},
        {"shared turned off", "G", true, json{{"use_shared_minecraft_folder", false}}, true},
        {"group to group, both shared", "G", true, json{{"group", "H"}}, false},
        {"into server", "G", true, json{{"group", "Server"}}, true},
        {"into MODPACKS", "G", true, json{{"group", "MODPACKS"}}, true},
        {"group cleared while sharing", "G", true, json{{"clear_group", true}}, false},
        {"group set, not sharing", std::nullopt, false, json{{"group", "G"}}, false},
    };
    for (const auto& c : cases) {
        // A fresh launcher for each row lets them all use the same path "p" without meeting files
        // or records of an earlier row.
        Launcher l;
        Profile p = put(l, "p", c.group, c.shared);
        // Capturing starts after put(), so the line looked for below can only come from the
        // update.
        ScopedCapture log;
        ASSERT_TRUE(update(p.id, c.params)) << c.what;
        EXPECT_TRUE(log->has(std::string("-> migration_needed=") + (c.needed ? "true" : "false"))) << c.what;
    }
}

TEST(ProfileUpdate, ForgeModsMoveFromTheSharedToTheOwnFolder) {
    Launcher l;
    Profile p = put(l, "own", "Pack", true, ModLoader::Forge);
    // Worked out while p still says it shares, so this is the folder the mods have to leave.
    const fs::path shared = *state::ProfileManager::get_profile_mods_path(p);
    touch(shared / "a.jar", "A");
    touch(shared / "config" / "b.toml", "B");
    // An older file of the same name waits at the destination, so the move has to replace it and
    // not merely fill an empty folder.
    touch(l.profiles() / "own" / "mods" / "tdx-1.20.1-forge" / "a.jar", "OLD");

    ASSERT_TRUE(update(p.id, json{{"use_shared_minecraft_folder", false}}));
    // Forge mods live in a subfolder of "mods" that is named after the game version and the
    // loader.
    const fs::path own = l.profiles() / "own" / "mods" / "tdx-1.20.1-forge";
    EXPECT_EQ(state_test::read_file(own / "a.jar"), "A");
    EXPECT_EQ(state_test::read_file(own / "config" / "b.toml"), "B");
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_EQ(l.trashed("mods"), 2u);  // the replaced a.jar and the old folder
    EXPECT_FALSE(l.manager().get_profile(p.id)->use_shared_minecraft_folder);
}

TEST(ProfileUpdate, QuiltMembersKeepTheirMods) {
    Launcher l;
    // Stays in the group throughout, so the shared Quilt jars still have a user when the other
    // Quilt member leaves. That is why leaving has to copy them rather than move them.
    Profile stay = put(l, "stay", "Pack", true, ModLoader::Quilt);
    Profile forge = put(l, "forge", "Pack", true, ModLoader::Forge);
    Profile leave = put(l, "leave", "Pack", true, ModLoader::Quilt);
    // The group is called "Pack", but its folder name is in lower case.
    const fs::path group_mods = l.profiles() / "groups" / "pack" / "mods";
    // The Forge member has a folder of its own, whose path is asked of the manager instead of
    // being spelled out here.
    const fs::path forge_mods = *state::ProfileManager::get_profile_mods_path(forge);
    touch(group_mods / "shared.jar", "S");
    touch(forge_mods / "forge-only.jar", "F");

    // Leaving: the shared jars are copied, the group's folder and the forge member's stay.
    ASSERT_TRUE(update(leave.id, json{{"clear_group", true}, {"use_shared_minecraft_folder", false}}));
    EXPECT_EQ(state_test::read_file(l.profiles() / "leave" / "mods" / "shared.jar"), "S");
    // Had the Forge member's folder been taken along with the Quilt jars, it would appear here
    // under its own name.
    EXPECT_FALSE(fs::exists(l.profiles() / "leave" / "mods" / forge_mods.filename()));
    EXPECT_EQ(state_test::read_file(group_mods / "shared.jar"), "S");
    EXPECT_EQ(state_test::read_file(forge_mods / "forge-only.jar"), "F");

    // Joining again: its own jars join the group's, nothing of the others is lost.
    touch(l.profiles() / "leave" / "mods" / "mine.jar", "M");
    // By now shared.jar is in both folders, so joining has to cope with a name that already exists
    // as well as bring in mine.jar.
    ASSERT_TRUE(update(leave.id, json{{"group", "Pack"}, {"use_shared_minecraft_folder", true}}));
    EXPECT_EQ(state_test::read_file(group_mods / "mine.jar"), "M");
    EXPECT_EQ(state_test::read_file(group_mods / "shared.jar"), "S");
    EXPECT_EQ(state_test::read_file(forge_mods / "forge-only.jar"), "F");
    // Nobody else uses the profile's own folder, so after joining it is cleared away, unlike the
    // group's folder on leaving.
    EXPECT_FALSE(fs::exists(l.profiles() / "leave" / "mods"));
    (void)stay;
}

TEST(ProfileUpdate, OddEntriesStayBehind) {
    state_test::TempDir tmp;
    const fs::path old_dir = tmp / "old";
    touch(old_dir / "a.jar");
    // Opening a pipe for reading blocks until something writes to it, so a move that treated this
    // as a file could hang.
    ASSERT_EQ(::mkfifo((old_dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(tmp / "nowhere", old_dir / "dangling.jar");
    // There is no Launcher in this test to set up a root, so the game directory is pointed at the
    // temporary folder by hand and reset after the call.
    config::update_custom_game_dir(tmp.path());
    ScopedCapture log;
    // Skipped entries don't make the move fail; each is only reported in the log, hence the count
    // of two below.
    ASSERT_TRUE(pc::migrate_mods_directory(old_dir, tmp / "new"));
    config::update_custom_game_dir(std::nullopt);
    EXPECT_TRUE(fs::exists(tmp / "new" / "a.jar"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "new" / "pipe")));
    // fs::exists on a plain path follows links and would report a dangling one as missing even if
    // it had been carried over. symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "new" / "dangling.jar")));
    EXPECT_EQ(log->count("only regular files and folders are moved"), 2);
    EXPECT_FALSE(fs::exists(old_dir));  // went to the trash with what it held
}

TEST(ProfileUpdate, AModAddedMeanwhileSurvives) {
    Launcher l;
    const auto id = create("Busy");
    // The hook runs inside update_profile, after it has read the record and before it stores the
    // result, which makes the race happen on every run.
    pc::testing::set_update_pause([&] {
        // Another task records a mod and play time between the read and the store.
        Profile current = *l.manager().get_profile(id);
        state::profile_state::Mod mod;
        mod.source.value = state::profile_state::ModSource::Local{"extra.jar"};
        current.mods.push_back(mod);
        current.playtime_seconds = 42;
        // This stores a whole record while the update is paused. Writing back the record the
        // update read earlier would wipe out both the mod and the play time.
        ASSERT_TRUE(l.manager().update_profile(id, current));
    });
    auto r = update(id, json{{"name", "Renamed"}});
    // The hook captures locals of this test by reference, so it is removed before they go out of
    // scope and before another update could call it.
    pc::testing::set_update_pause(nullptr);
    ASSERT_TRUE(r);
    const Profile p = *l.manager().get_profile(id);
    // Both changes must be present: the name from the update, the mod and the play time from the
    // hook.
    EXPECT_EQ(p.name, "Renamed");
    ASSERT_EQ(p.mods.size(), 1u);
    EXPECT_EQ(p.playtime_seconds, 42u);
}

TEST(ProfileUpdate, ACatalogueOnlyProfileIsSavedAsItsCopy) {
    Launcher l(standard_catalogue());
    const auto id = *base::Uuid::parse(kStandard);
    ASSERT_TRUE(l.manager().delete_profile(id));  // the copy made at start-up
    // The id is now found only in the catalogue, so the update has to start from that entry and
    // store the result as a user copy.
    ASSERT_TRUE(update(id, json{{"settings", {{"memory", {{"min", 512}, {"max", 2048}}}}}}));
    const Profile p = *l.manager().get_profile(id);
    // The copy is kept under the standard profile's own id, so its source is equal to its id.
    EXPECT_EQ(p.source_standard_profile_id, id);
    EXPECT_EQ(p.settings.memory.max, 2048u);
    state::profile_store::ProfileStore store(l.state().db);
    // A new store reads the database directly, which shows that the copy is not merely held in the
    // manager's memory.
    EXPECT_TRUE(store.load_all()->contains(id));
}

// ---------------------------------------------------------------------------------------
// Group-folder migration check

TEST(GroupMigration, Table) {
    struct Case {
        const char* what;
        std::optional<std::string> group;
        bool shared;
        bool group_files;
        bool own_files;
        pc::MigrationDirection direction;
    };
    using D = pc::MigrationDirection;
    // A move is proposed only when the folder the profile should play in is empty and the other
    // one has files. With both full neither may overwrite the other, so the answer is None, as it
    // is with both empty or without a usable group.
    const std::vector<Case> cases = {
        {"no group", std::nullopt, true, false, true, D::None},
        {"stored unusable group", "..", true, false, true, D::None},
        {"both empty", "G", true, false, false, D::None},
        {"both full", "G", false, true, true, D::None},
        {"shared, own folder holds the world", "G", true, false, true, D::FromInstanceToGroup},
        {"not shared, group holds it", "G", false, true, false, D::FromGroupToInstance},
        {"server counts as not shared", "Server", true, true, false, D::FromGroupToInstance},
    };
    for (const auto& c : cases) {
        Launcher l;
        Profile p;
        p.name = "m";
        p.path = "m";
        p.group = c.group;
        p.use_shared_minecraft_folder = c.shared;
        p.game_version = "1.20.1";
        // Stored directly through the manager, because the update command refuses a group such as
        // "..". The id is new, so update_profile also serves to add a record.
        ASSERT_TRUE(l.manager().update_profile(p.id, p));
        const fs::path own = l.profiles() / "m";
        // Without a usable group there is no second folder, so group falls back to own. Otherwise
        // it is the lower-case name under "groups": "Server" becomes "groups/server".
        const fs::path group = c.group && *c.group != ".." ? l.profiles() / "groups" / utils::to_lowercase(*c.group) : own;
        // An empty mods folder and a hidden file must not count as content. In the row "shared,
        // own folder holds the world" the group's folder has both and is still taken as empty.
        fs::create_directories(group / "mods");
        touch(group / ".hidden");
        if (c.group_files) touch(group / "options.txt");
        if (c.own_files) touch(own / "saves" / "w" / "level.dat");

        auto r = cmd::check_for_group_migration_command(json{{"profileId", p.id.to_string()}});
        ASSERT_TRUE(r) << c.what;
        // The expected text comes from the enum's own JSON form, so the table needs no second
        // spelling of the names.
        EXPECT_EQ((*r)["direction"], jr::to_value(c.direction).get<std::string>()) << c.what;
        // Checked before the lookups below, because operator[] on a non-const JSON object inserts
        // a null for an absent key, and is_null() would then pass for a field that was never sent.
        ASSERT_TRUE(r->contains("source_path")) << c.what;
        if (c.direction == D::None) {
            EXPECT_TRUE((*r)["source_path"].is_null()) << c.what;
            EXPECT_TRUE((*r)["target_path"].is_null()) << c.what;
        } else {
            // The two folders swap roles with the direction. For the shared row the source is the
            // profile's own folder and the target is "groups/g".
            const bool to_group = c.direction == D::FromInstanceToGroup;
            EXPECT_EQ((*r)["source_path"], (to_group ? own : group).string()) << c.what;
            EXPECT_EQ((*r)["target_path"], (to_group ? group : own).string()) << c.what;
        }
    }
}

}  // namespace
