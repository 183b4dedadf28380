/*
 * Keeps the launcher's side of the capture engine: its status, the queue of messages to it and a
 * memory of what it was last told. A message passes through send, which notes the config, target
 * or flag before queueing it, and attached and remembered read those notes back. The clip settings
 * are turned into engine limits by build_capture_config. The game watch reaches the supervisor
 * through callbacks that look up the State on each call, and its job is started once per
 * ClipShared flag.
 */
#include "state/processes/capture_state.hpp"

#include <algorithm>
#include <type_traits>

#include "base/uuid.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace state {

namespace {
constexpr const char* kTarget = "state::capture_state";
}

// receiver_ is built from sender_, so sender_ must stay declared before it in the class, as
// members are initialised in declaration order.
CaptureSupervisor::CaptureSupervisor() : id_(base::Uuid::new_v4().to_string()), receiver_(sender_) {}

void CaptureSupervisor::attach_app(desktop::AppHandle* app) {
    std::unique_lock lock(app_mutex_);
    app_ = app;
}

desktop::AppHandle* CaptureSupervisor::app() const {
    std::shared_lock lock(app_mutex_);
    return app_;
}

// Each status value has its own mutex and is returned by value, so two getters called in a row may
// describe different moments.
bool CaptureSupervisor::is_running() const {
    std::shared_lock lock(running_mutex_);
    return running_;
}

std::optional<tandel_ipc::ReadyInfo> CaptureSupervisor::ready_info() const {
    std::shared_lock lock(ready_mutex_);
    return ready_;
}

tandel_ipc::CaptureState CaptureSupervisor::capture_state() const {
    std::shared_lock lock(state_mutex_);
    return state_;
}

std::optional<std::pair<tandel_ipc::ClipCodec, tandel_ipc::EncoderPreference>> CaptureSupervisor::active() const {
    std::shared_lock lock(active_mutex_);
    return active_;
}

std::optional<tandel_ipc::CaptureStats> CaptureSupervisor::stats() const {
    std::shared_lock lock(stats_mutex_);
    return stats_;
}

std::optional<tandel_ipc::CaptureError> CaptureSupervisor::last_error() const {
    std::shared_lock lock(error_mutex_);
    return last_error_;
}

// Success here does not mean that capture runs: running_ is left as it was, so ask is_running.
Result<void> CaptureSupervisor::start(const std::filesystem::path&) {
    LOG_DEBUG(kTarget, "Capture engine is unavailable on this platform");
    return {};
}

void CaptureSupervisor::stop() {
    std::unique_lock lock(running_mutex_);
    // Shutdown goes straight to the queue, so an engine mismatch cannot block it as it would in
    // send. A second stop finds running_ false and queues nothing.
    if (running_) (void)sender_.send(LauncherToCapture{LauncherToCapture::Shutdown{}});
    running_ = false;
}

Result<void> CaptureSupervisor::send(LauncherToCapture message) {
    // Checked first, so a refused message leaves the remembered target untouched.
    if (engine_mismatch_.load())
        return Err(AppError::other("the capture engine does not match this launcher; update or reinstall the launcher"));
    {
        // The notes are taken before the message is moved into the queue, and the lock is released
        // before queueing. They remain even if the queue then refuses the message.
        std::lock_guard lock(remembered_mutex_);
        auto& r = remembered_;
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, LauncherToCapture::Configure>) {
                    r.config = m.config;
                } else if constexpr (std::is_same_v<M, LauncherToCapture::GameStarted>) {
                    r.pid = m.pid;
                    // A game and a screen exclude each other as target: after GameStarted with pid
                    // 4242, a ScreenChosen leaves only the screen, and attached returns nothing.
                    r.screen.reset();
                } else if constexpr (std::is_same_v<M, LauncherToCapture::ScreenChosen>) {
                    r.screen = m.name;
                    r.pid.reset();
                } else if constexpr (std::is_same_v<M, LauncherToCapture::TargetCleared>) {
                    r.pid.reset();
                    r.screen.reset();
                    // The name comes from set_target, not from a message, so it has to be dropped
                    // here with the target. The config and flag survive a clear.
                    r.target_name.reset();
                } else if constexpr (std::is_same_v<M, LauncherToCapture::FlagValue>) {
                    r.flag = m.value;
                }
            },
            message.value);
    }
    if (!sender_.send(std::move(message))) return Err(AppError::other("the capture supervisor is not running"));
    return {};
}

std::optional<std::uint32_t> CaptureSupervisor::attached() const {
    std::lock_guard lock(remembered_mutex_);
    return remembered_.pid;
}

// Going through send also clears the remembered pid. With an engine mismatch it fails and attached
// keeps its value.
Result<void> CaptureSupervisor::detach() { return send(LauncherToCapture{LauncherToCapture::TargetCleared{}}); }

RememberedTarget CaptureSupervisor::remembered() const {
    std::lock_guard lock(remembered_mutex_);
    return remembered_;
}

void CaptureSupervisor::set_target(std::string name, std::chrono::steady_clock::time_point since) {
    std::lock_guard lock(remembered_mutex_);
    remembered_.target_name = std::move(name);
    remembered_.since = since;
}

std::optional<utils::Channel<LauncherToCapture>> CaptureSupervisor::take_receiver() {
    std::lock_guard lock(receiver_mutex_);
    // A moved-from optional still counts as filled, so the exchange is what makes a second call
    // return nothing.
    return std::exchange(receiver_, std::nullopt);
}

std::optional<LauncherToCapture> CaptureSupervisor::try_recv() { return sender_.try_recv(); }

void CaptureSupervisor::set_engine_mismatch(bool mismatch) { engine_mismatch_.store(mismatch); }

tandel_ipc::CaptureConfig build_capture_config(const ClipConfig& clips) {
    tandel_ipc::CaptureConfig out;
    // An explicit quality wins over the stored numbers, which are used to find a preset only when
    // none is set.
    const QualityPreset preset =
        clips.quality.value_or(matching_quality_preset(clips.width, clips.height, clips.fps, clips.bitrate_kbps));
    switch (preset) {
        case QualityPreset::Low: out.width = 640, out.height = 360, out.fps = 24, out.bitrate_kbps = 2000; break;
        case QualityPreset::Standard: out.width = 1280, out.height = 720, out.fps = 60, out.bitrate_kbps = 7000; break;
        case QualityPreset::High: out.width = 1920, out.height = 1080, out.fps = 60, out.bitrate_kbps = 12000; break;
        case QualityPreset::Custom:
            // Clamping comes first, then the lowest bit is cleared to make the size even: 855
            // becomes 854, and 100 becomes 160. The bounds are even themselves, so the mask cannot
            // push a value below the minimum.
            out.width = std::clamp<std::uint32_t>(clips.width, 160, 3840) & ~1u;
            out.height = std::clamp<std::uint32_t>(clips.height, 120, 2160) & ~1u;
            out.fps = std::clamp<std::uint32_t>(clips.fps, 10, 240);
            out.bitrate_kbps = std::clamp<std::uint32_t>(clips.bitrate_kbps, 500, 200000);
            break;
    }
    // Added in 64 bits so that a huge pre-roll cannot wrap round to a small buffer. A pre-roll of
    // 30 gives 35 seconds, and anything from 120 up gives 125.
    const std::uint64_t buffer = std::uint64_t{clips.pre_roll_seconds} + 5;
    out.buffer_seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer, 125));
    out.engine_constant = 2.0f;
    out.encoder = tandel_ipc::encoder_from_setting(clips.encoder);
    out.output_dir = clips.resolved_output_dir();
    out.audio_device_id = clips.audio_device_id;
    out.microphone_device_id = clips.microphone_device_id;
    out.excluded_audio_executable = clips.excluded_audio_executable;
    out.game_volume = clips.game_volume;
    out.other_volume = clips.other_volume;
    out.microphone_volume = clips.microphone_volume;
    out.capture_audio = clips.capture_audio;
    out.capture_microphone = clips.capture_microphone;
    out.microphone_denoise = clips.microphone_denoise;
    out.codec = clips.codec;
    out.audio_source = clips.audio_source;
    return out;
}

// Each callback fetches the State when called, so the set can be built before the State exists.
// Until then clips_enabled reports an error, while the others return nothing or do nothing.
utils::game_watch::WatchSources game_watch_sources() {
    utils::game_watch::WatchSources s;
    s.clips_enabled = []() -> Result<bool> {
        const auto st = State::try_get();
        if (!st) return Err(AppError::other("the launcher state is not ready"));
        return st->config_manager->get_config().clips.enabled;
    };
    s.attached = []() -> std::optional<std::uint32_t> {
        const auto st = State::try_get();
        return st ? st->capture_supervisor->attached() : std::nullopt;
    };
    // This is the screen last sent to the engine, whereas chosen_screen below reads the one in the
    // saved settings.
    s.remembered_screen = []() -> std::optional<std::string> {
        const auto st = State::try_get();
        return st ? st->capture_supervisor->remembered().screen : std::nullopt;
    };
    s.chosen_screen = []() -> std::optional<std::string> {
        const auto st = State::try_get();
        if (!st) return std::nullopt;
        const auto screen = st->config_manager->get_config().clips.other_screen;
        return screen ? std::optional<std::string>(screen->device) : std::nullopt;
    };
    s.detach = [] {
        if (const auto st = State::try_get()) (void)st->capture_supervisor->detach();
    };
    return s;
}

void start_game_watch(ClipShared& shared, utils::game_watch::WatchSources sources) {
    // The exchange tests and sets the flag in one step, so of two callers only the one that saw
    // false spawns the job.
    if (shared.watch_running.exchange(true)) return;
    shared.watch_job = utils::game_watch::spawn(std::move(sources));
}

}  // namespace state
