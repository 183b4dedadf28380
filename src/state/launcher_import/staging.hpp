#pragma once
// The hidden folder an import fills before it becomes the profile's instance folder with one
// rename: ".import-<uuid>" in the profiles folder. An uncommitted folder is removed in the
// background when its owner lets it go, whatever made the import end.

#include <filesystem>

#include "error/app_error.hpp"

namespace state::launcher_import {

class StagingDir {
public:
    // Makes parent/".import-<new uuid>", with missing ancestors; Io on failure.
    static Result<StagingDir> create(const std::filesystem::path& parent);
    StagingDir(StagingDir&& other) noexcept;
    StagingDir& operator=(StagingDir&&) = delete;
    StagingDir(const StagingDir&) = delete;
    ~StagingDir();

    const std::filesystem::path& path() const { return path_; }
    bool committed() const { return committed_; }

    // Renames the folder to `target`, never over an entry already there: false (nothing
    // changed) when `target` exists, Io for any other failure; true once in place.
    Result<bool> commit_to(const std::filesystem::path& target);

private:
    explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool committed_ = false;
};

// Removes a folder and everything in it on the runtime's blocking pool; a failure is logged
// ("Could not clean up staging dir '<path>': <error>").
void remove_in_background(std::filesystem::path folder);

}  // namespace state::launcher_import
