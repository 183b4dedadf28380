#pragma once
// Reading pack archives (zip) and writing their entries below a game folder. Writing never
// goes through a symbolic link: folders are opened without following links and files are
// renamed into place from a temporary name; a target behind a link is skipped with a warning.
// An entry that yields more bytes than its declared size fails, so the declared sizes (which
// the caller checks against the free space first) bound what is written.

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

// Why an archive cannot be opened: the file itself (errno) or its zip structure.
struct ZipOpenFailure {
    bool io = false;
    int err = 0;
    std::string text;
};
std::expected<ZipHandle, ZipOpenFailure> open_zip(const std::filesystem::path& path);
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

// One entry to write: a folder or a file at `relative` below the game folder.
struct EntryJob {
    zip_uint64_t index = 0;
    std::string name;
    std::filesystem::path relative;
    bool directory = false;
    std::uint64_t declared_size = 0;
};

struct ExtractHooks {
    std::string_view log_target = "utils::pack_extract";
    // Bounds the files worked on at once (one permit per entry); none: unbounded.
    std::shared_ptr<utils::Semaphore> semaphore;
    // Called after each file written, with the number of files written so far.
    std::function<void(std::size_t done)> on_file_done;
};

// Creates the game folder with its parents when it is missing (logged to `log_target`).
Result<void> ensure_game_folder(const std::filesystem::path& game_dir, std::string_view log_target);

// The sum of the jobs' declared sizes.
std::uint64_t declared_total(const std::vector<EntryJob>& jobs);

// Writes the jobs below `game_dir` with a few workers, each with its own reader of the archive
// (`opened`, when given, serves the first). Waits for all; the first failure in job order is
// answered.
Result<void> extract_jobs(const std::filesystem::path& archive, ZipHandle opened, const std::vector<EntryJob>& jobs,
                          const std::filesystem::path& game_dir, const ExtractHooks& hooks);

// Creates the folders of the file `relative` below `game_dir` without following a link.
// False when a link is in the way, at a folder or at the file's own name (logged).
Result<bool> prepare_target(const std::filesystem::path& game_dir, const std::filesystem::path& relative,
                            std::string_view log_target);

}  // namespace utils::pack_extract
