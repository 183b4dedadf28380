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
#include "config/config.hpp"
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

// The pack whose own folder (pack_dir) the real path `real` is or lies in, the sync packs root
// taken where it really is. None for any other path, the root itself and its other entries.
std::optional<base::Uuid> pack_folder_of(const std::filesystem::path& real);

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
//
// Which folders are a player's, judged by what each folder is where it really is (its real
// path), the same wherever the launcher takes a path from outside (a shared folder, a seed, a
// drop, a pack's picture, a profile's link, the custom game directory). Refused are:
// - the system's folders: "/", "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64",
//   "/libx32", "/proc", "/sbin", "/sys", "/usr", "/var", "/run" and all they hold, except where
//   a player's own files live there: the home, the folders that "/home", "/media" and "/mnt"
//   really are, the drives in "/var/mnt" and "/run/media" and the portal's and the file
//   manager's mounts in "/run/user/<uid>/doc" and "/run/user/<uid>/gvfs";
// - the well-known stores of secrets, wherever the environment puts them: in the home ".ssh",
//   ".gnupg", ".pki", ".aws", ".azure", ".kube", ".docker", ".password-store", ".mozilla",
//   ".thunderbird", ".netrc" and ".git-credentials"; the config folder ($XDG_CONFIG_HOME and
//   ~/.config) as a whole; in the data folder ($XDG_DATA_HOME and ~/.local/share) "keyrings",
//   "kwalletd" and "pki"; each with what it holds and what holds it;
// - the home itself, "/home" and any folder holding the home;
// - every folder of the launcher's own, wherever its folders are: the launcher root with all it
//   holds but the profiles' own folders, its cache folder, the standard "meta", what it keeps in
//   the game-data folder (game_data_entries()), the profiles folder and the game-data folder as
//   wholes.
// Every other folder is a player's folder. Paths compare as Linux spells them: byte for byte,
// letter case included.

// The names of what the launcher keeps in the game-data folder (the standard "meta" or a custom
// game folder) besides "profiles": its caches, downloads, "auth", "backups", "discord",
// "replacements", "sync_packs", "trash", ... The one list the guard refuses there; a folder the
// launcher starts keeping in the game-data folder joins it.
std::span<const std::string_view> game_data_entries();

// The values of "SystemRoot", "ProgramFiles", "ProgramFiles(x86)" and "ProgramData", in this
// order, each when set, valid UTF-8 and not empty (`var` answers none for an unset variable).
std::vector<std::string> protected_os_roots_from(const std::function<std::optional<std::string>(const char*)>& var);
// protected_os_roots_from the process environment, built once by the first caller.
const std::vector<std::string>& PROTECTED_OS_ROOTS();

// The folders the guard is made of: the launcher's and the user's, as the directory set of
// config/ names them.
struct LauncherPlaces {
    std::filesystem::path sync_packs_root;
    std::vector<std::string> os_roots;  // PROTECTED_OS_ROOTS
    std::filesystem::path standard_meta;
    std::filesystem::path game_data;  // meta_dir()
    std::optional<std::filesystem::path> home;
    std::filesystem::path profiles_root;
    std::filesystem::path launcher_root;
    std::optional<std::filesystem::path> cache_dir;    // the launcher's cache folder
    std::optional<std::filesystem::path> config_home;  // $XDG_CONFIG_HOME, else ~/.config
    std::optional<std::filesystem::path> data_home;    // $XDG_DATA_HOME, else ~/.local/share

    // The places of a directory set with the custom game directory `custom` (none: the
    // standard "meta" and the root's "profiles").
    static LauncherPlaces of(const config::LauncherDirectory& dirs, const std::optional<std::filesystem::path>& custom);
    // This process's: config::LAUNCHER_DIRECTORY and the configured custom game directory.
    static LauncherPlaces current();
};

// The rule above made of a set of places, each folder by its real path (see resolve_on_disk),
// so a link cannot lead around the checks.
struct MasterGuard {
    // Refused when the candidate is one, lies in one or holds one, in this order: the sync packs
    // root, PROTECTED_OS_ROOTS, the standard "meta", the game-data folder's entries, the
    // launcher's cache folder, the folders of secrets.
    std::vector<std::string> protected_roots;
    // Refused when the candidate is one or lies in one, unless it is a player's place there.
    std::vector<std::string> system_folders;
    // Strictly inside these, a system folder's content is a player's place (the home aside).
    std::vector<std::string> player_places;
    std::optional<std::string> home;
    std::string launcher_root;                // all it holds is refused but the instance folders
    std::vector<std::string> instance_roots;  // the profiles folders: what they hold is a player's
    std::vector<std::string> no_container_of;  // refused when the candidate is or holds one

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
// The same checks for the custom game directory (refused as "'<path>' cannot be used as the
// custom game directory: <reason>"), which may in addition lie in no profile's folder: the
// game-data folder of the launcher is none of its profiles' files.
Result<std::filesystem::path> validate_custom_game_directory(std::string_view raw, const MasterGuard& guard);
// Other "'<path>' cannot be used as a shared folder: <reason>".
AppError reject_external_master(std::string_view path, std::string_view reason);
// The text for comparisons: invalid UTF-8 replaced, an extended-length prefix and trailing "/"
// removed; letter case and every other byte as they are.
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
