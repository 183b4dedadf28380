#pragma once
// Folder operations: the directory tree the UI shows for a profile and its include filter,
// folder sizes, unique launch-safe profile folder names, the mod-cache path of a curated
// mod, and the folder-copy engines.
//
// No walk and no copy here follows a symbolic link: a link is copied as a link and shown
// in a tree as a leaf, so a link back to an ancestor can never make a walk endless.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "base/uuid.hpp"

namespace utils { class Semaphore; }

namespace utils::path_utils {

// One entry of a directory tree.
struct FileNode {
    std::string name;                            // last component (invalid UTF-8 replaced)
    std::filesystem::path path;                  // full path as listed
    bool is_dir = false;
    std::vector<FileNode> children;              // sorted: folders first, then by lower-cased name
    std::uint64_t size = 0;                      // file length; 0 for a folder or a link
    std::optional<std::uint64_t> last_modified;  // whole seconds since the Unix epoch

    bool operator==(const FileNode&) const = default;
};
nlohmann::ordered_json to_json(const FileNode& node);

// ---- trees and sizes ----

// The tree below `path` (the root itself may be a link to a folder; links below it are leaves).
// Entries whose names begin with "." are left out unless `include_hidden`.
Result<FileNode> get_directory_structure(const std::filesystem::path& path, bool include_hidden);
// Only the entries whose path text is in `includes`, with their ancestor folders; nothing when
// nothing is included.
std::optional<FileNode> filter_directory_structure_by_includes(const FileNode& node,
                                                               const std::unordered_set<std::string>& includes);
// Total length of the regular files below `dir`; unreadable parts and links count 0.
Result<std::uint64_t> calculate_dir_size_recursively(const std::filesystem::path& dir);

// ---- profile folder names ----

// A non-empty text of printable ASCII characters for `text` (transliterated, collapsed, trimmed).
std::string to_launchable_ascii(std::string_view text);
// The beginning of the names that the start-up sweep of cut-short imports owns in the profiles
// folder (an import's staging folder ".import-<uuid>" and its marker ".import-unsaved").
inline constexpr std::string_view kImportOwnedPrefix = ".import-";
// A profile folder name that is never one of those: one that begins so gets "_" for its dot.
std::string avoid_import_owned_name(std::string segment);
// Picks a free folder name for a profile called `wanted` below `base_dir` and creates that
// folder (exclusively, so concurrent callers never share one); returns the segment. The name
// is never one the import's sweep owns (avoid_import_owned_name).
Result<std::string> find_unique_profile_segment(const std::filesystem::path& base_dir, std::string_view wanted);
inline constexpr std::size_t kMaxProfileStemBytes = 80;


// ---- copying ----

struct CopyOperation {
    std::filesystem::path source;
    std::filesystem::path target;
};

// Outcome of a selective copy: files copied, and files that could not be copied.
struct CopyCounts {
    std::uint64_t copied = 0;
    std::uint64_t failed = 0;
};

// Copies the tree (or the single file) at `source` into `target` (made with its parents; what
// is there merged: files and links replaced), running up to the semaphore's permits of file
// copies at once; the first failure ends the copy, an entry that cannot be read among them. A
// missing source copies nothing. The tree is walked by descriptor (rooted_dir::copy_tree_at):
// at any depth, never following a link.
Result<void> copy_dir_recursively(const std::filesystem::path& source, const std::filesystem::path& target,
                                  utils::Semaphore& semaphore);

// The same, except that a missing source is an error; after each file or link `on_copied` gets
// the number copied so far and the entry's name (one call at a time), and its error ends the
// copy.
using CopyReport = std::function<Result<void>(std::uint64_t copied, const std::filesystem::path& name)>;
Result<void> copy_dir_reporting(const std::filesystem::path& source, const std::filesystem::path& target,
                                utils::Semaphore& semaphore, const CopyReport& on_copied);
// Regular files below `dir` (links not followed, not counted); a folder that cannot be read is
// an error.
Result<std::uint64_t> count_files_recursively(const std::filesystem::path& dir);

// Copies the chosen paths (path texts of the source's tree) of a profile folder.
Result<CopyCounts> copy_profile_with_includes(const std::filesystem::path& source, const std::filesystem::path& target,
                                              const std::vector<std::string>& include_paths,
                                              utils::Semaphore& semaphore);
// Copies every file of a (filtered) tree in parallel; single failures are counted, not fatal.
Result<CopyCounts> copy_profile_files(const FileNode& tree, const std::filesystem::path& source_root,
                                      const std::filesystem::path& target_root, utils::Semaphore& semaphore);
Result<void> collect_file_ops_and_create_dirs(const FileNode& node, const std::filesystem::path& source_root,
                                              const std::filesystem::path& target_root,
                                              std::vector<CopyOperation>& operations);

namespace testing {
// Runs inside copy_profile_with_includes after the tree was read and filtered, before any copy.
void set_include_copy_pause(std::function<void()> hook);
}  // namespace testing

// Imports one local jar into a profile's mods folder; never fails, counts the outcome.
void copy_local_mod(const std::filesystem::path& file, const std::filesystem::path& mods_dir,
                    const base::Uuid& profile_id, std::uint64_t& imported, std::uint64_t& skipped);

// Copies one entry without following it: a link is re-created as a link, a file is copied
// with its permission bits (an existing target is replaced).
std::error_code copy_entry(const std::filesystem::path& source, const std::filesystem::path& target);

// Whether `inner` lies strictly below `outer`, compared name by name (both lexically normal;
// a trailing separator of `outer` does not count).
bool lies_below(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace utils::path_utils

namespace utils::path_utils {

// ---- replacing one file by a download ----
// (path_replace.cpp)

// Downloads `url` (checked against `expected_sha1` when given) into `folder` under a temporary
// name beside the target `new_file_name` (followed by ".disabled" when `disabled`); only then
// the download takes the target's name, swapping places in one step with whatever lies there,
// and after that each existing path of `olds` and what lay at the target go to the trash under
// `trash_category`. The folder never holds neither the old nor the new file. When a move to
// the trash fails, every step is taken back (what was moved comes back from the trash, the
// download goes). Each step is first written to a journal in replacement_journal_dir(): a
// replacement the process did not live to finish is finished (the download in place, the old
// files to the trash) or undone (a download that never came whole goes) by
// finish_interrupted_replacements at the next start. The new name must be one safe file-name
// component. `executable`: code the game runs, fetched over https only (http to loopback).
// Answers the target.
Result<std::filesystem::path> replace_with_download(const std::filesystem::path& folder,
                                                    const std::vector<std::filesystem::path>& olds,
                                                    std::string_view new_file_name, bool disabled, std::string_view url,
                                                    const std::optional<std::string>& expected_sha1,
                                                    std::string_view trash_category, bool executable = false);

// replace_with_download of `current` by `new_file_name` in its folder, keeping a ".disabled"
// ending of the current name. The file is a mod: https only (http to loopback).
Result<void> download_and_replace_file(const std::filesystem::path& current, std::string_view new_file_name,
                                       std::string_view url, const std::optional<std::string>& expected_sha1);

// The journals of replacements under way: "replacements" in the game-data folder.
std::filesystem::path replacement_journal_dir();
// At start-up: every replacement a journal names is finished or undone; gives how many.
std::size_t finish_interrupted_replacements();

namespace testing {
// Called with the step a replacement has reached: "downloaded" (journaled, not yet placed),
// "placed" (before the old files go); empty: none.
void set_replacement_step_hook(std::function<void(std::string_view step)> hook);
}  // namespace testing

}  // namespace utils::path_utils
