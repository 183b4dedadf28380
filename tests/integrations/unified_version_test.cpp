// The platform-neutral version record: conversion tables from both platforms and back to
// Modrinth, the split of CurseForge's mixed game-version list, strict reading and the round trip.
#include "integrations/unified_version.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"

namespace {
namespace umodel {

namespace um = integrations::unified_mod;
namespace mr = integrations::modrinth;
namespace cf = integrations::curseforge;
using um::UnifiedDependencyType;
using um::UnifiedVersion;
using um::UnifiedVersionType;

// A version in which the first file and the first dependency have their optional fields filled and
// the second ones leave them out, so one conversion covers both forms.
mr::ModrinthVersion modrinth_version() {
    mr::ModrinthVersion v;
    v.id = "ver1";
    v.project_id = "proj";
    v.author_id = "author";
    v.featured = true;
    v.name = "Name";
    v.version_number = "1.0";
    v.changelog = "notes";
    v.dependencies = {{"dv", "dp", "df.jar", mr::ModrinthDependencyType::Embedded},
                      {std::nullopt, "dq", std::nullopt, mr::ModrinthDependencyType::Incompatible}};
    v.game_versions = {"1.20.1"};
    v.version_type = mr::ModrinthVersionType::Beta;
    v.loaders = {"fabric"};
    // The hash pair starts with the sha512 value and the sha1 follows. Swapping the two here would
    // make the hash checks below fail.
    v.files = {{{"s512", "s1"}, "https://cdn.example/a.jar", "a.jar", true, 10, "required-resource-pack"},
               {{std::nullopt, std::nullopt}, "https://cdn.example/b.jar", "b.jar", false, 20, std::nullopt}};
    v.date_published = "2024-01-01T00:00:00.123456Z";
    v.downloads = 77;
    return v;
}

cf::CurseForgeFile curseforge_file(fakes::curseforge::Json edit = nullptr) {
    // The last argument is the fingerprint. Zero lets the tests tell a fingerprint that is present
    // but 0 from a missing one.
    auto json = fakes::curseforge::file_value(4711, 238222, 0);
    // A merge patch replaces arrays whole and merges objects key by key. The null check is needed
    // because a patch that is no object replaces the entire document, so an unedited file would
    // become null.
    if (!edit.is_null()) json.merge_patch(edit);
    // The text goes through the real reader, so a conversion test also depends on the CurseForge
    // reader accepting the fixture.
    return jr::from_text<cf::CurseForgeFile>(json.dump()).value();
}

TEST(UnifiedModel, FromModrinthKeepsFieldsAndHashesPerFile) {
    const auto u = UnifiedVersion::from(modrinth_version());
    EXPECT_EQ(u.source, um::ModPlatform::Modrinth);
    EXPECT_EQ(u.id, "ver1");
    EXPECT_EQ(u.project_id, "proj");
    EXPECT_EQ(u.changelog, "notes");
    EXPECT_EQ(u.release_type, UnifiedVersionType::Beta);
    // The date is carried as text and keeps its microseconds.
    EXPECT_EQ(u.date_published, "2024-01-01T00:00:00.123456Z");
    EXPECT_EQ(u.downloads, 77u);
    // Modrinth gives no page address in the version, so this one is put together from the project
    // id and the version id.
    EXPECT_EQ(u.url, "https://modrinth.com/mod/proj/version/ver1");
    ASSERT_EQ(u.files.size(), 2u);
    EXPECT_EQ(u.files[0].hashes, (std::map<std::string, std::string>{{"sha1", "s1"}, {"sha512", "s512"}}));
    // Missing hashes leave no key in the map, rather than a key with an empty value.
    EXPECT_TRUE(u.files[1].hashes.empty());
    EXPECT_FALSE(u.files[0].fingerprint);
    ASSERT_EQ(u.dependencies.size(), 2u);
    // The unified record names the project before the version, while the Modrinth one above starts
    // with the version: {"dv", "dp"} there is {"dp", "dv"} here.
    EXPECT_EQ(u.dependencies[0], (um::UnifiedDependency{"dp", "dv", "df.jar", UnifiedDependencyType::Embedded}));
    EXPECT_EQ(u.dependencies[1].dependency_type, UnifiedDependencyType::Incompatible);
}

TEST(UnifiedModel, FromCurseForgeTable) {
    struct Case {
        const char* name;
        fakes::curseforge::Json edit;
        std::map<std::string, std::string> hashes;
        UnifiedVersionType release;
    };
    // Hashes are keyed by the name of their algorithm, so entries with the same name overwrite
    // each other: 7 and 9 both become "unknown", and "y" replaces "x". Release types outside the
    // known ones, such as 0 and 4, count as Release.
    const std::vector<Case> cases = {
        {"sha1 and md5", nullptr, {{"sha1", "a9993e36"}, {"md5", "900150983cd2"}}, UnifiedVersionType::Release},
        {"no hashes", {{"hashes", fakes::curseforge::Json::array()}}, {}, UnifiedVersionType::Release},
        {"unknown algos, later wins",
         {{"hashes", {{{"value", "x"}, {"algo", 7}}, {{"value", "y"}, {"algo", 9}}}}},
         {{"unknown", "y"}},
         UnifiedVersionType::Release},
        {"two sha1, later wins", {{"hashes", {{{"value", "a"}, {"algo", 1}}, {{"value", "b"}, {"algo", 1}}}}}, {{"sha1", "b"}}, UnifiedVersionType::Release},
        {"beta", {{"releaseType", 2}}, {{"sha1", "a9993e36"}, {"md5", "900150983cd2"}}, UnifiedVersionType::Beta},
        {"alpha", {{"releaseType", 3}}, {{"sha1", "a9993e36"}, {"md5", "900150983cd2"}}, UnifiedVersionType::Alpha},
        {"0 is release", {{"releaseType", 0}}, {{"sha1", "a9993e36"}, {"md5", "900150983cd2"}}, UnifiedVersionType::Release},
        {"4 is release", {{"releaseType", 4}}, {{"sha1", "a9993e36"}, {"md5", "900150983cd2"}}, UnifiedVersionType::Release},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto u = UnifiedVersion::from(curseforge_file(c.edit));
        EXPECT_EQ(u.source, um::ModPlatform::CurseForge);
        EXPECT_EQ(u.id, "4711");
        EXPECT_EQ(u.project_id, "238222");
        EXPECT_EQ(u.name, "Mod 1.0");
        // The display name serves as name and as version number, so the two are equal for a
        // CurseForge file.
        EXPECT_EQ(u.version_number, "Mod 1.0");
        EXPECT_FALSE(u.changelog);
        EXPECT_EQ(u.release_type, c.release);
        // Here the address is the file's download link, unlike the version page built for
        // Modrinth.
        EXPECT_EQ(u.url, "https://edge.example/files/mod-1.0.jar");
        // A CurseForge file is a version of its own, so it yields one file, and that one is
        // primary.
        ASSERT_EQ(u.files.size(), 1u);
        EXPECT_TRUE(u.files[0].primary);
        EXPECT_EQ(u.files[0].fingerprint, std::optional<std::uint64_t>(0));  // present also when 0
        EXPECT_EQ(u.files[0].hashes, c.hashes);
        EXPECT_EQ(u.files[0].size, 2048u);
    }
}

TEST(UnifiedModel, RelationTypeTable) {
    // Relations 1, 3 and 5 have a meaning of their own; the other numbers in the table, up to the
    // unknown 99, fall back to Optional rather than fail the conversion.
    const std::vector<std::pair<std::uint32_t, UnifiedDependencyType>> table = {
        {0, UnifiedDependencyType::Optional},   {1, UnifiedDependencyType::Embedded},
        {2, UnifiedDependencyType::Optional},   {3, UnifiedDependencyType::Required},
        {4, UnifiedDependencyType::Optional},   {5, UnifiedDependencyType::Incompatible},
        {6, UnifiedDependencyType::Optional},   {99, UnifiedDependencyType::Optional}};
    for (auto [relation, expected] : table) {
        // The patch replaces the dependency list of the fixture, so the one entry found is the one
        // given here.
        const auto u = UnifiedVersion::from(curseforge_file({{"dependencies", {{{"modId", 12}, {"relationType", relation}}}}}));
        ASSERT_EQ(u.dependencies.size(), 1u);
        // The numeric mod id becomes text, and CurseForge names neither a version nor a file for a
        // dependency.
        EXPECT_EQ(u.dependencies[0], (um::UnifiedDependency{"12", std::nullopt, std::nullopt, expected})) << relation;
    }
}

TEST(UnifiedModel, MixedGameVersionListTable) {
    using V = std::vector<std::string>;
    struct Case {
        V input, loaders, versions;
    };
    // Loader names come out in lower case, with order and duplicates kept. "Client", "Server" and
    // the empty string belong to neither list, while "0.9" counts as a game version.
    const std::vector<Case> cases = {
        {{"1.20.1", "Forge", "NeoForge", "Client"}, {"forge", "neoforge"}, {"1.20.1"}},
        {{"NeoForge"}, {"neoforge"}, {}},
        {{"Fabric", "Fabric"}, {"fabric", "fabric"}, {}},
        {{"Server", ""}, {}, {}},
        {{"Quilt", "LiteLoader", "Cauldron", "0.9"}, {"quilt", "liteloader", "cauldron"}, {"0.9"}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(um::extract_loaders_from_game_versions(c.input), c.loaders);
        EXPECT_EQ(um::extract_game_versions_from_mixed(c.input), c.versions);
    }
    // The conversion must apply the same split as the two functions, so a loader name does not end
    // up among the game versions.
    const auto u = UnifiedVersion::from(curseforge_file({{"gameVersions", {"1.20.1", "Forge", "NeoForge", "Client"}}}));
    EXPECT_EQ(u.loaders, (V{"forge", "neoforge"}));
    EXPECT_EQ(u.game_versions, (V{"1.20.1"}));
}

TEST(UnifiedModel, BackToModrinthDropsMd5AndFingerprint) {
    const auto back = um::to_modrinth_version(UnifiedVersion::from(curseforge_file()));
    ASSERT_EQ(back.files.size(), 1u);
    EXPECT_EQ(back.files[0].hashes.sha1, "a9993e36");
    // The file had sha1 and md5. Modrinth's record has room for sha1 and sha512, so sha1 stays and
    // the other field remains empty.
    EXPECT_FALSE(back.files[0].hashes.sha512);
    EXPECT_FALSE(back.files[0].file_type);
    // The unified record holds no author, and the way back fills in an empty string, not an absent
    // value.
    EXPECT_EQ(back.author_id, std::optional<std::string>(""));
    EXPECT_FALSE(back.featured);
    EXPECT_EQ(back.dependencies[0].project_id, "306612");
    EXPECT_EQ(back.dependencies[0].dependency_type, mr::ModrinthDependencyType::Required);

    const auto modrinth = um::to_modrinth_version(UnifiedVersion::from(modrinth_version()));
    // A version that came from Modrinth gets both hashes back in their own fields, so the detour
    // through the map loses neither.
    EXPECT_EQ(modrinth.files[0].hashes, (mr::ModrinthHashes{"s512", "s1"}));
    EXPECT_EQ(modrinth.version_type, mr::ModrinthVersionType::Beta);
    EXPECT_EQ(modrinth.dependencies[0].version_id, "dv");
}

TEST(UnifiedModel, StrictReadingAndRoundTrip) {
    const auto version = UnifiedVersion::from(curseforge_file());
    const std::string text = jr::to_text(version);
    EXPECT_EQ(jr::from_text<UnifiedVersion>(text).value(), version);
    const auto json = nlohmann::ordered_json::parse(text);
    // The counts pin the written form: absent values appear as null keys instead of being left
    // out, and a field added to the record has to be added here too.
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(json["files"][0].size(), 6u);
    EXPECT_EQ(json["dependencies"][0].size(), 4u);
    EXPECT_TRUE(json["changelog"].is_null());
    const auto modrinth = UnifiedVersion::from(modrinth_version());
    EXPECT_EQ(jr::from_text<UnifiedVersion>(jr::to_text(modrinth)).value(), modrinth);
    // The key is written for Modrinth files as well, although they have no fingerprint.
    EXPECT_TRUE(nlohmann::ordered_json::parse(jr::to_text(modrinth))["files"][0]["fingerprint"].is_null());

    struct Case {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> edit;
        const char* error;  // null: reads
    };
    // An optional field may be missing and an unknown key is ignored, but a list must be there and
    // must not be null, though it may be empty. One bad entry refuses the whole version, even
    // beside a good one.
    const std::vector<Case> cases = {
        {"no changelog key", [](auto& j) { j.erase("changelog"); }, nullptr},
        {"unknown key", [](auto& j) { j["featured"] = true; }, nullptr},
        {"empty dependencies", [](auto& j) { j["dependencies"] = nlohmann::ordered_json::array(); }, nullptr},
        {"no dependencies", [](auto& j) { j.erase("dependencies"); }, "missing field `dependencies`"},
        {"null dependencies", [](auto& j) { j["dependencies"] = nullptr; }, "invalid type: null"},
        {"lower-case source", [](auto& j) { j["source"] = "modrinth"; }, "unknown variant `modrinth`"},
        {"no source", [](auto& j) { j.erase("source"); }, "missing field `source`"},
        {"capital release type", [](auto& j) { j["release_type"] = "Release"; }, "unknown variant `Release`"},
        {"null hashes", [](auto& j) { j["files"][0]["hashes"] = nullptr; }, "invalid type: null"},
        {"one bad dependency",
         [](auto& j) { j["dependencies"].push_back({{"dependency_type", "needed"}}); },
         "unknown variant `needed`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Edits work on a copy, so each case differs from the valid text by its own change alone.
        auto j = json;
        c.edit(j);
        auto read = jr::from_text<UnifiedVersion>(j.dump());
        if (!c.error) {
            EXPECT_TRUE(read) << read.error().message();
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
        }
    }
    EXPECT_FALSE(jr::from_text<UnifiedVersion>(R"({"id":"a","id":"b"})"));
}

}  // namespace umodel
}  // namespace
