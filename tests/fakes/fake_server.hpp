#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: an ephemeral port, its own threads, and
// responses the test lays out per route (status, headers, body; chunked without a length;
// a body cut after N bytes; a stall). Every request is recorded. Stops at end of scope.
//
//   fakes::FakeServer server;
//   server.route("GET", "/v2/project/abc", fakes::Response::json(R"({"id":"abc"})"));
//   server.route("GET", "/file.jar", {fakes::Response::status_only(500), fakes::Response::text("ok")});
//   utils::Endpoints::set("modrinth_api", server.base_url());
//   ... server.requests() ...

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace fakes {

// Holds the answers that carry it until the test opens it (a server's stop opens it too), so a
// test can make requests overlap in a fixed order. Made by FakeServer::gate().
//
//   auto gate = server.gate();
//   server.route("GET", "/v2/tag/loader", fakes::Response::json("[]").held_by(gate));
//   ... start two callers ...;  gate->wait_arrivals(1);  gate->open();
class Gate {
public:
    // Lets every held answer (and every later one) go out.
    void open();
    // Blocks (real time, at most `limit`) until n requests have reached the gate.
    bool wait_arrivals(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::size_t arrivals() const;

private:
    friend class FakeServer;
    // Counts an arrival and waits until open; false when the server stops first.
    bool pass();
    void stop();
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = false;
    bool stopping_ = false;
    std::size_t arrivals_ = 0;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/octet-stream";

    // Chunked transfer encoding, no Content-Length; the body goes out in pieces of chunk_size.
    bool chunked = false;
    std::size_t chunk_size = 4096;
    // Declares the whole body's Content-Length but sends only this many bytes, then closes.
    std::optional<std::size_t> cut_after;
    // Waits this long before the response head (the server's stop ends the wait).
    std::chrono::milliseconds stall{0};
    // With cut_after: keeps the connection open this long after the cut before closing.
    std::chrono::milliseconds stall_after_cut{0};
    // Declares this Content-Length whatever the body's size: the body goes out, then the
    // connection closes (a server that promises more than it sends).
    std::optional<std::uint64_t> content_length;
    // A body made while it is sent, never held whole (large packages): `size` bytes, the piece
    // at `offset` written by `fill` into the buffer given. Used in place of `body`.
    struct Generated {
        std::uint64_t size = 0;
        std::function<void(std::uint64_t offset, char* out, std::size_t length)> fill;
        // The most bytes one piece holds (1: a body that trickles, as `fill` paces it).
        std::size_t piece = 64 * 1024;
    };
    std::optional<Generated> generated;
    // Held after the request is recorded until the gate opens.
    std::shared_ptr<Gate> gate;

    static Response text(std::string body, int status = 200);
    static Response json(std::string body, int status = 200);
    static Response bytes(std::string body, std::string content_type = "application/octet-stream");
    static Response status_only(int status);

    Response& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Response held_by(std::shared_ptr<Gate> g) && {
        gate = std::move(g);
        return std::move(*this);
    }
};

// One part of a multipart/form-data request, as sent.
struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct Request {
    std::string method;
    std::string path;    // without the query
    std::string query;   // the raw query text after '?', empty when none
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> params;   // decoded query parameters
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;               // empty for a multipart POST: see parts
    std::vector<FormPart> parts;    // a multipart POST's parts in the order sent

    // The first value of a header, case-insensitively; empty when absent.
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
};

using Handler = std::function<Response(const Request&)>;

// A certificate and its private key (PEM files) for a fake that speaks HTTPS.
struct TlsFiles {
    std::string cert_path;
    std::string key_path;
};

class FakeServer {
public:
    FakeServer();
    // With TLS files the server speaks HTTPS and base_url() starts with "https://".
    explicit FakeServer(std::optional<TlsFiles> tls);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT" ("https://" with TLS)
    std::string url(const std::string& path) const { return base_url() + path; }

    // One response for every call of method + path (path without query; method "*" = any).
    void route(std::string method, std::string path, Response response);
    // A sequence for repeated calls; the last one answers every call after the sequence.
    void route(std::string method, std::string path, std::vector<Response> sequence);
    // Computed answers.
    void route(std::string method, std::string path, Handler handler);
    // Unrouted requests get 404 "not found" (and are recorded).

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& path) const;
    std::size_t request_count() const;
    void clear_requests();

    // A closed gate for responses of this server; the server's stop opens it.
    std::shared_ptr<Gate> gate();

    // Stops accepting and ends stalls; the destructor calls it.
    void stop();

private:
    struct Route {
        std::string method;
        std::string path;
        std::vector<Response> sequence;
        std::size_t next = 0;
        Handler handler;
    };
    std::optional<Response> pick(const Request& req);
    bool wait_stall(std::chrono::milliseconds d);  // false when the server is stopping

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listen_done_{false};
    int port_ = 0;
    bool tls_ = false;

    mutable std::mutex mu_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::vector<Route> routes_;
    std::vector<Request> requests_;
    std::vector<std::shared_ptr<Gate>> gates_;
};

}  // namespace fakes
