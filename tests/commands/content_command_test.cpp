// The content commands on a whole launcher in a temporary root: a real "app.db", fake
// Modrinth, CurseForge and file CDN servers on 127.0.0.1, captured events and log lines, and
// an I/O semaphore of two permits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/content_command.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "launcher_fixture.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace cc = commands::content_command;
namespace um = integrations::unified_mod;
using cc::ContentType;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;

std::string sha1_text(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }

// Missing parent folders are made first, and an existing file is replaced. The stream is a
// temporary, so it is closed at the end of the statement and the bytes are on disk before a
// command looks for them.
void put_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Builds a mod entry without going through an install. File name and URL follow from the version:
// "v1" gives "v1.jar" and a URL ending in "/v1". Tests read the id of the returned entry before
// storing it and later use that id to address the stored copy, so the entry must be added as it
// is.
Mod platform_entry(std::string project, std::string version, std::optional<std::string> sha1 = std::nullopt,
                   bool curseforge = false) {
    Mod m;
    if (curseforge)
        m.source.value = ModSource::CurseForge{project, version, version + ".jar", "http://127.0.0.1:1/" + version, sha1, {}};
    else
        m.source.value = ModSource::Modrinth{project, version, version + ".jar", "http://127.0.0.1:1/" + version, sha1};
    return m;
}

// Each test gets its own launcher, event sink and fake servers. Tests prepare profiles through the
// manager, run a command, then compare three views: the manager's profile, the rows in the
// database and the files in the instance folder. A command that updates only one of them is caught
// by the others.
class ContentCommands : public ::testing::Test {
protected:
    // The body runs after the members are built, so the launcher's state already exists and its
    // semaphore can be swapped. The two permits are the limit that the test of overlapping pack
    // copies checks against.
    ContentCommands() { launcher_.state().io_semaphore = std::make_shared<utils::Semaphore>(2); }

    // The counter keeps names and folders apart within one test: the first profile is "Content 1"
    // in "content-1", the second "Content 2" in "content-2". The default version 1.20.1 matters to
    // several tests, because it decides whether a version of a mod fits the profile or has to be
    // forced.
    base::Uuid make_profile(std::string game_version = "1.20.1") {
        Profile p;
        p.name = "Content " + std::to_string(++made_);
        p.path = "content-" + std::to_string(made_);
        p.game_version = std::move(game_version);
        p.loader = ModLoader::Fabric;
        auto id = launcher_.manager().create_profile(p);
        // ASSERT macros return without a value and so cannot be used in a function that returns an
        // id; EXPECT at least puts the error text in the report before the result is read.
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    Profile profile(const base::Uuid& id) { return launcher_.manager().get_profile(id).value(); }
    std::vector<Mod> mods(const base::Uuid& id) { return profile(id).mods; }
    // Reads the profiles back from the store instead of asking the manager. Compared with mods(),
    // it shows whether a change was really saved or only made in memory.
    std::vector<Mod> stored_mods(const base::Uuid& id) { return launcher_.manager().store().load_all().value().at(id).mods; }
    // Entries go in at the end in the order given, so tests can address them by index. The ASSERT
    // leaves only this helper when it fails, not the test that called it.
    void add_entries(const base::Uuid& id, std::vector<Mod> entries) {
        ASSERT_TRUE(launcher_.manager().modify_profile(
            id, [&](Profile& p) { p.mods.insert(p.mods.end(), entries.begin(), entries.end()); }));
    }
    fs::path instance(const base::Uuid& id) { return launcher_.manager().get_profile_instance_path(id).value(); }
    fs::path mods_dir(const base::Uuid& id) { return instance(id) / "mods"; }
    // Counts what the sink has recorded since it was last cleared, so a test that expects an exact
    // number clears the sink right before the call it measures.
    std::size_t events() const { return sink_->size(); }

    // Must stay above the launcher: members are initialised in the order of their declaration, and
    // the launcher's initialiser takes this pointer.
    std::shared_ptr<fakes::RecordingSink> sink_ = std::make_shared<fakes::RecordingSink>();
    profile_test::Launcher launcher_{std::nullopt, false, sink_};
    fakes::FakeModrinth modrinth_;
    fakes::FakeCurseForge curseforge_;
    fakes::FakeServer cdn_;
    int made_ = 0;
};

// ---------------------------------------------------------------------------------------
// Installation

cc::InstallContentPayload payload_for(const base::Uuid& profile, ContentType type, std::string project,
                                      std::string version, std::string file, std::string url,
                                      um::ModPlatform source = um::ModPlatform::Modrinth) {
    // Hash, content name, loaders and game versions stay unset here. A test fills in just those it
    // is about, so an unset field in a payload means that the caller did not supply it.
    cc::InstallContentPayload p;
    p.profile_id = profile;
    p.project_id = std::move(project);
    p.version_id = std::move(version);
    p.file_name = std::move(file);
    p.download_url = std::move(url);
    p.content_type = type;
    p.source = source;
    return p;
}

TEST_F(ContentCommands, PackInstallLandsInItsFolderOnlyWithTheRightHashAndASafeName) {
    const auto id = make_profile();
    cdn_.route("GET", "/pack.zip", fakes::Response::bytes("pack bytes"));
    auto good = payload_for(id, ContentType::ResourcePack, "p", "v", "Pack.zip", cdn_.url("/pack.zip"));
    // The hash is taken from the same bytes the fake server sends, so this download matches. The
    // shader pack below asks for the same URL with the hash of other bytes, which leaves the hash
    // as the reason for its failure.
    good.file_hash_sha1 = sha1_text("pack bytes");
    // The command form takes its payload as JSON, so this call also covers writing and reading the
    // record. The calls below pass the struct directly.
    ASSERT_TRUE(cc::install_content_to_profile_command({{"payload", jr::to_value(good)}}));
    EXPECT_EQ(read_text(instance(id) / "resourcepacks" / "Pack.zip"), "pack bytes");

    auto wrong = payload_for(id, ContentType::ShaderPack, "p", "v", "Shader.zip", cdn_.url("/pack.zip"));
    wrong.file_hash_sha1 = sha1_text("other bytes");
    EXPECT_FALSE(cc::install_content_to_profile(wrong));
    EXPECT_FALSE(fs::exists(instance(id) / "shaderpacks" / "Shader.zip"));
    // The folder may or may not have been created by the failed install. If it was, it must be
    // empty, which also rules out a partial download left under some other name.
    if (fs::exists(instance(id) / "shaderpacks")) {
        EXPECT_TRUE(fs::is_empty(instance(id) / "shaderpacks"));
    }

    // The two pack downloads above have already reached this server. Forgetting them lets the zero
    // at the end stand for the unsafe names alone.
    cdn_.clear_requests();
    // One name climbs out of the target folder and the other is absolute, which would replace the
    // folder altogether when joined to it. Both must be refused from the name alone, before the
    // server is asked for anything.
    for (const char* name : {"../x.zip", "/abs.zip"}) {
        auto bad = cc::install_content_to_profile(payload_for(id, ContentType::DataPack, "p", "v", name, cdn_.url("/pack.zip")));
        ASSERT_FALSE(bad) << name;
        EXPECT_NE(bad.error().message().find("Unsafe file name"), std::string::npos) << bad.error().message();
    }
    EXPECT_EQ(cdn_.request_count(), 0u);
    EXPECT_FALSE(fs::exists(instance(id).parent_path() / "x.zip"));
}

TEST_F(ContentCommands, ModInstallUpsertsOneEntryPerProjectAndPlatform) {
    const auto id = make_profile();
    modrinth_.add_version(fakes::FakeModrinth::version("v1", "proj", "aa"));
    modrinth_.add_version(fakes::FakeModrinth::version("v2", "proj", "bb"));
    // No route is set up for this jar URL. The install still has to succeed, because for a
    // platform mod it records an entry in the profile and does not need the jar itself.
    auto first = payload_for(id, ContentType::Mod, "proj", "v1", "v1.jar", "http://127.0.0.1:9/v1.jar");
    first.content_name = "Proj";
    // The capital letter must not stop the loader from being recognised. The only game version
    // offered, 1.19, is not the profile's 1.20.1, so the entry has to carry 1.20.1 in its forced
    // versions to be used there.
    first.loaders = std::vector<std::string>{"Fabric", "quilt"};
    first.game_versions = std::vector<std::string>{"1.19"};
    ASSERT_TRUE(cc::install_content_to_profile(first));
    auto list = mods(id);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].associated_loader, ModLoader::Fabric);
    EXPECT_EQ(list[0].force_include_versions, std::vector<std::string>{"1.20.1"});

    // Same version again: nothing is saved (a write now fails), Modrinth is still asked.
    launcher_.sql("CREATE TRIGGER no_mod_writes BEFORE INSERT ON profile_mods BEGIN SELECT RAISE(ABORT, 'no'); END");
    modrinth_.server.clear_requests();
    ASSERT_TRUE(cc::install_content_to_profile(first));
    // The count is exactly one because the requests of the first install were cleared just before
    // the repeat.
    EXPECT_EQ(modrinth_.server.requests_to("/v2/version/v1").size(), 1u);
    // The next install replaces the version and has to write rows, so the trigger must be gone by
    // then.
    launcher_.sql("DROP TRIGGER no_mod_writes");

    // Another version: same id, position and update flag; switched on again.
    add_entries(id, {platform_entry("other", "o1")});
    // The "other" entry behind it makes the position visible: with a single entry, removing and
    // appending would look the same as replacing in place. Both flags are turned away from their
    // defaults, so the test can tell the one that is kept from the one that is reset.
    ASSERT_TRUE(launcher_.manager().modify_profile(id, [](Profile& p) {
        p.mods[0].updates_enabled = false;
        p.mods[0].enabled = false;
    }));
    // The list was read before the flags changed, but the change leaves ids alone, so this is
    // still the id of the stored entry.
    const auto original = list[0].id;
    auto second = payload_for(id, ContentType::Mod, "proj", "v2", "v2.jar", "http://127.0.0.1:9/v2.jar");
    ASSERT_TRUE(cc::install_content_to_profile(second));
    list = mods(id);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, original);
    EXPECT_EQ(std::get<ModSource::Modrinth>(list[0].source.value).version_id, "v2");
    EXPECT_FALSE(list[0].updates_enabled);
    EXPECT_TRUE(list[0].enabled);
    // The second payload names no game versions. The entry's own list becomes unset, while the
    // forced 1.20.1 of the first install stays.
    EXPECT_EQ(list[0].force_include_versions, std::vector<std::string>{"1.20.1"});
    EXPECT_FALSE(list[0].game_versions);
    EXPECT_EQ(stored_mods(id)[0].id, list[0].id);

    // The same project on CurseForge sits beside it; a non-decimal id only ends the dependency pass.
    state_test::ScopedCapture logs;
    auto cf = payload_for(id, ContentType::Mod, "proj", "77", "cf.jar", "http://127.0.0.1:9/cf.jar",
                          um::ModPlatform::CurseForge);
    ASSERT_TRUE(cc::install_content_to_profile(cf));
    // The platform is part of what identifies a project, so "proj" from CurseForge is a new entry:
    // the Modrinth "proj", "other" and this one make three.
    EXPECT_EQ(mods(id).size(), 3u);
    EXPECT_TRUE(logs->has("Invalid CurseForge project ID 'proj'"));

    // This type is turned away before the profile changes. The prefix "Other error: " belongs to
    // the text of the error and is compared with it.
    auto tandel = cc::install_content_to_profile_command(
        {{"payload", jr::to_value(payload_for(id, ContentType::TandelMod, "p", "v", "t.jar", "http://127.0.0.1:9/t"))}});
    ASSERT_FALSE(tandel);
    EXPECT_EQ(tandel.error().message(), "Other error: TandelMod installation not supported via this command");
}

// A required dependency the install cannot add reaches the player in the answer; the mod
// itself is installed.
TEST_F(ContentCommands, AnInstallNamesTheDependencyItCouldNotAdd) {
    const auto id = make_profile();
    auto version = fakes::FakeModrinth::version("lv1", "libuser", "cc");
    // Removing whatever the fake version brings by default leaves exactly one dependency, so the
    // answer can be required to name exactly one.
    version.dependencies.clear();
    version.dependencies.push_back(
        integrations::modrinth::ModrinthDependency{std::nullopt, std::string("gone-lib"), std::nullopt,
                                                   integrations::modrinth::ModrinthDependencyType::Required});
    modrinth_.add_version(version);  // "gone-lib" is unknown: its listing answers 404
    const auto payload = payload_for(id, ContentType::Mod, "libuser", "lv1", "lv1.jar", "http://127.0.0.1:9/lv1.jar");
    auto answer = profile_test::plain(cc::install_content_to_profile_command({{"payload", jr::to_value(payload)}}));
    ASSERT_TRUE(answer) << answer.error().message();
    // The failure is data in a successful answer, not an error of the command. The reason is a
    // short fixed phrase, while the server's status appears in the separate error text.
    const auto& missing = (*answer)["missing_dependencies"];
    ASSERT_EQ(missing.size(), 1u) << answer->dump();
    EXPECT_EQ(missing[0]["project_id"], "gone-lib");
    EXPECT_EQ(missing[0]["reason"], "listing failed");
    EXPECT_NE(missing[0]["error"].get<std::string>().find("404"), std::string::npos) << missing.dump();
    // The one entry is "libuser" itself: the missing library neither blocks it nor leaves an entry
    // of its own.
    EXPECT_EQ(mods(id).size(), 1u);
}

TEST_F(ContentCommands, InstallPayloadReaderNamesTheRecord) {
    const auto id = make_profile();
    auto value = jr::to_value(payload_for(id, ContentType::Mod, "p", "v", "f.jar", "http://127.0.0.1:9/f"));
    // A payload without its source must be refused by name. Falling back to some platform would
    // record the mod under the wrong one.
    value.erase("source");
    auto missing = cc::install_content_to_profile_command({{"payload", value}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("missing field `source`"), std::string::npos);
    // A bare number has no fields to miss, so the reader reports the record it expected instead of
    // a field.
    auto wrong = cc::install_content_to_profile_command({{"payload", 5}});
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("struct InstallContentPayload"), std::string::npos);
    // Both refusals come while the payload is being read, so the profile has not been touched.
    EXPECT_TRUE(mods(id).empty());
}

// ---------------------------------------------------------------------------------------
// Local installation

cc::InstallLocalContentPayload local_payload(const base::Uuid& id, std::vector<fs::path> paths, ContentType type) {
    cc::InstallLocalContentPayload p;
    p.profile_id = id;
    // Paths travel as strings in the payload, because the record has to pass through JSON.
    for (auto& path : paths) p.file_paths.push_back(path.string());
    p.content_type = type;
    return p;
}

TEST_F(ContentCommands, LocalPacksAreCopiedBesideWhatIsThereWithOneEvent) {
    const auto id = make_profile();
    state_test::TempDir src;
    put_file(src.path() / "a.zip", "A");
    put_file(src.path() / "b.zip", "B");
    put_file(src.path() / "c.zip", "C new");
    // This file holds the name of the third source with other bytes. The install must leave it as
    // it is, and "C old" below shows whether it did.
    put_file(instance(id) / "resourcepacks" / "c.zip", "C old");
    state_test::ScopedCapture logs;
    // The event count at the end has to cover the install alone, not the creation of the profile.
    sink_->clear();
    ASSERT_TRUE(cc::install_local_content_to_profile_command(
        {{"payload", jr::to_value(local_payload(id, {src.path() / "a.zip", src.path() / "b.zip", src.path() / "c.zip"},
                                                ContentType::ResourcePack))}}));
    EXPECT_EQ(read_text(instance(id) / "resourcepacks" / "a.zip"), "A");
    EXPECT_EQ(read_text(instance(id) / "resourcepacks" / "c.zip"), "C old");
    // Three sources go in: a.zip and b.zip are copied, and c.zip is sorted out before copying
    // because its name is taken. That is two copies, no failure and one skip, and a skip does not
    // make the call fail.
    EXPECT_TRUE(logs->has("Successful copies: 2. Failed copies: 0. Skipped pre-copy: 1."));
    EXPECT_EQ(events(), 1u);
}

TEST_F(ContentCommands, LocalPackCopiesNeverExceedTheSemaphoreAndOneNameIsCopiedOnce) {
    const auto id = make_profile();
    state_test::TempDir src;
    std::vector<fs::path> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(src.path() / ("p" + std::to_string(i) + ".zip"));
        put_file(paths.back(), "pack " + std::to_string(i));
    }
    // Same file name as the first source but another folder and other bytes, so both would end at
    // the same target. Seven paths therefore make six copies.
    put_file(src.path() / "other" / "p0.zip", "the second p0");
    paths.push_back(src.path() / "other" / "p0.zip");
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    // Stands in for the file copy and measures how many copies overlap. The running count goes up
    // on entry and down only after the real copy is done, so the highest value seen is the number
    // of copies that held a permit at the same time.
    const cc::CopyFile copy = [&](const fs::path& from, const fs::path& to) -> Result<void> {
        const int now = ++running;
        int seen = most.load();
        // Raises the maximum without a lock. When the exchange fails, "seen" is reloaded with the
        // current value, and the loop ends as soon as that value is at least "now". With "now" at
        // 2 and a stored 1, the 2 goes in; if another thread has stored 2 already, nothing is
        // written.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        {
            // The first two copies wait for each other (bounded), so two really overlap.
            std::unique_lock lk(mu);
            ++started;
            cv.notify_all();
            // If copies ran strictly one after another, the first would wait out the two seconds
            // and then go on, so the test cannot hang. From the second start onward the condition
            // already holds and later copies pass straight through.
            cv.wait_for(lk, std::chrono::seconds(2), [&] { return started >= 2; });
        }
        auto r = cc::copy_new_file(from, to);
        --running;
        return r;
    };
    ASSERT_TRUE(cc::install_local_content_to_profile(local_payload(id, paths, ContentType::ShaderPack), copy));
    // Two is the number of permits the fixture puts into the semaphore.
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(started, 6);
    // The source listed first wins the name; "the second p0" must not overwrite it, whichever
    // order the copies finish in.
    EXPECT_EQ(read_text(instance(id) / "shaderpacks" / "p0.zip"), "pack 0");
}

TEST_F(ContentCommands, AFailedLocalCopyIsReportedAndSendsNoEvent) {
    const auto id = make_profile();
    state_test::TempDir src;
    put_file(src.path() / "good.zip", "G");
    put_file(src.path() / "bad.zip", "B");
    // Only bad.zip fails and anything else goes to the real copy, so one call yields a success and
    // a failure together.
    const cc::CopyFile copy = [](const fs::path& from, const fs::path& to) -> Result<void> {
        if (from.filename() == "bad.zip") return Err(AppError::io_message("Permission denied (os error 13)"));
        return cc::copy_new_file(from, to);
    };
    sink_->clear();
    auto r = cc::install_local_content_to_profile(
        local_payload(id, {src.path() / "good.zip", src.path() / "bad.zip"}, ContentType::DataPack), copy);
    ASSERT_FALSE(r);
    // The count covers failed files only, and the list in brackets holds the text of each error,
    // with its own "IO error" prefix inside the outer one.
    EXPECT_EQ(r.error().message(), "Other error: 1 file(s) failed to copy for profile " + id.to_string() +
                                       ". Errors: [IO error: Permission denied (os error 13)]");
    // A failure does not undo the copies that worked: good.zip stays. The event is still left out,
    // since the call as a whole failed.
    EXPECT_TRUE(fs::exists(instance(id) / "datapacks" / "good.zip"));
    EXPECT_EQ(events(), 0u);
}

TEST_F(ContentCommands, LocalModInstallHandsOnlyJarsToTheImport) {
    const auto id = make_profile();
    state_test::TempDir src;
    // Three names for the filter: an upper-case extension and a disabled jar both count as jars, a
    // zip does not. That gives the 2 in the log line below.
    put_file(src.path() / "A.JAR", "jar a");
    put_file(src.path() / "b.jar.disabled", "jar b");
    put_file(src.path() / "c.zip", "zip c");
    state_test::ScopedCapture logs;
    sink_->clear();
    ASSERT_TRUE(cc::install_local_content_to_profile(
        local_payload(id, {src.path() / "A.JAR", src.path() / "b.jar.disabled", src.path() / "c.zip"}, ContentType::Mod)));
    EXPECT_TRUE(logs->has("Found 2 .jar or .jar.disabled files from input to import as Mod"));
    // A jar nobody knows goes where every loader's final list takes it from.
    EXPECT_TRUE(fs::exists(instance(id) / "custom_mods" / "A.JAR"));
    // The zip is checked in both mod folders, because an import could have put it in either.
    EXPECT_FALSE(fs::exists(instance(id) / "custom_mods" / "c.zip"));
    EXPECT_FALSE(fs::exists(mods_dir(id) / "c.zip"));
    EXPECT_EQ(events(), 1u);

    sink_->clear();
    // With no jar left after filtering there is nothing to import. That is a success, but without
    // an event, as the profile has not changed.
    ASSERT_TRUE(cc::install_local_content_to_profile(local_payload(id, {src.path() / "c.zip"}, ContentType::Mod)));
    EXPECT_EQ(events(), 0u);
}

// ---------------------------------------------------------------------------------------
// Version switches

um::UnifiedVersion unified(std::string id, std::string project, um::ModPlatform source, std::string url,
                           std::optional<std::string> sha1 = std::nullopt, std::vector<std::string> games = {"1.21"}) {
    // The id drives the other names: "foo-2.0" gives the file "foo-2.0.jar" and the name "Name
    // foo-2.0". The default game version 1.21 is not the 1.20.1 of make_profile, so switching to
    // such a version makes the entry force the profile's own.
    um::UnifiedVersion v;
    v.id = id;
    v.project_id = std::move(project);
    v.source = source;
    v.name = "Name " + id;
    v.version_number = "2." + id;
    v.game_versions = std::move(games);
    v.loaders = {"fabric"};
    v.date_published = "2024-05-01T00:00:00Z";
    um::UnifiedVersionFile f;
    f.filename = id + ".jar";
    f.url = std::move(url);
    if (sha1) f.hashes["sha1"] = *sha1;
    f.primary = true;
    // Only CurseForge files get a fingerprint. The switch test looks for this value in the stored
    // source.
    if (source == um::ModPlatform::CurseForge) f.fingerprint = 4242;
    v.files.push_back(std::move(f));
    return v;
}

cc::SwitchContentVersionPayload switch_payload(const base::Uuid& profile, std::optional<std::string> entry_id,
                                               const fs::path& path, um::UnifiedVersion version,
                                               ContentType type = ContentType::Mod) {
    // The entry id decides what is switched: with an id the payload means an entry of the profile,
    // without one it means the jar at the path. Tests that give an id pass "x" as a path that
    // leads nowhere.
    cc::SwitchContentVersionPayload p;
    p.profile_id = profile;
    p.content_type = type;
    state::profile_utils::LocalContentItem item;
    item.filename = path.filename().string();
    item.path_str = path.string();
    item.id = std::move(entry_id);
    p.current_item_details = item;
    p.new_version_details = std::move(version);
    return p;
}

TEST_F(ContentCommands, ManagedModSwitchTable) {
    const auto id = make_profile();
    // The two entries differ in what must survive: the first has a display name and is switched
    // off, the second has no name and must take one from the new version.
    auto named = platform_entry("proj", "old");
    named.display_name = "Kept";
    named.enabled = false;
    auto unnamed = platform_entry("proj2", "old2");
    add_entries(id, {named, unnamed});

    // Modrinth to CurseForge: id and switched-off state kept, file id and fingerprint taken.
    auto cf = unified("555", "proj", um::ModPlatform::CurseForge, "http://127.0.0.1:9/555.jar", "cafe");
    ASSERT_TRUE(cc::switch_content_version_command(
        {{"payload", jr::to_value(switch_payload(id, named.id.to_string(), "x", cf))}}));
    auto list = mods(id);
    // std::get throws if the entry still holds a Modrinth source, so this line also checks the
    // change of platform. The reference points into the local copy of the list and stays valid
    // through the later calls.
    const auto& src = std::get<ModSource::CurseForge>(list[0].source.value);
    EXPECT_EQ(src.file_id, "555");
    EXPECT_EQ(src.file_fingerprint, 4242u);
    EXPECT_EQ(src.file_hash_sha1, "cafe");
    EXPECT_EQ(list[0].id, named.id);
    EXPECT_FALSE(list[0].enabled);
    EXPECT_EQ(list[0].display_name, "Kept");
    // Switched twice to versions without the profile's game version: listed once.
    ASSERT_TRUE(cc::switch_content_version(switch_payload(id, named.id.to_string(), "x", cf)));
    EXPECT_EQ(mods(id)[0].force_include_versions, std::vector<std::string>{"1.20.1"});
    // The platform change must have reached the database as well, not just the manager's copy.
    EXPECT_EQ(stored_mods(id)[0].source, mods(id)[0].source);

    ASSERT_TRUE(cc::switch_content_version(
        switch_payload(id, unnamed.id.to_string(), "x", unified("n2", "proj2", um::ModPlatform::Modrinth, "http://127.0.0.1:9/n2.jar"))));
    // A missing name is filled from the version, "Name " plus the id. The first entry kept "Kept",
    // because a name already there is not replaced.
    EXPECT_EQ(mods(id)[1].display_name, "Name n2");

    // An id that no entry has gets its own error kind, so callers can tell it from other failures
    // without reading the text.
    auto missing = cc::switch_content_version(switch_payload(id, base::Uuid::new_v4().to_string(), "x", cf));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::ModNotFoundInProfile);
}

TEST_F(ContentCommands, LocalJarSwitchReplacesThroughATemporaryFileAndTheTrash) {
    const auto id = make_profile();
    const fs::path dir = mods_dir(id);
    put_file(dir / "foo-1.0.jar", "old jar");
    put_file(dir / "bar-1.0.jar.disabled", "old bar");
    cdn_.route("GET", "/foo-2.0.jar", fakes::Response::bytes("new jar"));
    // The file name in the version, not the old jar's, decides the new name: foo-1.0.jar gives way
    // to foo-2.0.jar. The hash matches the bytes the route sends.
    auto v = unified("foo-2.0", "foo", um::ModPlatform::Modrinth, cdn_.url("/foo-2.0.jar"), sha1_text("new jar"));
    ASSERT_TRUE(cc::switch_content_version(switch_payload(id, std::nullopt, dir / "foo-1.0.jar", v)));
    EXPECT_EQ(read_text(dir / "foo-2.0.jar"), "new jar");
    EXPECT_FALSE(fs::exists(dir / "foo-1.0.jar"));
    // The download lies under this name until it is complete and checked. After a switch that
    // worked it must have been moved away, and the old jar must be in the trash instead of being
    // deleted.
    EXPECT_FALSE(fs::exists(dir / "foo-2.0.jar.tdx_tmp"));
    EXPECT_EQ(launcher_.trashed("files"), 1u);

    // A switched-off jar stays switched off.
    auto b = unified("bar-2.0", "bar", um::ModPlatform::Modrinth, cdn_.url("/foo-2.0.jar"), sha1_text("new jar"));
    ASSERT_TRUE(cc::switch_content_version(switch_payload(id, std::nullopt, dir / "bar-1.0.jar.disabled", b)));
    // The state comes from the old path: "bar-1.0.jar.disabled" together with the version's
    // "bar-2.0.jar" gives "bar-2.0.jar.disabled". The plain name must not appear, or the switch
    // would have turned the mod on.
    EXPECT_EQ(read_text(dir / "bar-2.0.jar.disabled"), "new jar");
    EXPECT_FALSE(fs::exists(dir / "bar-2.0.jar"));

    // A wrong hash keeps the old jar and leaves no temporary file.
    put_file(dir / "baz-1.0.jar", "baz");
    auto bad = unified("baz-2.0", "baz", um::ModPlatform::Modrinth, cdn_.url("/foo-2.0.jar"), sha1_text("other"));
    EXPECT_FALSE(cc::switch_content_version(switch_payload(id, std::nullopt, dir / "baz-1.0.jar", bad)));
    EXPECT_EQ(read_text(dir / "baz-1.0.jar"), "baz");
    EXPECT_FALSE(fs::exists(dir / "baz-2.0.jar.tdx_tmp"));
    EXPECT_FALSE(fs::exists(dir / "baz-2.0.jar"));
}

// A switch never leaves the folder without the mod: a trash move whose marker cannot be
// written still counts as a move, and a failed final rename puts the old jar back.
TEST_F(ContentCommands, ALocalJarSwitchNeverLeavesNeitherFile) {
    const auto id = make_profile();
    const fs::path dir = mods_dir(id);
    cdn_.route("GET", "/new.jar", fakes::Response::bytes("new jar"));
    // Each id gives a version with the same served bytes and a matching hash, so the steps below
    // differ only in their file names and in what the rename hook does.
    const auto version = [&](const std::string& vid) {
        return unified(vid, "p", um::ModPlatform::Modrinth, cdn_.url("/new.jar"), sha1_text("new jar"));
    };
    // The hook is set through a free function and would outlive this test, and the lambdas given
    // to it refer to local variables. The destructor clears it also when a failed ASSERT leaves
    // the test early.
    struct HookReset {
        ~HookReset() { utils::trash_utils::testing::set_rename_hook({}); }
    } reset;
    // Does what the trash would do without a hook. The error code is built from errno directly
    // after the call, before anything else can change it.
    const auto real_rename = [](const fs::path& from, const fs::path& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
    };

    // The marker of the trash entry cannot be written (a folder in its place, as a full disk
    // would refuse the file): the old jar is in the trash, the new one in place.
    put_file(dir / "m-1.jar", "old m");
    // The move itself succeeds. The folder created afterwards, beside the moved file, takes the
    // marker's name, so opening the marker for writing fails. The switch must judge by the move
    // and not put the old jar back.
    utils::trash_utils::testing::set_rename_hook([&](const fs::path& from, const fs::path& to) {
        auto ec = real_rename(from, to);
        fs::create_directories(to.parent_path() / ".trashed_at");
        return ec;
    });
    ASSERT_TRUE(cc::switch_content_version(switch_payload(id, std::nullopt, dir / "m-1.jar", version("m-2")))) ;
    EXPECT_EQ(read_text(dir / "m-2.jar"), "new jar");
    EXPECT_FALSE(fs::exists(dir / "m-1.jar"));
    EXPECT_EQ(launcher_.trashed("files"), 1u);

    // The old jar cannot go to the trash (the move fails, and so does the copy it falls back
    // to): the download, already in place, is taken back, and the old jar stays.
    put_file(dir / "r-1.jar", "old r");
    // EXDEV is what a rename across file systems reports, and it leads the trash to copy instead.
    // With the target's folder removed, that copy has nowhere to write, so both ways fail.
    utils::trash_utils::testing::set_rename_hook([&](const fs::path&, const fs::path& to) {
        fs::remove_all(to.parent_path());
        return std::error_code(EXDEV, std::generic_category());
    });
    auto failed = cc::switch_content_version(switch_payload(id, std::nullopt, dir / "r-1.jar", version("r-2")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_text(dir / "r-1.jar"), "old r");
    EXPECT_FALSE(fs::exists(dir / "r-2.jar"));
    EXPECT_FALSE(fs::exists(dir / "r-2.jar.tdx_tmp"));
    // Still the one entry from the first step: the failed move must not leave a second one behind.
    EXPECT_EQ(launcher_.trashed("files"), 1u);

    // Something else lies at the new name: it swaps places with the download in one step and
    // goes to the trash with the old jar.
    put_file(dir / "s-1.jar", "old s");
    put_file(dir / "s-2.jar", "in the way");
    // An empty hook brings back the real rename. With the previous hook still set, the trash would
    // go on refusing files.
    utils::trash_utils::testing::set_rename_hook({});
    ASSERT_TRUE(cc::switch_content_version(switch_payload(id, std::nullopt, dir / "s-1.jar", version("s-2"))));
    EXPECT_EQ(read_text(dir / "s-2.jar"), "new jar");
    EXPECT_FALSE(fs::exists(dir / "s-1.jar"));
    EXPECT_FALSE(fs::exists(dir / "s-2.jar.tdx_tmp"));
    // One entry from the first step plus two from this one: the old s-1.jar and the file that was
    // in the way. Neither is deleted outright.
    EXPECT_EQ(launcher_.trashed("files"), 3u);
    // A replacement that is complete must leave no record here, neither after the swap nor after
    // the step that was rolled back.
    EXPECT_TRUE(fs::is_empty(utils::path_utils::replacement_journal_dir()));
}

TEST_F(ContentCommands, SwitchRefusesBadItemsBeforeAnyRequest) {
    const auto id = make_profile();
    put_file(instance(id) / "options.txt", "keep");
    cdn_.route("GET", "/x.jar", fakes::Response::bytes("x"));
    auto v = unified("x", "p", um::ModPlatform::Modrinth, cdn_.url("/x.jar"));
    // The name serves only to tell the cases apart in a failure report; the message is searched
    // for as a part of the error text.
    struct Case {
        const char* name;
        cc::SwitchContentVersionPayload payload;
        std::string message;
    };
    // The profile id is unknown too, yet the expected message speaks of the missing item, so that
    // check has to come before the profile is looked up.
    auto no_item = switch_payload(base::Uuid::new_v4(), std::nullopt, "x", v);
    no_item.current_item_details.reset();
    auto bad_name = v;
    bad_name.files[0].filename = "../evil.jar";
    // Order of checks matters in this table. The a.jar named in two cases is never created, so the
    // refusals of the new name and of the URL must come before the old file is missed. The path
    // "mods/.." begins with the mods folder as text but leads to the instance itself, so a plain
    // prefix comparison would let it through.
    std::vector<Case> cases = {
        {"no item", no_item, "Invalid Input: Missing current_item_details in payload."},
        {"outside the mod folders", switch_payload(id, std::nullopt, instance(id) / "options.txt", v),
         "Invalid Input: Invalid current item path"},
        {"dot-dot into the instance", switch_payload(id, std::nullopt, mods_dir(id) / "..", v),
         "Invalid Input: Invalid current item path"},
        {"unsafe new name", switch_payload(id, std::nullopt, mods_dir(id) / "a.jar", bad_name), "Unsafe file name"},
        {"a jar over plain http to another host",
         switch_payload(id, std::nullopt, mods_dir(id) / "a.jar",
                        unified("x", "p", um::ModPlatform::Modrinth, "http://cdn.example.org/x.jar")),
         "Refusing to download executable content over an insecure connection"},
        {"curated mod", switch_payload(id, std::nullopt, "x", v, ContentType::TandelMod),
         "Invalid operation: TandelMod versions are managed by pack configuration."},
    };
    for (const auto& c : cases) {
        auto r = cc::switch_content_version(c.payload);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.name << ": " << r.error().message();
    }
    // The route for x.jar is there, so a request made too early would be answered and counted
    // here. One count covers the cases together.
    EXPECT_EQ(cdn_.request_count(), 0u);
    EXPECT_EQ(read_text(instance(id) / "options.txt"), "keep");
}

// ---------------------------------------------------------------------------------------
// Batch update

TEST_F(ContentCommands, BatchUpdateSortsPositionsAndFailsOnlyWhatFailed) {
    // Two profiles, so the batch has to work on groups and still answer with the positions of the
    // list it was given.
    const auto a = make_profile();
    const auto b = make_profile();
    auto a1 = platform_entry("pa1", "a1");
    auto a2 = platform_entry("pa2", "a2");
    auto b1 = platform_entry("pb1", "b1");
    add_entries(a, {a1, a2});
    add_entries(b, {b1});
    const auto v = [&](const std::string& id) {
        return unified(id, "p" + id, um::ModPlatform::Modrinth, "http://127.0.0.1:9/" + id + ".jar");
    };
    // The item of profile b comes first and the failures lie between successes. Items that fail
    // for three reasons, no entry, no profile and no download, must not stop the items after them.
    std::vector<cc::SwitchContentVersionPayload> items = {
        switch_payload(b, b1.id.to_string(), "x", v("b1n")),                   // 0
        switch_payload(a, a1.id.to_string(), "x", v("a1n")),                   // 1
        switch_payload(a, base::Uuid::new_v4().to_string(), "x", v("zz")),     // 2: no such entry
        switch_payload(a, a2.id.to_string(), "x", v("a2n")),                   // 3
        switch_payload(base::Uuid::new_v4(), base::Uuid::new_v4().to_string(), "x", v("gone")),  // 4: no profile
        switch_payload(a, std::nullopt, mods_dir(a) / "missing.jar",
                       unified("dl", "pdl", um::ModPlatform::Modrinth, cdn_.url("/none.jar"))),  // 5: download fails
    };
    auto answer = profile_test::plain(cc::update_contents_from_profile_command({{"payloads", jr::to_value(items)}}));
    ASSERT_TRUE(answer) << answer.error().message();
    // The command itself succeeds, and each position appears in one of the two lists, in rising
    // order whatever order the profiles were handled in.
    EXPECT_EQ(answer->dump(), R"({"applied":[0,1,3],"failed":[2,4,5],"missing_dependencies":[]})");
    // This item comes after the unknown entry of the same profile, so one bad item does not cost
    // the profile its other changes.
    EXPECT_EQ(std::get<ModSource::Modrinth>(mods(a)[1].source.value).version_id, "a2n");
    EXPECT_EQ(std::get<ModSource::Modrinth>(stored_mods(a)[0].source.value).version_id, "a1n");

    // Nothing to do is a success with empty lists, not an error.
    auto empty = profile_test::plain(cc::update_contents_from_profile_command({{"payloads", nlohmann::json::array()}}));
    EXPECT_EQ(empty->dump(), R"({"applied":[],"failed":[],"missing_dependencies":[]})");
}

TEST_F(ContentCommands, BatchUpdateSharesOneDependencyLookupAndUndoesAFailedSave) {
    const auto id = make_profile();
    auto m1 = platform_entry("p1", "o1");
    auto m2 = platform_entry("p2", "o2");
    add_entries(id, {m1, m2});
    // The dependency offers the loader and game version of the profile, so a fitting version can
    // be found and added.
    modrinth_.add_version(fakes::FakeModrinth::version("dv", "D", "dd", {"fabric"}, {"1.20.1"}));
    // These versions are given 1.20.1 explicitly in place of the 1.21 that unified() defaults to,
    // so they fit the profile themselves.
    const auto with_dep = [&](const std::string& vid, const std::string& project) {
        auto v = unified(vid, project, um::ModPlatform::Modrinth, "http://127.0.0.1:9/" + vid + ".jar", std::nullopt,
                         {"1.20.1"});
        v.dependencies.push_back(um::UnifiedDependency{"D", std::nullopt, std::nullopt, um::UnifiedDependencyType::Required});
        return v;
    };
    modrinth_.server.clear_requests();
    auto applied = cc::update_contents_from_profile({switch_payload(id, m1.id.to_string(), "x", with_dep("n1", "p1")),
                                                     switch_payload(id, m2.id.to_string(), "x", with_dep("n2", "p2"))});
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->applied, (std::vector<std::uint64_t>{0, 1}));
    std::size_t deps = 0;
    // The key is a pair of platform and project, and an entry without a platform has none, so it
    // is skipped.
    for (const auto& m : mods(id))
        if (auto key = state::profile_state::mod_project_key(m); key && key->second == "D") ++deps;
    EXPECT_EQ(deps, 1u);
    // Both items ask for "D", but the batch may list its versions only once. Without sharing there
    // would be two requests, and perhaps two entries.
    EXPECT_EQ(modrinth_.server.requests_to("/v2/project/D/version").size(), 1u);

    const auto before = mods(id);
    // Saving a mod list inserts rows into this table, so a trigger on insertion makes the save
    // fail after the change has been worked out.
    launcher_.sql("CREATE TRIGGER fail_mod_save BEFORE INSERT ON profile_mods BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto failed = cc::update_contents_from_profile({switch_payload(id, m1.id.to_string(), "x", with_dep("n3", "p1"))});
    // A failed save does not fail the call; it moves the position into the failed list. The
    // comparison with the earlier list covers every entry, so neither the new version nor anything
    // else may remain in memory.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failed, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(mods(id), before);
}

// ---------------------------------------------------------------------------------------
// Switching on and off

cc::ToggleContentPayload toggle_of(const base::Uuid& id, bool enabled) {
    // Names no content yet. Callers add a path, a curated identifier or a SHA-1, and a payload
    // left like this is refused.
    cc::ToggleContentPayload p;
    p.profile_id = id;
    p.enabled = enabled;
    return p;
}

TEST_F(ContentCommands, ToggleTableOverPathIdentifierAndSha1) {
    const auto id = make_profile();
    const std::string jar = "jar bytes";
    const std::string pack = "pack bytes";
    auto entry = platform_entry("proj", "v", sha1_text(jar));
    add_entries(id, {entry});
    // The entry, this jar and the resource pack same.zip share one SHA-1. Each step can therefore
    // show which of them a toggle reaches and which it must leave alone.
    put_file(mods_dir(id) / "local.jar", jar);
    put_file(instance(id) / "resourcepacks" / "p.zip", pack);
    put_file(instance(id) / "resourcepacks" / "same.zip", jar);

    // A path only renames that file, whatever SHA-1 comes with it.
    auto by_path = toggle_of(id, false);
    by_path.file_path = (instance(id) / "resourcepacks" / "p.zip").string();
    by_path.sha1_hash = sha1_text(jar);
    ASSERT_TRUE(cc::toggle_content_from_profile(by_path));
    EXPECT_TRUE(fs::exists(instance(id) / "resourcepacks" / "p.zip.disabled"));
    // The SHA-1 sent along is that of the entry, so the entry would have been switched off if the
    // path did not take precedence.
    EXPECT_TRUE(mods(id)[0].enabled);

    // A curated mod changes only the curated state.
    auto curated = toggle_of(id, false);
    curated.tandel_mod_identifier = state::profile_state::TandelModIdentifier{"pack", "m", "1.20.1", ModLoader::Fabric};
    curated.sha1_hash = sha1_text(jar);
    ASSERT_TRUE(cc::toggle_content_from_profile(curated));
    EXPECT_EQ(profile(id).disabled_tandel_mods_detailed.size(), 1u);
    EXPECT_TRUE(mods(id)[0].enabled);

    // SHA-1 without type: the entry only, no folder touched.
    auto no_type = toggle_of(id, false);
    no_type.sha1_hash = sha1_text(jar);
    ASSERT_TRUE(cc::toggle_content_from_profile(no_type));
    EXPECT_FALSE(mods(id)[0].enabled);
    EXPECT_TRUE(fs::exists(mods_dir(id) / "local.jar"));
    EXPECT_TRUE(fs::exists(instance(id) / "resourcepacks" / "same.zip"));

    // "Mod" after a matching entry renames nothing; "ResourcePack" renames the packs too.
    auto as_mod = no_type;
    as_mod.enabled = true;
    as_mod.content_type = ContentType::Mod;
    // The entry is switched on again here, which gives the next step something to switch off.
    ASSERT_TRUE(cc::toggle_content_from_profile(as_mod));
    EXPECT_TRUE(mods(id)[0].enabled);
    EXPECT_TRUE(fs::exists(mods_dir(id) / "local.jar"));
    auto as_pack = no_type;
    // The copy still asks for "off". The entry is changed and, because the type names a pack
    // folder, the pack with the same bytes is renamed as well.
    as_pack.content_type = ContentType::ResourcePack;
    ASSERT_TRUE(cc::toggle_content_from_profile(as_pack));
    EXPECT_TRUE(fs::exists(instance(id) / "resourcepacks" / "same.zip.disabled"));
    // Already in the state asked for: success.
    ASSERT_TRUE(cc::toggle_content_from_profile(as_pack));

    // A mod file with no entry is renamed in the mod folders.
    auto loose = toggle_of(id, false);
    // No entry holds this hash. Only then does the type "Mod" lead to the files in the mod
    // folders.
    loose.sha1_hash = sha1_text("loose");
    loose.content_type = ContentType::Mod;
    put_file(mods_dir(id) / "loose.jar", "loose");
    ASSERT_TRUE(cc::toggle_content_from_profile(loose));
    EXPECT_TRUE(fs::exists(mods_dir(id) / "loose.jar.disabled"));

    // A hash that matches neither an entry nor a file is an error. Silence would look to the
    // caller like a toggle that worked.
    auto nothing = toggle_of(id, true);
    nothing.sha1_hash = "0000";
    nothing.content_type = ContentType::DataPack;
    auto r = cc::toggle_content_from_profile(nothing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: No content with SHA1 '0000' found in profile " + id.to_string() +
                                       " to toggle (mods, shaders, resourcepacks, datapacks).");
    auto bare = cc::toggle_content_from_profile(toggle_of(id, true));
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message(),
              "Other error: SHA1 hash is required for this toggle operation when not toggling a Tandel Pack item.");
}

TEST_F(ContentCommands, ToggleNeverRenamesOntoTheOtherFormNorOutsideTheContentFolders) {
    const auto id = make_profile();
    const fs::path dir = instance(id) / "shaderpacks";
    put_file(dir / "s.zip", "on");
    put_file(dir / "s.zip.disabled", "off");
    // On POSIX systems a rename silently replaces its target, so switching s.zip off would destroy
    // the other file. The command must see that the name is taken and refuse with an I/O error,
    // leaving both contents as they were.
    auto both = toggle_of(id, false);
    both.file_path = (dir / "s.zip").string();
    auto r = cc::toggle_content_from_profile(both);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_text(dir / "s.zip"), "on");
    EXPECT_EQ(read_text(dir / "s.zip.disabled"), "off");

    // The helper is called directly to show that it guards the target name itself and does not
    // rely on its callers.
    auto asset = cc::toggle_single_asset_file("shader pack", "s.zip", dir / "s.zip", false, false);
    ASSERT_FALSE(asset);
    EXPECT_EQ(read_text(dir / "s.zip.disabled"), "off");
    // Without its suffix ".disabled" would be an empty file name, so this is refused as bad input
    // before any rename.
    auto bare = cc::toggle_single_asset_file("mod", ".disabled", dir / ".disabled", true, true);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind(), ErrorKind::InvalidInput);

    put_file(instance(id) / "options.txt", "keep");
    // Three ways to miss the content folders: a file beside them, a path that starts inside one
    // and climbs out through "..", and a relative path. The message repeats the path as it was
    // given, not a resolved form.
    for (const fs::path& outside : {instance(id) / "options.txt", dir / ".." / "options.txt", fs::path("relative.zip")}) {
        auto o = toggle_of(id, false);
        o.file_path = outside.string();
        auto refused = cc::toggle_content_from_profile(o);
        ASSERT_FALSE(refused) << outside;
        EXPECT_EQ(refused.error().message(),
                  "Invalid Input: Path is outside the profile's content folders: " + outside.string());
    }
    EXPECT_TRUE(fs::exists(instance(id) / "options.txt"));
}

TEST_F(ContentCommands, BatchToggleGroupsBySha1AndCountsLeftovers) {
    const auto id = make_profile();
    // Two entries of different platforms share one SHA-1, so a single payload has to change both.
    auto e1 = platform_entry("p1", "v1", "same");
    auto e2 = platform_entry("p2", "v2", "same", true);
    auto e3 = platform_entry("p3", "v3", "third");
    add_entries(id, {e1, e2, e3});
    auto off = toggle_of(id, false);
    off.sha1_hash = "same";
    auto on3 = toggle_of(id, true);
    on3.sha1_hash = "third";
    auto off3 = toggle_of(id, false);
    off3.sha1_hash = "third";
    auto bare = toggle_of(id, true);
    auto answer = cc::toggle_contents_from_profile_command({{"payloads", jr::to_value(std::vector{off, on3, off3, bare})}});
    ASSERT_TRUE(answer) << answer.error().message();
    // "same" changes two entries. "third" starts on and is asked for on and then off, so it ends
    // off and counts once: three in all. The payload that names nothing is the one failure.
    EXPECT_EQ(profile_test::answer_text(answer), R"({"mods_changed":3,"tandel_changed":0,"files_changed":0,"failed":1})");
    for (const auto& m : mods(id)) EXPECT_FALSE(m.enabled);
    for (const auto& m : stored_mods(id)) EXPECT_FALSE(m.enabled);

    auto empty = cc::toggle_contents_from_profile_command({{"payloads", nlohmann::json::array()}});
    EXPECT_EQ(profile_test::answer_text(empty), R"({"mods_changed":0,"tandel_changed":0,"files_changed":0,"failed":0})");
}

// ---------------------------------------------------------------------------------------
// Removal

cc::UninstallContentPayload removal_of(const base::Uuid& id) {
    // Like toggle_of, this names only the profile. Without a path or SHA-1 it counts as a failure
    // in a batch.
    cc::UninstallContentPayload p;
    p.profile_id = id;
    return p;
}

TEST_F(ContentCommands, RemovalMovesPathsAndSha1MatchesToTheTrash) {
    const auto id = make_profile();
    const std::string jar = "jar bytes";
    add_entries(id, {platform_entry("proj", "v", sha1_text(jar))});
    // The same bytes lie in both mod folders and among the resource packs, once under a disabled
    // name, so the content type and not the hash must decide what goes.
    put_file(mods_dir(id) / "a.jar.disabled", jar);
    put_file(instance(id) / "custom_mods" / "b.jar", jar);
    put_file(instance(id) / "resourcepacks" / "r.zip", jar);
    put_file(instance(id) / "datapacks" / "d.zip", "data");

    auto by_path = removal_of(id);
    by_path.file_path = (instance(id) / "datapacks" / "d.zip").string();
    ASSERT_TRUE(cc::uninstall_content_from_profile_command({{"payload", jr::to_value(by_path)}}));
    EXPECT_FALSE(fs::exists(instance(id) / "datapacks" / "d.zip"));
    EXPECT_EQ(launcher_.trashed("files"), 1u);

    auto by_hash = removal_of(id);
    by_hash.sha1_hash = sha1_text(jar);
    by_hash.content_type = ContentType::Mod;
    ASSERT_TRUE(cc::uninstall_content_from_profile(by_hash));
    EXPECT_TRUE(mods(id).empty());
    EXPECT_FALSE(fs::exists(mods_dir(id) / "a.jar.disabled"));
    EXPECT_FALSE(fs::exists(instance(id) / "custom_mods" / "b.jar"));
    // This pack has the hash that was asked for, but the type was "Mod", so its folder is left
    // out.
    EXPECT_TRUE(fs::exists(instance(id) / "resourcepacks" / "r.zip"));
    // One file from the removal by path and two by hash. The profile entry is removed too, but it
    // is not a file and adds nothing here.
    EXPECT_EQ(launcher_.trashed("files"), 3u);

    auto none = removal_of(id);
    none.sha1_hash = "feed";
    auto r = cc::uninstall_content_from_profile(none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Other error: No content found with SHA1 hash 'feed' for profile " + id.to_string() + ".");
    auto outside = removal_of(id);
    // This path begins in a content folder and ends above the instance. Accepting it would move
    // far more than one file, so it must be refused.
    outside.file_path = (instance(id) / "resourcepacks" / ".." / "..").string();
    EXPECT_FALSE(cc::uninstall_content_from_profile(outside));
    EXPECT_TRUE(fs::exists(instance(id) / "resourcepacks" / "r.zip"));
}

// A SHA-1 names its content in any letter case: the listing gives lower case, a platform may
// have stored capitals.
TEST_F(ContentCommands, HashesMatchInAnyLetterCase) {
    const auto upper = [](std::string text) {
        // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char first.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const auto id = make_profile();
    const std::string jar = "cased jar";
    // Covers both directions: "a" is stored in capitals and asked for in lower case, "b" is stored
    // in lower case and asked for in capitals.
    add_entries(id, {platform_entry("a", "va", upper(sha1_text(jar))), platform_entry("b", "vb", sha1_text("b jar"))});
    put_file(mods_dir(id) / "cased.jar", jar);

    auto off = toggle_of(id, false);
    off.sha1_hash = sha1_text(jar);
    ASSERT_TRUE(cc::toggle_content_from_profile(off));
    // No type was given, so only the entry changed and cased.jar kept its name for the removal
    // below.
    EXPECT_FALSE(mods(id)[0].enabled);
    auto batch = toggle_of(id, false);
    batch.sha1_hash = upper(sha1_text("b jar"));
    auto answer = cc::toggle_contents_from_profile_command({{"payloads", jr::to_value(std::vector{batch})}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(profile_test::answer_text(answer), R"({"mods_changed":1,"tandel_changed":0,"files_changed":0,"failed":0})");

    auto removal = removal_of(id);
    // The hash of the file is computed in lower case, so capitals here test the comparison with
    // files as well as with entries.
    removal.sha1_hash = upper(sha1_text(jar));
    removal.content_type = ContentType::Mod;
    ASSERT_TRUE(cc::uninstall_content_from_profile(removal));
    ASSERT_EQ(mods(id).size(), 1u);
    EXPECT_FALSE(fs::exists(mods_dir(id) / "cased.jar"));
    auto batch_removal = removal_of(id);
    batch_removal.sha1_hash = upper(sha1_text("b jar"));
    ASSERT_TRUE(cc::uninstall_contents_from_profile({batch_removal}));
    EXPECT_TRUE(mods(id).empty());
}

TEST_F(ContentCommands, BatchRemovalCountsFailedDeletionsAndSweeps) {
    const auto id = make_profile();
    add_entries(id, {platform_entry("proj", "v", sha1_text("m"))});
    put_file(mods_dir(id) / "m.jar", "m");
    put_file(instance(id) / "shaderpacks" / "s.zip", "s");
    put_file(instance(id) / "shaderpacks" / "t.zip", "t");
    auto m = removal_of(id);
    m.sha1_hash = sha1_text("m");
    auto s = removal_of(id);
    s.file_path = (instance(id) / "shaderpacks" / "s.zip").string();
    auto gone = removal_of(base::Uuid::new_v4());
    gone.sha1_hash = "aa";
    auto answer = cc::uninstall_contents_from_profile_command(
        {{"payloads", jr::to_value(std::vector{m, s, gone, removal_of(id)})}});
    ASSERT_TRUE(answer) << answer.error().message();
    // The first payload removes an entry and sweeps m.jar, although it names no type; the second
    // removes s.zip by path. That is one mod and two files. The unknown profile and the payload
    // that names nothing are the two failures.
    EXPECT_EQ(profile_test::answer_text(answer), R"({"mods_removed":1,"files_deleted":2,"failed":2})");
    EXPECT_FALSE(fs::exists(mods_dir(id) / "m.jar"));

    // The trash cannot take files: each failed deletion counts.
    fs::create_directories(launcher_.trash());
    // A plain file takes the place of the folder that receives trashed files, so nothing can be
    // moved into it.
    fs::remove_all(launcher_.trash() / "files");
    put_file(launcher_.trash() / "files", "not a folder");
    auto t = removal_of(id);
    t.sha1_hash = sha1_text("t");
    auto failed = cc::uninstall_contents_from_profile({t});
    // The call still succeeds; only the counts tell of the failure. The pack must stay where it
    // was, since a deletion that bypassed the trash could not be undone.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failed, 1u);
    EXPECT_EQ(failed->files_deleted, 0u);
    EXPECT_TRUE(fs::exists(instance(id) / "shaderpacks" / "t.zip"));

    auto empty = cc::uninstall_contents_from_profile_command({{"payloads", nlohmann::json::array()}});
    EXPECT_EQ(profile_test::answer_text(empty), R"({"mods_removed":0,"files_deleted":0,"failed":0})");
}

// ---------------------------------------------------------------------------------------
// Update flags

TEST_F(ContentCommands, UpdateFlagsChangeAllOrNothing) {
    const auto id = make_profile();
    auto a = platform_entry("a", "1");
    auto b = platform_entry("b", "1");
    add_entries(id, {a, b});
    const auto missing = base::Uuid::new_v4();
    nlohmann::json payload = {{"profile_id", id.to_string()},
                              {"mod_updates", {{{"mod_id", a.id.to_string()}, {"updates_enabled", false}},
                                               {{"mod_id", missing.to_string()}, {"updates_enabled", false}}}}};
    // One of the two ids is known. Its flag must stay as it was, so the ids are checked before the
    // first change.
    auto r = cc::bulk_toggle_mod_updates_command({{"payload", payload}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Resource not found: Some mods not found in profile: [" + missing.to_string() + "]");
    EXPECT_TRUE(mods(id)[0].updates_enabled);

    // The same mod named twice with opposite values ends with the first one it did not hold.
    ASSERT_TRUE(cc::bulk_toggle_mod_updates(id, {{a.id, false}, {a.id, true}, {b.id, false}}));
    // The flag starts as true. The "false" differs from that and is applied; the "true" equals the
    // starting value and changes nothing, so the flag ends as false although "true" came later.
    EXPECT_FALSE(mods(id)[0].updates_enabled);
    EXPECT_FALSE(mods(id)[1].updates_enabled);
    EXPECT_FALSE(stored_mods(id)[0].updates_enabled);
    ASSERT_TRUE(cc::toggle_mod_updates_command(
        {{"payload", {{"profile_id", id.to_string()}, {"mod_id", b.id.to_string()}, {"updates_enabled", true}}}}));
    EXPECT_TRUE(stored_mods(id)[1].updates_enabled);

    // A failed write puts the flags back.
    launcher_.sql("CREATE TRIGGER fail_flag BEFORE UPDATE ON profile_mods BEGIN SELECT RAISE(ABORT, 'injected'); END");
    // The flag is false at this point, so asking for true is a real change that needs a write.
    // Flags are updated in place, which is why the trigger watches updates and not insertions.
    auto failed = cc::bulk_toggle_mod_updates(id, {{a.id, true}});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("Some mod updates failed: [(" + a.id.to_string()), std::string::npos);
    EXPECT_FALSE(mods(id)[0].updates_enabled);
}

TEST_F(ContentCommands, UpdateFlagsOfATransientProfileStayInMemory) {
    Profile p;
    p.name = "Transient";
    p.path = "transient";
    p.game_version = "1.20.1";
    auto entry = platform_entry("a", "1");
    p.mods.push_back(entry);
    launcher_.manager().register_transient_profile(p);
    launcher_.sql("CREATE TRIGGER no_flag BEFORE UPDATE ON profile_mods BEGIN SELECT RAISE(ABORT, 'written'); END");
    // The id comes from the profile object itself, since a transient profile is registered and not
    // created through the store.
    ASSERT_TRUE(cc::bulk_toggle_mod_updates(p.id, {{entry.id, false}}));
    EXPECT_FALSE(profile(p.id).mods[0].updates_enabled);
}

}  // namespace
