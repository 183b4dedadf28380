#pragma once
// Moving a modpack profile to another version of its pack: the chosen archive is downloaded
// (https, or http to a loopback host, and checked against the digest the platform gives for
// the requested version), read as a Modrinth ".mrpack" or a CurseForge pack, and the profile
// gets the new game version, loader, loader version, mods and modpack origin. Mods the user
// added by hand stay, in their order, before the new pack's.
//
// The new version's override and content files are staged first and then moved over the
// instance folder; when anything fails, the save included, the files the switch added are
// removed and those it replaced are put back, so the folder and the stored profile are as they
// were. A file the new version ships with the bytes already there is left alone. A file it
// replaces counts as the player's change only when it differs from what the installed version
// shipped (its override's bytes, or the hash its index names; its archive is fetched from the
// platform and read for this): those go to the trash ("modpack_switch") once the profile is
// saved, and the answer names them; one whose move to the trash fails is kept. A file the player
// left as the installed version shipped it is replaced without a word or a trash copy. When what
// the installed version shipped cannot be had, every file replaced counts as the player's.
// Files that only the old version had stay.
// Each file goes where the profile really reads it: through the folder links the launcher's sync
// made for the profile's packs (after the first Play the account pack's "config" leads into the
// account's settings), each checked as recorded, leading into its pack's own folder, and taken
// under that pack's lock; what was written is checked to be where it was meant to go. A file
// behind any other link (one the player made) is not written through and is named as not
// replaced. Into a folder reached through such a link, or lying on another file system than the
// instance folder (a profiles folder moved to a second disk), nothing is renamed across: the new
// file is copied beside its place, flushed and renamed into it there, and the replaced file is
// set aside in a hidden folder beside it. No switch runs while the profile's game runs or
// launches, nor while the game of another profile whose own links lead into a folder the switch
// writes does (refuse_launch_while_switching keeps such launches out while it runs).
// The profile is changed on its current record (play time, settings and mods changed meanwhile
// survive).
// Each step in the instance folder is written to a journal beside the staging folder first, so
// that a switch the process did not live to finish is rolled back, or finished, at the next
// start. Log records go to "integrations::unified_mod".

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
}

namespace commands::modpack_switch {

struct ModpackSwitchRequest {
    std::string download_url;
    state::profile_state::ModPackSource modpack_source;
    base::Uuid profile_id;

    static constexpr auto json_fields() {
        using R = ModpackSwitchRequest;
        return jr::Fields{jr::required("download_url", &R::download_url),
                          jr::required("modpack_source", &R::modpack_source),
                          jr::required("profile_id", &R::profile_id)};
    }
    static constexpr std::string_view json_name = "ModpackSwitchRequest";
};

struct ModpackSwitchResponse {
    std::string minecraft_version;
    std::optional<state::profile_state::ModLoader> loader;  // none: vanilla
    std::optional<std::string> loader_version;
    std::vector<state::profile_state::Mod> mods;  // the new pack's
    // The player's changed files of the instance folder the new version replaced with other
    // bytes (paths relative to it, '/'-separated, sorted): those whose previous copies are in the
    // trash, and those whose copies the trash refused, kept in the switch's backup folder until
    // the next start moves them there.
    std::vector<std::string> replaced_files;
    std::vector<std::string> replaced_files_kept;
    // The new version's files that lie behind a symbolic link the launcher did not make (one the
    // player made, one that came with a world), left as they are (sorted, as above).
    std::vector<std::string> not_replaced_files;
    // What the installed version shipped could not be had (its archive not fetched or not read,
    // or the profile names no installed version): the launcher could not tell which files were
    // the player's, so every file replaced is named in the lists above.
    bool installed_files_unknown = false;

    static constexpr auto json_fields() {
        using R = ModpackSwitchResponse;
        return jr::Fields{jr::required("minecraft_version", &R::minecraft_version), jr::optional("loader", &R::loader),
                          jr::optional("loader_version", &R::loader_version), jr::required("mods", &R::mods),
                          jr::required("replaced_files", &R::replaced_files),
                          jr::required("replaced_files_kept", &R::replaced_files_kept),
                          jr::required("not_replaced_files", &R::not_replaced_files),
                          jr::required("installed_files_unknown", &R::installed_files_unknown)};
    }
    static constexpr std::string_view json_name = "ModpackSwitchResponse";
};

// The trash category of files the new version replaced.
inline constexpr std::string_view kReplacedTrashCategory = "modpack_switch";

Result<ModpackSwitchResponse> switch_modpack_version(const ModpackSwitchRequest& request);

// A profile is held while a switch of it runs (and while an interrupted one is recovered): no
// launch of it then, nor of a profile whose own links lead into a folder the switch writes (a
// profile of the same account reads the account's settings). The refusal of such a launch, to
// say so before anything of the launch is done; none when nothing holds it.
Result<void> refuse_launch_while_switching(const state::profile_state::Profile& profile);
// Runs `start`, which records the launch in the launching set, unless a switch holds the
// profile as above: the check and the record are one step, against which a switch checks that
// no game launches or runs that holds what it writes.
Result<void> start_launch_unless_switching(const state::profile_state::Profile& profile,
                                           const std::function<void()>& start);

// What refuses a switch of the profile now: its own game launching or running, and the names
// of the other profiles whose games launch or run while their own links lead into a folder the
// switch writes.
struct SwitchBlockers {
    bool game_runs = false;
    std::vector<std::string> shared_with;

    static constexpr auto json_fields() {
        using R = SwitchBlockers;
        return jr::Fields{jr::required("game_runs", &R::game_runs), jr::required("shared_with", &R::shared_with)};
    }
    static constexpr std::string_view json_name = "ModpackSwitchBlockers";
};
Result<SwitchBlockers> switch_blockers(const base::Uuid& profile_id);

// At start-up: in every profile's instance folder, each switch left behind (its staging and
// backup folders ".modpack-switch-<tag>", ".modpack-switch-old-<tag>" and its journal) is rolled
// back, the replaced files restored, or, when the profile was saved with the new version,
// finished (the replaced files to the trash). Folders of a switch without a journal are
// removed, their replaced files kept in the trash. What cannot be restored or trashed stays.
void recover_interrupted_switches(const state::State& state);

namespace testing {
// Called with the step a switch has reached: "staged", for each file "moved" (it is in place,
// not yet checked there) and "placed", then "applied", "saved", "committed"; for a file written
// beside its place also "copied" (its copy is there) and, for one it replaces, "set aside" (the
// replaced file moved aside, the copy not yet in its place); a recovery calls it with
// "recovering" once it holds the profile, before it takes the packs' locks; empty: none.
void set_switch_pause(std::function<void(std::string_view step)> hook);
}  // namespace testing

}  // namespace commands::modpack_switch
