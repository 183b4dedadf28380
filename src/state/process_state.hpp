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
#include <unordered_map>
#include <vector>

#include "error/app_error.hpp"
#include "state/post_init.hpp"
#include "state/profile_state.hpp"  // the RFC 3339 codec of utils::Instant
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/log_archive.hpp"
#include "utils/uuid.hpp"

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
        return std::tuple{jr::required("platform", &CrashModpackInfo::platform),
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

struct ProcessMetadata {
    utils::Uuid id;
    utils::Uuid profile_id;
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

    static constexpr auto json_fields() {
        return std::tuple{jr::required("id", &ProcessMetadata::id),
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
                          jr::optional("modpack", &ProcessMetadata::modpack, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "ProcessMetadata";
    bool operator==(const ProcessMetadata&) const = default;
};

// An entry of the process table; no operating-system handle is kept.
struct Process {
    ProcessMetadata metadata;
};

// The process table, shared with background tasks through its handle.
struct ProcessTable {
    mutable std::shared_mutex mutex;
    std::unordered_map<utils::Uuid, Process> map;
};

// What the operating system says about a live process.
struct OsProcessView {
    std::int64_t start_time = 0;  // whole seconds since the Unix epoch; 0 when unknown
    std::string name;             // executable name (bytes)
};

// The live processes among `pids`, from procfs, in one pass; pids that do not exist are missing.
std::map<std::uint32_t, OsProcessView> query_os_processes(const std::vector<std::uint32_t>& pids);

// Whether a live process is still the recorded game: start times at most 60 s apart, or, with
// the start time unknown, an executable named java, javaw or vantor-client (".exe" and letter
// case ignored).
bool is_same_game(const OsProcessView& process, const utils::Instant& recorded_start);

class ProcessManager : public PostInitializationHandler {
public:
    // `path`: "processes.json" in the launcher root. Touches no file.
    static Result<std::shared_ptr<ProcessManager>> create(std::filesystem::path path);
    explicit ProcessManager(std::filesystem::path path);

    // Loads the process file, re-attaches the games that still run, drops the rest (saving only
    // then) and starts the periodic checks. An unreadable or unparsable file is logged and
    // treated as empty.
    Result<void> on_state_ready(const AppHandle& app) override;

    // Writes the whole table, pretty-printed, atomically; one save at a time.
    Result<void> save_processes();

    const std::filesystem::path& path() const { return processes_file_; }
    // The shared handle of the process table.
    const std::shared_ptr<ProcessTable>& processes() const { return processes_; }

    // Finds the instance folder of a profile (for the crash-report watcher of a re-attached game).
    using InstancePathResolver = std::function<Result<std::filesystem::path>(const utils::Uuid& profile_id)>;
    void set_instance_path_resolver(InstancePathResolver resolver);

    // Watches the "crash-reports" folder of a process. Stand-in: logs and succeeds.
    Result<void> start_crash_report_watcher(const utils::Uuid& process_id, const std::filesystem::path& folder);

    // The background checks of the process table. Stand-ins: log and return.
    static void periodic_process_check(std::shared_ptr<ProcessTable> processes);
    static void periodic_metrics_collector(std::shared_ptr<ProcessTable> processes);

private:
    Result<void> load_processes_and_watchers();

    std::shared_ptr<ProcessTable> processes_ = std::make_shared<ProcessTable>();
    std::filesystem::path processes_file_;
    std::mutex save_lock_;
    InstancePathResolver instance_path_;
};

// The process file's text: the records as one pretty-printed JSON array.
std::string processes_to_text(const std::vector<ProcessMetadata>& records);
// The records of a process file's text (strict: one bad record fails the whole text).
Result<std::vector<ProcessMetadata>> processes_from_text(std::string_view text);

}  // namespace state
