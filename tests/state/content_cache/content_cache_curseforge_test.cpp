// CurseForge mods and descriptions through the content cache, on a real "app.db", a manual
// clock and FakeCurseForge: which rows answer, which ids are asked, which rows are written.
#include "state/content_cache/content_cache_state.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "integrations/curseforge.hpp"
#include "state/content_cache/content_cache_fixture.hpp"
#include "state/state_test_support.hpp"
#include "utils/http_client.hpp"

namespace {
namespace cfcache {

namespace cf = integrations::curseforge;
using fakes::Response;
using fakes::curseforge::Json;
using state::CacheBehaviour;
using Level = tandel_logging::Level;
using namespace std::chrono_literals;

// In milliseconds, half an hour. Advancing the manual clock by exactly this much after a put makes
// the row stale, since an expiry equal to the current time already counts as expired.
constexpr std::uint64_t kTtl = 1'800'000;

using Cache = state_test::ContentCacheOnDisk;

// The ids of the data type's rows, in order, joined by ",".
std::string ids(Cache& db, const std::string& type) {
    // The inner SELECT does the sorting, because group_concat joins rows in the order it receives
    // them. With no matching rows the result compares equal to "", which the failed-status test
    // relies on. The type is spliced into the SQL unescaped, so pass only plain literals without
    // quotes.
    return db.query_text("SELECT group_concat(id, ',') FROM (SELECT id FROM cache WHERE data_type = '" + type +
                         "' ORDER BY id)");
}
// Every column of the data type's rows, for comparing before and after.
std::string snapshot(Cache& db, const std::string& type) {
    // The ifnull matters for rows that hold no data: in SQLite, NULL joined with || makes the
    // whole line NULL, and group_concat skips NULLs, so such a row would vanish from the
    // comparison. Rows are separated by a newline, char(10).
    return db.query_text("SELECT group_concat(id || '|' || ifnull(data, '<none>') || '|' || expires, char(10)) FROM "
                         "(SELECT * FROM cache WHERE data_type = '" + type + "' ORDER BY id)");
}

// Goes through JSON so that every field except the name comes from the shared fixture. Tests tell
// a cached copy ("Cached") from a fetched one ("Platform") by name alone.
cf::CurseForgeMod named_mod(std::uint32_t id, const std::string& name) {
    Json v = fakes::curseforge::mod_value(id);
    v["name"] = name;
    return jr::from_text<cf::CurseForgeMod>(v.dump()).value();
}

// The same mod as text, in the form the fake is given to serve.
std::string mod_text(std::uint32_t id, const std::string& name) { return jr::to_text(named_mod(id, name)); }

// Keeps the order of the mods, so comparing the result checks the answer's order as well as its
// contents.
std::vector<std::uint32_t> ids_of(const std::vector<cf::CurseForgeMod>& mods) {
    std::vector<std::uint32_t> out;
    for (const auto& m : mods) out.push_back(m.id);
    return out;
}

// State of the row for mod 7 before the lookup: Stale is a Fresh row after the clock has moved on
// by kTtl, Negative is a row stored without a value, and None means no row was written.
enum class Row { Fresh, Stale, Negative, None };

// Runs each of the four row states under each of the three behaviours. A fresh row answers unless
// bypassed, a stale one answers only under StaleWhileRevalidate, and a negative row is treated
// like a missing one, so the platform is asked.
TEST(CurseForgeModCache, RowStateTimesBehaviour) {
    struct Case {
        Row row;
        CacheBehaviour behaviour;
        const char* answered;   // the name answered
        std::size_t requests;   // POST /v1/mods, background refresh included
        const char* stored;     // the name in the row afterwards
    };
    // Example: Stale with StaleWhileRevalidate answers "Cached" at once, yet counts one request
    // and ends with "Platform" in the row, because the refresh runs behind the answer.
    const Case cases[] = {
        {Row::Fresh, CacheBehaviour::StaleWhileRevalidate, "Cached", 0, "Cached"},
        {Row::Fresh, CacheBehaviour::MustRevalidate, "Cached", 0, "Cached"},
        {Row::Fresh, CacheBehaviour::Bypass, "Platform", 1, "Platform"},
        {Row::Stale, CacheBehaviour::StaleWhileRevalidate, "Cached", 1, "Platform"},
        {Row::Stale, CacheBehaviour::MustRevalidate, "Platform", 1, "Platform"},
        {Row::Stale, CacheBehaviour::Bypass, "Platform", 1, "Platform"},
        {Row::Negative, CacheBehaviour::StaleWhileRevalidate, "Platform", 1, "Platform"},
        {Row::Negative, CacheBehaviour::MustRevalidate, "Platform", 1, "Platform"},
        {Row::Negative, CacheBehaviour::Bypass, "Platform", 1, "Platform"},
        {Row::None, CacheBehaviour::StaleWhileRevalidate, "Platform", 1, "Platform"},
        {Row::None, CacheBehaviour::MustRevalidate, "Platform", 1, "Platform"},
        {Row::None, CacheBehaviour::Bypass, "Platform", 1, "Platform"},
    };
    fakes::FakeCurseForge fake;  // one for all cases: stopping a fake waits for its kept-alive connections
    fake.add_mod(mod_text(7, "Platform"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.row)) + "/" + std::string(jr::to_value(c.behaviour).get<std::string>()));
        // A new cache per case keeps rows and clock changes from leaking into the next one. The
        // fake is shared, so its recorded requests are cleared instead.
        Cache db;
        fake.server().clear_requests();
        auto& cache = db.cache();
        if (c.row == Row::Fresh || c.row == Row::Stale) cache.put_curseforge_mods({named_mod(7, "Cached")});
        // The first nullopt is not the value; the second one is, and leaving it empty is what
        // makes the row negative.
        if (c.row == Row::Negative) cache.put_entry<cf::CurseForgeMod>("curseforge_mod", "7", std::nullopt, std::nullopt, kTtl);
        if (c.row == Row::Stale) db.clock().advance(std::chrono::milliseconds(kTtl));  // expiry == now: stale

        auto r = cache.get_curseforge_mods({7}, std::nullopt, c.behaviour);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].name, c.answered);
        // Waits for the background refresh. Without it, the request count and the stored name of
        // the stale case would depend on timing.
        db.idle();
        EXPECT_EQ(fake.requests_to("/v1/mods").size(), c.requests);
        auto stored = cache.get_entry<cf::CurseForgeMod>("curseforge_mod", "7");
        ASSERT_TRUE(stored && stored->value);
        EXPECT_EQ(stored->value->name, c.stored);
        if (c.requests) {
            // The expiry must count from the clock's current time. In the stale cases the old
            // expiry equals now, so a row that kept it would fail here.
            EXPECT_EQ(stored->expires, cache.now_ms() + kTtl);
        }
    }
}

// With the filter set, to true or to false, the cache is left out entirely: 7 is cached, yet both
// ids go to the platform, and the answer is not stored.
TEST(CurseForgeModCache, AFilterNeitherReadsNorWrites) {
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        Cache db;
        fakes::FakeCurseForge fake;
        fake.add_mod(mod_text(7, "Platform"));
        fake.add_mod(mod_text(8, "Platform"));
        db.cache().put_curseforge_mods({named_mod(7, "Cached")});
        const auto before = snapshot(db, "curseforge_mod");
        auto r = db.cache().get_curseforge_mods({7, 8}, flag, CacheBehaviour::StaleWhileRevalidate);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(ids_of(*r), (std::vector<std::uint32_t>{7, 8}));
        EXPECT_EQ((*r)[0].name, "Platform");
        const auto sent = fake.requests_to("/v1/mods");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, std::string(R"({"modIds":[7,8],"filterPcOnly":)") + (flag ? "true" : "false") + "}");
        // Lets any background work finish first, so that a late write would show up in the
        // comparison.
        db.idle();
        EXPECT_EQ(snapshot(db, "curseforge_mod"), before);
    }
    Cache db;
    fakes::FakeCurseForge fake;
    // An empty id list is answered with an empty list before any request, even under Bypass, which
    // otherwise goes to the platform.
    auto empty = db.cache().get_curseforge_mods({}, true, CacheBehaviour::Bypass);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(fake.request_count(), 0u);
}

// Traced for {5, 3, 9, 404}: 3 is cached and comes first, then 9 and 5 as the fake returns them.
// The request itself keeps the caller's order, 5, 9, 404, and an id the platform does not know is
// simply absent from the answer.
TEST(CurseForgeModCache, CachedFirstInCallersOrderThenFetchedInThePlatformsOrder) {
    Cache db;
    fakes::FakeCurseForge fake;
    fake.add_mod(mod_text(9, "nine"));
    fake.add_mod(mod_text(5, "five"));
    db.cache().put_curseforge_mods({named_mod(3, "three")});
    auto r = db.cache().get_curseforge_mods({5, 3, 9, 404}, std::nullopt, CacheBehaviour::StaleWhileRevalidate);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ids_of(*r), (std::vector<std::uint32_t>{3, 9, 5}));
    ASSERT_EQ(fake.requests_to("/v1/mods").size(), 1u);
    EXPECT_EQ(fake.requests_to("/v1/mods")[0].body, R"({"modIds":[5,9,404],"filterPcOnly":null})");
    EXPECT_EQ(ids(db, "curseforge_mod"), "3,5,9");  // 404 leaves no row
}

TEST(CurseForgeModCache, AFailedBatchServesTheCachedSubsetAndStillRefreshes) {
    Cache db;
    fakes::FakeCurseForge fake;
    fake.add_mod(mod_text(2, "Platform"));
    // This single scripted answer keeps being given, so the foreground lookup, the background
    // refresh and the later MustRevalidate call all meet the 500.
    fake.answer("POST", "/v1/mods", {Response::text("down", 500)});
    auto& cache = db.cache();
    cache.put_curseforge_mods({named_mod(2, "Stale")});
    // The clock moves between the two puts, so only mod 2 is past its expiry while mod 1, written
    // afterwards, is fresh.
    db.clock().advance(std::chrono::milliseconds(kTtl + 1));
    cache.put_curseforge_mods({named_mod(1, "Fresh")});

    {
        state_test::ScopedCapture log;
        // 1 is fresh, 2 is stale and 3 has no row. Only 3 is fetched in the foreground; when that
        // fails, the two cached mods are still answered, and 3 is left out without an error.
        auto r = cache.get_curseforge_mods({1, 2, 3}, std::nullopt, CacheBehaviour::StaleWhileRevalidate);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(ids_of(*r), (std::vector<std::uint32_t>{1, 2}));
        db.idle();
        EXPECT_TRUE(log->has("CurseForge mod lookup failed, serving cached subset: "));
        EXPECT_TRUE(log->has("CurseForge API returned HTTP error 500 Internal Server Error: down"));
        EXPECT_TRUE(log->has("Background refresh of CurseForge mods failed: "));
        // The foreground request for the missing id is sent before the refresh of the stale one,
        // so the two bodies can be checked by position.
        const auto sent = fake.requests_to("/v1/mods");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].body, R"({"modIds":[3],"filterPcOnly":null})");
        EXPECT_EQ(sent[1].body, R"({"modIds":[2],"filterPcOnly":null})");
    }
    EXPECT_EQ(ids(db, "curseforge_mod"), "1,2");

    // Mod 2 is stale and may not be served under MustRevalidate, so the failure reaches the caller
    // even though mod 1 is fresh.
    auto must = cache.get_curseforge_mods({1, 2}, std::nullopt, CacheBehaviour::MustRevalidate);
    ASSERT_FALSE(must);
    EXPECT_EQ(must.error().text(), "CurseForge API returned HTTP error 500 Internal Server Error: down");
}

// ---- descriptions ----

const std::string kDescPath = "/v1/mods/7/description";

TEST(CurseForgeDescriptionCache, ConcurrentLookupsMakeOneRequest) {
    Cache db;
    fakes::FakeCurseForge fake;
    fake.set_description(7, "<p>d</p>");
    // The closed gate holds the first lookup's request at the fake, keeping that fetch in progress
    // while the second lookup starts.
    fake.close_gate(kDescPath);
    auto first = std::async(std::launch::async,
                            [&] { return db.cache().get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate); });
    // The second lookup may start only after the first has reached the platform; otherwise either
    // of them could be the one that fetches.
    ASSERT_TRUE(fake.wait_arrivals(kDescPath, 1));
    auto second = std::async(std::launch::async,
                             [&] { return db.cache().get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate); });
    // The second waits on the fetch lock, not at the platform.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    fake.open_gate(kDescPath);
    EXPECT_EQ(first.get().value(), "<p>d</p>");
    EXPECT_EQ(second.get().value(), "<p>d</p>");
    // Once the first fetch has finished, the second lookup is answered from the row it wrote and
    // sends nothing.
    EXPECT_EQ(fake.requests_to(kDescPath).size(), 1u);
    // Compares only the beginning, because the row's expiry follows the last separator.
    EXPECT_TRUE(snapshot(db, "curseforge_description").starts_with(R"(7|{"text":"<p>d</p>","cleaned":"<p>d</p>"}|)"))
        << snapshot(db, "curseforge_description");
}

// A description is cleaned once, when it is fetched: its row keeps the platform's text and the
// cleaned one, and every later open of the page is answered the cleaned text as kept.
TEST(CurseForgeDescriptionCache, TheCleanedTextIsKeptWithTheRawOne) {
    Cache db;
    fakes::FakeCurseForge fake;
    fake.set_description(7, "<p>a</p><script>steal()</script>");
    auto& cache = db.cache();
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate).value(), "<p>a</p>");
    const auto row = cache.get_entry<state::CurseForgeDescription>("curseforge_description", "7");
    ASSERT_TRUE(row && row->value);
    EXPECT_EQ(row->value->text, "<p>a</p><script>steal()</script>");
    EXPECT_EQ(row->value->cleaned, "<p>a</p>");

    // What the row holds is answered as it is: nothing is cleaned again.
    cache.put_entry<state::CurseForgeDescription>("curseforge_description", "7", std::nullopt,
                                                  state::CurseForgeDescription{"<p>raw</p>", "<p>as kept</p>"}, kTtl);
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate).value(), "<p>as kept</p>");
    EXPECT_EQ(fake.requests_to(kDescPath).size(), 1u);
}

// Unlike the mods lookup, where Bypass refetches a fresh row, a description that is still fresh is
// answered from its row under Bypass too.
TEST(CurseForgeDescriptionCache, BypassOnAFreshRowAsksNothing) {
    Cache db;
    fakes::FakeCurseForge fake;
    fake.set_description(7, "<p>new</p>");
    db.cache().put_curseforge_description(7, "<p>old</p>");
    EXPECT_EQ(db.cache().get_curseforge_description(7, CacheBehaviour::Bypass).value(), "<p>old</p>");
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST(CurseForgeDescriptionCache, AFailedStatusIsNeverKept) {
    Cache db;
    fakes::FakeCurseForge fake;
    // Answers are used up in order, one per request: two failures, then a good one.
    fake.answer("GET", kDescPath, {Response::text("busy", 503), Response::text("busy", 503),
                                   Response::json(R"({"data":"<p>back</p>"})")});
    auto& cache = db.cache();
    // A failed HTTP status gives a successful result with empty text, not an error. Since no row
    // is written, the next call asks the platform again.
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate).value(), "");
    EXPECT_EQ(ids(db, "curseforge_description"), "");
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate).value(), "");
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate).value(), "<p>back</p>");
    EXPECT_EQ(fake.requests_to(kDescPath).size(), 3u);

    // A refresh that meets a failed status leaves the stale good row as it was.
    db.clock().advance(std::chrono::milliseconds(kTtl));
    fake.answer("GET", kDescPath, {Response::text("busy", 503)});
    const auto before = snapshot(db, "curseforge_description");
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate).value(), "<p>back</p>");
    // The stale text was answered before the refresh had finished; the fourth request and the
    // unchanged row can only be checked after it.
    db.idle();
    EXPECT_EQ(fake.requests_to(kDescPath).size(), 4u);
    EXPECT_EQ(snapshot(db, "curseforge_description"), before);
    // Under must_revalidate the stale text is not answered.
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::MustRevalidate).value(), "");
}

// Stale mods and a stale description asked for again and again while their refreshes are on
// the way: one refresh each at a time.
TEST(CurseForgeModCache, AStaleRowAskedForManyTimesHasOneRefreshAtATime) {
    Cache db;
    fakes::FakeCurseForge fake;
    fake.add_mod(mod_text(7, "Platform"));
    fake.set_description(7, "<p>new</p>");
    auto& cache = db.cache();
    cache.put_curseforge_mods({named_mod(7, "Cached")});
    cache.put_curseforge_description(7, "<p>old</p>");
    db.clock().advance(std::chrono::milliseconds(kTtl));
    // Both gates stay closed during the loop, so the refreshes started by the first round are
    // still running when the other nineteen ask for the same rows.
    fake.close_gate("/v1/mods");
    fake.close_gate(kDescPath);
    for (int i = 0; i < 20; ++i) {
        auto mods = cache.get_curseforge_mods({7}, std::nullopt, CacheBehaviour::StaleWhileRevalidate);
        ASSERT_TRUE(mods && mods->size() == 1u);
        EXPECT_EQ(mods->front().name, "Cached");
        EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::StaleWhileRevalidate).value(), "<p>old</p>");
    }
    ASSERT_TRUE(fake.wait_arrivals("/v1/mods", 1));
    ASSERT_TRUE(fake.wait_arrivals(kDescPath, 1));
    // Forty lookups have left two running tasks, one for the mod and one for the description.
    // Waiting for both arrivals first makes sure the count is taken while each is held at its
    // gate.
    EXPECT_EQ(cache.background().running(), 2u);
    fake.open_gate("/v1/mods");
    fake.open_gate(kDescPath);
    db.idle();
    EXPECT_EQ(fake.requests_to("/v1/mods").size(), 1u);
    EXPECT_EQ(fake.requests_to(kDescPath).size(), 1u);
    EXPECT_EQ(cache.get_curseforge_description(7, CacheBehaviour::MustRevalidate).value(), "<p>new</p>");
}

TEST(CurseForgeDescriptionCache, AStalledFetchEndsAndReleasesTheLock) {
    // The timeout is a static setting of the HTTP client, shared beyond this test. One second lets
    // the stalled response be given up quickly; the value is set to 30 seconds again after the
    // inner block has destroyed the cache and the fake.
    utils::http_client::HttpClient::set_idle_timeout(1s);
    {
        Cache db;
        fakes::FakeCurseForge fake;
        Response stalled = Response::json(R"({"data":"late"})");
        stalled.stall = 30s;  // the fake's stop ends it
        // Only the first request stalls; the second one gets a normal answer.
        fake.answer("GET", kDescPath, {stalled, Response::json(R"({"data":"<p>second</p>"})")});
        auto first = std::async(std::launch::async,
                                [&] { return db.cache().get_curseforge_description(7, CacheBehaviour::MustRevalidate); });
        // Makes sure the first lookup is the one that meets the stalled answer.
        ASSERT_TRUE(fake.wait_arrivals(kDescPath, 1));
        auto second = std::async(std::launch::async,
                                 [&] { return db.cache().get_curseforge_description(7, CacheBehaviour::MustRevalidate); });
        // The limit of 20 seconds is shorter than the 30 second stall, so being ready by then
        // means the idle timeout ended the fetch, not the end of the stall.
        ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
        auto r1 = first.get();
        // A transfer that breaks off is reported as an error, while a failed HTTP status gives
        // empty text.
        ASSERT_FALSE(r1);
        EXPECT_EQ(r1.error().text().rfind("Failed to get CurseForge mod description: ", 0), 0u) << r1.error().text();
        // The first lookup left nothing to reuse, so the second, once it gets the fetch lock,
        // sends its own request. If the lock were still held, this wait would run out.
        ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(second.get().value(), "<p>second</p>");
    }
    utils::http_client::HttpClient::set_idle_timeout(30s);
}

}  // namespace cfcache
}  // namespace
