// The local content listing of a profile on a whole launcher in a temporary root: instance
// trees made here (jars, zips, folders, links, FIFOs), the real SQLite file-hash cache, and
// fake Modrinth and CurseForge servers on 127.0.0.1; then the installed checks, single and
// batch, and their commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commands/profile_command.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "launcher_fixture.hpp"
#include "state/content/datapack_utils.hpp"
#include "state/content/profile_utils.hpp"
#include "state/content/resourcepack_utils.hpp"
#include "state/content/shaderpack_utils.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"
#include "utils/sqlite.hpp"
#include "utils/utf8_utils.hpp"

namespace local_content_test {

namespace fs = std::filesystem;
namespace pu = state::profile_utils;
namespace ps = state::profile_state;
namespace tp = integrations::tandel_packs;
namespace mr = integrations::modrinth;
using pu::ContentType;
using pu::LocalContentItem;
using ps::Mod;
using ps::ModLoader;
using ps::ModSource;
using ps::Profile;

std::string sha1_of(const std::string& text) { return utils::hash_utils::calculate_sha1_from_bytes(text); }

// mkfifo does not create parent folders, so they are made first. A failing ASSERT returns from
// this helper only; the calling test goes on.
void make_fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

// A local entry carries just a file name, so the listing has to look for the file in the profile's
// folders.
Mod local_mod(std::string file) {
    Mod m;
    m.source.value = ModSource::Local{std::move(file)};
    return m;
}

// The optional hash is the one stored in the entry. The listing reports it even when hashing is
// off, as m.jar with "abc" shows.
Mod modrinth_mod(std::string project, std::string version, std::string file, std::optional<std::string> sha1 = {}) {
    Mod m;
    m.source.value = ModSource::Modrinth{std::move(project), std::move(version), std::move(file),
                                         "https://cdn.modrinth.com/x.jar", std::move(sha1)};
    return m;
}

Mod curseforge_mod(std::string project, std::string file_id, std::string file, std::optional<std::string> sha1 = {}) {
    Mod m;
    m.source.value = ModSource::CurseForge{std::move(project), std::move(file_id), std::move(file),
                                           "https://edge.forgecdn.net/x.jar", std::move(sha1), std::nullopt};
    return m;
}

// The targets map runs from game version to loader to identifier. For example {{"1.20.1",
// {{"fabric", "z1"}}}} becomes compatibility["1.20.1"]["fabric"] with the identifier z1.
tp::TandelModEntryDefinition pack_mod(std::string id, tp::TandelModSourceDefinition source,
                                      std::map<std::string, std::map<std::string, std::string>> targets) {
    tp::TandelModEntryDefinition e;
    e.id = std::move(id);
    e.source = std::move(source);
    for (auto& [game, loaders] : targets)
        for (auto& [loader, identifier] : loaders) e.compatibility[game][loader] = tp::CompatibilityTarget{identifier, {}, {}};
    return e;
}

// The slug derived here shows up again in cache file names: project PZ with version z1 gives
// slug-PZ-z1.jar.
tp::TandelModSourceDefinition from_modrinth(const std::string& project) {
    return {tp::TandelModSourceDefinition::Modrinth{project, "slug-" + project}};
}

// Returns a pointer into the caller's vector, so it is good only while that vector lives
// unchanged. The first match wins, and nullptr means that no item has the name.
const LocalContentItem* by_name(const std::vector<LocalContentItem>& items, const std::string& name) {
    for (const auto& i : items)
        if (i.filename == name) return &i;
    return nullptr;
}

class LocalContent : public ::testing::Test {
protected:
    // A fabric profile for 1.20.1 sharing the folder of the group "crew".
    base::Uuid make_profile(std::vector<Mod> mods = {}, std::optional<std::string> pack = std::nullopt) {
        // The counter keeps names and paths apart inside one test: the first profile is "Content
        // 1" at "content-1", the second "Content 2" at "content-2".
        Profile p;
        p.name = "Content " + std::to_string(++made_);
        p.path = "content-" + std::to_string(made_);
        p.game_version = "1.20.1";
        p.loader = ModLoader::Fabric;
        p.group = "crew";
        // Together with the group this puts the profiles of one test on the same instance folder.
        // Each then keeps its own mods in a subfolder of the shared mods folder, which mods_dir
        // returns.
        p.use_shared_minecraft_folder = true;
        p.mods = std::move(mods);
        p.selected_tandel_pack_id = std::move(pack);
        auto id = launcher_.manager().create_profile(p);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    Profile profile(const base::Uuid& id) { return launcher_.manager().get_profile(id).value(); }
    fs::path instance(const base::Uuid& id) { return launcher_.manager().get_profile_instance_path(id).value(); }
    // Not the same as instance(id) / "mods": for these shared-folder profiles it is a folder one
    // level deeper, whose name starts with "tdx-1.20.1-fabric-".
    fs::path mods_dir(const base::Uuid& id) { return state::ProfileManager::get_profile_mods_path(profile(id)).value(); }

    // By default nothing is hashed and no platform is asked, so a test switches on just the part
    // it is about. The Result is passed on as it is, which lets tests check failures as well.
    Result<std::vector<LocalContentItem>> list(const base::Uuid& id, ContentType type, bool hashes = false,
                                               bool platform = false,
                                               state::CacheBehaviour behaviour = state::CacheBehaviour::StaleWhileRevalidate) {
        pu::LoadItemsParams params;
        params.profile_id = id;
        params.content_type = type;
        params.calculate_hashes = hashes;
        params.fetch_modrinth_data = platform;
        params.cache_behaviour = behaviour;
        return pu::LocalContentLoader::load_items(params);
    }

    // The rowid serves as a write detector. A row left alone keeps its rowid, while a row that is
    // replaced gets a new one, even if its data stayed the same.
    struct HashRow {
        std::int64_t rowid;
        std::string path;
        std::string data;
    };
    // The file-hash rows of the database by path.
    std::map<std::string, HashRow> hash_rows() {
        std::map<std::string, HashRow> out;
        auto pool = state::db::pool_of(launcher_.state().db);
        auto conn = pool->acquire().value();
        auto stmt = conn->prepare("SELECT rowid, id, data FROM cache WHERE data_type = 'file_hash'").value();
        while (stmt.step().value()) {
            // The id column holds the file path as hex text. Decoding it gives keys that tests can
            // compare with path strings; an id that does not decode lands under "?".
            const auto path = utils::hash_utils::from_hex(stmt.column_text(1)).value_or("?");
            out[path] = HashRow{stmt.column_int64(0), path, stmt.column_text(2)};
        }
        return out;
    }

    // Replaces the manager's whole configuration with a single pack named "pack1". A profile sees
    // these mods only if it was made with that pack id.
    void set_catalogue(std::vector<tp::TandelModEntryDefinition> mods) {
        tp::TandelModpacksConfig config;
        tp::TandelPackDefinition pack;
        pack.mods = std::move(mods);
        config.packs["pack1"] = std::move(pack);
        launcher_.state().tandel_pack_manager->set_config(std::move(config));
    }

    profile_test::Launcher launcher_;
    int made_ = 0;
};

// ---- gathering ----

TEST_F(LocalContent, ModListingOfASharedFolderProfile) {
    state_test::ScopedCapture logs;
    // Four entries for four ways to resolve a file: p.jar lies in the profile's own folder, m.jar
    // is a Modrinth entry, gone.jar exists nowhere, and the maven entry yields no file name.
    const auto id = make_profile({local_mod("p.jar"), modrinth_mod("proj", "ver", "m.jar", "abc"), local_mod("gone.jar"),
                                  [] {
                                      Mod m;
                                      m.source.value = ModSource::Maven{"g:a:1", std::nullopt};
                                      return m;
                                  }()});
    const fs::path mods = instance(id) / "mods";
    const fs::path own = mods_dir(id);
    // The own folder sits directly inside the shared one, so the two are separate places to scan
    // and a file in one must not be reported for the other.
    ASSERT_NE(own, mods);
    ASSERT_EQ(own.parent_path(), mods);
    ASSERT_EQ(own.filename().string().rfind("tdx-1.20.1-fabric-", 0), 0u) << own;
    const fs::path custom = instance(id) / "custom_mods";
    state_test::write_file(mods / "a.jar", "aaaa");
    // The suffix match is case-sensitive, so B.JAR stays out. So do d.jar.disabled.disabled, which
    // does not end in .jar.disabled, and dir.jar, which is a folder.
    state_test::write_file(mods / "B.JAR", "b");
    state_test::write_file(mods / "c.jar.disabled", "c");
    state_test::write_file(mods / "d.jar.disabled.disabled", "d");
    fs::create_directories(mods / "dir.jar");
    state_test::write_file(own / "p.jar", "pp");
    state_test::write_file(own / "q.jar", "q");
    state_test::write_file(custom / "x.jar.disabled", "x");

    auto items = list(id, ContentType::Mod);
    ASSERT_TRUE(items) << items.error().message();
    // Seven names are expected: three from the mod list, a.jar and c.jar from the shared folder,
    // q.jar from the own folder and x.jar from custom_mods. The p.jar found on disk is dropped
    // because the mod list already gave that path.
    std::vector<std::string> names;
    for (const auto& i : *items) names.push_back(i.filename);
    // Mod-list entries first, in list order (the maven one skipped), then the files by folder.
    ASSERT_EQ(names.size(), 7u) << testing::PrintToString(names);
    EXPECT_EQ((std::vector<std::string>{names[0], names[1], names[2]}), (std::vector<std::string>{"p.jar", "m.jar", "gone.jar"}));
    // A directory walk has no promised order, so the two files of the same folder may come either
    // way round. Only the order of the folders is fixed.
    EXPECT_TRUE((names[3] == "a.jar" && names[4] == "c.jar") || (names[3] == "c.jar" && names[4] == "a.jar"));
    EXPECT_EQ(names[5], "q.jar");
    EXPECT_EQ(names[6], "x.jar");
    EXPECT_TRUE(logs->has("has no derivable filename. Skipping."));

    const auto* p = by_name(*items, "p.jar");
    EXPECT_EQ(p->path_str, (own / "p.jar").string());
    EXPECT_TRUE(p->id.has_value());
    // The file on disk has two bytes, but the surviving item comes from the mod list, which does
    // not fill in a size.
    EXPECT_EQ(p->file_size, 0u);
    EXPECT_TRUE(logs->has("[Mod] Dropped 1 duplicate entries (same path) for profile " + id.to_string() +
                          ". First offenders: [\"p.jar\"]"));
    const auto* m = by_name(*items, "m.jar");
    // No m.jar was written anywhere. A Modrinth entry is resolved to the mod cache by its file
    // name alone, whether or not the file is there.
    EXPECT_EQ(m->path_str, (config::meta_dir() / "mod_cache" / "m.jar").string());
    EXPECT_EQ(m->sha1_hash, "abc");
    ASSERT_TRUE(m->modrinth_info);
    // Without platform data the ids of the entry stand in for the project name and the version
    // number.
    EXPECT_EQ(m->modrinth_info->name, "proj");
    EXPECT_EQ(m->modrinth_info->version_number, "ver");
    // A local entry found in none of the folders falls back to a path in the shared mods folder.
    EXPECT_EQ(by_name(*items, "gone.jar")->path_str, (mods / "gone.jar").string());

    const auto* a = by_name(*items, "a.jar");
    EXPECT_EQ(a->file_size, 4u);
    EXPECT_FALSE(a->is_disabled);
    EXPECT_EQ(a->source_type, std::nullopt);
    const auto* c = by_name(*items, "c.jar");
    EXPECT_TRUE(c->is_disabled);
    // The name shown loses the .disabled suffix, while path_str keeps it and so still points at
    // the real file.
    EXPECT_EQ(c->path_str, (mods / "c.jar.disabled").string());
    // "custom" marks files from the profile's own folder and from custom_mods; files in the shared
    // mods folder have no source type.
    EXPECT_EQ(by_name(*items, "q.jar")->source_type, "custom");
    EXPECT_EQ(by_name(*items, "x.jar")->source_type, "custom");
    EXPECT_TRUE(by_name(*items, "x.jar")->is_disabled);
}

// The three pack types differ in what they accept. Resource packs and data packs here are zip
// files, and a folder is refused even when it is named like one. Shader packs may also be folders
// under any name, so both "plain" and "t.zip" are listed, while readme.md is not.
TEST_F(LocalContent, PackListingsAcceptTheirNames) {
    const auto id = make_profile();
    const fs::path root = instance(id);
    // Missing folders give empty lists.
    for (auto type : {ContentType::ResourcePack, ContentType::ShaderPack, ContentType::DataPack}) {
        auto items = list(id, type);
        ASSERT_TRUE(items) << items.error().message();
        EXPECT_TRUE(items->empty());
    }
    state_test::write_file(root / "resourcepacks" / "r.zip", "r");
    state_test::write_file(root / "resourcepacks" / "off.zip.disabled", "o");
    state_test::write_file(root / "resourcepacks" / "note.txt", "n");
    fs::create_directories(root / "resourcepacks" / "folder.zip");
    state_test::write_file(root / "shaderpacks" / "s.zip", "s");
    fs::create_directories(root / "shaderpacks" / "plain");
    fs::create_directories(root / "shaderpacks" / "t.zip");
    state_test::write_file(root / "shaderpacks" / "readme.md", "m");
    state_test::write_file(root / "datapacks" / "d.zip", "d");
    fs::create_directories(root / "datapacks" / "x.zip");

    // The first flag asks for hashes. The data pack call further down passes false there and gets
    // items without one.
    auto rp = state::resourcepack_utils::get_resourcepacks_for_profile(profile(id), true, false);
    ASSERT_TRUE(rp) << rp.error().message();
    std::map<std::string, state::resourcepack_utils::ResourcePackInfo> packs;
    for (auto& p : *rp) packs[p.filename] = p;
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs["r.zip"].sha1_hash, sha1_of("r"));
    EXPECT_FALSE(packs["r.zip"].is_disabled);
    EXPECT_TRUE(packs["off.zip"].is_disabled);
    // As with mods, the disabled pack is listed as off.zip but its path keeps the suffix.
    EXPECT_EQ(packs["off.zip"].path, (root / "resourcepacks" / "off.zip.disabled").string());

    auto sp = list(id, ContentType::ShaderPack, true);
    ASSERT_TRUE(sp);
    std::map<std::string, LocalContentItem> shaders;
    for (auto& s : *sp) shaders[s.filename] = s;
    ASSERT_EQ(shaders.size(), 3u);
    EXPECT_TRUE(shaders["plain"].is_directory);
    EXPECT_TRUE(shaders["t.zip"].is_directory);
    EXPECT_EQ(shaders["t.zip"].sha1_hash, std::nullopt);  // folders are never hashed
    EXPECT_EQ(shaders["s.zip"].sha1_hash, sha1_of("s"));

    auto dp = state::datapack_utils::get_datapacks_for_profile(profile(id), false, false);
    ASSERT_TRUE(dp);
    ASSERT_EQ(dp->size(), 1u);
    EXPECT_EQ(dp->front().filename, "d.zip");
    EXPECT_EQ(dp->front().sha1_hash, std::nullopt);
}

TEST_F(LocalContent, UnreadableEntriesAreSkippedAndFifosNeverHashed) {
    state_test::ScopedCapture logs;
    // A mod-list entry names a FIFO too: its hash job must not block on it.
    const auto id = make_profile({local_mod("pipe.jar")});
    const fs::path mods = instance(id) / "mods";
    state_test::write_file(mods / "good.jar", "good");
    // a.jar points at nothing and is skipped with a log line naming it. link.jar points at a real
    // file, so it is listed and hashed with the bytes of its target.
    fs::create_symlink(mods / "nowhere.jar", mods / "a.jar");
    fs::create_symlink(mods / "good.jar", mods / "link.jar");
    // Opening a FIFO for reading normally blocks until a writer appears, so a hash job that opened
    // one would hang this test. f.jar is found by the folder scan alone and drops out as it is no
    // regular file.
    make_fifo(mods / "f.jar");
    make_fifo(mods / "pipe.jar");

    auto items = list(id, ContentType::Mod, true);
    ASSERT_TRUE(items) << items.error().message();
    EXPECT_EQ(by_name(*items, "a.jar"), nullptr);
    EXPECT_EQ(by_name(*items, "f.jar"), nullptr);
    EXPECT_TRUE(logs->has((mods / "a.jar").string()));
    ASSERT_NE(by_name(*items, "link.jar"), nullptr);
    EXPECT_EQ(by_name(*items, "link.jar")->sha1_hash, sha1_of("good"));
    EXPECT_EQ(by_name(*items, "good.jar")->sha1_hash, sha1_of("good"));
    // The mod list keeps pipe.jar in the listing although it cannot be hashed: the item stays, its
    // hash stays empty and the log names the failure.
    const auto* pipe = by_name(*items, "pipe.jar");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->sha1_hash, std::nullopt);
    EXPECT_TRUE(logs->has("Failed to calculate SHA1 for pipe.jar: "));
}

// The listing's file items against a walk of the standard library over the same folders: same
// order, same path and name texts (a name that is not UTF-8 made valid the same way), same
// entries counted through links. The instance "mods" is itself a link to a folder elsewhere.
TEST_F(LocalContent, FileItemsMatchAStandardWalkOfTheFolders) {
    const auto id = make_profile();
    const fs::path elsewhere = launcher_.root() / "elsewhere-mods";
    const fs::path mods = instance(id) / "mods";
    fs::create_directories(elsewhere);
    fs::create_directories(mods.parent_path());
    // create_symlink fails if the name already exists, so the link has to be in place before the
    // first file is written below it.
    fs::create_symlink(elsewhere, mods);
    // File number i holds i bytes, from the empty n0.jar to 39 bytes, so a size attached to the
    // wrong item shows up in the comparison.
    for (int i = 0; i < 40; ++i) state_test::write_file(mods / ("n" + std::to_string(i) + ".jar"), std::string(i, 'n'));
    // The byte ff cannot occur in valid UTF-8. In the listed name it becomes U+FFFD, the bytes ef
    // bf bd, which is looked up by that name further down.
    state_test::write_file(mods / "bad\xff name.jar", "bad");
    state_test::write_file(mods / "\xc3\xa9t\xc3\xa9.jar.disabled", "ete");
    state_test::write_file(mods / "notes.txt", "t");
    fs::create_directories(mods / "folder.jar");
    fs::create_symlink(mods / "n1.jar", mods / "link.jar");
    fs::create_symlink(mods / "nowhere.jar", mods / "dangling.jar");
    state_test::write_file(mods_dir(id) / "own.jar", "own");
    state_test::write_file(instance(id) / "custom_mods" / "mine.jar", "mine");

    // What both walks have to agree on. The defaulted comparison lets whole vectors be compared,
    // so order counts as well as content.
    struct Expected {
        std::string path_str, filename;
        bool disabled;
        std::uint64_t size;
        bool operator==(const Expected&) const = default;
    };
    std::vector<Expected> want;
    const auto folders = state::ProfileManager::mod_scan_dirs(profile(id)).value();
    // The folders come from mod_scan_dirs, so the expected list follows the order in which the
    // manager names them. The error_code form of the iterator turns a folder that cannot be opened
    // into an empty walk instead of an exception.
    for (const auto& folder : folders)
        for (std::error_code ec; const auto& entry : fs::directory_iterator(folder, ec)) {
            std::string name = utils::utf8_lossy(entry.path().filename().native());
            const bool disabled = name.ends_with(".jar.disabled");
            // is_regular_file follows links: link.jar passes through its target, dangling.jar does
            // not, and folder.jar is ruled out as a directory.
            if (!(name.ends_with(".jar") || disabled) || !fs::is_regular_file(entry.path())) continue;
            // ".disabled" has nine characters, so cutting nine leaves the name ending in .jar.
            if (disabled) name.resize(name.size() - 9);
            want.push_back({utils::path_text(entry.path()), name, disabled, fs::file_size(entry.path())});
        }
    // 40 numbered files, the one with the invalid byte, the disabled one and link.jar make 43;
    // own.jar and mine.jar from the other two folders bring it to 45. The check guards against two
    // empty lists agreeing.
    ASSERT_EQ(want.size(), 45u);

    auto items = list(id, ContentType::Mod);
    ASSERT_TRUE(items) << items.error().message();
    std::vector<Expected> got;
    for (const auto& i : *items) got.push_back({i.path_str, i.filename, i.is_disabled, i.file_size});
    EXPECT_EQ(got, want);
    EXPECT_NE(by_name(*items, "bad\xef\xbf\xbd name.jar"), nullptr);
    EXPECT_EQ(by_name(*items, "n3.jar")->source_type, std::nullopt);
    EXPECT_EQ(by_name(*items, "own.jar")->source_type, "custom");
    EXPECT_EQ(by_name(*items, "mine.jar")->source_type, "custom");

    // A content folder that cannot be read as a folder is skipped with a warning.
    state_test::ScopedCapture logs;
    // A plain file takes the folder's place, so reading it as a directory fails. The listing still
    // succeeds and is empty.
    state_test::write_file(instance(id) / "resourcepacks", "not a folder");
    auto packs = list(id, ContentType::ResourcePack);
    ASSERT_TRUE(packs) << packs.error().message();
    EXPECT_TRUE(packs->empty());
    EXPECT_TRUE(logs->has("Failed to read directory " + (instance(id) / "resourcepacks").string() + ": "));
}

TEST_F(LocalContent, PathsDifferingInCaseKeepTheirOwnHash) {
    const auto id = make_profile();
    const fs::path mods = instance(id) / "mods";
    state_test::write_file(mods / "Mod.jar", "upper");
    state_test::write_file(mods / "mod.jar", "lower");
    const auto when = fs::last_write_time(mods / "Mod.jar");
    // Both files hold five bytes, and now they share a modification time too. Size and time cannot
    // tell them apart, so the path in the cache row is the one thing that does. If the case of the
    // path were lost, one file would be served the other's hash.
    fs::last_write_time(mods / "mod.jar", when);
    for (int round = 0; round < 2; ++round) {  // hashed, then served from the rows
        // A new spy for each round starts the count at zero: two files are hashed in the first
        // round and none in the second.
        pu::testing::HashSpy spy;
        auto items = list(id, ContentType::Mod, true);
        ASSERT_TRUE(items);
        EXPECT_EQ(spy.hashed(), round == 0 ? 2u : 0u);
        std::map<std::string, std::string> got;
        for (const auto& i : *items) got[fs::path(i.path_str).filename()] = i.sha1_hash.value_or("");
        EXPECT_EQ(got["Mod.jar"], sha1_of("upper")) << round;
        EXPECT_EQ(got["mod.jar"], sha1_of("lower")) << round;
    }
}

// A stored entry whose file name is not one plain component is left out of the listing with a
// warning: it is never joined to a folder, found outside it, or hashed.
TEST_F(LocalContent, AnEntryNamingAFileOutsideTheFoldersIsSkipped) {
    state_test::ScopedCapture logs;
    const auto id = make_profile({modrinth_mod("evil", "v", "../../outside.jar"), modrinth_mod("fine", "v", "fine.jar")});
    // The own folder lies two levels below the instance folder, so this path ends at outside.jar
    // directly in the instance folder. The file really exists where a naive join would lead, so
    // the entry cannot be missing from the listing merely because nothing was found.
    state_test::write_file(mods_dir(id) / "../../outside.jar", "not the profile's");
    auto items = list(id, ContentType::Mod, true);
    ASSERT_TRUE(items) << items.error().message();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().filename, "fine.jar");
    EXPECT_TRUE(logs->has("names an unsafe file; skipping it in the listing"));
    // Looks at the stored rows too: a hash taken of the outside file would have left a row with
    // its path.
    for (const auto& [path, row] : hash_rows()) EXPECT_EQ(path.find("outside"), std::string::npos) << path;
}

TEST_F(LocalContent, CuratedPackItems) {
    // A profile without a selected pack has no curated mods, and the answer is an empty list, not
    // an error.
    const auto none = make_profile();
    auto empty = list(none, ContentType::TandelMod, true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The profile is for 1.20.1 with fabric, so forge-only and old have no matching target and
    // drop out. The rest are given out of order on purpose, to show the sorting.
    set_catalogue({
        pack_mod("zeta", from_modrinth("PZ"), {{"1.20.1", {{"fabric", "z1"}}}}),
        pack_mod("alpha", {tp::TandelModSourceDefinition::Maven{"repo", "g", "alpha"}}, {{"1.20.1", {{"fabric", "a1"}}}}),
        pack_mod("forge-only", from_modrinth("PF"), {{"1.20.1", {{"forge", "f1"}}}}),
        pack_mod("old", from_modrinth("PO"), {{"1.19.2", {{"fabric", "o1"}}}}),
        pack_mod("url-b", {tp::TandelModSourceDefinition::Url{}}, {{"1.20.1", {{"fabric", "https://x/b.jar"}}}}),
        pack_mod("url-a", {tp::TandelModSourceDefinition::Url{}}, {{"1.20.1", {{"fabric", "https://x/a.jar"}}}}),
    });
    const auto id = make_profile({}, "pack1");
    // A mod is switched off per pack, mod id, game version and loader, so all four have to match
    // the target in use for zeta to come out disabled.
    ASSERT_TRUE(launcher_.manager().modify_profile(id, [](Profile& p) {
        p.disabled_tandel_mods_detailed.insert(ps::TandelModIdentifier{"pack1", "zeta", "1.20.1", ModLoader::Fabric});
    }));
    auto items = list(id, ContentType::TandelMod);
    ASSERT_TRUE(items) << items.error().message();
    std::vector<std::string> names;
    for (const auto& i : *items) names.push_back(i.filename);
    // Sorted by mod id, not in catalogue order; with no file name to show, the id serves as the
    // item's name.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "url-a", "url-b", "zeta"}));
    const auto* zeta = by_name(*items, "zeta");
    EXPECT_TRUE(zeta->is_disabled);
    ASSERT_TRUE(zeta->modrinth_info);
    EXPECT_EQ(zeta->modrinth_info->project_id, "PZ");
    EXPECT_EQ(zeta->modrinth_info->version_id, "z1");
    // In the mod cache under its source (the catalogue names no hash).
    const fs::path zeta_path(zeta->path_str);
    // The file name joins the slug and the version identifier. One more folder lies between it and
    // "source", which is why the check after this one climbs two parents.
    EXPECT_EQ(zeta_path.filename(), "slug-PZ-z1.jar");
    EXPECT_EQ(zeta_path.parent_path().parent_path(), config::meta_dir() / "mod_cache" / "source");
    EXPECT_EQ(zeta->tandel_info, (ps::TandelModIdentifier{"pack1", "zeta", "1.20.1", ModLoader::Fabric}));
    EXPECT_FALSE(by_name(*items, "alpha")->is_disabled);
    EXPECT_EQ(by_name(*items, "alpha")->source_type, "maven");
    EXPECT_EQ(by_name(*items, "alpha")->fallback_version, "a1");
    // Neither url mod has a file name, so neither has a cache path: both stay listed.
    EXPECT_EQ(by_name(*items, "url-a")->path_str, "");
    EXPECT_EQ(by_name(*items, "url-b")->path_str, "");
    EXPECT_EQ(by_name(*items, "url-b")->source_type, "url");
}

// ---- hashing ----

TEST_F(LocalContent, FileHashRowsServeUnchangedFiles) {
    // This entry has no file behind it. It runs through the whole test to show that a missing file
    // gets the hash "0", is not counted as hashed and leaves no cache row.
    const auto id = make_profile({local_mod("missing.jar")});
    const fs::path mods = instance(id) / "mods";
    state_test::write_file(mods / "one.jar", "one");
    state_test::write_file(mods / "two.jar", "two");
    const std::string one = (mods / "one.jar").string(), two = (mods / "two.jar").string();

    // Each call gets its own spy, so expect_hashed counts the files read during this listing
    // alone. The result maps names to hashes, with "none" for an item without one, which keeps
    // that case apart from the "0" of a missing file.
    auto hashes = [&](state::CacheBehaviour behaviour, std::size_t expect_hashed) {
        pu::testing::HashSpy spy;
        auto items = list(id, ContentType::Mod, true, false, behaviour);
        EXPECT_TRUE(items);
        EXPECT_EQ(spy.hashed(), expect_hashed);
        std::map<std::string, std::string> out;
        for (const auto& i : *items) out[i.filename] = i.sha1_hash.value_or("none");
        return out;
    };
    auto first = hashes(state::CacheBehaviour::StaleWhileRevalidate, 2);
    EXPECT_EQ(first["one.jar"], sha1_of("one"));
    EXPECT_EQ(first["two.jar"], sha1_of("two"));
    EXPECT_EQ(first["missing.jar"], "0");
    auto rows = hash_rows();
    ASSERT_EQ(rows.size(), 2u);  // no row for the missing file
    // The row stores the size and the time next to the hash, which is what a later listing
    // compares with the file. "one" has three bytes, hence size 3.
    EXPECT_EQ(rows[one].data.rfind("{\"size\":3,\"mtime_ms\":", 0), 0u) << rows[one].data;
    EXPECT_NE(rows[one].data.find(",\"sha1\":\"" + sha1_of("one") + "\"}"), std::string::npos) << rows[one].data;

    // Unchanged: nothing hashed, nothing written.
    EXPECT_EQ(hashes(state::CacheBehaviour::MustRevalidate, 0), first);
    auto same = hash_rows();
    // Equal rowids show that the rows were not even rewritten with the same content.
    EXPECT_EQ(same[one].rowid, rows[one].rowid);
    EXPECT_EQ(same[two].rowid, rows[two].rowid);

    // A touched file is hashed again and its row replaced.
    fs::last_write_time(one, fs::last_write_time(one) + std::chrono::seconds(5));
    // The bytes are unchanged, so the hash is the same, but the new time alone is enough to have
    // this one file read again.
    EXPECT_EQ(hashes(state::CacheBehaviour::StaleWhileRevalidate, 1)["one.jar"], sha1_of("one"));
    auto touched = hash_rows();
    EXPECT_NE(touched[one].rowid, rows[one].rowid);
    EXPECT_EQ(touched[two].rowid, rows[two].rowid);

    // Same size, same time, other bytes: the row still serves it.
    const auto when = fs::last_write_time(two);
    state_test::write_file(two, "TWO");
    fs::last_write_time(two, when);
    EXPECT_EQ(hashes(state::CacheBehaviour::StaleWhileRevalidate, 0)["two.jar"], sha1_of("two"));

    // Bypass hashes every file and rewrites every row.
    auto bypassed = hashes(state::CacheBehaviour::Bypass, 2);
    // Bypass ignores the matching row, so the new bytes finally show in the hash.
    EXPECT_EQ(bypassed["two.jar"], sha1_of("TWO"));
    auto rewritten = hash_rows();
    EXPECT_NE(rewritten[one].rowid, touched[one].rowid);
    EXPECT_NE(rewritten[two].rowid, touched[two].rowid);
}

TEST_F(LocalContent, HashingNeverExceedsThePermits) {
    const auto id = make_profile();
    const fs::path packs = instance(id) / "resourcepacks";
    for (int i = 0; i < 200; ++i) state_test::write_file(packs / ("p" + std::to_string(i) + ".zip"), "pack " + std::to_string(i));
    // The semaphore belongs to the launcher State. It is put back right after the listing and
    // before the first ASSERT, since a failing ASSERT would leave the test without restoring it.
    auto saved = launcher_.state().io_semaphore;
    launcher_.state().io_semaphore = std::make_shared<utils::Semaphore>(2);
    pu::testing::HashSpy spy;
    // The first jobs wait (bounded) until two hash together, so the cap is reached, not just kept.
    spy.on_enter = [&] {
        // The deadline keeps a run that hashes one file at a time from waiting forever; such a run
        // fails on the peak check instead.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (spy.peak() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
    auto items = list(id, ContentType::ResourcePack, true);
    launcher_.state().io_semaphore = saved;
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 200u);
    EXPECT_EQ(spy.hashed(), 200u);
    // Exactly two: a lower peak would mean that the jobs never overlapped, a higher one that the
    // permits were not respected.
    EXPECT_EQ(spy.peak(), 2u);
    for (const auto& item : *items) {
        // Takes the number out of the name by dropping the leading "p" and the four characters of
        // ".zip", five in all: "p17.zip" has seven characters, so two remain, "17". Each hash is
        // thereby checked against the bytes of its own file.
        const std::string n = item.filename.substr(1, item.filename.size() - 5);
        EXPECT_EQ(item.sha1_hash, sha1_of("pack " + n)) << item.filename;
    }
}

// ---- platform data ----

class LocalContentPlatforms : public LocalContent {
protected:
    // Members of the derived fixture are built after the launcher of the base class and destroyed
    // before it, so the servers come up once the State exists and are gone when the launcher is
    // torn down.
    fakes::FakeModrinth modrinth_;
    fakes::FakeCurseForge curseforge_;
};

TEST_F(LocalContentPlatforms, VersionsByHashThenProjectDetails) {
    const std::string shared = "shared jar", lone = "lone jar";
    auto v1 = fakes::FakeModrinth::version("v1", "P1", sha1_of(shared));
    auto v2 = fakes::FakeModrinth::version("v2", "P2", sha1_of(lone));
    // The second file is a copy made after this change, so neither file of v2 is marked primary.
    // The version then has no obvious download, and the test pins which of its files is chosen.
    v2.files.front().primary = false;
    auto second = v2.files.front();
    second.url = "https://cdn.modrinth.com/second.jar";
    v2.files.push_back(second);
    modrinth_.add_version(v1);
    modrinth_.add_version(v2);
    auto p1 = fakes::FakeModrinth::project("P1", "one");
    p1.icon_url = "https://cdn.modrinth.com/one.png";
    modrinth_.add_project(p1);
    modrinth_.add_project(fakes::FakeModrinth::project("P2", "two"));
    curseforge_.add_mod(fakes::curseforge::mod_json(123));

    // One CurseForge id is a number and the other is not. Only "123" can go into the numeric
    // modIds of the request; "abc" has to be left out without spoiling the lookup.
    const auto id = make_profile({curseforge_mod("123", "9", "cf.jar"), curseforge_mod("abc", "9", "bad.jar"),
                                  local_mod("absent.jar")});
    const fs::path mods = instance(id) / "mods";
    state_test::write_file(mods / "a.jar", shared);
    // The same bytes as a.jar in another folder: two items share one hash, which must be asked for
    // once and answered for both.
    state_test::write_file(mods_dir(id) / "b.jar", shared);
    state_test::write_file(instance(id) / "custom_mods" / "c.jar", lone);

    auto items = list(id, ContentType::Mod, true, true);
    ASSERT_TRUE(items) << items.error().message();
    const auto lookups = modrinth_.server.requests_to("/v2/version_files");
    // All hashes go out in a single request, not in one request per file.
    ASSERT_EQ(lookups.size(), 1u);
    auto asked = nlohmann::json::parse(lookups.front().body)["hashes"].get<std::vector<std::string>>();
    // Both sides are sorted because the order of the hashes in the request is not part of what is
    // checked.
    std::sort(asked.begin(), asked.end());
    auto expected = std::vector<std::string>{sha1_of(shared), sha1_of(lone)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);  // each hash once, never "0"
    EXPECT_EQ(by_name(*items, "absent.jar")->sha1_hash, "0");

    for (const char* name : {"a.jar", "b.jar"}) {
        const auto* item = by_name(*items, name);
        ASSERT_TRUE(item && item->modrinth_info) << name;
        EXPECT_EQ(item->modrinth_info->version_id, "v1");
        EXPECT_EQ(item->modrinth_info->name, "Project one");
        EXPECT_EQ(item->modrinth_info->icon_url, "https://cdn.modrinth.com/one.png");
        EXPECT_EQ(item->modrinth_info->download_url, v1.files.front().url);
    }
    const auto* c = by_name(*items, "c.jar");
    ASSERT_TRUE(c->modrinth_info);
    // With no primary file the first one in the list supplies the download URL.
    EXPECT_EQ(c->modrinth_info->download_url, v2.files.front().url);
    // Project P2 was added without an icon URL, so the item has none, although the rest of its
    // data is there.
    EXPECT_EQ(c->modrinth_info->icon_url, std::nullopt);

    const auto cf_lookups = curseforge_.requests_to("/v1/mods");
    ASSERT_EQ(cf_lookups.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(cf_lookups.front().body)["modIds"], nlohmann::json::array({123}));
    const auto* cf = by_name(*items, "cf.jar");
    EXPECT_EQ(cf->curseforge_info->name, "Some Mod");
    EXPECT_EQ(cf->curseforge_info->icon_url, "https://media.example/l.png");
    // The project that was never asked for keeps its id as its name.
    EXPECT_EQ(by_name(*items, "bad.jar")->curseforge_info->name, "abc");
}

TEST_F(LocalContentPlatforms, FailedLookupLeavesTheItems) {
    state_test::ScopedCapture logs;
    // Has the hash lookup answer with a server error, while the files and entries of the profile
    // stay readable.
    modrinth_.server.route("POST", "/v2/version_files", fakes::Response::status_only(500));
    const auto id = make_profile({modrinth_mod("proj", "ver", "m.jar")});
    state_test::write_file(instance(id) / "mods" / "a.jar", "a");
    // must_revalidate: the cache answers the failure instead of an empty subset.
    auto items = list(id, ContentType::Mod, true, true, state::CacheBehaviour::MustRevalidate);
    ASSERT_TRUE(items) << items.error().message();
    // The listing succeeds in spite of the failure. a.jar, known only by its hash, gets no
    // platform data, while m.jar keeps what its own entry says.
    EXPECT_EQ(by_name(*items, "a.jar")->modrinth_info, std::nullopt);
    EXPECT_EQ(by_name(*items, "m.jar")->modrinth_info->version_id, "ver");
    EXPECT_TRUE(logs->has("Failed to fetch Modrinth versions by hashes: "));
}

// ---- installed checks ----

class ContentChecks : public LocalContentPlatforms {
protected:
    // Builds what the checks below rely on. The pack holds project P1 twice, as pm1 at 1.0 and pm2
    // at 2.0, plus pm3, which is switched off. The profile has the entries p1.jar, p2.jar
    // (disabled) and cf.jar. On disk lie a disabled resource pack and loose.jar, which no entry
    // mentions.
    void SetUp() override {
        set_catalogue({
            pack_mod("pm1", from_modrinth("P1"), {{"1.20.1", {{"fabric", "1.0"}}}}),
            pack_mod("pm2", from_modrinth("P1"), {{"1.20.1", {{"fabric", "2.0"}}}}),
            pack_mod("pm3", from_modrinth("P3"), {{"1.20.1", {{"fabric", "3.0"}}}}),
        });
        Mod p1 = modrinth_mod("P1", "V1", "p1.jar", "s1");
        p1.game_versions = std::vector<std::string>{"1.20.1"};
        p1.associated_loader = ModLoader::Fabric;
        p1.display_name = "Mod One";
        Mod p2 = modrinth_mod("P2", "V2", "p2.jar");
        // The list is present but empty, unlike an absent one. The table expects P2 to be found
        // all the same, so an empty list must not count as matching nothing.
        p2.game_versions = std::vector<std::string>{};
        p2.enabled = false;
        id_ = make_profile({p1, p2, curseforge_mod("77", "88", "cf.jar", "cfsha")}, "pack1");
        ASSERT_TRUE(launcher_.manager().modify_profile(id_, [](Profile& p) {
            p.disabled_tandel_mods_detailed.insert(ps::TandelModIdentifier{"pack1", "pm3", "1.20.1", ModLoader::Fabric});
        }));
        state_test::write_file(instance(id_) / "resourcepacks" / "rp.zip.disabled", rp_);
        state_test::write_file(instance(id_) / "mods" / "loose.jar", "loose");
    }
    // Sets the profile and nothing else. As it stands it is the refused request without an
    // identifier; each table row adds its own question.
    pu::CheckContentParams params() {
        pu::CheckContentParams p;
        p.profile_id = id_;
        return p;
    }
    base::Uuid id_;
    std::string rp_ = "resource pack bytes";
};

TEST_F(ContentChecks, SingleCheckTable) {
    // Without an identifier the single check is an error. The batch treats such a request
    // differently for the types it groups, as the datapack request there shows.
    auto none = pu::check_content_installed(params());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(),
              "Other error: At least one identifier (project_id, version_id, file_hash_sha1, file_name) must be provided "
              "to check installation status.");

    // One row of the table: a question and the expected answer. enabled and found_file describe
    // the profile's own content and are empty if nothing was found there. pack_mod_enabled is read
    // only when pack_mod is set.
    struct Case {
        const char* label;
        std::function<void(pu::CheckContentParams&)> ask;
        bool in_pack, installed, specific;
        std::optional<bool> enabled;
        std::optional<std::string> pack_mod;  // mod_id of tandel_pack_item_details
        std::optional<bool> pack_mod_enabled;
        std::optional<std::string> found_file;
    };
    // The pack and the profile are judged separately. P1 matches pm1 and then pm2, so the plain
    // question reports pm2; adding version 1.0 makes pm1 an exact hit and stops the walk there. P3
    // counts as part of the pack although it is switched off. With the type "shader" the pack hit
    // remains, but no installed item is found.
    const std::vector<Case> cases = {
        {"loader text in another case", [](auto& p) { p.project_id = "P1"; p.loader = "Fabric"; },
         false, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"pack hit, last one wins", [](auto& p) { p.project_id = "P1"; },
         true, true, false, true, "pm2", true, "p1.jar"},
        {"specific hit ends the walk", [](auto& p) { p.project_id = "P1"; p.pack_version_number = "1.0"; },
         true, true, true, true, "pm1", true, "p1.jar"},
        {"switched-off pack mod", [](auto& p) { p.project_id = "P3"; },
         true, false, false, std::nullopt, "pm3", false, std::nullopt},
        {"only a SHA-1", [](auto& p) { p.file_hash_sha1 = "s1"; },
         false, true, false, true, std::nullopt, std::nullopt, "p1.jar"},
        {"shader is not a type", [](auto& p) { p.project_id = "P1"; p.project_type = "shader"; },
         true, false, false, std::nullopt, "pm2", true, std::nullopt},
        {"empty game_versions", [](auto& p) { p.project_id = "P2"; },
         false, true, false, false, std::nullopt, std::nullopt, "p2.jar"},
        {"CurseForge by file name", [](auto& p) { p.file_name = "cf.jar"; },
         false, true, false, true, std::nullopt, std::nullopt, "cf.jar"},
        {"CurseForge by SHA-1", [](auto& p) { p.file_hash_sha1 = "cfsha"; },
         false, true, false, true, std::nullopt, std::nullopt, "cf.jar"},
        {"CurseForge ids are not Modrinth's", [](auto& p) { p.project_id = "77"; },
         false, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a jar without entry is not a mod", [](auto& p) { p.file_name = "loose.jar"; },
         false, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"disabled resource pack by SHA-1", [&](auto& p) { p.file_hash_sha1 = sha1_of(rp_); p.project_type = "resourcepack"; },
         false, true, false, false, std::nullopt, std::nullopt, "rp.zip"},
    };
    for (const auto& c : cases) {
        // Starts from new parameters for each row, so no field set by one question carries over
        // into the next.
        auto p = params();
        c.ask(p);
        auto s = pu::check_content_installed(p);
        ASSERT_TRUE(s) << c.label << ": " << s.error().message();
        EXPECT_EQ(s->is_included_in_tandel_pack, c.in_pack) << c.label;
        EXPECT_EQ(s->is_installed, c.installed) << c.label;
        EXPECT_EQ(s->is_specific_version_in_pack, c.specific) << c.label;
        EXPECT_EQ(s->is_enabled, c.enabled) << c.label;
        // Without a found item the file name counts as empty, so a row expecting no file also
        // passes when the details are missing altogether.
        EXPECT_EQ(s->found_item_details ? s->found_item_details->file_name : std::nullopt, c.found_file) << c.label;
        if (c.pack_mod) {
            ASSERT_TRUE(s->tandel_pack_item_details) << c.label;
            EXPECT_EQ(s->tandel_pack_item_details->tandel_mod_identifier->mod_id, *c.pack_mod) << c.label;
            EXPECT_EQ(s->tandel_pack_item_details->is_enabled, *c.pack_mod_enabled) << c.label;
        } else {
            EXPECT_EQ(s->tandel_pack_item_details, std::nullopt) << c.label;
        }
    }
}

TEST_F(ContentChecks, BatchGroupsAndAnswersInOrder) {
    state_test::ScopedCapture logs;
    auto request = [](std::optional<std::string> type, std::function<void(pu::ContentCheckRequest&)> set) {
        pu::ContentCheckRequest r;
        r.project_type = std::move(type);
        set(r);
        return r;
    };
    // The first and third requests both concern mods, since a request without a type is treated as
    // one. "shaderpack" and "shader" are two spellings that take different routes, and the last
    // request has no identifier at all.
    const std::vector<pu::ContentCheckRequest> requests = {
        request(std::nullopt, [](auto& r) { r.project_id = "P1"; r.request_id = "A"; }),
        request("resourcepack", [&](auto& r) { r.file_hash_sha1 = sha1_of(rp_); r.request_id = "B"; }),
        request("mod", [](auto& r) { r.file_name = "loose.jar"; }),
        request("shaderpack", [](auto& r) { r.file_name = "s.zip"; }),
        request("shader", [](auto& r) { r.file_name = "s.zip"; }),
        request("datapack", [](auto&) {}),
    };
    // Gives the data pack listing a real item, so the request without an identifier has something
    // it could match by mistake.
    state_test::write_file(instance(id_) / "datapacks" / "d.zip", "d");
    auto batch = pu::check_content_installed_batch(id_, requests);
    ASSERT_TRUE(batch) << batch.error().message();
    ASSERT_EQ(batch->results.size(), requests.size());
    // Answers stand at the index of their request, even though the work is done in groups by type.
    // The request's own fields are echoed, and an absent one stays absent.
    const auto& r = batch->results;
    EXPECT_EQ(r[0].request_id, "A");
    EXPECT_EQ(r[0].project_id, "P1");
    EXPECT_EQ(r[0].project_type, std::nullopt);
    EXPECT_TRUE(r[0].status.is_installed);
    EXPECT_TRUE(r[0].status.is_included_in_tandel_pack);
    EXPECT_EQ(r[1].request_id, "B");
    EXPECT_TRUE(r[1].status.is_installed);
    EXPECT_EQ(r[1].status.is_enabled, false);
    EXPECT_EQ(r[1].status.found_item_details->item_type, ContentType::ResourcePack);
    EXPECT_EQ(r[2].request_id, std::nullopt);
    // The batch finds loose.jar on disk although the mod list lacks it. The single check answers
    // the same question with not installed, because it wants an entry.
    ASSERT_TRUE(r[2].status.is_installed);
    EXPECT_EQ(r[2].status.found_item_details,
              (pu::FoundItemDetails{ContentType::Mod, std::nullopt, "loose.jar", std::nullopt}));
    EXPECT_FALSE(r[3].status.is_installed);
    EXPECT_FALSE(r[4].status.is_installed);
    EXPECT_FALSE(r[5].status.is_installed);  // no identifier: never a match
    EXPECT_EQ(r[5].status, pu::ContentInstallStatus{});

    // One listing serves both mod requests. Shader packs are listed twice because "shader" goes
    // into the group, while "shaderpack" falls through to the single check, which lists for
    // itself.
    EXPECT_EQ(logs->count("items of type Mod for profile"), 1);
    EXPECT_EQ(logs->count("items of type ResourcePack for profile"), 1);
    EXPECT_EQ(logs->count("items of type ShaderPack for profile"), 2);  // the group and the single check
    EXPECT_TRUE(logs->has("Processing 1 shader pack requests"));
    EXPECT_TRUE(logs->has("Processing individual request for content type: Some(\"shaderpack\")"));

    // An ungrouped type goes to the single check, which refuses a request without identifiers.
    // That one error becomes the answer of the whole batch.
    auto refused = pu::check_content_installed_batch(id_, {request("modpack", [](auto&) {})});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("At least one identifier"), std::string::npos);
}

TEST_F(ContentChecks, BatchAnswersNotInstalledWhenThePackListingFails) {
    // The profile is deleted while the batch hashes its mods, so the resource-pack listing
    // that follows finds no profile. A second profile shares the group folder, which the
    // deletion therefore leaves in place.
    make_profile();
    state_test::ScopedCapture logs;
    pu::testing::HashSpy spy;
    // The hook runs inside hash jobs, which may be on several threads. exchange returns the old
    // value, so just the first caller sees false and deletes the profile.
    std::atomic<bool> deleted{false};
    spy.on_enter = [&] {
        if (!deleted.exchange(true)) {
            EXPECT_TRUE(launcher_.manager().delete_profile(id_));
        }
    };
    auto request = [](const char* type, std::function<void(pu::ContentCheckRequest&)> set) {
        pu::ContentCheckRequest r;
        r.project_type = type;
        set(r);
        return r;
    };
    const std::vector<pu::ContentCheckRequest> requests = {
        request("mod", [](auto& r) { r.file_name = "loose.jar"; }),
        request("resourcepack", [&](auto& r) { r.file_hash_sha1 = sha1_of(rp_); }),
        request("resourcepack", [](auto& r) { r.file_name = "rp.zip"; }),
    };
    auto batch = pu::check_content_installed_batch(id_, requests);
    ASSERT_TRUE(batch) << batch.error().message();
    // Makes sure the hook really ran; without the deletion the empty results below would prove
    // nothing about the failing listing.
    ASSERT_TRUE(deleted.load());
    ASSERT_EQ(batch->results.size(), 3u);
    EXPECT_TRUE(batch->results[0].status.is_installed);  // listed before the deletion
    // Both resource-pack requests get the default status, so a failed listing reads as not
    // installed and does not fail the batch.
    EXPECT_EQ(batch->results[1].status, pu::ContentInstallStatus{});
    EXPECT_EQ(batch->results[2].status, pu::ContentInstallStatus{});
    // One warning for the failed listing (the mod listing warns of its own, unrelated p2.jar).
    std::vector<std::string> failures;
    for (const auto& w : logs->messages(tandel_logging::Level::Warn))
        if (w.starts_with("Failed to list")) failures.push_back(w);
    // Two requests share the failed listing and still produce one warning, as the listing is tried
    // once for the group.
    ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(logs->messages(tandel_logging::Level::Warn));
    EXPECT_TRUE(failures[0].starts_with("Failed to list resource packs: Profile not found: ")) << failures[0];
    EXPECT_TRUE(failures[0].ends_with(". Assuming none installed.")) << failures[0];
}

// ---- commands ----

TEST_F(ContentChecks, Commands) {
    namespace pc = commands::profile_command;
    auto listed = profile_test::plain(pc::get_local_content(
        {{"params", {{"profile_id", id_.to_string()}, {"content_type", "Mod"}, {"calculate_hashes", false},
                     {"fetch_modrinth_data", false}}}}));
    ASSERT_TRUE(listed) << listed.error().message();
    // Three entries of the mod list and loose.jar from disk. Entries come first, so index 0 is
    // p1.jar and index 3 is loose.jar, which has no Modrinth data.
    ASSERT_EQ(listed->size(), 4u);
    EXPECT_EQ((*listed)[0]["filename"], "p1.jar");
    EXPECT_EQ((*listed)[0].size(), 17u);  // every key, null for what an item lacks
    EXPECT_TRUE((*listed)[3]["modrinth_info"].is_null());

    auto unknown = pc::get_local_content({{"params", {{"profile_id", base::Uuid::new_v4().to_string()},
                                                      {"content_type", "Mod"}, {"calculate_hashes", false},
                                                      {"fetch_modrinth_data", false}}}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::ProfileNotFound);
    // Content types are matched exactly: "mod" in lower case is refused, although the project_type
    // of a batch request is written that way.
    EXPECT_FALSE(pc::get_local_content({{"params", {{"profile_id", id_.to_string()}, {"content_type", "mod"},
                                                    {"calculate_hashes", false}, {"fetch_modrinth_data", false}}}}));

    // The profile and one identifier are enough; the other fields may be left out. The answer
    // names pm2, in line with the last-one-wins row of the table.
    auto status = profile_test::plain(
        pc::is_content_installed({{"params", {{"profile_id", id_.to_string()}, {"project_id", "P1"}}}}));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["is_installed"], true);
    EXPECT_EQ((*status)["found_item_details"]["item_type"], "Mod");
    EXPECT_EQ((*status)["tandel_pack_item_details"]["tandel_mod_identifier"]["mod_id"], "pm2");

    // The profile id is random and matches no profile, yet the call succeeds: with no requests
    // there is nothing to look up, and the answer is an empty result list.
    auto empty = profile_test::plain(pc::batch_check_content_installed(
        {{"params", {{"profile_id", base::Uuid::new_v4().to_string()}, {"requests", nlohmann::json::array()}}}}));
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, nlohmann::json::parse(R"({"results": []})"));
}

}  // namespace local_content_test
