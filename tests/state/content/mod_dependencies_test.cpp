// Required dependency resolution: the version choice as a table, and the breadth-first walk
// against FakeModrinth and FakeCurseForge on 127.0.0.1 (listings, seen keys, titles, and the
// dependencies that cannot be resolved).
#include "state/content/mod_dependencies.hpp"

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace depresolve {

namespace md = state::mod_dependencies;
namespace um = integrations::unified_mod;
namespace mr = integrations::modrinth;
using fakes::Response;
using fakes::curseforge::Json;
using tandel_logging::Level;

// The id doubles as version number, and the default game version is the 1.20.1 the table below
// asks for, so a case passes its own list only to make a version incompatible.
um::UnifiedVersion uv(std::string id, std::string date, std::vector<std::string> game_versions = {"1.20.1"}) {
    um::UnifiedVersion v;
    v.id = id;
    v.name = "Name " + id;
    v.version_number = id;
    v.date_published = std::move(date);
    v.game_versions = std::move(game_versions);
    return v;
}

// The cases pin down the order of the choice: a listed pin first, then the newest compatible
// version up to the cutoff, then the newest compatible one of any date, and last the newest that
// fits no game version. For instance, with the cutoff in mid April, "mar" wins over the newer
// "jun".
TEST(PickVersion, PinsDatesAndGameVersions) {
    struct Case {
        const char* what;
        std::vector<um::UnifiedVersion> versions;
        std::optional<std::string> pin;
        std::optional<std::string> chosen;  // id
    };
    // A bare date on purpose. As text, "2024-04-15T00:00:00Z" is this string with more behind it,
    // so it sorts after the cutoff and counts as too new, and "d" of the day before is chosen.
    const std::string cutoff = "2024-04-15";
    const std::vector<Case> cases = {
        {"pin listed wins over a newer compatible one",
         {uv("a", "2024-01-01"), uv("b", "2024-03-01")}, "a", "a"},
        {"pin not listed falls back to the dates",
         {uv("a", "2024-01-01"), uv("b", "2024-03-01")}, "zz", "b"},
        {"newest no later than the cutoff",
         {uv("jan", "2024-01-01"), uv("mar", "2024-03-01"), uv("jun", "2024-06-01")}, std::nullopt, "mar"},
        {"all newer: the newest compatible",
         {uv("may", "2024-05-01"), uv("jul", "2024-07-01"), uv("other", "2024-08-01", {"1.19.2"})}, std::nullopt, "jul"},
        {"none lists the game version: the newest overall",
         {uv("x", "2024-01-01", {"1.19"}), uv("y", "2024-02-01", {"1.18"}), uv("w", "2023-12-01", {})}, std::nullopt, "y"},
        {"equal dates: the later in the list",
         {uv("first", "2024-02-01"), uv("second", "2024-02-01"), uv("old", "2023-01-01")}, std::nullopt, "second"},
        {"dates compare as text", {uv("t", "2024-04-15T00:00:00Z"), uv("d", "2024-04-14")}, std::nullopt, "d"},
        {"empty list", {}, "a", std::nullopt},
    };
    // One capture serves the whole table, so it has to be cleared in each round or the pin count
    // of one case would run into the next.
    state_test::ScopedCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        const auto* chosen = md::pick_version(c.versions, c.pin, "1.20.1", cutoff);
        // A pin the listing lacks is named, once.
        const bool missed = c.pin && !c.versions.empty() && c.chosen != c.pin;
        // With pin "zz" the choice is "b", so one line is due. With the empty list nothing is
        // logged although a pin is given, because there was no listing to miss it in.
        EXPECT_EQ(log->count("Pinned dependency version"), missed ? 1 : 0);
        // The empty list yields a null pointer. The round ends here, since the checks below read
        // through the pointer.
        if (!c.chosen) {
            EXPECT_EQ(chosen, nullptr);
            continue;
        }
        // An ASSERT and not an EXPECT: it leaves the test before the next line would dereference
        // null.
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->id, *c.chosen);
    }
}

// The title wins once it is set. Until then the name of the chosen version stands in, here "Name
// v" as uv() builds it.
TEST(ResolvedDependencyName, TitleElseVersionName) {
    md::ResolvedDependency dep{"p", uv("v", "2024-01-01"), std::nullopt};
    EXPECT_EQ(dep.display_name(), "Name v");
    dep.title = "Project";
    EXPECT_EQ(dep.display_name(), "Project");
}

// A dependency as it hangs on a Modrinth version, naming a project and no particular version. The
// fields go by position, so the order matters.
mr::ModrinthDependency needs(std::string project, mr::ModrinthDependencyType type = mr::ModrinthDependencyType::Required) {
    return mr::ModrinthDependency{std::nullopt, std::move(project), std::nullopt, type};
}

// A version for the fake to list. Its dependencies are what the walk finds one level further down
// if it chooses this version; without them the branch ends here.
mr::ModrinthVersion version_of(std::string project, std::string id, std::string date,
                               std::vector<mr::ModrinthDependency> deps = {}) {
    auto v = fakes::FakeModrinth::version(std::move(id), std::move(project), "sha-" + project + date);
    v.date_published = std::move(date);
    v.dependencies = std::move(deps);
    return v;
}

// A dependency as the caller hands it to the walk. The project is optional so that a test can name
// a version alone, through the pin, or nothing at all.
um::UnifiedDependency dep(std::optional<std::string> project, um::UnifiedDependencyType type = um::UnifiedDependencyType::Required,
                          std::optional<std::string> pin = std::nullopt) {
    return um::UnifiedDependency{std::move(project), std::move(pin), std::nullopt, type};
}

// Writes each result as "project@version" in the order resolved, so one comparison checks the
// choice of versions and the order of the walk.
std::vector<std::string> resolved_ids(const md::DependencyResolution& r) {
    std::vector<std::string> out;
    for (const auto& d : r.resolved) out.push_back(d.project_id + "@" + d.version.id);
    return out;
}

// GoogleTest builds a new fixture for each test, so the fake's catalogue, the seen keys and the
// captured log start empty every time.
class DependencyWalk : public ::testing::Test {
protected:
    // Holds the parent date, loader and game version constant for these tests. The seen set is the
    // fixture's and outlives the call, so a second resolve() in one test skips what the first one
    // met. The budget is the number of levels walked.
    md::DependencyResolution resolve(const std::vector<um::UnifiedDependency>& deps, std::uint8_t budget = 20,
                                     um::ModPlatform platform = um::ModPlatform::Modrinth) {
        return md::resolve_required_dependencies_seen(deps, "2024-04-15", platform, "fabric", "1.20.1", budget, seen);
    }
    // Counts version listings by the end of their path, which keeps title requests out of the
    // number.
    std::size_t listings() const {
        std::size_t n = 0;
        for (const auto& r : modrinth.server.requests())
            if (r.path.ends_with("/version")) ++n;
        return n;
    }

    fakes::FakeModrinth modrinth;
    std::unordered_set<std::string> seen;
    state_test::ScopedCapture log;
};

// B leads to the two things that matter: a way back to A, which must be cut, and a way on to C,
// which must be followed. The versions of B and C differ in date, so the result also shows the
// cutoff at work inside the walk.
TEST_F(DependencyWalk, RequiredOnlyOnceEachWithListingFiltersAndTitles) {
    // A (being installed) requires B; B requires A back, and C.
    modrinth.add_version(version_of("B", "b-old", "2024-01-01"));
    // The version that should win: newer than b-old and, unlike b-new from June, not past the
    // parent date. It alone carries dependencies, so C in the result shows that the walk follows
    // the chosen version.
    modrinth.add_version(version_of("B", "b1", "2024-03-01", {needs("A"), needs("C")}));
    modrinth.add_version(version_of("B", "b-new", "2024-06-01"));
    modrinth.add_version(version_of("C", "c1", "2024-01-01"));
    modrinth.add_version(version_of("C", "c2", "2024-02-01"));
    // A and the three projects below are on the fake, so their absence from the result comes from
    // the walk's own rules and not from an empty listing.
    modrinth.add_version(version_of("A", "a1", "2024-01-01"));
    for (const char* opt : {"Opt", "Emb", "Inc"}) modrinth.add_version(version_of(opt, std::string(opt) + "1", "2024-01-01"));
    // Only B gets a project record. C has none, so its display name falls back to that of its
    // version.
    auto b = fakes::FakeModrinth::project("B", "bee");
    b.title = "Bee Library";
    modrinth.add_project(b);
    // This entry stands for the mod being installed. Without it the walk would take B's dependency
    // on A as one more project to resolve.
    seen.insert(md::seen_key(um::ModPlatform::Modrinth, "A"));

    const auto r = resolve({dep("B"), dep("Opt", um::UnifiedDependencyType::Optional),
                            dep("Emb", um::UnifiedDependencyType::Embedded),
                            dep("Inc", um::UnifiedDependencyType::Incompatible)});

    // B comes before C because a project is resolved before those its version asks for.
    EXPECT_EQ(resolved_ids(r), (std::vector<std::string>{"B@b1", "C@c2"}));
    EXPECT_TRUE(r.unresolved.empty());
    ASSERT_EQ(r.resolved.size(), 2u);
    EXPECT_EQ(r.resolved[0].title, "Bee Library");
    EXPECT_EQ(r.resolved[0].display_name(), "Bee Library");
    EXPECT_EQ(r.resolved[1].display_name(), "Version c2");
    // One listing per resolved project; optional, embedded and incompatible ones never asked.
    for (const char* never : {"A", "Opt", "Emb", "Inc"})
        EXPECT_TRUE(modrinth.server.requests_to(std::string("/v2/project/") + never + "/version").empty()) << never;
    const auto listing = modrinth.server.requests_to("/v2/project/B/version");
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].param("loaders"), R"(["fabric"])");
    EXPECT_EQ(listing[0].param("game_versions"), R"(["1.20.1"])");
    // Dependencies passed over for their type leave no key, so Opt, Emb and Inc are missing here.
    EXPECT_EQ(seen, (std::unordered_set<std::string>{"Modrinth:A", "Modrinth:B", "Modrinth:C"}));
    // Candidates counts what the listing returned, the one past the parent date included. The
    // chosen version appears by its number, "1.0.b1", not by its id.
    EXPECT_TRUE(log->has("[dep-resolve] B pin=None parent_date=2024-04-15 candidates=3 -> chosen=\"1.0.b1\""));

    // The same seen set again: nothing is asked, nothing comes back.
    const auto before = modrinth.server.request_count();
    const auto again = resolve({dep("B")});
    EXPECT_TRUE(again.resolved.empty() && again.unresolved.empty());
    EXPECT_EQ(modrinth.server.request_count(), before);
}

// Nothing is seeded here: the walk itself has to remember B when A asks for it again, or it would
// go round until the depth budget ran out.
TEST_F(DependencyWalk, ACycleResolvesEachProjectOnce) {
    modrinth.add_version(version_of("A", "a1", "2024-01-01", {needs("B")}));
    modrinth.add_version(version_of("B", "b1", "2024-01-01", {needs("A")}));
    const auto r = resolve({dep("B")});
    EXPECT_EQ(resolved_ids(r), (std::vector<std::string>{"B@b1", "A@a1"}));
    EXPECT_EQ(listings(), 2u);
}

TEST_F(DependencyWalk, WhatCannotBeResolvedComesBackBesideTheResolved) {
    // Depth budget 2: L1 and M1 at the first level, L2 and M2 at the second; the third level
    // (two queue entries) is dropped.
    modrinth.add_version(version_of("L1", "l1", "2024-01-01", {needs("L2")}));
    modrinth.add_version(version_of("L2", "l2", "2024-01-01", {needs("L3")}));
    modrinth.add_version(version_of("L3", "l3", "2024-01-01"));
    modrinth.add_version(version_of("M1", "m1", "2024-01-01", {needs("M2")}));
    modrinth.add_version(version_of("M2", "m2", "2024-01-01", {needs("L3"), needs("M3")}));
    modrinth.add_project(fakes::FakeModrinth::project("Empty", "empty"));  // lists no version
    // This route makes the listing itself fail, which has to be told apart from "Empty", whose
    // listing works and has nothing in it.
    modrinth.server.route("GET", "/v2/project/Broken/version", Response::json(R"({"error":"down"})", 500));

    // The three that fail stand between L1 and M1, so M1 in the result shows that a failure does
    // not end the walk.
    const auto r = resolve({dep("L1"), dep("Empty"), dep(std::nullopt, um::UnifiedDependencyType::Required, "pinned"),
                            dep("Broken"), dep("M1")},
                           2);

    // Level by level: both projects of the first level come before L2 and M2. A depth-first walk
    // would give L1, L2, M1, M2.
    EXPECT_EQ(resolved_ids(r), (std::vector<std::string>{"L1@l1", "M1@m1", "L2@l2", "M2@m2"}));
    // Three failures of the first level in the order given, then L3 and M3 from the level that was
    // dropped.
    ASSERT_EQ(r.unresolved.size(), 5u);
    EXPECT_EQ(r.unresolved[0].project_id, "Empty");
    EXPECT_EQ(r.unresolved[0].reason, md::UnresolvedReason::NoCompatibleVersion);
    EXPECT_EQ(r.unresolved[1].project_id, std::nullopt);
    // With no project to name, the version id is what lets the caller say which dependency is
    // meant.
    EXPECT_EQ(r.unresolved[1].version_id, "pinned");
    EXPECT_EQ(r.unresolved[1].reason, md::UnresolvedReason::NoProjectId);
    EXPECT_EQ(r.unresolved[2].project_id, "Broken");
    EXPECT_EQ(r.unresolved[2].reason, md::UnresolvedReason::ListingFailed);
    ASSERT_TRUE(r.unresolved[2].error);
    EXPECT_NE(r.unresolved[2].error->find("500"), std::string::npos) << *r.unresolved[2].error;
    // L3 is met in both dropped entries and listed once.
    EXPECT_EQ(r.unresolved[3].project_id, "L3");
    EXPECT_EQ(r.unresolved[3].reason, md::UnresolvedReason::TooDeep);
    EXPECT_EQ(r.unresolved[4].project_id, "M3");
    EXPECT_EQ(r.unresolved[4].reason, md::UnresolvedReason::TooDeep);
    // One line for each dropped entry, not for each dependency: L2 left {L3} and M2 left {L3, M3},
    // which makes two lines for three names.
    EXPECT_EQ(log->count("Dependency chain too deep, stopping here"), 2);
    EXPECT_EQ(log->count("No compatible version found for dependency 'Empty'"), 1);
    EXPECT_EQ(log->count("Failed to get versions for dependency 'Broken': "), 1);
    EXPECT_TRUE(modrinth.server.requests_to("/v2/project/L3/version").empty());
    // A project dropped for depth is not marked as seen, so a later walk with the same set can
    // still resolve it from a higher level.
    EXPECT_FALSE(seen.contains("Modrinth:L3"));
}

// A project the caller holds is neither asked about nor walked below; a graph wider than the
// project budget ends there.
TEST_F(DependencyWalk, HeldProjectsAreNotAskedAndTheProjectBudgetEndsAWalk) {
    // H has a dependency of its own, so that walking below a held project would show up as a
    // request for BelowHeld.
    modrinth.add_version(version_of("H", "h1", "2024-01-01", {needs("BelowHeld")}));
    modrinth.add_version(version_of("BelowHeld", "bh1", "2024-01-01"));
    modrinth.add_version(version_of("N", "n1", "2024-01-01"));
    const auto held = [](const std::string& project) { return project == "H"; };
    const auto r = md::resolve_required_dependencies_seen({dep("H"), dep("N")}, "2024-04-15", um::ModPlatform::Modrinth, "fabric",
                                                          "1.20.1", 20, seen, held);
    EXPECT_EQ(resolved_ids(r), (std::vector<std::string>{"N@n1"}));
    // Held projects come back in a list of their own, so the caller can tell them from those newly
    // resolved.
    EXPECT_EQ(r.held, (std::vector<std::string>{"H"}));
    EXPECT_TRUE(modrinth.server.requests_to("/v2/project/H/version").empty());
    EXPECT_TRUE(modrinth.server.requests_to("/v2/project/BelowHeld/version").empty());

    // Three projects more than the budget, all on one level, so that the depth budget plays no
    // part.
    std::vector<um::UnifiedDependency> wide;
    for (std::size_t i = 0; i < md::kMaxDependencyProjects + 3; ++i) wide.push_back(dep("wide" + std::to_string(i)));
    // The listing for N above would otherwise count towards the total below.
    modrinth.server.clear_requests();
    const auto capped = resolve(wide);
    EXPECT_EQ(listings(), md::kMaxDependencyProjects);
    ASSERT_EQ(capped.unresolved.size(), md::kMaxDependencyProjects + 3);  // none of them is listed on the fake
    std::size_t too_many = 0;
    for (const auto& u : capped.unresolved) too_many += u.reason == md::UnresolvedReason::TooMany ? 1 : 0;
    // The surplus of three is reported with its own reason. The projects within the budget were
    // asked about and failed for another one.
    EXPECT_EQ(too_many, 3u);
    EXPECT_EQ(md::describe(md::UnresolvedReason::TooMany), "too many dependencies");
}

// A dependency named by its version alone, listed 2,000 times, is answered once, asking
// nothing; so is one naming nothing at all.
TEST_F(DependencyWalk, VersionOnlyDependenciesAreAnsweredOncePerVersion) {
    std::vector<um::UnifiedDependency> deps;
    for (int i = 0; i < 2000; ++i) {
        deps.push_back(dep(std::nullopt, um::UnifiedDependencyType::Required, "v-only"));
        // Even rounds name nothing and odd rounds name "v-other". The typed empty optional gives
        // both branches of the conditional a common type.
        deps.push_back(dep(std::nullopt, um::UnifiedDependencyType::Required, i % 2 ? "v-other" : std::optional<std::string>()));
    }
    const auto r = resolve(deps);
    EXPECT_EQ(modrinth.server.request_count(), 0u);
    // The 4,000 entries come down to three, in order of first appearance: "v-only" and the
    // nameless one from round 0, "v-other" from round 1.
    ASSERT_EQ(r.unresolved.size(), 3u);
    EXPECT_EQ(r.unresolved[0].version_id, "v-only");
    EXPECT_EQ(r.unresolved[1].version_id, std::nullopt);
    EXPECT_EQ(r.unresolved[2].version_id, "v-other");
    for (const auto& u : r.unresolved) EXPECT_EQ(u.reason, md::UnresolvedReason::NoProjectId);
}

TEST_F(DependencyWalk, CurseForgeIdsAreListedAndTitledOnlyWhenNumeric) {
    fakes::FakeCurseForge curseforge;
    Json file = fakes::curseforge::file_value(61, 306612, 1);
    // Emptied so that the walk ends at this file and the single listing checked below is the whole
    // of it.
    file["dependencies"] = Json::array();
    curseforge.set_mod_files(306612, Json{{"data", Json::array({file})},
                                          {"pagination", {{"index", 0}, {"pageSize", 50}, {"resultCount", 1}, {"totalCount", 1}}}}
                                         .dump());
    Json mod = fakes::curseforge::mod_value(306612);
    mod["name"] = "Fabric Things";
    curseforge.add_mod(mod.dump());

    // The id that is no number goes first, so the numeric one behind it also shows that the
    // failure does not stop the walk.
    const auto r = resolve({dep("abc"), dep("306612")}, 20, um::ModPlatform::CurseForge);

    ASSERT_EQ(r.resolved.size(), 1u);
    EXPECT_EQ(r.resolved[0].version.id, "61");
    EXPECT_EQ(r.resolved[0].display_name(), "Fabric Things");
    ASSERT_EQ(r.unresolved.size(), 1u);
    EXPECT_EQ(r.unresolved[0].project_id, "abc");
    EXPECT_EQ(r.unresolved[0].reason, md::UnresolvedReason::ListingFailed);
    ASSERT_TRUE(r.unresolved[0].error);
    EXPECT_NE(r.unresolved[0].error->find("Invalid CurseForge project ID: abc"), std::string::npos);
    const auto files = curseforge.requests_to("/v1/mods/306612/files");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].param("gameVersion"), "1.20.1");
    // The loader goes in as the name "fabric" and reaches CurseForge as the number 4.
    EXPECT_EQ(files[0].param("modLoaderType"), "4");
    const auto titles = curseforge.requests_to("/v1/mods");
    ASSERT_EQ(titles.size(), 1u);
    // The title request carries the id as a number, and "abc" is left out of it.
    EXPECT_EQ(Json::parse(titles[0].body).at("modIds"), Json::array({306612}));
    // A dependency whose listing failed still counts as seen, unlike one dropped for depth. The
    // platform in the key keeps equal ids of two platforms apart.
    EXPECT_TRUE(seen.contains("CurseForge:abc"));
    EXPECT_EQ(modrinth.server.request_count(), 0u);
}

}  // namespace depresolve
}  // namespace
