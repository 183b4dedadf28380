/*
 * Holds the decisions a Forge or NeoForge installation needs: which version to take, which launch
 * kind a main class means, where a bracketed coordinate lies under the libraries folder, and what
 * the JVM argument placeholders become. The two loaders have separate version and coordinate
 * functions because their matching rules differ, but both coordinate functions end in one path
 * builder that is told which error to raise. The functions share no state. At the end the Forge
 * traits are defined and the installer template is instantiated with them.
 */
#include "minecraft/modloader/forge_installer.hpp"

#include <algorithm>
#include <cctype>

#include "base/debug_text.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "minecraft/modloader/forge_installer_impl.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::modloader::forge_installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "minecraft::modloader::forge_installer";

// The casts matter: std::isspace is undefined for negative values, which a plain char above 127
// can become.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Empty pieces are kept, so "a::b" gives three and an empty text gives one; p[0] therefore exists
// for callers. The views point into the given text, which must outlive them.
std::vector<std::string_view> split_colons(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto c = s.find(':', start);
        out.push_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
        if (c == std::string_view::npos) return out;
        start = c + 1;
    }
}

// libraries/group/artifact/version/artifact-version[-classifier].jar, every piece a plain path piece.
Result<std::optional<fs::path>> patched_from_pieces(const fs::path& libraries_dir, std::string_view text,
                                                    const std::vector<std::string_view>& p, bool with_classifier,
                                                    AppError (*fail)(std::string)) {
    auto unsafe = [&] { return Err(fail(fmt::format("Unsafe PATCHED coordinate {}", base::debug_quoted(text)))); };
    fs::path dir = libraries_dir;
    // Each dot of the group starts a new folder, so "net.minecraftforge" becomes
    // net/minecraftforge. A piece is checked before it is appended, because a ".." would climb out
    // of the libraries folder and an absolute right-hand side would replace the path built so far.
    for (std::size_t start = 0;;) {
        const auto dot = p[0].find('.', start);
        const auto piece = p[0].substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!downloads::safe_paths::is_safe_component(piece)) return unsafe();
        dir /= piece;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // For "[net.minecraftforge:forge:1.20.1-47.2.0:client]" this gives
    // "forge-1.20.1-47.2.0-client.jar". The classifier is checked as part of this joined name, and
    // pieces after the fourth are ignored.
    const std::string file = with_classifier ? fmt::format("{}-{}-{}.jar", p[1], p[2], p[3]) : fmt::format("{}-{}.jar", p[1], p[2]);
    if (!downloads::safe_paths::is_safe_component(p[1]) || !downloads::safe_paths::is_safe_component(p[2]) ||
        !downloads::safe_paths::is_safe_component(file))
        return unsafe();
    return std::optional<fs::path>(dir / p[1] / p[2] / file);
}

}  // namespace

std::string_view debug_name(ForgeLaunchKind kind) {
    switch (kind) {
        case ForgeLaunchKind::LaunchWrapper: return "LaunchWrapper";
        case ForgeLaunchKind::ModLauncher: return "ModLauncher";
        case ForgeLaunchKind::Bootstrap: return "Bootstrap";
    }
    // Reached only for a value outside the enumerators.
    return "Bootstrap";
}

ForgeLaunchKind launch_kind(std::string_view main_class) {
    // An empty main class counts as LaunchWrapper; any name not listed here falls through to
    // Bootstrap.
    if (main_class.empty() || main_class == "net.minecraft.launchwrapper.Launch") return ForgeLaunchKind::LaunchWrapper;
    if (main_class == "cpw.mods.modlauncher.Launcher") return ForgeLaunchKind::ModLauncher;
    return ForgeLaunchKind::Bootstrap;
}

// The list must not be empty, since front() is taken without a test. "Latest" means the first
// entry, so the caller's order decides what the fallback is.
std::string choose_forge_version(const std::vector<std::string>& versions, const std::optional<std::string>& loader_version,
                                 std::string_view game_version) {
    if (!loader_version || loader_version->empty()) {
        LOG_INFO(kLog, "No specific Forge version set in profile, using latest for MC {}.", game_version);
        return versions.front();
    }
    LOG_INFO(kLog, "Attempting to find specific Forge version: {}", *loader_version);
    const std::string_view wanted = trim(*loader_version);
    // The hyphen ends the game version: for game "1.20.1" a wanted "47.2.0" finds "1.20.1-47.2.0",
    // while for game "1.20" that entry does not start with "1.20-" and is passed over.
    const std::string prefix = std::string(game_version) + "-";
    for (const auto& v : versions) {
        // The full name is compared without regard to the game version; only the short form is
        // tied to it.
        if (v == wanted || (std::string_view(v).starts_with(prefix) && std::string_view(v).substr(prefix.size()) == wanted)) {
            LOG_INFO(kLog, "Found specified Forge version: {}", v);
            return v;
        }
    }
    LOG_WARN(kLog, "Specified Forge version '{}' not found or incompatible with MC {}. Falling back to latest.",
             *loader_version, game_version);
    return versions.front();
}

// Compares the whole text as it stands, with neither trimming nor a game version prefix, so a
// stray space around the wanted version leads to the fallback. The list must not be empty here
// either.
std::string choose_neoforge_version(const std::vector<std::string>& versions,
                                    const std::optional<std::string>& loader_version, std::string_view game_version) {
    constexpr const char* log = "minecraft::modloader::neoforge_installer";
    if (!loader_version || loader_version->empty()) {
        LOG_INFO(log, "No specific NeoForge version set in profile, using latest for MC {}.", game_version);
        return versions.front();
    }
    LOG_INFO(log, "Attempting to find specific NeoForge version: {}", *loader_version);
    for (const auto& v : versions) {
        if (v == *loader_version) {
            LOG_INFO(log, "Found specified NeoForge version: {}", v);
            return v;
        }
    }
    LOG_WARN(log, "Specified NeoForge version '{}' not found or incompatible with MC {}. Falling back to latest.",
             *loader_version, game_version);
    return versions.front();
}

// Three outcomes: an empty optional when the text is not a bracketed coordinate of at least three
// pieces, an error when a piece is refused, otherwise the jar path. Nothing checks that the jar
// exists. With exactly three pieces the file name has no classifier.
Result<std::optional<fs::path>> forge_patched_path(const fs::path& libraries_dir, std::string_view client) {
    const std::string_view t = trim(client);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::optional<fs::path>{};
    const auto p = split_colons(t.substr(1, t.size() - 2));
    if (p.size() < 3) return std::optional<fs::path>{};
    return patched_from_pieces(libraries_dir, client, p, p.size() > 3, &AppError::forge);
}

// Unlike the Forge rule, outer white space makes the text no coordinate, and the classifier is
// required: three pieces give an empty optional.
Result<std::optional<fs::path>> neoforge_patched_path(const fs::path& libraries_dir, std::string_view client) {
    if (client.size() < 2 || client.front() != '[' || client.back() != ']') return std::optional<fs::path>{};
    const auto p = split_colons(client.substr(1, client.size() - 2));
    if (p.size() < 4) return std::optional<fs::path>{};
    return patched_from_pieces(libraries_dir, client, p, true, &AppError::neoforge);
}

std::vector<std::string> replace_jvm_arguments(const std::vector<std::string>& jvm, const fs::path& libraries_dir,
                                               std::string_view version_name, const char* log) {
    std::string library_directory = utils::utf8_lossy(libraries_dir.string());
    std::replace(library_directory.begin(), library_directory.end(), '\\', '/');
    LOG_INFO(log, "=== Forge JVM Arguments Debug ===");
    LOG_INFO(log, "Library Directory: {}", library_directory);
    LOG_INFO(log, "Classpath Separator: {}", ":");
    LOG_INFO(log, "Version Name: {}", version_name);
    // Continues after the inserted text, so a replacement that contains the placeholder cannot
    // loop. The searched text must not be empty, or the position would never advance.
    auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
        std::string out;
        for (std::size_t pos = 0;;) {
            const auto at = s.find(from, pos);
            if (at == std::string::npos) {
                out.append(s, pos);
                return out;
            }
            out.append(s, pos, at - pos);
            out += to;
            pos = at + from.size();
        }
    };
    std::vector<std::string> out;
    for (const auto& arg : jvm) {
        LOG_INFO(log, "Original argument: {}", arg);
        // With "/data/lib" as the folder,
        // "${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar" becomes
        // "/data/lib/a.jar:/data/lib/b.jar". Each pass works on the result of the one before;
        // unknown placeholders stay as they are.
        std::string r = replace_all(arg, "${library_directory}", library_directory);
        r = replace_all(std::move(r), "${classpath_separator}", ":");
        r = replace_all(std::move(r), "${version_name}", version_name);
        LOG_INFO(log, "Replaced argument: {}", r);
        out.push_back(std::move(r));
    }
    return out;
}

// Compile-time choices that make the shared installer template a Forge one; it must be complete
// before the instantiation below.
struct ForgeFamily {
    using Api = api::forge_api::ForgeApi;
    using Service = downloads::forge_installer_download::ForgeInstallerDownloadService;
    using Libraries = downloads::forge_libraries_download::ForgeLibrariesDownload;
    using Patcher = launch::ForgePatcher;
    static constexpr bool is_forge = true;
    static constexpr const char* name = "Forge";
    static constexpr const char* log_target = "minecraft::modloader::forge_installer";
    static constexpr const char* args_log_target = "minecraft::launch::forge_arguments";
    static constexpr state::EventType event_type = state::EventType::InstallingForge;
};

}  // namespace minecraft::modloader::forge_installer

template class minecraft::modloader::forge_installer::FamilyInstaller<minecraft::modloader::forge_installer::ForgeFamily>;
