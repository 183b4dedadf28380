#pragma once
// The vocabulary of the import from other launchers: which launchers there are, a launcher
// folder found on the machine, one instance as listed and as read in full (its declared mods,
// picture and modpack), the folder groups the user chose, and the record of provenance a
// profile made by an import carries. Records that cross the command boundary are JSON with
// camelCase keys.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "state/profiles/profile_state.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"

namespace state::launcher_import {

using profile_state::ModLoader;

// In this order; the serialised names (command arguments and answers) and the as_str
// identifiers (provenance record, one error text) differ for four of them, and both stay.
enum class ExternalLauncher { PrismLauncher, MultiMc, AtLauncher, GdLauncher, CurseForge, VanillaLauncher, ModrinthApp };

std::string_view as_str(ExternalLauncher launcher);
std::string_view display_name(ExternalLauncher launcher);
// The profile group an import from this launcher goes to unless the user names one.
std::string_view default_group(ExternalLauncher launcher);

// A folder an adapter recognised as this launcher's data folder.
struct LauncherRoot {
    std::filesystem::path root;           // as probed, not made canonical
    std::filesystem::path instances_dir;  // where the instance folders are
    ExternalLauncher launcher = ExternalLauncher::PrismLauncher;
};

struct DetectedLauncher {
    ExternalLauncher launcher = ExternalLauncher::PrismLauncher;
    std::string displayName;
    std::string root;
    std::string instancesDir;
    std::uint64_t instanceCount = 0;
    bool autoDetected = false;

    static constexpr auto json_fields() {
        using D = DetectedLauncher;
        return jr::Fields{jr::required("launcher", &D::launcher),         jr::required("displayName", &D::displayName),
                          jr::required("root", &D::root),                 jr::required("instancesDir", &D::instancesDir),
                          jr::required("instanceCount", &D::instanceCount), jr::required("autoDetected", &D::autoDetected)};
    }
    static constexpr std::string_view json_name = "DetectedLauncher";
};

enum class UnsupportedReason { NoGameVersion, UnknownLoader, Unreadable, NoGameDirectory };

// One instance as listed.
struct ExternalInstanceRef {
    ExternalLauncher launcher = ExternalLauncher::PrismLauncher;
    std::string root;
    std::string instanceDir;
    std::string folderName;
    std::string name;
    std::optional<std::string> gameVersion;
    std::string loader = "vanilla";
    std::optional<std::string> loaderVersion;
    std::optional<utils::Instant> lastPlayed;
    std::optional<std::uint64_t> modCount;
    std::optional<std::string> iconPath;
    std::optional<UnsupportedReason> unsupported;
    // The loader as the other launcher names it, when it is none this launcher knows.
    std::optional<std::string> unknownLoader;

    // "launcher" and "root" from the launcher folder, the folder's text and last name, the
    // name as given, loader "vanilla", every optional field absent.
    static ExternalInstanceRef make(const LauncherRoot& root, const std::filesystem::path& instance_dir,
                                    std::string name);
    void set_loader(ModLoader loader, std::optional<std::string> version);
    // "loader" read as a ModLoader in any letter case; vanilla when it names none.
    ModLoader loader_kind() const;
    // Sets "unsupported" when it is still empty.
    void mark_unsupported(UnsupportedReason reason);
    // A loader this launcher does not know: listed by its own name and unsupported; the loader
    // stays vanilla.
    void mark_unknown_loader(std::string name);

    static constexpr auto json_fields() {
        using R = ExternalInstanceRef;
        return jr::Fields{jr::required("launcher", &R::launcher),       jr::required("root", &R::root),
                          jr::required("instanceDir", &R::instanceDir), jr::required("folderName", &R::folderName),
                          jr::required("name", &R::name),               jr::optional("gameVersion", &R::gameVersion),
                          jr::required("loader", &R::loader),           jr::optional("loaderVersion", &R::loaderVersion),
                          jr::optional("lastPlayed", &R::lastPlayed),   jr::optional("modCount", &R::modCount),
                          jr::optional("iconPath", &R::iconPath),       jr::optional("unsupported", &R::unsupported),
                          jr::optional("unknownLoader", &R::unknownLoader, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "ExternalInstanceRef";
};

// Where an instance's picture comes from: a local file (its real path, checked to lie in
// the folders the launcher's adapter allows) or an https address.
struct IconRef {
    struct File {
        std::filesystem::path path;
    };
    struct Url {
        std::string url;
    };
    std::variant<File, Url> value;

    // The file's path as text; none for an address.
    std::optional<std::string> file_path() const;
};

// The modpack an instance was installed from, as the other launcher recorded it.
struct ManagedPackRef {
    struct Modrinth {
        std::string project_id;
        std::optional<std::string> version_id;
    };
    struct CurseForge {
        std::uint32_t project_id = 0;
        std::optional<std::uint32_t> file_id;
    };
    std::variant<Modrinth, CurseForge> value;
};

// One mod file the other launcher's own records declare.
struct DeclaredMod {
    std::string file_name;  // its name in the mods folder (without ".disabled")
    bool enabled = true;
    std::optional<std::pair<std::string, std::string>> modrinth;        // project id, version id
    std::optional<std::pair<std::uint32_t, std::uint32_t>> curseforge;  // project id, file id
    std::optional<std::uint64_t> fingerprint;
    std::optional<std::string> name;
    std::optional<std::string> sha1;
    std::optional<std::string> download_url;
    std::optional<std::vector<std::string>> game_versions;
};

// One instance read in full by its adapter; never serialised as a whole.
struct ExternalInstance {
    ExternalInstanceRef instance;
    std::optional<IconRef> icon;
    std::filesystem::path game_dir;  // holds mods, config, saves ...; may be the instance folder
    std::vector<DeclaredMod> declared_mods;
    std::vector<std::string> launch_args;
    std::vector<std::string> warnings;  // "unknown_loader:<name>" and the like
    std::optional<std::string> java_path;
    std::optional<std::string> jvm_args;
    std::optional<ManagedPackRef> managed_pack;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> memory;  // minimum, maximum heap in MB
};

// The folder groups chosen for an import. Every key may be left out; an array of up to
// eight booleans in this order is read as well.
struct ImportSelection {
    bool mods = true;
    bool config = true;
    bool options = true;
    bool saves = true;
    bool resourcepacks = true;
    bool shaderpacks = true;
    bool screenshots = false;
    bool allowExecutableContent = false;

    static constexpr auto json_fields() {
        using S = ImportSelection;
        constexpr auto on = jr::DefaultWith([] { return true; });
        return jr::Fields{jr::optional("mods", &S::mods, on),
                          jr::optional("config", &S::config, on),
                          jr::optional("options", &S::options, on),
                          jr::optional("saves", &S::saves, on),
                          jr::optional("resourcepacks", &S::resourcepacks, on),
                          jr::optional("shaderpacks", &S::shaderpacks, on),
                          jr::optional("screenshots", &S::screenshots),
                          jr::optional("allowExecutableContent", &S::allowExecutableContent)};
    }
    static constexpr std::string_view json_name = "ImportSelection";
};

inline constexpr std::string_view kImportedFromKey = "imported_from";

// The provenance record of a profile made by an import (extra field "imported_from").
struct ImportedFrom {
    std::string kind = "external_launcher";
    std::string launcher;  // as_str of the launcher
    std::string launcherDisplayName;
    std::string instanceName;
    std::string instanceDir;
    utils::Instant importedAt;
    std::int64_t schema = 1;
    std::uint64_t identifiedMods = 0;
    std::uint64_t localMods = 0;
    // Files of the instance left out because their names cannot be used here.
    std::optional<std::vector<std::string>> leftOut;

    static constexpr auto json_fields() {
        using F = ImportedFrom;
        return jr::Fields{jr::required("kind", &F::kind),
                          jr::required("launcher", &F::launcher),
                          jr::required("launcherDisplayName", &F::launcherDisplayName),
                          jr::required("instanceName", &F::instanceName),
                          jr::required("instanceDir", &F::instanceDir),
                          jr::required("importedAt", &F::importedAt),
                          jr::required("schema", &F::schema),
                          jr::required("identifiedMods", &F::identifiedMods),
                          jr::required("localMods", &F::localMods),
                          jr::optional("leftOut", &F::leftOut, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "ImportedFrom";
};

// The last component of the path as text (bytes that are not UTF-8 become U+FFFD); empty
// when the path has none ("/", "..").
std::string folder_name(const std::filesystem::path& path);

}  // namespace state::launcher_import

namespace utils::json_record {

template <>
struct EnumNames<state::launcher_import::ExternalLauncher> {
    using E = state::launcher_import::ExternalLauncher;
    static constexpr std::array values = {
        std::pair{E::PrismLauncher, std::string_view("prism_launcher")},
        std::pair{E::MultiMc, std::string_view("multi_mc")},
        std::pair{E::AtLauncher, std::string_view("at_launcher")},
        std::pair{E::GdLauncher, std::string_view("gd_launcher")},
        std::pair{E::CurseForge, std::string_view("curse_forge")},
        std::pair{E::VanillaLauncher, std::string_view("vanilla_launcher")},
        std::pair{E::ModrinthApp, std::string_view("modrinth_app")},
    };
};

template <>
struct EnumNames<state::launcher_import::UnsupportedReason> {
    using E = state::launcher_import::UnsupportedReason;
    static constexpr std::array values = {
        std::pair{E::NoGameVersion, std::string_view("no_game_version")},
        std::pair{E::UnknownLoader, std::string_view("unknown_loader")},
        std::pair{E::Unreadable, std::string_view("unreadable")},
        std::pair{E::NoGameDirectory, std::string_view("no_game_directory")},
    };
};

}  // namespace utils::json_record
