#pragma once
// The game-log archive: "logs/game" under the launcher root, one folder per game session
// holding "session.json" (a SessionRecord) and "tdx-process.log" with its gzip archives.
// The process manager names the session folders and prunes old ones.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"
#include "base/uuid.hpp"

namespace utils::log_archive {

inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kProcessLogFileName = "tdx-process.log";

// root_dir()/"logs"/"game".
std::filesystem::path archive_root();

// One mod of a game run as kept for crash analysis.
struct CrashModInfo {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> source;
    bool enabled = false;
    bool tandel = false;  // the mod comes from the maker's curated pack
    std::optional<std::string> resolution;
    std::optional<bool> in_launch_set;
    std::optional<std::string> filename;
    std::optional<std::string> overridden_by;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &CrashModInfo::id),
                          jr::optional("name", &CrashModInfo::name),
                          jr::optional("version", &CrashModInfo::version),
                          jr::optional("source", &CrashModInfo::source),
                          jr::required("enabled", &CrashModInfo::enabled),
                          jr::required("tandel", &CrashModInfo::tandel),
                          jr::optional("resolution", &CrashModInfo::resolution, jr::SkipIfNone),
                          jr::optional("in_launch_set", &CrashModInfo::in_launch_set, jr::SkipIfNone),
                          jr::optional("filename", &CrashModInfo::filename, jr::SkipIfNone),
                          jr::optional("overridden_by", &CrashModInfo::overridden_by, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "CrashModInfo";
    bool operator==(const CrashModInfo&) const = default;
};

// "session.json": what a game run was. Times are RFC 3339 texts of UTC times
// (see rfc3339_utc). The end fields are added when the game ends.
struct SessionRecord {
    std::string session_id;
    base::Uuid process_id;
    base::Uuid profile_id;
    std::optional<std::string> profile_name;
    std::optional<std::string> minecraft_version;
    std::optional<std::string> modloader;
    std::optional<std::string> modloader_version;
    std::optional<std::string> tandel_pack;
    std::optional<std::string> account_name;
    std::string start_time;
    std::vector<CrashModInfo> mods;  // written only when not empty
    std::optional<std::string> end_time;
    std::optional<std::int32_t> exit_code;
    std::optional<bool> success;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("session_id", &SessionRecord::session_id),
                          jr::required("process_id", &SessionRecord::process_id),
                          jr::required("profile_id", &SessionRecord::profile_id),
                          jr::optional("profile_name", &SessionRecord::profile_name),
                          jr::optional("minecraft_version", &SessionRecord::minecraft_version),
                          jr::optional("modloader", &SessionRecord::modloader),
                          jr::optional("modloader_version", &SessionRecord::modloader_version),
                          jr::optional("tandel_pack", &SessionRecord::tandel_pack),
                          jr::optional("account_name", &SessionRecord::account_name),
                          jr::required("start_time", &SessionRecord::start_time),
                          jr::optional("mods", &SessionRecord::mods),
                          jr::optional("end_time", &SessionRecord::end_time, jr::SkipIfNone),
                          jr::optional("exit_code", &SessionRecord::exit_code, jr::SkipIfNone),
                          jr::optional("success", &SessionRecord::success, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "SessionRecord";
    bool operator==(const SessionRecord&) const = default;
};

// "2024-01-01T12:00:00.250+00:00": UTC, offset +00:00, fractional seconds as needed
// (none, 3, 6 or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The record as stored: pretty JSON with two-space indentation.
std::string session_json(const SessionRecord& record);
Result<SessionRecord> read_session_json(std::string_view text);

// A process log (or one of its ".N.gz" rotations) larger than this is purged at start.
inline constexpr std::uint64_t kOversizedLogBytes = 524'288'000;
// What a purged log holds afterwards; `mb` is its former size in whole MiB.
std::string purge_marker(std::uint64_t mb);
// Truncates every oversized "tdx-process.log" and rotation in the session folders of the
// archive and writes the purge marker into it, gzip-compressed in the ".gz" rotations so
// they stay readable archives. Deletes nothing; every failure is a warning.
void cleanup_oversized_logs();
void cleanup_oversized_logs(const std::filesystem::path& root);

// Writes "session.json" into the session folder (in place, a plain write).
Result<void> write_session_record(const std::filesystem::path& session_dir, const SessionRecord& record);
Result<SessionRecord> read_session_record(const std::filesystem::path& session_dir);

}  // namespace utils::log_archive

// An empty mod list leaves the "mods" key out; an absent one reads as empty.
template <>
struct utils::json_record::Codec<utils::log_archive::SessionRecord> {
    static Result<utils::log_archive::SessionRecord> read(const Json& v, ReadContext& ctx) {
        return detail::read_record<utils::log_archive::SessionRecord>(v, ctx);
    }
    static Json write(const utils::log_archive::SessionRecord& record) {
        Json out = detail::write_record(record);
        if (record.mods.empty()) out.erase("mods");
        return out;
    }
};
