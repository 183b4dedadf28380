#pragma once
// The hidden folder an import fills before it becomes the profile's instance folder with one
// rename: ".import-<uuid>" in the profiles folder. An uncommitted folder is removed in the
// background when its owner lets it go, whatever made the import end.
//
// A process killed meanwhile leaves what it had: a staging folder, or an instance folder put in
// place but never saved as a profile. The latter carries the marker file ".import-unsaved" from
// the staging folder's creation until the profile is saved, so the start-up sweep
// (leftovers.hpp) tells it from a profile's folder; the marker names the launcher folder whose
// import it is (launcher_identity.hpp), so a launcher folder sharing the game folder leaves it.
// The folders of imports running in this process are known (`in_use_by_import`) and never
// swept; no other launcher imports into the folder while this one holds the launcher folder's
// lock.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "utils/path_utils.hpp"

namespace state::launcher_import {

// Both begin with the prefix that no profile's folder gets (utils::path_utils).
inline constexpr std::string_view kStagingPrefix = utils::path_utils::kImportOwnedPrefix;
inline constexpr std::string_view kUnsavedMarker = ".import-unsaved";

class StagingDir {
public:
    // Makes parent/".import-<new uuid>", with missing ancestors, and its unsaved marker naming
    // the launcher folder `maker` (empty without one); Io on failure.
    static Result<StagingDir> create(const std::filesystem::path& parent, const std::optional<base::Uuid>& maker);
    StagingDir(StagingDir&& other) noexcept;
    StagingDir& operator=(StagingDir&&) = delete;
    StagingDir(const StagingDir&) = delete;
    ~StagingDir();

    const std::filesystem::path& path() const { return path_; }
    bool committed() const { return committed_; }

    // Renames the folder to `target`, never over an entry already there: false (nothing
    // changed) when `target` exists, Io for any other failure; true once in place.
    Result<bool> commit_to(const std::filesystem::path& target);
    // The profile of the committed folder is saved: the marker goes (a failure is logged; the
    // next start takes it away, seeing the profile).
    void saved();

private:
    explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool committed_ = false;
    bool saved_ = false;
};

// Removes a folder and everything in it on the runtime's blocking pool; a failure is logged
// ("Could not clean up staging dir '<path>': <error>").
void remove_in_background(std::filesystem::path folder);

// Whether an import of this process is filling the folder or has put it in place and not yet
// saved its profile.
bool in_use_by_import(const std::filesystem::path& folder);

}  // namespace state::launcher_import
