// The platforms' way of sending (Modrinth and CurseForge alike): a 429 answer is asked again
// once after the wait its Retry-After names, a second 429 is answered as it is.
#include "integrations/platform_http.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "utils/json_record.hpp"

namespace {
namespace platform_http_test {

namespace ph = integrations::platform_http;
using fakes::Response;
using namespace std::chrono_literals;

// `retry_after` is the raw header text, so callers choose the wait: "1" for a measurable one, "0"
// for none.
Response too_many(std::string retry_after) { return Response::text("slow down", 429).header("Retry-After", std::move(retry_after)); }

// One platform operation and the path its request goes to.
struct Platform {
    const char* name;
    std::function<void(std::vector<Response>)> answer;  // the responses of that path, in turn
    // Each platform's own result type is reduced to Result<void>, which lets one loop check both.
    std::function<Result<void>()> ask;
    // Counts since the last call of `answer`, because that call clears the recorded requests
    // first.
    std::function<std::size_t()> requests;
};

TEST(PlatformHttp, A429IsAskedAgainOnceAfterItsRetryAfter) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    integrations::curseforge::set_api_key("k");
    // Success bodies must be ones each client can read, or the retried call would fail for another
    // reason. The CurseForge file is wrapped in a "data" member; the Modrinth version stands bare.
    const std::string version = jr::to_text(fakes::FakeModrinth::version("v1", "P", "aa"));
    const std::string file = fakes::curseforge::Json{{"data", fakes::curseforge::file_value(1, 7, 5)}}.dump();
    const Platform platforms[] = {
        {"Modrinth",
         [&](std::vector<Response> r) {
             // Without this the second round would count 4 requests, two of them from the first.
             modrinth.server.clear_requests();
             modrinth.server.route("GET", "/v2/version/v1", std::move(r));
         },
         []() -> Result<void> {
             auto r = integrations::modrinth::get_version_details("v1");
             if (!r) return Err(r.error());
             return {};
         },
         [&] { return modrinth.server.requests_to("/v2/version/v1").size(); }},
        {"CurseForge",
         [&](std::vector<Response> r) {
             curseforge.server().clear_requests();
             curseforge.answer("GET", "/v1/mods/7/files/1", std::move(r));
         },
         []() -> Result<void> {
             auto r = integrations::curseforge::get_file_details(7, 1);
             if (!r) return Err(r.error());
             return {};
         },
         [&] { return curseforge.requests_to("/v1/mods/7/files/1").size(); }},
    };
    for (const auto& p : platforms) {
        SCOPED_TRACE(p.name);
        // The name is a const char*, so comparing it with a std::string compares the text and not
        // two addresses.
        p.answer({too_many("1"), Response::json(p.name == std::string("Modrinth") ? version : file)});
        // A steady clock, so a change of the system time during the wait cannot disturb the
        // measurement.
        const auto start = std::chrono::steady_clock::now();
        auto r = p.ask();
        EXPECT_TRUE(r) << r.error().message();
        // Slightly under the one second asked for, leaving 100 ms of tolerance; an immediate retry
        // would still fail here.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
        EXPECT_EQ(p.requests(), 2u);

        // Asked once more only: a second 429 is the answer.
        p.answer({too_many("0"), too_many("0"), Response::json("{}")});
        auto refused = p.ask();
        ASSERT_FALSE(refused);
        // The refusal has to carry the status, so a caller can tell a rate limit from other
        // failures.
        EXPECT_NE(refused.error().message().find("429"), std::string::npos) << refused.error().message();
        EXPECT_EQ(p.requests(), 2u);
    }
    // The key is set through a free function and not on an object of this test, so it would
    // outlast both fakes; this replaces "k" before later tests run.
    integrations::curseforge::set_api_key("");
}

TEST(PlatformHttp, TheWaitFollowsRetryAfterWithinItsCap) {
    // retry_wait takes the current time as an argument, so the date rows have exact answers that
    // do not depend on when the test runs.
    const auto now = std::chrono::system_clock::from_time_t(1'445'412'480);  // 2015-10-21 07:28:00 UTC
    struct Case {
        std::optional<std::string> header;
        std::chrono::milliseconds wait;
    };
    // The header holds either seconds or an HTTP date. 07:28:05 lies 5 s after `now`; 07:27:00 is
    // already past and gives 0 rather than a negative wait; the next day is 86400 s away and is
    // cut to the cap, as 3600 is. Text that is neither form, a negative number and a missing
    // header all give the default wait.
    const Case cases[] = {
        {"3", 3s},
        {" 12 ", 12s},
        {"3600", ph::kMaxRetryWait},
        {"Wed, 21 Oct 2015 07:28:05 GMT", 5s},
        {"Wed, 21 Oct 2015 07:27:00 GMT", 0ms},
        {"Thu, 22 Oct 2015 07:28:00 GMT", ph::kMaxRetryWait},
        {"soon", ph::kDefaultRetryWait},
        {"-1", ph::kDefaultRetryWait},
        {std::nullopt, ph::kDefaultRetryWait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        utils::http_client::Response r;
        r.status = 429;
        // The row without a value leaves the header out altogether, which is not the same as
        // sending it empty.
        if (c.header) r.headers.emplace_back("Retry-After", *c.header);
        EXPECT_EQ(ph::retry_wait(r, now), c.wait);
    }
}

}  // namespace platform_http_test
}  // namespace
