#pragma once
// What a folder holds, entry by entry (kind, mode, size, content or link target), so a test can
// show that an operation on a sibling folder left it exactly as it was.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"

namespace folder_snapshot {

inline std::map<std::string, std::string> take(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    auto describe = [](const fs::path& p) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) return std::string("gone");
        const unsigned mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) return fmt::format("link {:o} -> {}", mode, fs::read_symlink(p).string());
        if (S_ISDIR(st.st_mode)) return fmt::format("folder {:o}", mode);
        if (S_ISREG(st.st_mode))
            return fmt::format("file {:o} {} {}", mode, st.st_size,
                               utils::hash_utils::calculate_sha1_from_bytes(state_test::read_file(p)));
        return fmt::format("other {:o} {:o}", st.st_mode & S_IFMT, mode);
    };
    out["."] = describe(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec))
        out[fs::relative(it->path(), root).string()] = describe(it->path());
    return out;
}

}  // namespace folder_snapshot
