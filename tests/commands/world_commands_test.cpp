// The world and server commands on a whole launcher in a temporary root: profiles in a real
// "app.db", worlds and server lists written by the test, another process holding a world
// open, events recorded.
#include <gtest/gtest.h>

#include <memory>

#include "commands/launcher_fixture.hpp"
#include "commands/minecraft_command.hpp"
#include "commands/profile_command.hpp"
#include "fakes/lock_holder.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/world_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = commands::profile_command;
namespace nbt = utils::nbt;
namespace wf = world_fixture;
using nlohmann::json;
using profile_test::Launcher;
using profile_test::plain;

// The catalogue and the standard profile test both use this id, so the profile the launcher loads
// and the one the test asks for stay the same.
const char* kStandard = "5a1d0000-0000-4000-8000-0000000000bb";

std::string standard_catalogue() {
    return std::string(R"({"profiles": [{"id": ")") + kStandard +
           R"(", "name": "Standard 1.21", "path": "tandelclient/standard-121", "game_version": "1.21", "loader": "fabric",
              "is_standard_version": true}]})";
}

// Each test gets its own launcher with two empty vanilla profiles, by convention a as the source
// and b as the target. The helpers build the JSON arguments and hand the command's result back
// unjudged, so one helper serves tests of success and of refusal.
class WorldCommands : public ::testing::Test {
protected:
    void SetUp() override {
        launcher = std::make_unique<Launcher>(standard_catalogue());
        // The sink goes in before the profiles are made. A creation that sent a profile update
        // would therefore show in a test's first updates() and break its exact comparison.
        launcher->state().event_state->set_sink(events);
        a = create("Alpha");
        b = create("Beta");
    }
    // The launcher is declared first and would be destroyed last. The reset ends it while the
    // recording sink and the ids still exist.
    void TearDown() override { launcher.reset(); }

    // The command answers with the new profile's id as a JSON string, parsed here for the path
    // helpers. EXPECT is used because ASSERT can't be used in a function that returns a value.
    base::Uuid create(const std::string& name) {
        json args{{"params", {{"name", name}, {"game_version", "1.20.1"}, {"loader", "vanilla"}}}};
        auto r = plain(pc::create_profile(args));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return *base::Uuid::parse(r->get<std::string>());
    }
    fs::path instance(const base::Uuid& id) { return *launcher->manager().get_profile_instance_path(id); }
    fs::path saves(const base::Uuid& id) { return instance(id) / "saves"; }
    // Writes only the header fields a test needs and no session.lock, so a lock file found later
    // was made by a command or by a lock holder.
    void world(const base::Uuid& id, const std::string& folder, const std::string& name, std::int64_t played = 1) {
        wf::write_world(saves(id) / folder, wf::compound({{"LevelName", wf::str(name)}, {"LastPlayed", wf::long_(played)}}));
    }
    // The profile update events sent since the last call, as their target ids.
    std::vector<std::string> updates() {
        std::vector<std::string> out;
        for (const auto& e : events->events()) {
            const auto j = json::parse(e.json);
            if (j["event_type"] == "trigger_profile_update") out.push_back(j["target_id"].get<std::string>());
        }
        // This drops events of other types too, so each call covers just what happened since the
        // one before, and a refused command must leave the next list empty.
        events->clear();
        return out;
    }
    // Copy and import take their arguments wrapped in "params" with snake case keys, while the
    // lock check and the deletion take bare camel case keys.
    Result<json> copy(const base::Uuid& from, const std::string& folder, const base::Uuid& to, const std::string& name) {
        return plain(pc::copy_world(json{{"params",
                                          {{"source_profile_id", from.to_string()}, {"source_world_folder", folder},
                                           {"target_profile_id", to.to_string()}, {"target_world_name", name}}}}));
    }
    Result<json> import(const base::Uuid& to, const fs::path& source, const std::string& name) {
        return plain(pc::import_world(
            json{{"params", {{"profile_id", to.to_string()}, {"source_world_path", source.string()}, {"target_world_name", name}}}}));
    }
    // Asking is not free of effects: the probe creates an empty session.lock in a world that has
    // none.
    Result<json> locked(const base::Uuid& id, const std::string& folder) {
        return plain(pc::check_world_lock_status(json{{"profileId", id.to_string()}, {"worldFolder", folder}}));
    }
    Result<json> remove(const base::Uuid& id, const std::string& folder) {
        return plain(pc::delete_world(json{{"profileId", id.to_string()}, {"worldFolder", folder}}));
    }
    // With the error code a missing folder gives an empty list instead of an exception, so an
    // empty result means "no saves folder" or "nothing in it". The names are sorted because
    // directory order is unspecified.
    std::vector<std::string> folders(const fs::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<Launcher> launcher;
    // Shared with the launcher's event state, which writes to it while the tests read it through
    // updates().
    std::shared_ptr<fakes::RecordingSink> events = std::make_shared<fakes::RecordingSink>();
    base::Uuid a, b;
};

TEST_F(WorldCommands, ListsWorldsOfUserAndStandardProfiles) {
    // Old is written first with a last played value of 5 and New second with 9; New is expected in
    // front, so the list does not simply follow the order of writing.
    world(a, "Old", "Old World", 5);
    world(a, "New", "New World", 9);
    auto r = plain(pc::get_worlds_for_profile(json{{"profileId", a.to_string()}}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0]["folder_name"], "New");
    EXPECT_EQ((*r)[1]["display_name"], "Old World");
    // Nothing has made a saves folder for b, and that counts as an empty list, not as an error.
    EXPECT_EQ(profile_test::answer_text(pc::get_worlds_for_profile(json{{"profileId", b.to_string()}})), "[]");

    // The standard profile comes from the catalogue and not from create(), yet its worlds are
    // found under the instance path the manager gives for its id.
    const auto standard = *base::Uuid::parse(kStandard);
    world(standard, "Std", "Standard World");
    r = plain(pc::get_worlds_for_profile(json{{"profileId", kStandard}}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]["display_name"], "Standard World");

    const auto unknown = pc::get_worlds_for_profile(json{{"profileId", base::Uuid::new_v4().to_string()}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::ProfileNotFound);
}

TEST_F(WorldCommands, ListsServersOfAProfile) {
    EXPECT_EQ(profile_test::answer_text(pc::get_servers_for_profile(json{{"profileId", a.to_string()}})), "[]");
    // Minecraft keeps servers.dat as uncompressed NBT, unlike the gzipped level.dat, so the bytes
    // go to disk without packing.
    wf::write_bytes(instance(a) / "servers.dat",
                    wf::raw_bytes(wf::compound({{"servers", wf::list(nbt::TagType::Compound, {wf::server("Hub", "hub.test")})}})));
    // The entry holds just a name and an address, so the other fields must come out as null rather
    // than be dropped. Comparing the text also pins the order of the keys.
    EXPECT_EQ(profile_test::answer_text(pc::get_servers_for_profile(json{{"profileId", a.to_string()}})),
              R"([{"name":"Hub","address":"hub.test","icon_base64":null,"accepts_textures":null,"previews_chat":null}])");
}

TEST_F(WorldCommands, ACopyUnderTheSameNameGetsANumberAndTheNameAsTyped) {
    world(a, "Base", "Base");
    // The folder "Base" is taken in this profile, so the copy lands in "Base (1)". The number
    // belongs to the folder alone: LevelName stays "Base".
    auto r = copy(a, "Base", a, "Base");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Base (1)");
    EXPECT_EQ(std::get<std::string>(wf::read_level_data(saves(a) / "Base (1)").find("LevelName")->data), "Base");
    EXPECT_EQ(updates(), std::vector<std::string>{a.to_string()});

    // The folder name loses the slash and the outer spaces, "  Sp/aced  " becoming "Spaced", while
    // LevelName keeps every character as typed.
    r = copy(a, "Base", b, "  Sp/aced  ");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Spaced");
    EXPECT_EQ(std::get<std::string>(wf::read_level_data(saves(b) / "Spaced").find("LevelName")->data), "  Sp/aced  ");
    EXPECT_EQ(updates(), std::vector<std::string>{b.to_string()});  // the target only
    // The source had no session.lock: the probe made an empty one, and the copy has it too.
    EXPECT_TRUE(fs::exists(saves(a) / "Base" / "session.lock"));
    EXPECT_TRUE(fs::exists(saves(b) / "Spaced" / "session.lock"));
}

TEST_F(WorldCommands, ACopyOfAWorldTheGameHoldsFailsAndMakesNoFolder) {
    world(a, "Busy", "Busy");
    auto holder = fakes::LockHolder::java(saves(a) / "Busy" / "session.lock");
    ASSERT_TRUE(holder.holding()) << holder.failure();
    const auto r = copy(a, "Busy", b, "Copy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::WorldLocked);
    // The message names the source profile, where the lock is held, and not the target of the
    // copy.
    EXPECT_EQ(r.error().message(), "World 'Busy' in profile " + a.to_string() + " is currently locked (in use).");
    EXPECT_TRUE(folders(saves(b)).empty());
    EXPECT_TRUE(updates().empty());
}

TEST_F(WorldCommands, AFailedRenameLeavesNoNewWorld) {
    world(a, "Good", "Good");
    wf::write_world(saves(a) / "Plain", wf::compound({{"LevelName", wf::str("plain")}}), true);
    // A copy has to carry the typed name in its own header, so it can still fail once files have
    // been copied. A half-made folder must then be gone from the target, and no update may be sent
    // for it.
    const auto r = copy(a, "Plain", b, "Copy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(folders(saves(b)).empty());
    EXPECT_TRUE(updates().empty());
}

TEST_F(WorldCommands, RefusedNamesChangeNothing) {
    world(a, "W", "W");
    // The empty name and "." lead to the saves folder itself and ".." to the instance folder, so a
    // deletion that let them through would hit far more than one world. The last name needs its
    // length of 3, since otherwise the string would end at the NUL and become the valid name "a".
    const std::string bad_names[] = {"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)};
    for (const auto& name : bad_names) {
        const auto c = copy(a, name, b, "X");
        ASSERT_FALSE(c) << name;
        EXPECT_EQ(c.error().message(), "Invalid Input: Source folder name invalid or target name empty.");
        // Both commands run before the loop body starts, so each bad name is tried on the lock
        // check and on the deletion even if the first check fails.
        for (auto r : {locked(a, name), remove(a, name)}) {
            ASSERT_FALSE(r) << name;
            EXPECT_EQ(r.error().message(), "Invalid Input: Invalid world folder name provided.");
        }
    }
    // A valid source with an empty target name gets the same message as a bad source name, so the
    // text alone does not tell which of the two was wrong.
    EXPECT_EQ(copy(a, "W", b, "").error().message(), "Invalid Input: Source folder name invalid or target name empty.");
    EXPECT_EQ(folders(saves(a)), std::vector<std::string>{"W"});
    // A lock probe creates session.lock where it looks. A file here would show that "" or "." had
    // reached the probe, and one in the instance folder that ".." had.
    EXPECT_FALSE(fs::exists(saves(a) / "session.lock"));
    EXPECT_FALSE(fs::exists(instance(a) / "session.lock"));
    // Stricter than an empty folders() list, which could not tell a missing saves folder from one
    // created by a refused copy.
    EXPECT_FALSE(fs::exists(saves(b)));
    EXPECT_EQ(launcher->trashed("worlds"), 0u);
    EXPECT_TRUE(updates().empty());
    // Names only Windows refuses are fine here.
    world(a, "con.", "dotted");
    EXPECT_EQ(locked(a, "con.").value(), false);
}

TEST_F(WorldCommands, ImportsAWorldFromAnywhereWithoutTouchingItsLock) {
    state_test::TempDir outside;
    wf::write_world(outside / "Downloaded", wf::compound({{"LevelName", wf::str("Downloaded")}}));
    // The link names itself, so following it never arrives at a file.
    fs::create_symlink("loop", outside / "Downloaded" / "loop");
    auto r = import(a, outside / "Downloaded", "Imported");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Imported");
    // The status is taken of the link itself. Following a loop ends in an error, which would not
    // tell whether the link had been copied.
    EXPECT_FALSE(fs::exists(fs::symlink_status(saves(a) / "Imported" / "loop")));  // leads nowhere: left out
    // A copy between profiles probes the source and leaves a lock file there; an import must leave
    // the outside folder as it found it.
    EXPECT_FALSE(fs::exists(outside / "Downloaded" / "session.lock"));
    EXPECT_EQ(updates(), std::vector<std::string>{a.to_string()});

    fs::create_directories(outside / "NotAWorld");
    r = import(a, outside / "NotAWorld", "X");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Invalid Input: Source path does not contain a valid Minecraft world (missing level.dat): " +
                  (outside / "NotAWorld").string());
    EXPECT_FALSE(fs::exists(outside / "NotAWorld" / "session.lock"));
    // The refused import added nothing beside the world from the first one, not even an empty "X"
    // folder.
    EXPECT_EQ(folders(saves(a)), std::vector<std::string>{"Imported"});
    EXPECT_TRUE(updates().empty());
}

// A downloaded world whose 24 KB header holds five million empty lists (40 MB unpacked, some
// 400 MB as a tree): the import reads it under a header's limits, refuses it at its unpacked
// size and leaves no world behind.
TEST_F(WorldCommands, AnImportReadsTheHeaderUnderAHeadersLimits) {
    state_test::TempDir outside;
    // The literal is split before "Data" because D and a are hex digits and would be read as part
    // of the \x04 escape. The length of 10 is given because the text contains NUL bytes.
    std::string header("\x0a\x00\x00\x0a\x00\x04" "Data", 10);
    // Five million times 8 bytes makes 40,000,000 bytes, more than twice the 16,777,216 that the
    // error message below gives as the limit.
    for (int i = 0; i < 5'000'000; ++i) header.append("\x09\x00\x00\x00\x00\x00\x00\x00", 8);
    header.append("\x00\x00", 2);
    wf::write_bytes(outside / "Lists" / "level.dat", wf::gzipped(header));
    header = {};
    // Packed, the header stays below 65,536 bytes, so a look at the file's size on disk would not
    // reveal what it unpacks to.
    EXPECT_LT(fs::file_size(outside / "Lists" / "level.dat"), 64u * 1024);
    const peak_memory::Growth growth;
    const auto r = import(a, outside / "Lists", "Lists");
    // The bound is 40 MiB: room enough for unpacking up to the 16 MiB limit, but far too little
    // for the full tree. It is checked before the result, so it is reported even when the import
    // wrongly succeeds.
    EXPECT_LT(growth.kib(), 40 * 1024);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("decompressed data exceeds 16777216 bytes"), std::string::npos) << r.error().message();
    EXPECT_TRUE(folders(saves(a)).empty());
    EXPECT_TRUE(updates().empty());
}

// A world is outside content: its header must be a file of its own, and its links are kept
// only where they lead inside the world.
TEST_F(WorldCommands, ImportsNeverReachOutOfTheWorldThroughItsLinks) {
    state_test::TempDir outside;
    wf::write_world(outside / "Victim", wf::compound({{"LevelName", wf::str("Victim")}}));
    // An import writes the new name into the header. Had it written through the link, these bytes
    // would have changed, which a mere check that the file exists would miss.
    const auto victim = wf::read_bytes(outside / "Victim" / "level.dat");
    fs::create_directories(outside / "Hostile");
    fs::create_symlink(outside / "Victim" / "level.dat", outside / "Hostile" / "level.dat");
    auto r = import(a, outside / "Hostile", "Hostile");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(wf::read_bytes(outside / "Victim" / "level.dat"), victim);
    EXPECT_FALSE(fs::exists(saves(a) / "Hostile"));

    // A world with a link out to a private folder and links inside itself.
    wf::write_world(outside / "Mixed", wf::compound({{"LevelName", wf::str("Mixed")}}));
    wf::write_bytes(outside / "private" / "key", "private key");
    wf::write_bytes(outside / "Mixed" / "data" / "map.dat", "map");
    fs::create_directory_symlink(outside / "private", outside / "Mixed" / "keys");
    fs::create_symlink("data/map.dat", outside / "Mixed" / "map_link.dat");
    // This link is absolute but leads inside the world. Kept as it is, it would tie the copy to
    // the source folder, so the copy is expected to hold the relative target "data" instead.
    fs::create_symlink(outside / "Mixed" / "data", outside / "Mixed" / "data_link");
    r = import(a, outside / "Mixed", "Mixed copy");
    ASSERT_TRUE(r) << r.error().message();
    const fs::path mixed = saves(a) / "Mixed copy";
    EXPECT_FALSE(fs::exists(fs::symlink_status(mixed / "keys")));
    EXPECT_EQ(fs::read_symlink(mixed / "map_link.dat"), "data/map.dat");
    EXPECT_EQ(fs::read_symlink(mixed / "data_link"), "data");
    // Reading through the link shows that it resolves within the copy, not just that its text
    // survived.
    EXPECT_EQ(wf::read_bytes(mixed / "map_link.dat"), "map");
    EXPECT_EQ(std::get<std::string>(wf::read_level_data(mixed).find("LevelName")->data), "Mixed copy");
    EXPECT_EQ(wf::read_bytes(outside / "private" / "key"), "private key");

    // The copy of that world into another profile keeps the same links and leaves nothing out.
    auto copied = copy(a, "Mixed copy", b, "Again");
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(fs::read_symlink(saves(b) / "Again" / "map_link.dat"), "data/map.dat");
    EXPECT_EQ(wf::read_bytes(saves(b) / "Again" / "map_link.dat"), "map");

    // A world of a profile whose header is a link to a file outside is not copied either.
    fs::create_directories(saves(a) / "Linked");
    fs::create_symlink(outside / "Victim" / "level.dat", saves(a) / "Linked" / "level.dat");
    auto refused = copy(a, "Linked", b, "Linked");
    ASSERT_FALSE(refused);
    // The same kind of linked header is InvalidInput for an import but WorldNotFound here, where
    // the source is named by profile and folder.
    EXPECT_EQ(refused.error().kind(), ErrorKind::WorldNotFound);
    EXPECT_EQ(wf::read_bytes(outside / "Victim" / "level.dat"), victim);
}

TEST_F(WorldCommands, LockStatusAndDeletionRespectAHolder) {
    world(a, "Held", "Held");
    // The same checks run against two kinds of holder. On Linux an flock lock and an fcntl record
    // lock do not conflict with each other, so noticing one kind says nothing about the other.
    // Each holder ends with its pass of the loop, which frees the file for the next.
    for (bool java : {true, false}) {
        auto holder = java ? fakes::LockHolder::java(saves(a) / "Held" / "session.lock")
                           : fakes::LockHolder::flock(saves(a) / "Held" / "session.lock");
        ASSERT_TRUE(holder.holding()) << holder.failure();
        EXPECT_EQ(locked(a, "Held").value(), true);
        const auto r = remove(a, "Held");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::WorldLocked);
        EXPECT_TRUE(fs::exists(saves(a) / "Held" / "level.dat"));
        EXPECT_TRUE(holder.holding());
        EXPECT_EQ(locked(a, "Held").value(), true);  // the holder kept its lock
    }
    EXPECT_TRUE(updates().empty());
}

TEST_F(WorldCommands, AFreeWorldIsReportedFreeAndDeletedToTheTrash) {
    world(a, "Free", "Free");
    EXPECT_EQ(locked(a, "Free").value(), false);
    // The probe on the line before created this file, and it must not write anything into it.
    EXPECT_EQ(fs::file_size(saves(a) / "Free" / "session.lock"), 0u);
    ASSERT_TRUE(remove(a, "Free"));
    EXPECT_FALSE(fs::exists(saves(a) / "Free"));
    EXPECT_EQ(launcher->trashed("worlds"), 1u);
    EXPECT_EQ(updates(), std::vector<std::string>{a.to_string()});
    EXPECT_TRUE(plain(pc::get_worlds_for_profile(json{{"profileId", a.to_string()}}))->empty());

    // A world that is not there is an error for both commands; the lock check does not report it
    // as free.
    for (auto r : {locked(a, "Missing"), remove(a, "Missing")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::WorldNotFound);
        EXPECT_EQ(r.error().message(), "World 'Missing' not found in profile " + a.to_string() + ".");
    }
}

TEST_F(WorldCommands, APingNeverFailsTheCommand) {
    // The port after the colon is empty, so the address is refused while it is parsed and no
    // server is needed. The command itself still succeeds: the reason goes into "error" and every
    // other field is null.
    const auto r = commands::ping_minecraft_server(json{{"address", "host:"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(commands::answer_text(*r),
              R"({"description":null,"description_json":null,"version_name":null,"version_protocol":null,)"
              R"("players_online":null,"players_max":null,"favicon_base64":null,"latency_ms":null,)"
              R"("error":"Invalid address format: Port must be numeric: host:"})");
}

}  // namespace
