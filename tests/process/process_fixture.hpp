#pragma once
// A process manager over temporary folders with recording services, for the process tests:
// games are shell scripts, events and play time are recorded, and the test waits for each
// exit through the manager's exit listener.

#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "state/processes/process_state.hpp"
#include "state/state_test_support.hpp"

extern char** environ;

namespace process_test {

namespace fs = std::filesystem;

// Polls `pred` until it holds or the limit passes (real time, only as long as needed).
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return state_test::eventually(pred, limit);
}

// Alive and not a zombie.
inline bool pid_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Sets the file's modification (and access) time to whole seconds since the epoch: a write
// long ago, or one in the future, without waiting.
inline void set_mtime(const fs::path& p, std::int64_t seconds) {
    const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimes(p.c_str(), times);
}

// A pid that no process has now: a child that ended and was reaped.
inline std::uint32_t gone_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

// Starts `argv` (a bare name looked up in PATH) in `dir` as the leader of a process group of
// its own, as the launcher starts a game; the pid, or -1.
inline pid_t spawn_group_leader(std::vector<std::string> argv, const fs::path& dir = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

inline pid_t read_pid(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

struct Recorded {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<state::EventPayload> events;
    std::vector<std::pair<base::Uuid, std::uint64_t>> playtime;
    std::set<base::Uuid> exited;
    std::function<void(const state::EventPayload&)> on_event;
};

class ProcessFixture {
public:
    state_test::TempDir dir;
    // Shared with the services, which detached tasks may still call after the test body.
    std::shared_ptr<state::LauncherConfig> config_cell = std::make_shared<state::LauncherConfig>();
    state::LauncherConfig& config = *config_cell;
    std::shared_ptr<state::ProcessManager> manager;
    std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
    std::shared_ptr<state::CaptureSupervisor> capture = std::make_shared<state::CaptureSupervisor>();
    base::Uuid profile_id = base::Uuid::new_v4();

    ProcessFixture() {
        config::update_custom_game_dir(dir / "game");  // the trash goes there
        fs::create_directories(dir / "inst");
        manager = std::make_shared<state::ProcessManager>(dir / "processes.json");
        manager->set_archive_root(dir / "logs" / "game");
        manager->set_services(services());
        manager->set_exit_listener([rec = rec](const base::Uuid& id) {
            std::lock_guard lock(rec->mu);
            rec->exited.insert(id);
            rec->cv.notify_all();
        });
    }
    ~ProcessFixture() { config::update_custom_game_dir(std::nullopt); }

    state::ProcessServices services() {
        state::ProcessServices s;
        s.instance_path = [inst = dir / "inst"](const base::Uuid&) -> Result<fs::path> { return inst; };
        s.game_directory = s.instance_path;
        s.add_playtime = [rec = rec](const base::Uuid& id, const base::Uuid&, std::uint64_t seconds) -> Result<bool> {
            std::lock_guard lock(rec->mu);
            rec->playtime.emplace_back(id, seconds);
            return true;
        };
        s.emit = [rec = rec](state::EventPayload e) -> Result<void> {
            std::function<void(const state::EventPayload&)> hook;
            {
                std::lock_guard lock(rec->mu);
                hook = rec->on_event;
            }
            if (hook) hook(e);
            std::lock_guard lock(rec->mu);
            rec->events.push_back(std::move(e));
            return {};
        };
        s.config = [cell = config_cell]() -> std::optional<state::LauncherConfig> { return *cell; };
        s.capture = [c = capture]() { return c; };
        s.sync_write_back = [](const base::Uuid&) {};
        s.discord_game_start = [](const base::Uuid&, const std::optional<std::string>&, const std::optional<std::string>&) {};
        s.discord_game_stop = [](const base::Uuid&) {};
        return s;
    }

    state::StartProcessRequest shell_game(const std::string& script, std::optional<std::string> name = "Test Pack") {
        state::StartProcessRequest r;
        r.profile_id = profile_id;
        r.command.program = "/bin/sh";
        r.command.args = {"-c", script};
        r.command.working_dir = dir / "inst";
        r.profile_name = std::move(name);
        r.minecraft_version = "1.20.1";
        r.memory_max_mb = 512;
        return r;
    }

    bool wait_exit(const base::Uuid& id, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(rec->mu);
        return rec->cv.wait_for(lock, limit, [&] { return rec->exited.contains(id); });
    }

    std::vector<state::EventPayload> events_of(state::EventType type) {
        std::lock_guard lock(rec->mu);
        std::vector<state::EventPayload> out;
        for (const auto& e : rec->events)
            if (e.event_type == type) out.push_back(e);
        return out;
    }

    fs::path session_dir(const base::Uuid& id) {
        for (const auto& e : fs::directory_iterator(dir / "logs" / "game"))
            if (e.path().filename().string().ends_with(id.to_string().substr(0, 8))) return e.path();
        return {};
    }

    // A file the game script waits for before it goes on.
    std::string wait_for_go() const { return "while [ ! -f '" + (dir / "go").string() + "' ]; do sleep 0.02; done; "; }
    void go() const { state_test::write_file(dir / "go", "1"); }
};

}  // namespace process_test
