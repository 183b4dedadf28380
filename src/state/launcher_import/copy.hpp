#pragma once
// Copying a plan into the staging folder: the folders first, then the files, at most 8 at
// once. Each source is reached from the game folder by a rooted walk that follows no link on
// the way or at the end and must be a regular file; what cannot be copied is counted and
// named, so the caller can refuse an import with holes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "state/launcher_import/buckets.hpp"

namespace state::launcher_import {

// Files copied at once.
inline constexpr std::size_t kCopyWorkers = 8;

// Copies the regular file at game_dir/relative (reached by a rooted walk; `source` names it in
// messages) to `target`, replacing a file there; answers the bytes copied.
Result<std::uint64_t> copy_below(const std::filesystem::path& game_dir, const std::filesystem::path& relative,
                                 const std::filesystem::path& source, const std::filesystem::path& target);

// Creates every folder the plan's files need below `staging`; the first failure is the error.
Result<void> create_parents(const CopyPlan& plan, const std::filesystem::path& staging);

struct CopyFailure {
    std::string relative;
    std::string error;
};

struct CopyOutcome {
    std::uint64_t copied = 0;
    std::uint64_t failed = 0;
    std::optional<CopyFailure> first_failure;  // the earliest in plan order
};

// Copies each planned file (game_dir/relative) to staging/relative (content and permission bits; a file there is
// replaced), `on_copied` called with its size after each copy, from any of the workers. A file
// whose copy fails is logged ("Skipping '<relative>' during import: <error>") and counted. Once
// `cancel` is set no further copy starts.
CopyOutcome copy_planned(const std::filesystem::path& game_dir, const std::vector<PlannedFile>& files,
                         const std::filesystem::path& staging,
                         const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& on_copied);

}  // namespace state::launcher_import
