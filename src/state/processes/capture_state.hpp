#pragma once
// The capture supervisor: the one link to the external capture engine. It keeps the queue of
// messages to the engine (both halves of one unbounded channel), the cells an engine
// connection fills with its reports, and what was last handed to the engine. This platform
// has no engine: `start` only logs, nothing takes the queue, and the report cells keep their
// first values; sent messages stay queued.
//
// Beside it, `ClipShared` holds the clip subsystem's process-wide state that the State owns:
// the reserved clip names, the editor's current clip and its opening lock, the runtime state
// and the game watch's start flag.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "error/app_error.hpp"
#include "state/config_state.hpp"
#include "tandel_ipc/messages.hpp"
#include "utils/capture_runtime.hpp"
#include "utils/clip_library.hpp"
#include "utils/game_watch.hpp"
#include "utils/runtime.hpp"

namespace desktop {
class AppHandle;
}

namespace state {

using tandel_ipc::LauncherToCapture;

// What was last handed to the engine.
struct RememberedTarget {
    std::optional<tandel_ipc::CaptureConfig> config;
    std::optional<std::string> screen;
    std::optional<std::string> target_name;
    std::optional<std::uint32_t> pid;
    std::optional<std::chrono::steady_clock::time_point> since;
    std::optional<bool> flag;
};

class CaptureSupervisor {
public:
    CaptureSupervisor();
    const std::string& id() const { return id_; }

    // Stores the application handle, replacing an earlier one.
    void attach_app(desktop::AppHandle* app);
    desktop::AppHandle* app() const;
    bool is_running() const;
    std::optional<tandel_ipc::ReadyInfo> ready_info() const;
    tandel_ipc::CaptureState capture_state() const;
    std::optional<std::pair<tandel_ipc::ClipCodec, tandel_ipc::EncoderPreference>> active() const;
    std::optional<tandel_ipc::CaptureStats> stats() const;
    std::optional<tandel_ipc::CaptureError> last_error() const;

    // Starts the engine at this path. This platform has none: logs and succeeds.
    Result<void> start(const std::filesystem::path& engine);
    // Sends Shutdown (not remembered) when an engine runs, then marks it stopped.
    void stop();
    // Remembers what the message sets, then queues it: Other "the capture engine does not match
    // this launcher; update or reinstall the launcher" while mismatched (nothing remembered),
    // Other "the capture supervisor is not running" when the queue is closed.
    Result<void> send(LauncherToCapture message);
    // The pid the engine was last given, until a target is cleared.
    std::optional<std::uint32_t> attached() const;
    Result<void> detach();
    RememberedTarget remembered() const;
    // Set by the game launcher after a successful GameStarted.
    void set_target(std::string name, std::chrono::steady_clock::time_point since);

    // The receiving half, for an engine connection; none once taken.
    std::optional<utils::Channel<LauncherToCapture>> take_receiver();
    // Reads the queue without taking the receiving half (tests and diagnostics).
    std::optional<LauncherToCapture> try_recv();
    // Whether `send` refuses every message (an engine of another version).
    void set_engine_mismatch(bool mismatch);

private:
    std::string id_;
    utils::Channel<LauncherToCapture> sender_;
    std::optional<utils::Channel<LauncherToCapture>> receiver_;
    mutable std::mutex receiver_mutex_;

    mutable std::shared_mutex state_mutex_;
    tandel_ipc::CaptureState state_ = tandel_ipc::CaptureState::Idle;
    mutable std::shared_mutex ready_mutex_;
    std::optional<tandel_ipc::ReadyInfo> ready_;
    mutable std::shared_mutex active_mutex_;
    std::optional<std::pair<tandel_ipc::ClipCodec, tandel_ipc::EncoderPreference>> active_;
    mutable std::shared_mutex stats_mutex_;
    std::optional<tandel_ipc::CaptureStats> stats_;
    mutable std::shared_mutex error_mutex_;
    std::optional<tandel_ipc::CaptureError> last_error_;
    mutable std::shared_mutex app_mutex_;
    desktop::AppHandle* app_ = nullptr;
    mutable std::shared_mutex running_mutex_;
    bool running_ = false;

    mutable std::mutex remembered_mutex_;
    RememberedTarget remembered_;
    std::atomic<bool> engine_mismatch_{false};
    std::mutex lifecycle_lock_;
};

// The clip editor's current clip: {"path", "name"} in this order.
struct EditorClip {
    std::string path;
    std::string name;
};

// The clip subsystem's process-wide state, owned by the State.
struct ClipShared {
    explicit ClipShared(std::filesystem::path launcher_root) : root(std::move(launcher_root)) {}

    std::filesystem::path root;
    // "clip-meta" in the launcher root: every clip's sidecars.
    std::filesystem::path meta_dir() const { return root / "clip-meta"; }

    utils::clip_library::Pending pending;  // reserved names of derived clips
    std::mutex editor_mutex;
    std::optional<EditorClip> editor_clip;  // the editor's clip; never cleared
    std::mutex editor_opening;              // held while the editor is opened or handed a clip
    utils::capture_runtime::RuntimeCell runtime;
    std::atomic<bool> watch_running{false};
    utils::PeriodicJob watch_job;  // set once, under the swap of watch_running
    // Where the executable's folder is looked for an engine; the real one when none (a test seam).
    std::optional<std::filesystem::path> exe_dir_override;
};

// The engine configuration of the clip settings: the preset's numbers (the settings' quality,
// or the preset their numbers match), custom numbers clamped to what the engine takes, the
// replay buffer as pre-roll plus 5 s (at most 125), the encoder by its exact name.
tandel_ipc::CaptureConfig build_capture_config(const ClipConfig& clips);

// The game watch's view of the shared State: the clip settings of its configuration, the
// supervisor's target; a State that is not there skips the turn.
utils::game_watch::WatchSources game_watch_sources();
// Starts the game watch when it was not started yet (one atomic swap of `watch_running`).
void start_game_watch(ClipShared& shared, utils::game_watch::WatchSources sources);

}  // namespace state
