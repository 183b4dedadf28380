#pragma once
// The first-start data import: a new, empty instance folder takes over what the player
// already has. A standard profile gets the user's game data from the default game folder
// (".minecraft" in the home folder); a profile whose curated pack names start-up helper paths
// gets those from "tandelclient/new" below the profiles root. Both run at every launch, act
// only on an empty instance folder, and never stop the installation.
//
// An import that fails part way takes back what it created, so the next launch finds the
// instance folder empty again and imports anew.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "state/event_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/runtime.hpp"

namespace state::data_import {

// The user-data items copied from the default game folder, in this order.
inline constexpr std::string_view kUserDataItems[] = {
    "saves",        "config",        "screenshots", "shaderpacks",          "resourcepacks",
    "options.txt", "optionsof.txt", "servers.dat", "command_history.txt", "replay_recordings"};

// ".minecraft" in the user's home folder (HOME, else the password database); empty when
// there is no home folder.
std::filesystem::path get_default_minecraft_dir();

// The user-data import of a standard profile into an empty instance folder, with
// "copying_initial_data" events for the profile. `default_dir` is where the game data lies.
Result<void> copy_initial_data_from_default_minecraft(const state::profile_state::Profile& profile,
                                                      const std::filesystem::path& instance,
                                                      const std::filesystem::path& default_dir,
                                                      const EventState* events, utils::Semaphore& semaphore);

// The start-up helper import: each of `additional_paths` (relative paths, screened) from
// `source_root` into an empty instance folder; an existing destination stays untouched.
// Refused or failed paths are counted as errors and logged; they never fail the import.
Result<void> copy_startup_helper_data(const state::profile_state::Profile& profile,
                                      const std::filesystem::path& instance,
                                      const std::optional<std::vector<std::string>>& additional_paths,
                                      const std::filesystem::path& source_root, const EventState* events,
                                      utils::Semaphore& semaphore);

// The install pipeline's step: the start-up helper import, then the user-data import from
// `default_dir` (get_default_minecraft_dir() outside tests); errors are logged as warnings.
void run_first_start_import(const state::profile_state::Profile& profile, const std::filesystem::path& instance,
                            const std::optional<std::vector<std::string>>& helper_paths,
                            const std::filesystem::path& default_dir, const EventState* events,
                            utils::Semaphore& semaphore);

}  // namespace state::data_import
