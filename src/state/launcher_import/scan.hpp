#pragma once
// Finding the instance folders of a launcher folder: at most 500 per folder, each a folder
// itself (a link to a folder does not count), sorted.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "state/launcher_import/adapter.hpp"

namespace state::launcher_import {

inline constexpr std::size_t kMaxInstanceFolders = 500;

// The folders in `folder` holding at least one of the markers, in directory order until 500
// were found (warning "Stopped listing '<folder>' at 500 instances"), then sorted. An
// unreadable folder gives none (debug log).
std::vector<std::filesystem::path> instance_dirs(const std::vector<std::string>& markers,
                                                 const std::filesystem::path& folder);
std::uint64_t count_by_markers(const std::vector<std::string>& markers, const std::filesystem::path& folder);
// The sub-folders of `folder` (their own type; links do not count), at most 500, sorted;
// nothing is logged and an unreadable folder gives none.
std::vector<std::filesystem::path> all_dirs(const std::filesystem::path& folder);
// The adapter's read_ref of each instance folder; an unreadable one is left out with the
// warning "Skipping unreadable instance '<folder>': <error>". A missing instances folder is
// Other "'<launcher>' has no instances folder at <folder>".
Result<std::vector<ExternalInstanceRef>> list_by_markers(const LauncherAdapter& adapter, const LauncherRoot& root);

}  // namespace state::launcher_import
