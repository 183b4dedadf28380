/*
 * Turns a CurseForge App instance folder into the importer's ExternalInstance record. Probing
 * accepts a folder that holds an instances folder and yields the LauncherRoot that reading takes
 * later. Reading parses minecraftinstance.json into the private JSON structs, where every scalar
 * is optional, and then fills the record with name, game version, loader, icon, add-ons and
 * modpack. A manifest that cannot be read or parsed ends the read with an error, while a missing
 * game version or an unknown loader is only noted on the record.
 */
#include "state/launcher_import/adapters/curseforge_app.hpp"

#include "error/try.hpp"
#include "state/launcher_import/icon.hpp"
#include "state/launcher_import/loader_map.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/string_utils.hpp"

namespace state::launcher_import::adapters {

namespace fs = std::filesystem;
using profile_state::ModLoader;

namespace {

constexpr std::string_view T = "launcher_import::adapters::curseforge_app";

// One checksum of an installed file. The number in algo tells which kind value holds;
// declared_mods_of takes only kind 1, as the SHA-1.
struct FileHash {
    std::optional<std::string> value;
    std::optional<std::uint32_t> algo;
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("value", &FileHash::value), jr::optional("algo", &FileHash::algo)};
    }
    static constexpr std::string_view json_name = "FileHash";
};

// The file the App installed for an add-on or a modpack. An empty gameVersions stands for "not
// stated", so declared_mods_of copies it only when it has entries.
struct InstalledFile {
    std::optional<std::uint32_t> id;
    std::optional<std::string> fileName;
    std::optional<std::string> downloadUrl;
    std::optional<std::uint64_t> fileFingerprint;
    std::optional<std::string> displayName;
    std::vector<FileHash> hashes;
    std::vector<std::string> gameVersions;

    static constexpr auto json_fields() {
        using F = InstalledFile;
        return jr::Fields{jr::optional("id", &F::id),
                          jr::optional("fileName", &F::fileName),
                          jr::optional("downloadUrl", &F::downloadUrl),
                          jr::optional("fileFingerprint", &F::fileFingerprint),
                          jr::optional("displayName", &F::displayName),
                          jr::optional("hashes", &F::hashes, jr::NotNullable),
                          jr::optional("gameVersions", &F::gameVersions, jr::NotNullable)};
    }
    static constexpr std::string_view json_name = "InstalledFile";
};

// "addonID" and "addonId" name the same field.
struct InstalledAddon {
    std::optional<std::uint32_t> addonID;
    std::optional<std::uint32_t> addonId;
    std::optional<InstalledFile> installedFile;

    // The "addonID" spelling wins when both are present: 10 there and 20 in "addonId" gives 10.
    // Empty when the manifest has neither.
    std::optional<std::uint32_t> project_id() const { return addonID ? addonID : addonId; }

    static constexpr auto json_fields() {
        using A = InstalledAddon;
        return jr::Fields{jr::optional("addonID", &A::addonID), jr::optional("addonId", &A::addonId),
                          jr::optional("installedFile", &A::installedFile)};
    }
    static constexpr std::string_view json_name = "InstalledAddon";
};

// The modpack behind the instance. Its project id and the id of its installedFile become the
// ManagedPackRef, and thumbnailUrl is the fallback icon.
struct InstalledModpack {
    std::optional<std::uint32_t> addonID;
    std::optional<std::uint32_t> addonId;
    std::optional<std::string> thumbnailUrl;
    std::optional<InstalledFile> installedFile;

    std::optional<std::uint32_t> project_id() const { return addonID ? addonID : addonId; }

    static constexpr auto json_fields() {
        using P = InstalledModpack;
        return jr::Fields{jr::optional("addonID", &P::addonID), jr::optional("addonId", &P::addonId),
                          jr::optional("thumbnailUrl", &P::thumbnailUrl),
                          jr::optional("installedFile", &P::installedFile)};
    }
    static constexpr std::string_view json_name = "InstalledModpack";
};

// The name, such as "forge-47.2.0", is split by apply_loader; minecraftVersion stands in when the
// instance itself states no game version.
struct BaseModLoader {
    std::optional<std::string> name;
    std::optional<std::string> minecraftVersion;
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("name", &BaseModLoader::name),
                          jr::optional("minecraftVersion", &BaseModLoader::minecraftVersion)};
    }
    static constexpr std::string_view json_name = "BaseModLoader";
};

// The top-level object of minecraftinstance.json. The scalars are optional so that one absent key
// does not cost the whole import; read_instance chooses the fallback for each.
struct MinecraftInstance {
    std::optional<std::string> name;
    std::optional<std::string> gameVersion;
    std::optional<BaseModLoader> baseModLoader;
    std::optional<std::string> profileImagePath;
    std::optional<InstalledModpack> installedModpack;
    std::vector<InstalledAddon> installedAddons;

    static constexpr auto json_fields() {
        using M = MinecraftInstance;
        return jr::Fields{jr::optional("name", &M::name),
                          jr::optional("gameVersion", &M::gameVersion),
                          jr::optional("baseModLoader", &M::baseModLoader),
                          jr::optional("profileImagePath", &M::profileImagePath),
                          jr::optional("installedModpack", &M::installedModpack),
                          jr::optional("installedAddons", &M::installedAddons, jr::NotNullable)};
    }
    static constexpr std::string_view json_name = "MinecraftInstance";
};

// Marks a mod file that is switched off. It is cut from the declared name, and the state is kept
// in DeclaredMod::enabled instead.
constexpr std::string_view kDisabledSuffix = ".disabled";

// The loader and its version from a name such as "forge-47.2.0"; sets the outcome on the
// record and notes an unknown loader.
void apply_loader(const std::optional<BaseModLoader>& base, ExternalInstance& out) {
    auto& ref = out.instance;
    // No loader object, no name and a blank name all become the empty view, which means Vanilla
    // below.
    const std::string_view name = base && base->name ? utils::trim_space(*base->name) : std::string_view();
    if (name.empty()) {
        ref.set_loader(ModLoader::Vanilla, std::nullopt);
        return;
    }
    // Only the first dash splits, so "forge-47.2.0" gives "forge" and "47.2.0", and a version with
    // dashes of its own stays whole. Without a dash the whole text is the loader and the version
    // stays unset.
    const auto dash = name.find('-');
    const std::string_view part = dash == std::string_view::npos ? name : name.substr(0, dash);
    std::optional<std::string> version;
    if (dash != std::string_view::npos) {
        const std::string_view rest = utils::trim_space(name.substr(dash + 1));
        // A trailing dash, as in "forge-", leaves the version unset instead of storing an empty
        // string.
        if (!rest.empty()) version = std::string(rest);
    }
    const auto loader = loader_from_name(part);
    if (!loader) {
        // The full name is kept here, not just the part before the dash, so the version still
        // shows in the record and the warning.
        ref.mark_unknown_loader(std::string(name));
        out.warnings.push_back("unknown_loader:" + std::string(name));
        return;
    }
    // Vanilla has no loader version, so whatever followed the dash is dropped for it.
    ref.set_loader(*loader, *loader == ModLoader::Vanilla ? std::nullopt : version);
}

// Lists the add-ons that can be tied to a file and to a CurseForge project and file id. An add-on
// lacking one of these is skipped, so the list may be shorter than modCount, which counts every
// add-on.
std::vector<DeclaredMod> declared_mods_of(const std::vector<InstalledAddon>& addons) {
    std::vector<DeclaredMod> out;
    for (const auto& addon : addons) {
        const auto project = addon.project_id();
        if (!addon.installedFile || !project || !addon.installedFile->fileName || !addon.installedFile->id) continue;
        const InstalledFile& file = *addon.installedFile;
        std::string_view name = *file.fileName;
        // Must be taken before the loop strips the suffix. The loop also handles repeats:
        // "a.jar.disabled.disabled" becomes "a.jar" with enabled false.
        const bool disabled = name.ends_with(kDisabledSuffix);
        while (name.ends_with(kDisabledSuffix)) name.remove_suffix(kDisabledSuffix.size());
        // Checks the stripped name, because that is the one stored: "...disabled" passes through
        // the loop as "..". A set result means refusal, and only this add-on is dropped.
        if (utils::import_safety::check_content_file_name(name)) {
            LOG_WARN(T, "Ignoring CurseForge addon with unsafe file name '{}'", *file.fileName);
            continue;
        }
        DeclaredMod declared;
        declared.file_name = std::string(name);
        declared.enabled = !disabled;
        declared.curseforge = std::pair{*project, *file.id};
        declared.fingerprint = file.fileFingerprint;
        // The first entry of kind 1 ends the search, even if it has no value. An entry without
        // algo does not match.
        for (const auto& hash : file.hashes)
            if (hash.algo == 1u) {
                declared.sha1 = hash.value;
                break;
            }
        declared.download_url = file.downloadUrl;
        declared.name = file.displayName;
        if (!file.gameVersions.empty()) declared.game_versions = file.gameVersions;
        out.push_back(std::move(declared));
    }
    return out;
}

}  // namespace

// Guesses only: an unknown user folder adds nothing, and whether the paths exist is left to later
// steps.
std::vector<fs::path> CurseForgeAppAdapter::candidate_roots() const {
    std::vector<fs::path> out;
    if (folders_.home) out.push_back(*folders_.home / "curseforge" / "minecraft");
    if (folders_.documents) out.push_back(*folders_.documents / "curseforge" / "minecraft");
    return out;
}

// The instances folder alone decides, in either spelling because file systems may be
// case-sensitive. No manifest is opened here.
std::optional<LauncherRoot> CurseForgeAppAdapter::probe(const fs::path& folder) const {
    auto instances = first_existing({folder / "Instances", folder / "instances"});
    if (!instances) return std::nullopt;
    return LauncherRoot{folder, std::move(*instances), kind()};
}

Result<ExternalInstance> CurseForgeAppAdapter::read_instance(const LauncherRoot& root, const fs::path& instance_dir) const {
    const fs::path path = instance_dir / "minecraftinstance.json";
    const std::string text = TRY(read_launcher_file(path, LauncherFile::Manifest));
    const MinecraftInstance parsed = TRY(parse_manifest<MinecraftInstance>(text, path));

    ExternalInstance out;
    auto& ref = out.instance;
    // A blank name counts as missing and the folder name is used; a name with visible text is kept
    // untrimmed.
    const bool named = parsed.name && !utils::trim_space(*parsed.name).empty();
    // This replaces the whole reference, so it has to come before the lines that set single fields
    // on it.
    ref = ExternalInstanceRef::make(root, instance_dir, named ? *parsed.name : folder_name(instance_dir));
    if (parsed.gameVersion) ref.gameVersion = parsed.gameVersion;
    else if (parsed.baseModLoader && parsed.baseModLoader->minecraftVersion)
        ref.gameVersion = parsed.baseModLoader->minecraftVersion;
    // Counts every add-on in the manifest, including those declared_mods_of leaves out.
    ref.modCount = parsed.installedAddons.size();
    apply_loader(parsed.baseModLoader, out);
    // Runs after both sources of the version were tried, so the mark means that neither had one.
    if (!ref.gameVersion) ref.mark_unsupported(UnsupportedReason::NoGameVersion);

    if (parsed.profileImagePath && !utils::trim_space(*parsed.profileImagePath).empty()) {
        const fs::path picture(*parsed.profileImagePath);
        // The manifest may name any path on the disk, so a picture is considered only under the
        // launcher root or the instance folder.
        if (starts_with_components(picture, root.root) || starts_with_components(picture, instance_dir))
            out.icon = first_icon({picture}, {root.root, instance_dir});
    }
    // The modpack's thumbnail is used only when no local picture was found, and only with an https
    // address. The address is stored, not fetched here.
    if (!out.icon && parsed.installedModpack && parsed.installedModpack->thumbnailUrl &&
        parsed.installedModpack->thumbnailUrl->starts_with("https://"))
        out.icon = IconRef{IconRef::Url{*parsed.installedModpack->thumbnailUrl}};

    out.game_dir = instance_dir;
    out.declared_mods = declared_mods_of(parsed.installedAddons);
    if (parsed.installedModpack)
        if (const auto project = parsed.installedModpack->project_id()) {
            // The file id is optional: a pack with a project id but no installed file is still
            // recorded, while one without a project id leaves managed_pack unset.
            std::optional<std::uint32_t> file;
            if (parsed.installedModpack->installedFile) file = parsed.installedModpack->installedFile->id;
            out.managed_pack = ManagedPackRef{ManagedPackRef::CurseForge{*project, file}};
        }
    return out;
}

}  // namespace state::launcher_import::adapters
