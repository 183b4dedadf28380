// Search, version lists and modpack version lists on both platforms against FakeModrinth and
// FakeCurseForge: what each request carries, and how answers become platform-neutral records.
#include "integrations/unified_content.hpp"

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "state/content_cache/content_cache_fixture.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace ucontent {

namespace um = integrations::unified_mod;
namespace cf = integrations::curseforge;
using fakes::Handler;
using fakes::Request;
using fakes::Response;
using fakes::curseforge::Json;
using Level = tandel_logging::Level;

Json search_page(Json mods, std::uint32_t total) {
    // resultCount is 0 whatever mods are passed in, so a test can tell whether a count was copied
    // from the page or taken from the results.
    return Json{{"data", std::move(mods)}, {"pagination", {{"index", 0}, {"pageSize", 20}, {"resultCount", 0}, {"totalCount", total}}}};
}

void serve_search(fakes::FakeCurseForge& server, Json page) {
    // The page is turned into text once, so every search on this server gets the same body
    // whatever its query. What was asked is checked through the recorded requests.
    server.server().route("GET", "/v1/mods/search", Response::json(page.dump()));
}

// The default query contains a space, so the expected request also shows how it is encoded: "q x"
// is sent as q+x.
um::UnifiedModSearchParams cf_params(std::string query = "q x") {
    um::UnifiedModSearchParams p;
    p.query = std::move(query);
    p.source = um::ModPlatform::CurseForge;
    return p;
}

TEST(UnifiedSearch, CurseForgeQueryOrderLoaderWarningAndDefaultPage) {
    fakes::FakeCurseForge server;
    serve_search(server, search_page(Json::array(), 0));
    auto params = cf_params();
    params.game_version = "1.20.1";
    // The two loaders cover both outcomes. "FABRIC" is matched regardless of case and sent as 4,
    // while "weird" is left out of the request with a warning.
    params.mod_loaders = std::vector<std::string>{"FABRIC", "weird"};
    params.categories = std::vector<std::string>{"Tech"};
    params.client_side_filter = "required";
    state_test::ScopedCapture log;
    auto answer = um::search_mods_unified(params);
    ASSERT_TRUE(answer) << answer.error().message();
    const auto sent = server.requests_to("/v1/mods/search");
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the whole query string also pins what is not sent: neither the category nor the
    // client side filter appears in it, and there is no index as no offset was given. %5B4%5D is
    // the encoded form of [4]. Without a limit, pageSize is 20.
    EXPECT_EQ(sent[0].query,
              "gameId=432&searchFilter=q+x&classId=6&gameVersion=1.20.1&sortField=2&sortOrder=desc&modLoaderTypes=%5B4%5D&"
              "pageSize=20");
    const auto warnings = log->messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Unknown mod loader type: weird");
    EXPECT_EQ(answer->pagination.page_size, 20u);
    EXPECT_EQ(answer->pagination.index, 0u);

    // With no known loader left, modLoaderTypes is dropped altogether and not sent as an empty
    // list. The limit of 7 and the offset of 40 go out as pageSize and index.
    params.mod_loaders = std::vector<std::string>{"weird"};
    params.limit = 7;
    params.offset = 40;
    ASSERT_TRUE(um::search_mods_unified(params));
    EXPECT_EQ(server.requests_to("/v1/mods/search")[1].query,
              "gameId=432&searchFilter=q+x&classId=6&gameVersion=1.20.1&sortField=2&sortOrder=desc&index=40&pageSize=7");
}

TEST(UnifiedSearch, SortTableOnBothPlatforms) {
    fakes::FakeCurseForge curseforge;
    fakes::FakeModrinth modrinth;
    // Empty pages are enough here, since only the requests are looked at.
    serve_search(curseforge, search_page(Json::array(), 0));
    modrinth.set_search(integrations::modrinth::ModrinthSearchResponse{});
    using S = um::UnifiedSortType;
    // The columns are the requested sort, the CurseForge sortField and the Modrinth index. No sort
    // at all is not the same as Relevance on CurseForge, where it gives 2 and not 1, though both
    // give "relevance" on Modrinth. Sorts without a Modrinth counterpart, such as Name or
    // Category, fall back to "relevance".
    const std::vector<std::tuple<std::optional<S>, const char*, const char*>> table = {
        {std::nullopt, "2", "relevance"}, {S::Relevance, "1", "relevance"}, {S::Downloads, "6", "downloads"},
        {S::Follows, "2", "follows"},     {S::Newest, "3", "newest"},       {S::Updated, "3", "updated"},
        {S::Name, "4", "relevance"},      {S::Author, "5", "relevance"},    {S::Featured, "1", "relevance"},
        {S::Popularity, "2", "relevance"}, {S::Category, "7", "relevance"}, {S::GameVersion, "8", "relevance"}};
    for (const auto& [sort, field, index] : table) {
        SCOPED_TRACE(field);
        auto params = cf_params();
        params.sort = sort;
        ASSERT_TRUE(um::search_mods_unified(params));
        // Both fakes live through the whole loop and keep every request, so the one just made is
        // the last.
        const auto cf_sent = curseforge.requests_to("/v1/mods/search").back();
        EXPECT_EQ(cf_sent.param("sortField"), field);
        EXPECT_EQ(cf_sent.param("sortOrder"), "desc");
        // The same parameters go to the other platform with only the source changed, so both
        // columns of a row are tested from one input.
        params.source = um::ModPlatform::Modrinth;
        ASSERT_TRUE(um::search_mods_unified(params));
        EXPECT_EQ(modrinth.server.requests_to("/v2/search").back().param("index"), index);
    }
}

TEST(UnifiedSearch, CurseForgeResultsAndCacheRowsBeforeTheAnswer) {
    fakes::FakeCurseForge server;
    // The two mods differ where a value may be missing. The first has a known class but no
    // authors, and the second has a class without a project type and a null logo.
    Json datapack = fakes::curseforge::mod_value(1);
    datapack["classId"] = 119;
    datapack["authors"] = Json::array();
    Json unknown = fakes::curseforge::mod_value(2);
    unknown["classId"] = 5;
    unknown["logo"] = nullptr;
    serve_search(server, search_page(Json::array({datapack, unknown}), 77));
    state_test::ContentCacheOnDisk db;
    // The start value of -1 tells a callback that was never called apart from one that ran and
    // found no rows.
    std::int64_t rows_seen_by_seed = -1;
    // The callback receives the CurseForge mods as parsed, before they become neutral records.
    // Rows are counted inside it, so the 2 shows that they were stored by the time the callback
    // ended, and thus before the search returned.
    auto answer = um::search_mods_unified(cf_params(), [&](const std::vector<cf::CurseForgeMod>& mods) {
        db.cache().put_curseforge_mods(mods);
        rows_seen_by_seed = db.rows("data_type = 'curseforge_mod'");
    });
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(rows_seen_by_seed, 2);
    ASSERT_EQ(answer->results.size(), 2u);
    const auto& first = answer->results[0];
    EXPECT_EQ(first.project_id, "1");
    EXPECT_EQ(first.author, "Unknown");
    EXPECT_EQ(first.project_type, "datapack");
    EXPECT_EQ(first.icon_url, "https://media.example/l.png");
    EXPECT_EQ(first.project_url, "https://www.example/mc/some-mod");
    EXPECT_EQ(first.categories, (std::vector<std::string>{"World Gen"}));
    EXPECT_EQ(first.display_categories, first.categories);
    EXPECT_EQ(answer->results[1].author, "someone");
    // A class without a mapping leaves the project type empty, and the mod still stays in the
    // results.
    EXPECT_FALSE(answer->results[1].project_type);
    EXPECT_FALSE(answer->results[1].icon_url);
    EXPECT_EQ(answer->pagination.total_count, 77u);
    // The page itself claims a resultCount of 0, so this 2 can only come from counting the
    // results. The total of 77 is taken from the page.
    EXPECT_EQ(answer->pagination.result_count, 2u);
    const auto written = Json::parse(jr::to_text(*answer));
    // The written record has a fixed set of 21 keys. Missing values are written as null and an
    // empty gallery as [], so a field that is added or left out when empty changes this number.
    EXPECT_EQ(written["results"][0].size(), 21u);
    EXPECT_TRUE(written["results"][0]["versions"].is_null());
    EXPECT_TRUE(written["results"][0]["follows"].is_null());
    EXPECT_EQ(written["results"][0]["gallery"], Json::array());
}

TEST(UnifiedSearch, ModrinthHitsAndFailures) {
    fakes::FakeModrinth modrinth;
    integrations::modrinth::ModrinthSearchResponse page;
    auto hit = fakes::FakeModrinth::hit("AANobbMI", "sodium");
    // Without an author the Modrinth record gets the same "Unknown" as a CurseForge mod with an
    // empty author list.
    hit.author.reset();
    page.hits = {hit};
    page.total_hits = 9;
    modrinth.set_search(page);
    um::UnifiedModSearchParams params;
    params.query = "sod";
    params.mod_loaders = std::vector<std::string>{"Fabric", "quilt"};
    auto answer = um::search_mods_unified(params);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(answer->results.size(), 1u);
    EXPECT_EQ(answer->results[0].author, "Unknown");
    EXPECT_EQ(answer->results[0].project_url, "https://modrinth.com/" + hit.project_type + "/sodium");
    EXPECT_EQ(answer->pagination.total_count, 9u);
    // Of the two loaders only "Fabric" reaches the facets, in lower case; "quilt" must not appear
    // anywhere in them.
    const auto facets = modrinth.server.requests_to("/v2/search")[0].param("facets");
    EXPECT_NE(facets.find("categories:fabric"), std::string::npos) << facets;
    EXPECT_EQ(facets.find("quilt"), std::string::npos) << facets;

    fakes::FakeCurseForge server;
    // A refused search has to come back as an error that names the HTTP status, not as an empty
    // result list.
    server.server().route("GET", "/v1/mods/search", Response::text("denied", 403));
    auto failed = um::search_mods_unified(cf_params());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("CurseForge API returned HTTP error 403"), std::string::npos)
        << failed.error().message();
}

// The total is given apart from the ids, so a short page can stand for a longer listing, such as
// two files out of 120.
Json files_page(const std::vector<std::uint32_t>& ids, std::uint32_t total) {
    Json data = Json::array();
    for (auto id : ids) data.push_back(fakes::curseforge::file_value(id, 123, id));
    return Json{{"data", data}, {"pagination", {{"index", 0}, {"pageSize", 50}, {"resultCount", ids.size()}, {"totalCount", total}}}};
}

TEST(UnifiedVersions, CurseForgeIdsFiltersAndPages) {
    fakes::FakeCurseForge server;
    // The ids cover text, a number too large for 32 bits (4294967296 is 2 to the power of 32), an
    // empty string and a negative number. The request count below shows that all of them are
    // refused before anything is sent.
    for (const char* bad : {"abc", "4294967296", "", "-1"}) {
        auto r = um::get_mod_versions_unified(um::UnifiedModVersionsParams{um::ModPlatform::CurseForge, bad, {}, {}, {}, {}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), std::string("Other error: Invalid CurseForge project ID: ") + bad);
    }
    EXPECT_EQ(server.request_count(), 0u);

    server.set_mod_files(123, files_page({5, 6}, 120).dump());
    // Each list has two entries and the limit is above 50, to show what is cut: only the first
    // game version and the first loader are sent, and 100 becomes a pageSize of 50.
    um::UnifiedModVersionsParams params{um::ModPlatform::CurseForge, "123", std::vector<std::string>{"Fabric", "forge"},
                                        std::vector<std::string>{"1.20.1", "1.20.2"}, 100, std::nullopt};
    auto answer = um::get_mod_versions_unified(params);
    ASSERT_TRUE(answer) << answer.error().message();
    // The total is the 120 from the pagination, although the answer holds only two files. No
    // further pages are fetched, as the single request below confirms.
    EXPECT_EQ(answer->total_count, 120u);
    ASSERT_EQ(answer->versions.size(), 2u);
    EXPECT_EQ(answer->versions[0].id, "5");
    EXPECT_EQ(answer->versions[0].source, um::ModPlatform::CurseForge);
    const auto sent = server.requests_to("/v1/mods/123/files");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "gameVersion=1.20.1&modLoaderType=4&pageSize=50");
}

TEST(UnifiedVersions, ModrinthListsEverythingWithLowerCaseLoaders) {
    fakes::FakeModrinth modrinth;
    modrinth.add_version(fakes::FakeModrinth::version("v1", "proj", "aa11"));
    modrinth.add_version(fakes::FakeModrinth::version("v2", "proj", "bb22"));
    auto answer = um::get_mod_versions_unified(
        um::UnifiedModVersionsParams{um::ModPlatform::Modrinth, "proj", std::vector<std::string>{"Fabric"}, {}, 10, 20});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->total_count, 2u);
    ASSERT_EQ(answer->versions.size(), 2u);
    EXPECT_EQ(modrinth.server.requests_to("/v2/project/proj/version")[0].param("loaders"), "[\"fabric\"]");
}

integrations::modrinth::ModrinthVersion dated(const std::string& id, const std::string& date) {
    // The third argument is built from the id, so that no two versions share it.
    auto v = fakes::FakeModrinth::version(id, "pack", id + "sha");
    v.date_published = date;
    return v;
}

TEST(ModpackVersions, ModrinthTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> listed;  // id, date
        const char* installed;
        std::optional<std::string> installed_id, latest_id;
        bool updates;
    };
    // The latest version is the first one listed, not the one with the latest date. In "newer but
    // not first" v2 has the later date, but v1 heads the list, so v1 is the latest and no update
    // is reported. In "newer first" v2 heads the list and is newer than the installed v1, so there
    // is one. If the installed version is no longer listed, no update is reported either, though
    // v2 is still given as the latest.
    const std::vector<Case> cases = {
        {"newest installed", {{"v2", "2024-02-01"}, {"v1", "2024-01-01"}}, "v2", "v2", "v2", false},
        {"newer first", {{"v2", "2024-02-01"}, {"v1", "2024-01-01"}}, "v1", "v1", "v2", true},
        {"newer but not first", {{"v1", "2024-01-01"}, {"v2", "2024-02-01"}}, "v1", "v1", "v1", false},
        {"installed removed", {{"v2", "2024-02-01"}}, "v1", std::nullopt, "v2", false},
        {"empty list", {}, "v1", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case keeps the versions of earlier rows out of the list.
        fakes::FakeModrinth modrinth;
        modrinth.add_project(fakes::FakeModrinth::project("pack", "pack-slug"));
        for (const auto& [id, date] : c.listed) modrinth.add_version(dated(id, date));
        auto answer = um::get_modpack_versions_unified(um::ModrinthModpackVersion{"pack", c.installed});
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(answer->all_versions.size(), c.listed.size());
        EXPECT_EQ(answer->installed_version ? std::optional(answer->installed_version->id) : std::nullopt, c.installed_id);
        EXPECT_EQ(answer->latest_version ? std::optional(answer->latest_version->id) : std::nullopt, c.latest_id);
        EXPECT_EQ(answer->updates_available, c.updates);
    }
}

TEST(ModpackVersions, ListingFailureIsTheAnswerWithoutFallback) {
    fakes::FakeModrinth modrinth;
    modrinth.add_version(dated("v1", "2024-01-01"));
    // Only the listing is made to fail. The empty request list for /v2/version/v1 below proves
    // that the installed version is not looked up on its own instead.
    modrinth.server.route("GET", "/v2/project/pack/version", Response::text("down", 500));
    state_test::ScopedCapture log;
    auto answer = um::get_modpack_versions_unified(um::ModrinthModpackVersion{"pack", "v1"});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(modrinth.server.requests_to("/v2/version/v1").empty());
    EXPECT_TRUE(log->has("Failed to get Modrinth project versions: "));
}

TEST(ModpackVersions, CurseForgeInstalledFileOnTheLastPage) {
    fakes::FakeCurseForge server;
    server.server().route("GET", "/v1/mods/123/files", Handler([](const Request& req) {
                              // stoul throws if there is no index, so even the first request has
                              // to carry index=0.
                              const auto index = static_cast<std::uint32_t>(std::stoul(req.param("index")));
                              std::vector<std::uint32_t> ids;
                              // Ids follow from the index: 0 gives 1 to 50, 50 gives 51 to 100,
                              // and 100 gives only 101 to 120. The template argument of std::min
                              // is needed because 120 is an int and the other operand is not.
                              for (std::uint32_t id = index + 1; id <= std::min<std::uint32_t>(index + 50, 120); ++id)
                                  ids.push_back(id);
                              Json page = files_page(ids, 120);
                              // The first file is the newest.
                              if (index == 0) page["data"][0]["fileDate"] = "2025-01-01T00:00:00Z";
                              return Response::json(page.dump());
                          }));
    // File 110 is on the third page only, so it is found just when paging goes on to the end.
    auto answer = um::get_modpack_versions_unified(um::CurseForgeModpackVersion{123, 110});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->all_versions.size(), 120u);
    ASSERT_TRUE(answer->installed_version);
    EXPECT_EQ(answer->installed_version->id, "110");
    // File 1 heads the list and was given the 2025 date above, which makes it newer than the
    // installed file 110.
    EXPECT_TRUE(answer->updates_available);
    const auto sent = server.requests_to("/v1/mods/123/files");
    // Three pages of 50 cover the total of 120, and no fourth request is made to find an empty
    // page.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].query, "index=0&pageSize=50");
    EXPECT_EQ(sent[2].query, "index=100&pageSize=50");
}

}  // namespace ucontent
}  // namespace
