/*
 * Exercises the HTTP client against fake servers and checks both ends of a call: the result or
 * error the caller gets, and the requests the server recorded. Calls go out through the tdx_get
 * and tdx_post builders or, where exact headers and body matter, as a raw hc::Request given to the
 * shared client. Helpers that need no server, such as the proxy rule and the path encoding, are
 * checked as plain tables. Endpoints, the request time limit and the proxy variables belong to the
 * whole process, so a test that changes them depends on their being put back afterwards.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_certificate.hpp"
#include "fs_fixture.hpp"
#include "utils/api_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"

namespace hc = utils::http_client;
using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// GoogleTest builds a new fixture object for each test, so every TEST_F starts with its own
// server, without routes or recorded requests from the test before.
class HttpTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test early, so a 300 ms limit or a dead proxy address
    // can't leak into the next test.
    void TearDown() override {
        utils::Endpoints::reset();
        hc::set_request_time_limit(30s);
        ::unsetenv("http_proxy");
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("ALL_PROXY");
        ::unsetenv("all_proxy");
    }
    fakes::FakeServer server;
};

// The blocked domain comes from the host of the maker_web endpoint. A URL matches when its host is
// that domain or ends in a dot and that domain, whatever its letter case, port or path. So
// api.staging.maker.example is blocked, while notmaker.example and maker.example.org are not.
TEST(ProxyRule, Table) {
    utils::Endpoints::set("maker_web", "https://maker.example");
    struct Case { const char* url; bool blocked; };
    const Case cases[] = {
        {"https://maker.example/api", true},
        {"https://MAKER.example:8443/x", true},
        {"https://api.staging.maker.example/v1", true},
        {"https://notmaker.example/", false},       // only contains the domain, no dot before it
        {"https://maker.example.org/", false},
        {"http://127.0.0.1:8080/", false},
        {"not a url", false},                        // no host: no proxy
    };
    for (const auto& c : cases) {
        auto proxy = hc::block_tandel(c.url);
        EXPECT_EQ(proxy.has_value(), c.blocked) << c.url;
        if (proxy) {
            // Blocking means being given a proxy on a loopback port where no proxy is expected to
            // listen, so the connection fails locally instead of going to the real host.
            EXPECT_EQ(*proxy, "http://127.0.0.1:9");
        }
    }
    // A plain TEST has no TearDown, so the endpoint is reset by hand. The checks above are
    // EXPECTs, which don't return early, so this line is still reached when one of them fails.
    utils::Endpoints::reset();
}

// Left as they are, "." and ".." would be read as steps in the path. Dots elsewhere are ordinary
// characters, so "../x" keeps its dots and only its slash becomes %2F.
TEST(PathSegment, OnlyAWholeDotSegmentHasItsDotsEncoded) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1.21.4", "1.21.4"},     // game versions go as servers expect them
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"../x", "..%2Fx"},        // the slash keeps it one segment
        {"a b?#%", "a%20b%3F%23%25"},
        {"Steve_99-~", "Steve_99-~"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(hc::encode_path_segment(in), out) << in;
}

TEST_F(HttpTest, BlockedDomainFailsFastWithoutReachingTheServer) {
    server.route("GET", "/x", fakes::Response::text("hi"));
    // Makes the fake server's own host the blocked one. The route above would answer "hi", so a
    // rule that failed to apply would show up as a success and a recorded request.
    utils::Endpoints::set("maker_web", server.base_url());
    const auto started = std::chrono::steady_clock::now();
    auto r = hc::tdx_get(server.url("/x")).send("Blocked call");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestError);
    EXPECT_TRUE(r.error().text().starts_with("Failed to send Blocked call request: ")) << r.error().text();
    // Far below the 30 s limit that TearDown sets, so a request that merely ran into a time limit
    // of that length would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpTest, EnvironmentProxyIsIgnoredAndUserAgentSent) {
    server.route("GET", "/ua", fakes::Response::text("ok"));
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    // The three variables point at a port with no proxy behind it; if the client honoured them for
    // this URL, the call would fail instead of returning 200.
    auto r = hc::tdx_get(server.url("/ua")).send("UA check");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(server.request_count(), 1u);
    const std::string ua = server.requests()[0].header("User-Agent");
    // The host in the expected text is read from the tandel_api endpoint, so the check follows
    // that setting instead of repeating an address.
    EXPECT_EQ(ua, "tandelclient-launcher-v3/0.3.1 (RivedOvuzod, " +
                      *hc::url_host(utils::Endpoints::get("tandel_api")) + ")");
    EXPECT_EQ(hc::HttpClient::shared().user_agent(), ua);
}

TEST_F(HttpTest, QueryEncodingAndBearer) {
    server.route("GET", "/q", fakes::Response::text("ok"));
    // Values are form-encoded: "a b&c" goes out as a+b%26c, with the blank as a plus and the
    // ampersand escaped so that it can't start a new pair.
    ASSERT_TRUE(hc::tdx_get(server.url("/q")).bearer("tok").query(Pairs{{"name", "a b&c"}, {"x", "1"}}).send("Query"));
    // A query already in the URL is kept, and the new pairs are joined to it with "&".
    ASSERT_TRUE(hc::tdx_get(server.url("/q?keep=1")).query(Pairs{{"n", "v"}}).send("Query"));
    ASSERT_TRUE(hc::tdx_get(server.url("/q")).query(Pairs{}).send("Query"));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].query, "name=a+b%26c&x=1");
    EXPECT_EQ(reqs[0].param("name"), "a b&c");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(reqs[1].query, "keep=1&n=v");
    // Compares the whole target, to show that an empty list of pairs doesn't leave a lone "?"
    // behind.
    EXPECT_EQ(reqs[2].target, "/q");
}

TEST_F(HttpTest, AnswerTable) {
    // Installed before the first request, since the log line checked at the end is written while
    // the answers are handled.
    auto log = fs_fixture::LogCapture::install();
    struct Case {
        std::string name;
        fakes::Response response;
        ErrorKind kind;
        std::string text_part;  // for text errors
        std::vector<std::string> args;
    };
    // An error answer becomes an ApiError only if its whole body parses as JSON with a
    // translatableKey. Blanks around the JSON and extra fields do no harm, and absent args give an
    // empty list. Text after the closing brace makes it a RequestError, which carries the status
    // line, as HTML and an empty body do.
    std::vector<Case> cases = {
        {"key only", fakes::Response::json(R"({"translatableKey":"error.banned"})", 403), ErrorKind::ApiError, "", {}},
        {"key and args", fakes::Response::json(R"( {"translatableKey":"error.limit","args":["3","days"],"x":1} )", 403),
         ErrorKind::ApiError, "", {"3", "days"}},
        {"html", fakes::Response::text("<html>bad gateway</html>", 502), ErrorKind::RequestError,
         "Request failed with status 502 Bad Gateway: <html>bad gateway</html>", {}},
        {"empty", fakes::Response::status_only(502), ErrorKind::RequestError, "Request failed with status 502 Bad Gateway: ", {}},
        {"trailing garbage", fakes::Response::json(R"({"translatableKey":"k"} tail)", 502), ErrorKind::RequestError,
         "502 Bad Gateway", {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/answer" + std::to_string(i);
        server.route("GET", path, cases[i].response);
        auto r = hc::tdx_get(server.url(path)).json<nlohmann::json>("Answer");
        ASSERT_FALSE(r) << cases[i].name;
        EXPECT_EQ(r.error().kind(), cases[i].kind) << cases[i].name;
        if (cases[i].kind == ErrorKind::ApiError) {
            const auto& info = std::get<error::ApiErrorInfo>(r.error().payload());
            // Both ApiError rows answer 403, so the status is a constant here; a row with another
            // status would need a field of its own in Case.
            EXPECT_EQ(info.status, 403);
            EXPECT_EQ(info.args, cases[i].args) << cases[i].name;
        } else {
            EXPECT_NE(r.error().text().find(cases[i].text_part), std::string::npos) << r.error().text();
        }
    }
    EXPECT_FALSE(log->matching("[API Utils] Answer error response: 403 Forbidden - ").empty());
}

// The status is a success, so the failure arises only when the body is parsed, and its kind is
// ParseError rather than RequestError. The body is quoted in the error and in the log, with the
// token's value masked in both.
TEST_F(HttpTest, NonJsonSuccessIsParseErrorWithMaskedBody) {
    auto log = fs_fixture::LogCapture::install();
    server.route("GET", "/p", fakes::Response::text("<html>access_token=SECRET123abc</html>"));
    auto r = hc::tdx_get(server.url("/p")).json<nlohmann::json>("Profile fetch");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ParseError);
    EXPECT_TRUE(r.error().text().starts_with("Failed to parse Profile fetch: ")) << r.error().text();
    // The text up to "access_token=" must survive, which shows that masking removes the value and
    // not the whole body.
    EXPECT_NE(r.error().text().find(". Response: <html>access_token="), std::string::npos);
    EXPECT_EQ(r.error().text().find("SECRET123abc"), std::string::npos);
    const auto full = log->matching("[API Utils] Full Profile fetch response body: ");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].level, tandel_logging::Level::Error);
    // Goes over every captured line, not just the one with the full body, so the token can't slip
    // out through another message.
    for (const auto& line : log->lines()) EXPECT_EQ(line.message.find("SECRET123abc"), std::string::npos) << line.message;
}

TEST_F(HttpTest, ExpectSuccessAndTimeLimit) {
    server.route("POST", "/ok", fakes::Response::status_only(204));
    EXPECT_TRUE(hc::tdx_post(server.url("/ok")).json_body({{"a", 1}}).expect_success("Confirm"));
    // nlohmann::json reads a braced list of pairs that begin with strings as an object, so {{"a",
    // 1}} is sent as {"a":1}.
    EXPECT_EQ(server.requests()[0].body, R"({"a":1})");
    EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/json");

    fakes::Response slow = fakes::Response::text("late");
    // The three times work together: the limit of 300 ms must end the call before the 2 s checked
    // below, and the 3 s stall is longer than both, so waiting for the late answer would fail the
    // test.
    slow.stall = 3s;
    server.route("GET", "/slow", slow);
    hc::set_request_time_limit(300ms);
    const auto started = std::chrono::steady_clock::now();
    auto r = hc::tdx_get(server.url("/slow")).send("Slow call");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestError);
    EXPECT_TRUE(r.error().text().starts_with("Failed to send Slow call request: ")) << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Building a request from a bad URL reports nothing; the error comes out of send, so callers have
// one place to handle it.
TEST_F(HttpTest, InvalidUrlFailsWhenSent) {
    auto r = hc::tdx_get("::not a url::").send("Broken");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestError);
}

// Credentials stay with the origin they were meant for.
TEST_F(HttpTest, RedirectsCarryCredentialsOnlyWithinTheOrigin) {
    fakes::FakeServer other;  // the same host on another port: another origin
    fs_fixture::TempDir cert_dir;
    const auto cert = fakes::make_test_certificate(cert_dir.path());
    // The client must trust the test certificate before the first https call, or the redirect
    // cases would fail in the TLS handshake. cert_dir is declared before the server that uses its
    // files, so it is destroyed after it.
    hc::HttpClient::add_trusted_ca_pem(cert.pem);
    fakes::FakeServer secure(cert.files);
    auto redirect_to = [](const std::string& url) { return fakes::Response::status_only(302).header("Location", url); };
    server.route("GET", "/echo", fakes::Response::text("here"));
    other.route("GET", "/echo", fakes::Response::text("there"));
    server.route("GET", "/to-same", redirect_to(server.url("/echo")));
    server.route("GET", "/to-other", redirect_to(other.url("/echo")));
    secure.route("GET", "/to-http", redirect_to(server.url("/echo")));

    // Authorization, Cookie and X-Api-Key count as credentials without being listed. X-Marked does
    // so because the request names it in credential_headers, in lower case here, so the names are
    // matched without regard to case. Accept is the control that must get through.
    auto credentialed = [](const std::string& url) {
        hc::Request r;
        r.url = url;
        r.headers = {{"Authorization", "Bearer secret-token"}, {"Cookie", "session=1"}, {"X-Api-Key", "key-1"},
                     {"X-Marked", "marked-1"}, {"Accept", "text/plain"}};
        r.credential_headers = {"x-marked"};
        return r;
    };
    const std::vector<std::string> credentials = {"Authorization", "Cookie", "X-Api-Key", "X-Marked"};

    // Another port: every credential is dropped, the rest of the request goes on.
    auto moved = hc::HttpClient::shared().send(credentialed(server.url("/to-other")));
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(moved->body, "there");
    ASSERT_EQ(other.requests_to("/echo").size(), 1u);
    const auto seen = other.requests_to("/echo")[0];
    for (const auto& name : credentials) EXPECT_EQ(seen.header(name), "") << name;
    EXPECT_EQ(seen.header("Accept"), "text/plain");

    // The same origin: kept.
    auto same = hc::HttpClient::shared().send(credentialed(server.url("/to-same")));
    ASSERT_TRUE(same);
    ASSERT_EQ(server.requests_to("/echo").size(), 1u);
    EXPECT_EQ(server.requests_to("/echo")[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(server.requests_to("/echo")[0].header("X-Marked"), "marked-1");

    // From https to http: refused for a request with a bearer token, followed without one.
    server.clear_requests();
    auto down = hc::tdx_get(secure.url("/to-http")).bearer("secret-token").send("Downgrade");
    ASSERT_FALSE(down);
    EXPECT_NE(down.error().text().find("from https to http"), std::string::npos) << down.error().text();
    EXPECT_EQ(server.request_count(), 0u);
    auto plain = hc::tdx_get(secure.url("/to-http")).send("Plain");
    ASSERT_TRUE(plain) << plain.error().message();
    // The first hop went to the https server, so the only request counted here is the redirected
    // one.
    EXPECT_EQ(server.request_count(), 1u);
}

// A 307 or 308 keeps the method and the body: a token in either never reaches another origin.
TEST_F(HttpTest, ARedirectKeepingTheBodyNeverTakesCredentialsToAnotherOrigin) {
    fakes::FakeServer other;  // the same host on a second port: another origin
    for (int status : {302, 307, 308}) {
        // For each status, /join-N leads to the other server and /here-N back to this one, so the
        // same request can be tried across origins and within one.
        server.route("POST", "/join-" + std::to_string(status),
                     fakes::Response::status_only(status).header("Location", other.url("/join")));
        server.route("POST", "/here-" + std::to_string(status),
                     fakes::Response::status_only(status).header("Location", server.url("/join")));
    }
    server.route("GET", "/get-307", fakes::Response::status_only(307).header("Location", other.url("/join")));
    for (auto* fake : {&server, &other}) {
        // The answer tells which method arrived: "joined" for a POST, "fetched" for a GET.
        fake->route("POST", "/join", fakes::Response::text("joined"));
        fake->route("GET", "/join", fakes::Response::text("fetched"));
    }
    const std::string token_body = R"({"accessToken":"mc-token-1","serverId":"s"})";
    auto request = [&](std::string method, const std::string& path, bool secret_body, bool bearer) {
        hc::Request r;
        r.method = std::move(method);
        r.url = server.url(path);
        if (r.method == "POST") {
            r.body = token_body;
            r.headers.emplace_back("Content-Type", "application/json");
        }
        // The body text is the same whether or not it is marked secret. The flag alone separates
        // the 307 that is refused from the one that is followed with no credentials.
        r.secret_body = secret_body;
        if (bearer) r.headers.emplace_back("Authorization", "Bearer secret-token");
        return r;
    };
    struct Case {
        const char* name;
        hc::Request request;
        std::optional<std::string> refusal;  // the redirect named in the error; none: followed
        std::string answer;
    };
    // A 307 or 308 to another origin is refused as soon as the body is marked secret or a bearer
    // header is present, even for a GET without a body. Within the origin the same request is
    // followed. A 302 is followed with both, because the POST turns into a GET that carries
    // neither.
    const std::vector<Case> cases = {
        {"307 with a token in the body", request("POST", "/join-307", true, false), "307 Temporary Redirect", ""},
        {"308 with a token in the body", request("POST", "/join-308", true, false), "308 Permanent Redirect", ""},
        {"307 with a bearer header", request("POST", "/join-307", false, true), "307 Temporary Redirect", ""},
        {"307 of a GET with a bearer header", request("GET", "/get-307", false, true), "307 Temporary Redirect", ""},
        {"307 without credentials", request("POST", "/join-307", false, false), std::nullopt, "joined"},
        {"307 within the origin", request("POST", "/here-307", true, true), std::nullopt, "joined"},
        {"302 with both", request("POST", "/join-302", true, true), std::nullopt, "fetched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        other.clear_requests();
        server.clear_requests();
        auto sent = hc::HttpClient::shared().send(c.request);
        if (c.refusal) {
            ASSERT_FALSE(sent);
            EXPECT_NE(sent.error().message.find("refusing a " + *c.refusal + " redirect to another origin"),
                      std::string::npos)
                << sent.error().message;
            EXPECT_NE(sent.error().message.find(other.url("/join")), std::string::npos);
            // The refusal must come before anything is sent on, so the other server sees no
            // request at all.
            EXPECT_EQ(other.request_count(), 0u);
            continue;
        }
        ASSERT_TRUE(sent) << sent.error().message;
        EXPECT_EQ(sent->body, c.answer);
        // The final request is at the other server if that one was reached, else at this one. This
        // server also recorded the first hop, so its list is narrowed to /join.
        const auto seen = other.request_count() ? other.requests() : server.requests_to("/join");
        ASSERT_EQ(seen.size(), 1u);
        if (c.answer == "fetched") {
            // Another origin after a 302: a GET without the body and without the bearer.
            EXPECT_EQ(seen[0].method, "GET");
            EXPECT_EQ(seen[0].body, "");
            EXPECT_EQ(seen[0].header("Authorization"), "");
        } else {
            EXPECT_EQ(seen[0].body, token_body);
        }
    }
}

// The same text appears in request errors and in refused redirects. A code without a known phrase,
// such as 599, keeps its number and gets a placeholder.
TEST(ReasonPhrases, StatusText) {
    EXPECT_EQ(hc::status_text(502), "502 Bad Gateway");
    EXPECT_EQ(hc::status_text(404), "404 Not Found");
    EXPECT_EQ(hc::status_text(599), "599 <unknown status code>");
}

}  // namespace
