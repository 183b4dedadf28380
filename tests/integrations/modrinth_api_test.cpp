// The Modrinth client against the fake API on 127.0.0.1: the requests as the fake's log shows
// them, answers, every failure text, the search parameters and facets, the tag lists and the
// version fan-out, and the two address checks.
#include "integrations/modrinth/api.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_modrinth.hpp"
#include "integrations/modrinth/search.hpp"
#include "state/state_test_support.hpp"

namespace modrinth_api_test {

namespace m = integrations::modrinth;
using fakes::FakeModrinth;
using fakes::Response;
using Level = tandel_logging::Level;
using Strings = std::vector<std::string>;

// One fake project holds two versions that differ in their loader, so the number of versions
// returned shows whether a filter took effect, while the logged query shows how it was sent.
TEST(ModrinthApi, VersionListsSendTheirFiltersAsJsonArraysOnlyWhenGiven) {
    FakeModrinth fake;
    fake.add_version(FakeModrinth::version("v1", "P", "aa"));
    fake.add_version(FakeModrinth::version("v2", "P", "bb", {"forge"}));
    struct Case {
        const char* name;
        std::optional<Strings> loaders;
        std::optional<Strings> game_versions;
        std::string query;
        std::size_t versions;
    };
    // An optional that holds an empty list counts as no filter: its query is empty and both
    // versions come back. In the last row the two names go out as one JSON array, percent-encoded,
    // and "Fabric" keeps its capital; only one version matches, because the forge one fits and the
    // capital form finds nothing.
    const std::vector<Case> cases = {
        {"both", Strings{"fabric"}, Strings{"1.20.1"}, "loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D", 1},
        {"empty loaders, no game versions", Strings{}, std::nullopt, "", 2},
        {"none", std::nullopt, std::nullopt, "", 2},
        {"two loaders unchanged", Strings{"Fabric", "forge"}, std::nullopt, "loaders=%5B%22Fabric%22%2C%22forge%22%5D", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case, so the check for exactly one request, and the use of
        // index 0, concern this call alone.
        fake.server.clear_requests();
        state_test::ScopedCapture log;
        auto versions = m::get_mod_versions("P", c.loaders, c.game_versions);
        ASSERT_TRUE(versions) << versions.error().message();
        EXPECT_EQ(versions->size(), c.versions);
        const auto requests = fake.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].query, c.query);
        // A list request is a plain GET without a body and names no content type, unlike the POST
        // calls further down, which must say application/json.
        EXPECT_EQ(requests[0].header("Content-Type"), "");
        EXPECT_TRUE(log->has("Getting Modrinth versions: " + fake.base_url() + "/v2/project/P/version"));
    }
}

TEST(ModrinthApi, IdsStayOnePathSegmentAndDotSegmentsSendNothing) {
    FakeModrinth fake;
    // Put into the path raw, the slashes in this id would add segments and the question mark would
    // start a query. Encoded, "/" becomes %2F and "?" becomes %3F, while the dots stay, so
    // everything between "project/" and "/version" is still one segment.
    auto r = m::get_mod_versions("a/../b?x", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);  // unknown to the fake
    ASSERT_EQ(fake.server.request_count(), 1u);
    EXPECT_EQ(fake.server.requests()[0].target, "/v2/project/a%2F..%2Fb%3Fx/version");

    fake.server.clear_requests();
    // Percent-encoding can't help these three: dots are unreserved characters, so a segment "." or
    // ".." may be resolved as a path step, and an empty id leaves no segment at all. They have to
    // be refused before a request is built.
    for (const std::string id : {"", ".", ".."}) {
        SCOPED_TRACE(id);
        auto versions = m::get_mod_versions(id, std::nullopt, std::nullopt);
        auto details = m::get_version_details(id);
        auto members = m::get_project_members(id);
        // The three calls return different result types but the same error type, so pointers to
        // their errors let one loop check that each endpoint refuses the id with the same kind and
        // text.
        for (const AppError* e : {&versions.error(), &details.error(), &members.error()}) {
            EXPECT_EQ(e->kind(), ErrorKind::Other);
            EXPECT_EQ(e->message(), "Other error: Invalid Modrinth id: " + id);
        }
    }
    // Three ids through three calls make nine refusals, and none of them may reach the server.
    EXPECT_EQ(fake.server.request_count(), 0u);
    // Modrinth's own ids and slugs go out as they are.
    fake.add_version(FakeModrinth::version("IIJJKKLL", "AABBCCDD", "aa"));
    ASSERT_TRUE(m::get_version_details("IIJJKKLL"));
    (void)m::get_mod_versions("fabric-api_2", std::nullopt, std::nullopt);
    // Indexes 0 and 1 are these last two calls because the log was cleared before the loop and the
    // loop sent nothing. The hyphen and underscore in the slug must not be encoded.
    EXPECT_EQ(fake.server.requests()[0].target, "/v2/version/IIJJKKLL");
    EXPECT_EQ(fake.server.requests()[1].target, "/v2/project/fabric-api_2/version");
}

TEST(ModrinthApi, NonSuccessAnswersCarryTheStatusAndTheWholeBody) {
    FakeModrinth fake;
    // The body is longer than the 5,000 bytes at which the bulk projects call cuts its logged
    // text, so finding it whole in the message shows that no such cut applies here.
    const std::string body(7000, 'x');
    fake.server.route("GET", "/v2/version/nope", Response::json(R"({"error":"not_found"})", 404));
    fake.server.route("GET", "/v2/project/P/version", Response::text(body, 503));
    fake.server.route("GET", "/v2/project/P/members", Response::text("gone", 410));
    struct Case {
        const char* name;
        std::function<Result<void>()> call;
        std::string message;
    };
    // The calls in the table return results of different types. This helper throws away the value
    // and moves the error on, which gives them all the one signature that the table's
    // std::function needs.
    auto drop = [](auto r) -> Result<void> {
        if (!r) return Err(std::move(r).error());
        return {};
    };
    // The wording differs by endpoint and is compared in full: the version list puts its colon
    // straight after the status, while the other two first say what was being fetched.
    const std::vector<Case> cases = {
        {"version details", [&] { return drop(m::get_version_details("nope")); },
         R"(Other error: Modrinth API returned error 404 Not Found getting version details: {"error":"not_found"})"},
        {"versions", [&] { return drop(m::get_mod_versions("P", std::nullopt, std::nullopt)); },
         "Other error: Modrinth API returned error 503 Service Unavailable: " + body},
        {"members", [&] { return drop(m::get_project_members("P")); },
         "Other error: Modrinth API returned error 410 Gone fetching project members: gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(ModrinthApi, AnErrorBodyThatBreaksOffIsNamed) {
    FakeModrinth fake;
    // The body is a hundred bytes and the connection closes long before they have all been sent,
    // so the client knows the status but can't finish reading the text that goes with it.
    Response cut = Response::text(std::string(100, 'e'), 500);
    cut.cut_after = 10;  // the head and a few bytes of the body, then the connection closes
    fake.server.route("GET", "/v2/version/v", cut);
    fake.server.route("GET", "/v2/project/P/members", cut);
    fake.server.route("GET", "/v2/tag/loader", cut);
    // A broken body must not hide the status: the 500 is still reported, and a fixed phrase takes
    // the place of the body. For version details the phrase names no endpoint; for members and
    // loaders it does.
    EXPECT_EQ(m::get_version_details("v").error().message(),
              "Other error: Modrinth API returned error 500 Internal Server Error getting version details: Failed to read "
              "error body");
    EXPECT_EQ(m::get_project_members("P").error().message(),
              "Other error: Modrinth API returned error 500 Internal Server Error fetching project members: Failed to read "
              "error body from project members endpoint");
    EXPECT_EQ(m::get_modrinth_loaders().error().message(),
              "Other error: Modrinth API returned error 500 Internal Server Error fetching loaders: Failed to read error "
              "body from loaders endpoint");
}

// Each route answers with well-formed JSON of the wrong shape, so what fails is the reading of the
// record and not the parsing of the text.
TEST(ModrinthApi, AnswersThatAreNotTheirShapeFail) {
    FakeModrinth fake;
    fake.server.route("GET", "/v2/project/P/version", Response::json(R"({"not":"a list"})"));
    fake.server.route("GET", "/v2/version/v", Response::json(R"([1])"));
    // An empty list is refused too: an answer by hashes has to be a map, even when nothing was
    // found.
    fake.server.route("POST", "/v2/version_files", Response::json("[]"));
    fake.server.route("GET", "/v2/search", Response::json(R"({"hits":[]})"));
    // Calling rfind with position 0 can match only at the very start, so a result of 0 means
    // "begins with". The rest of the message, which comes from the JSON reader, is left open on
    // purpose in these four checks.
    EXPECT_EQ(m::get_mod_versions("P", std::nullopt, std::nullopt).error().message().rfind(
                  "Other error: Failed to parse Modrinth versions response: invalid type: map, expected a sequence", 0),
              0u);
    EXPECT_EQ(m::get_version_details("v").error().message().rfind(
                  "Other error: Failed to parse Modrinth version details response for v: ", 0),
              0u);
    EXPECT_EQ(m::get_versions_by_hashes({"aa"}, "sha1").error().message().rfind(
                  "Other error: Failed to parse Modrinth versions by hashes response: invalid type: sequence, expected a map",
                  0),
              0u);
    EXPECT_EQ(m::search_projects({}).error().message().rfind(
                  "Other error: Failed to parse Modrinth response: missing field `offset`", 0),
              0u);
}

TEST(ModrinthApi, BulkProjectsLogTheirBodyCutAtFiveThousandBytes) {
    FakeModrinth fake;
    // Bodies that are no JSON array, so the failure message carries the logged form.
    const std::string eacute = "\xC3\xA9";
    struct Case {
        const char* name;
        std::string body;
        std::string logged;
    };
    // The limit itself is still inside: 5,000 bytes are logged unchanged, and 5,001 are cut to
    // 5,000 with a note that gives the original length.
    const std::string exact(5000, 'a');
    const std::string over = std::string(5001, 'b');
    // The length is 4,999 + 2 + 1 = 5,002 bytes. A cut at exactly 5,000 would keep the first byte
    // of the two-byte character and leave invalid UTF-8, so the cut moves back to 4,999.
    const std::string spanning = std::string(4999, 'c') + eacute + "d";  // é takes bytes 5,000 and 5,001
    const std::vector<Case> cases = {
        {"exactly 5,000 bytes", exact, exact},
        {"5,001 bytes", over, std::string(5000, 'b') + "... (body truncated, original length: 5001)"},
        {"a character across byte 5,000", spanning,
         std::string(4999, 'c') + "... (body truncated, original length: 5002)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.server.route("GET", "/v2/projects", Response::json(c.body));
        state_test::ScopedCapture log;
        auto r = m::get_multiple_projects({"a"});
        ASSERT_FALSE(r);
        // This parse failure is a RequestError, whereas the other calls report theirs as Other;
        // code that branches on the kind sees the difference.
        EXPECT_EQ(r.error().kind(), ErrorKind::RequestError);
        const std::string prefix = "Request error: Failed to parse Modrinth bulk projects response: ";
        EXPECT_EQ(r.error().message().rfind(prefix, 0), 0u) << r.error().message();
        const std::string tail = ". Body (logged version): " + c.logged;
        // Only the beginning and the end of the message are compared, since the parser's own
        // explanation stands between them.
        EXPECT_EQ(r.error().message().substr(r.error().message().size() - tail.size()), tail);
        EXPECT_TRUE(log->has("Modrinth bulk projects raw response body: " + c.logged));
        EXPECT_TRUE(log->has("JSON Parsing Error in get_multiple_projects: Failed to parse"));
    }
}

TEST(ModrinthApi, BulkProjectsAnswerWhatTheApiKnows) {
    FakeModrinth fake;
    fake.add_project(FakeModrinth::project("AABB", "sodium"));
    state_test::ScopedCapture log;
    // An empty id list is answered at once with an empty list; the request count below confirms
    // that nothing was sent.
    EXPECT_TRUE(m::get_multiple_projects({})->empty());
    EXPECT_EQ(fake.server.request_count(), 0u);
    // An id the API doesn't know is simply absent from the answer and makes no error, so a caller
    // can get fewer projects than it asked for and must not pair them up by position. The slug is
    // found although it is written in capitals.
    auto got = m::get_multiple_projects({"SODIUM", "unknown"});
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().id, "AABB");
    // Both ids travel in one parameter as a JSON array, with the capitals unchanged.
    EXPECT_EQ(fake.server.requests()[0].param("ids"), R"(["SODIUM","unknown"])");
    EXPECT_TRUE(log->has("Successfully retrieved details for 1/2 projects."));
}

TEST(ModrinthApi, VersionsByHashCheckTheAlgorithmBeforeSending) {
    FakeModrinth fake;
    fake.add_version(FakeModrinth::version("v1", "P", "aa"));
    // With no hashes there is nothing to ask, so the call gives an empty map and sends no request.
    EXPECT_TRUE(m::get_versions_by_hashes({}, "md5")->empty());
    // The algorithm name is compared exactly: "SHA1" is refused before sending, while "sha1" is
    // accepted below.
    auto capitals = m::get_versions_by_hashes({"aa"}, "SHA1");
    ASSERT_FALSE(capitals);
    EXPECT_EQ(capitals.error().message(), "Other error: Invalid hash algorithm provided: SHA1");
    EXPECT_EQ(fake.server.request_count(), 0u);

    auto found = m::get_versions_by_hashes({"aa", "zz"}, "sha1");
    ASSERT_TRUE(found) << found.error().message();
    // The map is keyed by the hash that was asked for. The unknown "zz" has no entry, so callers
    // must look a hash up before they use it.
    EXPECT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at("aa").id, "v1");
    const auto req = fake.server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, R"({"hashes":["aa","zz"],"algorithm":"sha1"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
}

TEST(ModrinthApi, BulkUpdatesSendTheRequestUncheckedEvenWhenEmpty) {
    FakeModrinth fake;
    fake.set_update("aa", FakeModrinth::version("v9", "P", "bb"));
    // Unlike the lookup by hashes, this call neither returns early on an empty list nor checks the
    // algorithm; the request goes out as given and the answer is an empty map.
    auto none = m::check_bulk_updates({{}, "whatever", {}, {}});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty());
    // Only "aa" has an update in the fake. The test reads that entry and says nothing about "cc".
    auto some = m::check_bulk_updates({{"aa", "cc"}, "sha1", {"fabric"}, {"1.20.1"}});
    ASSERT_TRUE(some);
    EXPECT_EQ(some->at("aa").id, "v9");
    const auto requests = fake.server.requests_to("/v2/version_files/update");
    // The count of two shows that the empty request was really sent; the bodies are then checked
    // in the order of the calls.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"hashes":[],"algorithm":"whatever","loaders":[],"game_versions":[]})");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST(ModrinthApi, SearchParametersComeInOrderAndFacetsStayWhole) {
    FakeModrinth fake;
    // The fake gives this one page to each search, whatever its parameters, so the hit count
    // proves only that the page was read; the logged query is what tells the cases apart.
    fake.set_search({{FakeModrinth::hit("P", "p")}, 0, 20, 1});
    struct Case {
        const char* name;
        m::SearchQuery search;
        std::string query;
    };
    // Empty texts are set on purpose, because the fields treat them differently: the empty game
    // version still gives the facet "versions:", while the empty category and the empty client
    // side give none.
    m::SearchQuery full;
    full.query = "sodium mod";
    full.project_type = m::ModrinthProjectType::Shader;
    full.game_version = "";
    full.loader = "Fabric";
    full.categories = Strings{"Technology", "", "Magic"};
    full.sort = m::ModrinthSortType::Newest;
    full.offset = 40;
    full.limit = 5;
    full.client_side = "";
    full.server_side = "Required";
    m::SearchQuery quoted;
    // Pasted into the facets unescaped, this value would close its own array and open another one.
    // Built as JSON, its quotes become \" and the brackets stay ordinary characters inside the
    // string.
    quoted.game_version = R"(1.20"]],[["x)";
    // Offset and index are sent only when set, but limit and facets appear even for a default
    // search, with 20 and the mod project type. Loader and categories are lowercased and share the
    // "categories:" prefix, each in an array of its own, which the Modrinth API joins with AND;
    // "Required" keeps its capital.
    const std::vector<Case> cases = {
        {"only a query", m::SearchQuery{}, "query=&limit=20&facets=%5B%5B%22project_type%3Amod%22%5D%5D"},
        {"every filter", full,
         "query=sodium+mod&limit=5&offset=40&index=newest&facets=" +
             utils::http_client::form_urlencode(
                 R"([["project_type:shader"],["versions:"],["categories:fabric"],["categories:technology"],)"
                 R"(["categories:magic"],["server_side:Required"]])")},
        {"a quote and brackets stay in their facet", quoted,
         "query=&limit=20&facets=" + utils::http_client::form_urlencode(
                                         R"([["project_type:mod"],["versions:1.20\"]],[[\"x"]])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.server.clear_requests();
        auto page = m::search_projects(c.search);
        ASSERT_TRUE(page) << page.error().message();
        EXPECT_EQ(page->hits.size(), 1u);
        ASSERT_EQ(fake.server.request_count(), 1u);
        EXPECT_EQ(fake.server.requests()[0].query, c.query);
    }
    // The facet of the quoted game version is one JSON array of one-element arrays, two long.
    auto facets = nlohmann::json::parse(m::search_facets(quoted));
    ASSERT_EQ(facets.size(), 2u);
    EXPECT_EQ(facets[1][0], R"(versions:1.20"]],[["x)");

    // This shorter call gives back the list of hits itself and not the page around it.
    auto hits = m::search_mods("x", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 1u);
}

TEST(ModrinthApi, TagsComeTogetherAndOneFailureFailsThem) {
    FakeModrinth fake;
    auto tags = m::get_modrinth_tags();
    ASSERT_TRUE(tags) << tags.error().message();
    EXPECT_EQ(*tags, FakeModrinth::tags());
    // Only the loader list breaks; the other tag routes still answer. The call must then fail as a
    // whole, with the loader endpoint's own message, and must not hand out a partly filled record.
    fake.server.route("GET", "/v2/tag/loader", Response::text("boom", 500));
    auto failed = m::get_modrinth_tags();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "Other error: Modrinth API returned error 500 Internal Server Error fetching loaders: boom");
}

TEST(ModrinthApi, TheFanOutAnswersEveryDistinctContext) {
    FakeModrinth fake;
    fake.add_version(FakeModrinth::version("v1", "P", "aa"));
    EXPECT_TRUE(m::get_all_versions_for_projects({}).empty());
    EXPECT_EQ(fake.server.request_count(), 0u);
    state_test::ScopedCapture log;
    const m::ModrinthProjectContext known{"P", "fabric", "1.20.1"};
    const m::ModrinthProjectContext unknown{"Q", "fabric", "1.20.1"};
    // The known context is passed twice. Repeats are not removed before sending, so three requests
    // go out, but the results are keyed by context and hold two entries.
    auto results = m::get_all_versions_for_projects({known, unknown, known});
    EXPECT_EQ(results.size(), 2u);
    ASSERT_TRUE(results.at(known));
    EXPECT_EQ(results.at(known)->size(), 1u);
    // A project that fails keeps its place in the map with its own error and doesn't disturb the
    // others, so callers have to check each entry and not just the map.
    ASSERT_FALSE(results.at(unknown));
    EXPECT_EQ(results.at(unknown).error().message(),
              "Other error: Modrinth API returned error 404 Not Found: not found");
    EXPECT_EQ(fake.server.request_count(), 3u);
    // The first message counts the contexts as passed, repeats included, and the last one counts
    // the distinct results.
    EXPECT_TRUE(log->has("Fetching all compatible versions for 3 project contexts."));
    EXPECT_TRUE(log->has("Finished fetching all versions. Got results for 2 project contexts."));
    EXPECT_TRUE(log->has("Failed to fetch versions for project 'Q': Other error: Modrinth API returned error 404"));
}

TEST(ModrinthApi, TheFanOutKeepsAtMostEightRequestsInFlight) {
    FakeModrinth fake;
    // This guards both counters, because the handlers of overlapping requests run at the same
    // time.
    std::mutex mu;
    std::size_t in_flight = 0;
    std::size_t most = 0;
    std::vector<m::ModrinthProjectContext> contexts;
    // All the contexts are distinct, so the number of results must equal the number of requests,
    // and there are far more of them than may run at once.
    for (int i = 0; i < 300; ++i) {
        const std::string project = "P" + std::to_string(i);
        contexts.push_back({project, "fabric", "1.20.1"});
        fake.server.route("GET", "/v2/project/" + project + "/version", [&](const fakes::Request&) {
            {
                std::lock_guard lock(mu);
                // The count is raised and the peak recorded under one lock; done separately,
                // another handler could change the count in between and the peak would be wrong.
                most = std::max(most, ++in_flight);
            }
            // The pause keeps the request open long enough for others to overlap with it. It lies
            // outside the lock, since otherwise the handlers would wait for each other.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard lock(mu);
                --in_flight;
            }
            return Response::json("[]");
        });
    }
    auto results = m::get_all_versions_for_projects(contexts);
    EXPECT_EQ(results.size(), 300u);
    for (const auto& [context, versions] : results) EXPECT_TRUE(versions) << context.project_id;
    EXPECT_EQ(fake.server.request_count(), 300u);
    // The peak can be read here without the lock: each handler leaves its last locked block before
    // its answer goes out, and all 300 answers have arrived.
    EXPECT_LE(most, m::kVersionFanOut);
    EXPECT_GE(most, 2u);  // they do run side by side
}

TEST(ModrinthApi, ModpackAddresses) {
    // The host is compared whole and without regard to case, so a longer host that merely begins
    // with an allowed one is refused. The scheme must be exactly lowercase "https"; a port is
    // refused, even the default 443, and so is a user name. No path is needed, as the bare host
    // shows.
    const std::vector<std::pair<std::string, bool>> allowed = {
        {"https://cdn.modrinth.com/data/A/versions/B/f.jar", true},
        {"https://CDN.Modrinth.COM/data/A/versions/B/f.jar", true},
        {"https://github.com/o/r/releases/download/1/f.jar", true},
        {"https://raw.githubusercontent.com/o/r/main/f.jar", true},
        {"https://gitlab.com/o/r/-/raw/f.jar", true},
        {"https://gitlab.com", true},
        {"http://cdn.modrinth.com/data/A/versions/B/f.jar", false},
        {"HTTPS://cdn.modrinth.com/data/A/versions/B/f.jar", false},
        {"https://cdn.modrinth.com:443/data/A/versions/B/f.jar", false},
        {"https://user@cdn.modrinth.com/data/f.jar", false},
        {"https://cdn.modrinth.com.evil.net/f.jar", false},
        {"cdn.modrinth.com/data/A/versions/B/f.jar", false},
    };
    for (const auto& [url, ok] : allowed) EXPECT_EQ(m::is_whitelisted_modpack_url(url), ok) << url;

    using Ids = std::optional<std::pair<std::string, std::string>>;
    // This parser is looser than the check above: the scheme may be absent or a different one, and
    // the file name may be left out. The host ignores case, but the words "data" and "versions"
    // don't, and an empty version id gives nothing. In the last row a second "://" ends the part
    // that is read; splitting at slashes alone would give "CCDD:" with its colon.
    const std::vector<std::pair<std::string, Ids>> ids = {
        {"https://cdn.modrinth.com/data/AABB/versions/CCDD/file.jar", Ids{{"AABB", "CCDD"}}},
        {"cdn.modrinth.com/data/AABB/versions/CCDD/file.jar", Ids{{"AABB", "CCDD"}}},
        {"ftp://CDN.modrinth.com/data/AABB/versions/CCDD", Ids{{"AABB", "CCDD"}}},
        {"https://cdn.modrinth.com/data/AABB/versions//file.jar", std::nullopt},
        {"https://cdn.modrinth.com/Data/AABB/versions/CCDD/file.jar", std::nullopt},
        {"https://cdn.modrinth.com/data/AABB/Versions/CCDD/file.jar", std::nullopt},
        {"https://cdn.modrinth.com/data/AABB/versions", std::nullopt},
        {"https://github.com/data/AABB/versions/CCDD/f.jar", std::nullopt},
        {"https://cdn.modrinth.com/data/AABB/versions/CCDD://x", Ids{{"AABB", "CCDD"}}},
    };
    for (const auto& [url, want] : ids) EXPECT_EQ(m::ids_from_cdn_url(url), want) << url;
}

}  // namespace modrinth_api_test
