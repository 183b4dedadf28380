#pragma once
// Reading pack archives (zip) and writing their entries below a game folder. Writing never
// goes through a symbolic link: folders are opened without following links and files are
// renamed into place from a temporary name; a target behind a link is skipped with a warning.
// An entry that yields more bytes than its declared size fails, so the declared sizes (added
// with saturation and checked against the free space first) bound what is written; the bytes
// written are counted against the room found as well.
//
// An archive holding more than kMaxPackEntries entries is refused when it is opened, before
// its central directory is read (the count its end record declares) and after (the count
// read). One extraction reads the central directory once: its workers share that reader.

#include <zip.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace utils::pack_extract {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The most entries a pack archive may hold: real packs hold a few thousand, and every entry
// costs memory and time before the first byte is written.
inline constexpr std::uint64_t kMaxPackEntries = 100'000;

// Why an archive cannot be opened: the file itself (errno) or its zip structure (an archive of
// too many entries among them).
struct ZipOpenFailure {
    bool io = false;
    int err = 0;
    std::string text;
};
std::expected<ZipHandle, ZipOpenFailure> open_zip(const std::filesystem::path& path,
                                                  std::uint64_t max_entries = kMaxPackEntries);

// How many central directories this process has read (archives opened): one extraction reads
// one, whatever its number of workers.
std::uint64_t directory_reads();

// The bytes at `offset` of an archive of `size` bytes; none when they cannot be read.
using ReadAt = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t length)>;
// The entry count that the archive's end record declares (its zip64 record's when it has one),
// read from the archive's last bytes without the central directory; where several records fit
// (a comment may hold one), the largest count. None when no end record is found.
std::optional<std::uint64_t> declared_entry_count(std::uint64_t size, const ReadAt& read_at);
// "The archive holds N entries, more than the M a pack may hold".
std::string too_many_entries_text(std::uint64_t count, std::uint64_t limit);
// The entry's name as stored (raw bytes); none when libzip has none.
std::optional<std::string> raw_name(zip_t* z, zip_uint64_t index);
std::size_t entry_count(zip_t* z);
// The entry's declared (uncompressed) size; 0 when the directory gives none.
std::uint64_t declared_size(zip_t* z, zip_uint64_t index);
// Whether the entry is marked a symbolic link (Unix mode in its external attributes).
bool is_symlink_entry(zip_t* z, zip_uint64_t index);

// The entry's bytes, at most `limit`; `too_large` when the entry declares or yields more.
struct EntryReadFailure {
    bool too_large = false;
    bool open_failed = false;
    std::string text;
};
std::expected<std::string, EntryReadFailure> read_entry(zip_t* z, zip_uint64_t index, std::uint64_t limit);

// One entry to write: a folder or a file at `relative` ("/"-separated) below the game folder.
struct EntryJob {
    zip_uint64_t index = 0;
    std::string name;
    std::string relative;
    bool directory = false;
    std::uint64_t declared_size = 0;
};

// The log lines and error texts of one extraction, as fmt format strings: each import names its
// own (the defaults are the Modrinth and CurseForge imports'). The arguments, in order:
// non_utf8_name (index); empty_path (entry name, rest of the name); queueing (entry name,
// relative target, declared size); dir_permit (target, error); file_permit (entry name, error);
// creating_dir (target); create_dir_failed (target, error); parent_failed (entry name, parent
// folder, error); entry_reader_failed (entry name, index, error); create_file_failed (target,
// error); stream_failed (entry name, target, error); streamed (bytes, entry name); join_failed
// and join_error (error).
struct ExtractTexts {
    std::string_view non_utf8_name = "Non UTF-8 filename at index {} during listing";
    std::string_view empty_path = "Skipping empty sanitized relative path for override entry: {} (original relative: {})";
    std::string_view queueing = "Queueing override file: '{}' -> {} (Size: {} bytes)";
    std::string_view dir_permit = "Failed to acquire semaphore permit for creating dir {}: {}";
    std::string_view file_permit = "Failed to acquire semaphore permit for '{}': {}";
    std::string_view creating_dir = "Creating directory (from override task): {}";
    std::string_view create_dir_failed = "Failed to create directory {} in task: {}";
    std::string_view parent_failed = "Task: Failed to create parent directory {1} for override: {2}";
    std::string_view entry_reader_failed = "Task: Failed to get entry reader for '{}' (index {}): {}";
    std::string_view create_file_failed = "Task: Failed to create destination file {} for override: {}";
    std::string_view stream_failed = "Task: Failed to stream content for '{}' to {}: {}";
    std::string_view streamed = "Task: Successfully streamed {} bytes for override: {}";
    std::string_view join_failed = "Error joining override extraction tasks: {}";
    std::string_view join_error = "One or more override extraction tasks panicked: {}";
};

struct ExtractHooks {
    std::string_view log_target = "utils::pack_extract";
    ExtractTexts texts;
    // Bounds the files worked on at once (one permit per entry); none: unbounded.
    std::shared_ptr<utils::Semaphore> semaphore;
    // Called after each file written, with the number of files written so far.
    std::function<void(std::size_t done)> on_file_done;
};

// Creates the game folder with its parents when it is missing (logged to `log_target`).
Result<void> ensure_game_folder(const std::filesystem::path& game_dir, std::string_view log_target);

// The sum of the jobs' declared sizes, stopping at the largest number instead of wrapping.
std::uint64_t declared_total(const std::vector<EntryJob>& jobs);

// Which entries of an archive are overrides and where they go.
struct OverrideRules {
    std::string_view log_target = "utils::pack_extract";
    // The roots the override entries lie under, in rising priority: an entry under a later root
    // replaces one under an earlier root at the same target (within one root the later entry).
    std::vector<std::string> roots;
    // The safe relative target of an entry from its name after the root; empty skips the entry
    // (with a warning).
    std::function<std::string(std::string_view rest)> relative;
    ExtractTexts texts;
};

// The jobs of one extraction.
struct OverridePlan {
    std::vector<EntryJob> jobs;  // one per target, in archive order
    std::size_t files = 0;       // file entries under the roots: the progress's total
};

// Lists the override entries: names that are not UTF-8 and link entries are skipped (the
// first few logged, the rest counted in one line), each job at trace level, then one info
// line with the counts.
OverridePlan plan_overrides(zip_t* z, const OverrideRules& rules);

// Refuses, before anything is written, jobs whose declared sizes (with a 10 % margin) do not
// fit the room below `game_dir` (AppError::InsufficientDiskSpace); then writes them below
// `game_dir` with a few workers sharing the archive's one reader, counting every byte written
// against the room found, so that the room runs out nowhere whatever the archive declares.
// Waits for all; the first failure in job order is answered. Each entry written is logged at
// trace level; of the entries skipped or failed the first few are logged, the rest counted in
// one line at the end.
Result<void> extract_overrides(ZipHandle archive, const std::vector<EntryJob>& jobs,
                               const std::filesystem::path& game_dir, const ExtractHooks& hooks);

// Creates the folders of the file `relative` below `game_dir` without following a link.
// False when a link is in the way, at a folder or at the file's own name (logged).
Result<bool> prepare_target(const std::filesystem::path& game_dir, const std::filesystem::path& relative,
                            std::string_view log_target);

}  // namespace utils::pack_extract
