// The log paste service's own HTTP client: one instance, the HTTP layer's defaults instead of
// the launcher's user agent and proxy rule, 30 s for each whole request.

#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "minecraft/api/mclogs_api.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"

namespace {

namespace mclogs = minecraft::api::mclogs_api;
using utils::http_client::HttpClient;

TEST(MclogsClient, OneClientWithoutTheLauncherSettings) {
    auto& client = mclogs::http_client();
    EXPECT_EQ(&client, &mclogs::http_client());
    EXPECT_NE(&client, &HttpClient::shared());
    EXPECT_EQ(client.options().request_time_limit, std::chrono::milliseconds(30'000));
    EXPECT_TRUE(client.user_agent().empty());

    fakes::FakeServer server;
    server.route("POST", "/1/log", fakes::Response::json(R"({"success": true, "id": "x", "url": "u"})"));
    // The proxy rule would send a request for the maker's domain to a dead proxy; this client
    // has no such rule and reaches the host itself.
    utils::Endpoints::set("maker_web", server.base_url());

    utils::http_client::Request request;
    request.method = "POST";
    request.url = server.url("/1/log");
    request.body = "content=hello";
    auto answer = client.send(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    auto shared_answer = HttpClient::shared().send(request);
    EXPECT_FALSE(shared_answer);
    utils::Endpoints::reset();

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "");
    EXPECT_EQ(server.requests()[0].body, "content=hello");
}

}  // namespace
