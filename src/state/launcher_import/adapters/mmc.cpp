/*
 * Reads instances of Prism Launcher and MultiMC, with one adapter class serving both through the
 * configuration file name and kind it is built with. Probing reads the launcher's configuration to
 * find the instances folder and keeps that folder inside the launcher root. Reading an instance
 * needs both instance.cfg, for settings, and mmc-pack.json, whose components give the game version
 * and the loader. If either file fails, the read ends with an error; a missing game version, an
 * unknown loader or a missing game folder is marked on the record instead.
 */
#include "state/launcher_import/adapters/mmc.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/launcher_import/cfg.hpp"
#include "state/launcher_import/icon.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"
#include "utils/import_safety.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import::adapters {

namespace fs = std::filesystem;
using profile_state::ModLoader;

namespace {

constexpr std::string_view T = "launcher_import::adapters::mmc";

// One part of an instance, named by its uid. An absent uid leaves the empty string, which
// helper_component accepts, so such an entry is not taken for an unknown loader.
struct MmcComponent {
    std::string uid;
    std::optional<std::string> version;
    jr::Json cachedName;  // the name the other launcher shows, read whatever it holds

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("uid", &MmcComponent::uid, jr::NotNullable),
                          jr::optional("version", &MmcComponent::version),
                          jr::optional("cachedName", &MmcComponent::cachedName)};
    }
    static constexpr std::string_view json_name = "MmcComponent";
};

// The content of mmc-pack.json. An empty component list still parses; the instance then comes out
// as Vanilla and is marked as having no game version.
struct MmcPack {
    std::vector<MmcComponent> components;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("components", &MmcPack::components, jr::NotNullable)};
    }
    static constexpr std::string_view json_name = "MmcPack";
};

// Icon keys that name a picture built into the launcher, not a file.
constexpr std::string_view kBuiltInIcons[] = {"default", "flame", "fabric", "forge", "neoforge", "quilt"};

// "net.minecraft" aside, the loader a component uid names.
std::optional<ModLoader> loader_of_uid(std::string_view uid) {
    // Trimming and lowercasing make the match tolerant: " Net.MinecraftForge " still gives Forge.
    const std::string key = utils::ascii_lowercase(utils::trim_space(uid));
    if (key == "net.neoforged") return ModLoader::NeoForge;
    if (key == "net.minecraftforge") return ModLoader::Forge;
    if (key == "net.fabricmc.fabric-loader") return ModLoader::Fabric;
    if (key == "org.quiltmc.quilt-loader") return ModLoader::Quilt;
    return std::nullopt;
}

// The components an instance holds beside its loader: the game, its libraries, the loaders'
// mappings and jar mods. Any other one is a loader of its own.
bool helper_component(std::string_view uid) {
    // The last two tests are prefix matches, since jar mods carry a varying tail after the prefix.
    // A uid missing from this list and from loader_of_uid makes the instance count as having an
    // unknown loader.
    const std::string key = utils::ascii_lowercase(utils::trim_space(uid));
    return key.empty() || key == "net.minecraft" || key == "org.lwjgl" || key == "org.lwjgl3" ||
           key == "net.fabricmc.intermediary" || key == "org.quiltmc.hashed" || key.starts_with("org.multimc.jarmod.") ||
           key.starts_with("custom.jarmod");
}

// A signed decimal 64-bit number with an optional sign and digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One sign is already gone, so this refuses a lone "-" and a doubled sign such as "--5".
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    auto magnitude = utils::parse_integer<std::uint64_t>(text);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive: 9223372036854775808 is
        // accepted after a minus sign, 9223372036854775809 is not.
        if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // Negating in unsigned arithmetic wraps instead of overflowing, so even the lowest 64-bit
        // value converts: a magnitude of 5 wraps to 2^64 - 5 and becomes -5.
        return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

// The folder with the game's files: "minecraft", else ".minecraft", each only when it is a
// folder staying inside the instance; else the instance folder itself.
std::optional<fs::path> resolve_game_dir(const fs::path& instance_dir) {
    for (const char* name : {"minecraft", ".minecraft"})
        if (is_dir_within(instance_dir / name, instance_dir)) return instance_dir / name;
    if (is_dir(instance_dir)) return instance_dir;
    // Reached only when the instance folder itself is not a directory; read_instance then marks
    // the instance unsupported.
    return std::nullopt;
}

// The modpack an instance came from. The ManagedPack flag, an id and a known type are all
// required; without one of them there is no reference.
std::optional<ManagedPackRef> managed_pack_of(const CfgFile& cfg) {
    if (!cfg.is_set("ManagedPack")) return std::nullopt;
    const auto id = cfg.get_non_empty("ManagedPackID");
    if (!id) return std::nullopt;
    const std::string type = utils::ascii_lowercase(cfg.get_non_empty("ManagedPackType").value_or(""));
    const auto version = cfg.get_non_empty("ManagedPackVersionID");
    if (type == "modrinth") return ManagedPackRef{ManagedPackRef::Modrinth{*id, version}};
    if (type == "flame") {
        // CurseForge ids are numbers. A project id that does not parse drops the whole reference,
        // while a bad version id only leaves the file unset.
        const auto project = utils::parse_u32(*id);
        if (!project) return std::nullopt;
        std::optional<std::uint32_t> file;
        if (version) file = utils::parse_u32(*version);
        return ManagedPackRef{ManagedPackRef::CurseForge{*project, file}};
    }
    return std::nullopt;
}

}  // namespace

// Works on the path text alone, so the folders need not exist and links are not followed. For the
// folder "/a/b", the path "/a/b/../c" becomes "/a/c" and is refused.
bool stays_inside(const fs::path& instances, const fs::path& folder) {
    auto normal = [](const fs::path& p) {
        std::vector<fs::path> kept;
        fs::path root = p.root_path();
        // The root is kept apart from the pieces, so ".." cannot remove it.
        for (const auto& piece : p.relative_path()) {
            if (piece.empty() || piece == ".") continue;
            if (piece == "..") {
                // With nothing left to remove, ".." is dropped: "/../x" becomes "/x".
                if (!kept.empty()) kept.pop_back();
                continue;
            }
            kept.push_back(piece);
        }
        for (const auto& piece : kept) root /= piece;
        return root;
    };
    return starts_with_components(normal(instances), normal(folder));
}

MmcAdapter::MmcAdapter(UserFolders folders, std::string cfg_file, ExternalLauncher kind)
    : folders_(std::move(folders)), cfg_file_(std::move(cfg_file)), kind_(kind) {}

std::vector<fs::path> MmcAdapter::candidate_roots() const {
    std::vector<fs::path> out;
    const auto& data = folders_.data;
    const auto& home = folders_.home;
    // Prism returns early, so the MultiMC guesses below are not mixed into its list.
    if (kind_ == ExternalLauncher::PrismLauncher) {
        if (data) out.push_back(*data / "PrismLauncher");
        if (home) {
            // The data folder of the Flatpak package, which lies outside the usual data folder.
            out.push_back(*home / ".var" / "app" / "org.prismlauncher.PrismLauncher" / "data" / "PrismLauncher");
            out.push_back(*home / ".local" / "share" / "PrismLauncher");
        }
        return out;
    }
    if (data) {
        out.push_back(*data / "multimc");
        out.push_back(*data / "MultiMC");
    }
    if (home) {
        out.push_back(*home / "MultiMC");
        out.push_back(*home / "Desktop" / "MultiMC");
        out.push_back(*home / "Downloads" / "MultiMC");
        out.push_back(*home / "Applications" / "MultiMC.app" / "Data");
    }
    // These two fixed paths are added without a platform check and even when no user folder is
    // known.
    out.emplace_back("/Applications/MultiMC.app/Data");
    out.emplace_back("C:\\MultiMC");
    if (folders_.program_files) out.push_back(*folders_.program_files / "MultiMC");
    if (folders_.program_files_x86) out.push_back(*folders_.program_files_x86 / "MultiMC");
    return out;
}

// The configuration file must exist and be readable as one. A failure to read it means "not this
// launcher" and is not reported as an error.
std::optional<LauncherRoot> MmcAdapter::probe(const fs::path& folder) const {
    const fs::path cfg_path = folder / cfg_file_;
    if (!path_exists(cfg_path)) return std::nullopt;
    auto cfg = read_cfg(cfg_path);
    if (!cfg) return std::nullopt;
    // An absent or empty setting means "instances". A value starting with a slash is used as it
    // stands; others are joined to the launcher folder, so "inst" under "/p" gives "/p/inst".
    const std::string value = cfg->get_non_empty("InstanceDir").value_or("instances");
    fs::path instances = value.starts_with('/') ? fs::path(value) : folder / value;
    // A value such as "../shared" does not rule the launcher out; the default folder is used in
    // its place.
    if (!stays_inside(instances, folder)) {
        LOG_WARN(T, "Ignoring InstanceDir '{}' of '{}' because it escapes the launcher root", value,
                 utils::path_text(folder));
        instances = folder / "instances";
    }
    return LauncherRoot{folder, std::move(instances), kind_};
}

Result<ExternalInstance> MmcAdapter::read_instance(const LauncherRoot& root, const fs::path& instance_dir) const {
    const CfgFile cfg = TRY(read_cfg(instance_dir / "instance.cfg"));
    const fs::path pack_path = instance_dir / "mmc-pack.json";
    const std::string pack_text = TRY(read_launcher_file(pack_path, LauncherFile::Manifest));
    const MmcPack pack = TRY(parse_manifest<MmcPack>(pack_text, pack_path));

    ExternalInstance out;
    auto& ref = out.instance;
    // Replaces the whole reference, so it must come before the fields set below. The folder name
    // stands in for a missing or empty name.
    ref = ExternalInstanceRef::make(root, instance_dir, cfg.get_non_empty("name").value_or(folder_name(instance_dir)));
    // The setting is text in milliseconds; when it is absent or not a number, lastPlayed stays
    // unset.
    if (auto text = cfg.get("lastLaunchTime"))
        if (auto millis = parse_signed(*text)) ref.lastPlayed = instant_from_millis(*millis);

    // A later known loader overwrites an earlier one together with its version, so the two stay a
    // pair. For unknown loaders the first one is kept.
    std::optional<ModLoader> loader;
    std::optional<std::string> loader_version;
    std::optional<std::string> unknown;  // the first component that names a loader this launcher lacks
    for (const auto& component : pack.components) {
        if (utils::iequals_ascii(component.uid, "net.minecraft")) {
            ref.gameVersion = component.version;
        } else if (auto found = loader_of_uid(component.uid)) {
            loader = found;
            loader_version = component.version;
        } else if (!unknown && !helper_component(component.uid)) {
            // cachedName can hold JSON of another type, and only a string is used. A missing or
            // blank one gives way to the uid.
            const std::string name = component.cachedName.is_string() ? component.cachedName.get<std::string>() : "";
            const std::string_view shown = utils::trim_space(name);
            unknown = std::string(shown.empty() ? utils::trim_space(component.uid) : shown);
        }
    }
    // A known loader wins wherever it stands in the list, and no warning is then raised for an
    // unknown component beside it.
    if (loader) {
        ref.set_loader(*loader, loader_version);
    } else if (unknown) {
        ref.mark_unknown_loader(*unknown);
        out.warnings.push_back("unknown_loader:" + *unknown);
    } else {
        ref.set_loader(ModLoader::Vanilla, std::nullopt);
    }
    // Also catches a "net.minecraft" component that carries no version.
    if (!ref.gameVersion) ref.mark_unsupported(UnsupportedReason::NoGameVersion);

    if (auto game = resolve_game_dir(instance_dir)) {
        out.game_dir = std::move(*game);
    } else {
        ref.mark_unsupported(UnsupportedReason::NoGameDirectory);
        // game_dir is filled even here, so it is set on every record; the mark above tells that it
        // is unusable.
        out.game_dir = instance_dir;
    }

    // A path or argument text left in the file counts only while its override flag is set.
    if (cfg.is_set("OverrideJavaLocation")) out.java_path = cfg.get_non_empty("JavaPath");
    if (cfg.is_set("OverrideJavaArgs")) out.jvm_args = cfg.get_non_empty("JvmArgs");

    if (auto key = cfg.get_non_empty("iconKey")) {
        const bool built_in = std::find(std::begin(kBuiltInIcons), std::end(kBuiltInIcons), *key) != std::end(kBuiltInIcons);
        // Built-in icons have no file to look for. Other keys become part of a path, so one that
        // is not a plain file component is passed over.
        if (!built_in && utils::import_safety::safe_file_component(*key)) {
            std::vector<fs::path> candidates;
            // The key carries no extension, so each known one is tried under the launcher's icons
            // folder: "cat" gives "cat.png", then "cat.jpg" and so on.
            for (const char* ext : {"png", "jpg", "jpeg", "ico", "svg"})
                candidates.push_back(root.root / "icons" / (*key + "." + ext));
            out.icon = first_icon(candidates, {root.root});
        }
    }

    out.managed_pack = managed_pack_of(cfg);
    if (cfg.is_set("OverrideMemory")) {
        const auto min = cfg.get_u32("MinMemAlloc");
        const auto max = cfg.get_u32("MaxMemAlloc");
        // Half a pair is dropped: memory is set only when both limits parse.
        if (min && max) out.memory = std::pair{*min, *max};
    }
    return out;
}

}  // namespace state::launcher_import::adapters
