// The mod commands of a profile on a whole launcher in a temporary root: Modrinth adds with
// their dependency walk against a fake Modrinth, content payloads and version switches,
// content files from a fake file server, the import of picked jars, "custom_mods" and the
// records of local content.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/content_command.hpp"
#include "commands/profile_command.hpp"
#include "commands/profile_mod_commands.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/recording_sink.hpp"
#include "integrations/unified_version.hpp"
#include "launcher_fixture.hpp"
#include "state/content/profile_mods.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/content/profile_utils.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = commands::profile_command;
namespace pu = state::profile_utils;
namespace pm = state::profile_mods;
namespace mr = integrations::modrinth;
namespace um = integrations::unified_mod;
using state::ProfileManager;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;

// Builds a Fabric version with one dated release for the fake: `mods_version("va", "A",
// "2024-01-01", {"B"})` is version `va` of project `A`, its file hashed `sha-va`, with one
// required dependency on `B`. The tests later look up files, hashes and log texts by these derived
// names, so changing the pattern breaks assertions far from here.
mr::ModrinthVersion mods_version(std::string id, std::string project, std::string date,
                                 std::vector<std::string> requires_projects = {},
                                 std::vector<std::string> game_versions = {"1.20.1"}) {
    auto v = fakes::FakeModrinth::version(id, project, "sha-" + id, {"fabric"}, std::move(game_versions));
    v.date_published = std::move(date);
    // Whatever dependencies the fake puts into a version are dropped, so a walk meets just the
    // projects the caller names and the request counts below stay predictable.
    v.dependencies.clear();
    // Each dependency names its project and leaves the version unset. The walk therefore has to
    // ask for the project's versions and choose one, which is the request the tests count at
    // `/v2/project/<id>/version`.
    for (auto& p : requires_projects)
        v.dependencies.push_back(mr::ModrinthDependency{std::nullopt, std::move(p), std::nullopt,
                                                        mr::ModrinthDependencyType::Required});
    return v;
}

// Turns a version into the request for a top-level add. The spec has no field for dependencies, so
// the walk takes them from the version registered on the fake under the same id; that is why many
// tests pass a version built without dependencies here and still expect them to be added.
pm::ModrinthModSpec spec_of_version(const mr::ModrinthVersion& v) {
    // The first file is taken without a look at its `primary` flag. The list must not be empty, so
    // a version whose files were cleared cannot be passed through here.
    const auto& f = v.files.front();
    return {v.project_id, v.id, f.filename, f.url, f.hashes.sha1, v.name, v.version_number, v.loaders, v.game_versions};
}

// Gives each test its own launcher, event sink and fake Modrinth, since GoogleTest constructs the
// fixture anew per test. The helpers read a profile two ways, from the manager's memory and from
// the store, and most tests end by comparing the two: a change that reaches one side and not the
// other shows up there.
class ProfileMods : public ::testing::Test {
protected:
    // Name and path are numbered from `made_`, so a test that needs several profiles gets
    // `mods-1`, `mods-2` and so on in separate folders. The defaults, 1.20.1 and Fabric, match
    // those of `mods_version`, so an entry added with them needs no forced game version.
    base::Uuid make_profile(std::string game_version = "1.20.1", ModLoader loader = ModLoader::Fabric) {
        Profile p;
        p.name = "Mods " + std::to_string(++made_);
        p.path = "mods-" + std::to_string(made_);
        p.game_version = std::move(game_version);
        p.loader = loader;
        auto id = launcher_.manager().create_profile(p);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    // Returns a copy of the profile at the moment of the call. A test has to ask again after each
    // command, and a list kept from before serves as the state to compare with.
    Profile profile(const base::Uuid& id) { return launcher_.manager().get_profile(id).value(); }
    std::vector<Mod> mods(const base::Uuid& id) { return profile(id).mods; }
    // The entries as the database holds them.
    std::vector<Mod> stored_mods(const base::Uuid& id) {
        // `load_all` goes to the store and not to the manager's profiles, so this shows what was
        // really saved. `at` throws for a profile the store does not hold, which ends the test as
        // a failure.
        return launcher_.manager().store().load_all().value().at(id).mods;
    }
    std::size_t count_project(const base::Uuid& id, const std::string& project) {
        // Compares the second half of the project key and ignores the first, so entries whose keys
        // differ just in the first half are counted together. Entries without a project key are
        // passed over.
        std::size_t n = 0;
        for (const auto& m : mods(id))
            if (auto key = state::profile_state::mod_project_key(m); key && key->second == project) ++n;
        return n;
    }
    // Appends entries directly to the profile and stores them.
    void add_entries(const base::Uuid& id, std::vector<Mod> entries) {
        // The entries go in as they are, without the checks and the dependency walk of the add
        // functions, which lets a test start from states such as a disabled mod or a version the
        // fake does not know. They are copied with their ids, so a test can keep its own `Mod` and
        // address the stored one by `id` later.
        ASSERT_TRUE(launcher_.manager().modify_profile(
            id, [&](Profile& p) { p.mods.insert(p.mods.end(), entries.begin(), entries.end()); }));
    }
    fs::path instance(const base::Uuid& id) { return launcher_.manager().get_profile_instance_path(id).value(); }

    // Has to stay above `launcher_`: members are initialised in the order of their declaration,
    // and the launcher's initialiser takes this pointer. Declared below it, the launcher would be
    // handed a pointer that does not exist yet.
    std::shared_ptr<fakes::RecordingSink> sink_ = std::make_shared<fakes::RecordingSink>();
    profile_test::Launcher launcher_{std::nullopt, false, sink_};
    fakes::FakeModrinth modrinth_;
    // Counts the profiles made by this fixture, and is raised before it is used, so the first one
    // is number 1.
    int made_ = 0;
};

// An entry as if installed earlier: the version text serves as version id and file name, so
// `modrinth_entry("B", "vb1")` has version `vb1` and file `vb1.jar`. It carries no display name,
// loader or forced versions; a test that checks how those change sets them itself.
Mod modrinth_entry(std::string project, std::string version, bool enabled = true) {
    Mod m;
    m.source.value = ModSource::Modrinth{project, version, version + ".jar",
                                         "https://cdn.modrinth.com/data/" + project + "/" + version + ".jar", {}};
    m.enabled = enabled;
    return m;
}

// The counterpart on the other platform. Given the same project text as a Modrinth entry it must
// still count as a different project, which the version update test relies on.
Mod curseforge_entry(std::string project, std::string file) {
    Mod m;
    m.source.value = ModSource::CurseForge{project, file, file + ".jar", "https://edge.forgecdn.net/" + file, {}, {}};
    return m;
}

// ---------------------------------------------------------------------------------------
// Modrinth adds

TEST_F(ProfileMods, MutualDependenciesStopAtTheVisitedProject) {
    // A requires B and B requires A. The add of A marks A as visited, the walk adds B, then finds
    // A again below it and stops there with the log line checked at the end. Without the visited
    // mark the walk would go round between the two.
    modrinth_.add_version(mods_version("va", "A", "2024-01-01", {"B"}));
    modrinth_.add_version(mods_version("vb", "B", "2024-01-01", {"A"}));
    const auto id = make_profile();
    state_test::ScopedCapture logs;
    // The last argument turns the dependency walk on. The answer is the list of dependencies that
    // could not be added, so success with an empty list means the whole graph was installed.
    auto missing = pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(mods_version("va", "A", "2024-01-01", {"B"})), true);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(count_project(id, "A"), 1u);
    EXPECT_EQ(count_project(id, "B"), 1u);
    EXPECT_TRUE(logs->has("Skipping already processed mod/dependency: A"));
    EXPECT_EQ(stored_mods(id).size(), 2u);
}

// A generated graph on the fake: project "<prefix><i>" has one version "<prefix>v<i>" that
// requires the projects `edges[i]` names.
void add_graph(fakes::FakeModrinth& modrinth, const std::string& prefix, const std::vector<std::vector<std::size_t>>& edges) {
    // `edges {{1}, {0}}` with prefix `G` gives project `G0` with version `Gv0` requiring `G1`, and
    // `G1` with `Gv1` requiring `G0`. The prefix keeps graphs apart when one test registers
    // several on the same fake.
    for (std::size_t i = 0; i < edges.size(); ++i) {
        std::vector<std::string> requires_projects;
        for (const auto j : edges[i]) requires_projects.push_back(prefix + std::to_string(j));
        modrinth.add_version(mods_version(prefix + "v" + std::to_string(i), prefix + std::to_string(i), "2024-01-01",
                                          std::move(requires_projects)));
    }
}

// The walk below one add asks the platform once per project: a ladder, where each layer once
// doubled the requests, and a graph of 500 projects full of cycles, which once never ended.
TEST_F(ProfileMods, OneWalkAsksEachProjectOnce) {
    struct Case {
        const char* what;
        std::string prefix;
        std::vector<std::vector<std::size_t>> edges;
    };
    // Project 0 requires 1, 1 requires 2, and so on to 20. The loop stops one short of the end, so
    // the last project requires nothing and the walk has a place to finish.
    std::vector<std::vector<std::size_t>> ladder(21);
    for (std::size_t i = 0; i + 1 < ladder.size(); ++i) ladder[i] = {i + 1};
    // Each project requires the next (one cycle through all) and two others spread over the graph.
    std::vector<std::vector<std::size_t>> cyclic(500);
    // Project 0 requires 1, 3 and 5; project 499 requires 0, 496 and 492, which closes the large
    // cycle. For project 83 the three formulas all give 84, so the graph also holds a version that
    // names one project three times, and that must not lead to a second entry or request.
    for (std::size_t i = 0; i < cyclic.size(); ++i) cyclic[i] = {(i + 1) % 500, (i * 7 + 3) % 500, (i * 13 + 5) % 500};
    const std::vector<Case> cases = {{"ladder of 21", "L", ladder}, {"500 projects with cycles", "G", cyclic}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        add_graph(modrinth_, c.prefix, c.edges);
        const auto id = make_profile();
        // Forgets what was asked while the earlier case ran, so the count below belongs to this
        // one add.
        modrinth_.server.clear_requests();
        auto top = mods_version(c.prefix + "v0", c.prefix + "0", "2024-01-01");
        auto missing = pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(top), true);
        ASSERT_TRUE(missing) << missing.error().message();
        EXPECT_TRUE(missing->empty());
        const auto now = mods(id);
        // The size and the set below prove the result together: the size rules out second copies,
        // which a set of versions would hide, and the set shows that each project of the graph is
        // there, which the size alone would not.
        ASSERT_EQ(now.size(), c.edges.size());
        std::set<std::string> versions;
        for (const auto& m : now) versions.insert(std::get<ModSource::Modrinth>(m.source.value).version_id);
        for (std::size_t i = 0; i < c.edges.size(); ++i)
            EXPECT_TRUE(versions.contains(c.prefix + "v" + std::to_string(i))) << i;
        // One listing per project plus a small allowance for requests that do not grow with the
        // graph: at most 26 for the ladder and 505 for the 500 projects. A walk that asked again
        // on each edge of the cyclic graph would need about 1,500.
        EXPECT_LE(modrinth_.server.request_count(), c.edges.size() + 5);
        EXPECT_EQ(stored_mods(id).size(), now.size());
    }
}

// A hostile graph cannot keep a walk asking: past the project budget the rest is answered as
// missing, unasked.
TEST_F(ProfileMods, AWalkEndsAtTheProjectBudget) {
    // Twenty more than the budget, so exactly twenty dependencies must come back unasked. Deriving
    // it from the constant keeps the test valid when the budget is changed.
    const std::size_t fan = state::mod_dependencies::kMaxDependencyProjects + 20;
    // Index 0 is the centre and the others are its dependencies, hence one more than `fan`. The
    // outer projects require nothing, so the budget is reached through width alone, without any
    // depth.
    std::vector<std::vector<std::size_t>> star(fan + 1);
    for (std::size_t i = 1; i <= fan; ++i) star[0].push_back(i);
    add_graph(modrinth_, "S", star);
    const auto id = make_profile();
    modrinth_.server.clear_requests();
    auto missing = pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(mods_version("Sv0", "S0", "2024-01-01")), true);
    ASSERT_TRUE(missing) << missing.error().message();
    ASSERT_EQ(missing->size(), 20u);
    EXPECT_EQ(missing->front().reason, "too many dependencies");
    // The budget counts dependencies; the mod that was asked for comes on top, hence the one more.
    EXPECT_EQ(mods(id).size(), state::mod_dependencies::kMaxDependencyProjects + 1);
    EXPECT_LE(modrinth_.server.request_count(), state::mod_dependencies::kMaxDependencyProjects + 5);
}

// Dependencies named by their version alone: a version named 2,000 times is fetched once, and
// each fetch counts against the same project budget, so 2,000 different ones stop there too.
TEST_F(ProfileMods, VersionOnlyDependenciesAreFetchedOnceAndCountAgainstTheBudget) {
    // Sets the version and leaves the project empty, the reverse of what `mods_version` builds.
    // The walk cannot know which project is meant until it has fetched the version, so its check
    // for visited projects is no help before the fetch and the fetched versions need a memory of
    // their own.
    const auto version_only = [](std::string version) {
        return mr::ModrinthDependency{std::move(version), std::nullopt, std::nullopt, mr::ModrinthDependencyType::Required};
    };
    modrinth_.add_version(mods_version("vdep", "Dep", "2024-01-01"));
    auto same = mods_version("vsame", "Same", "2024-01-01");
    // The same version 2,000 times in one list. Were each mention fetched, or counted against the
    // budget, the add would run into the limit; the expected result is an empty answer, one entry
    // for `Dep` and one request for `vdep`.
    for (int i = 0; i < 2000; ++i) same.dependencies.push_back(version_only("vdep"));
    modrinth_.add_version(same);
    const auto id = make_profile();
    modrinth_.server.clear_requests();
    auto missing = pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(same), true);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(count_project(id, "Dep"), 1u);
    EXPECT_LE(modrinth_.server.request_count(), 5u);
    EXPECT_EQ(modrinth_.server.requests_to("/v2/version/vdep").size(), 1u);

    // 2,000 versions no platform knows: the fetches stop at the budget, the rest is answered.
    auto wide = mods_version("vwide", "Wide", "2024-01-01");
    // The ids `ghost0` to `ghost1999` are not registered, so each fetch fails. Failed fetches have
    // to use up the budget like good ones, otherwise a list of unknown versions would cause 2,000
    // requests.
    for (int i = 0; i < 2000; ++i) wide.dependencies.push_back(version_only("ghost" + std::to_string(i)));
    modrinth_.add_version(wide);
    modrinth_.server.clear_requests();
    auto capped = pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(wide), true);
    ASSERT_TRUE(capped) << capped.error().message();
    EXPECT_LE(modrinth_.server.request_count(), state::mod_dependencies::kMaxDependencyProjects + 5);
    // Nothing is dropped silently: the versions that were fetched and failed and those past the
    // budget together make up the 2,000 answers. The last one still carries its version id, the
    // one thing known about it.
    ASSERT_EQ(capped->size(), 2000u);
    EXPECT_EQ(capped->back().reason, "too many dependencies");
    EXPECT_EQ(capped->back().version_id, "ghost1999");
}

// What the walk cannot add is answered with its reason; the rest is added.
TEST_F(ProfileMods, MissingDependenciesAreAnswered) {
    // `ghost` is never registered, so listing its versions fails with 404, while `OK` comes after
    // it in the same list. This order shows that a failed dependency does not end the walk.
    modrinth_.add_version(mods_version("vm", "M", "2024-01-01", {"ghost", "OK"}));
    modrinth_.add_version(mods_version("vok", "OK", "2024-01-01"));
    const auto id = make_profile();
    // The spec is built without dependencies and the fake holds `vm` with two, so what is answered
    // below can come just from the version fetched during the walk.
    auto spec = spec_of_version(mods_version("vm", "M", "2024-01-01"));
    auto answer = profile_test::plain(pc::add_modrinth_mod_to_profile(
        {{"profileId", id.to_string()}, {"projectId", spec.project_id}, {"versionId", spec.version_id},
         {"fileName", spec.file_name}, {"downloadUrl", spec.download_url}}));
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ((*answer)["missing_dependencies"].size(), 1u) << answer->dump();
    const auto& ghost = (*answer)["missing_dependencies"][0];
    EXPECT_EQ(ghost["project_id"], "ghost");
    EXPECT_EQ(ghost["reason"], "listing failed");
    EXPECT_NE(ghost["error"].get<std::string>().find("404"), std::string::npos) << ghost.dump();
    EXPECT_EQ(count_project(id, "OK"), 1u);

    // The walk's entries are saved together; when the store refuses them they leave memory
    // too and are answered, while the mod itself stays.
    launcher_.sql("CREATE TRIGGER refuse_ok BEFORE INSERT ON profile_mods WHEN NEW.project_id = 'OK' "
                  "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    // A second profile is needed because the first already holds `OK`, and a held project would
    // give the walk nothing to insert. The trigger fires on the row of `OK` alone, so the save of
    // `M` before the walk goes through.
    const auto other = make_profile();
    auto refused = pm::add_modrinth_mod(launcher_.manager(), other, spec, true);
    ASSERT_TRUE(refused) << refused.error().message();
    // `ghost` failed at its listing as before and comes first; `OK` was found but could not be
    // saved, so it follows with a reason of its own. A caller can tell from the reason whether the
    // platform or the store refused.
    ASSERT_EQ(refused->size(), 2u);
    EXPECT_EQ((*refused)[1].project_id, "OK");
    EXPECT_EQ((*refused)[1].reason, "not added");
    EXPECT_EQ(count_project(other, "OK"), 0u);
    EXPECT_EQ(count_project(other, "M"), 1u);
    // Memory and store have to agree after the refused save. An entry left in memory would look
    // installed until the next start and then be gone.
    EXPECT_EQ(stored_mods(other), mods(other));
}

// `D` is reached twice, below `B` and below `C`, without any cycle. The second arrival must find
// it visited, otherwise the profile would end with two entries for one project.
TEST_F(ProfileMods, DiamondAddsTheSharedProjectOnce) {
    modrinth_.add_version(mods_version("va", "A", "2024-01-01", {"B", "C"}));
    modrinth_.add_version(mods_version("vb", "B", "2024-01-01", {"D"}));
    modrinth_.add_version(mods_version("vc", "C", "2024-01-01", {"D"}));
    modrinth_.add_version(mods_version("vd", "D", "2024-01-01"));
    const auto id = make_profile();
    ASSERT_TRUE(pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(mods_version("va", "A", "2024-01-01")), true));
    for (const char* p : {"A", "B", "C", "D"}) EXPECT_EQ(count_project(id, p), 1u) << p;
}

// `B` is held disabled and `C` enabled, each in a version other than the one the fake offers. A
// dependency is satisfied by any held version of its project, so the walk switches `B` on and
// replaces neither. The offered `vb2` requires `D`; a request for `D` would reveal that the walk
// had gone below a held project.
TEST_F(ProfileMods, DependencyHeldInAnotherVersionIsSwitchedOnNotAddedAgain) {
    modrinth_.add_version(mods_version("va", "A", "2024-01-01", {"B", "C"}));
    modrinth_.add_version(mods_version("vb2", "B", "2024-01-01", {"D"}));
    modrinth_.add_version(mods_version("vc2", "C", "2024-01-01"));
    modrinth_.add_version(mods_version("vd", "D", "2024-01-01"));
    const auto id = make_profile();
    // These two are appended before the add, so they keep the positions 0 and 1 that the
    // assertions below use, and `A` lands behind them.
    add_entries(id, {modrinth_entry("B", "vb1", false), modrinth_entry("C", "vc1", true)});
    modrinth_.server.clear_requests();
    ASSERT_TRUE(pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(mods_version("va", "A", "2024-01-01")), true));
    const auto now = mods(id);
    // Held projects are neither asked about nor walked below.
    ASSERT_EQ(now.size(), 3u);
    EXPECT_TRUE(modrinth_.server.requests_to("/v2/project/B/version").empty());
    EXPECT_TRUE(modrinth_.server.requests_to("/v2/project/D/version").empty());
    EXPECT_TRUE(now[0].enabled);  // B, switched on again
    EXPECT_EQ(std::get<ModSource::Modrinth>(now[0].source.value).version_id, "vb1");
    EXPECT_EQ(std::get<ModSource::Modrinth>(now[1].source.value).version_id, "vc1");
    EXPECT_TRUE(stored_mods(id)[0].enabled);

    // A top-level add of another version still adds it.
    ASSERT_TRUE(pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(mods_version("vb2", "B", "2024-01-01")), false));
    // The rule of one entry per project holds for dependencies. A mod the player adds directly is
    // judged by its version too, so `vb2` stands next to the held `vb1`.
    EXPECT_EQ(count_project(id, "B"), 2u);
}

// A spec with a file name that leaves its folder, or with an address of a refused scheme, has to
// fail before anything is saved or asked. The two checks are told apart by the kind of error, and
// an address error quotes the address.
TEST_F(ProfileMods, UnsafeFileNamesAndAddressesAreNotStored) {
    const auto id = make_profile();
    struct Case {
        std::string file;
        std::string url;
        ErrorKind kind;
    };
    for (const auto& c : std::vector<Case>{
             {"../x.jar", "https://cdn.modrinth.com/x.jar", ErrorKind::Other},
             {"a/b.jar", "https://cdn.modrinth.com/x.jar", ErrorKind::Other},
             {"x.jar", "http://cdn.example.org/x.jar", ErrorKind::InvalidInput},
             {"x.jar", "ftp://cdn.example.org/x.jar", ErrorKind::InvalidInput},
         }) {
        auto spec = spec_of_version(mods_version("vx", "X", "2024-01-01"));
        spec.file_name = c.file;
        spec.download_url = c.url;
        // The dependency walk is switched on here on purpose: the empty request list checked after
        // the loop then shows that the refusal comes before the walk.
        auto r = pm::add_modrinth_mod(launcher_.manager(), id, spec, true);
        ASSERT_FALSE(r) << c.file << " " << c.url;
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
        if (c.kind == ErrorKind::InvalidInput) {
            EXPECT_NE(r.error().message().find(c.url), std::string::npos);
        }
    }
    EXPECT_TRUE(mods(id).empty());
    EXPECT_TRUE(stored_mods(id).empty());
    EXPECT_TRUE(modrinth_.server.requests().empty());

    // A dependency with such a file is logged and skipped; the parent stays.
    auto bad = mods_version("vbad", "BAD", "2024-01-01");
    // Changes the address and keeps the good file name, so the refusal of this dependency can come
    // just from the address check. It runs on the same rules as the direct add, but the failure is
    // confined to `BAD`.
    bad.files[0].url = "http://cdn.example.org/bad.jar";
    modrinth_.add_version(bad);
    modrinth_.add_version(mods_version("va", "A", "2024-01-01", {"BAD"}));
    state_test::ScopedCapture logs;
    ASSERT_TRUE(pm::add_modrinth_mod(launcher_.manager(), id, spec_of_version(mods_version("va", "A", "2024-01-01")), true));
    EXPECT_EQ(count_project(id, "A"), 1u);
    EXPECT_EQ(count_project(id, "BAD"), 0u);
    EXPECT_TRUE(logs->has("Failed processing dependency 'BAD'"));
}

// The profile runs 1.20.4. A version that lists other game versions gets 1.20.4 as a forced one; a
// list that contains it needs none. An absent list means nothing is known and forces nothing,
// while an empty list matches nothing and does force. For the loader the first name is read
// without regard to case, and an unknown name or an empty list leaves it unset.
TEST_F(ProfileMods, NewEntryTakesForceListAndLoaderFromTheVersion) {
    const auto id = make_profile("1.20.4");
    struct Case {
        std::optional<std::vector<std::string>> game_versions;
        std::optional<std::vector<std::string>> loaders;
        std::vector<std::string> force;
        std::optional<ModLoader> loader;
    };
    const std::vector<Case> cases{
        {std::vector<std::string>{"1.20.1"}, std::vector<std::string>{"Fabric", "quilt"}, {"1.20.4"}, ModLoader::Fabric},
        {std::nullopt, std::vector<std::string>{"liteloader"}, {}, std::nullopt},
        {std::vector<std::string>{"1.20.1", "1.20.4"}, std::vector<std::string>{}, {}, std::nullopt},
        {std::vector<std::string>{}, std::nullopt, {"1.20.4"}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto spec = spec_of_version(mods_version("v" + std::to_string(i), "P" + std::to_string(i), "2024-01-01"));
        spec.game_versions = cases[i].game_versions;
        spec.loaders = cases[i].loaders;
        spec.mod_name.reset();
        ASSERT_TRUE(pm::add_modrinth_mod(launcher_.manager(), id, spec, false));
        // A new entry is appended, so the last one belongs to this round. Each round uses a
        // project of its own, `P0` to `P3`, so no entry of an earlier round is matched.
        const Mod m = mods(id).back();
        EXPECT_EQ(m.force_include_versions, cases[i].force) << i;
        EXPECT_EQ(m.associated_loader, cases[i].loader) << i;
        EXPECT_EQ(m.display_name, spec.file_name) << i;  // no name: the file name
    }
    EXPECT_EQ(stored_mods(id), mods(id));
}

// Checks the choice on plain lists, without a launcher. The order of the rules is: a pinned id
// that is listed; else, among versions for the parent's game versions, the newest not after the
// parent; else the oldest of them. When no version fits the game, the whole list is used and the
// last resort is the newest instead.
TEST(DependencyChoice, VersionChoiceTable) {
    auto v = [](std::string id, std::string date, std::vector<std::string> games = {"1.20.1"}) {
        return mods_version(std::move(id), "D", std::move(date), {}, std::move(games));
    };
    // Its date, 1 April 2024, divides the lists below: versions from January to March count as not
    // after the parent, those from May to September as newer.
    const auto parent = mods_version("p", "P", "2024-04-01", {}, {"1.20.1"});
    // A parent that lists no game versions cannot select by them, so the profile's own version
    // takes its place.
    auto parent_without_games = parent;
    parent_without_games.game_versions.clear();
    struct Case {
        const char* name;
        std::vector<mr::ModrinthVersion> versions;
        std::optional<std::string> pinned;
        mr::ModrinthVersion parent;
        std::optional<std::string> chosen;
    };
    // Worked through: in "pinned id" the pin takes `b` from September although the date rule would
    // give `a`. In "newest not after parent" `c` from May is out and March beats January. In "all
    // newer: oldest" June comes before July and August. Without a game match and with both newer,
    // September wins over August. With the profile's 1.20.4, `a` for 1.21 is filtered out and `b`
    // is left.
    const std::vector<Case> cases{
        {"pinned id", {v("a", "2024-01-01"), v("b", "2024-09-01")}, "b", parent, "b"},
        {"newest not after parent", {v("a", "2024-01-01"), v("b", "2024-03-01"), v("c", "2024-05-01")}, std::nullopt, parent, "b"},
        {"unknown pin falls back", {v("a", "2024-01-01"), v("b", "2024-03-01")}, "zz", parent, "b"},
        {"equal dates: later wins", {v("a", "2024-03-01"), v("b", "2024-03-01")}, std::nullopt, parent, "b"},
        {"all newer: oldest", {v("a", "2024-08-01"), v("b", "2024-06-01"), v("c", "2024-07-01")}, std::nullopt, parent, "b"},
        {"no game version match: newest not after parent",
         {v("a", "2024-01-01", {"1.19"}), v("b", "2024-03-01", {"1.19"}), v("c", "2024-09-01", {"1.19"})}, std::nullopt, parent, "b"},
        {"no game version match, all newer: newest",
         {v("a", "2024-08-01", {"1.19"}), v("b", "2024-09-01", {"1.19"})}, std::nullopt, parent, "b"},
        {"parent without games: the profile's", {v("a", "2024-01-01", {"1.21"}), v("b", "2024-02-01", {"1.20.4"})},
         std::nullopt, parent_without_games, "b"},
        {"nothing listed", {}, std::nullopt, parent, std::nullopt},
    };
    for (const auto& c : cases) {
        // The last value is the profile's game version, read when the parent lists none. It
        // differs from the 1.20.1 of the parent, so a choice that used the wrong one of the two
        // would show in the table.
        const pu::DependencyChoiceContext context{"Parent", "1.0", "D", "1.20.4"};
        // The answer is a pointer and null when the list is empty, so it is tested before its id
        // is read.
        const auto* chosen = pu::choose_modrinth_dependency_version(c.versions, c.pinned, c.parent, context);
        if (!c.chosen) {
            EXPECT_EQ(chosen, nullptr) << c.name;
        } else if (!chosen) {
            ADD_FAILURE() << c.name << ": nothing chosen";
        } else {
            EXPECT_EQ(chosen->id, *c.chosen) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Payloads

pu::InstallContentPayload mods_payload(const base::Uuid& profile, std::string project, std::string version,
                                       um::ModPlatform source = um::ModPlatform::Modrinth) {
    // A payload as the content pages send it. The loader is NeoForge while `make_profile` uses
    // Fabric, so a test can see that an entry takes its loader from the payload and not from the
    // profile.
    pu::InstallContentPayload p;
    p.profile_id = profile;
    p.project_id = std::move(project);
    p.version_id = version;
    p.file_name = version + ".jar";
    // Reads `p.project_id` because `project` was moved from a few lines above and no longer holds
    // the id. `version` is copied each time for the same reason: it is needed again further down.
    p.download_url = "https://cdn.modrinth.com/data/" + p.project_id + "/" + version + ".jar";
    p.content_name = "Name " + version;
    p.version_number = "1." + version;
    p.loaders = std::vector<std::string>{"NeoForge"};
    p.game_versions = std::vector<std::string>{"1.20.1"};
    p.source = source;
    return p;
}

// Works on a bare list and looks at the outcome alone, so the rules for Added, Unchanged and
// Replaced are checked without saving or walking dependencies.
TEST(ModUpsert, OutcomesOnAModList) {
    const auto profile = base::Uuid::new_v4();
    std::vector<Mod> list;
    // The four entries carry the project id as file name, address, Maven coordinate or embedded
    // name. A match by text would take one of them for the Modrinth project; the match has to look
    // at the kind of source first.
    Mod local;
    local.source.value = ModSource::Local{"AANobbMI.jar"};
    Mod url;
    url.source.value = ModSource::Url{"https://x/AANobbMI.jar", std::string("AANobbMI.jar")};
    Mod maven;
    maven.source.value = ModSource::Maven{"AANobbMI:AANobbMI:1", std::nullopt};
    Mod embedded;
    embedded.source.value = ModSource::Embedded{"AANobbMI"};
    list = {local, url, maven, embedded};

    // Entries of other kinds never match: added, with the force list given.
    auto added = pu::upsert_mod_from_payload(list, mods_payload(profile, "AANobbMI", "v1"), {"1.21"});
    ASSERT_EQ(added.kind, pu::ModUpsertOutcome::Kind::Added);
    EXPECT_EQ(added.mod->force_include_versions, std::vector<std::string>{"1.21"});
    EXPECT_EQ(added.mod->associated_loader, ModLoader::NeoForge);
    EXPECT_EQ(added.mod->display_name, "Name v1");

    Mod first = modrinth_entry("AANobbMI", "v1");
    // The source is built from the same payload that is compared next, so the two agree in full.
    // What the player changed, such as the switch, the file name and the display name, is not part
    // of the comparison: the entry is disabled and renamed and the outcome is still Unchanged.
    first.source = pu::mod_source_from_payload(mods_payload(profile, "AANobbMI", "v1"));
    first.enabled = false;
    first.file_name_override = "renamed.jar";
    first.display_name = "Mine";
    first.force_include_versions = {"1.19"};
    Mod second = modrinth_entry("AANobbMI", "v2");
    list = {local, first, second};
    EXPECT_EQ(pu::upsert_mod_from_payload(list, mods_payload(profile, "AANobbMI", "v1"), {}).kind,
              pu::ModUpsertOutcome::Kind::Unchanged);
    // The same project on the other platform is another project.
    EXPECT_EQ(pu::upsert_mod_from_payload(list, mods_payload(profile, "AANobbMI", "v1", um::ModPlatform::CurseForge), {}).kind,
              pu::ModUpsertOutcome::Kind::Added);

    // Asks for `v2`, which the second entry already has. The first entry of the project decides,
    // and it holds `v1`, so the outcome is Replaced. Name and loader are removed from the payload
    // to show that the old values are not kept in their place.
    auto payload = mods_payload(profile, "AANobbMI", "v2");
    payload.content_name.reset();
    payload.loaders.reset();
    auto replaced = pu::upsert_mod_from_payload(list, payload, {"ignored"});
    ASSERT_EQ(replaced.kind, pu::ModUpsertOutcome::Kind::Replaced);  // only the first entry is compared
    // A replacement keeps the entry's id and its own forced versions, so `{"ignored"}` has no
    // effect; that argument serves new entries. The entry is switched on, its file name override
    // is dropped because it belonged to the old file, and name and loader follow the payload.
    EXPECT_EQ(replaced.mod->id, first.id);
    EXPECT_TRUE(replaced.mod->enabled);
    EXPECT_FALSE(replaced.mod->file_name_override);
    EXPECT_FALSE(replaced.mod->display_name);
    EXPECT_FALSE(replaced.mod->associated_loader);
    EXPECT_EQ(replaced.mod->force_include_versions, std::vector<std::string>{"1.19"});
    EXPECT_EQ(std::get<ModSource::Modrinth>(replaced.mod->source.value).version_id, "v2");
}

TEST_F(ProfileMods, PayloadReplacesInPlaceAndUnchangedStillWalksDependencies) {
    const auto id = make_profile();
    // The entry to be replaced stands between two others, so removing it and appending a new one
    // would show as a changed position. It also starts disabled, which lets the test see it
    // switched on.
    add_entries(id, {modrinth_entry("L", "l1"), modrinth_entry("AANobbMI", "v1", false), modrinth_entry("Z", "z1")});
    const auto before = mods(id);
    ASSERT_TRUE(pm::add_mod_from_payload(launcher_.manager(), mods_payload(id, "AANobbMI", "v2"), false));
    auto after = mods(id);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].id, before[1].id);
    EXPECT_TRUE(after[1].enabled);
    EXPECT_EQ(std::get<ModSource::Modrinth>(after[1].source.value).version_id, "v2");
    EXPECT_EQ(stored_mods(id), after);

    // Same file again: nothing saved, but the dependency step asks for the version.
    modrinth_.add_version(mods_version("v2", "AANobbMI", "2024-01-01"));
    // The same payload as before, now with the walk on. The result is Unchanged, yet `v2` has to
    // be fetched, since dependencies may be absent even when the mod itself is there. The version
    // is registered just before because the first call, made without a walk, had no use for it.
    ASSERT_TRUE(pm::add_mod_from_payload(launcher_.manager(), mods_payload(id, "AANobbMI", "v2"), true));
    EXPECT_EQ(mods(id), after);
    EXPECT_EQ(modrinth_.server.requests_to("/v2/version/v2").size(), 1u);

    // A new file from an unsafe address is refused with the profile unchanged.
    auto unsafe = mods_payload(id, "AANobbMI", "v3");
    unsafe.download_url = "http://cdn.example.org/v3.jar";
    auto r = pm::add_mod_from_payload(launcher_.manager(), unsafe, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(mods(id), after);
}

// One parent with four dependencies, one per outcome: `X` is held but off and is switched on, `Y`
// is held and on and is left, `Z` is new and is added, `F` has a version without files and is
// skipped. The fake offers newer versions of `X` and `Y`, which must not come in as second copies.
TEST_F(ProfileMods, DependencyInstallerSwitchesOnKeepsAddsAndSkipsFileless) {
    const auto id = make_profile();
    add_entries(id, {modrinth_entry("X", "x1", false), modrinth_entry("Y", "y1", true)});
    auto parent = mods_version("va", "A", "2024-03-01", {"X", "Y", "Z", "F"});
    modrinth_.add_version(parent);
    modrinth_.add_version(mods_version("x2", "X", "2024-01-01"));
    modrinth_.add_version(mods_version("y2", "Y", "2024-01-01"));
    modrinth_.add_version(mods_version("z1", "Z", "2024-01-01"));
    auto fileless = mods_version("f1", "F", "2024-01-01");
    fileless.files.clear();
    modrinth_.add_version(fileless);
    state_test::ScopedCapture logs;
    // The payload's version id has to be that of the registered parent, because the dependencies
    // are found through that id.
    ASSERT_TRUE(pm::add_mod_from_payload(launcher_.manager(), mods_payload(id, "A", "va"), true));
    const auto now = mods(id);
    EXPECT_TRUE(now[0].enabled);  // X switched on, not added again
    EXPECT_EQ(count_project(id, "X"), 1u);
    EXPECT_EQ(count_project(id, "Y"), 1u);
    EXPECT_EQ(count_project(id, "Z"), 1u);
    EXPECT_EQ(count_project(id, "F"), 0u);
    EXPECT_TRUE(logs->has("Dependency X is installed but disabled, re-enabling instead of adding a second copy"));
    EXPECT_TRUE(logs->has("Dependency Y already installed, skipping"));
    EXPECT_TRUE(logs->has("has no file to install"));
    EXPECT_EQ(stored_mods(id), now);
}

// The cache key of a Modrinth version is the SHA-1 of its file. `vh` has one and is stored as
// `sha-vh`; `vn` has none and must leave no row, since a row without a proper key could be found
// for the wrong file.
TEST_F(ProfileMods, InstalledVersionIsCachedOnlyUnderItsFileHash) {
    const auto id = make_profile();
    auto with_hash = mods_version("vh", "H", "2024-01-01");
    auto without_hash = mods_version("vn", "N", "2024-01-01");
    without_hash.files[0].hashes.sha1.reset();
    modrinth_.add_version(with_hash);
    modrinth_.add_version(without_hash);
    ASSERT_TRUE(pm::add_mod_from_payload(launcher_.manager(), mods_payload(id, "H", "vh"), true));
    ASSERT_TRUE(pm::add_mod_from_payload(launcher_.manager(), mods_payload(id, "N", "vn"), true));
    // Reads the table directly and not through the cache's own functions, so a row under a wrong
    // key is seen as well. The first count shows that there is one row in total, the second that
    // it is the expected one.
    auto pool = state::db::pool_of(launcher_.state().db);
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    auto rows = (*conn)->query_int64("SELECT COUNT(*) FROM cache WHERE data_type = 'modrinth_version'");
    // The query can fail, and it can succeed without a value, so both layers are tested before the
    // number is read.
    ASSERT_TRUE(rows && *rows);
    EXPECT_EQ(**rows, 1);
    auto named = (*conn)->query_int64("SELECT COUNT(*) FROM cache WHERE data_type = 'modrinth_version' AND id = 'sha-vh'");
    EXPECT_EQ(**named, 1);
}

// Three switches of one entry: a version without files is refused, a version without a primary
// file falls back to its first one, and a save that fails is taken back. After each the entry must
// be entirely the old or entirely the new one.
TEST_F(ProfileMods, SwitchToAVersionWithoutFilesLeavesTheEntry) {
    const auto id = make_profile();
    add_entries(id, {modrinth_entry("A", "v1")});
    const auto before = mods(id);
    um::UnifiedVersion version = um::UnifiedVersion::from(mods_version("v2", "A", "2024-01-01"));
    um::UnifiedVersion empty = version;
    empty.files.clear();
    auto r = pm::update_mod_to_unified_version(launcher_.manager(), id, before[0].id, empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: Unified version v2 has no file");
    EXPECT_EQ(mods(id), before);

    version.files[0].primary = false;  // no primary: the first file
    ASSERT_TRUE(pm::update_mod_to_unified_version(launcher_.manager(), id, before[0].id, version));
    const auto after = mods(id)[0];
    EXPECT_EQ(std::get<ModSource::Modrinth>(after.source.value).file_name, "v2.jar");
    EXPECT_EQ(stored_mods(id)[0], after);

    // A save the store refuses puts the entry back: memory holds what the store holds.
    launcher_.sql("CREATE TRIGGER refuse_mod_save BEFORE INSERT ON profile_mods BEGIN SELECT RAISE(ABORT, 'injected'); END");
    // The trigger is created after the good switch, so from here on each insert into the table
    // fails. `v3` is a valid version, hence the error can come just from the store, and the entry
    // in memory has to return to `v2`.
    const auto refused = pm::update_mod_to_unified_version(launcher_.manager(), id, before[0].id,
                                                            um::UnifiedVersion::from(mods_version("v3", "A", "2024-02-01")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(mods(id)[0], after);
}

// ---------------------------------------------------------------------------------------
// The Modrinth version update command

TEST_F(ProfileMods, VersionUpdateRefusalsLeaveTheEntry) {
    // The list holds a CurseForge entry and a Modrinth one, and each row breaks one condition: the
    // entry is not from Modrinth, the version belongs to `B` while the entry is `A`, or no file is
    // marked primary. Unlike `update_mod_to_unified_version`, this command does not fall back to
    // the first file.
    const auto id = make_profile();
    add_entries(id, {curseforge_entry("238222", "4711"), modrinth_entry("A", "v1")});
    const auto before = mods(id);
    auto no_primary = mods_version("v2", "A", "2024-01-01");
    no_primary.files[0].primary = false;
    struct Case {
        base::Uuid mod;
        mr::ModrinthVersion version;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {before[0].id, mods_version("v2", "A", "2024-01-01"),
              "Other error: Mod " + before[0].id.to_string() + " is not a Modrinth mod"},
             {before[1].id, mods_version("v2", "B", "2024-01-01"),
              "Other error: Project ID mismatch for mod " + before[1].id.to_string()},
             {before[1].id, no_primary, "Could not find primary file for Modrinth version 'v2'"},
         }) {
        // The version travels as JSON inside the parameters, as the page sends it. It is written
        // by the record's own writer and parsed again, so the field names are those the command
        // reads.
        auto r = pc::update_modrinth_mod_version(
            {{"profileId", id.to_string()}, {"modInstanceId", c.mod.to_string()}, {"newVersionDetails", nlohmann::json::parse(jr::to_text(c.version))}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(mods(id), before);
}

// The update treats held dependencies differently from an add. `B` is there but disabled: it
// counts as present and stays off. `C` is held from CurseForge, which does not count for a
// Modrinth dependency, so the Modrinth `C` is installed beside it and the list grows from three
// entries to four.
TEST_F(ProfileMods, VersionUpdateCountsDisabledModrinthDependenciesAndInstallsCurseForgeOnes) {
    const auto id = make_profile();
    // Given a loader so that its removal can be seen: the target version lists none, and the old
    // value must not outlive the version it came from.
    Mod a = modrinth_entry("A", "v1");
    a.associated_loader = ModLoader::Fabric;
    add_entries(id, {a, modrinth_entry("B", "b1", false), curseforge_entry("C", "c1")});
    modrinth_.add_version(mods_version("c2", "C", "2024-01-01"));
    auto target = mods_version("v2", "A", "2024-02-01", {"B", "C"});
    target.loaders.clear();
    state_test::ScopedCapture logs;
    auto r = pc::update_modrinth_mod_version({{"profileId", id.to_string()},
                                              {"modInstanceId", a.id.to_string()},
                                              {"newVersionDetails", nlohmann::json::parse(jr::to_text(target))}});
    ASSERT_TRUE(r) << r.error().message();
    const auto now = mods(id);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_FALSE(now[0].associated_loader);  // the version names no loader
    EXPECT_EQ(std::get<ModSource::Modrinth>(now[0].source.value).version_id, "v2");
    EXPECT_FALSE(now[1].enabled);  // present, left as it is
    // New entries are appended, so index 3 is the installed dependency and index 2 still the
    // CurseForge `C`.
    EXPECT_EQ(std::get<ModSource::Modrinth>(now[3].source.value).project_id, "C");
    EXPECT_TRUE(modrinth_.server.requests_to("/v2/project/B/version").empty());
    EXPECT_TRUE(logs->has("Dependency installation complete: 1 installed, 0 failed"));
    EXPECT_EQ(stored_mods(id), now);
}

// ---------------------------------------------------------------------------------------
// Content files

class ContentFiles : public ProfileMods {
protected:
    // Serves two files for the real downloader. The four signature bytes and 18 zero bytes form
    // the 22-byte end record that is a complete zip without entries. The pack's body is plain text
    // and is accepted for the pack types, so it must not be served under a `.jar` name.
    void SetUp() override {
        files_.route("GET", "/pack.zip", fakes::Response::bytes(body_));
        // The downloader checks a jar's zip end record: an empty archive.
        files_.route("GET", "/mod.jar", fakes::Response::bytes(std::string("PK\x05\x06", 4) + std::string(18, '\0')));
    }
    // Calls the command with the parameters a page sends. Values that are not set are passed as
    // JSON null and not left out, so the command has to read null as absent for the hash, the name
    // and the version number.
    Result<nlohmann::json> add(const base::Uuid& id, std::string file, std::string url, std::string type,
                               std::optional<std::string> sha1 = std::nullopt) {
        return pc::add_modrinth_content_to_profile({{"profileId", id.to_string()},
                                                    {"projectId", "p"},
                                                    {"versionId", "v"},
                                                    {"fileName", file},
                                                    {"downloadUrl", url},
                                                    {"fileHashSha1", sha1 ? nlohmann::json(*sha1) : nlohmann::json()},
                                                    {"contentName", nullptr},
                                                    {"versionNumber", nullptr},
                                                    {"projectType", type}});
    }
    // Served as `/pack.zip` and hashed by the folder test; both use this one member, so the
    // expected SHA-1 follows when the text is changed.
    std::string body_ = "PK pack bytes";
    fakes::FakeServer files_;
};

TEST_F(ContentFiles, PacksGoIntoTheirFoldersAndModsIntoTheInstanceMods) {
    const auto id = make_profile();
    const std::string sha1 = utils::hash_utils::calculate_sha1_from_bytes(body_);
    struct Case {
        const char* type;
        const char* folder;
    };
    // The three type names are spelled in different cases on purpose, as the command reads them
    // without regard to case. The name for shaders is `shader`; `shaderpack` is refused, as the
    // next test shows.
    for (const auto& c : std::vector<Case>{{"ResourcePack", "resourcepacks"}, {"shader", "shaderpacks"}, {"DATAPACK", "datapacks"}}) {
        ASSERT_TRUE(add(id, "pack.zip", files_.url("/pack.zip"), c.type, sha1)) << c.type;
        EXPECT_TRUE(fs::is_regular_file(instance(id) / c.folder / "pack.zip")) << c.type;
    }
    // Goes to the function below the command, because the command refuses the type `mod`. It
    // carries no hash, so the file is accepted without a comparison.
    pu::ContentFileRequest mod{id, "p", "v", "mod.jar", files_.url("/mod.jar"), std::nullopt, std::nullopt, std::nullopt,
                               pu::ContentType::Mod};
    auto added = pu::add_content_to_profile(mod, um::ModPlatform::CurseForge);
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_TRUE(fs::is_regular_file(instance(id) / "mods" / "mod.jar"));

    // A wrong SHA-1 leaves nothing behind.
    auto wrong = add(id, "other.zip", files_.url("/pack.zip"), "resourcepack", std::string(40, 'a'));
    // The hash is well formed, 40 characters long, but not that of the served bytes. The download
    // itself succeeds, so the comparison has to come before the file appears under its final name.
    ASSERT_FALSE(wrong);
    EXPECT_FALSE(fs::exists(instance(id) / "resourcepacks" / "other.zip"));
}

// Three refusals that have to come before the first request and before any folder is made: an
// unknown type, a file name that is not a plain one, and a plain `http` address. The checks at the
// end cover the whole test, so a single early download or created folder fails it.
TEST_F(ContentFiles, RefusedKindsNamesAndAddressesTouchNothing) {
    const auto id = make_profile();
    for (const char* type : {"shaderpack", "mod", "modpack"}) {
        auto r = add(id, "pack.zip", files_.url("/pack.zip"), type);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), std::string("Other error: Unsupported content type: ") + type);
    }
    // A step upwards, an absolute path, a subfolder and an empty name. The empty one matters
    // because joined to a folder it gives the folder itself.
    for (const char* name : {"../x.zip", "/a.zip", "a/b.zip", ""}) {
        auto r = add(id, name, files_.url("/pack.zip"), "resourcepack");
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().message().find("Unsafe file name"), std::string::npos) << r.error().message();
    }
    // Built by hand for the same reason as above: through the command, the type `mod` would be
    // refused before the address was looked at.
    pu::ContentFileRequest mod{id, "p", "v", "mod.jar", "http://cdn.example.org/mod.jar", std::nullopt, std::nullopt,
                               std::nullopt, pu::ContentType::Mod};
    auto r = pu::add_content_to_profile(mod, um::ModPlatform::Modrinth);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_TRUE(files_.requests().empty());
    EXPECT_FALSE(fs::exists(instance(id) / "resourcepacks"));
    EXPECT_FALSE(fs::exists(instance(id) / "mods"));
    EXPECT_FALSE(fs::exists(instance(id).parent_path() / "x.zip"));
}

// ---------------------------------------------------------------------------------------
// Importing picked jars

class ImportMods : public ProfileMods {
protected:
    // Writes a picked file into a folder outside the launcher, as a player's download folder would
    // be. The name is taken as given, so it also makes files that are no jars.
    fs::path jar(const std::string& name, const std::string& content) {
        const fs::path p = picks_.path() / name;
        state_test::write_file(p, content);
        return p;
    }
    // Runs the command with the recording app handle in its context. The picked paths are not a
    // parameter: they come from the answer queued with `answer_next_file_dialog`, so a test has to
    // queue it before calling this.
    Result<nlohmann::json> import(const base::Uuid& id) {
        return pc::import_local_mods({{"profileId", id.to_string()}}, commands::CommandContext{"import_local_mods", "main", &app_});
    }
    state_test::TempDir picks_;
    fakes::RecordingAppHandle app_;
};

TEST_F(ImportMods, KnownJarsBecomeEntriesOthersAreCopied) {
    const auto id = make_profile();
    // Unknown jars go where every loader's final list takes them from.
    const fs::path mods_dir = instance(id) / "custom_mods";
    fs::create_directories(mods_dir);
    // The player's own `known.jar` has the name of a jar that Modrinth recognises. A recognised
    // jar becomes an entry and is not copied, so this file must keep its content.
    state_test::write_file(mods_dir / "known.jar", "the user's own");
    state_test::write_file(mods_dir / "taken.jar", "already here");
    state_test::write_file(mods_dir / "off.jar.disabled", "switched off");

    const auto known = jar("known.jar", "known bytes");
    auto version = mods_version("vk", "K", "2024-01-01");
    // The fake finds a version by the hash of its file, so the file gets the SHA-1 of the bytes
    // picked above. This is what makes `known.jar` known and leaves the others unknown.
    version.files[0].hashes.sha1 = utils::hash_utils::calculate_sha1_from_bytes(std::string("known bytes"));
    modrinth_.add_version(version);
    const auto fresh = jar("fresh.jar", "fresh bytes");
    const auto copy = jar("copy-of-fresh.jar", "fresh bytes");
    const auto text = jar("notes.txt", "not a jar");
    const auto taken = jar("taken.jar", "another taken");
    const auto off = jar("off.jar", "the same mod, switched on");
    // Six picks, one for each path: `known` becomes an entry, `fresh` is copied, `copy` has the
    // bytes of `fresh` and is a duplicate, `text` is no jar, `taken` meets a file of its name, and
    // `off` meets the disabled form of its name. The order matters for the duplicate: the first of
    // two equal files is the one that is kept.
    app_.answer_next_file_dialog({known, fresh, copy, text, taken, off});
    state_test::ScopedCapture logs;

    ASSERT_EQ(import(id).value(), nlohmann::json());
    EXPECT_EQ(count_project(id, "K"), 1u);
    EXPECT_EQ(state_test::read_file(mods_dir / "known.jar"), "the user's own");
    EXPECT_EQ(state_test::read_file(mods_dir / "fresh.jar"), "fresh bytes");
    EXPECT_FALSE(fs::exists(mods_dir / "copy-of-fresh.jar"));
    EXPECT_FALSE(fs::exists(mods_dir / "notes.txt"));
    EXPECT_EQ(state_test::read_file(mods_dir / "taken.jar"), "already here");
    // A jar next to its own `.disabled` form would leave the mod in the folder twice, once on and
    // once off, so the disabled file counts as already there.
    EXPECT_FALSE(fs::exists(mods_dir / "off.jar"));
    EXPECT_FALSE(fs::exists(instance(id) / "mods" / "fresh.jar"));
    EXPECT_TRUE(logs->has("Skipping duplicate file selection: copy-of-fresh.jar"));
    EXPECT_TRUE(logs->has("Added as Modrinth: 1, Added as Custom: 1, Skipped (exists/other): 3, Hashing/Path/Lookup Errors: 0"));
    // The hashes are looked up in a single request and not one by one, and the page is told once
    // for the whole import. Both counts would grow with the number of jars if the work moved into
    // the loop.
    EXPECT_EQ(modrinth_.server.requests_to("/v2/version_files").size(), 1u);
    ASSERT_EQ(sink_->events().size(), 1u);
    EXPECT_NE(sink_->events()[0].json.find("\"trigger_profile_update\""), std::string::npos) << sink_->events()[0].json;
}

TEST_F(ImportMods, FailedLookupCopiesEverything) {
    const auto id = make_profile();
    // Replaces the fake's lookup by a server error. The import must not lose the picks: both are
    // copied as unknown jars and the command still succeeds. They are counted twice in the log
    // line, as custom mods and as lookup errors, so the totals there do not add up to the number
    // of picks.
    modrinth_.server.route("POST", "/v2/version_files", fakes::Response::status_only(500));
    app_.answer_next_file_dialog({jar("a.jar", "a"), jar("b.jar", "b")});
    state_test::ScopedCapture logs;
    ASSERT_TRUE(import(id));
    EXPECT_TRUE(fs::exists(instance(id) / "custom_mods" / "a.jar"));
    EXPECT_TRUE(fs::exists(instance(id) / "custom_mods" / "b.jar"));
    EXPECT_TRUE(logs->has("Added as Modrinth: 0, Added as Custom: 2, Skipped (exists/other): 0, Hashing/Path/Lookup Errors: 2"));
}

// A jar is stored as the file it is: a version's secondary file stays that file, and a version
// that lists no file with the jar's hash leaves the jar a local copy.
TEST_F(ImportMods, AJarIsStoredAsTheFileItIs) {
    const auto id = make_profile();
    const std::string secondary_bytes = "the quilt build";
    const auto secondary_sha1 = utils::hash_utils::calculate_sha1_from_bytes(secondary_bytes);
    auto two_builds = mods_version("v2b", "TWO", "2024-01-01");
    // Starts as a copy of the primary file and then gets its own name, address and hash. The
    // picked jar has the bytes of this second file, so an import that took the primary one would
    // store `v2b.jar` and later download the wrong build.
    mr::ModrinthFile other = two_builds.files[0];
    other.filename = "two-quilt.jar";
    other.url = "https://cdn.modrinth.com/data/TWO/versions/v2b/two-quilt.jar";
    std::string upper = secondary_sha1;
    // The cast to `unsigned char` is needed because `std::toupper` is undefined for negative
    // values, which a plain `char` can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    other.hashes.sha1 = upper;  // the platform's letter case does not matter
    other.primary = false;
    two_builds.files.push_back(other);
    modrinth_.add_version(two_builds);
    // An answer whose version does not list the jar's file.
    const std::string stray_bytes = "answered oddly";
    // Its file has the hash `sha-vodd`, which is not that of the stray jar, so the answer names a
    // version without saying which of its files the jar is.
    auto odd = mods_version("vodd", "ODD", "2024-01-01");
    // The answer is written out because the fake, which searches by file hash, would not pair the
    // stray jar with `ODD`. The keys are the lower-case hashes the import sends, while the file
    // inside is listed in upper case.
    modrinth_.server.route("POST", "/v2/version_files",
                           fakes::Response::json(nlohmann::json{
                               {secondary_sha1, nlohmann::json::parse(jr::to_text(two_builds))},
                               {utils::hash_utils::calculate_sha1_from_bytes(stray_bytes), nlohmann::json::parse(jr::to_text(odd))}}
                                                     .dump()));
    app_.answer_next_file_dialog({jar("picked-two.jar", secondary_bytes), jar("stray.jar", stray_bytes)});
    ASSERT_TRUE(import(id));
    const auto now = mods(id);
    ASSERT_EQ(now.size(), 1u);
    const auto& source = std::get<ModSource::Modrinth>(now[0].source.value);
    EXPECT_EQ(source.file_name, "two-quilt.jar");
    EXPECT_EQ(source.download_url, other.url);
    // The hash is stored in the lower-case form computed from the jar and not in the platform's
    // spelling.
    EXPECT_EQ(source.file_hash_sha1, secondary_sha1);
    EXPECT_EQ(state_test::read_file(instance(id) / "custom_mods" / "stray.jar"), stray_bytes);
    EXPECT_EQ(count_project(id, "ODD"), 0u);
}

TEST_F(ImportMods, CancelledDialogReadsNothing) {
    // No profile has this id, so an import that looked up the profile before the dialog would fail
    // here. `value()` throws on an error, which makes the comparison below a check for success
    // too.
    const auto unknown = base::Uuid::new_v4();  // would fail any profile lookup
    app_.answer_next_file_dialog({});
    EXPECT_EQ(import(unknown).value(), nlohmann::json());
    EXPECT_EQ(import(unknown).value(), nlohmann::json());  // no answer queued: the shell's empty list
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_TRUE(modrinth_.server.requests().empty());
}

// ---------------------------------------------------------------------------------------
// custom_mods

class CustomMods : public ProfileMods {
protected:
    fs::path folder(const base::Uuid& id) { return instance(id) / "custom_mods"; }
    // Takes the name of the switched-on form, `a.jar`, in both directions; the command adds or
    // removes `.disabled` itself.
    Result<nlohmann::json> set(const base::Uuid& id, const std::string& name, bool enabled) {
        return pc::set_custom_mod_enabled({{"profileId", id.to_string()}, {"filename", name}, {"enabled", enabled}});
    }
    Result<nlohmann::json> remove(const base::Uuid& id, const std::string& name) {
        return pc::delete_custom_mod({{"profileId", id.to_string()}, {"filename", name}});
    }
};

TEST_F(CustomMods, ListsOnlyJarsAndSwitchedOffJars) {
    const auto id = make_profile();
    // The first call finds no folder. It has to answer an empty array and leave the folder made,
    // which the files written next rely on.
    auto first = profile_test::plain(pc::get_custom_mods({{"profileId", id.to_string()}}));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, nlohmann::json::array());
    ASSERT_TRUE(fs::is_directory(folder(id)));

    // Two of these are listed, `a.jar` and `b.jar.disabled`. A leading dot, an upper-case ending,
    // another type, `.disabled` without `.jar` before it and a doubled `.disabled` are left out.
    for (const char* f : {"a.jar", "b.jar.disabled", ".c.jar", "d.JAR", "e.zip", "f.disabled", "g.jar.disabled.disabled"})
        state_test::write_file(folder(id) / f, "x");
    // Names that fit but are no regular files: a folder, a link to nothing and a named pipe.
    // Opening a pipe for reading waits until somebody writes, so a listing that opened its
    // candidates would hang here; the type has to be checked first.
    fs::create_directories(folder(id) / "h.jar");
    fs::create_symlink(folder(id) / "gone.jar", folder(id) / "dangling.jar");
    ASSERT_EQ(::mkfifo((folder(id) / "y.jar").c_str(), 0600), 0);

    auto listed = profile_test::plain(pc::get_custom_mods({{"profileId", id.to_string()}}));
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> names;
    // Folds the two fields into one text, so `b.jar.disabled` is expected as `b.jar off`: the name
    // is given without the suffix and the state stands apart from it.
    for (const auto& e : *listed) names.push_back(e["filename"].get<std::string>() + (e["is_enabled"].get<bool>() ? "" : " off"));
    // A directory is read in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "b.jar off"}));
    for (const auto& e : *listed) {
        if (e["filename"] == "b.jar") {
            // The path, unlike the name, keeps the suffix, as it has to lead to the file on disk.
            EXPECT_TRUE(e["path"].get<std::string>().ends_with("b.jar.disabled"));
        }
    }
}

TEST_F(CustomMods, RenameTable) {
    const auto id = make_profile();
    fs::create_directories(folder(id));
    state_test::write_file(folder(id) / "a.jar", "a");
    state_test::write_file(folder(id) / "b.jar.disabled", "b");
    struct Case {
        std::string name;
        bool enabled;
        std::vector<std::string> after;  // present names of that mod afterwards
        std::optional<std::string> error;
    };
    // The rows run in order on the same two files, and each starts from what the one before left.
    // `a.jar` is switched on while on, off, off again and on again, so asking for the state a mod
    // already has must succeed without a change. A new row in the middle changes the start of
    // those after it.
    const std::vector<Case> cases{
        {"a.jar", true, {"a.jar"}, std::nullopt},
        {"a.jar", false, {"a.jar.disabled"}, std::nullopt},
        {"a.jar", false, {"a.jar.disabled"}, std::nullopt},
        {"a.jar", true, {"a.jar"}, std::nullopt},
        {"b.jar", false, {"b.jar.disabled"}, std::nullopt},
        {"b.jar", true, {"b.jar"}, std::nullopt},
        {"b.jar.disabled", true, {"b.jar"}, "Other error: Invalid filename provided to set_custom_mod_enabled: b.jar.disabled"},
        {"none.jar", true, {}, "Other error: Custom mod file not found: none.jar in "},
        {"../a.jar", false, {"a.jar"}, "Other error: Unsafe file name '../a.jar'"},
    };
    for (const auto& c : cases) {
        auto r = set(id, c.name, c.enabled);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            // Compares the beginning only, because the message for a missing file ends with the
            // folder, which differs in each run.
            EXPECT_TRUE(r.error().message().starts_with(*c.error)) << r.error().message();
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        }
        for (const auto& present : c.after) EXPECT_TRUE(fs::exists(folder(id) / present)) << c.name << " " << present;
    }
    // With both forms present, switching off would replace the other file: refused.
    state_test::write_file(folder(id) / "a.jar.disabled", "older");
    // `a.jar` is on and its disabled name is taken by another file. A rename replaces an existing
    // target on POSIX systems, so the command has to look first. The contents `a` and `older` are
    // different to prove that neither file was touched.
    auto both = set(id, "a.jar", false);
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().message().find("a.jar.disabled"), std::string::npos);
    EXPECT_EQ(state_test::read_file(folder(id) / "a.jar"), "a");
    EXPECT_EQ(state_test::read_file(folder(id) / "a.jar.disabled"), "older");
}

TEST_F(CustomMods, DeleteMovesToTheTrash) {
    const auto id = make_profile();
    fs::create_directories(folder(id));
    state_test::write_file(folder(id) / "x.jar", "on");
    state_test::write_file(folder(id) / "x.jar.disabled", "off");
    // With both forms present, the name without the suffix means the switched-on file; the
    // disabled one must stay. One file in the trash shows that the jar was moved there and not
    // erased.
    ASSERT_TRUE(remove(id, "x.jar"));
    EXPECT_FALSE(fs::exists(folder(id) / "x.jar"));
    EXPECT_EQ(state_test::read_file(folder(id) / "x.jar.disabled"), "off");
    EXPECT_EQ(launcher_.trashed("files"), 1u);

    // Uses a profile id that does not exist: the answer is still about the name, so the name is
    // checked before the profile is looked up.
    auto disabled_name = remove(base::Uuid::new_v4(), "x.jar.disabled");
    ASSERT_FALSE(disabled_name);
    EXPECT_EQ(disabled_name.error().message(), "Other error: Invalid filename provided to delete_custom_mod: x.jar.disabled");
    auto outside = remove(id, "../x.jar");
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().message().find("Unsafe file name"), std::string::npos);
    auto missing = remove(id, "y.jar");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Profile error: Custom mod y.jar in profile " + id.to_string());
}

// ---------------------------------------------------------------------------------------
// Mod list commands

TEST_F(ProfileMods, PackModCommandReadsTheLoaderInAnyCase) {
    const auto id = make_profile();
    // Sends the same request with a different loader text. `FABRIC` is accepted, as case does not
    // matter, while `fabric ` with a space at its end is refused, as the text is not trimmed.
    auto call = [&](const std::string& loader) {
        return pc::set_tandel_mod_status({{"profileId", id.to_string()}, {"packId", "pack"}, {"modId", "sodium"},
                                          {"gameVersion", "1.20.1"}, {"loaderStr", loader}, {"disabled", true}});
    };
    ASSERT_TRUE(call("FABRIC"));
    // The reference stays valid: bound to a member of the returned copy, it keeps that copy alive
    // to the end of the scope. It shows the profile as it was after the first call and does not
    // follow later changes.
    const auto& off = profile(id).disabled_tandel_mods_detailed;
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off.begin()->loader, ModLoader::Fabric);
    auto r = call("fabric ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: Invalid mod loader: fabric ");

    add_entries(id, {modrinth_entry("A", "v1")});
    const auto mod = mods(id)[0].id;
    ASSERT_TRUE(pc::set_profile_mod_enabled({{"profileId", id.to_string()}, {"modId", mod.to_string()}, {"enabled", false}}));
    EXPECT_FALSE(stored_mods(id)[0].enabled);
    ASSERT_TRUE(pc::delete_mod_from_profile({{"profileId", id.to_string()}, {"modId", mod.to_string()}}));
    EXPECT_TRUE(stored_mods(id).empty());
    // The second removal of the same entry must be an error that names both ids, and not a silent
    // success, so a page working from an old list learns about it.
    auto again = pc::delete_mod_from_profile({{"profileId", id.to_string()}, {"modId", mod.to_string()}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(),
              "Other error: Mod with ID " + mod.to_string() + " not found in profile " + id.to_string());
}

// ---------------------------------------------------------------------------------------
// Records

TEST(LocalContentRecords, JsonForms) {
    pu::LocalContentItem item;
    item.filename = "a.jar";
    item.path_str = "/x/a.jar";
    item.curseforge_info = pu::GenericCurseForgeInfo{"238222", "4711", "JEI", "1.0", std::nullopt, std::nullopt, 123};
    // Fields without a value are written as null and not left out, so the size is 17 although this
    // item sets just a few of them.
    const auto value = nlohmann::json::parse(jr::to_text(item));
    ASSERT_EQ(value.size(), 17u);
    const std::vector<std::string> keys{"filename",    "path_str",   "sha1_hash",     "file_size",   "is_disabled",
                                        "is_directory", "content_type", "modrinth_info", "curseforge_info", "platform",
                                        "source_type", "tandel_info", "fallback_version", "id", "associated_loader",
                                        "modpack_origin", "updates_enabled"};
    std::vector<std::string> written;
    // Parsed a second time because `nlohmann::json` sorts its keys by name. `ordered_json` keeps
    // them as written, and the order is part of what is checked.
    const auto ordered = nlohmann::ordered_json::parse(jr::to_text(item));
    for (const auto& [k, v] : ordered.items()) written.push_back(k);
    EXPECT_EQ(written, keys);
    EXPECT_TRUE(value["modrinth_info"].is_null());
    EXPECT_TRUE(value["platform"].is_null());
    EXPECT_EQ(value["content_type"], "Mod");
    EXPECT_EQ(value["curseforge_info"]["project_id"], "238222");
    EXPECT_EQ(value["curseforge_info"]["file_id"], "4711");
    EXPECT_EQ(value["curseforge_info"]["fingerprint"], 123);

    auto read = [](const std::string& text) { return jr::from_text<pu::LocalContentItem>(text); };
    // Ends right after the colon of `content_type`, so each use below supplies the value and the
    // closing brace. The field `extra` is unknown to the record, which shows that unknown fields
    // are passed over.
    const std::string base = R"({"filename":"a","path_str":"p","file_size":1,"is_disabled":false,"is_directory":false,"extra":1,"content_type":)";
    EXPECT_EQ(read(base + R"("Mod"})").value().content_type, pu::ContentType::Mod);
    // A variant without data is read in two forms, as the plain text `"Mod"` and as an object with
    // the variant as its key and null as the value. The name has to match in case, so `mod` is
    // refused.
    EXPECT_EQ(read(base + R"({"Mod":null}})").value().content_type, pu::ContentType::Mod);
    auto lower = read(base + R"("mod"})");
    ASSERT_FALSE(lower);
    EXPECT_NE(lower.error().message().find("unknown variant `mod`"), std::string::npos);
    // The same item without `file_size`. Fields that can be null may be absent, as the reads above
    // show, but a required one must be reported by its name and not filled with zero.
    auto no_size = jr::from_text<pu::LocalContentItem>(
        R"({"filename":"a","path_str":"p","is_disabled":false,"is_directory":false,"content_type":"Mod"})");
    ASSERT_FALSE(no_size);
    EXPECT_NE(no_size.error().message().find("missing field `file_size`"), std::string::npos);

    // `cache_behaviour` is left out and has to take its default, so callers that do not know the
    // field keep working.
    auto params = jr::from_text<pu::LoadItemsParams>(
        R"({"profile_id":"6f9d1b02-7a55-4cde-9a1f-3f6c2f0e0b11","content_type":"ShaderPack","calculate_hashes":true,"fetch_modrinth_data":false})");
    ASSERT_TRUE(params);
    EXPECT_EQ(params->cache_behaviour, state::CacheBehaviour::StaleWhileRevalidate);

    // Here the optional loaders are absent and must stay unset rather than become an empty list;
    // the add test above shows that the two can mean different things, as they do for game
    // versions.
    auto payload = jr::from_text<commands::content_command::InstallContentPayload>(
        R"({"profile_id":"6f9d1b02-7a55-4cde-9a1f-3f6c2f0e0b11","project_id":"p","version_id":"v","file_name":"f.jar",)"
        R"("download_url":"https://x/f.jar","content_type":"Mod","source":"CurseForge","file_fingerprint":7})");
    ASSERT_TRUE(payload) << payload.error().message();
    EXPECT_EQ(payload->source, um::ModPlatform::CurseForge);
    EXPECT_EQ(payload->file_fingerprint, 7u);
    EXPECT_FALSE(payload->loaders);
}

}  // namespace
