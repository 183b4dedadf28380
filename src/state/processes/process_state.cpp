#include "state/processes/process_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_file.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "state::process_state";

constexpr std::array<std::pair<ProcessState::Kind, std::string_view>, 5> kStateNames = {{
    {ProcessState::Kind::Starting, "Starting"},
    {ProcessState::Kind::Running, "Running"},
    {ProcessState::Kind::Stopping, "Stopping"},
    {ProcessState::Kind::Stopped, "Stopped"},
    {ProcessState::Kind::Crashed, "Crashed"},
}};

std::vector<std::string_view> state_names() {
    std::vector<std::string_view> out;
    for (const auto& [kind, name] : kStateNames) out.push_back(name);
    return out;
}

std::string_view name_of(ProcessState::Kind kind) {
    for (const auto& [k, name] : kStateNames)
        if (k == kind) return name;
    return "Starting";
}

std::optional<ProcessState::Kind> kind_named(std::string_view name) {
    for (const auto& [kind, n] : kStateNames)
        if (n == name) return kind;
    return std::nullopt;
}

std::optional<std::string> read_small(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::int64_t> boot_time_seconds() {
    const auto stat = read_small("/proc/stat");
    if (!stat) return std::nullopt;
    std::istringstream lines(*stat);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("btime ")) continue;
        std::int64_t v = 0;
        const char* b = line.data() + 6;
        auto [p, ec] = std::from_chars(b, line.data() + line.size(), v);
        if (ec == std::errc()) return v;
    }
    return std::nullopt;
}

std::optional<OsProcessView> read_os_process(std::uint32_t pid, std::optional<std::int64_t> boot, long ticks) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto stat = read_small(dir + "/stat");
    if (!stat) return std::nullopt;
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    OsProcessView view;
    view.name = stat->substr(open + 1, close - open - 1);
    // The kernel cuts the name at 15 bytes: the executable's own name is the longer form.
    if (view.name.size() >= 15) {
        std::error_code ec;
        const auto exe = fs::read_symlink(dir + "/exe", ec);
        if (!ec && exe.filename().native().starts_with(view.name)) view.name = exe.filename().native();
    }
    // Fields after the name, starting with field 3 (state); the start time is field 22.
    std::istringstream rest(stat->substr(close + 1));
    std::string field;
    std::uint64_t start_ticks = 0;
    bool have_start = false;
    for (int index = 3; rest >> field; ++index) {
        // Ended, only waiting to be reaped: no longer the game.
        if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
        if (index == 22) {
            auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), start_ticks);
            have_start = ec == std::errc();
            break;
        }
    }
    if (have_start && boot && ticks > 0) view.start_time = *boot + static_cast<std::int64_t>(start_ticks / ticks);
    return view;
}

}  // namespace

std::string ProcessState::debug() const {
    if (kind == Kind::Crashed) return "Crashed(" + base::debug_quoted(crash_text) + ")";
    return std::string(name_of(kind));
}

std::map<std::uint32_t, OsProcessView> query_os_processes(const std::vector<std::uint32_t>& pids) {
    std::map<std::uint32_t, OsProcessView> out;
    if (pids.empty()) return out;
    const auto boot = boot_time_seconds();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (auto pid : pids) {
        if (pid == 0 || out.contains(pid)) continue;
        if (auto view = read_os_process(pid, boot, ticks)) out.emplace(pid, std::move(*view));
    }
    return out;
}

bool is_same_game(const OsProcessView& process, const utils::Instant& recorded_start) {
    if (process.start_time != 0) {
        const std::int64_t diff = process.start_time - recorded_start.seconds;
        return (diff < 0 ? -diff : diff) <= 60;
    }
    std::string name = utils::ascii_lowercase(utils::utf8_lossy(process.name));
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name == "java" || name == "javaw" || name == "vantor-client";
}

std::string processes_to_text(const std::vector<ProcessMetadata>& records) { return jr::to_text(records, true); }

Result<std::vector<ProcessMetadata>> processes_from_text(std::string_view text) {
    return jr::from_text<std::vector<ProcessMetadata>>(text);
}

// ---------------------------------------------------------------------------------------------

Result<std::shared_ptr<ProcessManager>> ProcessManager::create(fs::path path) {
    return std::make_shared<ProcessManager>(std::move(path));
}

ProcessManager::ProcessManager(fs::path path)
    : processes_file_(std::move(path)), archive_root_(utils::log_archive::archive_root()),
      services_(state_process_services()) {
    LOG_INFO(kTarget, "Initializing ProcessManager with state file: {}", base::debug_quoted(processes_file_));
}

void ProcessManager::set_instance_path_resolver(InstancePathResolver resolver) {
    services_.instance_path = std::move(resolver);
}
void ProcessManager::set_services(ProcessServices services) { services_ = std::move(services); }
void ProcessManager::set_app(AppHandle app) { app_ = std::move(app); }
void ProcessManager::set_archive_root(fs::path root) { archive_root_ = std::move(root); }
void ProcessManager::set_exit_listener(std::function<void(const base::Uuid&)> listener) {
    exit_listener_ = std::move(listener);
}

ProcessServices state_process_services() {
    ProcessServices s;
    auto unavailable = [] { return AppError::other("the shared state is not available"); };
    s.instance_path = [unavailable](const base::Uuid& profile_id) -> Result<fs::path> {
        const auto st = State::try_get();
        if (!st) return Err(unavailable());
        return st->profile_manager->get_profile_instance_path(profile_id);
    };
    s.game_directory = [unavailable](const base::Uuid& profile_id) -> Result<fs::path> {
        const auto st = State::try_get();
        if (!st) return Err(unavailable());
        const auto profile = TRY(st->profile_manager->get_profile(profile_id));
        return ProfileManager::calculate_instance_path_for_profile(profile);
    };
    s.add_playtime = [unavailable](const base::Uuid& profile_id, const base::Uuid& process_id,
                                   std::uint64_t seconds) -> Result<bool> {
        const auto st = State::try_get();
        if (!st) return Err(unavailable());
        return st->profile_manager->add_session_playtime(profile_id, process_id, seconds);
    };
    s.forget_playtime = [](const base::Uuid& process_id) {
        const auto st = State::try_get();
        if (!st) return;
        if (auto forgotten = st->profile_manager->store().forget_session_playtime(process_id); !forgotten)
            LOG_DEBUG(kTarget, "The count of the play time of {} stays recorded: {}", process_id.to_string(),
                      forgotten.error().message());
    };
    s.emit = [unavailable](EventPayload payload) -> Result<void> {
        const auto st = State::try_get();
        if (!st) return Err(unavailable());
        return st->emit_event(std::move(payload));
    };
    s.config = []() -> std::optional<LauncherConfig> {
        const auto st = State::try_get();
        if (!st) return std::nullopt;
        return st->config_manager->get_config();
    };
    s.capture = []() -> std::shared_ptr<CaptureSupervisor> {
        const auto st = State::try_get();
        return st ? st->capture_supervisor : nullptr;
    };
    s.sync_write_back = [](const base::Uuid& profile_id) {
        if (const auto st = State::try_get(); st && st->sync_hooks.write_back_after_exit) {
            st->sync_hooks.write_back_after_exit(profile_id);
            return;
        }
        LOG_DEBUG(kTarget, "Sync pack write back skipped for profile {}: sync packs are not available",
                  profile_id.to_string());
    };
    s.discord_game_start = [](const base::Uuid& id, const std::optional<std::string>& name,
                              const std::optional<std::string>& version) {
        if (const auto st = State::try_get()) st->discord_manager->notify_game_start(id, name, version);
    };
    s.discord_game_stop = [](const base::Uuid& id) {
        if (const auto st = State::try_get()) st->discord_manager->notify_game_stop(id);
    };
    return s;
}

Result<void> ProcessManager::save_processes() {
    std::lock_guard save(save_lock_);
    LOG_DEBUG(kTarget, "Acquired save lock, proceeding to save processes...");
    const fs::path parent = processes_file_.parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) return Err(AppError::io(ec, parent.string()));
        LOG_INFO(kTarget, "Created directory for processes file: {}", base::debug_quoted(parent));
    }
    std::vector<ProcessMetadata> records;
    {
        std::shared_lock read(processes_->mutex);
        records.reserve(processes_->map.size());
        for (const auto& [id, process] : processes_->map) records.push_back(process.metadata);
    }
    std::string text;
    try {
        text = processes_to_text(records);
    } catch (const std::exception& e) {
        return Err(AppError::other(std::string("Failed to serialize processes metadata: ") + e.what()));
    }
    // A torn write would lose every record at the next start: replace the file atomically.
    TRY(state_file::write_through(processes_file_, text));
    LOG_INFO(kTarget, "Successfully saved {} process metadata entries to {}.", records.size(),
             base::debug_quoted(processes_file_));
    return {};
}

std::optional<std::string> ProcessManager::session_end(const ProcessMetadata& record) const {
    if (!record.log_session_id) return std::nullopt;
    auto session = utils::log_archive::read_session_record(archive_root_ / *record.log_session_id);
    if (!session) return std::nullopt;
    return session->end_time;
}

utils::Instant ProcessManager::best_known_end(const ProcessMetadata& record) const {
    utils::Instant end = record.start_time;
    if (record.last_seen_alive && *record.last_seen_alive > end) end = *record.last_seen_alive;
    if (auto instance = services_.instance_path(record.profile_id)) {
        struct stat st {};
        const fs::path log = *instance / "logs" / "latest.log";
        if (::stat(log.c_str(), &st) == 0) {
            const utils::Instant written{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                         static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
            if (written > end) end = written;
        }
    }
    return std::min(end, utils::Instant::now());
}

Result<void> ProcessManager::load_processes_and_watchers() {
    const state_file::Found found = TRY(state_file::read_state_file(processes_file_));
    if (found.kind == state_file::Found::Kind::Missing) {
        LOG_INFO(kTarget, "Processes file not found ({}), starting fresh.", base::debug_quoted(processes_file_));
        return {};
    }
    LOG_TRACE(kTarget, "Loading processes metadata from {}...", base::debug_quoted(processes_file_));
    const std::string& bytes = found.bytes;

    Result<std::vector<ProcessMetadata>> parsed =
        found.kind == state_file::Found::Kind::Damaged ? Result<std::vector<ProcessMetadata>>(Err(AppError::json(found.why)))
        : utils::is_valid_utf8(bytes)                  ? processes_from_text(bytes)
                                                       : Result<std::vector<ProcessMetadata>>(
                                          Err(AppError::json("stream did not contain valid UTF-8")));
    if (!parsed) {
        // Likely a file cut short or edited by hand: start empty and leave it for the next save.
        LOG_ERROR(kTarget, "Failed to deserialize processes metadata from {}: {}. Starting fresh.",
                  base::debug_quoted(processes_file_), parsed.error().message());
        return {};
    }
    auto records = std::move(*parsed);
    LOG_INFO(kTarget, "Successfully deserialized {} process metadata entries.", records.size());

    std::vector<std::uint32_t> pids;
    for (const auto& r : records) pids.push_back(r.pid);
    const auto live = query_os_processes(pids);

    std::size_t attached = 0;
    std::size_t stale = 0;
    // Games that ended while no launcher ran, and exits whose handling a kill cut short: each is
    // ended here as its exit would have been, once the table holds them.
    std::vector<ExitSeen> unseen_ends;
    std::vector<ProcessMetadata> taken_back;
    {
        std::unique_lock write(processes_->mutex);
        for (auto& record : records) {
            const auto found = live.find(record.pid);
            const bool running = found != live.end() && is_same_game(found->second, record.start_time);
            if (record.ended || (!running && !session_end(record))) {
                LOG_INFO(kTarget, "Process {} (PID: {}) ended before this start; finishing its exit handling.",
                         record.id.to_string(), record.pid);
                ExitSeen seen{record.id, record.profile_id, std::nullopt, false, false};
                if (!record.ended) seen.end = best_known_end(record);
                seen.seen_by_next_start = true;
                unseen_ends.push_back(seen);
                processes_->map.insert_or_assign(record.id, Process{record});
                continue;
            }
            if (!running) {
                LOG_WARN(kTarget,
                         "Ignoring stale process entry {} (PID: {}): Process not found or PID now used by another "
                         "program.",
                         record.id.to_string(), record.pid);
                ++stale;
                continue;
            }
            // A session that has its end was an exit handled by an earlier run that could not
            // forget the game afterwards: the pid is some other Java now, or the game runs on
            // untracked. Taken back, its end would add its play time a second time, and Stop
            // could end another program.
            if (const auto ended = session_end(record)) {
                LOG_WARN(kTarget, "Ignoring process entry {} (PID: {}): its session ended at {}, its exit was handled.",
                         record.id.to_string(), record.pid, *ended);
                ++stale;
                continue;
            }
            if (record.state.kind == ProcessState::Kind::Starting || record.state.kind == ProcessState::Kind::Stopping) {
                LOG_WARN(kTarget, "Process {} (PID: {}) was in state {}, assuming Running on load.", record.id.to_string(),
                         record.pid, record.state.debug());
                record.state = ProcessState::running();
            }
            const std::string id = record.id.to_string();
            LOG_INFO(kTarget, "Loading running process {} (PID: {}) metadata.", id, record.pid);
            processes_->map.insert_or_assign(record.id, Process{record});
            LOG_DEBUG(kTarget, "Process {} metadata inserted into processes_map_writer.", id);

            LOG_INFO(kTarget, "Attempting to get global state for process {} to start watcher.", id);
            LOG_INFO(kTarget, "Successfully got global state for process {}.", id);
            LOG_INFO(kTarget, "Attempting to get instance path for profile {} (process {}).",
                     record.profile_id.to_string(), id);
            auto instance = services_.instance_path(record.profile_id);
            if (!instance) {
                LOG_WARN(kTarget, "Could not get instance path for loaded process {} to start watcher: {}", id,
                         instance.error().message());
            } else {
                LOG_INFO(kTarget, "Successfully got instance path {} for profile {} (process {}).",
                         base::debug_quoted(*instance), record.profile_id.to_string(), id);
                const fs::path folder = *instance / "crash-reports";
                LOG_INFO(kTarget, "Attempting to start crash report watcher for process {} on path {}.", id,
                         base::debug_quoted(folder));
                if (auto started = start_crash_report_watcher(record.id, folder); !started)
                    LOG_ERROR(kTarget, "Failed to start crash report watcher for loaded process {}: {}", id,
                              started.error().message());
                else
                    LOG_INFO(kTarget, "Successfully started or confirmed crash report watcher for process {}.", id);
            }
            ++attached;
            taken_back.push_back(record);
        }
        LOG_INFO(kTarget, "Created {} active Process entries from loaded metadata.", attached);
    }
    for (const auto& record : taken_back)
        if (!watch_taken_back(record))
            LOG_INFO(kTarget, "Process {} is watched by the periodic check only.", record.id.to_string());
    if (stale > 0) {
        if (auto saved = save_processes(); !saved)
            LOG_ERROR(kTarget, "Failed to save processes after dropping stale entries: {}", saved.error().message());
    }
    for (const auto& seen : unseen_ends)
        if (claim_exit(seen.process_id)) finish_exit(seen);
    return {};
}

Result<void> ProcessManager::on_state_ready(const AppHandle& app) {
    LOG_TRACE(kTarget, "ProcessManager: on_state_ready called. Performing post-initialization tasks.");
    if (app) app_ = app;
    TRY(load_processes_and_watchers());
    LOG_TRACE(kTarget, "ProcessManager: Finished load_processes_and_watchers.");
    start_periodic_tasks();
    LOG_TRACE(kTarget, "ProcessManager: Spawned periodic_process_check task.");
    LOG_TRACE(kTarget, "ProcessManager: Spawned periodic_metrics_collector task.");
    LOG_TRACE(kTarget, "ProcessManager: Successfully completed on_state_ready.");
    return {};
}

}  // namespace state

// ---------------------------------------------------------------------------------------------

namespace utils::json_record {

Result<state::ProcessState> Codec<state::ProcessState>::read(const Json& v, ReadContext& ctx) {
    using state::ProcessState;
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        const auto kind = state::kind_named(name);
        if (!kind) return Err(ctx.unknown_variant(name, state::state_names()));
        if (*kind == ProcessState::Kind::Crashed) return Err(ctx.error("invalid type: unit variant, expected newtype variant"));
        return ProcessState{*kind, {}};
    }
    if (v.is_object()) {
        const auto& obj = v.get_ref<const Json::object_t&>();
        if (obj.size() != 1) return Err(ctx.invalid_value(v, "map with a single key"));
        const auto& [name, value] = *obj.begin();
        const auto kind = state::kind_named(name);
        if (!kind) return Err(ctx.error_at_key(0, unknown_variant_message(name, state::state_names())));
        ReadContext child = ctx.member(0);
        if (*kind == ProcessState::Kind::Crashed) {
            if (!value.is_string()) return Err(child.invalid_type(value, "a string"));
            return ProcessState::crashed(value.get<std::string>());
        }
        if (!value.is_null()) return Err(child.invalid_type(value, "unit"));
        return ProcessState{*kind, {}};
    }
    return Err(ctx.invalid_type(v, "enum ProcessState"));
}

Json Codec<state::ProcessState>::write(const state::ProcessState& v) {
    if (v.kind == state::ProcessState::Kind::Crashed) {
        Json obj = Json::object();
        obj.emplace("Crashed", v.crash_text);
        return obj;
    }
    return Json(std::string(state::name_of(v.kind)));
}

}  // namespace utils::json_record
