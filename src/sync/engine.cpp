#include "sync/engine.hpp"

#include <algorithm>
#include <system_error>

#include "utils/text_case.hpp"

namespace fs = std::filesystem;

namespace sync_packs {

std::vector<fs::path> list_pack_local_jars(const fs::path& folder) {
    std::vector<fs::path> jars;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return jars;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        std::error_code sec;
        if (utils::iequals_ascii(path.extension().native(), ".jar") && fs::is_regular_file(path, sec)) jars.push_back(path);
    }
    std::sort(jars.begin(), jars.end());
    return jars;
}

}  // namespace sync_packs
