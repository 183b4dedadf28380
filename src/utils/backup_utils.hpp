#pragma once
// Dated copies of single state files in category folders under the backups root: made only
// when worth it (not too soon after the last one, not the same bytes), listed newest first,
// pruned by count and age or by generations, restored over a damaged file, and used to back
// up a file before new content replaces it. Nothing is kept in memory between calls.
//
// A copy is "{name}.{seconds}.{32 hex}.backup" with a record "{...}.backup.meta" beside it
// holding "original_path" (the path as text, control characters %-encoded),
// "original_path_encoded" (the path's bytes %-encoded, which any path reads back from; records
// of earlier versions lack it and are read by "original_path"), "backup_time" and "file_size". The copies of one source form its
// series: the files of the category whose name has exactly that form for the source's name
// and whose record names the same source path. Copies of two sources that share a file name
// (two profiles' "options.txt") therefore never count as one series.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

#include "utils/runtime.hpp"

namespace utils::backup_utils {

enum class BackupMode { Count, Generational };

struct GfsRetention {
    std::uint64_t keep_recent = 10;
    std::uint64_t daily = 14;    // days
    std::uint64_t weekly = 8;    // weeks
    std::uint64_t monthly = 12;  // months of 31 days

    bool operator==(const GfsRetention&) const = default;
};

struct BackupPolicy {
    BackupMode mode = BackupMode::Generational;
    GfsRetention gfs;
    std::uint64_t max_backups = 10;
    std::int64_t max_age_secs = 7'776'000;  // 90 days
    std::uint64_t min_interval_secs = 60;

    bool operator==(const BackupPolicy&) const = default;
};

// The policy of the profile list "profiles.json" (category "profiles").
inline BackupPolicy profiles_policy() { return BackupPolicy{}; }
// The policy of options files overwritten by sync packs (category "sync").
inline BackupPolicy sync_policy() {
    BackupPolicy p;
    p.mode = BackupMode::Count;
    p.max_backups = 10;
    p.max_age_secs = 2'592'000;  // 30 days
    p.min_interval_secs = 60;
    return p;
}

using TimePoint = std::chrono::system_clock::time_point;
using Category = std::optional<std::string_view>;

// "backups" in the game-data folder, worked out anew at every call.
std::filesystem::path get_backup_root();
// The category folder (the root itself without a category), created with its parents.
Result<std::filesystem::path> ensure_backup_dir(Category category);

// The backup that now stands for `source`: a new one, or the newest existing one when it is
// younger than the policy's minimum interval or holds the same bytes. A new backup is
// followed by the pruning of the policy's mode.
Result<std::filesystem::path> create_backup(const std::filesystem::path& source, const BackupPolicy& policy,
                                            Category category, Clock& clock = real_clock());

// The series of `source` as (path, modification time), newest first; equal times keep the
// folder's order. The category folder is created when missing.
Result<std::vector<std::pair<std::filesystem::path, TimePoint>>> list_backups(const std::filesystem::path& source,
                                                                              Category category);

// Count and age pruning: the `max_backups` newest survive the count rule, and of those every
// one older than `max_age_secs` goes (one exactly that old stays).
Result<void> cleanup_old_backups(Category category, const std::filesystem::path& source, const BackupPolicy& policy,
                                 Clock& clock = real_clock());
// Generational pruning: the `keep_recent` newest, then the newest of each UTC day, week
// (Sunday to Saturday) and month within their windows.
Result<void> cleanup_old_backups_generational(const std::filesystem::path& source, const GfsRetention& gfs,
                                              Category category, Clock& clock = real_clock());

// Copies the chosen backup over `target` after keeping the target aside as
// "<stem>.corrupted.<%Y%m%d_%H%M%S>". For "profiles" the newest backup holding a non-empty
// JSON array is chosen, and none holding one is an error (target untouched); for other
// categories the newest one.
Result<std::filesystem::path> restore_from_backup(const std::filesystem::path& target, Category category,
                                                  Clock& clock = real_clock());

// Backs up the file's previous content (when it exists), then writes `content` atomically.
Result<void> safe_write_with_backup(const std::filesystem::path& path, std::string_view content, Category category,
                                    const BackupPolicy& policy, Clock& clock = real_clock());

// The newest backup of the series of `source` in `folder`.
std::optional<std::filesystem::path> latest_backup_path(const std::filesystem::path& folder,
                                                         const std::filesystem::path& source);
// Same length and same bytes; false when either cannot be read.
bool files_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// The name the series of `source` uses: its last component, "unknown" when it has none or
// it is not UTF-8.
std::string backup_name(const std::filesystem::path& source);
// Whether `file` is exactly "{name}.{seconds}.{32 hex}.backup".
bool is_backup_file_name(std::string_view file, std::string_view name);
// The path with its last extension replaced by "corrupted.<%Y%m%d_%H%M%S>" (UTC).
std::filesystem::path corrupted_path(const std::filesystem::path& path, TimePoint now);
// The time as "%Y%m%d_%H%M%S" (UTC), as the kept-aside copies carry it.
std::string utc_stamp(TimePoint now);

// Keeps a damaged state file (or a file in the way of the launcher's own folders) as `aside`,
// copied, moved or linked, and never over another file: when `aside` is taken by other bytes,
// the first free "<aside>-1", "<aside>-2", ... is used; when it already holds the same bytes,
// nothing is written. A copy or a moved file is private (0600): state files may hold tokens.
// Link gives the file a second name (which needs no room on a full disk) and leaves it where it
// is, with its own permission bits; where the file system has no links (or `aside` would be on
// another one), it copies. Gives the path that holds the bytes.
enum class AsideMode { Copy, Move, Link };
Result<std::filesystem::path> keep_aside(const std::filesystem::path& source, const std::filesystem::path& aside,
                                         AsideMode mode);

// Moves a state file whose content does not read to "<file>.corrupted.<%Y%m%dT%H%M%SZ>" (UTC)
// by keep_aside, so never over an earlier copy. Gives the path that now holds the bytes.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path, TimePoint now = std::chrono::system_clock::now());
// The same name for the bytes, kept by AsideMode::Link: the file itself stays in place.
Result<std::filesystem::path> link_aside(const std::filesystem::path& path, TimePoint now = std::chrono::system_clock::now());

}  // namespace utils::backup_utils
