/*
 * Checks how named service addresses are overridden from a JSON file, either given directly or
 * named by an environment variable, and how a bad file or an unknown name is met. The fixture's
 * tests write their JSON into a scratch folder, load it and compare what `get` then returns.
 * Loaded addresses outlive the test that loaded them, so the fixture resets them afterwards;
 * without that a local address would leak into the next test. The first test also sends a real
 * request to a fake server through the loaded address.
 */
#include "utils/endpoints.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/fake_server.hpp"

namespace {

// A folder of this test's own, removed at the end.
struct ScratchDir {
    ScratchDir() {
        // mkdtemp needs the six X at the end and overwrites them in place, hence a writable string
        // of its own.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tdx-endpoints-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        // The error_code form reports a failure instead of throwing, since an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path path_;
};

struct EndpointsTest : ::testing::Test {
    // Runs after a failed ASSERT too, and before `dir` is destroyed.
    void TearDown() override { utils::Endpoints::reset(); }
    std::filesystem::path write_file(const std::string& text) {
        auto p = dir.path() / "endpoints.json";
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the path is returned. Truncating lets one test write the same file again and again, as
        // the table of bad files does.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        return p;
    }
    ScratchDir dir;
};

}  // namespace

TEST_F(EndpointsTest, OverrideFileSendsRequestsToTheFakeServer) {
    fakes::FakeServer server;
    server.route("GET", "/v2/project/abc", fakes::Response::json(R"({"id":"abc"})"));
    ASSERT_TRUE(utils::Endpoints::load_override_file(write_file(R"({"modrinth_api": ")" + server.base_url() + R"(/"})")));
    const std::string base = utils::Endpoints::get("modrinth_api");
    EXPECT_EQ(base, server.base_url());  // the trailing slash is dropped

    httplib::Client client(base);
    auto res = client.Get("/v2/project/abc?loaders=%5B%22fabric%22%5D", {{"X-Probe", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"id":"abc"})");

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/v2/project/abc");
    // The query is recorded as sent, still percent-encoded, while `param` decodes it:
    // %5B%22fabric%22%5D becomes ["fabric"]. Header names are matched whatever their case.
    EXPECT_EQ(reqs[0].query, "loaders=%5B%22fabric%22%5D");
    EXPECT_EQ(reqs[0].param("loaders"), R"(["fabric"])");
    EXPECT_EQ(reqs[0].header("x-probe"), "1");

    utils::Endpoints::reset();
    EXPECT_EQ(utils::Endpoints::get("modrinth_api"), "https://api.modrinth.com");
}

TEST_F(EndpointsTest, BadOverrideFilesAreRefusedWholeWithAClearMessage) {
    struct Case {
        const char* name;
        std::string text;
        // Only a part of the message, as the full one may also hold the path of the scratch file.
        std::string expected;
    };
    const Case cases[] = {
        {"unknown name", R"({"modrinth_api": "http://127.0.0.1:1", "modrinth": "http://127.0.0.1:2"})",
         R"(Unknown endpoint name "modrinth" in )"},
        {"other scheme", R"({"modrinth_api": "http://127.0.0.1:1", "mojang_meta": "ftp://127.0.0.1"})",
         R"(Endpoint "mojang_meta" in )"},
        {"no host", R"({"mojang_meta": "http://"})", "must be an http:// or https:// address, got \"http://\""},
        {"not a string", R"({"mojang_meta": 8080})", "must be an http:// or https:// address, got 8080"},
        {"featured server as a web address", R"({"featured_server": "http://127.0.0.1:25565"})",
         "must be a server address (host or host:port), got \"http://127.0.0.1:25565\""},
        {"featured server empty", R"({"featured_server": ""})", "must be a server address (host or host:port)"},
        {"not an object", R"(["http://127.0.0.1:1"])", "must hold one JSON object"},
        {"not JSON", "modrinth_api=http://127.0.0.1", "must hold one JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = utils::Endpoints::load_override_file(write_file(c.text));
        // Stops the test here on an unexpected success, because the lines below read the error.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Config);
        EXPECT_NE(r.error().message().find(c.expected), std::string::npos) << r.error().message();
        // Nothing of a refused file is applied, not even its valid entries.
        EXPECT_EQ(utils::Endpoints::get("modrinth_api"), "https://api.modrinth.com");
    }
    auto missing = utils::Endpoints::load_override_file(dir.path() / "absent.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message().find("Cannot read endpoint overrides file"), std::string::npos);
}

TEST_F(EndpointsTest, EnvironmentVariableNamesTheOverrideFile) {
    auto file = write_file(R"({"mojang_meta": "https://127.0.0.1:9443"})");
    ::setenv(utils::Endpoints::kOverrideVariable, file.c_str(), 1);
    auto r = utils::Endpoints::load_override_from_env();
    ::unsetenv(utils::Endpoints::kOverrideVariable);
    // Checked only after the variable is unset, so that a failure here cannot leave it set for
    // later tests.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(utils::Endpoints::get("mojang_meta"), "https://127.0.0.1:9443");
    EXPECT_TRUE(utils::Endpoints::load_override_from_env().has_value());  // unset: nothing to do
}

TEST(EndpointsDeathTest, UnknownNameIsAProgrammingError) {
    // This style runs the test program afresh for the dying statement instead of only forking,
    // which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(utils::Endpoints::get("no_such_service"), "unknown endpoint name \"no_such_service\"");
}
