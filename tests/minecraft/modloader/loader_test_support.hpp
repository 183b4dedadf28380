#pragma once
// Shared pieces of the mod-loader tests: a game-data folder of its own, the meta services and
// Maven repositories on one loopback fake, generated jars, and version lists.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zip.h>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/runtime.hpp"

namespace loader_test {

using state_test::background_settled;
using state_test::eventually;
using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;

// The bytes of a small jar holding one entry whose content names `id`.
inline std::string make_jar(const std::string& id, const std::filesystem::path& scratch) {
    static std::atomic<int> n{0};
    const auto path = scratch / ("jar-" + std::to_string(n++) + ".jar");
    std::filesystem::create_directories(scratch);
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    const std::string content = "class file of " + id;
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    zip_file_add(za, "META-INF/MANIFEST.MF", src, ZIP_FL_ENC_UTF_8);
    zip_close(za);
    std::string bytes = read_file(path);
    std::filesystem::remove(path);
    return bytes;
}

// One loopback server for the Fabric and Quilt meta services and every Maven repository.
// Counts requests and the most in flight; may add a delay per request and answer a fixed
// status for chosen paths.
class FakeServices {
public:
    explicit FakeServices(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) : delay_(delay) {
        for (const char* name : {"fabric_meta", "quilt_meta", "fabric_maven", "quilt_maven", "maven_central",
                                 "forge_maven", "neoforge_maven"})
            utils::Endpoints::set(name, server.base_url());
    }
    ~FakeServices() { utils::Endpoints::reset(); }

    void serve(const std::string& path, std::string body, int status = 200) {
        {
            std::lock_guard lock(mu_);
            files_[path] = {std::move(body), status};
        }
        server.route("GET", path, [this](const fakes::Request& r) { return answer(r); });
    }
    void fail(const std::string& path, int status) { serve(path, "error", status); }
    void remove(const std::string& path) {
        std::lock_guard lock(mu_);
        files_.erase(path);
    }
    void set_delay(std::chrono::milliseconds d) { delay_ = d; }

    // Requests of a path (answered or not) and of every path.
    int count(const std::string& path) const { return static_cast<int>(server.requests_to(path).size()); }
    int total() const { return static_cast<int>(server.request_count()); }
    int max_in_flight() const { return max_in_flight_.load(); }
    void reset_counters() {
        server.clear_requests();
        max_in_flight_ = 0;
    }

    fakes::FakeServer server;

private:
    fakes::Response answer(const fakes::Request& r) {
        const int now = ++in_flight_;
        for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
        }
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        fakes::Response response = fakes::Response::status_only(404);
        {
            std::lock_guard lock(mu_);
            if (auto it = files_.find(r.path); it != files_.end()) {
                response = fakes::Response::bytes(it->second.first);
                response.status = it->second.second;
            }
        }
        --in_flight_;
        return response;
    }

    std::chrono::milliseconds delay_;
    mutable std::mutex mu_;
    std::map<std::string, std::pair<std::string, int>> files_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
};

// A game-data folder of the test's own.
class GameDir {
public:
    GameDir() { config::update_custom_game_dir(dir.path() / "meta"); }
    ~GameDir() { config::update_custom_game_dir(std::nullopt); }
    std::filesystem::path meta() const { return dir.path() / "meta"; }
    std::filesystem::path libraries() const { return meta() / "libraries"; }
    TempDir dir;
};

// A loader build entry of a version list.
struct Build {
    std::string version;
    int build = 1;
    bool stable = true;
    std::string loader_maven;        // default: net.fabricmc:fabric-loader:<version>
    std::string intermediary_maven = "net.fabricmc:intermediary:1.21.4";
    std::string main_class = R"("net.fabricmc.loader.impl.launch.knot.KnotClient")";
    std::string libraries = R"({"client":[],"common":[],"server":[]})";
};

inline std::string build_json(const Build& b) {
    const std::string maven = b.loader_maven.empty() ? "net.fabricmc:fabric-loader:" + b.version : b.loader_maven;
    return R"({"loader":{"separator":".","build":)" + std::to_string(b.build) + R"(,"maven":")" + maven +
           R"(","version":")" + b.version + R"(","stable":)" + (b.stable ? "true" : "false") +
           R"(},"intermediary":{"maven":")" + b.intermediary_maven +
           R"(","version":"1.21.4","stable":true},"launcherMeta":{"version":2,"libraries":)" + b.libraries +
           R"(,"mainClass":)" + b.main_class + "}}";
}

inline std::string list_json(const std::vector<Build>& builds) {
    std::string out = "[";
    for (std::size_t i = 0; i < builds.size(); ++i) out += (i ? "," : "") + build_json(builds[i]);
    return out + "]";
}

}  // namespace loader_test
