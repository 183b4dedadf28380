#include "commands/skin_render_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "config/config.hpp"
#include "tandel_logging/log.hpp"

namespace commands::skin_render_command {

namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "commands::skin_render_command";
}

fs::path cache_dir() { return config::meta_dir() / "render_cache"; }

Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days) {
    return prune_skin_renders(max_age_days, cache_dir(), utils::real_clock());
}

Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days, const fs::path& folder, utils::Clock& clock) {
    using namespace std::chrono;
    const seconds max_age(static_cast<std::int64_t>(std::max<std::uint32_t>(max_age_days, 1)) * 86'400);
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::uint64_t{0};
    const auto now = clock.now();
    fs::directory_iterator it(folder, ec);
    if (ec) return Err(AppError::other("Failed to read skin render cache: " + ec.message()));
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::uint64_t removed = 0;
    for (const auto& entry : entries) {
        struct stat st {};
        if (::stat(entry.c_str(), &st) != 0) continue;
        const auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
            seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
        if (modified > now) continue;
        if (now - modified <= max_age) continue;
        if (::unlink(entry.c_str()) == 0) ++removed;  // a folder or a file in use stays
    }
    if (removed > 0) LOG_DEBUG(kTarget, "Pruned {} skin renders older than {}s", removed, max_age.count());
    return removed;
}

}  // namespace commands::skin_render_command
