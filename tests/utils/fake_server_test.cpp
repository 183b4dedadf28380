/*
 * Tests the fake HTTP server itself, so that other tests can rely on it, by talking to it with a
 * real httplib client over a socket. Routes are set first, then the client sends requests, and the
 * answers and the server's record of requests are compared. Besides plain answers it covers a
 * chunked body, a body cut short and an answer that stalls.
 */
#include "fakes/fake_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace std::chrono_literals;

TEST(FakeServer, AnswersASequenceThenRepeatsTheLastAndRecordsEveryRequest) {
    fakes::FakeServer server;
    // Two answers queued for one route: the first request gets the 500, the second the JSON, and
    // the third the JSON again because the last answer repeats.
    server.route("POST", "/upload", {fakes::Response::text("busy", 500), fakes::Response::json("{}").header("X-Id", "7")});
    httplib::Client client(server.base_url());

    auto first = client.Post("/upload", "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 500);
    EXPECT_EQ(first->body, "busy");
    for (int i = 0; i < 2; ++i) {
        auto next = client.Post("/upload", "b", "text/plain");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
        EXPECT_EQ(next->get_header_value("X-Id"), "7");
        EXPECT_EQ(next->get_header_value("Content-Type"), "application/json");
    }
    auto unrouted = client.Get("/nothing?x=1");
    ASSERT_TRUE(unrouted);
    EXPECT_EQ(unrouted->status, 404);

    auto reqs = server.requests();
    // Three posts and the unrouted GET: a request answered with 404 is recorded as well.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "a=1");
    EXPECT_EQ(reqs[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[3].path, "/nothing");
    EXPECT_EQ(reqs[3].query, "x=1");
    EXPECT_EQ(server.requests_to("/upload").size(), 3u);
}

TEST(FakeServer, ChunkedBodyHasNoLength) {
    fakes::FakeServer server;
    fakes::Response r = fakes::Response::bytes(std::string(10000, 'z'));
    r.chunked = true;
    // 10000 does not divide by 999: ten pieces make 9990 bytes and 10 are left, so a short last
    // chunk is covered too.
    r.chunk_size = 999;
    server.route("GET", "/stream", r);
    httplib::Client client(server.base_url());
    auto res = client.Get("/stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, std::string(10000, 'z'));
    EXPECT_FALSE(res->has_header("Content-Length"));
    EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
}

TEST(FakeServer, CutBodyEndsTheConnectionEarly) {
    fakes::FakeServer server;
    fakes::Response r = fakes::Response::bytes(std::string(5000, 'q'));
    // The header still promises 5000 bytes while only 1000 are sent.
    r.cut_after = 1000;
    server.route("GET", "/cut", r);
    httplib::Client client(server.base_url());
    std::string got;
    std::string declared;
    auto res = client.Get(
        "/cut",
        [&](const httplib::Response& head) {
            // Kept from the callback because a failed request gives no response object to read the
            // header from afterwards.
            declared = head.get_header_value("Content-Length");
            return true;
        },
        [&](const char* data, size_t n) {
            got.append(data, n);
            // Returning false would make the client cancel, and the request would then fail for
            // the wrong reason.
            return true;
        });
    EXPECT_FALSE(res);  // the client notices the short body
    EXPECT_EQ(declared, "5000");
    EXPECT_EQ(got.size(), 1000u);
}

TEST(FakeServer, StallOutlastsTheClientTimeoutAndStopEndsIt) {
    // Held by pointer so that the test can destroy the server at a chosen moment and time it.
    auto server = std::make_unique<fakes::FakeServer>();
    fakes::Response r = fakes::Response::text("late");
    r.stall = 1h;
    server->route("GET", "/slow", r);
    httplib::Client client(server->base_url());
    client.set_read_timeout(0, 200000);  // 200 ms
    auto res = client.Get("/slow");
    EXPECT_FALSE(res);
    // The request counts although its answer never arrived.
    EXPECT_EQ(server->request_count(), 1u);
    auto started = std::chrono::steady_clock::now();
    server.reset();  // must not wait for the stall
    // Five seconds is generous for a slow machine yet far below the one hour stall, so a server
    // that waits it out cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}
