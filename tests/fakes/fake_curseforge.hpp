#pragma once
// A CurseForge API v1 on 127.0.0.1 for tests, over fakes::FakeServer; it points the Endpoints
// entry "curseforge_api" at itself while it lives.
//
//   fakes::FakeCurseForge cf;
//   cf.add_mod(mod_json(7));                     // POST /v1/mods answers the asked ids it knows
//   cf.set_description(7, "<p>hi</p>");          // GET /v1/mods/7/description
//   cf.answer("GET", "/v1/mods/7/description", {fakes::Response::status_only(503)});
//   cf.close_gate("/v1/mods/7/description");     // requests wait there until open_gate
//   ... cf.requests_to("/v1/mods") ...           // raw target, headers and body as sent
//
// Routes: POST /v1/mods, POST /v1/mods/files, GET /v1/mods/{m}/files, GET
// /v1/mods/{m}/files/{f}, GET /v1/mods/{m}/description, GET /v1/mods/{m}/files/{f}/changelog,
// POST /v1/fingerprints. The POST routes answer from the records added, in the order they were
// added (the platform's order, not the caller's); the others answer what was set for that
// path, and 404 for a path nothing was set for. answer() puts a sequence of responses in
// place of the fixtures of one path (the last repeats), for failures of the n-th call and
// stalls (Response::stall). The HTTP library under FakeServer drops request headers with an
// empty value and always sends a Content-Type: fakes::BareHttpServer shows both.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"

namespace fakes {

class FakeCurseForge {
public:
    FakeCurseForge();
    ~FakeCurseForge();
    FakeCurseForge(const FakeCurseForge&) = delete;
    FakeCurseForge& operator=(const FakeCurseForge&) = delete;

    FakeServer& server() { return server_; }

    // Records answered by POST /v1/mods and POST /v1/mods/files (JSON objects with "id").
    void add_mod(const std::string& mod_json);
    void add_file(const std::string& file_json);
    // An exact match of POST /v1/fingerprints: the file (JSON with "id", "modId") under the print.
    void add_fingerprint_match(std::uint64_t fingerprint, const std::string& file_json);
    // {"data": html} under the description and changelog paths.
    void set_description(std::uint32_t mod_id, const std::string& html);
    void set_changelog(std::uint32_t mod_id, std::uint32_t file_id, const std::string& html);
    // Whole bodies of the file details and of a mod's files page.
    void set_file(std::uint32_t mod_id, std::uint32_t file_id, const std::string& body);
    void set_mod_files(std::uint32_t mod_id, const std::string& body);

    // Responses in place of the fixtures of method + path.
    void answer(const std::string& method, const std::string& path, std::vector<Response> sequence);

    // Requests to a closed path wait until it is opened (or the fake stops).
    void close_gate(const std::string& path);
    void open_gate(const std::string& path);
    // Waits until n requests have reached the path (waiting at its gate counts).
    bool wait_arrivals(const std::string& path, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::vector<Request> requests() const { return server_.requests(); }
    std::vector<Request> requests_to(const std::string& path) const { return server_.requests_to(path); }
    std::size_t request_count() const { return server_.request_count(); }

private:
    void serve(const std::string& method, const std::string& path);
    Response fixture(const std::string& method, const std::string& path, const Request& req);

    FakeServer server_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<std::string> mods_;   // JSON texts, in the order added
    std::vector<std::string> files_;
    std::vector<std::pair<std::uint64_t, std::string>> prints_;
    std::map<std::string, std::string> bodies_;  // GET path -> body
    std::map<std::string, std::vector<Response>> overrides_;  // "METHOD path"
    std::map<std::string, std::size_t> override_next_;
    std::set<std::string> closed_;
    std::map<std::string, std::size_t> arrivals_;
};

}  // namespace fakes
