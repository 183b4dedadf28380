// The content cache's Modrinth lookups on a real "app.db" in a temporary folder, a manual
// clock and the fake Modrinth API: the behaviour table per lookup (where the answer came
// from, requests sent, rows after), shared rows and locks, negative rows, failures served
// from the cache, lower-case hashes, chunked project requests and a stalled request.
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_modrinth.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/state_test_support.hpp"
#include "utils/http_client.hpp"

namespace content_cache_modrinth_test {

namespace fs = std::filesystem;
namespace m = integrations::modrinth;
using namespace std::chrono_literals;
using fakes::FakeModrinth;
using fakes::Response;
using state::CacheBehaviour;
using Strings = std::vector<std::string>;

// In the tables below, this behaviour answers from a stale row at once and leaves one refresh to
// the background, while kMust fetches a stale row before answering. A fresh row satisfies both
// without a request.
constexpr auto kSwr = CacheBehaviour::StaleWhileRevalidate;
constexpr auto kMust = CacheBehaviour::MustRevalidate;
constexpr auto kBypass = CacheBehaviour::Bypass;
// Equals the 1'800'000 ms lifetime the tests hand to put_entry, so advancing the clock by it lands
// exactly on the expiry time, which already counts as stale.
constexpr auto kThirtyMinutes = 1'800'000ms;

// A content cache over a fresh database on a manual clock, beside the fake API.
class ModrinthCache {
public:
    // The cache is built on a Db that holds no pool yet; replace() supplies the pool afterwards.
    // The initialisers run in the order the members are declared, so db_ and clock_ exist before
    // cache_ takes them.
    ModrinthCache() : db_(std::make_shared<state::db::Db>()), cache_(db_, clock_) {
        auto pool = state::db::open(path(), true);
        // A constructor cannot use the ASSERT macros, because they return from the function. A
        // failed open is therefore recorded as a test failure and construction goes on.
        if (!pool) ADD_FAILURE() << pool.error();
        else db_->replace(path(), *pool);
    }
    ~ModrinthCache() {
        // Background refreshes write through the pool, so they must end before it is taken out and
        // closed. This also keeps them from running while the members are being destroyed.
        cache_.background().wait_idle();
        if (auto pool = db_->take()) pool->close();
    }

    fs::path path() const { return dir_.path() / "app.db"; }
    state::ContentCacheManager& cache() { return cache_; }
    void advance(std::chrono::milliseconds d) { clock_.advance(d); }
    void settle() { cache_.background().wait_idle(); }
    // The condition is pasted into the SQL as it stands, so "1" counts the whole table. The
    // fallback of -1 can never be mistaken for a real count.
    std::int64_t rows(const std::string& where) {
        auto conn = db_->pool()->acquire().value();
        return conn->query_int64("SELECT count(*) FROM cache WHERE " + where).value().value_or(-1);
    }
    // Gives -1 when no row has this id. The query does not look at data_type, so a test using it
    // should keep the id unique across all kinds of row.
    std::int64_t expires_of(const std::string& id) {
        auto conn = db_->pool()->acquire().value();
        return conn->query_int64("SELECT expires FROM cache WHERE id = '" + id + "'").value().value_or(-1);
    }

    // Declared before cache_, so it is destroyed after it: the fake API is still there for as long
    // as the cache exists.
    FakeModrinth fake;

private:
    // First of the private members and so the last of them to go: the folder outlives the database
    // handle and the cache that use the file in it.
    state_test::TempDir dir_;
    utils::ManualClock clock_;
    std::shared_ptr<state::db::Db> db_;
    state::ContentCacheManager cache_;
};

// The state of the cache before a lookup: a value within its lifetime, a value past it, a row
// whose data is NULL, or no row.
enum class Row { Fresh, Stale, Negative, None };
const char* row_name(Row r) {
    switch (r) {
        case Row::Fresh: return "fresh";
        case Row::Stale: return "stale";
        case Row::Negative: return "negative";
        case Row::None: return "none";
    }
    // Reached only for a value outside the enumerators; without it such a call would run off the
    // end of the function.
    return "?";
}

// Where an answer came from, for the behaviour tables.
enum class Source { Cache, Fetch };

// One line of a behaviour table: the starting row and the behaviour go in, the origin of the
// answer and the number of requests come out. The two results are separate because a stale answer
// can come from the cache and still cost a request.
struct TableCase {
    Row row;
    CacheBehaviour behaviour;
    Source source;
    std::size_t requests;  // after the background work settled
};

// The table every single-key lookup follows.
const std::vector<TableCase> kTable = {
    {Row::Fresh, kSwr, Source::Cache, 0},    {Row::Fresh, kMust, Source::Cache, 0},
    {Row::Fresh, kBypass, Source::Cache, 0},  // the locked fetch re-reads the fresh row
    {Row::Stale, kSwr, Source::Cache, 1},     // answered stale, refreshed in the background
    {Row::Stale, kMust, Source::Fetch, 1},   {Row::Stale, kBypass, Source::Fetch, 1},
    {Row::Negative, kSwr, Source::Fetch, 1}, {Row::Negative, kMust, Source::Fetch, 1},
    {Row::Negative, kBypass, Source::Fetch, 1}, {Row::None, kSwr, Source::Fetch, 1},
    {Row::None, kMust, Source::Fetch, 1},    {Row::None, kBypass, Source::Fetch, 1},
};

// Lays out the row of a case with `put` (value or negative), then moves the clock.
template <class Put>
void lay_out(ModrinthCache& c, Row row, Put&& put) {
    // Stale rows are written exactly like fresh ones; only the clock movement below makes them
    // differ. Row::None calls `put` not at all.
    if (row == Row::Fresh || row == Row::Stale) put(true);
    if (row == Row::Negative) put(false);
    if (row == Row::Stale) c.advance(kThirtyMinutes);  // exactly 1,800,000 ms later: stale
    else c.advance(1ms);
}

// The cached and the fetched version differ only in id and hash, so the id in the answer tells
// where it came from. Each case gets its own cache and fake, which keeps rows and request counts
// from leaking between cases.
TEST(ModrinthCacheLookups, VersionListsFollowTheBehaviourTable) {
    for (const auto& k : kTable) {
        SCOPED_TRACE(std::string(row_name(k.row)) + " " + jr::to_text(k.behaviour));
        ModrinthCache c;
        c.fake.add_version(FakeModrinth::version("fetched", "P", "aa"));
        const Strings loaders{"fabric"};
        const auto key = state::ContentCacheManager::project_versions_cache_key("P", loaders, std::nullopt);
        // The key joins project, loaders and game versions with colons; a filter that was not
        // given leaves its part empty, hence the colon at the end.
        EXPECT_EQ(key, "P:fabric:");
        lay_out(c, k.row, [&](bool value) {
            std::optional<std::vector<m::ModrinthVersion>> list;
            if (value) list = std::vector{FakeModrinth::version("cached", "P", "bb")};
            // With `value` false the optional is still empty here, and storing it writes the
            // negative row.
            c.cache().put_entry("modrinth_project_versions", key, std::nullopt, list, 1'800'000);
        });
        auto got = c.cache().get_modrinth_project_versions("P", loaders, std::nullopt, k.behaviour);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(got->front().id, k.source == Source::Cache ? "cached" : "fetched");
        // The request count is only final once the background refresh has ended. For a stale row
        // under kSwr the answer above is "cached", yet one request is counted below.
        c.settle();
        EXPECT_EQ(c.fake.server.request_count(), k.requests);
        // A fetch replaces the stale or negative row under the same key instead of adding a second
        // one.
        EXPECT_EQ(c.rows("data_type = 'modrinth_project_versions' AND data IS NOT NULL"), 1);
        // Whatever was fetched is the row now, for 30 minutes.
        auto again = c.cache().get_modrinth_project_versions("P", loaders, std::nullopt, kMust);
        ASSERT_TRUE(again);
        // Judged by requests and not by source: a stale row under kSwr answered "cached" the first
        // time, but its refresh has since stored "fetched".
        EXPECT_EQ(again->front().id, k.requests == 0 ? "cached" : "fetched");
        // The count has not moved, so the second lookup was served from the row alone.
        EXPECT_EQ(c.fake.server.request_count(), k.requests);
    }
}

// The same stale row and the same 503 under two behaviours: kSwr hides the failure behind the old
// list and only logs it, kMust hands the error to the caller.
TEST(ModrinthCacheLookups, AStaleListWithThePlatformDown) {
    ModrinthCache c;
    c.fake.server.route("GET", "/v2/project/P/version", Response::text("down", 503));
    const auto key = state::ContentCacheManager::project_versions_cache_key("P", std::nullopt, std::nullopt);
    c.cache().put_entry("modrinth_project_versions", key, std::nullopt,
                        std::optional(std::vector{FakeModrinth::version("cached", "P", "bb")}), 1'800'000);
    c.advance(kThirtyMinutes);

    // Capturing must begin before the lookup, because the refresh it starts may log at any moment
    // from then on.
    state_test::ScopedCapture log;
    auto stale = c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kSwr);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->front().id, "cached");
    c.settle();
    EXPECT_TRUE(log->has("Background refresh of project versions failed: Other error: Modrinth API returned error 503 "
                         "Service Unavailable: down"));
    auto must = c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kMust);
    ASSERT_FALSE(must);
    EXPECT_EQ(must.error().message(), "Other error: Modrinth API returned error 503 Service Unavailable: down");
    // Neither the failed refresh nor the failed fetch removed the row or added another, so the
    // stale list can still be served later.
    EXPECT_EQ(c.rows("1"), 1);
}

TEST(ModrinthCacheLookups, MisshapenAnswersFailAndWriteNoRow) {
    ModrinthCache c;
    c.fake.server.route("GET", "/v2/project/P/version", Response::json(R"({"not":"a list"})"));
    c.fake.server.route("GET", "/v2/project/P/members", Response::text("<html>"));
    // Only one of the tag lists is misshapen. The tags are stored together in one row, so a single
    // bad list fails the whole lookup.
    c.fake.server.route("GET", "/v2/tag/game_version", Response::json("null"));
    c.fake.server.route("POST", "/v2/version_files", Response::json("[]"));
    c.fake.server.route("GET", "/v2/projects", Response::json("{}"));
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
    // parser's own wording after the prefix is left open.
    EXPECT_EQ(c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kSwr).error().message().rfind(
                  "Other error: Failed to parse Modrinth versions response: ", 0),
              0u);
    EXPECT_EQ(c.cache().get_modrinth_project_members("P", kSwr).error().message().rfind(
                  "Other error: Failed to parse Modrinth project members response: ", 0),
              0u);
    EXPECT_EQ(c.cache().get_modrinth_tags(kSwr).error().message().rfind(
                  "Other error: Failed to parse Modrinth game versions response: ", 0),
              0u);
    // kMust is needed here and on the next line: under kSwr the many-key lookups turn a failed
    // fetch into a successful answer with the cached subset, which would hide the error.
    EXPECT_FALSE(c.cache().get_modrinth_versions_by_hashes({"aa"}, kMust));
    EXPECT_FALSE(c.cache().get_modrinth_projects({"P"}, kMust));
    EXPECT_EQ(c.rows("1"), 0);
}

TEST(ModrinthCacheLookups, FilterListsInAnyOrderShareARow) {
    ModrinthCache c;
    c.fake.add_version(FakeModrinth::version("v1", "P", "aa", {"fabric", "quilt"}));
    ASSERT_TRUE(c.cache().get_modrinth_project_versions("P", Strings{"quilt", "fabric"}, std::nullopt, kSwr));
    // Both calls come down to the key "P:fabric,quilt:": the loaders are sorted, and an empty list
    // counts the same as no filter. The second call therefore finds the row of the first.
    ASSERT_TRUE(c.cache().get_modrinth_project_versions("P", Strings{"fabric", "quilt"}, Strings{}, kSwr));
    EXPECT_EQ(c.fake.server.request_count(), 1u);
    ASSERT_TRUE(c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kSwr));
    ASSERT_TRUE(c.cache().get_modrinth_project_versions("P", Strings{}, Strings{}, kSwr));
    // Without filters the key is "P::", a different row, so one more request goes out for the two
    // calls together.
    EXPECT_EQ(c.fake.server.request_count(), 2u);
    EXPECT_EQ(state::ContentCacheManager::project_versions_cache_key("abc", Strings{"quilt", "fabric"},
                                                                    Strings{"1.21", "1.20.1"}),
              "abc:fabric,quilt:1.20.1,1.21");
    // An empty answer is stored and served for 30 minutes.
    auto none = c.cache().get_modrinth_project_versions("P", Strings{"forge"}, std::nullopt, kSwr);
    ASSERT_TRUE(none);
    // An empty list is a value, not a negative row. That is why the kMust lookup after it sends
    // nothing, where a negative row would have been fetched again.
    EXPECT_TRUE(none->empty());
    ASSERT_TRUE(c.cache().get_modrinth_project_versions("P", Strings{"forge"}, std::nullopt, kMust));
    EXPECT_EQ(c.fake.server.request_count(), 3u);
}

// Runs two lookups of one key at once, the first held at the gate until the second runs.
template <class Lookup>
void two_at_once(const std::shared_ptr<fakes::Gate>& gate, Lookup lookup) {
    // The latch only proves that the second thread is running, not that it already waits for the
    // first. Either way one request is right: it waits and then reads the new row, or it comes
    // later and finds that row fresh.
    std::latch second_started(1);
    std::thread first([&] { EXPECT_TRUE(lookup()); });
    // Makes sure the first lookup is the one being fetched before the second starts. EXPECT and
    // not ASSERT, since returning early would destroy a thread that was not joined and end the
    // process.
    EXPECT_TRUE(gate->wait_arrivals(1));
    std::thread second([&] {
        second_started.count_down();
        EXPECT_TRUE(lookup());
    });
    second_started.wait();
    // Has to come before the joins: the first lookup cannot finish while its answer is held.
    gate->open();
    first.join();
    second.join();
}

TEST(ModrinthCacheLookups, SimultaneousLookupsOfOneKeySendOneRequest) {
    ModrinthCache c;
    auto gate = c.fake.server.gate();
    c.fake.server.route("GET", "/v2/project/P/version", Response::json("[]").held_by(gate));
    c.fake.server.route("GET", "/v2/project/P/members", Response::json("[]").held_by(gate));
    c.fake.server.route("GET", "/v2/tag/category", Response::json("[]").held_by(gate));

    // There is no row yet, so both callers need a fetch. The one that comes second must use the
    // row the first one wrote, which is why the server sees a single request.
    two_at_once(gate, [&] { return c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kMust).has_value(); });
    EXPECT_EQ(c.fake.server.requests_to("/v2/project/P/version").size(), 1u);

    // The previous gate is already open and would hold nothing back, so each kind of lookup gets a
    // new gate and has its route set again.
    gate = c.fake.server.gate();
    c.fake.server.route("GET", "/v2/project/P/members", Response::json("[]").held_by(gate));
    two_at_once(gate, [&] { return c.cache().get_modrinth_project_members("P", kMust).has_value(); });
    EXPECT_EQ(c.fake.server.requests_to("/v2/project/P/members").size(), 1u);

    gate = c.fake.server.gate();
    c.fake.server.route("GET", "/v2/tag/category", Response::json("[]").held_by(gate));
    two_at_once(gate, [&] { return c.cache().get_modrinth_tags(kMust).has_value(); });
    EXPECT_EQ(c.fake.server.requests_to("/v2/tag/category").size(), 1u);
    // The loader route is not held, so its count shows that the whole tag fetch ran once and not
    // just the held category request.
    EXPECT_EQ(c.fake.server.requests_to("/v2/tag/loader").size(), 1u);
}

TEST(ModrinthCacheLookups, AStalledFetchEndsAtTheIdleLimitAndTheWaitingCallerFetches) {
    ModrinthCache c;
    // The limit is a static setting shared by the whole process, so it is put back to 30 seconds
    // below, before the assertions that could leave the test early.
    utils::http_client::HttpClient::set_idle_timeout(1s);
    auto stall = c.fake.server.gate();  // never opened: the first answer never comes
    // The answers are used in order: the first request gets the one that never comes, the second
    // an immediate empty list.
    c.fake.server.route("GET", "/v2/project/P/version",
                        std::vector<Response>{Response::json("[]").held_by(stall), Response::json("[]")});
    // Starts out as a success, so the failure asserted later can only have been stored by the
    // thread.
    Result<std::vector<m::ModrinthVersion>> first = std::vector<m::ModrinthVersion>{};
    std::thread stalled([&] { first = c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kMust); });
    // The second lookup may start only once the first request has reached the server; otherwise it
    // could draw the stalled answer itself.
    ASSERT_TRUE(stall->wait_arrivals(1));
    auto second = c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kMust);
    // `first` is written by the thread and may be read only after this join.
    stalled.join();
    utils::http_client::HttpClient::set_idle_timeout(30s);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message().rfind("Other error: Modrinth API request failed: ", 0), 0u);
    ASSERT_TRUE(second) << second.error().message();
    // The waiting caller did not inherit the error of the first: it found no row and sent its own
    // request, which makes two.
    EXPECT_EQ(c.fake.server.requests_to("/v2/project/P/version").size(), 2u);
}

// Runs the twelve cases of kTable twice, for team members and for tags, since both follow the same
// rules as version lists. Only the way to write the row and to read its source differs.
TEST(ModrinthCacheLookups, MembersAndTagsFollowTheBehaviourTable) {
    for (const bool tags : {false, true}) {
        for (const auto& k : kTable) {
            SCOPED_TRACE(std::string(tags ? "tags " : "members ") + row_name(k.row) + " " + jr::to_text(k.behaviour));
            ModrinthCache c;
            c.fake.set_members("P", {FakeModrinth::member("fetched", "Owner", 0)});
            m::ModrinthTags fetched_tags = FakeModrinth::tags();
            c.fake.set_tags(fetched_tags);
            m::ModrinthTags cached_tags;
            cached_tags.categories = {m::ModrinthCategory{"i", "cached", "mod", "h"}};
            lay_out(c, k.row, [&](bool value) {
                if (tags) {
                    // Tags belong to no project, so they live in one row under a fixed key.
                    c.cache().put_entry("modrinth_tags", "__singleton__", std::nullopt,
                                        value ? std::optional(cached_tags) : std::nullopt, 1'800'000);
                } else {
                    std::optional<std::vector<m::ModrinthTeamMember>> list;
                    if (value) list = std::vector{FakeModrinth::member("cached", "Owner", 0)};
                    c.cache().put_entry("modrinth_project_members", "P", std::nullopt, list, 1'800'000);
                }
            });
            std::string source;
            if (tags) {
                auto got = c.cache().get_modrinth_tags(k.behaviour);
                ASSERT_TRUE(got) << got.error().message();
                source = got->categories.front().name == "cached" ? "cached" : "fetched";
            } else {
                auto got = c.cache().get_modrinth_project_members("P", k.behaviour);
                ASSERT_TRUE(got) << got.error().message();
                source = got->front().user.username;
            }
            EXPECT_EQ(source, k.source == Source::Cache ? "cached" : "fetched");
            c.settle();
            // Tags are three requests per fetch.
            EXPECT_EQ(c.fake.server.request_count(), k.requests * (tags ? 3 : 1));
            // No filter on data_type is needed: each case starts on a fresh database and writes a
            // single row.
            EXPECT_EQ(c.rows("data IS NOT NULL"), 1);
        }
    }
}

TEST(ModrinthCacheLookups, FailedTeamAndTagFetchesAreTheAnswer) {
    ModrinthCache c;
    c.fake.server.route("GET", "/v2/project/P/members", Response::text("no", 500));
    // Failing one of the three tag requests is enough to fail the lookup.
    c.fake.server.route("GET", "/v2/tag/loader", Response::text("no", 500));
    c.cache().put_entry("modrinth_project_members", "P", std::nullopt,
                        std::optional(std::vector{FakeModrinth::member("cached", "Owner", 0)}), 1'800'000);
    c.advance(kThirtyMinutes);
    // The stale row is there, but kMust does not fall back to it.
    EXPECT_FALSE(c.cache().get_modrinth_project_members("P", kMust));
    // With no tags row there is nothing stale to serve, so even kSwr has to report the failure.
    EXPECT_FALSE(c.cache().get_modrinth_tags(kSwr));
    state_test::ScopedCapture log;
    // Also shows that the failed kMust fetch above left the stale row in place.
    ASSERT_TRUE(c.cache().get_modrinth_project_members("P", kSwr));
    c.settle();
    EXPECT_TRUE(log->has("Background refresh of project members failed: "));
    // The tag lists that did arrive are not stored on their own; a row is written only for a
    // complete set.
    EXPECT_EQ(c.rows("data_type = 'modrinth_tags'"), 0);
}

// Differs from kTable in two ways: a negative row within its lifetime is an answer and saves the
// request, and kBypass asks again even when the row is fresh.
TEST(ModrinthCacheLookups, VersionsByHashFollowTheTableWithNegativeRows) {
    // Has `answered` in place of a source, because a fetch finds nothing here: a hash in the
    // answer can only have come from the cache.
    struct HashCase {
        Row row;
        CacheBehaviour behaviour;
        bool answered;  // the hash is in the answer
        std::size_t requests;
    };
    // The fake knows no version for "aa": a fetch answers nothing and writes a negative row.
    const std::vector<HashCase> cases = {
        {Row::Fresh, kSwr, true, 0},     {Row::Fresh, kMust, true, 0},      {Row::Fresh, kBypass, false, 1},
        {Row::Stale, kSwr, true, 1},     {Row::Stale, kMust, false, 1},     {Row::Stale, kBypass, false, 1},
        {Row::Negative, kSwr, false, 0}, {Row::Negative, kMust, false, 0},  {Row::Negative, kBypass, false, 1},
        {Row::None, kSwr, false, 1},     {Row::None, kMust, false, 1},      {Row::None, kBypass, false, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(row_name(k.row)) + " " + jr::to_text(k.behaviour));
        ModrinthCache c;
        lay_out(c, k.row, [&](bool value) {
            std::optional<m::ModrinthVersion> v;
            if (value) v = FakeModrinth::version("cached", "P", "aa");
            c.cache().put_entry("modrinth_version", "aa", std::nullopt, v, 1'800'000);
        });
        auto got = c.cache().get_modrinth_versions_by_hashes({"aa"}, k.behaviour);
        ASSERT_TRUE(got) << got.error().message();
        // An unknown hash is no error; it is simply absent from the map. A stale row under kSwr is
        // still answered here, although its refresh then turns the row negative.
        EXPECT_EQ(got->contains("aa"), k.answered);
        c.settle();
        EXPECT_EQ(c.fake.server.request_count(), k.requests);
        // Counts value and negative rows alike: a lookup that starts with no row leaves a negative
        // one, and the others overwrite the row they had.
        EXPECT_EQ(c.rows("data_type = 'modrinth_version'"), 1);
        if (k.requests > 0) {
            EXPECT_EQ(c.rows("data IS NULL"), 1);  // Modrinth knows no such file now
        }
    }
}

TEST(ModrinthCacheLookups, HashesAreTakenInLowerCase) {
    ModrinthCache c;
    c.fake.add_version(FakeModrinth::version("v1", "P", "abcdef"));
    auto upper = c.cache().get_modrinth_versions_by_hashes({"ABCDEF"}, kSwr);
    ASSERT_TRUE(upper) << upper.error().message();
    // The answer is keyed by the lower-case hash and not by the caller's spelling, so callers must
    // look it up in lower case.
    ASSERT_TRUE(upper->contains("abcdef"));
    EXPECT_EQ(upper->at("abcdef").id, "v1");
    // Compares the exact body, which pins the order of the fields as well as the lower-case hash.
    EXPECT_EQ(c.fake.server.requests()[0].body, R"({"hashes":["abcdef"],"algorithm":"sha1"})");
    EXPECT_EQ(c.rows("id = 'abcdef' AND data IS NOT NULL"), 1);
    for (const char* spelling : {"abcdef", "AbCdEf"}) {
        auto again = c.cache().get_modrinth_versions_by_hashes({spelling}, kMust);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->at("abcdef").id, "v1");
    }
    EXPECT_EQ(c.fake.server.request_count(), 1u);
    // Found: 30 days; not found: 30 minutes.
    ASSERT_TRUE(c.cache().get_modrinth_versions_by_hashes({"ABCDEF", "00FF"}, kBypass));
    // The manual clock has not moved since the lookup, so this is the very time at which the rows
    // were written and the expiry can be compared exactly.
    const auto now = static_cast<std::int64_t>(c.cache().now_ms());
    EXPECT_EQ(c.expires_of("abcdef"), now + 2'592'000'000LL);
    EXPECT_EQ(c.expires_of("00ff"), now + 1'800'000LL);
    // An empty list of hashes gives an empty answer without a request, even when the cache is
    // bypassed.
    EXPECT_TRUE(c.cache().get_modrinth_versions_by_hashes({}, kBypass)->empty());
    // The first lookup and the bypass make two; both hashes of the bypass travelled in one
    // request.
    EXPECT_EQ(c.fake.server.request_count(), 2u);
}

TEST(ModrinthCacheLookups, AFailedHashBatchServesTheCachedSubset) {
    ModrinthCache c;
    c.cache().put_modrinth_versions({"fresh", "stale"}, {{"fresh", FakeModrinth::version("f", "P", "fresh")},
                                                          {"stale", FakeModrinth::version("s", "P", "stale")}});
    c.advance(kThirtyMinutes);  // "stale" rows live 30 days: only a negative row turns stale now
    // A lifetime of 0 makes the row expire at the present time, so it is stale at once without
    // moving the clock and ageing the "fresh" row.
    c.cache().put_entry("modrinth_version", "stale", std::nullopt,
                        std::optional(FakeModrinth::version("s", "P", "stale")), 0);
    c.fake.server.route("POST", "/v2/version_files", Response::text("busy", 503));
    state_test::ScopedCapture log;
    auto got = c.cache().get_modrinth_versions_by_hashes({"fresh", "stale", "missing"}, kSwr);
    ASSERT_TRUE(got);
    // "fresh" and "stale" are served and "missing" is left out; the failed request for it does not
    // fail the call.
    EXPECT_EQ(got->size(), 2u);
    EXPECT_TRUE(log->has("Modrinth version lookup failed, serving cached subset: Other error: Modrinth API returned error "
                         "503 Service Unavailable getting versions by hashes: busy"));
    c.settle();
    EXPECT_TRUE(log->has("Background refresh of Modrinth versions failed: "));
    const auto requests = c.fake.server.requests();
    ASSERT_EQ(requests.size(), 2u);  // the misses, then the stale hash in the background
    // A failed request says nothing about whether the file exists, so no negative row may be
    // written for it.
    EXPECT_EQ(c.rows("id = 'missing'"), 0);
    // Under kMust the same failure is an error, not an empty answer.
    EXPECT_FALSE(c.cache().get_modrinth_versions_by_hashes({"missing"}, kMust));
}

// A page asking again and again for a stale row while its refresh is on the way: one request
// per row at a time, for single-key and many-key lookups; once the refresh ended and the row is
// stale again, the next ask refreshes it again.
TEST(ModrinthCacheLookups, AStaleRowAskedForManyTimesHasOneRefreshAtATime) {
    // One kind of lookup to try, with what the shared loop below needs: the route to hold, the
    // refresh answer, a way to write the row and a way to ask for it.
    struct Lookup {
        const char* name;
        std::string method, path;
        std::string answer;
        std::function<void(ModrinthCache&)> put;  // a row that is stale 30 minutes later
        std::function<bool(ModrinthCache&)> ask;  // true when it answered from the stale row
    };
    const std::vector<Lookup> lookups = {
        {"version list", "GET", "/v2/project/P/version", "[]",
         [](ModrinthCache& c) {
             c.cache().put_entry("modrinth_project_versions", "P::", std::nullopt,
                                 std::optional(std::vector{FakeModrinth::version("cached", "P", "bb")}), 1'800'000);
         },
         [](ModrinthCache& c) {
             auto got = c.cache().get_modrinth_project_versions("P", std::nullopt, std::nullopt, kSwr);
             return got && got->size() == 1 && got->front().id == "cached";
         }},
        {"versions by hash", "POST", "/v2/version_files", "{}",
         [](ModrinthCache& c) {
             c.cache().put_entry("modrinth_version", "aa", std::nullopt, std::optional(FakeModrinth::version("v", "P", "aa")),
                                 1'800'000);
         },
         [](ModrinthCache& c) {
             auto got = c.cache().get_modrinth_versions_by_hashes({"aa"}, kSwr);
             return got && got->contains("aa");
         }},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.name);
        ModrinthCache c;
        auto gate = c.fake.server.gate();
        c.fake.server.route(l.method, l.path, Response::json(l.answer).held_by(gate));
        l.put(c);
        c.advance(kThirtyMinutes);
        // The refresh is held at the gate all the while and the clock stands still, so each of the
        // twenty asks meets the same stale row.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(l.ask(c)) << i;
        ASSERT_TRUE(gate->wait_arrivals(1));
        EXPECT_EQ(c.cache().background().running(), 1u);  // no refresh waits behind the first
        EXPECT_EQ(c.fake.server.requests_to(l.path).size(), 1u);
        gate->open();
        c.settle();
        // Checked again after settling: a refresh that had been queued behind the first would show
        // up here as a second request.
        EXPECT_EQ(c.fake.server.requests_to(l.path).size(), 1u);

        // Stale again after the refresh: the next ask starts the next refresh.
        l.put(c);
        // The refresh stored the empty answer, which `ask` would not accept, so the row was put
        // back before ageing it again. The gate stays open, so this refresh runs through.
        c.advance(kThirtyMinutes);
        ASSERT_TRUE(l.ask(c));
        c.settle();
        EXPECT_EQ(c.fake.server.requests_to(l.path).size(), 2u);
    }
}

// A version is cached under the SHA-1 of one file: the primary one, or the first when none is
// marked primary. The hash is stored in lower case.
TEST(ModrinthCacheLookups, AnInstalledVersionIsKeptUnderItsMainFile) {
    ModrinthCache c;
    // Builds a version with two files: the helper's own file, with the hash "second", and a copy
    // of it placed in front with the given hash.
    auto two_files = [](bool first_primary, bool second_primary, std::optional<std::string> first_sha1) {
        auto v = FakeModrinth::version("v", "P", "second");
        m::ModrinthFile first = v.files.front();
        first.hashes.sha1 = std::move(first_sha1);
        first.primary = first_primary;
        v.files.front().primary = second_primary;
        v.files.insert(v.files.begin(), first);
        return v;
    };
    // `row` is the id expected in the cache; nullopt means that nothing may be written.
    struct Case {
        const char* name;
        m::ModrinthVersion version;
        std::optional<std::string> row;
    };
    auto no_files = FakeModrinth::version("v", "P", "x");
    no_files.files.clear();
    const std::vector<Case> cases = {
        {"the primary file", two_files(false, true, "FIRST"), "second"},
        {"no primary: the first file", two_files(false, false, "FIRST"), "first"},
        {"a primary without SHA-1 is not replaced", two_files(true, false, std::nullopt), std::nullopt},
        {"no files", no_files, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ModrinthCache fresh;
        fresh.cache().cache_modrinth_version(k.version);
        // Counts the whole table, so a row for the other file would be noticed too.
        EXPECT_EQ(fresh.rows("1"), k.row ? 1 : 0);
        if (k.row) {
            EXPECT_EQ(fresh.rows("id = '" + *k.row + "' AND data IS NOT NULL"), 1);
            EXPECT_EQ(fresh.expires_of(*k.row), static_cast<std::int64_t>(fresh.cache().now_ms()) + 2'592'000'000LL);
        }
    }
}

TEST(ModrinthCacheLookups, ProjectsFollowTheTableOfManyKeyLookups) {
    // Unlike a single-key lookup, bypass reads nothing and always asks.
    const std::vector<TableCase> cases = {
        {Row::Fresh, kSwr, Source::Cache, 0},     {Row::Fresh, kMust, Source::Cache, 0},
        {Row::Fresh, kBypass, Source::Fetch, 1},  {Row::Stale, kSwr, Source::Cache, 1},
        {Row::Stale, kMust, Source::Fetch, 1},    {Row::Stale, kBypass, Source::Fetch, 1},
        {Row::Negative, kSwr, Source::Fetch, 1},  {Row::Negative, kMust, Source::Fetch, 1},
        {Row::Negative, kBypass, Source::Fetch, 1}, {Row::None, kSwr, Source::Fetch, 1},
        {Row::None, kMust, Source::Fetch, 1},     {Row::None, kBypass, Source::Fetch, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(row_name(k.row)) + " " + jr::to_text(k.behaviour));
        ModrinthCache c;
        c.fake.add_project(FakeModrinth::project("AABB", "sodium"));
        lay_out(c, k.row, [&](bool value) {
            std::optional<m::ModrinthProject> p;
            if (value) {
                p = FakeModrinth::project("AABB", "sodium");
                // The title is the only difference from the project in the fake, so it tells the
                // source of the answer.
                p->title = "cached";
            }
            // The row is keyed by id and carries the slug as a second name, which lets the lookup
            // by "sodium" below find it.
            c.cache().put_entry("modrinth_project", "AABB", std::string("sodium"), p, 1'800'000);
        });
        auto got = c.cache().get_modrinth_projects({"sodium"}, k.behaviour);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(got->front().title, k.source == Source::Cache ? "cached" : "Project sodium");
        c.settle();
        EXPECT_EQ(c.fake.server.request_count(), k.requests);
        // A fetched project replaces the row of the same id, although it was asked for by slug.
        EXPECT_EQ(c.rows("data_type = 'modrinth_project' AND data IS NOT NULL"), 1);
    }
}

TEST(ModrinthCacheLookups, ProjectsAreFoundByIdOrSlugInAnyCase) {
    ModrinthCache c;
    c.fake.add_project(FakeModrinth::project("AABB", "sodium"));
    auto first = c.cache().get_modrinth_projects({"AABB", "nope"}, kSwr);
    ASSERT_TRUE(first) << first.error().message();
    // The unknown "nope" is dropped from the answer without an error.
    ASSERT_EQ(first->size(), 1u);
    auto by_slug = c.cache().get_modrinth_projects({"SoDiUm", "aabb"}, kMust);
    ASSERT_TRUE(by_slug);
    // Both spellings lead to the one cached row, by slug and by id, and each yields its own entry.
    EXPECT_EQ(by_slug->size(), 2u);  // not de-duplicated
    EXPECT_EQ(c.fake.server.request_count(), 1u);
    // Unlike unknown hashes, unknown projects leave no negative row, which is why the next lookup
    // has to ask again.
    EXPECT_EQ(c.rows("id = 'nope'"), 0);
    ASSERT_TRUE(c.cache().get_modrinth_projects({"nope"}, kSwr));
    EXPECT_EQ(c.fake.server.request_count(), 2u);  // unknown ids are asked for every time
    EXPECT_TRUE(c.cache().get_modrinth_projects({}, kBypass)->empty());
    EXPECT_EQ(c.fake.server.request_count(), 2u);
}

TEST(ModrinthCacheLookups, ManyMissingProjectsGoOutInChunksOfTwoHundred) {
    ModrinthCache c;
    Strings keys;
    // 450 keys make two full chunks of 200 and a last one of 50.
    for (int i = 0; i < 450; ++i) keys.push_back("p" + std::to_string(i));
    for (const auto behaviour : {kSwr, kBypass}) {
        SCOPED_TRACE(jr::to_text(behaviour));
        // The fake knows none of the keys and no negative rows are kept, so the second round sends
        // all three requests again; clearing keeps the counts apart.
        c.fake.server.clear_requests();
        ASSERT_TRUE(c.cache().get_modrinth_projects(keys, behaviour));
        const auto requests = c.fake.server.requests_to("/v2/projects");
        ASSERT_EQ(requests.size(), 3u);
        std::vector<std::size_t> sizes;
        for (const auto& r : requests) sizes.push_back(nlohmann::json::parse(r.param("ids")).size());
        EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
        // The last key of the third chunk is number 400 + 49, so the chunks keep the order of the
        // keys and lose none at the edges.
        EXPECT_EQ(nlohmann::json::parse(requests[2].param("ids"))[49], "p449");
    }
    // A failing second chunk: the first chunk's rows stay, the answer is the cached subset.
    ModrinthCache d;
    Strings ids;
    // 300 ids make chunks of 200 and 100, so the second request is also the last.
    for (int i = 0; i < 300; ++i) ids.push_back("id" + std::to_string(i));
    std::atomic<int> calls{0};
    d.fake.server.route("GET", "/v2/projects", fakes::Handler([&calls](const fakes::Request& req) {
                            // Only the second request fails. The others get back a project for
                            // each id asked for, so every id of the first chunk is found.
                            if (++calls == 2) return Response::text("busy", 503);
                            jr::Json out = jr::Json::array();
                            for (const auto& id : nlohmann::json::parse(req.param("ids"))) {
                                const auto text = id.get<std::string>();
                                out.push_back(jr::to_value(FakeModrinth::project(text, "s-" + text)));
                            }
                            return Response::json(jr::dump(out));
                        }));
    state_test::ScopedCapture log;
    auto got = d.cache().get_modrinth_projects(ids, kSwr);
    ASSERT_TRUE(got);
    // The subset is what the cache could answer before the fetch, here nothing. The 200 projects
    // of the first chunk are stored, as the row count below shows, but are not part of this
    // answer.
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(log->has("Modrinth project lookup failed, serving cached subset: "));
    EXPECT_EQ(d.rows("data_type = 'modrinth_project'"), 200);
}

}  // namespace content_cache_modrinth_test
