#pragma once
// Where sync packs keep their files and how target paths are checked: one folder per pack in
// "sync_packs" of the game-data folder (its "master" copies and its own jars in "mods"), the
// normalising and checking of instance-relative target paths, their mapping onto a pack's
// master and an instance, the checks that keep an external master away from folders the
// launcher or the system manages, and the test for throw-away profiles. Every other part of
// the sync packs reaches a pack's files through these functions.
//
// The folder functions compute paths only; none checks that the folder exists.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/sync_packs/sync_pack_model.hpp"

namespace sync_packs::paths {

// ---- folders ----

// meta_dir()/"sync_packs".
std::filesystem::path sync_packs_root();
// The root joined with the pack id (hyphenated lower case).
std::filesystem::path pack_dir(const base::Uuid& pack_id);
std::filesystem::path pack_master_dir(const base::Uuid& pack_id);  // pack_dir/"master"
std::filesystem::path pack_mods_dir(const base::Uuid& pack_id);    // pack_dir/"mods"
// Creates the master folder and then the mods folder with their parents; the first failure
// is its I/O error.
Result<void> ensure_pack_dirs(const base::Uuid& pack_id);

// The files directly in `folder` (links followed) whose extension is "jar" in any letter case,
// sorted by path. A missing folder gives none; a folder or entry that cannot be read is an I/O
// error.
Result<std::vector<std::filesystem::path>> list_jars(const std::filesystem::path& folder);
// list_jars of the pack's mods folder: the pack-local jars.
Result<std::vector<std::filesystem::path>> list_pack_local_jars(const base::Uuid& pack_id);
// The same reduced to the file names (invalid UTF-8 replaced), in the same order.
Result<std::vector<std::string>> list_pack_local_jar_names(const base::Uuid& pack_id);

// ---- temporary siblings ----

// A copy that becomes a master entry or a profile's folder is made under a hidden name beside
// its final place and renamed there once whole, and an entry taken away is renamed to such a
// name before it is removed: a process killed meanwhile leaves the old state or the whole copy
// plus a hidden leftover, which the start-up sweep removes by its name. The name is "." + the
// final name (cut so the whole stays a valid file name) + ".sync-part-" + 6 letters or digits.
std::string temp_sibling_name(std::string_view name);
// Whether `name` is such a leftover (of any final name), and of the final name `final_name`.
bool is_temp_sibling_name(std::string_view name);
bool is_temp_sibling_of(std::string_view name, std::string_view final_name);

// ---- target paths ----

// The plain segments of a relative path (split at "/" and "\", empty ones skipped) joined by
// "/"; else utils::import_safety::safe_relative_path's error unchanged.
Result<std::string> normalize_target_path(std::string_view raw);
// The path to store for a target of `kind`: normalised; unless a mods target, a first segment
// "mods", "versions", "libraries" or "assets" (any letter case) is refused as managed by the
// launcher, and "logs" or "crash-reports" is accepted with a warning.
Result<std::string> validate_target_path(std::string_view raw, const model::SyncTargetKind& kind);
// The pack's master folder / the instance folder joined with the normalised path's segments.
Result<std::filesystem::path> master_path_for(const base::Uuid& pack_id, std::string_view raw);
Result<std::filesystem::path> instance_path_for(const std::filesystem::path& instance, std::string_view raw);

// ---- external masters ----

// The names of what the launcher keeps in the game-data folder (the standard "meta" or a custom
// game folder) besides "profiles": its caches, downloads, "auth", "backups", "discord",
// "sync_packs", "trash", ... The one list the external-master guard refuses there; a folder the
// launcher starts keeping in the game-data folder joins it.
std::span<const std::string_view> game_data_entries();

// The values of "SystemRoot", "ProgramFiles", "ProgramFiles(x86)" and "ProgramData", in this
// order, each when set, valid UTF-8 and not empty (`var` answers none for an unset variable).
std::vector<std::string> protected_os_roots_from(const std::function<std::optional<std::string>(const char*)>& var);
// protected_os_roots_from the process environment, built once by the first caller.
const std::vector<std::string>& PROTECTED_OS_ROOTS();

// The launcher's folders the external master checks are made of.
struct LauncherPlaces {
    std::filesystem::path sync_packs_root;
    std::vector<std::string> os_roots;  // PROTECTED_OS_ROOTS
    std::filesystem::path standard_meta;
    std::filesystem::path game_data;  // meta_dir()
    std::optional<std::filesystem::path> home;
    std::filesystem::path profiles_root;
    std::filesystem::path launcher_root;

    // This process's: config's folders, the home folder from HOME (else the password database).
    static LauncherPlaces current();
};

// The folders an external master must keep away from. Every folder is compared by its real
// path (see resolve_on_disk), so a link cannot lead around the checks.
struct MasterGuard {
    // Refused when the candidate is one, lies in one or contains one (in this order): the sync
    // packs root, PROTECTED_OS_ROOTS, the system folders, the standard "meta" folder, the
    // game-data folder's managed folders.
    std::vector<std::string> protected_roots;
    std::optional<std::string> home;           // its top-level dot-folders are refused too
    std::string profiles_root;                 // instance folders stay allowed
    std::vector<std::string> no_container_of;  // refused when the candidate is or contains one

    // This launcher's folders: the sync packs root, the OS roots, "/bin", "/boot", "/dev",
    // "/etc", "/lib", "/lib32", "/lib64", "/proc", "/run", "/sbin", "/sys", "/usr", "/var", the
    // standard "meta", every entry of game_data_entries() in the game-data folder (a custom
    // game folder); the home folder's dot-folders outside the profiles root; and the home
    // folder, the launcher root and the profiles root as wholes.
    static MasterGuard of(const LauncherPlaces& places);
    static MasterGuard current() { return of(LauncherPlaces::current()); }
};

// The real path of `path`: canonical when it exists; else the real path of its longest
// existing ancestor before any ".." joined with the rest as typed ("." and ".." of the rest
// kept).
std::filesystem::path resolve_on_disk(const std::filesystem::path& path);

// The folder to use as a target's external master, or Other "A shared folder needs a path"
// (blank text) / reject_external_master with the reason. An absolute candidate is judged
// (and answered) by resolve_on_disk; a relative one is refused as not absolute.
Result<std::filesystem::path> validate_external_master(std::string_view raw);
Result<std::filesystem::path> validate_external_master(std::string_view raw, const MasterGuard& guard);
// The same checks for any other path a page hands over (a seed, a dropped file, a picture),
// refused as "'<path>' cannot be used as <use>: <reason>"; a blank path is refused as not
// absolute.
Result<std::filesystem::path> validate_outside_path(std::string_view raw, std::string_view use);
Result<std::filesystem::path> validate_outside_path(std::string_view raw, std::string_view use, const MasterGuard& guard);
// Other "'<path>' cannot be used as a shared folder: <reason>".
AppError reject_external_master(std::string_view path, std::string_view reason);
// The text for comparisons: an extended-length prefix removed, "\" as "/", trailing "/"
// removed, ASCII letters lower-cased.
std::string comparable(std::string_view path);
// Whether `child` lies strictly inside `parent` (both comparable).
bool is_within(std::string_view child, std::string_view parent);
// The text without a leading "\\?\".
std::string_view strip_unc_prefix(std::string_view text);

// ---- throw-away profiles ----

// Whether a profile path names a temporary profile's folder: after "\" -> "/" and ASCII
// lower-casing, it begins with "tandelclient/temp/" or "temp/" or holds "/tandelclient/temp/".
bool is_temp_profile_path(std::string_view path);

}  // namespace sync_packs::paths
