/*
 * Reads ATLauncher instances into the importer's common records. probe accepts a folder that has
 * an "instances" folder, and read_instance then parses an instance's "instance.json" into the At*
 * records and translates them. The parsed records are mostly optional, so gaps lead to fallbacks,
 * a warning or an unsupported mark, while an unreadable or malformed manifest fails the whole
 * read. Mods and the pack are carried over as Modrinth or CurseForge ids, not as files.
 */
#include "state/launcher_import/adapters/atlauncher.hpp"

#include <cctype>

#include "error/try.hpp"
#include "state/launcher_import/icon.hpp"
#include "state/launcher_import/loader_map.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/string_utils.hpp"

namespace state::launcher_import::adapters {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = "launcher_import::adapters::atlauncher";

// Stands for a project as well as a version. The object may be present without an id, so users
// test both levels before reading it.
struct AtModrinthRef {
    std::optional<std::string> id;
    static constexpr auto json_fields() { return jr::Fields{jr::optional("id", &AtModrinthRef::id)}; }
    static constexpr std::string_view json_name = "AtModrinthRef";
};

// The CurseForge counterpart, used for a project and for a file, with a numeric id of 32 bits.
struct AtCurseForgeRef {
    std::optional<std::uint32_t> id;
    static constexpr auto json_fields() { return jr::Fields{jr::optional("id", &AtCurseForgeRef::id)}; }
    static constexpr std::string_view json_name = "AtCurseForgeRef";
};

// type is matched by loader_from_name, and version is passed along even when it is none.
struct AtLoaderVersion {
    std::optional<std::string> type;
    std::optional<std::string> version;
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("type", &AtLoaderVersion::type), jr::optional("version", &AtLoaderVersion::version)};
    }
    static constexpr std::string_view json_name = "AtLoaderVersion";
};

// The ids are useful only in pairs, project with file or project with version, which
// declared_mods_of checks. An entry without "disabled" counts as enabled.
struct AtMod {
    std::optional<std::string> file;
    bool disabled = false;
    std::optional<std::string> name;
    std::optional<std::uint32_t> curseForgeProjectId;
    std::optional<std::uint32_t> curseForgeFileId;
    std::optional<AtModrinthRef> modrinthProject;
    std::optional<AtModrinthRef> modrinthVersion;

    static constexpr auto json_fields() {
        using M = AtMod;
        return jr::Fields{jr::optional("file", &M::file),
                          jr::optional("disabled", &M::disabled, jr::NotNullable),
                          jr::optional("name", &M::name),
                          jr::optional("curseForgeProjectId", &M::curseForgeProjectId),
                          jr::optional("curseForgeFileId", &M::curseForgeFileId),
                          jr::optional("modrinthProject", &M::modrinthProject),
                          jr::optional("modrinthVersion", &M::modrinthVersion)};
    }
    static constexpr std::string_view json_name = "AtMod";
};

// The ids here describe the pack the whole instance came from, while those inside mods describe
// single files.
struct AtLauncherBlock {
    std::optional<std::string> name;
    std::optional<std::string> pack;
    std::optional<AtLoaderVersion> loaderVersion;
    std::vector<AtMod> mods;
    std::optional<AtCurseForgeRef> curseForgeProject;
    std::optional<AtCurseForgeRef> curseForgeFile;
    std::optional<AtModrinthRef> modrinthProject;
    std::optional<AtModrinthRef> modrinthVersion;

    static constexpr auto json_fields() {
        using B = AtLauncherBlock;
        return jr::Fields{jr::optional("name", &B::name),
                          jr::optional("pack", &B::pack),
                          jr::optional("loaderVersion", &B::loaderVersion),
                          jr::optional("mods", &B::mods, jr::NotNullable),
                          jr::optional("curseForgeProject", &B::curseForgeProject),
                          jr::optional("curseForgeFile", &B::curseForgeFile),
                          jr::optional("modrinthProject", &B::modrinthProject),
                          jr::optional("modrinthVersion", &B::modrinthVersion)};
    }
    static constexpr std::string_view json_name = "AtLauncherBlock";
};

// The top-level id is taken as the game version, not as a name for the instance. The display name
// comes from the launcher block.
struct AtInstance {
    std::optional<std::string> id;
    std::optional<AtLauncherBlock> launcher;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("id", &AtInstance::id), jr::optional("launcher", &AtInstance::launcher)};
    }
    static constexpr std::string_view json_name = "AtInstance";
};

// Missing text and text of nothing but blank space are treated alike, so neither becomes an
// instance name or a game version.
bool blank(const std::optional<std::string>& text) { return !text || utils::trim_space(*text).empty(); }

// The pack name's ASCII letters and digits, lower-cased ("Create: Above & Beyond" gives
// "createabovebeyond").
std::string pack_icon_key(std::string_view pack) {
    // The casts keep bytes above 0x7F from reaching isalnum as negative values, which would be
    // undefined. Such bytes are dropped, so a name without ASCII letters or digits gives an empty
    // key.
    std::string key;
    for (const char c : pack)
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return key;
}

std::vector<DeclaredMod> declared_mods_of(const std::vector<AtMod>& mods) {
    std::vector<DeclaredMod> out;
    for (const auto& mod : mods) {
        if (!mod.file) continue;
        // A truthy result means the name was refused. The mod is then skipped with a warning, and
        // the rest of the list is still read.
        if (utils::import_safety::check_content_file_name(*mod.file)) {
            LOG_WARN(T, "Ignoring ATLauncher mod with unsafe file name '{}'", *mod.file);
            continue;
        }
        DeclaredMod declared;
        // Half a pair cannot point to a file: a project id without a file id leaves curseforge
        // unset. Both sources may be set for the same mod.
        if (mod.curseForgeProjectId && mod.curseForgeFileId)
            declared.curseforge = std::pair{*mod.curseForgeProjectId, *mod.curseForgeFileId};
        if (mod.modrinthProject && mod.modrinthProject->id && mod.modrinthVersion && mod.modrinthVersion->id)
            declared.modrinth = std::pair{*mod.modrinthProject->id, *mod.modrinthVersion->id};
        // A mod with neither reference is not declared, though it still counts in modCount.
        if (!declared.curseforge && !declared.modrinth) continue;
        declared.file_name = *mod.file;
        declared.enabled = !mod.disabled;
        declared.name = mod.name;
        out.push_back(std::move(declared));
    }
    return out;
}

// Modrinth wins when the block names both sources. The project id alone is enough, and the version
// or file stays none when it is not recorded.
std::optional<ManagedPackRef> managed_pack_of(const AtLauncherBlock& block) {
    if (block.modrinthProject && block.modrinthProject->id) {
        std::optional<std::string> version;
        if (block.modrinthVersion) version = block.modrinthVersion->id;
        return ManagedPackRef{ManagedPackRef::Modrinth{*block.modrinthProject->id, version}};
    }
    if (block.curseForgeProject && block.curseForgeProject->id) {
        std::optional<std::uint32_t> file;
        if (block.curseForgeFile) file = block.curseForgeFile->id;
        return ManagedPackRef{ManagedPackRef::CurseForge{*block.curseForgeProject->id, file}};
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> AtLauncherAdapter::candidate_roots() const {
    std::vector<fs::path> out;
    if (folders_.data) out.push_back(*folders_.data / "ATLauncher");
    if (folders_.home) {
        // Equals the first entry when data is the default below home. It differs when
        // XDG_DATA_HOME points elsewhere, and so still offers the usual place.
        out.push_back(*folders_.home / ".local" / "share" / "ATLauncher");
        out.push_back(*folders_.home / "ATLauncher");
    }
    return out;
}

std::optional<LauncherRoot> AtLauncherAdapter::probe(const fs::path& folder) const {
    // The "instances" folder is the whole test, and a link to a folder passes too. Whether it
    // holds any instance is not checked here.
    if (!is_dir(folder / "instances")) return std::nullopt;
    return LauncherRoot{folder, folder / "instances", kind()};
}

Result<ExternalInstance> AtLauncherAdapter::read_instance(const LauncherRoot& root, const fs::path& instance_dir) const {
    const fs::path path = instance_dir / "instance.json";
    const std::string text = TRY(read_launcher_file(path, LauncherFile::Manifest));
    const AtInstance parsed = TRY(parse_manifest<AtInstance>(text, path));
    // Without a launcher block the instance is still read: it takes its folder's name and has no
    // mods, no loader and no managed pack.
    const AtLauncherBlock block = parsed.launcher.value_or(AtLauncherBlock{});

    ExternalInstance out;
    auto& ref = out.instance;
    // ref is a reference into out, and this assignment replaces the whole record, so it must come
    // before the fields set below.
    ref = ExternalInstanceRef::make(root, instance_dir, blank(block.name) ? folder_name(instance_dir) : *block.name);
    if (!blank(parsed.id)) ref.gameVersion = parsed.id;
    // Counts the entries as listed, including disabled mods and those declared_mods_of leaves out,
    // so it can exceed the size of declared_mods.
    ref.modCount = block.mods.size();
    if (block.loaderVersion) {
        const std::string type = block.loaderVersion->type.value_or("");
        if (auto loader = loader_from_name(type)) {
            ref.set_loader(*loader, block.loaderVersion->version);
        } else {
            // An unfamiliar loader does not fail the read. The record is marked, and the warning
            // carries the type as written in the manifest.
            ref.mark_unknown_loader(type);
            out.warnings.push_back("unknown_loader:" + type);
        }
    }
    // Depends on the id step above: a missing or blank id leaves gameVersion to what make set, and
    // an instance without one is kept but marked unsupported.
    if (!ref.gameVersion) ref.mark_unsupported(UnsupportedReason::NoGameVersion);

    // The instance's own picture must stay in the instance, the pack's in the launcher folder.
    out.icon = first_icon({instance_dir / "instance.png"}, {instance_dir});
    if (!out.icon && block.pack) {
        const std::string key = pack_icon_key(*block.pack);
        // An empty key would look for a file named just ".png", so the pack picture is skipped
        // then.
        if (!key.empty()) out.icon = first_icon({root.root / "configs" / "images" / (key + ".png")}, {root.root});
    }
    // The instance folder itself serves as the game folder, with no subfolder in between.
    out.game_dir = instance_dir;
    out.declared_mods = declared_mods_of(block.mods);
    out.managed_pack = managed_pack_of(block);
    return out;
}

}  // namespace state::launcher_import::adapters
