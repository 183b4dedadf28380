// The resource, shader and data pack listings and updates on a whole launcher in a temporary
// root: a real "app.db", fake Modrinth and a fake file server on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commands/content_command.hpp"
#include "commands/profile_command.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/fake_server.hpp"
#include "integrations/unified_version.hpp"
#include "launcher_fixture.hpp"
#include "state/content/datapack_utils.hpp"
#include "state/content/resourcepack_utils.hpp"
#include "state/content/shaderpack_utils.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace mr = integrations::modrinth;
namespace pc = commands::profile_command;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

// Expected hashes are computed from the same bytes a test writes or serves, so changing a pack's
// content needs no second edit.
std::string pack_sha1(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }
// Binary mode keeps the bytes as written on every platform. A file that can't be opened reads as
// an empty string, so a missing pack shows up as a failed comparison.
std::string pack_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Looks only at the folder's direct children and sorts them, because directory iteration has no
// fixed order. A folder that can't be opened gives an empty list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// GoogleTest builds a new fixture for each test, so no profile, route, request count or trash
// content carries over from one test to the next.
class PackCommands : public ::testing::Test {
protected:
    // The counter is raised while the name is built and only read for the path, so the two lines
    // must stay in this order. The first call gives "Packs 1" at "packs-1", the second "Packs 2"
    // at "packs-2", which lets one test hold several profiles.
    base::Uuid make_profile() {
        Profile p;
        p.name = "Packs " + std::to_string(++made_);
        p.path = "packs-" + std::to_string(made_);
        p.game_version = "1.20.1";
        p.loader = ModLoader::Fabric;
        auto id = launcher_.manager().create_profile(p);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    // Fetches the profile from the manager on each call, for the tests that use the state
    // functions directly instead of passing a profile id to a command.
    Profile profile(const base::Uuid& id) { return launcher_.manager().get_profile(id).value(); }
    fs::path instance(const base::Uuid& id) { return launcher_.manager().get_profile_instance_path(id).value(); }

    // A Modrinth version whose primary file is `file` on the file server, holding `bytes`.
    mr::ModrinthVersion served(const std::string& id, const std::string& file, const std::string& bytes) {
        // The project id is derived from the version id, so "v2" belongs to project "Pv2". The
        // hash comes from the served bytes, so a download verifies unless a test overwrites the
        // hash afterwards.
        auto v = fakes::FakeModrinth::version(id, "P" + id, pack_sha1(bytes));
        v.files.front().filename = file;
        // The URL and the route below are both built from the file name here. A test that later
        // edits the returned version's name, URL or hash leaves the route as it is, and the
        // failure cases depend on that.
        v.files.front().url = cdn_.url("/" + file);
        cdn_.route("GET", "/" + file, fakes::Response::bytes(bytes));
        return v;
    }

    profile_test::Launcher launcher_;
    fakes::FakeModrinth modrinth_;
    fakes::FakeServer cdn_;
    int made_ = 0;
};

// ---------------------------------------------------------------------------------------
// Listings

TEST_F(PackCommands, ListingsNameSwitchedOffPacksWithoutTheSuffixAndSkipOtherFiles) {
    const auto id = make_profile();
    const fs::path root = instance(id);
    // Of these three files only this one should be listed: the extension check is case-sensitive,
    // so "Pack.ZIP" is passed over just like "notes.txt".
    state_test::write_file(root / "resourcepacks" / "Foo.zip.disabled", "foo");
    state_test::write_file(root / "resourcepacks" / "Pack.ZIP", "upper");
    state_test::write_file(root / "resourcepacks" / "notes.txt", "notes");
    // A shader pack may be an unpacked folder, and the switched-off suffix works on a folder name
    // too.
    fs::create_directories(root / "shaderpacks" / "Shade.disabled");
    state_test::write_file(root / "datapacks" / "Data.zip", "data");

    auto rp = profile_test::plain(pc::get_local_resourcepacks(
        {{"profileId", id.to_string()}, {"calculateHashes", true}, {"fetchModrinthData", false}}));
    ASSERT_TRUE(rp) << rp.error().message();
    // Fatal on purpose, because the next line indexes the first element.
    ASSERT_EQ(rp->size(), 1u) << rp->dump();
    const auto& foo = (*rp)[0];
    // The name drops the suffix while the path below keeps it, so the path still points at the
    // real entry on disk.
    EXPECT_EQ(foo["filename"], "Foo.zip");
    EXPECT_EQ(foo["path"], (root / "resourcepacks" / "Foo.zip.disabled").string());
    EXPECT_EQ(foo["is_disabled"], true);
    EXPECT_EQ(foo["sha1_hash"], pack_sha1("foo"));
    EXPECT_EQ(foo["file_size"], 3);
    EXPECT_TRUE(foo["modrinth_info"].is_null());
    // Every key is written, in the record's order.
    const auto text = profile_test::answer_text(pc::get_local_resourcepacks(
        {{"profileId", id.to_string()}, {"calculateHashes", false}, {"fetchModrinthData", false}}));
    // Compared as raw text because a parsed nlohmann::json object sorts its keys by default and
    // would hide the written order.
    EXPECT_TRUE(text.starts_with(R"([{"filename":"Foo.zip","path":)")) << text;
    // With hashing off the hash is written as null rather than left out, and the size is still
    // filled in.
    EXPECT_NE(text.find(R"("sha1_hash":null,"file_size":3,"is_disabled":true,"modrinth_info":null})"), std::string::npos)
        << text;

    auto sp = profile_test::plain(pc::get_local_shaderpacks({{"profileId", id.to_string()}}));
    ASSERT_TRUE(sp) << sp.error().message();
    ASSERT_EQ(sp->size(), 1u);
    EXPECT_EQ((*sp)[0]["filename"], "Shade");
    EXPECT_EQ((*sp)[0]["is_disabled"], true);
    // A folder is listed without a hash, so callers can't count on one for every shader pack.
    EXPECT_TRUE((*sp)[0]["sha1_hash"].is_null());

    auto dp = profile_test::plain(pc::get_local_datapacks({{"profileId", id.to_string()}}));
    ASSERT_TRUE(dp) << dp.error().message();
    ASSERT_EQ(dp->size(), 1u);
    // The request leaves out calculateHashes and a hash still comes back, so for data packs an
    // absent flag counts as true.
    EXPECT_EQ((*dp)[0]["sha1_hash"], pack_sha1("data"));

    // A freshly generated id that no profile was created with, to reach the lookup error.
    const auto unknown = base::Uuid::new_v4();
    auto missing = pc::get_local_datapacks({{"profileId", unknown.to_string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Profile not found: " + unknown.to_string());
}

TEST_F(PackCommands, PlainListingAsksNothingAndAFailingModrinthKeepsCachedMatches) {
    const auto id = make_profile();
    const fs::path packs = instance(id) / "resourcepacks";
    state_test::write_file(packs / "Known.zip", "known");
    modrinth_.add_version(fakes::FakeModrinth::version("vk", "PK", pack_sha1("known")));
    modrinth_.add_project(fakes::FakeModrinth::project("PK", "known"));

    // Hashing is off while the Modrinth lookup is on. The lookup goes by hash, so without hashes
    // there is nothing to ask about.
    auto plain = state::resourcepack_utils::get_resourcepacks_for_profile(profile(id), false, true);
    ASSERT_TRUE(plain) << plain.error().message();
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_EQ(plain->front().sha1_hash, std::nullopt);
    EXPECT_EQ(plain->front().modrinth_info, std::nullopt);
    // Must be checked before the next listing, which does send requests.
    EXPECT_EQ(modrinth_.server.request_count(), 0u);

    // This listing finds the match by hash and also fills the cache that the outage part below
    // depends on, so it has to run while the fake still answers.
    auto first = state::resourcepack_utils::get_resourcepacks_for_profile(profile(id), true, true);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->front().modrinth_info);
    EXPECT_EQ(first->front().modrinth_info->version_id, "vk");
    EXPECT_EQ(first->front().modrinth_info->name, "Project known");

    // Modrinth goes down: the new pack is hashed, the known one keeps its cached match.
    modrinth_.server.route("POST", "/v2/version_files", fakes::Response::status_only(500));
    // Both steps of the lookup fail now: hashes to versions, and projects to names.
    modrinth_.server.route("GET", "/v2/projects", fakes::Response::status_only(500));
    state_test::write_file(packs / "New.zip", "new");
    auto down = state::resourcepack_utils::get_resourcepacks_for_profile(profile(id), true, true);
    // A failed lookup doesn't fail the listing; only the match of an unknown pack is left out.
    ASSERT_TRUE(down) << down.error().message();
    // Keyed by name so the check doesn't depend on listing order. A pack missing from the listing
    // would come out of the map as an empty record, which the hash check on "New.zip" and the
    // match check on "Known.zip" would both catch.
    std::map<std::string, state::resourcepack_utils::ResourcePackInfo> by_name;
    for (const auto& p : *down) by_name[p.filename] = p;
    EXPECT_EQ(by_name["New.zip"].sha1_hash, pack_sha1("new"));
    EXPECT_EQ(by_name["New.zip"].modrinth_info, std::nullopt);
    ASSERT_TRUE(by_name["Known.zip"].modrinth_info);
    EXPECT_EQ(by_name["Known.zip"].modrinth_info->version_id, "vk");
}

TEST_F(PackCommands, RecordReadersAreStrict) {
    using state::shaderpack_utils::ShaderPackInfo;
    // Five plain values make a JSON array, the positional form of a match. The "match of four"
    // case is one value short of it.
    const nlohmann::json match = {"P", "V", "Name", "1.0", ""};
    struct Case {
        const char* name;
        nlohmann::json value;
        std::string error;  // empty: read
    };
    // A record can be an object or an array in field order. The object may omit the hash and the
    // match, which are optional, but not the size. The array needs all six values, so five fail
    // even though the one left out is optional. The nested match follows the same length rule.
    const std::vector<Case> cases = {
        {"object", {{"filename", "a.zip"}, {"path", "/x/a.zip"}, {"file_size", 1}, {"is_disabled", false}}, ""},
        {"six values", {"a.zip", "/x/a.zip", nullptr, 1, false, match}, ""},
        {"five values", {"a.zip", "/x/a.zip", nullptr, 1, false}, "invalid length 5, expected struct ShaderPackInfo"},
        {"match of four", {"a.zip", "/x/a.zip", nullptr, 1, false, {"P", "V", "N", "1"}},
         "invalid length 4, expected struct ShaderPackModrinthInfo"},
        {"match not a record", {"a.zip", "/x/a.zip", nullptr, 1, false, 5}, "expected struct ShaderPackModrinthInfo"},
        {"not a record", "a.zip", "expected struct ShaderPackInfo"},
        {"missing size", {{"filename", "a.zip"}, {"path", "p"}, {"is_disabled", false}}, "missing field `file_size`"},
    };
    for (const auto& c : cases) {
        auto r = jr::from_value<ShaderPackInfo>(c.value);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.name;
            // Searches for a part of the message, so any context the reader adds around it doesn't
            // matter.
            EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Updates

TEST_F(PackCommands, UpdateReplacesTheOldPackThroughTheTrash) {
    const auto id = make_profile();
    const fs::path packs = instance(id) / "resourcepacks";
    state_test::write_file(packs / "Foo.zip", "old foo");
    const auto v = served("v2", "Bar.zip", "new bar");
    // The path and size here are deliberately wrong. The update must find the old pack by its file
    // name in the profile's own folder, not by the path the caller sends.
    state::resourcepack_utils::ResourcePackInfo record{"Foo.zip", "ignored", std::nullopt, 0, false, std::nullopt};
    // Goes through the command, so the record and the version also make the trip to JSON and back.
    auto answer = pc::update_resourcepack_from_modrinth(
        {{"profileId", id.to_string()}, {"resourcepack", jr::to_value(record)}, {"newVersionDetails", jr::to_value(v)}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(names_in(packs), std::vector<std::string>{"Bar.zip"});
    EXPECT_EQ(pack_text(packs / "Bar.zip"), "new bar");
    // The old pack is moved to the trash rather than deleted, so it can be counted there.
    EXPECT_EQ(launcher_.trashed("files"), 1u);
}

TEST_F(PackCommands, UpdateKeepsTheRecordsSwitchedOffState) {
    struct Case {
        const char* name;
        bool record_disabled;
        const char* on_disk;
        const char* result;
    };
    // The record decides the result, not the disk. In the second and fourth rows the two disagree:
    // a record that is on finds "Foo.zip.disabled" and still yields "Bar.zip", and one that is off
    // turns "Foo.zip" into "Bar.zip.disabled".
    const Case cases[] = {
        {"on, on disk on", false, "Foo.zip", "Bar.zip"},
        {"on, on disk off", false, "Foo.zip.disabled", "Bar.zip"},
        {"off, on disk off", true, "Foo.zip.disabled", "Bar.zip.disabled"},
        {"off, on disk on", true, "Foo.zip", "Bar.zip.disabled"},
    };
    const auto v = served("v2", "Bar.zip", "new bar");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile for each row, so the folder holds just that row's old pack and the exact
        // listing below is meaningful. The served version is shared, as its route can be fetched
        // repeatedly.
        const auto id = make_profile();
        const fs::path packs = instance(id) / "datapacks";
        state_test::write_file(packs / c.on_disk, "old");
        state::datapack_utils::DataPackInfo record{"Foo.zip", "", std::nullopt, 0, c.record_disabled, std::nullopt};
        auto r = state::datapack_utils::update_datapack_from_modrinth(profile(id), record, v);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(names_in(packs), std::vector<std::string>{c.result});
    }

    // Both forms present: only the switched-on one is replaced.
    const auto id = make_profile();
    const fs::path packs = instance(id) / "resourcepacks";
    state_test::write_file(packs / "Foo.zip", "on");
    state_test::write_file(packs / "Foo.zip.disabled", "off");
    // The record is on, so the exact name "Foo.zip" is preferred over the suffixed form, which is
    // used only when the exact one is absent, as in the table above.
    state::resourcepack_utils::ResourcePackInfo record{"Foo.zip", "", std::nullopt, 0, false, std::nullopt};
    ASSERT_TRUE(state::resourcepack_utils::update_resourcepack_from_modrinth(profile(id), record, v));
    EXPECT_EQ(names_in(packs), (std::vector<std::string>{"Bar.zip", "Foo.zip.disabled"}));
    EXPECT_EQ(pack_text(packs / "Foo.zip.disabled"), "off");
}

TEST_F(PackCommands, AFailedUpdateLeavesTheOldPack) {
    const auto id = make_profile();
    const fs::path packs = instance(id) / "shaderpacks";
    state_test::write_file(packs / "Foo.zip", "old");
    // An unpacked shader pack that stays untouched through the failing cases and is replaced at
    // the end.
    fs::create_directories(packs / "Folder" / "shaders");
    state::shaderpack_utils::ShaderPackInfo record{"Foo.zip", "", std::nullopt, 0, false, std::nullopt};

    auto no_primary = served("v3", "Bar.zip", "bar");
    no_primary.files.front().primary = false;
    auto wrong_hash = served("v4", "Baz.zip", "baz");
    // Changed after the route was set up, so the server still sends "baz" and the check of the
    // download fails.
    wrong_hash.files.front().hashes.sha1 = pack_sha1("something else");
    auto gone = served("v5", "Gone.zip", "gone");
    // No route exists for this path, so the file server answers 404.
    gone.files.front().url = cdn_.url("/missing.zip");
    auto escape = served("v6", "Esc.zip", "esc");
    auto escape_record = record;
    // Joined to the shaderpacks folder this would climb two levels above the instance folder, so
    // acting on it could remove far more than a pack. The version itself is good, which leaves the
    // name as the only reason to fail.
    escape_record.filename = "../../..";
    auto bad_new_name = served("v7", "x.zip", "x");
    // Here the installed name is fine and the new one would land in the instance folder, outside
    // shaderpacks.
    bad_new_name.files.front().filename = "../x.zip";

    struct Case {
        const char* name;
        state::shaderpack_utils::ShaderPackInfo record;
        mr::ModrinthVersion version;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no primary file", record, no_primary, "Other error: No primary file found for Modrinth version Version v3 (ID: v3)"},
        {"hash mismatch", record, wrong_hash, "SHA"},
        {"not found", record, gone, "404"},
        {"unsafe installed name", escape_record, escape, "Unsafe file name '../../..'"},
        {"unsafe new name", record, bad_new_name, "Unsafe file name '../x.zip'"},
    };
    // Starts the request log afresh so that the count after the loop covers only these cases.
    cdn_.clear_requests();
    for (const auto& c : cases) {
        auto r = state::shaderpack_utils::update_shaderpack_from_modrinth(profile(id), c.record, c.version);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
        // All cases share one folder, so each must leave it exactly as it was for the next. The
        // full listing also catches a partial download left beside the packs.
        EXPECT_EQ(names_in(packs), (std::vector<std::string>{"Folder", "Foo.zip"})) << c.name;
        EXPECT_EQ(pack_text(packs / "Foo.zip"), "old");
    }
    // The bad installed name is refused before anything is downloaded.
    EXPECT_EQ(cdn_.requests_to("/Esc.zip").size(), 0u);
    EXPECT_EQ(launcher_.trashed("files"), 0u);
    // The folder holding the instance must survive the "../../.." record.
    EXPECT_TRUE(fs::exists(instance(id).parent_path()));

    // An unpacked shader folder is replaced whole.
    auto folder_record = record;
    folder_record.filename = "Folder";
    ASSERT_TRUE(state::shaderpack_utils::update_shaderpack_from_modrinth(profile(id), folder_record,
                                                                         served("v8", "Folder.zip", "zipped")));
    // The folder gives way to a zip file of a different name, and the neighbouring "Foo.zip" is
    // not touched.
    EXPECT_EQ(names_in(packs), (std::vector<std::string>{"Folder.zip", "Foo.zip"}));
    // Folders are counted apart from files in the trash, and the single entry shows the pack was
    // moved as a whole.
    EXPECT_EQ(launcher_.trashed("directories"), 1u);
}

TEST_F(PackCommands, VersionSwitchAndBatchUpdateReplacePacks) {
    namespace cc = commands::content_command;
    namespace um = integrations::unified_mod;
    const auto id = make_profile();
    const fs::path packs = instance(id) / "resourcepacks";
    state_test::write_file(packs / "Foo.zip.disabled", "old");
    state_test::write_file(packs / "Keep.zip", "keep");

    // Builds one request as the content page would send it. The version is taken by value, so
    // "good" can be used again for the batch.
    auto payload = [&](const std::string& file, bool disabled, um::UnifiedVersion version) {
        cc::SwitchContentVersionPayload p;
        p.profile_id = id;
        p.content_type = cc::ContentType::ResourcePack;
        state::profile_utils::LocalContentItem item;
        item.filename = file;
        // Built from the plain name even for a switched-off item, so for "Foo.zip" it names a file
        // that isn't on disk under that name; the switch still has to find "Foo.zip.disabled".
        item.path_str = (packs / file).string();
        item.is_disabled = disabled;
        p.current_item_details = item;
        p.new_version_details = std::move(version);
        return p;
    };
    const auto good = um::UnifiedVersion::from(served("v2", "Bar.zip", "bar"));
    auto bad = um::UnifiedVersion::from(served("v3", "Baz.zip", "baz"));
    // In the unified form the hashes are a map keyed by algorithm. The served bytes stay "baz", so
    // this download fails its check.
    bad.files.front().hashes["sha1"] = pack_sha1("other");

    // Leaves "Bar.zip.disabled" in place, which the second payload of the batch takes as its
    // current item.
    ASSERT_TRUE(cc::switch_content_version(payload("Foo.zip", true, good)));
    EXPECT_EQ(names_in(packs), (std::vector<std::string>{"Bar.zip.disabled", "Keep.zip"}));

    // The failing payload comes first, to show that the batch carries on after an error.
    auto answer = profile_test::plain(cc::update_contents_from_profile_command(
        {{"payloads", jr::to_value(std::vector{payload("Keep.zip", false, bad), payload("Bar.zip", true, good)})}}));
    ASSERT_TRUE(answer) << answer.error().message();
    // The numbers are positions in the payload list: 0 is "Keep.zip" with the wrong hash, 1 is
    // "Bar.zip". The command as a whole succeeds even though one item failed.
    EXPECT_EQ(answer->dump(), R"({"applied":[1],"failed":[0],"missing_dependencies":[]})");
    // Replacing "Bar.zip.disabled" with a version of the same file name leaves one switched-off
    // file, not a second copy beside it.
    EXPECT_EQ(names_in(packs), (std::vector<std::string>{"Bar.zip.disabled", "Keep.zip"}));
    EXPECT_EQ(pack_text(packs / "Keep.zip"), "keep");
}

}  // namespace
