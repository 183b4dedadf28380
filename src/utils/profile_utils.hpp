#pragma once
// The screenshots of an instance: every PNG below its "screenshots" folder, newest first.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"

namespace utils::profile_utils {

struct ScreenshotInfo {
    std::string filename;                   // as found on disk, letter case kept
    std::string path;                       // full path
    std::optional<utils::Instant> modified;  // none when the time cannot be read

    bool operator==(const ScreenshotInfo&) const = default;
    static constexpr std::string_view json_name = "ScreenshotInfo";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("filename", &ScreenshotInfo::filename),
                          jr::required("path", &ScreenshotInfo::path),
                          jr::required("modified", &ScreenshotInfo::modified)};
    }
};

// Appends, depth first in folder order, every regular file below `folder` whose name (valid
// UTF-8) ends with ".png" in any letter case. A missing path or one that is no folder adds
// nothing. Links to folders are followed, each real folder searched once, so a link back to
// an ancestor cannot loop. A folder or entry that cannot be read fails the whole search (Io).
Result<void> find_screenshots_recursive(const std::filesystem::path& folder, std::vector<ScreenshotInfo>& out);

// Newest first, stable; undated ones last.
void sort_newest_first(std::vector<ScreenshotInfo>& shots);

// The sorted screenshots of an instance folder's "screenshots".
Result<std::vector<ScreenshotInfo>> screenshots_of_instance(const std::filesystem::path& instance);

}  // namespace utils::profile_utils
