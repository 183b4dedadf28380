/*
 * Gathers the PNG files of an instance by a recursive search that appends to one list, then sorts
 * that list by modification time. The set of real folder paths starts empty with each call of
 * find_screenshots_recursive and is handed down through the recursion. A folder that cannot be
 * listed ends the search, and its error goes up through every level.
 */
#include "utils/profile_utils.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/debug_text.hpp"
#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::profile_utils {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "utils::profile_utils";

// Lowers ASCII letters only, so the locale plays no part: "Shot.PNG" matches, and so does the bare
// name ".png".
bool ends_with_png(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (auto& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".png";
}

Result<void> search(const fs::path& folder, std::vector<ScreenshotInfo>& out, std::set<fs::path>& seen) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    const fs::path real = fs::canonical(folder, ec);
    // Two paths can lead to one folder through a link, but their canonical path is the same, so
    // the second insert fails.
    if (!ec && !seen.insert(real).second) {
        LOG_DEBUG(kTarget, "Skipping {}: its folder was searched already", base::debug_quoted(folder));
        return {};
    }
    fs::directory_iterator it(folder, ec);
    if (ec) {
        LOG_ERROR(kTarget, "Failed to read directory {}: {}", base::debug_quoted(folder), ec.message());
        return Err(AppError::io(ec, folder.string()));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::error_code tec;
        if (fs::is_directory(path, tec)) {
            if (auto r = search(path, out, seen); !r) return r;
            continue;
        }
        if (!fs::is_regular_file(path, tec)) continue;
        const std::string name = path.filename().string();
        if (!utils::is_valid_utf8(name) || !ends_with_png(name)) continue;
        ScreenshotInfo info{name, utils::utf8_lossy(path.native()), std::nullopt};
        struct stat st {};
        // A file whose time cannot be read is still listed, without a date.
        if (::stat(path.c_str(), &st) != 0)
            LOG_WARN(kTarget, "Could not get metadata for {}: {}", base::debug_quoted(path), std::strerror(errno));
        else
            info.modified = utils::Instant{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
        out.push_back(std::move(info));
    }
    // A failed increment turns the iterator into the end iterator, so the loop can end before its
    // own check; the error is caught here.
    if (ec) {
        LOG_ERROR(kTarget, "Failed to read entry in directory {}: {}", base::debug_quoted(folder), ec.message());
        return Err(AppError::io(ec, folder.string()));
    }
    return {};
}

}  // namespace

Result<void> find_screenshots_recursive(const fs::path& folder, std::vector<ScreenshotInfo>& out) {
    std::set<fs::path> seen;
    return search(folder, out, seen);
}

void sort_newest_first(std::vector<ScreenshotInfo>& shots) {
    std::stable_sort(shots.begin(), shots.end(), [](const ScreenshotInfo& a, const ScreenshotInfo& b) {
        // Must come first, or *b.modified could read an empty optional. Two undated shots compare
        // false both ways and so keep the order they were found in.
        if (!b.modified) return a.modified.has_value();
        return a.modified && *a.modified > *b.modified;
    });
}

Result<std::vector<ScreenshotInfo>> screenshots_of_instance(const fs::path& instance) {
    const fs::path root = instance / "screenshots";
    std::vector<ScreenshotInfo> shots;
    if (auto r = find_screenshots_recursive(root, shots); !r) return Err(std::move(r).error());
    sort_newest_first(shots);
    LOG_INFO(kTarget, "Found {} screenshot(s) in total within {} and its subdirectories", shots.size(),
             base::debug_quoted(root));
    return shots;
}

}  // namespace utils::profile_utils
