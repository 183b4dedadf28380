#pragma once
// Preparation of the companion client's resources for one game version.
//
// Each release brings "vantor-prepare", which builds the client's resources from the version's
// server jar. It runs twice (a main pass and a sound pass) with the profile's Java, its output
// lines shown as progress; a marker in the release's ".local" then records the version as
// prepared. The server jar lies in the companion root and serves every release.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "minecraft/dto/piston_meta.hpp"

namespace state {
class State;
}

namespace minecraft::vantor::prepare {

// Where the prepared resources of `version_id` lie in a release folder.
std::filesystem::path resources_folder(const std::filesystem::path& release, std::string_view version_id);

// Gives the resources folder of the version, preparing it first unless the marker and the
// resources file are both there. `meta_dir` is the game-data folder (its "versions" gets the
// version JSON when missing; the server jar goes to its companion root).
Result<std::filesystem::path> ensure_prepared(const state::State& state, const base::Uuid& profile_id,
                                              const std::filesystem::path& release, const dto::PistonMeta& version,
                                              std::string_view version_url, const std::filesystem::path& java,
                                              const std::filesystem::path& meta_dir);

// Makes sure the file at `path` has the download's SHA-1 (any letter case), fetching it when
// not; a fetched body of another SHA-1 is Download "<url> has sha1 <actual>, expected
// <expected>" and leaves the file alone.
Result<void> ensure_file(const dto::DownloadInfo& download, const std::filesystem::path& path);

// The whole body of a GET, or Download "<url>: <cause>".
Result<std::string> fetch(std::string_view url);

// One pass of the preparer: JAVA_HOME and PATH (the runtime's "bin" first) set, no input,
// every output line (cut after 16 KiB) logged and sent as a launching_minecraft event valued
// base + span * min(n / 30, 0.95). A failed run is Other "Preparing RivedOvuzod Orvel failed
// (<status>): <standard error>\n<last 5 output lines>".
Result<void> run(const std::filesystem::path& preparer, const std::vector<std::string>& args,
                 const std::filesystem::path& java_home, double base, double span, const state::State& state,
                 const base::Uuid& profile_id);

}  // namespace minecraft::vantor::prepare
