/*
 * Holds the fixed texts of the launchers and the small operations that fill an instance record. An
 * adapter's record starts from make(), which sets the launcher, folders and name; the loader and
 * mark calls then change it step by step. The loader is kept as text and turned back into a
 * ModLoader on demand.
 */
#include "state/launcher_import/model.hpp"

#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace {

struct LauncherTexts {
    std::string_view id;
    std::string_view display;
    std::string_view group;
};

// Indexed by the enumerator's number, so the rows must keep the order of ExternalLauncher:
// CurseForge is 4 and takes the fifth row. A launcher added without a row would read past the end.
constexpr LauncherTexts kTexts[] = {
    {"prism_launcher", "Prism Launcher", "PRISM"},        {"multimc", "MultiMC", "MULTIMC"},
    {"atlauncher", "ATLauncher", "ATLAUNCHER"},            {"gdlauncher", "GDLauncher", "GDLAUNCHER"},
    {"curseforge", "CurseForge App", "CURSEFORGE"},        {"vanilla_launcher", "Minecraft Launcher", "MINECRAFT"},
    {"modrinth_app", "Modrinth App", "MODRINTH"},
};

const LauncherTexts& texts(ExternalLauncher launcher) { return kTexts[static_cast<std::size_t>(launcher)]; }

}  // namespace

std::string_view as_str(ExternalLauncher launcher) { return texts(launcher).id; }
std::string_view display_name(ExternalLauncher launcher) { return texts(launcher).display; }
std::string_view default_group(ExternalLauncher launcher) { return texts(launcher).group; }

ExternalInstanceRef ExternalInstanceRef::make(const LauncherRoot& root, const std::filesystem::path& instance_dir,
                                              std::string name) {
    ExternalInstanceRef ref;
    ref.launcher = root.launcher;
    ref.root = utils::path_text(root.root);
    ref.instanceDir = utils::path_text(instance_dir);
    ref.folderName = folder_name(instance_dir);
    ref.name = std::move(name);
    return ref;
}

void ExternalInstanceRef::set_loader(ModLoader kind, std::optional<std::string> version) {
    loader = std::string(profile_state::as_str(kind));
    loaderVersion = std::move(version);
}

ModLoader ExternalInstanceRef::loader_kind() const {
    auto parsed = profile_state::mod_loader_from_str(loader);
    return parsed ? *parsed : ModLoader::Vanilla;
}

void ExternalInstanceRef::mark_unsupported(UnsupportedReason reason) {
    // The first reason stays; later calls change nothing.
    if (!unsupported) unsupported = reason;
}

void ExternalInstanceRef::mark_unknown_loader(std::string name) {
    // Also clears the loader version. The unknown name is recorded even when an earlier reason for
    // being unsupported stands.
    set_loader(ModLoader::Vanilla, std::nullopt);
    unknownLoader = std::move(name);
    mark_unsupported(UnsupportedReason::UnknownLoader);
}

std::optional<std::string> IconRef::file_path() const {
    if (const auto* file = std::get_if<File>(&value)) return utils::path_text(file->path);
    return std::nullopt;
}

std::string folder_name(const std::filesystem::path& path) {
    // filename() of "/a/b/" is empty, so trailing slashes go first and "b" is found; a lone "/" is
    // left whole.
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const std::filesystem::path name = std::filesystem::path(text).filename();
    if (name == ".." || name == "." || name == "/") return {};
    return utils::path_text(name);
}

}  // namespace state::launcher_import
