#include "state/processes/process_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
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
#include "utils/hash_utils.hpp"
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

// The start of a process `start_ticks` after boot, as a time of the wall clock now: the wall
// clock less the time since boot (suspend included, as the kernel counts the start) gives the
// boot's moment to the clock tick; /proc/stat's btime gives it to the second only.
std::optional<utils::Instant> wall_time_of(std::uint64_t start_ticks, long ticks) {
    timespec real{};
    timespec boot{};
    if (ticks <= 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    const __int128 since_boot_ns = static_cast<__int128>(start_ticks) * 1'000'000'000 / ticks;
    const __int128 at = (static_cast<__int128>(real.tv_sec) - boot.tv_sec) * 1'000'000'000 + (real.tv_nsec - boot.tv_nsec) +
                        since_boot_ns;
    const auto seconds = static_cast<std::int64_t>(at >= 0 ? at / 1'000'000'000 : (at - 999'999'999) / 1'000'000'000);
    return utils::Instant{seconds, static_cast<std::uint32_t>(at - static_cast<__int128>(seconds) * 1'000'000'000)};
}

// The words of a command line as /proc gives them (each ends with a NUL).
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        const auto end = text.find('\0', from);
        if (end == std::string::npos) {
            out.push_back(text.substr(from));
            break;
        }
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

std::optional<OsProcessView> read_os_process(std::uint32_t pid, long ticks) {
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
    // Fields after the name, starting with field 3 (state): the group is field 5, the session
    // field 6, the start time field 22.
    std::istringstream rest(stat->substr(close + 1));
    std::string field;
    for (int index = 3; rest >> field; ++index) {
        // Ended, only waiting to be reaped: no longer the game.
        if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
        const char* b = field.data();
        const char* e = field.data() + field.size();
        if (index == 5) std::from_chars(b, e, view.group);
        if (index == 22) {
            std::uint64_t start_ticks = 0;
            if (std::from_chars(b, e, start_ticks).ec == std::errc()) view.start_ticks = start_ticks;
            break;
        }
    }
    if (view.start_ticks)
        if (const auto started = wall_time_of(*view.start_ticks, ticks)) view.start_time = started->seconds;
    if (const auto words = read_small(dir + "/cmdline")) view.command_line = words_of(*words);
    return view;
}

// The digest of the last `count` words (each followed by a NUL); none when there are fewer.
std::optional<std::string> words_digest(const std::vector<std::string>& words, std::size_t count) {
    if (words.size() < count) return std::nullopt;
    std::string joined;
    for (std::size_t i = words.size() - count; i < words.size(); ++i) {
        joined += words[i];
        joined += '\0';
    }
    return utils::hash_utils::calculate_sha256_from_bytes(joined);
}

bool is_java_name(const std::string& raw) {
    std::string name = utils::ascii_lowercase(utils::utf8_lossy(raw));
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name == "java" || name == "javaw" || name == "vantor-client";
}

}  // namespace

std::string ProcessState::debug() const {
    if (kind == Kind::Crashed) return "Crashed(" + base::debug_quoted(crash_text) + ")";
    return std::string(name_of(kind));
}

std::map<std::uint32_t, OsProcessView> query_os_processes(const std::vector<std::uint32_t>& pids) {
    std::map<std::uint32_t, OsProcessView> out;
    if (pids.empty()) return out;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (auto pid : pids) {
        if (pid == 0 || out.contains(pid)) continue;
        if (auto view = read_os_process(pid, ticks)) out.emplace(pid, std::move(*view));
    }
    return out;
}

const std::string& current_boot_id() {
    static const std::string id = [] {
        std::string text = read_small("/proc/sys/kernel/random/boot_id").value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return id;
}

std::optional<ProcessIdentity> identity_of(std::uint32_t pid, const std::vector<std::string>& args) {
    if (pid == 0) return std::nullopt;
    const auto view = read_os_process(pid, ::sysconf(_SC_CLK_TCK));
    if (!view || !view->start_ticks || current_boot_id().empty()) return std::nullopt;
    return ProcessIdentity{current_boot_id(), *view->start_ticks, static_cast<std::uint32_t>(args.size()),
                           *words_digest(args, args.size())};
}

std::optional<ProcessIdentity> identity_of(const OsProcessView& process) {
    if (!process.start_ticks || current_boot_id().empty() || process.command_line.empty()) return std::nullopt;
    const std::size_t args = process.command_line.size() - 1;
    return ProcessIdentity{current_boot_id(), *process.start_ticks, static_cast<std::uint32_t>(args),
                           *words_digest(process.command_line, args)};
}

bool is_launchers_own(std::uint32_t pid) {
    if (pid <= 1) return true;
    const auto id = static_cast<pid_t>(pid);
    return id == ::getpid() || id == ::getpgrp() || id == ::getsid(0);
}

bool is_same_game(std::uint32_t pid, const OsProcessView& process, const ProcessMetadata& record) {
    if (is_launchers_own(pid)) return false;
    if (const auto& identity = record.identity) {
        // A process in the middle of an exec shows no command line for that moment: its start
        // tick alone then tells it.
        return !identity->boot_id.empty() && identity->boot_id == current_boot_id() && process.start_ticks &&
               *process.start_ticks == identity->start_ticks &&
               (process.command_line.empty() || words_digest(process.command_line, identity->args) == identity->args_sha256);
    }
    // A record of an earlier version knows the start to the second and nothing else.
    if (process.start_time == 0) return false;
    const std::int64_t diff = process.start_time - record.start_time.seconds;
    return (diff < 0 ? -diff : diff) <= 2 && is_java_name(process.name);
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
    std::lock_guard lock(listener_mutex_);
    exit_listener_ = std::move(listener);
}
void ProcessManager::tell_exit_listener(const base::Uuid& process_id) const {
    std::function<void(const base::Uuid&)> listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = exit_listener_;
    }
    if (listener) listener(process_id);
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
    s.forget_playtime = [](const std::vector<base::Uuid>& process_ids) {
        const auto st = State::try_get();
        if (!st) return;
        if (auto forgotten = st->profile_manager->store().forget_session_playtime(process_ids); !forgotten)
            LOG_DEBUG(kTarget, "The count of the play time of {} session(s) stays recorded: {}", process_ids.size(),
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

void ProcessManager::forget_once_saved(const base::Uuid& process_id) {
    std::lock_guard lock(forget_mutex_);
    forget_after_save_.push_back(process_id);
}

Result<void> ProcessManager::save_processes() {
    std::vector<base::Uuid> forget;
    std::size_t count = 0;
    {
        std::lock_guard save(save_lock_);
        LOG_DEBUG(kTarget, "Acquired save lock, proceeding to save processes...");
        const fs::path parent = processes_file_.parent_path();
        std::error_code ec;
        if (!parent.empty() && !fs::exists(parent, ec)) {
            fs::create_directories(parent, ec);
            if (ec) return Err(AppError::io(ec, parent.string()));
            LOG_INFO(kTarget, "Created directory for processes file: {}", base::debug_quoted(parent));
        }
        // Taken before the table is read: each of these left the table (and the pending records)
        // before it was listed here, so the file written below no longer names it.
        {
            std::lock_guard lock(forget_mutex_);
            forget = forget_after_save_;
        }
        std::vector<ProcessMetadata> records;
        {
            std::shared_lock read(processes_->mutex);
            records.reserve(processes_->map.size());
            for (const auto& [id, process] : processes_->map) records.push_back(process.metadata);
        }
        {
            std::lock_guard lock(pending_mutex_);
            for (const auto& [id, record] : pending_playtime_) records.push_back(record);
        }
        count = records.size();
        std::string text;
        try {
            text = processes_to_text(records);
        } catch (const std::exception& e) {
            return Err(AppError::other(std::string("Failed to serialize processes metadata: ") + e.what()));
        }
        // A torn write would lose every record at the next start: replace the file atomically.
        TRY(state_file::write_through(processes_file_, text));
    }
    LOG_INFO(kTarget, "Successfully saved {} process metadata entries to {}.", count, base::debug_quoted(processes_file_));
    if (!forget.empty()) {
        // Their records are gone from the disk: nothing can try to count their play time again.
        if (services_.forget_playtime) services_.forget_playtime(forget);
        std::lock_guard lock(forget_mutex_);
        std::erase_if(forget_after_save_, [&](const base::Uuid& id) {
            return std::find(forget.begin(), forget.end(), id) != forget.end();
        });
    }
    return {};
}

std::optional<std::string> ProcessManager::session_end(const ProcessMetadata& record) const {
    if (!record.log_session_id) return std::nullopt;
    auto session = utils::log_archive::read_session_record(archive_root_ / *record.log_session_id);
    if (!session) return std::nullopt;
    return session->end_time;
}

utils::Instant ProcessManager::best_known_end(const ProcessMetadata& record) const {
    const auto now = utils::Instant::now();
    utils::Instant end = record.start_time;
    // A sign of life from the future was never seen: it counts as none.
    const auto take = [&](const utils::Instant& sign) {
        if (sign > end && sign <= now) end = sign;
    };
    if (record.last_seen_alive) take(*record.last_seen_alive);
    if (auto instance = services_.instance_path(record.profile_id)) {
        // What the game writes while it runs and as it quits: its log (the versions that keep
        // one) and its options (every version, at the latest when the player quits).
        for (const char* written : {"logs/latest.log", "options.txt"}) {
            struct stat st {};
            const fs::path file = *instance / written;
            if (::stat(file.c_str(), &st) == 0)
                take(utils::Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                    static_cast<std::uint32_t>(st.st_mtim.tv_nsec)});
        }
    }
    return std::min(end, now);
}

Result<void> ProcessManager::load_processes_and_watchers() {
    const state_file::Found found = TRY(state_file::read_state_file(processes_file_));
    if (found.kind == state_file::Found::Kind::Missing) {
        LOG_INFO(kTarget, "Processes file not found ({}), starting fresh.", base::debug_quoted(processes_file_));
        return {};
    }
    LOG_TRACE(kTarget, "Loading processes metadata from {}...", base::debug_quoted(processes_file_));
    if (found.kind == state_file::Found::Kind::Damaged) {
        // No record can be read from what stands there (a FIFO, a device, a link to nothing, a
        // file far too large): it goes aside whole, and the next save writes a new file.
        LOG_ERROR(kTarget, "Failed to deserialize processes metadata from {}: {}. Starting fresh.",
                  base::debug_quoted(processes_file_), found.why);
        if (auto aside = state_file::set_aside(processes_file_, kTarget); !aside)
            LOG_ERROR(kTarget, "The process file {} could not be set aside: {}", base::debug_quoted(processes_file_),
                      aside.error().message());
        return {};
    }
    ProcessFileRead read = read_process_records(found.bytes);
    bool rewrite = false;
    if (!read.unreadable.empty()) {
        for (const auto& [text, reason] : read.unreadable)
            LOG_ERROR(kTarget, "A record of {} cannot be read ({}): {}", base::debug_quoted(processes_file_), reason,
                      text.size() > 200 ? text.substr(0, 200) + "..." : text);
        if (auto kept = keep_unreadable_records(processes_file_, read.unreadable)) {
            LOG_WARN(kTarget, "{} part(s) of {} could not be read and were kept aside in {}; every other record is handled.",
                     read.unreadable.size(), base::debug_quoted(processes_file_), base::debug_quoted(*kept));
            rewrite = true;
        } else if (auto aside = state_file::keep_whole_aside(processes_file_, kTarget); aside) {
            // The whole file is kept aside instead, under a second name: what could not be read is
            // not lost to the next save, and the file stays where it is until a save replaces it
            // (on a full disk that save fails too, and the next start reads the file again).
            LOG_WARN(kTarget, "The unreadable part(s) of {} could not be kept aside ({}); the whole file was.",
                     base::debug_quoted(processes_file_), kept.error().message());
            rewrite = true;
        } else {
            LOG_ERROR(kTarget, "The unreadable part(s) of {} could not be kept aside: {}; {}",
                      base::debug_quoted(processes_file_), kept.error().message(), aside.error().message());
        }
    }
    auto records = std::move(read.records);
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
            const bool own = is_launchers_own(record.pid);
            const bool running = !own && found != live.end() && is_same_game(record.pid, found->second, record);
            if (own)
                LOG_WARN(kTarget, "Process entry {} names PID {}, which is the launcher's own or the system's: never the game.",
                         record.id.to_string(), record.pid);
            if (record.ended || (!running && !session_end(record))) {
                LOG_INFO(kTarget, "Process {} (PID: {}) ended before this start; finishing its exit handling.",
                         record.id.to_string(), record.pid);
                ExitSeen seen{record.id, record.profile_id, std::nullopt, false, false};
                if (!record.ended) seen.end = best_known_end(record);
                unseen_ends.push_back(seen);
                processes_->map.insert_or_assign(record.id, Process{record});
                continue;
            }
            if (!running) {
                // Its session has its end: an earlier run handled its exit and could not take the
                // record out of the file. The count of its play time is forgotten once it is out.
                LOG_WARN(kTarget,
                         "Ignoring stale process entry {} (PID: {}): Process not found or PID now used by another "
                         "program.",
                         record.id.to_string(), record.pid);
                ++stale;
                forget_once_saved(record.id);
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
                forget_once_saved(record.id);
                continue;
            }
            if (record.state.kind == ProcessState::Kind::Starting || record.state.kind == ProcessState::Kind::Stopping) {
                LOG_WARN(kTarget, "Process {} (PID: {}) was in state {}, assuming Running on load.", record.id.to_string(),
                         record.pid, record.state.debug());
                record.state = ProcessState::running();
            }
            // A record of an earlier version, taken back by its start: from now on it is known
            // by the process's own identity.
            if (!record.identity) record.identity = identity_of(found->second);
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
    if ((stale > 0 || rewrite) && unseen_ends.empty()) {
        if (auto saved = save_processes(); !saved)
            LOG_ERROR(kTarget, "Failed to save processes after dropping stale entries: {}", saved.error().message());
    }
    // Their handling writes the file (the stale entries dropped with it).
    std::erase_if(unseen_ends, [&](const ExitSeen& seen) { return !claim_exit(seen.process_id); });
    finish_exits_seen_late(std::move(unseen_ends));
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
