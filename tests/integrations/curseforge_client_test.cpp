// The CurseForge client against FakeCurseForge on 127.0.0.1 through the real HTTP client:
// requests as the platform sees them (headers, bodies, queries), the error texts of the three
// request patterns, the body log, fingerprint chunks, and the API key kept out of every text.
#include "integrations/curseforge.hpp"

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/bare_http_server.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"

namespace {
namespace cfclient {

namespace cf = integrations::curseforge;
using fakes::Response;
using fakes::curseforge::Json;
using Level = tandel_logging::Level;
using namespace std::chrono_literals;

// A distinctive value that could not turn up in a log line or an answer by chance, so a plain
// substring search shows whether the key got out.
constexpr const char* kSentinel = "cf-key-SENTINEL-4f1d";

// The key of this process reset around each test.
class CurseForgeClient : public ::testing::Test {
protected:
    // The key is process-wide, so a test that sets none, such as AnUnsetKeyIsSentEmpty, depends on
    // this reset and not on the order the tests run in.
    void SetUp() override { cf::set_api_key(""); }
    void TearDown() override {
        cf::set_api_key("");
        // AStalledFingerprintRequestEndsAtItsOwnLimit lowers this process-wide limit to 300 ms.
        // Putting 15 s back here, and not in that test, also covers the case where an ASSERT ends
        // the test early.
        cf::set_fingerprint_time_limit(15s);
    }
};

// Walks the raw header list and compares names without regard to case, so a header sent twice
// counts as 2, which looking up a single value would not reveal.
std::size_t header_count(const fakes::Request& r, const std::string& name) {
    std::size_t n = 0;
    for (const auto& [k, v] : r.headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) ++n;
    return n;
}

// The whole message must be equal and at the given level. The tests of clamping and cutting rely
// on this, since extra text at the end of a line makes it fail.
bool has_line(state_test::ScopedCapture& log, Level level, const std::string& text) {
    for (const auto& m : log->messages(level))
        if (m == text) return true;
    return false;
}

TEST_F(CurseForgeClient, SevenOperationsSendTheirHeadersAndBodies) {
    {
        const char* key = kSentinel;
        cf::set_api_key(key);
        fakes::FakeCurseForge fake;
        // The ids tie the fixtures together: mod 7 owns file 1, whose fingerprint is 123. The
        // calls below ask for just these ids, so each gets an answer it can parse.
        fake.add_mod(fakes::curseforge::mod_json(7));
        fake.add_file(fakes::curseforge::file_json(1, 7, 123));
        fake.set_file(7, 1, Json{{"data", fakes::curseforge::file_value(1, 7, 123)}}.dump());
        fake.set_mod_files(7, R"({"data":[],"pagination":{"index":0,"pageSize":50,"resultCount":0,"totalCount":0}})");
        fake.set_description(7, "<p>d</p>");
        fake.set_changelog(7, 1, "<p>c</p>");

        // The order of these calls matters: the body checks at the end pick requests by position,
        // where 0, 1 and 6 are the POSTs for mods, files and fingerprints.
        ASSERT_TRUE(cf::get_mods_by_ids({7}, true));
        ASSERT_TRUE(cf::get_files_by_ids({1}));
        ASSERT_TRUE(cf::get_file_details(7, 1));
        ASSERT_TRUE(cf::get_mod_files(7));
        ASSERT_EQ(cf::get_mod_description(7).value(), "<p>d</p>");
        ASSERT_EQ(cf::get_file_changelog(7, 1).value(), "<p>c</p>");
        ASSERT_TRUE(cf::post_fingerprints({123}));

        const auto requests = fake.requests();
        // An ASSERT, because requests[6] is read below and a shorter list would be indexed past
        // its end.
        ASSERT_EQ(requests.size(), 7u);
        for (const auto& r : requests) {
            SCOPED_TRACE(r.target);
            EXPECT_EQ(header_count(r, "x-api-key"), 1u);
            EXPECT_EQ(r.header("x-api-key"), key);
            // The files page is the one operation of the seven that must not ask for
            // application/json in Accept; the other six must send that header exactly once.
            const bool files_page = r.target == "/v1/mods/7/files";
            EXPECT_EQ(header_count(r, "Accept") == 1 && r.header("Accept") == "application/json", !files_page);
            if (files_page) {
                // The comparison above is also satisfied on the files page when application/json
                // is sent twice, since the count is then not 1. Checking the value by itself
                // closes that gap.
                EXPECT_NE(r.header("Accept"), "application/json");
            }
            if (r.method == "POST") {
                EXPECT_EQ(header_count(r, "Content-Type"), 1u);
                EXPECT_EQ(r.header("Content-Type"), "application/json");
            }
        }
        EXPECT_EQ(requests[0].body, R"({"modIds":[7],"filterPcOnly":true})");
        EXPECT_EQ(requests[1].body, R"({"fileIds":[1]})");
        EXPECT_EQ(requests[6].body, R"({"fingerprints":[123]})");
    }
}

TEST_F(CurseForgeClient, AnUnsetKeyIsSentEmpty) {
    // This server keeps the request heads as raw text, which the test needs to tell an empty
    // x-api-key header from an absent one. The results of the calls are ignored, as only what was
    // sent matters.
    fakes::BareHttpServer bare(R"({"data":""})");
    utils::Endpoints::set("curseforge_api", bare.base());
    (void)cf::get_mods_by_ids({7}, std::nullopt);
    (void)cf::get_files_by_ids({1});
    (void)cf::get_file_details(7, 1);
    (void)cf::get_mod_files(7);
    (void)cf::get_mod_description(7);
    (void)cf::get_file_changelog(7, 1);
    (void)cf::post_fingerprints({1});
    // The endpoint is process-wide, so it is reset before the first ASSERT; a failure below then
    // cannot leave later tests pointing at this server.
    utils::Endpoints::reset();
    const auto heads = bare.heads();
    ASSERT_EQ(heads.size(), 7u);
    for (const auto& head : heads) {
        SCOPED_TRACE(head.substr(0, head.find('\r')));
        // The line breaks on both sides demand a whole header line with nothing after the colon,
        // not even a space.
        EXPECT_NE(head.find("\r\nx-api-key:\r\n"), std::string::npos) << head;
    }
}

TEST_F(CurseForgeClient, EmptyListsAndTheFilesQuery) {
    fakes::FakeCurseForge fake;
    // Zero files beside a total of 3 keeps the two numbers apart, so the log line "0 files out of
    // 3 total" shows that each comes from its own place.
    const std::string page = R"({"data":[],"pagination":{"index":0,"pageSize":50,"resultCount":0,"totalCount":3}})";
    fake.set_mod_files(7, page);

    // The two id lookups treat an empty list differently: files by ids succeeds without a request,
    // while mods by ids still posts an empty modIds array. The nullopt filter is written as null
    // and not left out.
    ASSERT_TRUE(cf::get_files_by_ids({}));
    EXPECT_EQ(fake.request_count(), 0u);
    ASSERT_TRUE(cf::get_mods_by_ids({}, std::nullopt));
    ASSERT_EQ(fake.requests_to("/v1/mods").size(), 1u);
    EXPECT_EQ(fake.requests_to("/v1/mods")[0].body, R"({"modIds":[],"filterPcOnly":null})");

    struct QueryCase {
        const char* name;
        cf::ModFilesQuery query;
        const char* target;
    };
    // An unset field is left out of the query, while a set one is sent even when it is zero, as
    // with page size 0 and loader Any. The page size is only capped from above: 200 becomes 50,
    // but 0 stays 0. The last case pins the order of the parameters.
    const QueryCase cases[] = {
        {"none", {}, "/v1/mods/7/files"},
        {"page 200 sends 50", {.page_size = 200}, "/v1/mods/7/files?pageSize=50"},
        {"page 0 sends 0", {.page_size = 0}, "/v1/mods/7/files?pageSize=0"},
        {"Any sends 0", {.mod_loader_type = cf::CurseForgeModLoaderType::Any}, "/v1/mods/7/files?modLoaderType=0"},
        {"space as plus", {.game_version = "1.20 pre1"}, "/v1/mods/7/files?gameVersion=1.20+pre1"},
        {"all in order",
         {.game_version = "1.20.1", .mod_loader_type = cf::CurseForgeModLoaderType::NeoForge, .game_version_type_id = 75125,
          .index = 2, .page_size = 20},
         "/v1/mods/7/files?gameVersion=1.20.1&modLoaderType=6&gameVersionTypeId=75125&index=2&pageSize=20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, the count of 1 and requests()[0] below would refer to earlier cases as
        // well.
        fake.server().clear_requests();
        state_test::ScopedCapture log;
        auto r = cf::get_mod_files(7, c.query);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->pagination.totalCount, 3u);
        ASSERT_EQ(fake.request_count(), 1u);
        EXPECT_EQ(fake.requests()[0].target, c.target);
        EXPECT_TRUE(has_line(log, Level::Info, "Found 0 files out of 3 total for mod 7"));
        if (c.query.page_size && *c.query.page_size == 200) {
            EXPECT_TRUE(has_line(log, Level::Debug, "CurseForge files - Page size: 50 (clamped to max 50)"));
        }
        if (c.query.mod_loader_type) {
            EXPECT_TRUE(log->has(std::string("Mod loader type: ") + std::string(cf::name(*c.query.mod_loader_type))));
        }
    }
}

TEST_F(CurseForgeClient, PatternAErrorsAndBodyLog) {
    fakes::FakeCurseForge fake;
    const std::string long_body(3000, 'x');
    // The two answers are used up in order, one per call: first a plain 500, then a 200 whose JSON
    // breaks off in bare x characters. This takes the same operation through its status error and
    // then its parse error.
    fake.answer("POST", "/v1/mods", {Response::text("server broke", 500), Response::json("{\"data\":" + long_body)});
    {
        auto r = cf::get_mods_by_ids({1}, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        EXPECT_EQ(r.error().text(), "CurseForge API returned HTTP error 500 Internal Server Error: server broke");
    }
    {
        state_test::ScopedCapture log;
        auto r = cf::get_mods_by_ids({1}, std::nullopt);
        ASSERT_FALSE(r);
        const std::string text = r.error().text();
        const std::string prefix = "Failed to parse CurseForge get mods by IDs JSON response: ";
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        const std::string body = "{\"data\":" + long_body;
        // The body is 3008 bytes long, so the cuts show: the error text carries its first 200
        // bytes and the Error log line its first 500.
        EXPECT_TRUE(text.ends_with(". Response starts with: " + body.substr(0, 200))) << text;
        // The parser's own message sits in the middle of the line and is not pinned here, so only
        // the start and the end of each Error line are compared.
        bool logged = false;
        for (const auto& m : log->messages(Level::Error))
            logged |= m.rfind("CurseForge get mods by IDs JSON parsing failed. Parse error: ", 0) == 0 &&
                      m.ends_with(". Response body (first 500 chars): " + body.substr(0, 500));
        EXPECT_TRUE(logged);
    }

    // The body log: whole up to 2000 bytes, cut at a character boundary beyond.
    struct LogCase {
        std::string body;
        std::string logged;
    };
    const std::string two_thousand(2000, 'a');
    // The two bytes of the accented letter are the 2000th and 2001st, so a cut at 2000 would split
    // it. The log must step back to 1999 bytes, yet still report the full length, 1999 + 2 + 4 =
    // 2005.
    const std::string multi = std::string(1999, 'b') + "\xC3\xA9" + "tail";  // 'é' straddles byte 2000
    const LogCase cases[] = {
        {two_thousand, two_thousand},
        {two_thousand + "z", two_thousand + "... (truncated, full length: 2001)"},
        {multi, std::string(1999, 'b') + "... (truncated, full length: " + std::to_string(multi.size()) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        // A 500 answer makes each call write both lines checked below, the body log and the HTTP
        // error.
        fake.answer("POST", "/v1/mods", {Response::text(c.body, 500)});
        state_test::ScopedCapture log;
        ASSERT_FALSE(cf::get_mods_by_ids({1}, std::nullopt));
        EXPECT_TRUE(has_line(log, Level::Debug, "CurseForge get mods by IDs API response body: " + c.logged));
        // Unlike the Debug line, the Error line carries the body uncut, even beyond 2000 bytes.
        EXPECT_TRUE(has_line(log, Level::Error, "CurseForge get mods by IDs API HTTP error (500 Internal Server Error): " + c.body));
    }
}

TEST_F(CurseForgeClient, AFilesPageDropsAMalformedFileWhileFilesByIdsFails) {
    fakes::FakeCurseForge fake;
    Json bad = fakes::curseforge::file_value(2, 7, 5);
    // A null downloadUrl is what makes file 2 unreadable. Both endpoints serve the same list, so
    // the different outcomes come from how each operation reads it: the page keeps file 1 and logs
    // the skipped id, while files by ids fails as a whole.
    bad["downloadUrl"] = nullptr;
    const Json files = Json::array({fakes::curseforge::file_value(1, 7, 4), bad});
    fake.set_mod_files(7, Json{{"data", files}, {"pagination", {{"index", 0}, {"pageSize", 50}, {"resultCount", 2}, {"totalCount", 2}}}}.dump());
    fake.answer("POST", "/v1/mods/files", {Response::json(Json{{"data", files}}.dump())});

    state_test::ScopedCapture log;
    auto page = cf::get_mod_files(7);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->data.size(), 1u);
    EXPECT_EQ(page->data[0].id, 1u);
    EXPECT_TRUE(log->has("Skipping unparseable CurseForgeFile 2"));

    auto by_ids = cf::get_files_by_ids({1, 2});
    ASSERT_FALSE(by_ids);
    EXPECT_EQ(by_ids.error().text().rfind("Failed to parse CurseForge get files by IDs JSON response: ", 0), 0u)
        << by_ids.error().text();

    // The two parts of a page are not equally required: an answer without pagination is an error,
    // while one without data reads as an empty page.
    fake.set_mod_files(8, R"({"data":[]})");
    auto no_pagination = cf::get_mod_files(8);
    ASSERT_FALSE(no_pagination);
    EXPECT_NE(no_pagination.error().text().find("missing field `pagination`"), std::string::npos);
    fake.set_mod_files(9, R"({"pagination":{"index":0,"pageSize":50,"resultCount":0,"totalCount":0}})");
    auto no_data = cf::get_mod_files(9);
    ASSERT_TRUE(no_data);
    EXPECT_TRUE(no_data->data.empty());
}

TEST_F(CurseForgeClient, AnAnswerWithoutContentTypeIsLoggedMissing) {
    fakes::BareHttpServer bare(R"({"data":[]})");
    utils::Endpoints::set("curseforge_api", bare.base());
    state_test::ScopedCapture log;
    auto r = cf::get_mods_by_ids({1}, std::nullopt);
    // Reset ahead of the ASSERT, so that a failed call does not leave the endpoint changed for the
    // next test.
    utils::Endpoints::reset();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(has_line(log, Level::Debug, "CurseForge get mods by IDs API response - Status: 200 OK, Content-Type: missing"));
}

TEST_F(CurseForgeClient, PatternsBAndC) {
    fakes::FakeCurseForge fake;
    fake.answer("GET", "/v1/mods/7/files/1", {Response::text("no such file", 404)});
    // File details turn a failed status into an error. The wording, "API error 404", differs from
    // the "API returned HTTP error 500" of the mods lookup, so the two texts cannot be checked
    // with one pattern.
    auto details = cf::get_file_details(7, 1);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().text(), "CurseForge API error 404 Not Found: no such file");

    // For descriptions a failed status is not an error: the call succeeds with empty text, sets
    // failed_status and logs a warning. A null warning here means that the log is not checked for
    // that case, not that it must be silent.
    struct CCase {
        const char* name;
        Response answer;
        std::string text;
        const char* warning;
    };
    const std::string page = "<!doctype html>\n<html><body>Just a moment</body></html>\n";
    // A body that is not the JSON envelope is handed back as it came, line breaks included, unless
    // it is only white space, which becomes empty. Inside the envelope the spaces around the text
    // are kept.
    const CCase cases[] = {
        {"404", Response::text("gone", 404), "", "CurseForge mod description API returned 404 Not Found: gone"},
        {"an HTML page", Response::text(page), page, nullptr},
        {"white space", Response::text(" \n\t "), "", nullptr},
        {"the envelope", Response::json(R"({"data":"  <p>kept</p> "})"), "  <p>kept</p> ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer("GET", "/v1/mods/7/description", {c.answer});
        state_test::ScopedCapture log;
        auto r = cf::fetch_mod_description(7);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->text, c.text);
        // This flag is the only thing that tells the 404 from the white space answer, as both give
        // empty text.
        EXPECT_EQ(r->failed_status, c.answer.status != 200);
        if (c.warning) {
            EXPECT_TRUE(has_line(log, Level::Warn, c.warning));
        }
    }
    fake.answer("GET", "/v1/mods/7/files/1/changelog", {Response::text("gone", 404)});
    state_test::ScopedCapture log;
    // The changelog getter returns a plain string, so for its caller a 404 looks like an empty
    // changelog; the warning is the trace that remains.
    EXPECT_EQ(cf::get_file_changelog(7, 1).value(), "");
    EXPECT_TRUE(has_line(log, Level::Warn, "CurseForge file changelog API returned 404 Not Found: gone"));
}

// ---- fingerprints ----

std::vector<std::uint64_t> prints(std::size_t n) {
    // Values run upwards from 1000 without repeats, so a position can be read off the value: 1200
    // is the 201st and therefore the first of a second chunk of 200.
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(1000 + i);
    return out;
}

TEST_F(CurseForgeClient, FingerprintsGoInSequentialChunksOf200) {
    fakes::FakeCurseForge fake;
    fake.add_fingerprint_match(1000, fakes::curseforge::file_json(11, 70, 1000));
    fake.add_fingerprint_match(1200, fakes::curseforge::file_json(12, 71, 1200));
    // Both sides of the chunk limit: 200 fit in one request, and 201 need a second one that holds
    // only the last print.
    for (std::size_t n : {200u, 201u}) {
        SCOPED_TRACE(n);
        fake.server().clear_requests();
        auto r = cf::fingerprint_matches(prints(n));
        ASSERT_TRUE(r) << r.error().message();
        const auto sent = fake.requests_to("/v1/fingerprints");
        ASSERT_EQ(sent.size(), n == 200 ? 1u : 2u);
        EXPECT_EQ(Json::parse(sent[0].body)["fingerprints"].size(), 200u);
        if (n == 201) {
            EXPECT_EQ(sent[1].body, R"({"fingerprints":[1200]})");
            // The pair is mod id, then file id, the reverse of the order in which file_json takes
            // them.
            EXPECT_EQ(r->at(1200), (std::pair<std::uint32_t, std::uint32_t>{71, 12}));
        }
        EXPECT_EQ(r->at(1000), (std::pair<std::uint32_t, std::uint32_t>{70, 11}));
    }
    fake.server().clear_requests();
    auto none = cf::fingerprint_matches({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CurseForgeClient, AFailingChunkEndsTheCall) {
    fakes::FakeCurseForge fake;
    const auto ok = Response::json(R"({"data":{"isCacheBuilt":true}})");
    // 1000 prints make five chunks, and the third gets the 503. Exactly three requests show that
    // the call stopped there, and the error shows that the two good answers before it are not
    // returned as a partial result.
    fake.answer("POST", "/v1/fingerprints", {ok, ok, Response::text("busy", 503), ok});
    auto r = cf::fingerprint_matches(prints(1000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "CurseForge fingerprint API returned HTTP 503 Service Unavailable");
    EXPECT_EQ(fake.requests_to("/v1/fingerprints").size(), 3u);
}

TEST_F(CurseForgeClient, ExactMatchesOnlyTheLaterWinsAndBadMatchesAreDropped) {
    fakes::FakeCurseForge fake;
    Json data = Json::parse(R"({"isCacheBuilt":true,"exactMatches":[],"partialMatches":[]})");
    // Takes the mod id before the file id, while file_value wants the file id first, hence the
    // swap in the call.
    auto match = [](std::uint32_t mod, std::uint32_t file, std::uint64_t fp) {
        return Json{{"id", mod}, {"file", fakes::curseforge::file_value(file, mod, fp)}, {"latestFiles", Json::array()}};
    };
    // Fingerprint 500 is matched twice, by mod 1 and later by mod 2, with an unreadable match
    // between them. The result must be mod 2 with file 20, which also shows that reading goes on
    // after the dropped match.
    data["exactMatches"].push_back(match(1, 10, 500));
    data["exactMatches"].push_back(Json{{"id", 9}, {"latestFiles", Json::array()}});  // no file
    data["exactMatches"].push_back(match(2, 20, 500));
    // Fingerprint 600 appears only among the partial matches, so a result of size 1 proves that
    // those are not used.
    data["partialMatches"].push_back(match(3, 30, 600));
    fake.answer("POST", "/v1/fingerprints", {Response::json(Json{{"data", data}}.dump())});
    state_test::ScopedCapture log;
    auto r = cf::fingerprint_matches({500, 600});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->at(500), (std::pair<std::uint32_t, std::uint32_t>{2, 20}));
    EXPECT_TRUE(log->has("Skipping unparseable CurseForgeFingerprintMatch 9: missing field `file`"));
}

TEST_F(CurseForgeClient, AStalledFingerprintRequestEndsAtItsOwnLimit) {
    fakes::FakeCurseForge fake;
    Response stalled = Response::json(R"({"data":{"isCacheBuilt":true}})");
    stalled.stall = 20s;  // the fake's stop ends it
    fake.answer("POST", "/v1/fingerprints", {stalled});
    // The stall of 20 s outlasts even the usual 15 s limit, and the lowered one keeps the test
    // short. It must be set before the call, since the limit is what ends the request.
    cf::set_fingerprint_time_limit(300ms);
    auto r = cf::post_fingerprints({1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("CurseForge fingerprint request failed: ", 0), 0u) << r.error().text();
}

TEST_F(CurseForgeClient, TheKeyIsInNoLogLineNorErrorText) {
    cf::set_api_key(kSentinel);
    fakes::FakeCurseForge fake;
    // Two answers for the two rounds of the loop below: a refused status, then a body that does
    // not parse. Each failure builds its text in a different way, and each could carry the key.
    fake.answer("POST", "/v1/mods", {Response::text("denied", 403), Response::json("not json")});
    fake.answer("GET", "/v1/mods/7/files/1", {Response::text("nope", 500)});
    fake.answer("GET", "/v1/mods/7/description", {Response::text("nope", 500)});
    fake.answer("POST", "/v1/fingerprints", {Response::text("nope", 500)});
    state_test::ScopedCapture log;
    std::vector<std::string> errors;
    for (int i = 0; i < 2; ++i) errors.push_back(cf::get_mods_by_ids({7}, std::nullopt).error().text());
    errors.push_back(cf::get_file_details(7, 1).error().text());
    errors.push_back(cf::post_fingerprints({1}).error().text());
    // A description request that gets a 500 still succeeds, so there is no error text to collect;
    // what it logs is covered by the scan of the log lines.
    ASSERT_TRUE(cf::get_mod_description(7));
    // A failed connection is one more source of error text, reached without an answer from the
    // platform.
    utils::Endpoints::set("curseforge_api", "http://127.0.0.1:9");  // nothing listens there
    errors.push_back(cf::get_mods_by_ids({7}, std::nullopt).error().text());
    for (const auto& e : errors) EXPECT_EQ(e.find(kSentinel), std::string::npos) << e;
    for (const auto& l : log->lines()) EXPECT_EQ(l.message.find(kSentinel), std::string::npos) << l.message;
    // The searches above would also pass if no key had been set, so this confirms that it really
    // went out with the requests the fake received.
    for (const auto& r : fake.requests()) EXPECT_EQ(r.header("x-api-key"), kSentinel);
}

TEST_F(CurseForgeClient, IdListsGoInChunksOfAThousandAndTheirAnswersAreJoined) {
    fakes::FakeCurseForge fake;
    // The known ids lie in the first and the last chunk: mods 5 and 2400, files 7 and 2300.
    // Finding both of a pair therefore needs the answers of separate requests joined; the ids
    // unknown to the fake are simply missing from the result.
    fake.add_mod(fakes::curseforge::mod_json(5));
    fake.add_mod(fakes::curseforge::mod_json(2400));
    fake.add_file(fakes::curseforge::file_json(7, 5, 1));
    fake.add_file(fakes::curseforge::file_json(2300, 5, 2));
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 2500; ++i) ids.push_back(i);
    state_test::ScopedCapture log;
    auto mods = cf::get_mods_by_ids(ids, std::nullopt);
    ASSERT_TRUE(mods) << mods.error().message();
    EXPECT_EQ(mods->size(), 2u);
    auto files = cf::get_files_by_ids(ids);
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(files->size(), 2u);
    for (const char* path : {"/v1/mods", "/v1/mods/files"}) {
        SCOPED_TRACE(path);
        const auto sent = fake.requests_to(path);
        // 2500 ids split into 1000, 1000 and 500, so the third request starts at id 2001.
        ASSERT_EQ(sent.size(), 3u);
        const char* key = std::string_view(path) == "/v1/mods" ? "modIds" : "fileIds";
        EXPECT_EQ(Json::parse(sent[0].body)[key].size(), 1000u);
        EXPECT_EQ(Json::parse(sent[2].body)[key].size(), 500u);
        EXPECT_EQ(Json::parse(sent[2].body)[key][0], 2001);
    }
    // The ids' log line names the first twenty and the count, not all of them.
    EXPECT_TRUE(has_line(log, Level::Info,
                         "Getting CurseForge mods by IDs: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, "
                         "20, ... (2500 ids)]"));

    // The update check's fingerprints likewise, the answers merged.
    fake.add_fingerprint_match(10, fakes::curseforge::file_json(7, 5, 10));
    // Fingerprint 1500 is the last of the list and falls in the second request, while 10 falls in
    // the first.
    fake.add_fingerprint_match(1500, fakes::curseforge::file_json(2300, 5, 1500));
    std::vector<std::uint64_t> fingerprints;
    for (std::uint64_t i = 1; i <= 1500; ++i) fingerprints.push_back(i);
    auto matched = cf::match_fingerprints_for_updates(fingerprints);
    ASSERT_TRUE(matched) << matched.error().message();
    // This path uses larger chunks than fingerprint_matches, which would need eight requests of
    // 200 for the same list.
    EXPECT_EQ(fake.requests_to("/v1/fingerprints").size(), 2u);
    ASSERT_EQ(matched->exactMatches.size(), 2u);
    // The merged matches keep the order of the requests, so the one from the second request comes
    // after the one from the first.
    EXPECT_EQ(matched->exactMatches[1].file.fileFingerprint, 1500u);
}

}  // namespace cfclient
}  // namespace
