// The profile export command and its ".tandelpack" and ".mrpack" writers on a whole launcher in
// a temporary root: a real "app.db", real instance folders, fake Modrinth on 127.0.0.1, the
// archives read back with libzip.

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/mrpack_export.hpp"
#include "commands/pack_export.hpp"
#include "commands/pack_import.hpp"
#include "commands/profile_export_command.hpp"
#include "commands/profile_files_command.hpp"
#include "config/config.hpp"
#include "fakes/archive_reader.hpp"
#include "fakes/command_call.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/recording_sink.hpp"
#include "launcher_fixture.hpp"
#include "main/command_dispatcher.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "state/state_test_support.hpp"
#include "test_paths.hpp"
#include "support/ui_fixture.hpp"
#include "utils/download_utils.hpp"
#include "utils/mod_cache.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = commands::profile_command;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;

using fakes::archive_contents;

// The map iterates in key order, so the names come out sorted whatever order the archive holds
// them in. The expected lists in the tests are therefore written in sorted order too.
std::vector<std::string> keys_of(const std::map<std::string, std::string>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

// Ids are derived from the file name, so "a.jar" becomes project "Pa.jar" and version "Va.jar" and
// two mods of one profile never share them. Passing no SHA-1 gives a mod without a recorded hash;
// the tests that need one then write the jar itself into the instance.
Mod export_modrinth_mod(const std::string& file, std::optional<std::string> sha1, bool enabled = true) {
    Mod m;
    m.source.value = ModSource::Modrinth{"P" + file, "V" + file, file, "https://cdn.modrinth.com/data/P/versions/V/" + file, std::move(sha1)};
    m.enabled = enabled;
    return m;
}

// A local mod carries nothing but its file name: no project, no hash and no download address, so
// an archive can hold it only as a jar.
Mod export_local_mod(const std::string& file) {
    Mod m;
    m.source.value = ModSource::Local{file};
    return m;
}

// Shared base of the export tests. It makes profiles in a real launcher, runs the command against
// a recording app handle, and remembers each archive path a successful run answered so that the
// destructor can delete it. Tests that build file names themselves should take them from
// unique_name().
class ProfileExport : public ::testing::Test {
protected:
    // The error code overload keeps a failed or needless removal from throwing out of the
    // destructor. The body runs before the members are destroyed, so the launcher still exists
    // while the archives are deleted.
    ~ProfileExport() override {
        std::error_code ec;
        for (const auto& p : written_) fs::remove(p, ec);
    }

    // Fills in what a test left empty. The counter advances once for a missing name and once for
    // the path, so a first unnamed profile is "Export 1" at "export-2", while a first named one
    // lies at "export-1". Paths thus stay distinct within a test. Several expected texts and
    // dependencies rely on the default game version 1.20.1.
    base::Uuid make_profile(Profile p) {
        p.name = p.name.empty() ? "Export " + std::to_string(++made_) : p.name;
        p.path = "export-" + std::to_string(++made_);
        if (p.game_version.empty()) p.game_version = "1.20.1";
        auto id = launcher_.manager().create_profile(p);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    // Reads the profile anew from the manager, so a comparison with an earlier copy shows whether
    // a command changed what is stored.
    Profile profile(const base::Uuid& id) { return launcher_.manager().get_profile(id).value(); }
    fs::path instance(const base::Uuid& id) { return launcher_.manager().get_profile_instance_path(id).value(); }

    // Runs the command; the archive is removed when the test ends.
    Result<nlohmann::json> run(const nlohmann::json& params) {
        // Calls the command function directly, with the arguments wrapped under "params". The
        // context holds a pointer to app_, whose recording opener is what the tests inspect
        // afterwards.
        commands::CommandContext context{"export_profile", "main", &app_};
        auto r = pc::export_profile({{"params", params}}, context);
        // Only a successful string answer is a path to clean up; an error has no archive to
        // remember.
        if (r && r->is_string()) written_.push_back(r->get<std::string>());
        return r;
    }
    // The random suffix keeps archives of separate runs and loop rounds from sharing a name, which
    // would let one round read or overwrite the file of another.
    fs::path unique_name(const std::string& stem) { return stem + "-" + base::Uuid::new_v4().to_string(); }

    // Declared before the other members, so it is built first and destroyed last.
    profile_test::Launcher launcher_;
    fakes::RecordingAppHandle app_;
    std::vector<fs::path> written_;
    int made_ = 0;
};

// ---------------------------------------------------------------------------------------
// The command

TEST_F(ProfileExport, ArchiveNamesFollowThePlainFileNameRules) {
    struct Case {
        std::string wished;
        pc::ExportFormat format;
        std::optional<std::string> expected;  // none: the sanitization error
    };
    // The characters "/", ":" and "?" are dropped, not replaced, so "My/Pack:1?" becomes
    // "MyPack1". A trailing dot stays, which gives "con..mrpack" with two dots. The length limit
    // applies to the stem alone: 300 letters are cut to 255, and the 7 characters of ".mrpack"
    // come on top, 262 in total.
    const std::vector<Case> cases{
        {"My/Pack:1?", pc::ExportFormat::Tandelpack, "MyPack1.tandelpack"},
        {"My/Pack:1?", pc::ExportFormat::Mrpack, "MyPack1.mrpack"},
        {"My/Pack:1?", pc::ExportFormat::Curseforge, "MyPack1.zip"},
        {"con.", pc::ExportFormat::Mrpack, "con..mrpack"},
        {"...", pc::ExportFormat::Tandelpack, std::nullopt},
        {"???", pc::ExportFormat::Tandelpack, std::nullopt},
        {std::string(300, 'a'), pc::ExportFormat::Mrpack, std::string(255, 'a') + ".mrpack"},
    };
    for (const auto& c : cases) {
        auto name = pc::export_archive_name(c.wished, c.format);
        if (c.expected) {
            EXPECT_EQ(name, *c.expected) << c.wished;
        } else {
            // A name made up of nothing but dots or dropped characters is refused instead of being
            // replaced with a default.
            ASSERT_FALSE(name) << c.wished;
            EXPECT_EQ(name.error().message(), "Other error: Export filename is invalid after sanitization.");
        }
    }
    const auto id = make_profile({});
    // The same refusal through the whole command, with a profile that exists, so the file name is
    // the only thing wrong with the call.
    auto bad = run({{"profile_id", id.to_string()}, {"file_name", "???"}, {"open_folder", false}});
    ASSERT_FALSE(bad);
    // The exports folder is present even though no export has succeeded in this test.
    EXPECT_TRUE(fs::is_directory(config::root_dir() / "exports"));
    // A number in place of the parameter object has to fail while the parameters are read, and the
    // message names the expected struct.
    auto wrong = run(5);
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("struct ExportProfileParams"), std::string::npos) << wrong.error().message();
    // "open_folder" has no default: leaving it out is an error that names the field. "format" and
    // "include_files" may be absent, as the next test shows with a successful call.
    auto missing = run({{"profile_id", id.to_string()}, {"file_name", "x"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("open_folder"), std::string::npos) << missing.error().message();
    // Well-formed parameters with an id no profile has. The error kind is compared here because
    // callers can branch on it without reading the text.
    auto unknown = run({{"profile_id", base::Uuid::new_v4().to_string()}, {"file_name", "x"}, {"open_folder", false}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::ProfileNotFound);
}

TEST_F(ProfileExport, NoFormatGivesATandelpackAndAFailingOpenerStillAnswersThePath) {
    const auto id = make_profile({});
    // Makes the opener fail before the export runs. The archive is already the result by then, so
    // a missing file manager must not turn the answer into an error.
    app_.recording_opener().fail_paths_with(AppError::shell("no file manager"));
    const std::string stem = unique_name("Pack");
    auto r = run({{"profile_id", id.to_string()}, {"file_name", stem}, {"open_folder", true}});
    ASSERT_TRUE(r) << r.error().message();
    const fs::path expected = config::root_dir() / "exports" / (stem + ".tandelpack");
    EXPECT_EQ(r->get<std::string>(), expected.string());
    // No files were chosen and the profile has no mods, so the profile document is the only entry.
    EXPECT_EQ(keys_of(archive_contents(expected)), std::vector<std::string>{"profile.json"});
    // The opener is handed the exports folder, not the archive in it, and the call is recorded
    // although it failed.
    EXPECT_EQ(app_.recording_opener().calls(),
              std::vector<std::string>{"path " + (config::root_dir() / "exports").string()});
}

// ---------------------------------------------------------------------------------------
// ".tandelpack"

TEST_F(ProfileExport, TandelpackCarriesACleanedCopyAndImportsBackUnchanged) {
    // The fields the export has to reset get values that differ from what the cleaned copy should
    // hold; with defaults here the checks below would pass even if nothing were cleaned.
    // Description, loader, mods and memory are set to show what must survive.
    Profile p;
    p.loader = ModLoader::Fabric;
    p.loader_version = "0.15.11";
    p.group = "tandel Client";
    p.description = "A pack";
    p.last_played = utils::Instant::now();
    p.is_standard_version = false;
    p.settings.java_path = "/opt/java/bin/java";
    p.settings.use_custom_java_path = true;
    p.settings.custom_jvm_args = "-Xss2m";
    p.settings.extra_game_args = {"--demo"};
    p.settings.quick_play_path = "server.example";
    p.settings.memory.max = 6144;
    p.preferred_account_id = base::Uuid::new_v4();
    p.playtime_seconds = 3600;
    p.sync_pack_ids = {base::Uuid::new_v4()};
    // Neither jar is written to the instance. This format lists mods inside "profile.json", so the
    // export succeeds without them, and the short hash only has to come back as it was given.
    p.mods = {export_modrinth_mod("sodium.jar", "aa11"), export_local_mod("own.jar")};
    const auto id = make_profile(p);
    // Taken from the manager after creation and before the export, as the reference for the check
    // that exporting leaves the stored profile alone and for the comparison with the imported one.
    const Profile stored = profile(id);
    state_test::write_file(instance(id) / "config" / "a.toml", "a = 1");
    state_test::write_file(instance(id) / "logs" / "latest.log", "log");

    const std::string stem = unique_name("Clean");
    auto r = run({{"profile_id", id.to_string()},
                  {"file_name", stem},
                  {"include_files", {(instance(id) / "config").string(), (instance(id) / "logs").string()}},
                  {"open_folder", false},
                  {"format", "tandelpack"}});
    ASSERT_TRUE(r) << r.error().message();
    const auto contents = archive_contents(r->get<std::string>());
    // The own format keeps logs: only the launcher's other formats skip them.
    EXPECT_EQ(keys_of(contents),
              (std::vector<std::string>{"overrides/config/a.toml", "overrides/logs/latest.log", "profile.json"}));
    // The ordered variant keeps keys in document order. The plain json type sorts them, so the
    // check that "id" comes first would say nothing about the file.
    const auto doc = nlohmann::ordered_json::parse(contents.at("profile.json"));
    EXPECT_NE(contents.at("profile.json").find("\n  \"id\""), std::string::npos);  // two-space pretty print
    EXPECT_EQ(doc.begin().key(), "id");
    // The archive gets an id of its own, so the copy cannot be confused with the profile it came
    // from.
    EXPECT_NE(doc["id"], id.to_string());
    EXPECT_TRUE(doc["last_played"].is_null());
    // This group name is replaced with "CUSTOM", while other groups are kept: "modpacks" passes
    // through unchanged in the test of the copy below.
    EXPECT_EQ(doc["group"], "CUSTOM");
    EXPECT_TRUE(doc["settings"]["java_path"].is_null());
    EXPECT_EQ(doc["settings"]["use_custom_java_path"], false);
    EXPECT_TRUE(doc["settings"]["custom_jvm_args"].is_null());
    EXPECT_EQ(doc["settings"]["extra_game_args"], nlohmann::json::array());
    EXPECT_TRUE(doc["settings"]["quick_play_path"].is_null());
    EXPECT_TRUE(doc["preferred_account_id"].is_null());
    EXPECT_EQ(doc["playtime_seconds"], 0);
    EXPECT_EQ(doc["sync_pack_ids"], nlohmann::json::array());
    EXPECT_EQ(doc["description"], "A pack");
    // Only the type is checked here; that the time is a fresh one is checked on the copy itself in
    // a later test.
    EXPECT_TRUE(doc["created"].is_string());
    EXPECT_EQ(profile(id), stored);  // the stored profile keeps its values

    // Imports into the same launcher, next to the original, so both profiles can be read from one
    // manager.
    auto imported = commands::pack_import::import_profile(r->get<std::string>(), std::nullopt, {});
    ASSERT_TRUE(imported) << imported.error().message();
    const Profile back = profile(*imported);
    // Compared field by field because whole profiles cannot be equal: the id and the cleaned
    // settings differ by design. The memory limit of 6144 is the one setting that has to survive
    // the cleaning.
    EXPECT_EQ(back.mods, stored.mods);
    EXPECT_EQ(back.loader, stored.loader);
    EXPECT_EQ(back.loader_version, stored.loader_version);
    EXPECT_EQ(back.game_version, stored.game_version);
    EXPECT_EQ(back.settings.memory, stored.settings.memory);
    EXPECT_EQ(back.description, stored.description);
    EXPECT_EQ(state_test::read_file(instance(*imported) / "config" / "a.toml"), "a = 1");
}

// A link out of the instance is followed only when the launcher made it (to a folder or to a
// file, which travels under the link's name with the shared file's content): one that came with
// a world or a pack leaves nothing of the outside in the shared archive, and the completion
// event says how many links were left out.
TEST_F(ProfileExport, LinksOutOfTheProfileTravelOnlyWhenTheLauncherMadeThem) {
    // The sink has to be in place before the exports, since the number of links left out is
    // reported only in an event and not in the command's answer.
    auto events = std::make_shared<fakes::RecordingSink>();
    launcher_.state().event_state->set_sink(events);
    // Both folders lie outside the instance. What separates them is how their links are made
    // below: plain filesystem calls for this one, the launcher's command for the other.
    state_test::TempDir outside;
    state_test::TempDir shared;
    state_test::write_file(outside / "private" / "id_key", "private key");
    state_test::write_file(outside / "notes.txt", "notes");
    state_test::write_file(shared / "music" / "song.ogg", "song");
    state_test::write_file(shared / "options.txt", "shared options");
    const auto id = make_profile({});
    const fs::path dir = instance(id);
    state_test::write_file(dir / "config" / "a.toml", "a = 1");
    state_test::write_file(dir / "saves" / "w" / "level.dat", "w");
    fs::create_directory_symlink(outside / "private", dir / "saves" / "w" / "keys");  // came with a world
    // The second link the launcher knows nothing about. A folder link and a file link are both
    // covered, and together they make the 2 in the completion message.
    fs::create_symlink(outside / "notes.txt", dir / "config" / "notes.txt");
    fs::create_symlink(dir / "config" / "a.toml", dir / "a_again.toml");  // inside the instance: followed
    // Going through the command, not the filesystem, is what makes this link and the next one the
    // launcher's own. Made by hand, they would be left out like the two above.
    ASSERT_TRUE(pc::add_profile_symlink({{"params", {{"profile_id", id.to_string()}, {"relative_path", "music"},
                                                     {"external_path", (shared / "music").string()}}}}));
    ASSERT_TRUE(pc::add_profile_symlink({{"params", {{"profile_id", id.to_string()}, {"relative_path", "options.txt"},
                                                     {"external_path", (shared / "options.txt").string()}}}}));

    for (const char* format : {"tandelpack", "mrpack"}) {
        SCOPED_TRACE(format);
        // Without this the second round would also find the first round's completion message and
        // the count of one below would fail.
        events->clear();
        auto r = run({{"profile_id", id.to_string()},
                      {"file_name", unique_name("Links")},
                      {"include_files", {dir.string()}},
                      {"open_folder", false},
                      {"format", format}});
        ASSERT_TRUE(r) << r.error().message();
        const auto contents = archive_contents(r->get<std::string>());
        for (const char* name :
             {"overrides/music/song.ogg", "overrides/config/a.toml", "overrides/a_again.toml", "overrides/options.txt"})
            ASSERT_TRUE(contents.contains(name)) << name << " of " << ::testing::PrintToString(keys_of(contents));
        EXPECT_EQ(contents.at("overrides/music/song.ogg"), "song");
        EXPECT_EQ(contents.at("overrides/options.txt"), "shared options");
        EXPECT_EQ(contents.at("overrides/a_again.toml"), "a = 1");
        // Names are searched for the link names at any depth. The key file's content is compared
        // as well, which would catch it travelling under another name.
        for (const auto& [name, bytes] : contents) {
            EXPECT_EQ(name.find("keys"), std::string::npos) << name;
            EXPECT_EQ(name.find("notes"), std::string::npos) << name;
            EXPECT_NE(bytes, "private key") << name;
        }
        // Collects completion messages only, since the same event type also carries progress
        // lines. A missing "message" reads as empty text and is passed over.
        std::vector<std::string> done;
        for (const auto& e : events->events()) {
            const auto j = nlohmann::json::parse(e.json);
            const std::string message = j.value("message", "");
            if (j["event_type"] == "exporting_profile" && message.starts_with("Export completed!")) done.push_back(message);
        }
        // Guards the index on the next line and also requires that completion is announced once
        // per export.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].ends_with(" 2 links out of the profile were left out.")) << done[0];
    }
}

TEST_F(ProfileExport, TheCopyGetsAFreshCreationTimeAndKeepsOtherGroups) {
    Profile p;
    // 50 years of 365 days after the epoch is December 2019, well before the clock reading taken
    // below. The creation time can reach that reading only if the copy was given a new one.
    p.created = utils::Instant::from_system(std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50));
    p.group = "modpacks";
    const auto before = utils::Instant::now();
    const Profile copy = commands::pack_export::exported_profile_copy(p);
    EXPECT_GE(copy.created, before);
    EXPECT_EQ(copy.group, "modpacks");
    EXPECT_NE(copy.id, p.id);
}

// ---------------------------------------------------------------------------------------
// ".mrpack"

class MrpackExport : public ProfileExport {
protected:
    // A mod jar in the instance whose SHA-1 Modrinth knows (or not), with the version served.
    std::string jar(const base::Uuid& id, const std::string& file) {
        // The content contains the file name, so each jar has its own SHA-1. The hash is returned
        // so that a test can register it with the fake Modrinth through known(), or leave it
        // unregistered to get an unknown jar.
        const std::string bytes = "jar of " + file;
        state_test::write_file(instance(id) / "mods" / file, bytes);
        return utils::hash_utils::calculate_sha1_from_bytes(bytes);
    }
    // Registers a version under the given hash. The file name is overwritten because it decides
    // the path expected in the index, and the version is returned so that its URL and SHA-512 can
    // be compared with what was written.
    integrations::modrinth::ModrinthVersion known(const std::string& sha1, const std::string& file) {
        auto v = fakes::FakeModrinth::version("V" + file, "P" + file, sha1);
        v.files.front().filename = file;
        modrinth_.add_version(v);
        return v;
    }
    Result<nlohmann::json> export_mrpack(const base::Uuid& id, std::optional<nlohmann::json> include = std::nullopt) {
        nlohmann::json params{
            {"profile_id", id.to_string()}, {"file_name", unique_name("Mr")}, {"open_folder", false}, {"format", "mrpack"}};
        // The key is left out entirely when nothing is chosen, which is a different request from
        // an empty list. Mod jars that need bundling travel even then.
        if (include) params["include_files"] = *include;
        return run(params);
    }

    fakes::FakeModrinth modrinth_;
};

// One mod for each way a jar can go: known by the hash on disk, known by the stored hash, unknown,
// known without SHA-512, disabled, and local. The first two become index downloads, the next two
// and the local one become overrides, and the disabled one appears nowhere.
TEST_F(MrpackExport, KnownModsAreDownloadsAndTheRestTravelsAsOverrides) {
    // "stored.jar" is not on disk: its stored hash (in upper case) is what is asked.
    const std::string stored_sha1 = utils::hash_utils::calculate_sha1_from_bytes("stored bytes");
    std::string stored_upper = stored_sha1;
    std::transform(stored_upper.begin(), stored_upper.end(), stored_upper.begin(), ::toupper);
    Profile p;
    // The stored version carries the game version as a prefix. The index must name the bare loader
    // version, so "1.20.1-0.15.11" is expected as "0.15.11" in the dependencies.
    p.loader = ModLoader::Fabric;
    p.loader_version = "1.20.1-0.15.11";
    p.mods = {export_modrinth_mod("known.jar", std::nullopt), export_modrinth_mod("stored.jar", stored_upper),
              export_modrinth_mod("unknown.jar", std::nullopt), export_modrinth_mod("nosha512.jar", std::nullopt),
              export_modrinth_mod("off.jar", std::nullopt, false), export_local_mod("own.jar")};
    // The profile comes first because the jars are written into its instance folder, which is
    // looked up by id.
    const auto id = make_profile(p);
    const auto known_version = known(jar(id, "known.jar"), "known.jar");
    known(stored_sha1, "stored.jar");
    // Written but never registered, so the lookup has no answer for its hash and the jar has to be
    // bundled.
    jar(id, "unknown.jar");
    auto no512 = fakes::FakeModrinth::version("Vn", "Pn", jar(id, "nosha512.jar"));
    // An index entry needs both SHA-1 and SHA-512. A version found without the second cannot be
    // listed, so its jar is treated like an unknown one.
    no512.files.front().hashes.sha512.reset();
    modrinth_.add_version(no512);
    jar(id, "off.jar");
    jar(id, "own.jar");
    state_test::write_file(instance(id) / "options.txt", "o");

    // The jars on disk travel only through the override list (the mods folder is not chosen).
    auto r = export_mrpack(id, nlohmann::json::array({(instance(id) / "options.txt").string()}));
    ASSERT_TRUE(r) << r.error().message();
    const auto requests = modrinth_.server.requests_to("/v2/version_files");
    // The hashes go out in a single request for the whole profile, not one request per mod.
    ASSERT_EQ(requests.size(), 1u);
    const auto asked = nlohmann::json::parse(requests[0].body)["hashes"];
    EXPECT_EQ(asked.size(), 4u);  // known, stored, unknown, nosha512: never the disabled one

    const auto contents = archive_contents(r->get<std::string>());
    const auto index = nlohmann::ordered_json::parse(contents.at("modrinth.index.json"));
    std::vector<std::string> keys;
    for (auto it = index.begin(); it != index.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"formatVersion", "game", "versionId", "name", "summary", "files",
                                              "dependencies"}));
    // The profile has no description; the key is still written, with null as its value.
    EXPECT_TRUE(index["summary"].is_null());
    EXPECT_EQ(index["dependencies"], (nlohmann::json{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}}));
    ASSERT_EQ(index["files"].size(), 2u);
    EXPECT_EQ(index["files"][1]["path"], "mods/stored.jar");
    // The hash was stored in upper case, and the index must hold it in lower case.
    EXPECT_EQ(index["files"][1]["hashes"]["sha1"], stored_sha1);
    const auto& file = index["files"][0];
    EXPECT_EQ(file["path"], "mods/known.jar");
    EXPECT_EQ(file["hashes"]["sha512"], *known_version.files.front().hashes.sha512);
    EXPECT_EQ(file["env"], (nlohmann::json{{"client", "required"}, {"server", "required"}}));
    // The address comes from the version Modrinth served, not from the one stored in the profile's
    // mod.
    EXPECT_EQ(file["downloads"], nlohmann::json::array({known_version.files.front().url}));
    // "known.jar" lies on disk but is missing here because the index already names it. "off.jar"
    // is on disk too and is in neither place.
    EXPECT_EQ(keys_of(contents),
              (std::vector<std::string>{"modrinth.index.json", "overrides/mods/nosha512.jar", "overrides/mods/own.jar",
                                        "overrides/mods/unknown.jar",
                                        "overrides/options.txt"}));
}

TEST_F(MrpackExport, ModrinthDownBundlesEveryModAndTheExportSucceeds) {
    Profile p;
    p.loader = ModLoader::Fabric;
    p.loader_version = "0.15.11";
    p.description = "Summary";
    p.mods = {export_modrinth_mod("a.jar", std::nullopt), export_modrinth_mod("b.jar", std::nullopt)};
    const auto id = make_profile(p);
    known(jar(id, "a.jar"), "a.jar");
    jar(id, "b.jar");
    // Registered after the versions, so the lookup fails even for "a.jar", which the fake knows.
    // The export then falls back to bundling both jars instead of ending with an error.
    modrinth_.server.route("POST", "/v2/version_files", fakes::Response::status_only(503));
    auto r = export_mrpack(id);
    ASSERT_TRUE(r) << r.error().message();
    const auto contents = archive_contents(r->get<std::string>());
    EXPECT_EQ(keys_of(contents), (std::vector<std::string>{"modrinth.index.json", "overrides/mods/a.jar",
                                                           "overrides/mods/b.jar"}));
    const auto index = nlohmann::json::parse(contents.at("modrinth.index.json"));
    // An empty list, not null or a missing key, so a reader can loop over it in either case.
    EXPECT_EQ(index["files"], nlohmann::json::array());
    EXPECT_EQ(index["summary"], "Summary");
}

TEST_F(MrpackExport, VanillaWithoutModsAsksNothingAndAnUnresolvableLoaderFails) {
    const auto vanilla = make_profile({});
    auto r = export_mrpack(vanilla);
    ASSERT_TRUE(r) << r.error().message();
    // With no mods there is nothing to look up, and no request of any kind may reach Modrinth.
    EXPECT_TRUE(modrinth_.server.requests().empty());
    const auto index = nlohmann::json::parse(archive_contents(r->get<std::string>()).at("modrinth.index.json"));
    // Without a loader the game version is the only dependency.
    EXPECT_EQ(index["dependencies"], (nlohmann::json{{"minecraft", "1.20.1"}}));
    EXPECT_EQ(index["files"], nlohmann::json::array());

    // No loader version stored and the loader's version list is empty.
    fakes::FakeServer meta;
    meta.route("GET", "*", fakes::Response::json("[]"));
    // Endpoints are shared by the whole process. The old value is kept and put back straight after
    // the export, before the assertions, because a failed ASSERT returns early and would leave
    // later tests pointed at a server that is gone.
    const std::string previous = utils::Endpoints::get("fabric_meta");
    utils::Endpoints::set("fabric_meta", meta.base_url());
    Profile p;
    // The version is left empty on purpose: the export then has to ask the loader's version list,
    // which answers with no entries.
    p.loader = ModLoader::Fabric;
    const auto id = make_profile(p);
    auto failed = export_mrpack(id);
    utils::Endpoints::set("fabric_meta", previous);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "Other error: Could not resolve a fabric version for MC 1.20.1 - .mrpack requires an exact loader version");
}

// ---------------------------------------------------------------------------------------
// A profile exported before its first Play: no jar is on disk yet

// A Modrinth mod with its recorded SHA-1 and a CurseForge mod with its ids, both served by the
// fakes on 127.0.0.1 and neither on disk. The export fetches what the format carries as a jar
// (the CurseForge mod in a ".mrpack", the Modrinth mod in a CurseForge zip) into the shared mod
// cache, as a launch does, checked against the recorded SHA-1; a jar that cannot be had ends
// the export with an error naming the mod, and nothing is written. The UI's export dialog test
// reads the refusal as the page gets it from "ui/src/test/fixtures/export-lacking-mod.json",
// which this test keeps equal to it (TDX_WRITE_UI_FIXTURES=1 writes it anew): the dialog says
// that sentence in the player's language, so its words are held here as they stand.
class NeverPlayedExport : public ProfileExport {
protected:
    // Whole jars: the download step refuses a jar that is no complete archive.
    const std::string kModrinthBytes = forge_test::make_zip({{"fabric.mod.json", R"({"id":"mr"})"}});
    // Differs from the Modrinth jar in its mod id, so the two have different hashes and a mix-up
    // between them shows in the byte comparisons.
    const std::string kCurseForgeBytes = forge_test::make_zip({{"fabric.mod.json", R"({"id":"cf"})"}});
    const std::string mr_path = "/data/mrproj/versions/mrver/mr-mod.jar";
    const std::string cf_path = "/files/3000/cf-mod.jar";

    // Modrinth knows its jar by hash and serves the bytes. The CurseForge fake is given only the
    // file itself, and the Modrinth jar is never registered there, so a fingerprint lookup for it
    // finds nothing.
    NeverPlayedExport() {
        auto version = fakes::FakeModrinth::version("mrver", "mrproj", sha1(kModrinthBytes));
        version.files.front().filename = "mr-mod.jar";
        version.files.front().url = modrinth_.server.url(mr_path);
        modrinth_.add_version(version);
        modrinth_.server.route("GET", mr_path, fakes::Response::bytes(kModrinthBytes));
        cf_.server().route("GET", cf_path, fakes::Response::bytes(kCurseForgeBytes));
    }
    static std::string sha1(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }

    base::Uuid never_played() {
        Mod mr;
        mr.display_name = "MR Mod";
        // The recorded hash matches the bytes served at this address. That lets the jar be listed
        // in an index without being fetched, and lets a download be checked.
        mr.source.value = ModSource::Modrinth{"mrproj", "mrver", "mr-mod.jar", modrinth_.server.url(mr_path), sha1(kModrinthBytes)};
        Mod cf;
        cf.display_name = "CF Mod";
        cf.source.value = ModSource::CurseForge{"300", "3000", "cf-mod.jar", cf_.server().url(cf_path), sha1(kCurseForgeBytes), std::nullopt};
        Profile p;
        p.loader = ModLoader::Fabric;
        p.loader_version = "0.15.11";
        p.mods = {mr, cf};
        const auto id = make_profile(p);
        // Confirms the starting point of these tests: creating the profile must not have put any
        // jar in the instance.
        EXPECT_FALSE(fs::exists(instance(id) / "mods"));
        return id;
    }
    // The export through the launcher's dispatcher, as the page calls it.
    fakes::CommandAnswer export_as(const base::Uuid& id, const std::string& stem, const std::string& format) {
        auto answer = fakes::dispatch_and_wait(*dispatcher_, "export_profile",
                                               {{"params", {{"profile_id", id.to_string()}, {"file_name", stem},
                                                            {"open_folder", false}, {"format", format}}}},
                                               "main", &app_);
        // Only a successful answer holds a path; a refusal is an object with a message and is left
        // for the test to read.
        if (answer.ok) written_.push_back(answer.json().get<std::string>());
        return answer;
    }
    std::size_t jar_requests(const fakes::FakeServer& server, const std::string& path) const {
        return server.requests_to(path).size();
    }

    fakes::FakeModrinth modrinth_;
    fakes::FakeCurseForge cf_;
    std::shared_ptr<app::CommandDispatcher> dispatcher_ = app::CommandDispatcher::with_launcher_commands();
};

// Runs both formats on one profile. Each lists its own platform's mod and has to fetch the other
// one, so together they download each jar once, and a second pair of exports shows that the cache
// is used.
TEST_F(NeverPlayedExport, EveryModTravelsInBothFormats) {
    auto events = std::make_shared<fakes::RecordingSink>();
    launcher_.state().event_state->set_sink(events);
    const auto id = never_played();
    // The dialog's progress line says what the export waits for before it writes.
    const auto downloading_said = [&] {
        std::size_t n = 0;
        for (const auto& e : events->events()) {
            const auto j = nlohmann::json::parse(e.json);
            // Adds one for each event that matches in type, profile and exact text. The "(1)"
            // matters: of the two mods, each format is missing just the one it cannot list.
            n += j["event_type"] == "exporting_profile" && j["target_id"] == id.to_string() &&
                 j.value("message", "") == "Downloading mods that are not on disk yet (1)...";
        }
        return n;
    };

    // ".mrpack": the Modrinth mod is an index download, the CurseForge mod's jar is fetched and carried.
    auto mrpack = export_as(id, unique_name("Never").string(), "mrpack");
    ASSERT_TRUE(mrpack.ok) << mrpack.text;
    const auto mr_contents = archive_contents(mrpack.json().get<std::string>());
    EXPECT_EQ(keys_of(mr_contents), (std::vector<std::string>{"modrinth.index.json", "overrides/mods/cf-mod.jar"}));
    EXPECT_EQ(mr_contents.at("overrides/mods/cf-mod.jar"), kCurseForgeBytes);
    const auto index = nlohmann::json::parse(mr_contents.at("modrinth.index.json"));
    ASSERT_EQ(index["files"].size(), 1u);
    EXPECT_EQ(index["files"][0]["path"], "mods/mr-mod.jar");
    EXPECT_EQ(index["files"][0]["downloads"], nlohmann::json::array({modrinth_.server.url(mr_path)}));
    EXPECT_EQ(jar_requests(modrinth_.server, mr_path), 0u) << "a jar the index names by its hash is not fetched";
    EXPECT_EQ(jar_requests(cf_.server(), cf_path), 1u);
    EXPECT_EQ(downloading_said(), 1u);

    // The CurseForge zip: the CurseForge mod is a manifest entry, the Modrinth mod's jar is
    // fetched, fingerprinted (CurseForge does not know it) and carried.
    auto zip = export_as(id, unique_name("Never").string(), "curseforge");
    ASSERT_TRUE(zip.ok) << zip.text;
    const auto cf_contents = archive_contents(zip.json().get<std::string>());
    EXPECT_EQ(keys_of(cf_contents),
              (std::vector<std::string>{"manifest.json", "modlist.html", "overrides/mods/mr-mod.jar"}));
    EXPECT_EQ(cf_contents.at("overrides/mods/mr-mod.jar"), kModrinthBytes);
    // The ids are stored as the strings "300" and "3000" but must be written to the manifest as
    // numbers.
    EXPECT_EQ(nlohmann::json::parse(cf_contents.at("manifest.json"))["files"],
              nlohmann::json::parse(R"([{"projectID":300,"fileID":3000,"required":true}])"));
    EXPECT_EQ(jar_requests(modrinth_.server, mr_path), 1u);
    EXPECT_EQ(cf_.requests_to("/v1/fingerprints").size(), 1u);

    // Both jars now lie in the shared mod cache, at their keys, where a launch finds them: the
    // next exports fetch nothing again.
    ASSERT_TRUE(utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
    for (const auto& mod : profile(id).mods) {
        // The key is derived from the mod's source, so this looks where another export or a launch
        // would look, not merely for some file with the right name.
        const auto at = utils::mod_cache::cache_path(*state::profile_state::get_profile_mod_cache_key(mod.source));
        ASSERT_TRUE(at);
        EXPECT_TRUE(fs::is_regular_file(*at)) << *at;
    }
    ASSERT_TRUE(export_as(id, unique_name("Again").string(), "mrpack").ok);
    ASSERT_TRUE(export_as(id, unique_name("Again").string(), "curseforge").ok);
    EXPECT_EQ(jar_requests(modrinth_.server, mr_path), 1u);
    EXPECT_EQ(jar_requests(cf_.server(), cf_path), 1u);
    // One line from each of the first two exports. The repeated ones found their jars in the cache
    // and had nothing to announce.
    EXPECT_EQ(downloading_said(), 2u);
}

// Each case spoils one jar the format would have to carry. A jar the format only lists would not
// be fetched, so spoiling it would prove nothing.
TEST_F(NeverPlayedExport, AJarThatCannotBeHadEndsTheExportNamingItAndWritesNothing) {
    struct Case {
        const char* name;
        const char* format;
        bool modrinth;  // whose jar is spoilt
        fakes::Response answer;
        const char* named;
    };
    const std::vector<Case> cases{
        {"CurseForge jar answers 404 (.mrpack)", "mrpack", false, fakes::Response::text("gone", 404), "CF Mod (cf-mod.jar)"},
        {"Modrinth jar answers 404 (CurseForge zip)", "curseforge", true, fakes::Response::text("gone", 404), "MR Mod (mr-mod.jar)"},
        {"Modrinth jar is not the recorded one (CurseForge zip)", "curseforge", true,
         fakes::Response::bytes(forge_test::make_zip({{"fabric.mod.json", R"({"id":"other"})"}})),
         "MR Mod (mr-mod.jar)"},
    };
    // One profile serves the three cases. That works because a failed download leaves nothing
    // usable in the cache, so the third case still has to ask for the jar the second one was
    // refused.
    const auto id = never_played();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeServer& server = c.modrinth ? modrinth_.server : cf_.server();
        const std::string& path = c.modrinth ? mr_path : cf_path;
        // The fake's request log grows over the loop, so the check below compares with the count
        // before the export instead of a fixed number.
        const std::size_t asked = jar_requests(server, path);
        server.route("GET", path, c.answer);
        const std::string stem = unique_name("Lacking").string();
        const auto answer = export_as(id, stem, c.format);
        // The good answer is put back before the first assertion, so a case that fails does not
        // leave its spoilt route behind.
        server.route("GET", path, fakes::Response::bytes(c.modrinth ? kModrinthBytes : kCurseForgeBytes));
        ASSERT_FALSE(answer.ok) << answer.text;
        const auto refusal = answer.json();
        // The message names the mod by display name and file name. The other mod, which the format
        // lists without its jar, must not appear.
        EXPECT_EQ(refusal["message"].get<std::string>(),
                  std::string("Other error: No pack was written: the jars of these mods are not on disk and could not "
                              "be downloaded: ") + c.named);
        // Exactly one more request: neither a 404 nor a jar with the wrong hash is asked for
        // again.
        EXPECT_EQ(jar_requests(server, path), asked + 1);
        // Nothing at the destination, and no half-written file beside it.
        for (const auto& e : fs::directory_iterator(config::root_dir() / "exports"))
            EXPECT_EQ(e.path().filename().string().find(stem), std::string::npos) << e.path();

        // Only the first case has this format, so the fixture is compared once and holds the
        // CurseForge mod's refusal. The profile id is random and has to be replaced with a fixed
        // one before the comparison.
        if (std::string(c.format) == "mrpack") {
            // The refusal as the page gets it, the test's id in fixed form.
            test_support::expect_ui_fixture(
                "export-lacking-mod.json",
                nlohmann::ordered_json::parse(test_support::with_fixed_texts(
                    refusal.dump(), {{id.to_string(), "7d3c1a52-0000-4000-8000-000000000003"}})));
        }
    }
}

}  // namespace
