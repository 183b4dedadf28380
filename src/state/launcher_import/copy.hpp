#pragma once
// Copying a plan into the staging folder: the folders first, then the files, at most 8 at
// once. Each source is opened without following a link and must be a regular file; what
// cannot be copied is counted and named, so the caller can refuse an import with holes.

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

// Copies each planned file to staging/relative (content and permission bits; a file there is
// replaced), `on_copied` called with its size after each copy, from any of the workers. A file
// whose copy fails is logged ("Skipping '<relative>' during import: <error>") and counted. Once
// `cancel` is set no further copy starts.
CopyOutcome copy_planned(const std::vector<PlannedFile>& files, const std::filesystem::path& staging,
                         const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& on_copied);

}  // namespace state::launcher_import
