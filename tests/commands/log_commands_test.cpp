// The log commands: the upload to the paste service against a fake of it, the lists of logs,
// crash reports and session logs on real folders, and reading a log only where logs live.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <memory>

#include "commands/file_command.hpp"
#include "commands/launcher_fixture.hpp"
#include "commands/minecraft_command.hpp"
#include "commands/profile_files_command.hpp"
#include "fakes/fake_server.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
namespace fc = commands::file_command;
namespace pc = commands::profile_command;
using nlohmann::json;
using profile_test::Launcher;
using profile_test::plain;

// The paste service's fake; restores the table at the end.
struct PasteFake {
    PasteFake() { utils::Endpoints::set("mclogs_api", server.base_url()); }
    ~PasteFake() { utils::Endpoints::reset(); }
    Result<json> upload(const std::string& text) { return commands::upload_log_to_mclogs_command(json{{"logContent", text}}); }
    fakes::FakeServer server;
};

TEST(LogUpload, AnswersThePasteAddressAndSendsTheTextFormEncoded) {
    PasteFake fake;
    fake.server.route("POST", "/1/log",
                      fakes::Response::json(R"({"success": true, "id": "abc", "url": "https://mclo.gs/abc"})"));
    auto r = fake.upload("a&b=c+d é");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "https://mclo.gs/abc");
    const auto reqs = fake.server.requests_to("/1/log");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "content=a%26b%3Dc%2Bd+%C3%A9");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].header("User-Agent"), "");

    // A token in the text never leaves the machine.
    fake.server.clear_requests();
    ASSERT_TRUE(fake.upload("session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl ok"));
    EXPECT_EQ(fake.server.requests_to("/1/log").at(0).body, "content=session+*****+ok");
}

TEST(LogUpload, FailuresCarryTheirReasons) {
    struct Case {
        const char* name;
        fakes::Response response;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"400 with error", fakes::Response::json(R"({"success": false, "error": "Content too large"})", 400),
         "Content too large"},
        {"502 html", fakes::Response::text("<html>bad gateway</html>", 502), "HTTP Error: 502 Bad Gateway"},
        {"200 without id", fakes::Response::json(R"({"success": true, "url": "https://mclo.gs/x"})"),
         "API success but missing URL or ID"},
        {"success false", fakes::Response::json(R"({"success": false})"), "Unknown API error"},
        {"200 not json", fakes::Response::text("hello"), "Failed to parse response: "},
    };
    for (const auto& c : cases) {
        PasteFake fake;
        fake.server.route("POST", "/1/log", c.response);
        auto r = fake.upload("some log");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), ErrorKind::MclogsUploadFailed) << c.name;
        EXPECT_TRUE(r.error().message().starts_with("Failed to upload log to mclo.gs: " + c.reason))
            << c.name << ": " << r.error().message();
    }
    PasteFake fake;
    auto blank = fake.upload(" \n\t\u3000 ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "Failed to upload log to mclo.gs: Cannot upload empty log content");
    EXPECT_EQ(fake.server.request_count(), 0u);
}

// ---------------------------------------------------------------------------------------

void touch_at(const fs::path& p, std::int64_t seconds, const std::string& text = "x") {
    state_test::write_file(p, text);
    timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0) << p;
}

class LogListings : public ::testing::Test {
protected:
    void SetUp() override { launcher = std::make_unique<Launcher>(); }
    void TearDown() override { launcher.reset(); }
    base::Uuid create(const std::string& name) {
        auto r = plain(pc::create_profile(json{{"params", {{"name", name}, {"game_version", "1.20.1"}, {"loader", "vanilla"}}}}));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return *base::Uuid::parse(r->get<std::string>());
    }
    fs::path instance(const base::Uuid& id) { return *launcher->manager().get_profile_instance_path(id); }
    state::launcher_files::LauncherFolders folders() const {
        return {launcher->profiles(), launcher->root() / "logs"};
    }
    std::unique_ptr<Launcher> launcher;
};

std::vector<std::string> names_of(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"].get<std::string>());
    return out;
}

TEST_F(LogListings, GameLogsOfAProfileAndOfAllProfiles) {
    const auto a = create("Alpha");
    const fs::path logs = instance(a) / "logs";
    touch_at(logs / "latest.log", 2000);
    touch_at(logs / "2024-05-01-1.log.gz", 1000);
    touch_at(logs / "debug.log.1", 3000);
    fs::create_directories(logs / "old.log");
    auto listed = plain(pc::get_profile_log_files(json{{"profileId", a.to_string()}}));
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> paths = listed->get<std::vector<std::string>>();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{(logs / "2024-05-01-1.log.gz").string(), (logs / "latest.log").string()}));

    auto all = plain(fc::list_all_mc_logs(json::object()));
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(names_of(*all), (std::vector<std::string>{"latest.log", "2024-05-01-1.log.gz"}));
    EXPECT_EQ((*all)[0]["size"], 1);
    EXPECT_EQ((*all)[0]["modified"], 2000);
    EXPECT_EQ(profile_test::answer_text(fc::list_all_mc_logs(json::object())).substr(0, 9), R"([{"path":)");
}

TEST_F(LogListings, CrashReportsAcrossProfilesAreTheTwentyNewest) {
    std::vector<base::Uuid> ids = {create("One"), create("Two"), create("Three")};
    for (int i = 0; i < 25; ++i)
        touch_at(instance(ids[i % 3]) / "crash-reports" / ("crash-" + std::to_string(i) + ".txt"), 10000 + i);
    touch_at(instance(ids[0]) / "crash-reports" / "notes.txt", 99999);
    auto r = plain(fc::list_crash_reports(json::object()));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 20u);
    EXPECT_EQ((*r)[0]["name"], "crash-24.txt");
    EXPECT_EQ((*r)[19]["name"], "crash-5.txt");
}

TEST(LogFolders, LauncherLogsNewestFirstWithUndatedLast) {
    state_test::TempDir tmp;
    touch_at(tmp / "launcher.log", 500);
    touch_at(tmp / "launcher.log.3", 100);
    touch_at(tmp / "old.log", -86400 * 365);
    touch_at(tmp / "notes.txt", 900);
    auto r = fc::launcher_logs_in(tmp.path());
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> names;
    for (const auto& f : *r) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"launcher.log", "launcher.log.3", "old.log"}));
    EXPECT_EQ(r->back().modified, 0);
    EXPECT_TRUE(fc::launcher_logs_in(tmp / "missing")->empty());
}

TEST(LogFolders, SessionLogsOnlyWhereTheSessionHasItsLog) {
    state_test::TempDir tmp;
    touch_at(tmp / "2024-session-a" / "tdx-process.log", 200);
    touch_at(tmp / "2024-session-a" / "session.json", 200);
    touch_at(tmp / "2024-session-b" / "session.json", 300);
    fs::create_directories(tmp / "2024-session-c" / "tdx-process.log");
    touch_at(tmp / "2024-session-d" / "tdx-process.log", 400);
    auto r = fc::process_logs_in(tmp.path());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].name, "2024-session-d");
    EXPECT_EQ((*r)[1].name, "2024-session-a");
    EXPECT_EQ((*r)[1].path, (tmp / "2024-session-a" / "tdx-process.log").string());
}

TEST_F(LogListings, ReadsLogsOnlyWhereLogsLive) {
    const auto a = create("Alpha");
    touch_at(instance(a) / "logs" / "latest.log", 1, "hello\n");
    touch_at(instance(a) / "crash-reports" / "crash-1.txt", 1, "boom\n");
    touch_at(launcher->root() / "logs" / "launcher.log", 1, "launcher\n");
    touch_at(instance(a) / "options.log", 1, "not a log folder\n");
    touch_at(launcher->root() / "x.log", 1, "elsewhere\n");
    auto read = [&](const fs::path& p) { return pc::get_log_file_content_in(folders(), json{{"logFilePath", p.string()}}); };
    EXPECT_EQ(*read(instance(a) / "logs" / "latest.log"), "hello\n");
    EXPECT_EQ(*read(instance(a) / "crash-reports" / "crash-1.txt"), "boom\n");
    EXPECT_EQ(*read(launcher->root() / "logs" / "launcher.log"), "launcher\n");
    for (const fs::path& p : {instance(a) / "options.log", launcher->root() / "x.log",
                              instance(a) / "logs" / ".." / ".." / ".." / ".." / "x.log"}) {
        auto r = read(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(r.error().text(), "Not a launcher or game log: " + p.string()) << p;
    }
}

}  // namespace
