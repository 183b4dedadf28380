#include "minecraft/launch/forge_patcher.hpp"

#include <string>
#include <vector>

#include "tandel_logging/log.hpp"
#include "utils/string_utils.hpp"

namespace minecraft::launch {

namespace detail {

Result<std::filesystem::path> maven_library_path(const std::filesystem::path& base, std::string_view coordinate,
                                                 std::string_view target, AppError (*fail)(std::string)) {
    LOG_INFO(target, "=== get_library_path Debug ===");
    LOG_INFO(target, "Input library string: {}", coordinate);
    std::string_view lib = coordinate;
    if (lib.size() >= 2 && lib.front() == '[' && lib.back() == ']') lib = lib.substr(1, lib.size() - 2);
    LOG_INFO(target, "Library after removing brackets: {}", lib);

    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = lib.find(':', start);
        if (end == std::string_view::npos) {
            parts.push_back(lib.substr(start));
            break;
        }
        parts.push_back(lib.substr(start, end - start));
        start = end + 1;
    }
    std::string listed = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) listed += (i ? ", " : "") + utils::debug_quoted(parts[i]);
    listed += "]";
    LOG_INFO(target, "Split parts: {}", listed);
    if (parts.size() < 3) return Err(fail("Invalid library name"));

    std::string group_path(parts[0]);
    for (char& c : group_path)
        if (c == '.') c = '/';
    LOG_INFO(target, "Group path: {}", group_path);

    const std::string_view artifact = parts[1];
    std::string_view version = parts[2];
    std::string extension = "jar";
    if (const auto at = version.find('@'); at != std::string_view::npos) {
        extension = std::string(version.substr(at + 1));
        version = version.substr(0, at);
    }

    std::optional<std::string_view> classifier;
    if (parts.size() > 3) {
        std::string_view part = parts[3];
        LOG_INFO(target, "Classifier part: {}", part);
        if (const auto at = part.find('@'); at != std::string_view::npos) {
            classifier = part.substr(0, at);
            extension = std::string(part.substr(at + 1));
            LOG_INFO(target, "Split classifier: {}, extension: {}", *classifier, extension);
        } else {
            classifier = part;
            LOG_INFO(target, "No extension found, using default 'jar'");
        }
    } else {
        LOG_INFO(target, "No classifier part found");
    }

    std::string file_name = std::string(artifact) + "-" + std::string(version);
    if (classifier) file_name += "-" + std::string(*classifier);
    file_name += "." + extension;
    LOG_INFO(target, "Final filename: {}", file_name);

    const std::filesystem::path path = base / group_path / artifact / version / file_name;
    std::error_code ec;
    LOG_INFO(target, "Final path: {}", path.string());
    LOG_INFO(target, "Path exists: {}", std::filesystem::exists(path, ec));
    LOG_INFO(target, "=== End Debug ===");
    return path;
}

}  // namespace detail

Result<std::filesystem::path> ForgePatcher::get_library_path(std::string_view coordinate) const {
    return detail::maven_library_path(base_, coordinate, "minecraft::launch::forge_patcher", &AppError::forge);
}

}  // namespace minecraft::launch
