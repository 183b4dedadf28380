// The start-up update check against a loopback HTTPS fake of the update server, the manifest
// form and the version order of the self-update component, and the status payload.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "fakes/fake_update_server.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/scoped_env.hpp"
#include "utils/endpoints.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/http_client.hpp"
#include "utils/self_updater.hpp"
#include "commands/updater_utils.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace uu = commands::updater_utils;
namespace su = utils::self_updater;

using fakes::ScopedEnv;

// Builds the JSON of a release manifest. The plan9-mips package is always present, so
// with_platform = false gives a manifest that is valid but has nothing for the running platform.
// The package addresses use port 1 on the loopback, where the tests expect no one to listen, so a
// download fails at once.
std::string manifest(const std::string& version, bool with_platform = true) {
    Json platforms = Json::object();
    if (with_platform)
        platforms[su::current_platform()] = {{"url", "https://127.0.0.1:1/pkg.tar.gz"}, {"signature", "c2ln"}};
    platforms["plan9-mips"] = {{"url", "https://127.0.0.1:1/other"}, {"signature", "x"}};
    return Json{{"version", version},
                {"notes", "Faster starts."},
                {"release_date", "2026-12-01T10:00:00+01:00"},
                {"platforms", platforms}}
        .dump();
}

// The events the check sent: status and message in order.
std::vector<std::pair<std::string, std::string>> statuses(const fakes::RecordingAppHandle& app) {
    std::vector<std::pair<std::string, std::string>> out;
    // The target and event name are checked here for every test that calls this. A mismatch is
    // recorded as a failure but does not stop the loop.
    for (const auto& e : app.emitted()) {
        EXPECT_EQ(e.target, "*");
        EXPECT_EQ(e.event, "updater_status");
        const auto j = Json::parse(e.json);
        out.emplace_back(j.at("status"), j.at("message"));
    }
    return out;
}

// Sets up a recording app with a hidden updater window. The check runs to its end before check()
// returns, so a test can read events, calls and log lines straight afterwards. A test with several
// cases makes an app for each one instead, since emitted events pile up in the recorder.
class UpdateCheck : public fakes::UpdateServerTest {
protected:
    void SetUp() override {
        UpdateServerTest::SetUp();
        app.create_window({.label = "updater", .url = "updater.html", .visible = false});
    }
    std::string url() const { return server->url("/latest.json"); }
    // The limit covers the whole check; 20 s is ample for a loopback server, and the timeout test
    // passes a short one.
    void check(bool beta = false, std::optional<std::string> window = "updater", std::chrono::milliseconds limit = 20s) {
        uu::check_for_updates(app, beta, std::move(window), limit);
    }

    fakes::RecordingAppHandle app;
};

using Events = std::vector<std::pair<std::string, std::string>>;

// Matches the recorded call in full, so showing a window with another label does not count.
bool shown(const fakes::RecordingAppHandle& app) {
    for (const auto& c : app.calls())
        if (c == "show updater") return true;
    return false;
}

TEST_F(UpdateCheck, UpToDate) {
    // The same version as the running one, which the log line below gives as 0.3.1, so nothing
    // newer is on offer.
    server->route("GET", "/latest.json", fakes::Response::json(manifest("0.3.1")));
    // The blanks and the newline around the address must be trimmed; the endpoint line in the log
    // shows it without them.
    ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", "  " + url() + "\n");
    check();
    // The closing event repeats the last message, so the window can show the outcome until it
    // goes.
    EXPECT_EQ(statuses(app), (Events{{"checking", "Checking for updates..."},
                                     {"uptodate", "Application is up to date."},
                                     {"close", "Application is up to date."}}));
    EXPECT_EQ(server->request_count(), 1u);
    EXPECT_FALSE(shown(app));
    EXPECT_EQ(logs->matching("Checking for updates (Current: 0.3.1). Channel: Stable").size(), 1u);
    EXPECT_EQ(logs->matching("Using update endpoint: " + url()).size(), 1u);
    EXPECT_EQ(logs->matching("No update available for the Stable channel.").size(), 1u);
    EXPECT_EQ(logs->matching("Update check process fully completed (Status: uptodate). Final Message: Application is "
                             "up to date.").size(),
              1u);
}

TEST_F(UpdateCheck, UpdateFoundShowsTheWindowAndReportsTheFailedInstallation) {
    server->route("GET", "/latest.json", fakes::Response::json(manifest("0.4.0")));
    ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", url());
    check();
    // The package's address refuses connections: the download fails and nothing is installed.
    const auto events = statuses(app);
    // One checking, two pending, one error and one close. No downloading event appears, because
    // the connection is refused before any byte arrives.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"checking", "Checking for updates..."}));
    EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"pending", "Update 0.4.0 found!"}));
    EXPECT_EQ(events[2], (std::pair<std::string, std::string>{"pending", "Update found, preparing download..."}));
    const std::string failed = events[3].second;
    EXPECT_EQ(events[3].first, "error");
    // Only the start is compared, as the rest is the reason given by the network layer.
    EXPECT_TRUE(failed.starts_with("Update download/install failed: Other error: Updater download error: ")) << failed;
    EXPECT_EQ(events[4], (std::pair<std::string, std::string>{"close", failed}));
    EXPECT_TRUE(shown(app));
    // The release date is logged as the manifest has it, with its +01:00 offset and not converted
    // to UTC.
    EXPECT_EQ(logs->matching("Update available: Version 0.4.0, Released: Some(\"2026-12-01T10:00:00+01:00\"), "
                             "Body:\nFaster starts.").size(),
              1u);
    EXPECT_EQ(logs->matching("Update found. Showing updater window...").size(), 1u);
}

TEST_F(UpdateCheck, UpdateFoundWithoutAWindowWarnsAndGoesOn) {
    // Written by hand because manifest() always fills in notes and a date. Here the notes are null
    // and the date is absent, which the log shows as an empty body and None.
    server->route("GET", "/latest.json",
                  fakes::Response::json(R"({"version":"1.0.0-beta.2","notes":null,"platforms":{")" + su::current_platform() +
                                        R"(":{"url":"https://127.0.0.1:1/p","signature":"s"}}})"));
    ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", url());
    // The app still has its updater window from SetUp; it stays hidden because no label is passed
    // to the check.
    check(true, std::nullopt);
    const auto events = statuses(app);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"pending", "Update 1.0.0-beta.2 found!"}));
    EXPECT_FALSE(shown(app));
    const auto warn = logs->matching("Update found, but no updater window handle available to show.");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, tandel_logging::Level::Warn);
    EXPECT_EQ(logs->matching("Update available: Version 1.0.0-beta.2, Released: None, Body:\n").size(), 1u);
    // The beta channel names itself in the lines but asks the same endpoint.
    EXPECT_EQ(logs->matching("Channel: Beta").size(), 1u);
    ASSERT_EQ(server->requests_to("/latest.json").size(), 1u);
}

TEST_F(UpdateCheck, ServerAndManifestErrorsAreReportedAndStartUpGoesOn) {
    struct Case {
        const char* name;
        fakes::Response response;
        std::string error;
    };
    // These failures happen at successive stages: the HTTP status, the JSON, the version key, the
    // package for this platform and the form of the version. Each has its own text, which lets the
    // log lines be counted although all cases share one log.
    const std::vector<Case> cases = {
        {"server error", fakes::Response::text("oops", 500), "the update server answered 500 Internal Server Error"},
        {"not JSON", fakes::Response::json("<html>"), "the release manifest is not valid JSON"},
        {"no version", fakes::Response::json(R"({"platforms":{}})"), "the release manifest has no `version`"},
        {"no entry for this platform", fakes::Response::json(manifest("9.0.0", false)),
         "the release manifest has no package for the platform `" + su::current_platform() + "`"},
        {"not a version", fakes::Response::json(manifest("latest")),
         "the release manifest's version `latest` is not a semantic version"},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, or the events of earlier cases would still be in the list.
        fakes::RecordingAppHandle fresh;
        fresh.create_window({.label = "updater", .visible = false});
        server->route("GET", "/latest.json", c.response);
        ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", url());
        uu::check_for_updates(fresh, false, "updater", 20s);
        const std::string text = "Update check error: " + c.error;
        // An error ends in the same close event as a success, so start-up can wait for close
        // alone.
        EXPECT_EQ(statuses(fresh),
                  (Events{{"checking", "Checking for updates..."}, {"error", text}, {"close", text}}))
            << c.name;
        EXPECT_EQ(logs->matching("Error during update check for Stable channel: " + c.error).size(), 1u) << c.name;
    }
}

TEST_F(UpdateCheck, BadEndpointsFailBeforeAnyRequest) {
    struct Case {
        std::string value;
        std::string text;
    };
    // The first value is no URL at all; the second parses but uses plain http, which is refused
    // when the endpoint is set.
    for (const auto& c : std::vector<Case>{
             {"not a url", "Failed to parse update URL 'not a url': "},
             {"http://127.0.0.1:1/latest.json",
              "Failed to set updater endpoints: The configured updater endpoint must use a secure protocol like `https`."},
         }) {
        fakes::RecordingAppHandle fresh;
        ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", c.value);
        uu::check_for_updates(fresh, false, "updater", 20s);
        const auto events = statuses(fresh);
        ASSERT_EQ(events.size(), 3u) << c.value;
        EXPECT_EQ(events[1].first, "error");
        EXPECT_EQ(events[2].first, "close");
        // Compared by its start, since the URL parser's own reason follows the colon.
        EXPECT_TRUE(events[1].second.starts_with(c.text)) << events[1].second;
        EXPECT_GT(events[1].second.size(), c.text.size() - 1);
        EXPECT_EQ(events[2].second, events[1].second);
        const auto line = logs->matching(events[1].second);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line[0].level, tandel_logging::Level::Error);
    }
    EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(UpdateCheck, ASilentServerTimesOutWithOnlyClose) {
    auto stalled = fakes::Response::json(manifest("0.4.0"));
    // The stall is far longer than the 300 ms limit, so the answer, which would offer an update,
    // cannot arrive in time.
    stalled.stall = 10s;
    server->route("GET", "/latest.json", stalled);
    ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", url());
    const auto started = std::chrono::steady_clock::now();
    check(false, "updater", 300ms);
    // Five seconds is half the stall: passing shows that the check gave up by itself and did not
    // wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // A timeout sends no error event and is logged as a warning only, as it must not keep the
    // launcher from starting.
    EXPECT_EQ(statuses(app), (Events{{"checking", "Checking for updates..."},
                                     {"close", "Update check timed out. Starting without update."}}));
    const auto warn = logs->matching("Update check for Stable channel timed out after 300ms. Continuing without updating.");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, tandel_logging::Level::Warn);
    server->stop();
}

TEST(UpdaterStatus, KeysInOrderAndNullsKept) {
    fakes::RecordingAppHandle app;
    uu::emit_status(app, "checking", "Checking for updates...");
    // The pair holds the bytes so far and the total. Progress is a percentage, 50 * 100 / 200 =
    // 25, and the first number is passed on as the chunk.
    uu::emit_status(app, "downloading", "Downloading update: 50 / 200 bytes", std::pair<std::uint64_t, std::uint64_t>{50, 200});
    // A total of 0 must not lead to a division by zero: the result, 5000, is 50 * 100 divided by
    // 1.
    uu::emit_status(app, "downloading", "Downloading update: 50 bytes", std::pair<std::uint64_t, std::uint64_t>{50, 0});
    const auto e = app.emitted();
    ASSERT_EQ(e.size(), 3u);
    // Compared as text and not as parsed JSON, so the order of the keys counts, and the missing
    // numbers have to be written as null.
    EXPECT_EQ(e[0].json, R"({"message":"Checking for updates...","status":"checking","progress":null,"total":null,"chunk":null})");
    EXPECT_EQ(e[1].json, R"({"message":"Downloading update: 50 / 200 bytes","status":"downloading","progress":25,"total":200,"chunk":50})");
    EXPECT_EQ(e[2].json, R"({"message":"Downloading update: 50 bytes","status":"downloading","progress":5000,"total":0,"chunk":50})");
}

TEST(UpdateEndpoint, EnvironmentOverrideAndDefault) {
    {
        ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", std::nullopt);
        EXPECT_EQ(uu::update_endpoint().value_or(""), "https://api.rivedovuzod.com/mod/api/launcher/latest.json");
    }
    {
        // A value of blanks alone counts as no override and gives the same default.
        ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", "   ");
        EXPECT_EQ(uu::update_endpoint().value_or(""), "https://api.rivedovuzod.com/mod/api/launcher/latest.json");
    }
    {
        // The built-in address follows the endpoint table's launcher API.
        ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", std::nullopt);
        // The default is built from this table entry with /latest.json added, so changing the base
        // moves the update address too.
        utils::Endpoints::set("rivedovuzod_launcher_api", "https://127.0.0.1:4443/mod/api/launcher");
        EXPECT_EQ(uu::update_endpoint().value_or(""), "https://127.0.0.1:4443/mod/api/launcher/latest.json");
        // The table is shared by the whole process; without the reset, later tests would get this
        // address.
        utils::Endpoints::reset();
    }
    {
        ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", " https://updates.example/x.json ");
        EXPECT_EQ(uu::update_endpoint().value_or(""), "https://updates.example/x.json");
    }
    {
        // A blank inside the address is not trimmed away and makes the host invalid, so the error
        // quotes the value as it was set.
        ScopedEnv env("RIVEDOVUZOD_UPDATE_URL", "https://bad host/");
        const auto r = uu::update_endpoint();
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with("Failed to parse update URL 'https://bad host/': ")) << r.error();
    }
}

TEST(SemVer, PrecedenceAndParsing) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers compare as numbers, so 0.10.0 is above 0.9.9 and beta.11 above beta.2. A pre-release
    // is below its release, a shorter list of identifiers below a longer one that begins alike,
    // and a numeric identifier below a word. Build data after the plus sign has no weight.
    for (const auto& c : std::vector<Case>{{"0.3.1", "0.3.2", -1},
                                           {"0.10.0", "0.9.9", 1},
                                           {"1.0.0-alpha", "1.0.0", -1},
                                           {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                           {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                                           {"1.0.0-beta.2", "1.0.0-beta.11", -1},
                                           {"1.0.0-rc.1", "1.0.0", -1},
                                           {"1.0.0+build.5", "1.0.0", 0},
                                           {"2.0.0", "2.0.0", 0}}) {
        const auto a = su::SemVer::parse(c.a), b = su::SemVer::parse(c.b);
        // Both must have parsed before they are dereferenced below.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign, and equal versions stay at 0.
        EXPECT_EQ(compare(*b, *a), -c.order) << c.b << " vs " << c.a;
    }
    // All three numbers are required, without leading zeros or a leading v. The rule on zeros also
    // holds for numeric pre-release identifiers, and nothing may be empty after a minus or plus
    // sign.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3+"})
        EXPECT_FALSE(su::SemVer::parse(bad).has_value()) << bad;
}

}  // namespace
