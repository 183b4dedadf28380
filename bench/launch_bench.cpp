// Launching through the launch command against a loopback fake serving the fixture with about
// 4,000 asset objects. The game is a runtime whose bin/java exits at once, so the JVM's own
// start is never measured; an account with tokens far from expiry is seeded (no refresh).
//  (a) a cold launch_profile (Java runtime, libraries, natives, assets, client, logging
//      configuration) up to the spawn, beside the same URLs fetched by curl through
//      curl --parallel --parallel-max <concurrent_downloads>;
//  (b) Play to spawn on the installed profile: from launch_profile's answer until the launch
//      step ended (start_process returned: the step's "launch completed!" event), beside a
//      plain stat() walk over the installed files.
//
//   bench_launch_bench [objects] [warm rounds]

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "commands/profile_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "install_reference.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/event_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using nlohmann::json;

namespace {

// Every event with the moment it arrived.
class TimedSink : public desktop::EventSink {
public:
    struct Seen {
        Clock::time_point at;
        json payload;
    };

    Result<void> emit_all(std::string_view, const std::string& text) override { return record(text); }
    Result<void> emit_to(std::string_view, std::string_view, const std::string& text) override { return record(text); }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return seen_.size();
    }

    // The first event from index `from` on with that type (and, when given, that progress).
    std::optional<Seen> wait_for(std::size_t from, std::string_view type, std::optional<double> progress,
                                 std::chrono::seconds limit = std::chrono::seconds(600)) {
        std::unique_lock lock(mu_);
        std::optional<Seen> found;
        cv_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < seen_.size(); ++i) {
                const json& p = seen_[i].payload;
                if (p.value("event_type", "") == "error") {
                    found = seen_[i];
                    return true;
                }
                if (p.value("event_type", "") != type) continue;
                if (progress && !(p["progress"].is_number() && p["progress"].get<double>() == *progress)) continue;
                found = seen_[i];
                return true;
            }
            return false;
        });
        return found;
    }

    // The events from index `from` on, each with its time after `origin`: where the time went.
    std::vector<std::string> timeline(std::size_t from, Clock::time_point origin) const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (std::size_t i = from; i < seen_.size(); ++i) {
            const json& p = seen_[i].payload;
            // Of a run of progress updates of one step only the first and the last.
            const bool step_goes_on = i + 1 < seen_.size() && i > from &&
                                      seen_[i + 1].payload.value("event_type", "") == p.value("event_type", "") &&
                                      seen_[i - 1].payload.value("event_type", "") == p.value("event_type", "");
            if (step_goes_on) continue;
            out.push_back(fmt::format("{:8.1f} ms  {}: {}", std::chrono::duration<double, std::milli>(seen_[i].at - origin).count(),
                                      p.value("event_type", ""), p.value("message", "")));
        }
        return out;
    }

private:
    Result<void> record(const std::string& text) {
        const auto at = Clock::now();
        json payload = json::parse(text, nullptr, false);
        {
            std::lock_guard lock(mu_);
            seen_.push_back(Seen{at, std::move(payload)});
        }
        cv_.notify_all();
        return {};
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// With "--trace": the launcher's info lines with their moments, to see where a launch spends
// its time (formatting them costs a little).
class TimedLog : public tandel_logging::Logger {
public:
    bool enabled(tandel_logging::Level, std::string_view) const override { return true; }
    void log(const tandel_logging::Record& r) override {
        std::lock_guard lock(mu_);
        lines_.emplace_back(Clock::now(), fmt::format("{}: {}", r.target, r.message.substr(0, 160)));
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return lines_.size();
    }
    std::vector<std::string> since(std::size_t from, Clock::time_point origin) const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (std::size_t i = from; i < lines_.size(); ++i)
            out.push_back(fmt::format("{:8.1f} ms  {}",
                                      std::chrono::duration<double, std::milli>(lines_[i].first - origin).count(),
                                      lines_[i].second));
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

// The active account, its tokens far from expiry: nothing is refreshed.
state::Credentials bench_account() {
    const utils::Instant far = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
    return {.id = *base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"),
            .username = "Bencher",
            .access_token = "mc-token-bench",
            .refresh_token = "refresh-bench",
            .expires = far,
            .active = true,
            .mc_access_token_expires = far};
}

void set_env(const char* name, const fs::path& dir) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    ::setenv(name, dir.c_str(), 1);
}

// Waits (at most ten seconds) until the profile is no longer launching and no game runs.
void wait_idle(const std::shared_ptr<state::State>& st, const std::string& profile_id) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        auto launching = commands::profile_command::is_profile_launching(json{{"profileId", profile_id}});
        const bool busy = launching && commands::answer_text(*launching) == "true";
        if (!busy && st->process_manager->list_processes().empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fprintf(stderr, "the previous launch did not end within 10 s\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool trace = std::erase(args, "--trace") > 0;
    const int objects = args.size() > 0 ? std::atoi(args[0].c_str()) : 4000;
    const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;
    std::shared_ptr<TimedLog> log;
    if (trace) {
        log = std::make_shared<TimedLog>();
        tandel_logging::set_max_level(tandel_logging::Level::Info);
        tandel_logging::set_logger(log);
    }
    const fs::path root = fs::temp_directory_path() / fmt::format("tdx-launch-bench-{}", ::getpid());
    // The launcher's folders, the home (no official launcher's assets) and the runtime folder.
    set_env("HOME", root / "home");
    set_env("XDG_DATA_HOME", root / "data");
    set_env("XDG_RUNTIME_DIR", root / "run");

    fakes::FakeServer server;
    install_fixture::GameFixture game(server, objects);
    game.runtime_tgz = bench::instant_runtime();
    game.use_endpoints();
    game.serve();

    auto sink = std::make_shared<TimedSink>();
    state::InitOptions o;
    o.event_sink = sink;
    auto st = bench::start_state(o);
    if (!st) return 1;
    if (auto r = st->minecraft_account_manager->update_or_insert(bench_account()); !r) {
        fprintf(stderr, "account not stored: %s\n", r.error().message().c_str());
        return 1;
    }
    const std::size_t concurrency = st->config_manager->get_config().concurrent_downloads;

    auto created = commands::profile_command::create_profile(
        json{{"params", {{"name", "Bench"}, {"game_version", game.version_id}, {"loader", "vanilla"}}}});
    if (!created) {
        fprintf(stderr, "profile not created: %s\n", created.error().message().c_str());
        return 1;
    }
    const std::string id = json::parse(commands::answer_text(*created)).get<std::string>();
    const json launch_args{{"id", id}};

    // One launch: the moment before the call, the answer, and the end of the launch step.
    struct Launch {
        double answer_ms = 0;  // launch_profile's own time
        double spawn_ms = 0;   // from the answer until start_process returned
        double success_ms = 0; // from the answer until "launch_successful"
        bool ok = false;
    };
    auto launch = [&]() {
        Launch l;
        const std::size_t from = sink->size();
        const std::size_t log_from = log ? log->size() : 0;
        const auto t0 = Clock::now();
        auto answered = commands::profile_command::launch_profile(launch_args);
        const auto t1 = Clock::now();
        l.answer_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (!answered) {
            fprintf(stderr, "launch_profile failed: %s\n", answered.error().message().c_str());
            return l;
        }
        const auto spawned = sink->wait_for(from, "launching_minecraft", 1.0);
        const auto success = sink->wait_for(from, "launch_successful", std::nullopt);
        if (!spawned || !success || spawned->payload.value("event_type", "") == "error" ||
            success->payload.value("event_type", "") == "error") {
            fprintf(stderr, "launch failed: %s\n", (success ? success->payload.dump() : std::string("timeout")).c_str());
            return l;
        }
        l.spawn_ms = std::chrono::duration<double, std::milli>(spawned->at - t1).count();
        l.success_ms = std::chrono::duration<double, std::milli>(success->at - t1).count();
        l.ok = true;
        for (const auto& line : sink->timeline(from, t1)) printf("      %s\n", line.c_str());
        if (log)
            for (const auto& line : log->since(log_from, t1)) printf("      | %s\n", line.c_str());
        return l;
    };

    // (a) cold
    const Launch cold = launch();
    if (!cold.ok) return 1;
    const double cold_ms = cold.answer_ms + cold.spawn_ms;
    printf("(a) cold launch of %d objects up to the spawn: %.0f ms (answer %.1f ms)\n", objects, cold_ms, cold.answer_ms);
    fflush(stdout);
    const bench::CurlRun curl = bench::curl_reference(game, root, concurrency);
    printf("(a) cold launch of %d objects: %.0f ms; curl --parallel-max %zu: %.0f ms (exit %d); ratio %.2fx (target <= 1.5x)\n",
           objects, cold_ms, concurrency, curl.ms, curl.exit_code, cold_ms / curl.ms);
    fflush(stdout);
    wait_idle(st, id);

    // (b) warm: Play to spawn
    std::vector<double> spawns;
    for (int i = 0; i < rounds; ++i) {
        const Launch warm = launch();
        if (!warm.ok) return 1;
        printf("(b) round %d: answer %.1f ms, spawn %.1f ms after the answer, launch_successful %.1f ms after it\n", i + 1,
               warm.answer_ms, warm.spawn_ms, warm.success_ms);
        spawns.push_back(warm.spawn_ms);
        wait_idle(st, id);
    }
    std::sort(spawns.begin(), spawns.end());
    const double best = spawns.front();
    const double median = spawns[spawns.size() / 2];

    const fs::path meta = config::meta_dir();
    const bench::Walk walk = bench::stat_walk({meta / "libraries", meta / "assets", meta / "versions", meta / "natives",
                                               config::standard_meta_dir() / "java"});
    printf("(b) Play to spawn: best %.1f ms, median %.1f ms of %d; stat() walk over %zu files: %.1f ms; ratio %.2fx "
           "(target well under 1 s and <= 3x)\n",
           best, median, rounds, walk.files, walk.ms, best / walk.ms);

    utils::Endpoints::reset();
    st.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
