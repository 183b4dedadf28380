#include "utils/link_search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "utils/path_utils.hpp"
#include "utils/rooted_dir.hpp"

namespace utils::link_search {

namespace fs = std::filesystem;
namespace rooted = utils::rooted_dir;

namespace {

bool leads_into(const fs::path& path, std::span<const fs::path> into) {
    for (const auto& folder : into)
        if (path == folder || utils::path_utils::lies_below(path, folder)) return true;
    return false;
}

}  // namespace

Search links_into(const fs::path& root, std::span<const fs::path> into, std::uint64_t max_entries) {
    Search out;
    const rooted::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) {
        if (errno != ENOENT) out.unlooked.push_back({root, AppError::io_errno(errno, root.native()).message()});
        return out;
    }
    auto entered = rooted::FolderWalk::enter({top.get(), ".", root.native()});
    if (!entered) {
        out.unlooked.push_back({root, entered.error().message()});
        return out;
    }
    rooted::FolderWalk& walk = *entered;

    // A link is read only by its text and by where the kernel resolves it from the folder the
    // walk holds; nothing it leads to is opened.
    const auto look_at_link = [&](const std::string& name) {
        const std::string shown = walk.shown(name);
        auto text = rooted::link_text_at(walk.fd(), name, shown);
        if (!text) {
            out.unlooked.push_back({shown, text.error().message()});
            return;
        }
        const fs::path written(*text);
        const fs::path lexical = (written.is_absolute() ? written : fs::path(walk.shown()) / written).lexically_normal();
        std::error_code ec;
        const fs::path real = fs::canonical(fmt::format("/proc/self/fd/{}/{}", walk.fd(), name), ec);
        if (ec) return;
        if (leads_into(lexical, into) || leads_into(real, into)) out.links.push_back({fs::path(shown), real});
    };

    std::optional<std::string> stopped;
    rooted::FolderWalk* walks[] = {&walk};
    auto walked = rooted::walk_tree(
        walks, rooted::TreeVisit{
                   [&]() -> Result<std::vector<std::string>> {
                       std::vector<std::string> folders;
                       auto listed = rooted::list_at(walk.fd(), walk.shown());
                       if (!listed) {
                           out.unlooked.push_back({fs::path(walk.shown()), listed.error().message()});
                           return folders;
                       }
                       for (auto& entry : *listed) {
                           if (++out.entries > max_entries) {
                               stopped = fmt::format("the look for links stopped after {} entries, the most one look takes",
                                                     max_entries);
                               return Err(AppError::other(*stopped));
                           }
                           if (entry.kind == rooted::DirEntry::Kind::Folder) folders.push_back(std::move(entry.name));
                           else if (entry.kind == rooted::DirEntry::Kind::Link) look_at_link(entry.name);
                       }
                       return folders;
                   },
                   [&](const std::string& name, int err) -> Result<bool> {
                       // Gone since it was listed: nothing there any more.
                       if (err != ENOENT)
                           out.unlooked.push_back({fs::path(walk.shown(name)), AppError::io_errno(err).message()});
                       return false;
                   },
                   {}});
    if (!walked) {
        out.cut_short = true;
        out.unlooked.push_back({fs::path(walk.shown()), stopped.value_or(walked.error().message())});
    }
    return out;
}

}  // namespace utils::link_search
