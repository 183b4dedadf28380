// The wardrobe of the in-game client on a whole launcher State: the launcher's own copy seeded
// from the newest Java profile, wears checked and written in slot order, imports, the copies
// into companion-client profiles, and wears that overlap.

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/skin_world.hpp"
#include "commands/zarvo_wardrobe_command.hpp"
#include "fakes/command_call.hpp"
#include "main/command_dispatcher.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/tandel_versions_state.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace wr = commands::zarvo_wardrobe_command;
namespace fs = std::filesystem;
using state::profile_state::Profile;
using state::profile_state::ProfileManager;

// A launcher State with profiles of both kinds made on demand.
class WardrobeWorld : public skin_test::SkinWorld {
public:
    // A user profile in the folder "<name>" of the profiles root; its instance folder exists.
    fs::path add_profile(const std::string& name, bool companion) {
        // The record goes through the same JSON reader as a stored profile, and its "game" member
        // decides whether it is a companion profile. The name is also the folder, so each profile
        // of a world needs a name of its own.
        auto record = jr::from_text<Profile>(nlohmann::json{{"id", base::Uuid::new_v4().to_string()},
                                                            {"name", name},
                                                            {"path", name},
                                                            {"game_version", "1.21.4"},
                                                            {"loader", "fabric"},
                                                            {"game", companion ? "vantor" : "java"}}
                                                 .dump());
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a path.
        EXPECT_TRUE(record) << record.error().message();
        EXPECT_EQ(record->is_vantor(), companion);
        auto id = state->profile_manager->create_profile(*record);
        EXPECT_TRUE(id) << id.error().message();
        const fs::path instance = *ProfileManager::calculate_instance_path_for_profile(*record);
        // Made here so that the profile looks like one that has been set up. The test of the wears
        // removes such a folder again to cover a profile without one.
        fs::create_directories(instance);
        return instance;
    }
    // A standard profile of the catalogue in the folder "<name>".
    fs::path add_standard_java_profile(const std::string& name) {
        const nlohmann::json catalogue{{"profiles",
                                        {{{"id", base::Uuid::new_v4().to_string()},
                                          {"name", name},
                                          {"path", name},
                                          {"game_version", "1.21.4"},
                                          {"loader", "fabric"},
                                          {"is_standard_version", true}}}}};
        // The file has to be written before on_state_ready is called, since the manager takes the
        // catalogue from it there.
        state_test::write_file(root / "tandel_versions.json", catalogue.dump());
        EXPECT_TRUE(state->tandel_version_manager->on_state_ready(nullptr));
        const auto standard = state->tandel_version_manager->get_config().profiles;
        EXPECT_EQ(standard.size(), 1u);
        // The folder itself is not created here; put_wardrobe makes it together with the config
        // folder.
        return *ProfileManager::calculate_instance_path_for_profile(standard.at(0));
    }
    // The folder of the launcher's own copy, which the commands read and write and from which
    // companion profiles are filled.
    fs::path own() const { return root / "rivedovuzod-wardrobe"; }
};

// A modification time of `seconds` and `nanos` after the epoch.
std::chrono::system_clock::time_point at(std::int64_t seconds, std::int64_t nanos = 0) {
    // The cast fits the sum to the clock's own tick. Several tests set times one nanosecond apart
    // and count on that difference being kept.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

// Writes the files of a wardrobe (an empty text: no such file), "quorvane.json" modified at
// `mtime`.
void put_wardrobe(const fs::path& folder, const std::string& worn, const std::string& cape, const std::string& skin,
                  std::chrono::system_clock::time_point mtime = at(1'700'000'000)) {
    fs::create_directories(folder);
    const std::pair<const char*, const std::string*> files[] = {
        {"quorvane.json", &worn}, {"rivedovuzod-cape.txt", &cape}, {"rivedovuzod-skin.txt", &skin}};
    // An empty text skips the file but does not remove one that is already there.
    for (const auto& [name, text] : files)
        if (!text->empty()) state_test::write_file(folder / name, *text);
    // Set last, because writing the file would change its time again. The text of the selection
    // must not be empty, or there is no file to set a time on.
    ASSERT_TRUE(fs_fixture::set_mtime(folder / "quorvane.json", mtime));
}

// Turns success and failure into one text, so a comparison prints the whole answer or the error
// that came in its place.
std::string answer_of(const wr::WardrobeAnswer& a) {
    return a ? a->to_json().dump() : "error " + a.error().kind + ": " + a.error().message;
}

TEST(Wardrobe, WithNothingToSeedFromTheLauncherStartsFromAnEmptySelection) {
    WardrobeWorld w;
    w.add_profile("companion", true);
    EXPECT_FALSE(fs::exists(w.own()));
    // The first read is also what creates the launcher's copy: its folder does not exist before
    // and holds an empty selection afterwards. The companion profile does not count as a source.
    EXPECT_EQ(answer_of(wr::get_wardrobe(*w.state)), R"({"worn":{},"custom_cape":false,"custom_skin":false})");
    EXPECT_EQ(state_test::read_file(w.own() / "quorvane.json"), "{}");
    EXPECT_EQ(wr::own_dir(), w.own());
    // The import has nothing to take.
    const auto imported = wr::import_java(*w.state);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind, "WardrobeError");
    EXPECT_EQ(imported.error().message, "no Java RivedOvuzod selection");
    EXPECT_FALSE(imported.error().status);
}

TEST(Wardrobe, TheNewestJavaSelectionIsTheSourceAndCompanionProfilesNeverAre) {
    WardrobeWorld w;
    const fs::path older = w.add_profile("older", false) / "config";
    const fs::path newer = w.add_profile("newer", false) / "config";
    const fs::path companion = w.add_profile("companion", true);
    // The two Java files share the same second and differ by one nanosecond, so comparing whole
    // seconds would not tell them apart. The companion's file is newer than both by years and must
    // still be passed over.
    put_wardrobe(older, R"({"wings": "old_wings"})", "", "", at(1'700'000'000, 5));
    put_wardrobe(newer, R"({"wings": "new_wings"})", "", "skin", at(1'700'000'000, 6));
    put_wardrobe(companion / "config", R"({"wings": "companion_wings"})", "", "", at(1'900'000'000));
    EXPECT_EQ(wr::newest_java_config(*w.state), newer);

    // The first read seeds the launcher's copy from it and copies nothing into profiles.
    EXPECT_EQ(answer_of(wr::get_wardrobe(*w.state)), R"({"worn":{"wings":"new_wings"},"custom_cape":false,"custom_skin":true})");
    // Still the text it was given: seeding fills the launcher's copy only, and companion profiles
    // are written by a wear, an import or a launch.
    EXPECT_EQ(state_test::read_file(companion / "config" / "quorvane.json"), R"({"wings": "companion_wings"})");
}

TEST(Wardrobe, OnEqualTimesTheProfileMetFirstStaysTheSource) {
    // The user's profiles come before the catalogue's.
    WardrobeWorld tie;
    const fs::path mine = tie.add_profile("mine", false) / "config";
    const fs::path standard = tie.add_standard_java_profile("standard") / "config";
    // The catalogue's file is written first, so a result that followed the order of writing would
    // pick the wrong one. The times are equal to the nanosecond.
    put_wardrobe(standard, R"({"pet": "b"})", "", "", at(1'800'000'000, 7));
    put_wardrobe(mine, R"({"pet": "a"})", "", "", at(1'800'000'000, 7));
    EXPECT_EQ(wr::newest_java_config(*tie.state), mine);
    // One nanosecond is enough to overrule the order of the profiles, which decides only between
    // equal times.
    ASSERT_TRUE(fs_fixture::set_mtime(standard / "quorvane.json", at(1'800'000'000, 8)));
    EXPECT_EQ(wr::newest_java_config(*tie.state), standard);
}

TEST(Wardrobe, OnlySlotsHoldingCosmeticIdsAreRead) {
    const state_test::TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::string worn;  // the worn map as JSON
    };
    // Bad members are dropped one by one: "A-b" is no valid id, "hat" no slot, 5 no string and ""
    // no id, while cape and wings stay. A text that is not one whole JSON object in UTF-8 gives an
    // empty selection instead, even if it starts with a good object.
    const std::vector<Case> cases = {
        {"mixed",
         R"({"cape": "custom_cape", "wings": "angel_1", "head": "A-b", "hat": "x", "pet": 5, "aura": ""})",
         R"({"cape":"custom_cape","wings":"angel_1"})"},
        {"a repeated member counts with its last value", R"({"pet": "a", "pet": "b"})", R"({"pet":"b"})"},
        {"content after the object", R"({"pet": "a"} {})", "{}"},
        {"not an object", R"(["pet"])", "{}"},
        {"not JSON", "pet", "{}"},
        {"not UTF-8", "{\"pet\": \"a\xff\"}", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_test::write_file(dir / "quorvane.json", c.file);
        EXPECT_EQ(nlohmann::json(wr::read_worn(dir.path())).dump(), c.worn);
    }
    // A missing file reads as an empty selection, not as an error.
    fs::remove(dir / "quorvane.json");
    EXPECT_TRUE(wr::read_worn(dir.path()).empty());

    // The custom cape counts only with a cape file that holds more than white space.
    state_test::write_file(dir / "quorvane.json", R"({"cape": "custom_cape"})");
    // U+3000 is a white space outside ASCII, so trimming only the ASCII ones would take the second
    // row for a cape. The byte in the last row is not valid UTF-8 and counts as no cape.
    for (const auto& [cape, expected] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {" \n\t\u3000", false}, {"cape-data", true}, {"\xff", false}}) {
        state_test::write_file(dir / "rivedovuzod-cape.txt", cape);
        EXPECT_EQ(wr::wardrobe(dir.path()).custom_cape, expected) << cape;
    }
    state_test::write_file(dir / "quorvane.json", R"({"cape": "other_cape"})");
    EXPECT_FALSE(wr::wardrobe(dir.path()).custom_cape);
}

TEST(Wardrobe, WearsAreCheckedWrittenInSlotOrderAndCopiedIntoCompanionProfiles) {
    WardrobeWorld w;
    const fs::path companion = w.add_profile("companion", true);
    const fs::path java = w.add_profile("java", false);
    const fs::path not_made = w.add_profile("not_made", true);
    // A companion profile whose instance folder is missing; the copies must not bring the folder
    // back.
    fs::remove_all(not_made);
    // Creates the launcher's copy as "{}", the text that each refused wear below must leave in
    // place. The Java profile has no selection to seed from.
    ASSERT_TRUE(wr::get_wardrobe(*w.state));

    // The longest id that is accepted; the first refused row is one letter longer.
    const std::string id64(64, 'a');
    struct Refused {
        std::string slot;
        std::optional<std::string> id;
        std::string message;
    };
    // The message shows the id as Some with the quoted text, quotes and backslashes escaped, or as
    // None. The slot is checked even when something is taken off, so "hat" is refused without an
    // id too.
    const std::vector<Refused> refused = {
        {"head", std::string(65, 'a'), "invalid cosmetic: head=Some(\"" + std::string(65, 'a') + "\")"},
        {"head", "A-b", R"(invalid cosmetic: head=Some("A-b"))"},
        {"head", "a-b", R"(invalid cosmetic: head=Some("a-b"))"},
        {"head", "Ab", R"(invalid cosmetic: head=Some("Ab"))"},
        {"head", "", R"(invalid cosmetic: head=Some(""))"},
        {"head", "q\"\\", R"(invalid cosmetic: head=Some("q\"\\"))"},
        {"hat", std::nullopt, "invalid cosmetic: hat=None"},
        {"hat", "ok", R"(invalid cosmetic: hat=Some("ok"))"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.message);
        const auto a = wr::wear(*w.state, r.slot, r.id);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().kind, "WardrobeError");
        EXPECT_EQ(a.error().message, r.message);
        EXPECT_EQ(state_test::read_file(w.own() / "quorvane.json"), "{}");
    }

    // The head is worn here and taken off again four calls later, so it is missing from the
    // result. The cape is put on before back and aura but is written after them, since the slots
    // and not the calls set the order.
    ASSERT_TRUE(wr::wear(*w.state, "head", id64));
    ASSERT_TRUE(wr::wear(*w.state, "cape", std::string("c_1")));
    ASSERT_TRUE(wr::wear(*w.state, "back", std::string("b")));
    ASSERT_TRUE(wr::wear(*w.state, "aura", std::string("a")));
    ASSERT_TRUE(wr::wear(*w.state, "head", std::nullopt));
    const auto last = wr::wear(*w.state, "pet", std::nullopt);  // not worn: rewritten all the same
    EXPECT_EQ(answer_of(last), R"({"worn":{"aura":"a","back":"b","cape":"c_1"},"custom_cape":false,"custom_skin":false})");
    // The file is indented by two spaces, unlike the compact answer, and the companion's copy has
    // the same bytes.
    const std::string expected = "{\n  \"aura\": \"a\",\n  \"back\": \"b\",\n  \"cape\": \"c_1\"\n}";
    EXPECT_EQ(state_test::read_file(w.own() / "quorvane.json"), expected);
    EXPECT_EQ(state_test::read_file(companion / "config" / "quorvane.json"), expected);
    // Java profiles are a source and never a target: no config folder is made in one.
    EXPECT_FALSE(fs::exists(java / "config"));
    EXPECT_FALSE(fs::exists(not_made));
    // Nothing but the atomic writes' final files is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(w.own())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"quorvane.json"});

    // A wear whose write fails answers the error's text and copies nothing.
    fs::remove(w.own() / "quorvane.json");
    // A folder that is not empty takes the file's place, so the finished file cannot be put there.
    fs::create_directories(w.own() / "quorvane.json" / "inside");
    const auto failed = wr::wear(*w.state, "pet", std::string("p"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, "WardrobeError");
    // The text comes from the failing file operation, so only its presence is checked.
    EXPECT_FALSE(failed.error().message.empty());
    // Still the selection from before: the launcher's copy is written first, and profiles are
    // filled only after that has worked.
    EXPECT_EQ(state_test::read_file(companion / "config" / "quorvane.json"), expected);
}

TEST(Wardrobe, AnImportTakesTheJavaFilesAndDropsTheOnesItLacks) {
    WardrobeWorld w;
    const fs::path companion = w.add_profile("companion", true);
    // Written before the first read, so the launcher already has a copy and the Java profile added
    // later cannot seed it.
    put_wardrobe(w.own(), R"({"cape": "custom_cape"})", "my cape", "my skin");
    ASSERT_TRUE(wr::get_wardrobe(*w.state));  // the launcher's copy exists: no seeding
    const fs::path java = w.add_profile("java", false) / "config";
    put_wardrobe(java, R"({"cape": "custom_cape", "extra": 1})", "java cape", "");

    // The skin flag is still true, which only the launcher's own files explain: a newer Java
    // selection is not taken over until it is imported.
    EXPECT_EQ(answer_of(wr::get_wardrobe(*w.state)), R"({"worn":{"cape":"custom_cape"},"custom_cape":true,"custom_skin":true})");
    EXPECT_EQ(answer_of(wr::import_java(*w.state)), R"({"worn":{"cape":"custom_cape"},"custom_cape":true,"custom_skin":false})");
    EXPECT_EQ(state_test::read_file(w.own() / "rivedovuzod-cape.txt"), "java cape");
    // The Java profile has no skin file, so the import removes the launcher's. Leaving it would
    // mix two selections.
    EXPECT_FALSE(fs::exists(w.own() / "rivedovuzod-skin.txt"));
    // The Java file is copied as it is, members beyond the slots included.
    EXPECT_EQ(state_test::read_file(w.own() / "quorvane.json"), R"({"cape": "custom_cape", "extra": 1})");
    EXPECT_EQ(state_test::read_file(companion / "config" / "rivedovuzod-cape.txt"), "java cape");
    EXPECT_FALSE(fs::exists(companion / "config" / "rivedovuzod-skin.txt"));

    // A target whose first file cannot be replaced: its error, the files after it untouched
    // and no temporary file left.
    const state_test::TempDir blocked;
    // Blocks the selection, which is copied before the cape and the skin.
    fs::create_directories(blocked / "quorvane.json" / "inside");
    state_test::write_file(blocked / "rivedovuzod-skin.txt", "old");
    const auto copied = wr::copy_files(java, blocked.path());
    ASSERT_FALSE(copied);
    // The Java source has no skin, so a copy that went on after the error would have removed this
    // file.
    EXPECT_EQ(state_test::read_file(blocked / "rivedovuzod-skin.txt"), "old");
    // The blocking folder and the old skin; a temporary file left behind would be a third entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(blocked.path()), fs::directory_iterator()), 2);
}

// The Java profiles' files are a stranger's: a link, a FIFO or a file far larger than a
// selection is not read, and nothing waits on it; a launch's copy into a companion profile
// goes on meanwhile.
TEST(Wardrobe, OnlySmallRegularFilesOfTheJavaProfilesAreRead) {
    WardrobeWorld w;
    const fs::path companion = w.add_profile("companion", true);
    const state_test::TempDir outside;
    state_test::write_file(outside / "secret.json", R"({"head": "from_outside"})");
    // The newest "quorvane.json" is a link to a file outside: not a source.
    const fs::path linked = w.add_profile("linked", false) / "config";
    // This profile and the next two get their files now, so each of them is newer than the real
    // selection, which is dated 1'600'000'000. A lookup by time alone would choose one of them.
    fs::create_directories(linked);
    fs::create_symlink(outside / "secret.json", linked / "quorvane.json");
    // A FIFO as the newest one, and a huge one: no sources either.
    const fs::path fifo = w.add_profile("fifo", false) / "config";
    fs::create_directories(fifo);
    // Opening a FIFO for reading normally waits until someone opens it for writing, and here no
    // one does.
    ASSERT_EQ(::mkfifo((fifo / "quorvane.json").c_str(), 0600), 0);
    const fs::path huge = w.add_profile("huge", false) / "config";
    // Spaces after the object keep this valid JSON, so only its size can rule it out: the object's
    // own length puts it above the limit.
    state_test::write_file(huge / "quorvane.json", R"({"head": "huge"})" + std::string(wr::kMaxSettingsFileBytes, ' '));
    // The real selection, older, with a FIFO in the cape file's place.
    const fs::path java = w.add_profile("java", false) / "config";
    put_wardrobe(java, R"({"cape": "custom_cape", "wings": "w1"})", "", "skin", at(1'600'000'000));
    // A FIFO in place of the cape counts as no cape. The selection still says "custom_cape", but
    // the flag in the answer is false and no cape file is copied.
    ASSERT_EQ(::mkfifo((java / "rivedovuzod-cape.txt").c_str(), 0600), 0);

    // Runs in a thread of its own, so a read that waits is reported as a timeout by the check
    // below.
    auto running = std::async(std::launch::async, [&] { return wr::import_java(*w.state); });
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the import waited on a FIFO";
    EXPECT_EQ(answer_of(running.get()), R"({"worn":{"cape":"custom_cape","wings":"w1"},"custom_cape":false,"custom_skin":true})");
    EXPECT_FALSE(fs::exists(w.own() / "rivedovuzod-cape.txt"));
    // The file behind the link is as it was, so nothing was written through the link either.
    EXPECT_EQ(state_test::read_file(outside / "secret.json"), R"({"head": "from_outside"})");
    // A launch's copy into the companion profile.
    wr::apply_to(*w.state, companion);
    EXPECT_EQ(state_test::read_file(companion / "config" / "quorvane.json"), R"({"cape": "custom_cape", "wings": "w1"})");
}

// Each wear reads the selection, changes one slot and writes the whole file back. If two of them
// overlapped without taking turns, the later write would drop the slot of the earlier one.
TEST(Wardrobe, OverlappingWearsOfOtherSlotsAreAllKept) {
    WardrobeWorld w;
    const fs::path companion = w.add_profile("companion", true);
    // Creates the launcher's copy first, so the threads compete over wears and not over the first
    // seeding.
    ASSERT_TRUE(wr::get_wardrobe(*w.state));
    constexpr int kWears = 20;
    std::vector<std::thread> threads;
    // The threads only count, and the check is made on the main thread after they are joined.
    std::atomic<int> ok{0};
    for (int i = 0; i < kWears; ++i)
        threads.emplace_back([&, i] {
            // Wear i goes to slot i modulo the number of slots, so slots are used again after one
            // round and several threads compete for the same one.
            const std::string slot(wr::kSlots[i % std::size(wr::kSlots)]);
            if (wr::wear(*w.state, slot, "id_" + std::to_string(i))) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kWears);
    const auto worn = wr::read_worn(w.own());
    ASSERT_EQ(worn.size(), std::size(wr::kSlots));
    for (std::size_t s = 0; s < std::size(wr::kSlots); ++s) {
        // One of the ids worn in this slot, every slot kept.
        const std::string id = worn.at(std::string(wr::kSlots[s]));
        // Cuts off the "id_" prefix, so "id_7" gives 7. Which wear of a slot comes last is open,
        // but its number must lead back to the same slot; any other would mean that ids were mixed
        // up between slots.
        const int i = std::stoi(id.substr(3));
        EXPECT_EQ(static_cast<std::size_t>(i) % std::size(wr::kSlots), s) << id;
    }
    // The last copy into the profile must match the last write. If copies were made out of turn,
    // an older selection could remain in the profile.
    EXPECT_EQ(state_test::read_file(companion / "config" / "quorvane.json"),
              state_test::read_file(w.own() / "quorvane.json"));
}

TEST(Wardrobe, TheCommandsAnswerWardrobeErrorsThroughTheDispatcher) {
    WardrobeWorld w;
    auto d = app::CommandDispatcher::with_launcher_commands();
    // Goes through the command's name and JSON arguments, so the reading of the arguments and the
    // shape of the error are tested along with the wear.
    auto a = fakes::dispatch_and_wait(*d, "zarvo_wardrobe_wear", {{"slot", "head"}, {"id", "A-b"}});
    EXPECT_FALSE(a.ok);
    // The error is an object with exactly these two members; as it has no status, none is
    // answered.
    EXPECT_EQ(a.json(), nlohmann::json({{"message", R"(invalid cosmetic: head=Some("A-b"))"}, {"kind", "WardrobeError"}}));
    a = fakes::dispatch_and_wait(*d, "zarvo_wardrobe_wear", {{"slot", "wings"}, {"id", "w"}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, R"({"worn":{"wings":"w"},"custom_cape":false,"custom_skin":false})");
    // A null id takes the slot's cosmetic off, as an empty optional does in the direct call.
    a = fakes::dispatch_and_wait(*d, "zarvo_wardrobe_wear", {{"slot", "wings"}, {"id", nullptr}});
    EXPECT_EQ(a.text, R"({"worn":{},"custom_cape":false,"custom_skin":false})");
    a = fakes::dispatch_and_wait(*d, "zarvo_wardrobe_get");
    EXPECT_EQ(a.text, R"({"worn":{},"custom_cape":false,"custom_skin":false})");
    // This world has no profiles at all, so the import finds no source, and its error reaches the
    // page in the same shape as that of a refused wear.
    a = fakes::dispatch_and_wait(*d, "zarvo_wardrobe_import_java");
    EXPECT_EQ(a.json(), nlohmann::json({{"message", "no Java RivedOvuzod selection"}, {"kind", "WardrobeError"}}));
}

}  // namespace
