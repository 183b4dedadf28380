#pragma once
// The game processes the launcher started and still watches.
//
// ProcessManager owns the process table (process id -> Process) and the process file
// "processes.json" in the launcher root, which lists the processes managed when it was last
// saved. At start-up (on_state_ready) it takes back every recorded game that still runs and
// forgets the rest.
//
// Lock order: the save lock before the table lock; never call save_processes while holding
// the table lock.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/content/mod_resolver.hpp"
#include "state/processes/capture_state.hpp"
#include "state/config_state.hpp"
#include "state/event_state.hpp"
#include "state/post_init.hpp"
#include "state/profiles/profile_state.hpp"  // the RFC 3339 codec of utils::Instant
#include "utils/runtime.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/log_archive.hpp"
#include "base/uuid.hpp"

namespace state {

// One mod of the launch as kept for crash analysis (shared with the session record).
using CrashModInfo = utils::log_archive::CrashModInfo;

// Where the launched profile's modpack came from.
struct CrashModpackInfo {
    std::string platform;  // "modrinth" or "curseforge"
    std::string project_id;
    std::string version_id;
    std::optional<std::string> file_hash;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("platform", &CrashModpackInfo::platform),
                          jr::required("project_id", &CrashModpackInfo::project_id),
                          jr::required("version_id", &CrashModpackInfo::version_id),
                          jr::optional("file_hash", &CrashModpackInfo::file_hash, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "CrashModpackInfo";
    bool operator==(const CrashModpackInfo&) const = default;
};

// "Starting" ... "Stopped" as strings; Crashed as {"Crashed": "<text>"}.
struct ProcessState {
    enum class Kind { Starting, Running, Stopping, Stopped, Crashed };
    Kind kind = Kind::Starting;
    std::string crash_text;  // only for Crashed

    static ProcessState starting() { return {Kind::Starting, {}}; }
    static ProcessState running() { return {Kind::Running, {}}; }
    static ProcessState stopping() { return {Kind::Stopping, {}}; }
    static ProcessState stopped() { return {Kind::Stopped, {}}; }
    static ProcessState crashed(std::string text) { return {Kind::Crashed, std::move(text)}; }

    // "Running"; "Crashed(\"out of memory\")".
    std::string debug() const;
    bool operator==(const ProcessState&) const = default;
};

}  // namespace state

template <>
struct jr::Codec<state::ProcessState> {
    static Result<state::ProcessState> read(const Json& v, ReadContext& ctx);
    static Json write(const state::ProcessState& v);
};

namespace state {

// How a game ended, written into its record before anything of its exit handling touches the
// disk: a handling cut short by a kill is finished at the next start with these values, once.
struct ProcessEnd {
    utils::Instant end_time;
    std::optional<std::int32_t> exit_code;
    bool success = false;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("end_time", &ProcessEnd::end_time),
                          jr::optional("exit_code", &ProcessEnd::exit_code),
                          jr::required("success", &ProcessEnd::success)};
    }
    static constexpr std::string_view json_name = "ProcessEnd";
    bool operator==(const ProcessEnd&) const = default;
};

// What tells one process from every other on this machine, as recorded when the launcher
// started it: the boot it runs in, its start in the kernel's clock ticks since that boot (the
// finest start time the system gives; an exec keeps it), and the arguments it was started with,
// kept as their count and a digest (they hold the session's token): a process is this one when
// the last `args` words of its command line have this digest. A wrapper that execs what it
// wraps drops its own words in front and keeps these.
struct ProcessIdentity {
    std::string boot_id;
    std::uint64_t start_ticks = 0;
    std::uint32_t args = 0;
    std::string args_sha256;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("boot_id", &ProcessIdentity::boot_id),
                          jr::required("start_ticks", &ProcessIdentity::start_ticks),
                          jr::required("args", &ProcessIdentity::args),
                          jr::required("args_sha256", &ProcessIdentity::args_sha256)};
    }
    static constexpr std::string_view json_name = "ProcessIdentity";
    bool operator==(const ProcessIdentity&) const = default;
};

struct ProcessMetadata {
    base::Uuid id;
    base::Uuid profile_id;
    utils::Instant start_time;
    ProcessState state;
    std::uint32_t pid = 0;
    std::optional<std::string> account_uuid;
    std::optional<std::string> account_name;
    std::optional<std::string> minecraft_version;
    std::optional<std::string> modloader;
    std::optional<std::string> modloader_version;
    std::optional<std::string> tandel_pack;
    std::optional<std::string> profile_name;
    std::optional<std::string> profile_image_url;
    std::optional<std::string> post_exit_hook;
    std::uint32_t memory_max_mb = 0;
    std::optional<std::string> log_session_id;
    std::vector<CrashModInfo> mods;
    std::optional<CrashModpackInfo> modpack;
    // The last time a check of the launcher saw the game running: the end of a game that ends
    // while no launcher runs is never before it.
    std::optional<utils::Instant> last_seen_alive;
    // Set once the game has ended and its exit handling has begun.
    std::optional<ProcessEnd> ended;
    // The process as the launcher started it (none in records of earlier versions).
    std::optional<ProcessIdentity> identity;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &ProcessMetadata::id),
                          jr::required("profile_id", &ProcessMetadata::profile_id),
                          jr::required("start_time", &ProcessMetadata::start_time),
                          jr::required("state", &ProcessMetadata::state),
                          jr::required("pid", &ProcessMetadata::pid),
                          jr::optional("account_uuid", &ProcessMetadata::account_uuid),
                          jr::optional("account_name", &ProcessMetadata::account_name),
                          jr::optional("minecraft_version", &ProcessMetadata::minecraft_version),
                          jr::optional("modloader", &ProcessMetadata::modloader),
                          jr::optional("modloader_version", &ProcessMetadata::modloader_version),
                          jr::optional("tandel_pack", &ProcessMetadata::tandel_pack),
                          jr::optional("profile_name", &ProcessMetadata::profile_name),
                          jr::optional("profile_image_url", &ProcessMetadata::profile_image_url),
                          jr::optional("post_exit_hook", &ProcessMetadata::post_exit_hook),
                          jr::required("memory_max_mb", &ProcessMetadata::memory_max_mb),
                          jr::optional("log_session_id", &ProcessMetadata::log_session_id),
                          jr::optional("mods", &ProcessMetadata::mods, jr::NotNullable),
                          jr::optional("modpack", &ProcessMetadata::modpack, jr::SkipIfNone),
                          jr::optional("last_seen_alive", &ProcessMetadata::last_seen_alive, jr::SkipIfNone),
                          jr::optional("ended", &ProcessMetadata::ended, jr::SkipIfNone),
                          jr::optional("identity", &ProcessMetadata::identity, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "ProcessMetadata";
    bool operator==(const ProcessMetadata&) const = default;
};

// The record as the pages see it: its identity (a digest of launch arguments that hold the
// session's token) is for telling processes apart, the launcher's own business.
inline ProcessMetadata page_view(ProcessMetadata record) {
    record.identity.reset();
    return record;
}

// A prepared child command: the program (run directly, never through a shell), its arguments
// and its working folder. The environment is the launcher's own with `env` set over it.
struct GameCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    std::vector<std::pair<std::string, std::string>> env;
};

// Everything start_process records about a new game besides what it works out itself.
struct StartProcessRequest {
    base::Uuid profile_id;
    GameCommand command;
    std::optional<std::string> account_uuid;
    std::optional<std::string> account_name;
    std::optional<std::string> minecraft_version;
    std::optional<std::string> modloader;
    std::optional<std::string> modloader_version;
    std::optional<std::string> tandel_pack;
    std::optional<std::string> profile_name;
    std::optional<std::string> profile_image_url;
    std::optional<std::string> post_exit_hook;
    std::uint32_t memory_max_mb = 0;
    std::vector<CrashModInfo> mods;
    std::optional<CrashModpackInfo> modpack;
    // Written to the child's standard input right after the start, then the input is closed.
    std::optional<std::string> stdin_input;
};

// An entry of the process table; no operating-system handle is kept.
struct Process {
    ProcessMetadata metadata;
};

// The process table, shared with background tasks through its handle.
struct ProcessTable {
    mutable std::shared_mutex mutex;
    std::unordered_map<base::Uuid, Process> map;
};

// What the operating system says about a live process.
struct OsProcessView {
    std::int64_t start_time = 0;  // whole seconds since the Unix epoch; 0 when unknown
    std::string name;             // executable name (bytes)
    std::optional<std::uint64_t> start_ticks;  // clock ticks since boot
    std::int64_t group = 0;                     // process group id
    std::vector<std::string> command_line;      // its words, as /proc gives them
};

// The live processes among `pids`, from procfs, in one pass; pids that do not exist are missing,
// and so are those that have ended and only wait to be reaped (zombies): a game whose launcher
// died is reaped by whoever inherited it, which may take its time or never come.
std::map<std::uint32_t, OsProcessView> query_os_processes(const std::vector<std::uint32_t>& pids);

// This boot's id ("/proc/sys/kernel/random/boot_id"); empty when it cannot be read.
const std::string& current_boot_id();
// The identity of the process `pid` started with these arguments (the words after its
// program), read from procfs; none when its start cannot be read.
std::optional<ProcessIdentity> identity_of(std::uint32_t pid, const std::vector<std::string>& args);
// The identity of a live process by all the words of its command line after the first.
std::optional<ProcessIdentity> identity_of(const OsProcessView& process);

// A pid no record may name for the launcher to take back or signal: 0, 1, the launcher itself,
// its process group and its session.
bool is_launchers_own(std::uint32_t pid);

// Whether a live process is still the recorded game. A record with the process's identity
// matches only that process: this boot, the same start tick, its arguments as they were (a
// process caught in the middle of an exec, which shows no command line, by its tick alone). A
// record of an earlier version (no identity): started within 2 s of the recorded start and
// named java, javaw or vantor-client (".exe" and letter case ignored). Never one of the
// launcher's own pids.
bool is_same_game(std::uint32_t pid, const OsProcessView& process, const ProcessMetadata& record);

// The collaborators of the process manager outside its own tables. The program's come from
// the shared State (state_process_services); tests give their own. A service that cannot
// be reached answers with an error or none, and the step that needed it is logged and skipped.
struct ProcessServices {
    // ProfileManager::get_profile_instance_path.
    std::function<Result<std::filesystem::path>(const base::Uuid& profile_id)> instance_path;
    // The profile's game folder (get_profile, then calculate_instance_path_for_profile).
    std::function<Result<std::filesystem::path>(const base::Uuid& profile_id)> game_directory;
    // ProfileManager::add_session_playtime: true when added now, false when counted before.
    std::function<Result<bool>(const base::Uuid& profile_id, const base::Uuid& process_id, std::uint64_t seconds)>
        add_playtime;
    // Forgets that the sessions' play time was counted, once their records are gone from the
    // process file for good.
    std::function<void(const std::vector<base::Uuid>& process_ids)> forget_playtime;
    std::function<Result<void>(EventPayload)> emit;
    // None when the shared state is not there.
    std::function<std::optional<LauncherConfig>()> config;
    // The capture supervisor; none when the shared state is not there.
    std::function<std::shared_ptr<CaptureSupervisor>()> capture;
    // The sync packs' write-back after the game's exit (logs its own outcome).
    std::function<void(const base::Uuid& profile_id)> sync_write_back;
    std::function<void(const base::Uuid& process_id, const std::optional<std::string>& profile_name,
                       const std::optional<std::string>& version)>
        discord_game_start;
    std::function<void(const base::Uuid& process_id)> discord_game_stop;
};
ProcessServices state_process_services();

// A new crash report in a watched folder.
struct CrashReportNotification {
    base::Uuid process_id;
    std::filesystem::path path;
};

// "crash-*.txt", compared on the name with invalid UTF-8 replaced.
bool is_crash_report_name(const std::filesystem::path& name);

// One crash-report folder watched through inotify (created entries only, not recursive) on a
// thread of its own. Dropping it ends the watch and joins the thread.
class CrashReportWatcher {
public:
    static Result<std::unique_ptr<CrashReportWatcher>> start(const base::Uuid& process_id, const std::filesystem::path& folder,
                                                             utils::Channel<CrashReportNotification> tx);
    ~CrashReportWatcher();
    CrashReportWatcher(const CrashReportWatcher&) = delete;
    CrashReportWatcher& operator=(const CrashReportWatcher&) = delete;

private:
    CrashReportWatcher() = default;
    void run();
    int inotify_fd_ = -1;
    int stop_fd_ = -1;
    base::Uuid process_id_;
    std::filesystem::path folder_;
    utils::Channel<CrashReportNotification> tx_;
    std::thread thread_;
};

struct CrashReportWatcherTable {
    mutable std::shared_mutex mutex;
    std::unordered_map<base::Uuid, std::unique_ptr<CrashReportWatcher>> map;
};

// Answer of get_process_log_cursor.
struct ProcessLogCursor {
    std::uint64_t cursor = 0;
    std::string output;
    bool new_file = false;
    nlohmann::ordered_json to_json() const;
};
inline constexpr std::uint64_t kLogTailBytes = 1'048'576;
inline constexpr std::uint64_t kLogReadLimit = 524'288;

// A window of a session's "tdx-process.log" from a byte position (see the command), redacted.
Result<ProcessLogCursor> read_process_log_cursor(const std::filesystem::path& archive_root, const std::string& session_id,
                                                 std::uint64_t cursor, std::optional<std::uint64_t> max_bytes, bool follow);

// "<local %Y-%m-%d_%H-%M-%S>_<sanitised profile name or "session">_<first 8 of the id>".
std::string make_session_id(std::chrono::system_clock::time_point start, const std::optional<std::string>& profile_name,
                            const base::Uuid& process_id);

// Completes "session.json" of a session folder with the end time, exit code and success;
// a missing or unreadable record is left alone.
void finalize_game_session(const std::filesystem::path& session_dir, const utils::Instant& end,
                           std::optional<std::int32_t> exit_code, bool success);
// Moves all but the 10 newest session folders of the archive to the trash ("game-logs"),
// never one named in `keep` (the sessions of games still running).
void prune_old_sessions(const std::filesystem::path& archive_root, const std::vector<std::string>& keep = {});

// Metrics of one live process, from procfs.
struct ProcessSample {
    std::uint64_t memory_bytes = 0;  // resident
    std::uint64_t cpu_ticks = 0;     // user + system, in clock ticks
};
std::optional<ProcessSample> sample_process(std::uint32_t pid);

// The metrics collector's state kept between cycles: the previous CPU time of each pid.
class MetricsCollector {
public:
    explicit MetricsCollector(utils::Clock& clock = utils::real_clock());
    // One cycle: samples every Running process of the table and emits one
    // "process_metrics_update" per process.
    void run_cycle(const ProcessTable& processes, const std::function<Result<void>(EventPayload)>& emit);
    float cores() const { return cores_; }

private:
    utils::Clock* clock_;
    float cores_ = 1.0F;
    std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> previous_;
};

// The launch tasks that still run, by profile id: a concurrent map split into shards, each
// behind its own reader/writer lock, held only for one lookup, insert or removal. A handle
// that leaves the set is released, which detaches its task without cancelling it.
class LaunchingSet {
public:
    // Inserts or replaces the profile's entry.
    void insert(const base::Uuid& profile_id, utils::Task<void> task);
    // The profile's entry, taken out of the set; none when there is none.
    std::optional<utils::Task<void>> take(const base::Uuid& profile_id);
    bool contains(const base::Uuid& profile_id) const;

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<base::Uuid, utils::Task<void>> map;
    };
    Shard& shard_of(const base::Uuid& profile_id);
    const Shard& shard_of(const base::Uuid& profile_id) const;
    std::array<Shard, 16> shards_;
};

class ProcessManager : public PostInitializationHandler, public std::enable_shared_from_this<ProcessManager> {
public:
    // `path`: "processes.json" in the launcher root. Touches no file.
    static Result<std::shared_ptr<ProcessManager>> create(std::filesystem::path path);
    explicit ProcessManager(std::filesystem::path path);
    ~ProcessManager() override;

    // Loads the process file, re-attaches the games that still run, drops the rest (and those
    // whose session already has its end: their exit was handled), saving only then, and starts
    // the periodic checks. An unreadable or unparsable file is logged and
    // treated as empty.
    Result<void> on_state_ready(const AppHandle& app) override;

    // Writes the whole table, pretty-printed, atomically; one save at a time. With it go the
    // records of ended sessions whose play time is not stored yet. Once it is written, the
    // play-time ledger rows of the sessions it no longer lists are forgotten.
    Result<void> save_processes();

    const std::filesystem::path& path() const { return processes_file_; }
    // The shared handle of the process table.
    const std::shared_ptr<ProcessTable>& processes() const { return processes_; }
    const std::shared_ptr<CrashReportWatcherTable>& crash_report_watchers() const { return watchers_; }

    // Finds the instance folder of a profile (for the crash-report watcher of a re-attached game).
    using InstancePathResolver = std::function<Result<std::filesystem::path>(const base::Uuid& profile_id)>;
    void set_instance_path_resolver(InstancePathResolver resolver);
    void set_services(ProcessServices services);
    const ProcessServices& services() const { return services_; }
    void set_app(AppHandle app);
    void set_archive_root(std::filesystem::path root);
    const std::filesystem::path& archive_root() const { return archive_root_; }

    // Spawns the game in its own process group with its output captured in a new log session,
    // records and saves it and starts its watchers. ProcessSpawnFailed when it cannot start;
    // a started child that cannot be fed its input is killed with its group and reaped.
    Result<base::Uuid> start_process(StartProcessRequest request);

    // Kills the game's process group after checking the pid still is the game; the entry
    // stays in the state Stopping until its exit is handled.
    Result<void> stop_process(const base::Uuid& process_id);

    std::vector<ProcessMetadata> list_processes() const;
    std::vector<ProcessMetadata> get_process_metadata_by_profile(const base::Uuid& profile_id) const;
    std::optional<ProcessMetadata> get_process_metadata(const base::Uuid& process_id) const;

    // Watches the "crash-reports" folder of a process (created if missing), replacing its watcher.
    Result<void> start_crash_report_watcher(const base::Uuid& process_id, const std::filesystem::path& folder);
    void stop_crash_report_watcher(const base::Uuid& process_id);
    bool has_crash_report_watcher(const base::Uuid& process_id) const;
    // The newest crash report of the profile (not older than `start_time`); with a process id
    // it is kept for the exit event and sent to the UI.
    Result<std::optional<std::string>> fetch_latest_crash_report(const base::Uuid& profile_id,
                                                                 std::optional<base::Uuid> process_id,
                                                                 std::optional<utils::Instant> start_time);
    std::optional<std::string> crash_report_content(const base::Uuid& process_id) const;
    utils::Channel<CrashReportNotification>& crash_report_tx() { return crash_report_tx_; }

    // One cycle of the periodic check: missing watchers restarted, orphan watchers stopped, and
    // every entry whose game is gone and that no exit watcher of this run waits for (a game
    // taken back from the process file) ended through the exit handling, without an exit code.
    void run_process_check_cycle();
    // Starts the periodic check (10 s) and metrics (2 s) jobs.
    void start_periodic_tasks(utils::Clock& clock = utils::real_clock());

    // Opens the game log window when the configuration asks for it.
    void schedule_auto_open_log_window(const base::Uuid& process_id);

    // The launching set: a profile is "launching" while its launch task runs.
    void add_launching_process(const base::Uuid& profile_id, utils::Task<void> task);
    void remove_launching_process(const base::Uuid& profile_id);
    bool has_launching_process(const base::Uuid& profile_id) const;
    // Takes the profile's launch task out of the set and cancels it. Other "No launching task
    // found for profile ID: <id>" when there is none.
    Result<void> abort_launching_process(const base::Uuid& profile_id);
    const std::shared_ptr<LaunchingSet>& launching_processes() const { return launching_processes_; }

    // Test seam: runs when an exit watcher has finished.
    void set_exit_listener(std::function<void(const base::Uuid&)> listener);

private:
    Result<void> load_processes_and_watchers();
    // The end time of the record's session, when its "session.json" has one.
    std::optional<std::string> session_end(const ProcessMetadata& record) const;
    void watch_exit(pid_t pid, base::Uuid process_id, base::Uuid profile_id);
    void handle_exit(const base::Uuid& process_id, const base::Uuid& profile_id, std::uint32_t pid, int wait_status,
                     bool wait_failed, const std::string& wait_error);
    // What is known of a game's end when its exit is handled.
    struct ExitSeen {
        base::Uuid process_id;
        base::Uuid profile_id;
        std::optional<std::int32_t> exit_code;
        bool success = false;
        // False for a game this run did not start: its exit status cannot be read.
        bool status_known = true;
        // When the game ended, if known better than "now" (a game no watcher of this run waited for).
        std::optional<utils::Instant> end;
    };
    // The game's last sign of life that can be read: the last write of its log, or of the
    // options the game saves as it quits (every version does), in the profile's folder, or the
    // last check that saw it running; never before its start, and a sign later than now counts
    // as none.
    utils::Instant best_known_end(const ProcessMetadata& record) const;
    // How a game's end is handled, decided before anything of its handling is written.
    struct ExitDecided {
        std::optional<ProcessMetadata> record;  // none when its entry was gone
        utils::Instant end;
        std::optional<std::int32_t> exit_code;
        bool success = false;
        bool intentional_stop = false;
        bool resumed = false;  // its end was recorded by an earlier, cut handling
        std::optional<std::string> crash_report_written;
    };
    // Reads the entry, decides the end and writes it into the entry (`ended`), not to the file.
    ExitDecided decide_exit(const ExitSeen& seen);
    // Adds the session's play time once; false when it could not be stored (the record then
    // stays in the process file until it is).
    bool store_playtime(const ProcessMetadata& record, const utils::Instant& end);
    // The session record ended, the crash report taken, the exit event sent.
    void report_exit(const ExitSeen& seen, ExitDecided& decided);
    // Takes the entry out of the table; one whose play time is not stored yet stays in the file.
    std::optional<Process> remove_entry(const base::Uuid& process_id, bool playtime_stored);
    // Everything that follows a game's end, once per process: play time, sync packs' write-back,
    // session record, exit event, window, table and file, post-exit hook, presence.
    void finish_exit(ExitSeen seen);
    // The ends this start found (games that ended while no launcher ran, handlings a kill cut
    // short), in the order of their ends, in batches with one write of the process file each.
    void finish_exits_seen_late(std::vector<ExitSeen> seen);
    // Takes the handling of a process's exit; false when it was taken before (its exit watcher
    // has it, or it is being or has been handled).
    bool claim_exit(const base::Uuid& process_id);
    // Tries again to store the play time of the sessions whose handling could not store it.
    void retry_pending_playtime();
    // The text of the newest crash report the profile's game wrote since `since`; none when there
    // is none or the folder cannot be read.
    std::optional<std::string> crash_report_since(const base::Uuid& profile_id, const utils::Instant& since);
    void execute_post_exit_hook_if_needed(bool success, const std::optional<Process>& removed, const base::Uuid& process_id);
    std::vector<std::string> running_session_ids() const;
    // This manager for a detached task: owning when the manager is held by a shared_ptr.
    std::shared_ptr<ProcessManager> self();
    // Waits for a game taken back from the process file to end, through a descriptor of that
    // very process, and handles its end at its exit. False (nothing claimed) when no such wait
    // can be set up; the periodic check then notices the end.
    bool watch_taken_back(const ProcessMetadata& record);
    // Wakes the waits of watch_taken_back when the manager goes.
    struct TakenBackWake;
    std::shared_ptr<TakenBackWake> taken_back_wake_;

    std::shared_ptr<ProcessTable> processes_ = std::make_shared<ProcessTable>();
    std::shared_ptr<CrashReportWatcherTable> watchers_ = std::make_shared<CrashReportWatcherTable>();
    std::shared_ptr<LaunchingSet> launching_processes_ = std::make_shared<LaunchingSet>();
    utils::Channel<CrashReportNotification> crash_report_tx_;
    mutable std::mutex contents_mutex_;
    std::unordered_map<base::Uuid, std::string> crash_report_contents_;
    std::filesystem::path processes_file_;
    std::filesystem::path archive_root_;
    std::mutex save_lock_;
    ProcessServices services_;
    AppHandle app_;
    // Set from a test's thread while exit handlings may be running: read under its lock.
    mutable std::mutex listener_mutex_;
    std::function<void(const base::Uuid&)> exit_listener_;
    void tell_exit_listener(const base::Uuid& process_id) const;
    // Processes whose exit handling is taken, for the program's life (one id per game started or
    // taken back): an exit watcher and the periodic check can both see a game end.
    std::mutex claims_mutex_;
    std::unordered_set<base::Uuid> exit_claims_;
    // Ended sessions whose play time could not be stored yet (the database was held): their
    // records stay in the process file, beside the table's, until it is.
    std::mutex pending_mutex_;
    std::unordered_map<base::Uuid, ProcessMetadata> pending_playtime_;
    // Sessions gone from the table whose play-time ledger rows are forgotten once a save of the
    // process file without them has succeeded.
    std::mutex forget_mutex_;
    std::vector<base::Uuid> forget_after_save_;
    void forget_once_saved(const base::Uuid& process_id);
    std::vector<utils::PeriodicJob> periodic_;
};

// ---------------------------------------------------------------------------------------
// Launch metadata and the crash mod manifest

// One mod of a curated pack as the manifest needs it: game version -> loader names it has a
// compatibility entry for.
struct CuratedPackMod {
    std::string id;
    std::optional<std::string> name;
    std::map<std::string, std::vector<std::string>> compatibility;
};

// One sync-pack mod as the sync-pack listing shows it for a profile.
struct SyncPackModListing {
    std::string display_name;
    std::optional<std::string> filename;
    std::optional<std::string> version_name;
    std::string status;  // "active", "pending", "disabled", "disabled_for_version", "excluded_here", "shadowed"
    std::optional<base::Uuid> mod_id;
};

// Where the manifest's pack entries come from.
struct ManifestSources {
    std::function<Result<std::vector<CuratedPackMod>>(const std::string& pack_id)> pack_mods;
    std::function<Result<std::vector<SyncPackModListing>>(const profile_state::Profile&)> sync_pack_mods;
};
// The program's sources: the curated pack from the State's catalogue, the sync packs through
// the State's sync hooks (each fails without the State, or without its hooks).
ManifestSources default_manifest_sources();

// "tandelclient/temp/..." (backslashes read as slashes): a throw-away profile.
bool is_temp_profile_path(std::string_view path);

// The file name's stem: every trailing ".disabled", then every trailing ".jar" removed;
// none when nothing is left.
std::optional<std::string> mod_file_stem(std::string_view file_name);

// Merges a resolution outcome into a manifest line; none changes nothing.
void apply_outcome(CrashModInfo& line, const std::optional<state::mod_resolver::ModOutcome>& outcome);

// The profile's mods, its curated pack's mods for its game version and loader, and its
// sync-pack mods, each with the launch's resolution outcome when the report was made for
// the profile's game version and loader. Never fails: problems are logged and the affected
// part left out.
std::vector<CrashModInfo> build_crash_mod_manifest(
    const profile_state::Profile& profile,
    const std::optional<state::mod_resolver::ModResolutionReport>& report,
    const ManifestSources& sources);

std::optional<CrashModpackInfo> crash_modpack_info(const profile_state::Profile& profile);
// The banner as one text: a URL, a data URL, or the path of an existing file.
std::optional<std::string> profile_image_url(const profile_state::Profile& profile, const std::filesystem::path& root_dir,
                                             const std::filesystem::path& game_directory);

struct LaunchMetadata {
    std::optional<std::string> modloader;
    std::optional<std::string> modloader_version;
    std::optional<std::string> tandel_pack;
    std::optional<std::string> profile_name;
    std::optional<std::string> profile_image_url;
    std::vector<CrashModInfo> mods;
    std::optional<CrashModpackInfo> modpack;
};
LaunchMetadata collect_launch_metadata(const profile_state::Profile& profile,
                                       const std::optional<state::mod_resolver::ModResolutionReport>& report,
                                       const std::filesystem::path& game_directory, const std::filesystem::path& root_dir,
                                       const ManifestSources& sources);

// The process file's text: the records as one pretty-printed JSON array.
std::string processes_to_text(const std::vector<ProcessMetadata>& records);
// The records of a process file's text (strict: one bad record fails the whole text).
Result<std::vector<ProcessMetadata>> processes_from_text(std::string_view text);

// A process file's text read record by record, as a start reads it: the records that read, in
// file order, and the text of each part that does not (a record with a value it cannot hold,
// one cut short by a torn write, text that is no record), as it stands in the file, each with
// the reader's reason.
struct ProcessFileRead {
    std::vector<ProcessMetadata> records;
    std::vector<std::pair<std::string, std::string>> unreadable;  // text, reason
};
ProcessFileRead read_process_records(std::string_view text);
// Keeps the unreadable parts beside the process file (beside the file a link there leads to) in
// "<name>.unreadable-<12 hex digits of their digest>", one part after the other: the same parts
// found again go to the same file, written once. The kept file, or the error.
Result<std::filesystem::path> keep_unreadable_records(const std::filesystem::path& file,
                                                      const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace state
