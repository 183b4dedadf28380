// The mods of an imported instance against Modrinth and CurseForge fakes on 127.0.0.1 that
// record every request: what a loader keeps in "mods" is found, declared platform files are
// taken only from the platform's own host, other declared CurseForge files are fetched by id,
// the rest is hashed, and an unchanged instance is resolved once.
#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_import/resolve.hpp"
#include "state/content/mod_lookup.hpp"
#include "utils/import_safety_checks.hpp"

namespace {
namespace li_resolve {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
namespace ps = state::profile_state;
namespace pv = integrations::provenance;
using namespace launcher_trees;
using Level = tandel_logging::Level;

li::ExternalInstance instance_at(const fs::path& game, const std::string& loader = "fabric") {
    li::ExternalInstance i;
    i.instance.name = "Pack";
    i.instance.gameVersion = "1.20.1";
    i.instance.loader = loader;
    i.game_dir = game;
    return i;
}

li::DeclaredMod curseforge_declared(std::string file, std::uint32_t project, std::uint32_t file_id, std::string url) {
    li::DeclaredMod d;
    d.file_name = std::move(file);
    d.curseforge = std::pair{project, file_id};
    d.download_url = std::move(url);
    return d;
}

// A CurseForge file record the fake answers for `id`, naming `file_name` with that SHA-1.
std::string curseforge_file(std::uint32_t id, std::uint32_t mod, const std::string& file_name, const std::string& sha1) {
    auto f = fakes::curseforge::file_value(id, mod, 1000 + id);
    f["fileName"] = file_name;
    f["hashes"] = fakes::curseforge::Json::array({{{"value", sha1}, {"algo", 1}}});
    return f.dump();
}

// A Modrinth release whose one file is `file_name` with that SHA-1.
integrations::modrinth::ModrinthVersion modrinth_release(const std::string& id, const std::string& project,
                                                          const std::string& file_name, const std::string& sha1) {
    auto v = fakes::FakeModrinth::version(id, project, sha1);
    v.files[0].filename = file_name;
    return v;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> names_of(const std::vector<ps::Mod>& mods) {
    std::vector<std::string> out;
    for (const auto& m : mods) out.push_back(ps::get_profile_mod_filename(m.source).value_or("?"));
    return out;
}

std::vector<std::size_t> file_id_batches(const fakes::FakeCurseForge& cf) {
    std::vector<std::size_t> out;
    for (const auto& req : cf.requests_to("/v1/mods/files")) out.push_back(Json::parse(req.body).at("fileIds").size());
    return out;
}

TEST(LauncherImportResolve, JarsAreFoundWhereLoadersKeepThem) {
    state_test::TempDir game;
    const fs::path mods = game / "mods";
    write(mods / "b.jar", "bb");
    write(mods / "A.jar", "a");
    write(mods / "Mod.JAR.DISABLED", "m");
    write(mods / "mod.zip", "z");
    write(mods / "mod.disabled", "d");
    write(mods / ".index" / "hidden.jar", "h");
    write(mods / ".cache" / "hidden.jar", "h");
    write(mods / ".Index" / "shown.jar", "s");
    write(mods / "sub" / "c.jar", "c");
    write(mods / "sub" / "deeper" / "never.jar", "n");
    write(mods / "bad\\name.jar", "x");
    write(game / "outside.jar", "o");
    fs::create_symlink(game / "outside.jar", mods / "linked.jar");
    state_test::ScopedCapture log;
    const auto found = li::discover_jars(game.path());
    std::vector<std::string> seen;
    for (const auto& j : found.jars) seen.push_back(j.file_name + (j.enabled ? "" : " (off)") + " " + std::to_string(j.size));
    EXPECT_EQ(seen, (std::vector<std::string>{"A.jar 1", "Mod.JAR (off) 1", "b.jar 2", "c.jar 1", "shown.jar 1"}));
    EXPECT_FALSE(found.truncated);
    EXPECT_TRUE(has_line(log->messages(Level::Warn), "Skipping jar with an unsafe file name: 'bad\\name.jar'"));

    // The limit: reaching it counts as truncated, and nothing past it is listed.
    EXPECT_TRUE(li::discover_jars(game.path(), 5).truncated);
    const auto cut = li::discover_jars(game.path(), 3);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.jars.size(), 3u);
    EXPECT_TRUE(li::discover_jars(game / "nothing").jars.empty());
}

TEST(LauncherImportResolve, AVanillaInstanceKeepsEveryJarLocalWithoutAsking) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge cf;
    state_test::TempDir game;
    write(game / "mods" / "a.jar", "a");
    write(game / "mods" / "b.jar.disabled", "b");
    auto instance = instance_at(game.path(), "rift");  // no loader a profile knows: vanilla
    instance.declared_mods.push_back(curseforge_declared("a.jar", 1, 2, "https://edge.forgecdn.net/files/a.jar"));
    li::Resolutions cache;
    state::mod_lookup::ResolvedBySha1 memo;
    const auto r = li::resolve_instance_mods(instance, "1.20.1", cache, memo);
    EXPECT_TRUE(r->identified.empty());
    ASSERT_EQ(r->local.size(), 2u);
    ASSERT_EQ(r->provenance.unknown.size(), 2u);
    for (const auto& u : r->provenance.unknown) EXPECT_EQ(u.reason, pv::UnknownReason::LocalSource) << u.name;
    EXPECT_EQ(modrinth.server.request_count() + cf.request_count(), 0u);
}

TEST(LauncherImportResolve, DeclaredFilesFirstThenFetchedByIdThenHashed) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge cf;
    state_test::TempDir game;
    const fs::path mods = game / "mods";
    write(mods / "cdn.jar", "cdn");
    write(mods / "foreign.jar.disabled", "foreign");
    write(mods / "unknown-id.jar", "unknown-id");
    write(mods / "known-sha.jar", "known-sha");
    write(mods / "plain.jar", "plain");
    auto instance = instance_at(game.path());
    auto cdn = curseforge_declared("cdn.jar", 1, 11, "https://edge.forgecdn.net/files/cdn.jar");
    cdn.game_versions = std::vector<std::string>{"1.19.2"};
    cdn.sha1 = sha1_of("cdn");
    instance.declared_mods.push_back(cdn);
    instance.declared_mods.push_back(curseforge_declared("foreign.jar", 2, 12, "https://evil.example/foreign.jar"));
    instance.declared_mods.push_back(curseforge_declared("UNKNOWN-ID.jar", 3, 13, "http://edge.forgecdn.net/u.jar"));
    li::DeclaredMod known;
    known.file_name = "known-sha.jar";
    known.modrinth = std::pair{"proj-k", "ver-k"};  // no address: looked up by its declared SHA-1
    known.sha1 = upper(sha1_of("known-sha"));
    instance.declared_mods.push_back(known);
    cf.add_file(curseforge_file(12, 2, "foreign.jar", sha1_of("foreign")));
    modrinth.add_version(modrinth_release("vk", "proj-k", "known-sha.jar", sha1_of("known-sha")));
    modrinth.add_version(modrinth_release("vu", "proj-u", "unknown-id.jar", sha1_of("unknown-id")));

    li::Resolutions cache;
    state::mod_lookup::ResolvedBySha1 memo;
    state_test::ScopedCapture log;
    const auto r = li::resolve_instance_mods(instance, "1.20.1", cache, memo);
    // At once, fetched by id, by the declared hash, by the jar's own hash.
    EXPECT_EQ(names_of(r->identified), (std::vector<std::string>{"cdn.jar", "foreign.jar", "known-sha.jar", "unknown-id.jar"}));
    EXPECT_EQ(r->platform_answered, (std::vector<bool>{false, true, true, true}));
    ASSERT_EQ(r->local.size(), 1u);
    EXPECT_EQ(r->local[0].file_name, "plain.jar");
    ASSERT_EQ(r->provenance.unknown.size(), 1u);
    EXPECT_EQ(r->provenance.unknown[0].reason, pv::UnknownReason::NotOnPlatform);
    EXPECT_EQ(r->provenance.verified_count, 4u);

    const auto& at_once = std::get<ps::ModSource::CurseForge>(r->identified[0].source.value);
    EXPECT_EQ(at_once.project_id, "1");
    EXPECT_EQ(at_once.file_id, "11");
    EXPECT_EQ(at_once.download_url, "https://edge.forgecdn.net/files/cdn.jar");
    EXPECT_EQ(r->identified[0].force_include_versions, std::vector<std::string>{"1.20.1"});
    EXPECT_EQ(r->identified[0].associated_loader, ps::ModLoader::Fabric);
    EXPECT_FALSE(r->identified[1].enabled);  // its jar is switched off
    EXPECT_TRUE(r->identified[2].enabled);

    // One request for the two ids without an accepted address; the one CurseForge did not know
    // is hashed with the undeclared jars.
    ASSERT_EQ(cf.requests_to("/v1/mods/files").size(), 1u);
    EXPECT_EQ(Json::parse(cf.requests_to("/v1/mods/files")[0].body).at("fileIds"), Json::array({12, 13}));
    EXPECT_TRUE(has_line(log->messages(Level::Debug),
                         "Instance 'Pack': 2 mods from launcher metadata, 1 with known hashes, 2 jars left to hash"));
    std::set<std::string> asked;
    for (const auto& req : modrinth.server.requests_to("/v2/version_files")) {
        const Json body = Json::parse(req.body);
        for (const auto& h : body.at("hashes")) asked.insert(h.get<std::string>());
    }
    EXPECT_EQ(asked, (std::set<std::string>{sha1_of("known-sha"), sha1_of("unknown-id"), sha1_of("plain")}));
}

TEST(LauncherImportResolve, DeclaredIdsAreFetchedTwoHundredAtATime) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge cf;
    state_test::TempDir game;
    auto instance = instance_at(game.path());
    for (std::uint32_t i = 0; i < 450; ++i) {
        const std::string name = fmt::format("m{:03}.jar", i);
        write(game / "mods" / name, name);
        instance.declared_mods.push_back(curseforge_declared(name, 5000 + i, 9000 + i, ""));
    }
    cf.add_file(curseforge_file(9000 + 449, 5449, "m449.jar", sha1_of("m449.jar")));
    li::Resolutions cache;
    state::mod_lookup::ResolvedBySha1 memo;
    const auto r = li::resolve_instance_mods(instance, "1.20.1", cache, memo);
    EXPECT_EQ(file_id_batches(cf), (std::vector<std::size_t>{200, 200, 50}));
    ASSERT_EQ(r->identified.size(), 1u);
    EXPECT_EQ(r->local.size(), 449u);
}

TEST(LauncherImportResolve, AnUnchangedInstanceIsResolvedOnce) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge cf;
    state_test::TempDir game;
    write(game / "mods" / "a.jar", "a");
    write(game / "mods" / "b.jar", "b");
    modrinth.add_version(modrinth_release("va", "proj-a", "a.jar", sha1_of("a")));
    const auto instance = instance_at(game.path());
    li::Resolutions cache;
    state::mod_lookup::ResolvedBySha1 memo;
    const auto first = li::resolve_instance_mods(instance, "1.20.1", cache, memo);
    const std::size_t asked = modrinth.server.request_count() + cf.request_count();
    ASSERT_GT(asked, 0u);
    state_test::ScopedCapture log;
    const auto again = li::resolve_instance_mods(instance, "1.20.1", cache, memo);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(modrinth.server.request_count() + cf.request_count(), asked);
    EXPECT_TRUE(has_line(log->messages(Level::Debug), "Reusing the resolution of 'Pack'"));

    // Switching a jar off, or another target version, changes what the cache is asked for.
    fs::rename(game / "mods" / "a.jar", game / "mods" / "a.jar.disabled");
    const auto switched = li::resolve_instance_mods(instance, "1.20.1", cache, memo);
    EXPECT_NE(switched.get(), first.get());
    ASSERT_EQ(switched->identified.size(), 1u);
    EXPECT_FALSE(switched->identified[0].enabled);
    const auto other_target = li::resolve_instance_mods(instance, "1.20.4", cache, memo);
    EXPECT_NE(other_target.get(), switched.get());
    EXPECT_EQ(other_target->identified[0].force_include_versions, std::vector<std::string>{"1.20.4"});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(li::resolution_fingerprint("1.20.1", switched->jars), "1.20.1#2#2#a.jar:false|b.jar:true");
}

TEST(LauncherImportResolve, OnlyThePlatformsOwnHostsAreTakenAtOnce) {
    const auto cf_hosts = utils::import_safety::curseforge_file_hosts();
    const struct {
        std::optional<std::string> url;
        bool taken;
    } cases[] = {
        {"https://edge.forgecdn.net/files/a.jar", true},
        {"https://EDGE.forgecdn.net/files/a.jar", true},
        {"http://edge.forgecdn.net/files/a.jar", false},
        {"https://edge.forgecdn.net.evil.example/a.jar", false},
        {"https://evil.example/a.jar", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(li::platform_cdn_url(c.url, cf_hosts, "CurseForge").has_value(), c.taken) << c.url.value_or("none");
}

}  // namespace li_resolve
}  // namespace
