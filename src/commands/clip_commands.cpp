/*
 * Serves the clip commands: settings and status of the capture engine, the overlay window, the
 * clip library, the editor window and the export jobs. Library commands and jobs first take a
 * clip_context, a copy of the settings plus a hold on the State, so that one call works with one
 * set of paths. A trim or export resolves its source against the clip folder, reserves an output
 * name in the shared pending set and hands a message to the capture supervisor through dispatch;
 * the answer is the reserved path. The editor learns its clip from an event or by asking
 * clip_editor_current.
 */
#include "commands/clip_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/windows.hpp"
#include "error/try.hpp"
#include "state/processes/capture_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_ipc/messages.hpp"
#include "tandel_logging/log.hpp"
#include "utils/capture_runtime.hpp"
#include "utils/clip_library.hpp"
#include "utils/file_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::clip_commands {

namespace {

namespace fs = std::filesystem;
namespace lib = utils::clip_library;
namespace rt = utils::capture_runtime;
namespace ipc = tandel_ipc;
using state::LauncherToCapture;

constexpr const char* kTarget = "commands::clip_commands";
constexpr const char* kOverlayTarget = "utils::clip_overlay";

// What one clip command needs of the State: the clip settings of this call.
struct ClipContext {
    // Holds the State for the length of the command, since the jobs use its supervisor and its
    // pending names after clip_context has returned.
    std::shared_ptr<state::State> state;
    state::ClipConfig clips;
    fs::path folder;
    fs::path meta;
};

// The settings are copied, so a change saved while the command runs does not alter its folder half
// way. st is moved last because the lines before still read through it.
Result<ClipContext> clip_context() {
    auto st = state::State::get();
    if (!st) return Err(AppError::other("the launcher state is not available"));
    ClipContext c;
    c.clips = st->config_manager->get_config().clips;
    c.folder = c.clips.resolved_output_dir();
    c.meta = st->clips->meta_dir();
    c.state = std::move(st);
    return c;
}

// Bytes that are not UTF-8 are replaced, because nlohmann::json by default throws when it
// serialises a string with invalid UTF-8.
std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

Result<nlohmann::json> ordered(const jr::Json& value) { return ordered_answer(value); }

// ---- job helpers ----

// Hands a job over; a refused job gives its reserved name back.
Result<void> dispatch(state::State& st, const fs::path& output, LauncherToCapture message) {
    // output was reserved by lib::beside before the message was built. After a refusal no job will
    // write it, so the name must be released or it would stay taken; after a success the
    // reservation is left in place.
    auto sent = st.capture_supervisor->send(std::move(message));
    if (!sent) {
        lib::release(st.clips->pending, output);
        return Err(std::move(sent).error());
    }
    return {};
}

// A finite time raised to 0 and lowered to the known duration; other values pass.
double clamp_time(double v, std::optional<double> duration) {
    // NaN and infinities are returned untouched. With a duration of 60, -3 becomes 0 and 75
    // becomes 60; without a duration 75 stays 75, as only the lower bound is known.
    if (!std::isfinite(v)) return v;
    v = std::max(v, 0.0);
    if (duration) v = std::min(v, *duration);
    return v;
}
// An absent time stays absent rather than becoming 0, so the job still sees that none was given.
std::optional<double> clamp_time(std::optional<double> v, std::optional<double> duration) {
    if (!v) return v;
    return clamp_time(*v, duration);
}
// NaN needs the explicit test: std::clamp compares with it, finds neither bound crossed and would
// return it.
float clamp_fraction(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Brings an overlay into the frame, in fractions of it, and into the clip's duration. left and top
// must be settled first, since the room for width and height depends on them: left 0.8 with width
// 0.5 gives width 0.2.
void normalize_overlay(ipc::ClipOverlay& o, std::optional<double> duration) {
    o.left = clamp_fraction(o.left);
    o.top = clamp_fraction(o.top);
    o.width = std::min(clamp_fraction(o.width), 1.0f - o.left);
    o.height = std::min(clamp_fraction(o.height), 1.0f - o.top);
    o.start_seconds = clamp_time(o.start_seconds, duration);
    o.end_seconds = clamp_time(o.end_seconds, duration);
    // Only the setting that belongs to the kind is limited, the others stay as they came: a blur
    // strength of 0 becomes 1, an arrow thickness of 50 becomes 32, a text size of 4 becomes 8.
    switch (o.kind) {
        case ipc::OverlayKind::Blur: o.strength = std::clamp<std::uint32_t>(o.strength, 1, 64); break;
        case ipc::OverlayKind::Arrow: o.thickness = std::clamp<std::uint32_t>(o.thickness, 1, 32); break;
        case ipc::OverlayKind::Text: o.size = std::clamp<std::uint32_t>(o.size, 8, 240); break;
        case ipc::OverlayKind::Box: break;
    }
}

std::string_view shape_suffix(ipc::ClipShape shape) {
    switch (shape) {
        case ipc::ClipShape::Vertical: return "_vertical";
        case ipc::ClipShape::Square: return "_square";
        case ipc::ClipShape::Wide: return "_wide";
        case ipc::ClipShape::Original: return "_edited";
    }
    // Reached only by a value outside the enumerators, which a C++ enum can hold.
    return "_vertical";
}

}  // namespace

desktop::WindowConfig clip_editor_window_config() {
    desktop::WindowConfig config;
    config.label = std::string(kEditorLabel);
    config.url = "clip-editor-window.html";
    config.title = "Clip Editor";
    config.width = 1400;
    config.height = 860;
    config.min_width = 1024;
    config.min_height = 640;
    config.decorations = false;
    config.visible = false;
    return config;
}

// ---- capture ----

Result<nlohmann::json> capture_apply_settings(const nlohmann::json& args, const CommandContext& context) {
    (void)TRY(args::optional<bool>(args, "restart"));
    auto st = state::State::get();
    if (!st) return Err(AppError::other("the launcher state is not available"));
    const auto clips = st->config_manager->get_config().clips;
    auto& supervisor = *st->capture_supervisor;
    if (!clips.enabled) {
        supervisor.stop();
        return nlohmann::json::array();
    }
    supervisor.attach_app(context.app);
    const fs::path engine = TRY(rt::ensure_engine());
    TRY(supervisor.start(engine));
    TRY(supervisor.send(LauncherToCapture{LauncherToCapture::Configure{state::build_capture_config(clips)}}));
    if (!supervisor.attached()) LOG_DEBUG(kTarget, "No game running; the engine will wait for one");
    state::start_game_watch(*st->clips, state::game_watch_sources());
    return nlohmann::json::array();
}

Result<nlohmann::json> capture_status(const nlohmann::json&) {
    auto st = state::State::get();
    if (!st) return Err(AppError::other("the launcher state is not available"));
    const auto& supervisor = *st->capture_supervisor;
    const auto capture_state = supervisor.capture_state();
    const auto ready = supervisor.ready_info();
    const auto active = supervisor.active();
    const auto stats = supervisor.stats();
    const bool running = supervisor.is_running();
    const auto last_error = supervisor.last_error();

    auto runtime = st->clips->runtime.get();
    // A stored Missing can be out of date when the engine was installed since. Finding it on disk
    // corrects both the shared state, for later calls, and the local value reported below.
    // exe_dir_override, when set, replaces the real executable directory.
    if (std::holds_alternative<rt::Missing>(runtime) &&
        rt::installed_engine(st->clips->exe_dir_override ? st->clips->exe_dir_override : rt::executable_dir())) {
        st->clips->runtime.set(rt::Ready{});
        runtime = rt::Ready{};
    }

    jr::Json out = jr::Json::object();
    out["running"] = running;
    out["state"] = jr::to_value(capture_state);
    out["blocked_by_fullscreen"] = capture_state == ipc::CaptureState::BlockedFullscreenExclusive;
    // Until the engine has reported ready, the keys drawn from that report are null, empty or
    // false, so the answer has the same keys in every state.
    out["engine_version"] = ready ? jr::Json(ready->engine_version) : jr::Json(nullptr);
    out["adapter"] = ready ? jr::Json(ready->adapter) : jr::Json(nullptr);
    out["available_encoders"] = ready ? jr::to_value(ready->available_encoders) : jr::Json::array();
    out["capabilities"] = ready ? jr::to_value(ready->capabilities) : jr::Json::array();
    out["active_codec"] = active ? jr::to_value(active->first) : jr::Json(nullptr);
    out["active_encoder"] = active ? jr::to_value(active->second) : jr::Json(nullptr);
    out["capture_method"] = stats ? jr::to_value(stats->capture_method) : jr::Json(nullptr);
    out["capture_fps"] = stats ? jr::to_value(stats->capture_fps) : jr::Json(0.0);
    out["dropped_frames"] = stats ? stats->dropped_frames : std::uint64_t{0};
    out["retry_in_seconds"] = stats ? jr::to_value(stats->retry_in_seconds) : jr::Json(nullptr);
    out["last_error"] = last_error ? jr::to_value(*last_error) : jr::Json(nullptr);
    out["audio_devices"] = ready ? jr::to_value(ready->audio_devices) : jr::Json::array();
    out["microphones"] = ready ? jr::to_value(ready->microphones) : jr::Json::array();
    out["supports_game_only_audio"] = ready ? ready->supports_game_only_audio : false;
    out["runtime"] = rt::to_json(runtime);
    return ordered(out);
}

Result<nlohmann::json> capture_encoder_capabilities(const nlohmann::json&) {
    auto st = state::State::get();
    if (!st) return Err(AppError::other("the launcher state is not available"));
    auto& supervisor = *st->capture_supervisor;
    if (auto ready = supervisor.ready_info(); ready && !ready->capabilities.empty())
        return ordered(jr::to_value(ready->capabilities));
    const auto engine =
        rt::installed_engine(st->clips->exe_dir_override ? st->clips->exe_dir_override : rt::executable_dir());
    if (!engine) {
        LOG_DEBUG(kTarget, "Capture runtime is not installed yet; encoder capabilities come after enabling clips");
        return nlohmann::json::array();
    }
    // Taken before start, to tell an engine that was already at work from one started just for
    // this question; only the latter may be stopped at the end.
    const bool was_running = supervisor.is_running();
    TRY(supervisor.start(*engine));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<ipc::EncoderCapability> found;
    // Polls every 200 ms for about 15 seconds at most, blocking this thread. An engine that quits
    // ends the wait early, as it can no longer report. The steady clock keeps a change of the
    // system time from stretching the limit.
    while (std::chrono::steady_clock::now() < limit && supervisor.is_running()) {
        if (auto ready = supervisor.ready_info(); ready && !ready->capabilities.empty()) {
            found = ready->capabilities;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The settings are read afresh here: clips may have been enabled during the wait, and then the
    // engine has to stay up.
    if (!was_running && !st->config_manager->get_config().clips.enabled) supervisor.stop();
    // A timeout is no error: it is logged and the answer is an empty list.
    if (found.empty()) LOG_WARN(kTarget, "The capture engine did not report its encoder capabilities in time");
    return ordered(jr::to_value(found));
}

Result<nlohmann::json> capture_show_overlay(const nlohmann::json&, const CommandContext& context) {
    desktop::AppHandle* app = context.app;
    if (!app || !app->has_window(kOverlayLabel)) {
        LOG_WARN(kOverlayTarget, "Asked to show the clip overlay, but the window does not exist");
        return nlohmann::json(nullptr);
    }
    LOG_DEBUG(kOverlayTarget, "Showing the clip overlay");
    // Both a failed lookup and the absence of a primary monitor skip the placing, and the overlay
    // is still shown. Placing comes before show so that the overlay does not first appear at its
    // old spot.
    if (auto monitor = app->primary_monitor(kOverlayLabel); monitor && *monitor) {
        // Dividing by the scale turns the monitor's position into scaled units before the fixed
        // margin is added: x 1920 at scale 1.5 gives 1920 / 1.5 + 24 = 1304. A scale of 0 or less
        // counts as 1 to avoid a division by zero.
        const double scale = (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
        (void)app->set_position(kOverlayLabel, (*monitor)->x / scale + 24, (*monitor)->y / scale + 110);
    }
    (void)app->show(kOverlayLabel);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> capture_hide_overlay(const nlohmann::json&, const CommandContext& context) {
    if (desktop::AppHandle* app = context.app; app && app->has_window(kOverlayLabel)) (void)app->hide(kOverlayLabel);
    return nlohmann::json(nullptr);
}

// ---- the library ----

Result<nlohmann::json> clip_list(const nlohmann::json&) {
    const auto c = TRY(clip_context());
    return ordered(jr::to_value(TRY(lib::list(c.meta, c.folder))));
}

Result<nlohmann::json> clip_storage_usage(const nlohmann::json&) {
    const auto c = TRY(clip_context());
    const auto entries = TRY(lib::list(c.meta, c.folder));
    std::uint64_t used = 0;
    for (const auto& e : entries) used += e.size_bytes;
    jr::Json out = jr::Json::object();
    out["usedBytes"] = used;
    // The setting counts units of 2^30 bytes: 20 gives 21474836480. The 64-bit type matters, as 4
    // already makes 2^32, too much for 32 bits.
    out["limitBytes"] = std::uint64_t{c.clips.max_storage_gb} * 1'073'741'824ull;
    out["clipCount"] = static_cast<std::uint64_t>(entries.size());
    return ordered(out);
}

Result<nlohmann::json> clip_delete(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    const auto c = TRY(clip_context());
    TRY(lib::delete_clip(c.meta, c.folder, path));
    LOG_INFO(kTarget, "Deleted clip {}", text_of(path));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> clip_reveal(const nlohmann::json& args, const CommandContext& context) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    const auto c = TRY(clip_context());
    const fs::path target = TRY(lib::reveal_target(c.folder, path));
    if (!context.app) return Err(AppError::other("could not reveal the clip: no window shell"));
    if (auto r = context.app->opener().reveal_item_in_dir(target); !r)
        return Err(AppError::other(fmt::format("could not reveal the clip: {}", r.error().message())));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> clip_details(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    const auto c = TRY(clip_context());
    const fs::path clip = TRY(lib::resolve_clip(c.folder, path));
    // The read runs as a blocking task with its own copies of the paths; join waits for it, so the
    // call still lasts as long as the read.
    auto read = utils::Runtime::global().spawn_blocking([meta = c.meta, clip] { return lib::read_details(meta, clip); });
    auto details = read.join();
    // Two layers are checked: the outer one fails when the task did, the inner one is empty when
    // there are no details, which is answered with null and not as an error.
    if (!details) return Err(AppError::other(fmt::format("reading the clip's details failed: {}", details.error().message())));
    if (!*details) return nlohmann::json(nullptr);
    return ordered(jr::to_value(**details));
}

Result<nlohmann::json> clip_set_favourite(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    const bool favourite = TRY(args::required<bool>(args, "favourite"));
    const auto c = TRY(clip_context());
    TRY(lib::set_favourite(c.meta, c.folder, path, favourite));
    return nlohmann::json{{"favourite", favourite}};
}

Result<nlohmann::json> clip_open_apps(const nlohmann::json&) { return nlohmann::json::array(); }

Result<nlohmann::json> clip_list_screens(const nlohmann::json&) { return nlohmann::json::array(); }

Result<nlohmann::json> clip_save_thumbnail(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    auto jpeg = TRY(args::required<std::vector<std::uint8_t>>(args, "jpeg"));
    const auto c = TRY(clip_context());
    auto task = utils::Runtime::global().spawn_blocking(
        [meta = c.meta, folder = c.folder, path, jpeg = std::move(jpeg)] { return lib::save_thumbnail(meta, folder, path, jpeg); });
    auto written = task.join();
    // Only a failure of the task itself gets this wording; an error of another kind, such as one
    // from the library, goes out unchanged.
    if (!written && written.error().kind() == ErrorKind::Task)
        return Err(AppError::other(fmt::format("writing the still failed: {}", written.error().message())));
    if (!written) return Err(std::move(written).error());
    return nlohmann::json(text_of(*written));
}

Result<nlohmann::json> clip_rename(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    const auto name = TRY(args::required<std::string>(args, "name"));
    const auto c = TRY(clip_context());
    const fs::path renamed = TRY(lib::rename_clip(c.meta, c.folder, path, name));
    LOG_INFO(kTarget, "Renamed {} to {}", text_of(path), text_of(renamed));
    return nlohmann::json(text_of(renamed));
}

Result<nlohmann::json> clip_open_folder(const nlohmann::json&, const CommandContext& context) {
    const auto c = TRY(clip_context());
    std::error_code ec;
    if (!fs::exists(c.folder, ec)) {
        fs::create_directories(c.folder, ec);
        if (ec)
            return Err(AppError::other(fmt::format("could not create the clip folder {}: {}", text_of(c.folder),
                                                   utils::file_utils::os_error_text(ec.value()))));
    }
    if (!context.app) return Err(AppError::other("could not open the clip folder: no window shell"));
    if (auto r = context.app->opener().open_path(fs::path(text_of(c.folder))); !r)
        return Err(AppError::other(fmt::format("could not open the clip folder: {}", r.error().message())));
    return nlohmann::json(nullptr);
}

// ---- the editor ----

Result<nlohmann::json> clip_open_editor(const nlohmann::json& args, const CommandContext& context) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    const auto name = TRY(args::required<std::string>(args, "name"));
    const auto c = TRY(clip_context());
    const fs::path clip = TRY(lib::resolve_clip(c.folder, path));
    const state::EditorClip editor{text_of(clip), name};
    auto& shared = *c.state->clips;

    // Held to the end, so two calls cannot both find no editor window and create it twice. It is
    // taken before editor_mutex.
    std::lock_guard opening(shared.editor_opening);
    {
        // Held only for the assignment. clip_editor_current takes this mutex too, so a new window
        // can ask for its clip while editor_opening is still held.
        std::lock_guard lock(shared.editor_mutex);
        // Stored before the window is made or told: a new window is sent no event here and has to
        // ask clip_editor_current, which must find this clip by then.
        shared.editor_clip = editor;
    }
    desktop::AppHandle* app = context.app;
    if (!app) return Err(AppError::other("could not open the clip editor: no window shell"));
    if (app->has_window(kEditorLabel)) {
        jr::Json payload = jr::Json::object();
        payload["path"] = editor.path;
        payload["name"] = editor.name;
        if (auto sent = app->emit_to(kEditorLabel, "clip_editor_open", payload.dump()); !sent)
            return Err(AppError::other(fmt::format("could not hand the clip to the editor: {}", sent.error().message())));
        (void)desktop::windows::bring_to_front(*app, kEditorLabel);
    } else if (auto made = app->create_window(clip_editor_window_config()); !made) {
        return Err(AppError::other(fmt::format("could not open the clip editor: {}", made.error().message())));
    }
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> clip_editor_current(const nlohmann::json&) {
    auto st = state::State::get();
    if (!st) return Err(AppError::other("the launcher state is not available"));
    std::optional<state::EditorClip> clip;
    {
        // Copied out under the lock, so the answer is built without holding up clip_open_editor.
        std::lock_guard lock(st->clips->editor_mutex);
        clip = st->clips->editor_clip;
    }
    if (!clip) return nlohmann::json(nullptr);
    jr::Json out = jr::Json::object();
    out["path"] = clip->path;
    out["name"] = clip->name;
    return ordered(out);
}

Result<nlohmann::json> clip_editor_close(const nlohmann::json&, const CommandContext& context) {
    // The command destroys the window that called it, so the label is checked first; otherwise a
    // call from another window would close that one. The stored editor clip is kept.
    if (context.window_label != kEditorLabel) return Err(AppError::other("only the clip editor can close itself here"));
    if (!context.app) return Err(AppError::other("current webview is not a WebviewWindow"));
    if (auto r = context.app->destroy(context.window_label); !r)
        return Err(AppError::other(fmt::format("could not close the clip editor: {}", r.error().message())));
    return nlohmann::json(nullptr);
}

// ---- jobs ----

Result<nlohmann::json> clip_trim(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    const double start = TRY(args::required<double>(args, "startSeconds"));
    const double end = TRY(args::required<double>(args, "endSeconds"));
    const auto video_start = TRY(args::optional<double>(args, "videoStartSeconds"));
    const auto video_end = TRY(args::optional<double>(args, "videoEndSeconds"));
    auto levels = TRY(args::optional<std::vector<ipc::TrackLevel>>(args, "levels"));
    // Tested before the state or the disk is touched. NaN and infinities fail isfinite, and a
    // start equal to the end is refused too: 5 to 5 would be an empty clip.
    if (!(std::isfinite(start) && std::isfinite(end) && start < end))
        return Err(AppError::other("the end of a clip has to come after its start"));

    // What can fail without a reserved name is done first; once beside has succeeded, the only
    // failing step is dispatch, which gives the name back.
    TRY(rt::engine_supported());
    const auto c = TRY(clip_context());
    const fs::path source = TRY(lib::resolve_clip(c.folder, path));
    const fs::path output = TRY(lib::beside(c.folder, source, "_trimmed", "mp4", c.state->clips->pending));
    // Filled by position, so the order must follow the fields of TrimJob. A missing video range
    // stays unset, missing levels become an empty list.
    ipc::TrimJob job{source, output, start, end, video_start, video_end, levels.value_or(std::vector<ipc::TrackLevel>{})};
    TRY(dispatch(*c.state, output, LauncherToCapture{LauncherToCapture::Trim{std::move(job)}}));
    // Answered once the job is handed over; whether the file exists by then is not checked.
    return nlohmann::json(text_of(output));
}

Result<nlohmann::json> clip_export_vertical(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    // The shape decides, not the command's name: Vertical is just the default when none is given,
    // and the other shapes travel in the ExportVertical message too.
    const auto shape = TRY(args::optional<ipc::ClipShape>(args, "shape")).value_or(ipc::ClipShape::Vertical);
    auto overlays = TRY(args::optional<std::vector<ipc::ClipOverlay>>(args, "overlays"));
    const auto start = TRY(args::optional<double>(args, "startSeconds"));
    const auto end = TRY(args::optional<double>(args, "endSeconds"));
    const auto video_start = TRY(args::optional<double>(args, "videoStartSeconds"));
    const auto video_end = TRY(args::optional<double>(args, "videoEndSeconds"));
    auto levels = TRY(args::optional<std::vector<ipc::TrackLevel>>(args, "levels"));
    auto removed = TRY(args::optional<std::vector<ipc::Span>>(args, "removed"));
    auto blanked = TRY(args::optional<std::vector<ipc::Span>>(args, "blanked"));
    auto muted = TRY(args::optional<std::vector<ipc::TrackCut>>(args, "muted"));

    TRY(rt::engine_supported());
    const auto c = TRY(clip_context());
    const fs::path source = TRY(lib::resolve_clip(c.folder, path));
    std::optional<double> duration;
    auto read = utils::Runtime::global().spawn_blocking([meta = c.meta, source] { return lib::read_details(meta, source); });
    // The duration serves only to clamp, so failing to read it does not stop the export. It must
    // be above 0, or every finite time would be lowered to 0.
    if (auto details = read.join(); details && *details && std::isfinite((*details)->duration_seconds) &&
                                    (*details)->duration_seconds > 0)
        duration = (*details)->duration_seconds;

    const fs::path output = TRY(lib::beside(c.folder, source, shape_suffix(shape), "mp4", c.state->clips->pending));
    ipc::ShapeExportJob job;
    // With a duration of 30, an end of 45 becomes 30. Overlay times are treated the same way
    // below; the removed, blanked and muted lists are passed on as given.
    job.start_seconds = clamp_time(start, duration);
    job.end_seconds = clamp_time(end, duration);
    job.video_start_seconds = clamp_time(video_start, duration);
    job.video_end_seconds = clamp_time(video_end, duration);
    job.source = source;
    job.output = output;
    job.overlays = overlays.value_or(std::vector<ipc::ClipOverlay>{});
    for (auto& o : job.overlays) normalize_overlay(o, duration);
    job.levels = levels.value_or(std::vector<ipc::TrackLevel>{});
    job.removed = removed.value_or(std::vector<ipc::Span>{});
    job.blanked = blanked.value_or(std::vector<ipc::Span>{});
    job.muted = muted.value_or(std::vector<ipc::TrackCut>{});
    job.shape = shape;
    TRY(dispatch(*c.state, output, LauncherToCapture{LauncherToCapture::ExportVertical{std::move(job)}}));
    return nlohmann::json(text_of(output));
}

Result<nlohmann::json> clip_export_gif(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    TRY(rt::engine_supported());
    const auto c = TRY(clip_context());
    const fs::path source = TRY(lib::resolve_clip(c.folder, path));
    const fs::path output = TRY(lib::beside(c.folder, source, "", "gif", c.state->clips->pending));
    TRY(dispatch(*c.state, output, LauncherToCapture{LauncherToCapture::ExportGif{ipc::GifJob{source, output}}}));
    return nlohmann::json(text_of(output));
}

Result<nlohmann::json> clip_prepare_preview(const nlohmann::json& args) {
    const auto path = TRY(args::required<fs::path>(args, "path"));
    TRY(rt::engine_supported());
    const auto c = TRY(clip_context());
    const fs::path source = TRY(lib::resolve_clip(c.folder, path));
    // Sent directly and not through dispatch, because no output name was reserved that a refusal
    // would have to release.
    TRY(c.state->capture_supervisor->send(LauncherToCapture{LauncherToCapture::PreparePreview{source}}));
    return nlohmann::json(nullptr);
}

}  // namespace commands::clip_commands
