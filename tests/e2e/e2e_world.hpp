#pragma once
// The world of the end-to-end suite, one per test process: HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR point into a temporary folder; the fake metadata and download server serves
// the fixture game (a modern version JSON, and old ones: old_versions.hpp); a recording window shell has the main window; a fake Discord listens in the runtime folder; the
// launcher's own file logger writes "launcher.log" in the launcher root; and a real State runs
// over that root with presence switched on and one account whose tokens are far from expiry.
//
// The world is made once and shared by the tests of the process, so the first launch installs
// cold and later ones reuse the installed files; every test makes its own profiles and looks
// only at the events, processes and files of those, so the tests do not depend on their order.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_discord.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/scoped_env.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/processes/process_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "base/uuid.hpp"

namespace e2e {

namespace fs = std::filesystem;
using state::profile_state::Profile;

inline constexpr const char* kVersion = "1.20.1";
// A second version the manifest lists, for the version override.
inline constexpr const char* kOtherVersion = "1.20.2";

struct World {
    state_test::TempDir dir;
    fs::path home, data, runtime;
    std::unique_ptr<fakes::ScopedEnv> env_home, env_data, env_runtime, env_level;
    std::unique_ptr<fakes::FakeServer> server;
    std::unique_ptr<install_fixture::GameFixture> game;
    std::unique_ptr<fakes::FakeDiscord> discord;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    // The window shell, with the main window open.
    std::shared_ptr<fakes::RecordingAppHandle> app = std::make_shared<fakes::RecordingAppHandle>();
    std::shared_ptr<state::State> st;
    state::Credentials account;
    std::string maker_token;

    fs::path root() const;                   // the launcher root
    fs::path meta() const;                   // the game-data folder
    fs::path launcher_log() const;           // "launcher.log"
    fs::path archive_root() const;           // the game log sessions
    fs::path runtime_java() const;           // the managed runtime's bin/java
};

// The world of this process (made by the suite's environment before the first test).
World& world();

// ---- waiting (real time, bounded, only as long as needed; the bounds only turn a hang into a
// failure, so they hold on a machine loaded many times over, and stay inside the test's own
// time limit of 300 s) ----
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(180));

// ---- events ----
struct Event {
    std::string type;
    std::string target;
    std::string message;
    std::optional<double> progress;
    std::optional<std::string> error;
    nlohmann::json raw;
};
// Every "state_event" so far whose target is `target` (a profile or process id), in order.
std::vector<Event> events_for(const std::string& target);
std::vector<Event> events_for(const std::string& target, const std::string& type);
// Waits for the first event of one of `types` for `target`.
std::optional<Event> wait_event(const std::string& target, const std::vector<std::string>& types,
                                std::chrono::milliseconds limit = std::chrono::seconds(180));

// ---- profiles ----
// A stored vanilla profile of `version` with a unique name starting with `name`, the window size
// 854x480, 512 MB and the fixture game's mode among its extra game arguments.
Profile make_profile(const std::string& name, const std::string& mode = "exit", const std::string& version = kVersion);
fs::path instance_dir(const base::Uuid& profile_id);
std::int64_t stored_playtime(const base::Uuid& profile_id);  // from SQLite

// ---- the launcher configuration ----
void edit_config(const std::function<void(state::LauncherConfig&)>& change);

// ---- the running game ----
struct Game {
    state::ProcessMetadata record;
    fs::path session_dir;
    fs::path log;  // "tdx-process.log"
    std::string output() const;
    bool wait_output(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(180)) const;
    // "ARG[i]=..." lines in order, and the "PROP name=value" lines.
    std::vector<std::string> args() const;
    std::map<std::string, std::string> props() const;
    // The value of a "<KEY> <value>" line ("PID", "PGID", "NATIVE", ...); empty when absent.
    std::string line_value(const std::string& key) const;
    // Lets a waiting game go on (the file "release" in its working folder).
    void release() const;
};
// The one process of the profile, once it is recorded.
std::optional<Game> wait_game(const base::Uuid& profile_id, std::chrono::milliseconds limit = std::chrono::seconds(180));
// Waits for the exit event of the process and gives its payload.
std::optional<nlohmann::json> wait_exit(const Game& game, std::chrono::milliseconds limit = std::chrono::seconds(180));

bool pid_alive(std::uint32_t pid);  // alive and not a zombie

// ---- launching ----
// How many outcome events ("launch_successful" or "error") the profile has had so far.
std::size_t outcome_count(const base::Uuid& profile_id);
// Waits for the outcome event after the first `before` ones.
std::optional<Event> wait_outcome(const base::Uuid& profile_id, std::size_t before,
                                  std::chrono::milliseconds limit = std::chrono::seconds(180));
// `launch_profile` for the stored profile, then its outcome event ("launch_successful" or
// "error"); a refused command gives an event of type "command_error" with the error text.
std::optional<Event> launch_and_wait(const base::Uuid& profile_id);
// launch_and_wait that must end in "launch_successful", then the game it started; none (with
// the failure recorded) otherwise.
std::optional<Game> launch_game(const base::Uuid& profile_id);
// `is_profile_launching` for the profile.
bool launching(const base::Uuid& profile_id);

// A file written with a mode (scripts).
void write_script(const fs::path& path, const std::string& text);

}  // namespace e2e
