/*
 * Answers CurseForge requests from records and bodies that tests register on top of the HTTP fake.
 * The routes share one handler, which counts the arrival, waits while the path's gate is closed,
 * then returns the next override or else the fixture. One mutex guards all of that state, and one
 * condition variable serves both requests held at a gate and tests waiting for arrivals. The
 * setters for a path store their data before they register the route, so a request never finds the
 * route without its body.
 */
#include "fakes/fake_curseforge.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "utils/endpoints.hpp"

namespace fakes {

namespace {

using Json = nlohmann::ordered_json;

std::string key_of(const std::string& method, const std::string& path) { return method + " " + path; }

std::string data_text(const std::string& html) { return Json{{"data", html}}.dump(); }

// The ids asked for in a POST body's list.
std::vector<std::uint64_t> asked(const Request& req, const char* list) {
    // A body that does not parse or lacks the list gives no ids, and a bad element ends the
    // reading but keeps the ids before it: [7,"x",9] gives just 7.
    std::vector<std::uint64_t> out;
    try {
        const auto body = Json::parse(req.body);
        for (const auto& v : body.at(list)) out.push_back(v.get<std::uint64_t>());
    } catch (const std::exception&) {
    }
    return out;
}

// Yields 0 for a record that does not parse or lacks the key, so such a record is returned only
// when id 0 is asked for.
std::uint64_t id_of(const std::string& record, const char* key = "id") {
    try {
        return Json::parse(record).at(key).get<std::uint64_t>();
    } catch (const std::exception&) {
        return 0;
    }
}

// {"data":[the records whose id was asked, in the fake's order]}.
Response records_answer(const std::vector<std::string>& records, const std::vector<std::uint64_t>& ids) {
    // The stored texts are joined as they are, not parsed and dumped again, so a record reaches
    // the client byte for byte as the test wrote it. Asked ids without a record are left out, and
    // an id asked twice still gives its record once.
    std::string body = "{\"data\":[";
    bool first = true;
    for (const auto& r : records) {
        if (std::find(ids.begin(), ids.end(), id_of(r)) == ids.end()) continue;
        if (!first) body += ',';
        first = false;
        body += r;
    }
    return Response::json(body + "]}");
}

}  // namespace

FakeCurseForge::FakeCurseForge() {
    utils::Endpoints::set("curseforge_api", server_.base_url());
    // Registered from the start, so without any records these routes answer with empty results,
    // not 404.
    serve("POST", "/v1/mods");
    serve("POST", "/v1/mods/files");
    serve("POST", "/v1/fingerprints");
}

FakeCurseForge::~FakeCurseForge() {
    {
        std::lock_guard lock(mu_);
        // Set and announced before the server is stopped, so that handlers held at a gate wake up
        // and answer 503 instead of waiting on.
        stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    utils::Endpoints::reset();
}

void FakeCurseForge::serve(const std::string& method, const std::string& path) {
    server_.route(method, path, [this, method, path](const Request& req) {
        {
            std::unique_lock lock(mu_);
            ++arrivals_[path];
            // Announced before the gate, so wait_arrivals can return while this request is still
            // held and the test can act in the middle of a call.
            cv_.notify_all();
            cv_.wait(lock, [&] { return stopping_ || !closed_.contains(path); });
            if (stopping_) return Response::status_only(503);
            const auto k = key_of(method, path);
            if (auto it = overrides_.find(k); it != overrides_.end() && !it->second.empty()) {
                auto& next = override_next_[k];
                // Stays on the last response once the sequence is used up: with two responses the
                // calls get index 0, 1, 1 and so on. The check for an empty sequence above keeps
                // size() - 1 from wrapping.
                const std::size_t i = std::min(next, it->second.size() - 1);
                ++next;
                return it->second[i];
            }
        }
        // Called after the block has released the lock, because fixture locks the same mutex,
        // which is not recursive.
        return fixture(method, path, req);
    });
}

Response FakeCurseForge::fixture(const std::string& method, const std::string& path, const Request& req) {
    std::lock_guard lock(mu_);
    if (method == "POST" && path == "/v1/mods") return records_answer(mods_, asked(req, "modIds"));
    if (method == "POST" && path == "/v1/mods/files") return records_answer(files_, asked(req, "fileIds"));
    if (method == "POST" && path == "/v1/fingerprints") {
        const auto prints = asked(req, "fingerprints");
        // Each asked print goes into either exact_prints or unmatched, while exact gets one entry
        // per matching file. Asking for 5 and 6 with two files under 5 gives two exact matches,
        // exactFingerprints [5] and unmatchedFingerprints [6].
        Json exact = Json::array(), exact_prints = Json::array(), unmatched = Json::array();
        for (auto fp : prints) {
            bool hit = false;
            for (const auto& [p, file] : prints_) {
                if (p != fp) continue;
                hit = true;
                // The id of a match is that of the mod, so it is read from the file's modId and
                // not from its id.
                exact.push_back(Json{{"id", id_of(file, "modId")}, {"file", Json::parse(file)}, {"latestFiles", Json::array()}});
            }
            (hit ? exact_prints : unmatched).push_back(fp);
        }
        Json data{{"isCacheBuilt", true},          {"exactMatches", exact},
                  {"exactFingerprints", exact_prints}, {"partialMatches", Json::array()},
                  {"partialMatchFingerprints", Json::object()}, {"installedFingerprints", prints},
                  {"unmatchedFingerprints", unmatched}};
        return Response::json(Json{{"data", data}}.dump());
    }
    if (auto it = bodies_.find(path); it != bodies_.end()) return Response::json(it->second);
    return Response::text("not found", 404);
}

void FakeCurseForge::add_mod(const std::string& mod_json) {
    std::lock_guard lock(mu_);
    mods_.push_back(mod_json);
}

void FakeCurseForge::add_file(const std::string& file_json) {
    std::lock_guard lock(mu_);
    files_.push_back(file_json);
}

void FakeCurseForge::add_fingerprint_match(std::uint64_t fingerprint, const std::string& file_json) {
    std::lock_guard lock(mu_);
    prints_.emplace_back(fingerprint, file_json);
}

void FakeCurseForge::set_description(std::uint32_t mod_id, const std::string& html) {
    const std::string path = "/v1/mods/" + std::to_string(mod_id) + "/description";
    {
        std::lock_guard lock(mu_);
        bodies_[path] = data_text(html);
    }
    serve("GET", path);
}

void FakeCurseForge::set_changelog(std::uint32_t mod_id, std::uint32_t file_id, const std::string& html) {
    const std::string path = "/v1/mods/" + std::to_string(mod_id) + "/files/" + std::to_string(file_id) + "/changelog";
    {
        std::lock_guard lock(mu_);
        bodies_[path] = data_text(html);
    }
    serve("GET", path);
}

// The body is sent as given, so the caller writes the "data" wrapper that set_description and
// set_changelog add themselves.
void FakeCurseForge::set_file(std::uint32_t mod_id, std::uint32_t file_id, const std::string& body) {
    const std::string path = "/v1/mods/" + std::to_string(mod_id) + "/files/" + std::to_string(file_id);
    {
        std::lock_guard lock(mu_);
        bodies_[path] = body;
    }
    serve("GET", path);
}

void FakeCurseForge::set_mod_files(std::uint32_t mod_id, const std::string& body) {
    const std::string path = "/v1/mods/" + std::to_string(mod_id) + "/files";
    {
        std::lock_guard lock(mu_);
        bodies_[path] = body;
    }
    serve("GET", path);
}

void FakeCurseForge::answer(const std::string& method, const std::string& path, std::vector<Response> sequence) {
    {
        std::lock_guard lock(mu_);
        overrides_[key_of(method, path)] = std::move(sequence);
        // A new sequence starts at its first response, however far the previous one had got. An
        // empty one hands the path back to its fixtures.
        override_next_[key_of(method, path)] = 0;
    }
    serve(method, path);
}

// Gates go by path alone, whatever the method. Requests that have already passed the wait are not
// held back.
void FakeCurseForge::close_gate(const std::string& path) {
    std::lock_guard lock(mu_);
    closed_.insert(path);
}

void FakeCurseForge::open_gate(const std::string& path) {
    {
        std::lock_guard lock(mu_);
        closed_.erase(path);
    }
    cv_.notify_all();
}

// Arrivals count from construction and are never reset, so n is a total: after one earlier
// request, waiting for the next means n = 2. Returns false when the limit runs out first.
bool FakeCurseForge::wait_arrivals(const std::string& path, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return arrivals_[path] >= n; });
}

}  // namespace fakes
