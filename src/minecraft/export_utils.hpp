#pragma once
// What the three pack exports share: which files of a profile's instance folder travel in the
// archive, how they are named inside it, where a mod's jar is found, the exact loader version a
// pack manifest names, and the archive writer.
//
// The writer reads files on reader tasks bounded by the State's I/O semaphore and hands them
// through a queue of at most 100 messages to the one task that writes the zip. Files larger
// than 1 MiB are streamed from disk by the writer itself, so memory stays bounded by the
// permits plus the queue of small files. The archive is built under a hidden temporary name
// beside the output and renamed over the output only when it is complete and flushed; on
// every failure the temporary file is removed and an earlier archive of that name stays whole.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"

namespace state {
class State;
}

namespace minecraft::export_utils {

// One file to copy into the archive: its absolute source path and its name inside the archive
// (forward slashes, relative to the archive root).
struct ExportEntry {
    std::filesystem::path source;
    std::string entry_name;

    bool operator==(const ExportEntry&) const = default;
};

// A document built by the caller ("profile.json", "manifest.json", ...), written after every
// file entry, deflated.
struct MemoryEntry {
    std::string entry_name;
    std::string bytes;

    bool operator==(const MemoryEntry&) const = default;
};

// Files whose size is above this are stored, never deflated.
inline constexpr std::uintmax_t kCompressionSizeLimit = 1'048'576;
// Messages the readers may queue ahead of the writer.
inline constexpr std::size_t kExportQueueCapacity = 100;

// `path` without the leading components of `root`, lossy UTF-8, forward slashes, no leading
// slash ("" for root itself); none when root is not a leading run of whole components of path.
std::optional<std::string> relative_zip_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Appends every regular file under root (each folder walked once: a folder met again through
// a link is skipped with a warning) to `files`, in listing order, depth first. A link is
// followed when it leads inside root, into a folder or to a file the launcher itself linked into
// a profile (state/linked_folders.hpp); any other link came with outside content and is left out
// with a warning, counted into `links_left_out` when given.
Result<void> collect_all_files_recursive(const std::filesystem::path& root, std::vector<std::filesystem::path>& files,
                                        std::size_t* links_left_out = nullptr);

// The files of `root` whose relative path starts, as text, with the relative path of one of
// `include_files` (the prefix "config" also keeps "config.txt" and "configs/..."). Absent
// include_files: nothing, without a walk; an empty list: nothing after the walk.
Result<std::vector<std::filesystem::path>> select_export_files(
    const std::filesystem::path& root, const std::optional<std::vector<std::filesystem::path>>& include_files,
    std::size_t* links_left_out = nullptr);

// The override entries of a ".mrpack" or CurseForge pack: the selected files minus the skip
// list ("profile.json", "logs/", "crash-reports/", ".fabric/", ".mixin.out/", "__MACOSX/",
// "*.DS_Store"), with "mods/tdx-*" and "custom_mods/" jars flattened into "overrides/mods/" and
// the jars of `referenced_names` left out (the first file to claim a name wins); then the jars
// of `mods_to_carry` found by locate_mod_jar. A pack that lacks a mod is no export: when a jar
// to carry is found nowhere, the answer is an error naming every such mod (by its display name
// and file name), so that nothing is written.
Result<std::vector<ExportEntry>> collect_export_entries(
    const std::filesystem::path& instance_dir, const std::vector<std::string>& mods_to_carry,
    const std::optional<std::vector<std::filesystem::path>>& include_files,
    const state::profile_state::Profile& profile, const std::set<std::string>& referenced_names,
    std::size_t* links_left_out = nullptr);

// The first regular file named `file_name` in the instance's "mods", the profile's mods folder,
// the instance's "custom_mods", then the mod cache at the key of the profile's first mod of
// that file name (its override, else its source's name); none when none is.
std::optional<std::filesystem::path> locate_mod_jar(const state::profile_state::Profile& profile,
                                                    const std::filesystem::path& instance_dir,
                                                    std::string_view file_name);

// The mod's file name (its override, else derived from its source), when it is a safe single
// path component; otherwise a warning and none.
std::optional<std::string> mod_file_name(const state::profile_state::Mod& mod);

// A profile that was never played has no jars on disk yet. The enabled mods that `needs` picks
// (given each with its file name in the pack) and whose jar locate_mod_jar does not find are
// brought into the shared mod cache by the launch's own mod download step (at the launcher's
// download concurrency, each file checked against its known hash), where locate_mod_jar then
// finds them; an exporting_profile event says so first. A jar that cannot be had is logged by
// that step and stays missing, for collect_export_entries to name. A mod without a platform or
// address (a local jar) is left to that check.
void fetch_missing_mod_jars(const state::State& state, const state::profile_state::Profile& profile,
                            const std::filesystem::path& instance_dir,
                            const std::function<bool(const state::profile_state::Mod&, const std::string&)>& needs);

// "1.20.1-47.2.0" and "47.2.0-1.20.1" give "47.2.0" for game version "1.20.1"; the first word
// of the trimmed text is kept; a result that would be empty gives the trimmed text.
std::string normalize_loader_version(std::string_view raw_version, std::string_view game_version);

// The exact loader version a pack names: the profile's own, else the one resolved with the
// curated catalogue; otherwise Other "Could not resolve a {} version for MC {} - {} requires an
// exact loader version" with `format_label` (".mrpack", "a CurseForge pack").
Result<std::string> resolve_export_loader_version(const state::State& state,
                                                  const state::profile_state::Profile& profile,
                                                  std::string_view format_label);

// One exporting_profile event of this export (event id) about the profile.
Result<void> emit_export_progress(const state::State& state, std::string message, const base::Uuid& event_id,
                                  const base::Uuid& profile_id, double progress);

// What every pack writer starts from: the State, a copy of the profile and its instance folder
// (the profile manager's errors unchanged).
struct ExportSource {
    std::shared_ptr<state::State> state;
    state::profile_state::Profile profile;
    std::filesystem::path instance_dir;
};
Result<ExportSource> load_export_source(const base::Uuid& profile_id);

// Writes the archive at `output`: the file entries (in the order readers deliver them), then
// the memory entries in the given order. Emits the start event, progress while reading and the
// completion event, which also names the links out of the profile the walk left out ("1 link
// out of the profile was left out.", "N links ... were left out."). Replaces an earlier file
// at `output` only when the new archive is whole.
Result<void> write_export_archive(const std::vector<ExportEntry>& file_entries,
                                  const std::vector<MemoryEntry>& memory_entries, const state::State& state,
                                  const std::filesystem::path& output, const base::Uuid& profile_id,
                                  std::size_t links_left_out = 0);

}  // namespace minecraft::export_utils
