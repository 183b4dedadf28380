#pragma once
// The profile record and its sub-records: one game instance with its settings, mods,
// pictures, modpack origin and curated-pack markers, and the small operations on them.
// Each record has exactly one JSON form, shared by the command answers, profile files, the
// standard-profile catalogue and the database columns.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "integrations/unified_mod.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"
#include "utils/mod_cache.hpp"
#include "base/uuid.hpp"

namespace state::profile_state {

// Keys of a JSON object that are not fields of the record, kept with their values. The map
// keeps them in ascending key order, and nested objects sort their keys too.
using ExtraKeys = std::map<std::string, nlohmann::json>;

// ---------------------------------------------------------------------------------------
// Loader, install state, curated-pack markers

enum class ModLoader { Vanilla, Forge, Fabric, Quilt, NeoForge };

// "vanilla", "forge", "fabric", "quilt", "neoforge".
std::string_view as_str(ModLoader loader);
// "Vanilla", "Forge", "Fabric", "Quilt", "NeoForge" (log lines).
std::string_view debug_name(ModLoader loader);
// A loader name from plain text in any letter case (full Unicode lower-casing, no trimming);
// otherwise Other "Invalid mod loader: <text as given>".
Result<ModLoader> mod_loader_from_str(std::string_view text);

enum class ProfileState { NotInstalled, Installing, Installed, Running, Error };

std::string_view as_str(ProfileState state);

struct TandelInformation {
    bool keep_local_assets = false;
    bool is_experimental = false;
    bool copy_initial_mc_data = true;
    bool is_main_version = false;

    bool operator==(const TandelInformation&) const = default;

    static constexpr std::string_view json_name = "TandelInformation";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("keep_local_assets", &TandelInformation::keep_local_assets, jr::NotNullable),
                          jr::optional("is_experimental", &TandelInformation::is_experimental, jr::NotNullable),
                          jr::optional("copy_initial_mc_data", &TandelInformation::copy_initial_mc_data, jr::NotNullable,
                                       jr::DefaultWith([] { return true; })),
                          jr::optional("is_main_version", &TandelInformation::is_main_version, jr::NotNullable)};
    }
};

// One mod of a curated pack switched off in a profile, for one game version and loader.
struct TandelModIdentifier {
    std::string pack_id;
    std::string mod_id;
    std::string game_version;
    ModLoader loader = ModLoader::Vanilla;

    bool operator==(const TandelModIdentifier&) const = default;

    static constexpr std::string_view json_name = "TandelModIdentifier";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("pack_id", &TandelModIdentifier::pack_id),
                          jr::required("mod_id", &TandelModIdentifier::mod_id),
                          jr::required("game_version", &TandelModIdentifier::game_version),
                          jr::required("loader", &TandelModIdentifier::loader)};
    }
};

struct TandelModIdentifierHash {
    std::size_t operator()(const TandelModIdentifier& id) const noexcept;
};

using DisabledTandelMods = std::unordered_set<TandelModIdentifier, TandelModIdentifierHash>;

// ---------------------------------------------------------------------------------------
// Settings

struct MemorySettings {
    std::uint32_t min = 0;
    std::uint32_t max = 0;

    bool operator==(const MemorySettings&) const = default;

    static constexpr std::string_view json_name = "MemorySettings";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("min", &MemorySettings::min), jr::required("max", &MemorySettings::max)};
    }
};

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const WindowSize&) const = default;

    static constexpr std::string_view json_name = "WindowSize";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("width", &WindowSize::width), jr::required("height", &WindowSize::height)};
    }
};

// The default maximum memory in MB for a machine with `total_mb` of memory:
// below 8192 MB 2048, below 24576 MB 4096, else 6144.
std::uint32_t memory_tier_for(std::uint64_t total_mb);
// memory_tier_for(total_ram_mb()), computed once per process.
std::uint32_t default_memory_max_mb();

// A default-constructed ProfileSettings is the default of a new profile: no overrides,
// memory 1024 MB to default_memory_max_mb().
struct ProfileSettings {
    std::optional<std::string> java_path;
    bool use_custom_java_path = false;
    bool use_overwrite_loader_version = false;
    std::optional<std::string> overwrite_loader_version;
    std::map<std::string, std::string> overwrite_loader_versions;  // key: as_str(loader)
    MemorySettings memory{1024, default_memory_max_mb()};
    std::optional<WindowSize> resolution;
    bool fullscreen = false;
    std::vector<std::string> extra_game_args;
    std::optional<std::string> custom_jvm_args;
    std::optional<std::string> quick_play_path;

    bool operator==(const ProfileSettings&) const = default;

    // "overwrite_loader_versions" is left out when writing an empty map.
    static constexpr std::string_view json_name = "ProfileSettings";
    static constexpr auto json_fields() {
        using S = ProfileSettings;
        return jr::Fields{jr::optional("java_path", &S::java_path),
                          jr::optional("use_custom_java_path", &S::use_custom_java_path, jr::NotNullable),
                          jr::optional("use_overwrite_loader_version", &S::use_overwrite_loader_version, jr::NotNullable),
                          jr::optional("overwrite_loader_version", &S::overwrite_loader_version),
                          jr::optional("overwrite_loader_versions", &S::overwrite_loader_versions, jr::NotNullable),
                          jr::required("memory", &S::memory),
                          jr::optional("resolution", &S::resolution),
                          jr::optional("fullscreen", &S::fullscreen, jr::NotNullable),
                          jr::optional("extra_game_args", &S::extra_game_args, jr::NotNullable),
                          jr::optional("custom_jvm_args", &S::custom_jvm_args),
                          jr::optional("quick_play_path", &S::quick_play_path)};
    }
};

// ---------------------------------------------------------------------------------------
// Modpack origin and pictures

struct ModPackSource {
    struct Modrinth {
        std::string project_id;
        std::string version_id;
        bool operator==(const Modrinth&) const = default;
        static constexpr std::string_view json_name = "ModPackSource::Modrinth";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("project_id", &Modrinth::project_id),
                              jr::required("version_id", &Modrinth::version_id)};
        }
    };
    struct CurseForge {
        std::uint32_t project_id = 0;
        std::uint32_t file_id = 0;
        bool operator==(const CurseForge&) const = default;
        static constexpr std::string_view json_name = "ModPackSource::CurseForge";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("project_id", &CurseForge::project_id),
                              jr::required("file_id", &CurseForge::file_id)};
        }
    };
    std::variant<Modrinth, CurseForge> value;

    bool operator==(const ModPackSource&) const = default;
};

struct ModPackInfo {
    ModPackSource source;
    std::optional<std::string> file_hash;

    bool operator==(const ModPackInfo&) const = default;

    static constexpr std::string_view json_name = "ModPackInfo";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("source", &ModPackInfo::source), jr::optional("file_hash", &ModPackInfo::file_hash)};
    }
};

struct ImageSource {
    struct Url {
        std::string url;
        bool operator==(const Url&) const = default;
        static constexpr std::string_view json_name = "ImageSource::Url";
        static constexpr auto json_fields() { return jr::Fields{jr::required("url", &Url::url)}; }
    };
    struct RelativePath {  // relative to the launcher root
        std::string path;
        bool operator==(const RelativePath&) const = default;
        static constexpr std::string_view json_name = "ImageSource::RelativePath";
        static constexpr auto json_fields() { return jr::Fields{jr::required("path", &RelativePath::path)}; }
    };
    struct RelativeProfile {  // relative to the instance folder of the profile
        std::string path;
        bool operator==(const RelativeProfile&) const = default;
        static constexpr std::string_view json_name = "ImageSource::RelativeProfile";
        static constexpr auto json_fields() { return jr::Fields{jr::required("path", &RelativeProfile::path)}; }
    };
    struct AbsolutePath {
        std::string path;
        bool operator==(const AbsolutePath&) const = default;
        static constexpr std::string_view json_name = "ImageSource::AbsolutePath";
        static constexpr auto json_fields() { return jr::Fields{jr::required("path", &AbsolutePath::path)}; }
    };
    struct Base64 {
        std::string data;
        std::optional<std::string> mime_type;  // none means "image/png"
        bool operator==(const Base64&) const = default;
        // "data:<mime>;base64,<data without line feeds, carriage returns and blanks>".
        std::string data_url() const;
        static constexpr std::string_view json_name = "ImageSource::Base64";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("data", &Base64::data), jr::optional("mime_type", &Base64::mime_type)};
        }
    };
    std::variant<Url, RelativePath, RelativeProfile, AbsolutePath, Base64> value;

    bool operator==(const ImageSource&) const = default;
};

struct ProfileBanner {
    ImageSource source;

    bool operator==(const ProfileBanner&) const = default;

    static constexpr std::string_view json_name = "ProfileBanner";
    static constexpr auto json_fields() { return jr::Fields{jr::required("source", &ProfileBanner::source)}; }
};

// ---------------------------------------------------------------------------------------
// Mods

struct ModSource {
    struct Local {
        std::string file_name;
        bool operator==(const Local&) const = default;
        static constexpr std::string_view json_name = "ModSource::Local";
        static constexpr auto json_fields() { return jr::Fields{jr::required("file_name", &Local::file_name)}; }
    };
    struct Url {
        std::string url;
        std::optional<std::string> file_name;
        // The hashes a pack's index gave for the file (hex): the download is checked against
        // them. Left out of the record when none, as a source stored before them reads.
        std::optional<std::string> file_hash_sha1;
        std::optional<std::string> file_hash_sha512;
        bool operator==(const Url&) const = default;
        static constexpr std::string_view json_name = "ModSource::Url";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("url", &Url::url), jr::optional("file_name", &Url::file_name),
                              jr::optional("file_hash_sha1", &Url::file_hash_sha1, jr::SkipIfNone),
                              jr::optional("file_hash_sha512", &Url::file_hash_sha512, jr::SkipIfNone)};
        }
    };
    struct Maven {
        std::string coordinates;
        std::optional<std::string> repository_url;
        bool operator==(const Maven&) const = default;
        static constexpr std::string_view json_name = "ModSource::Maven";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("coordinates", &Maven::coordinates),
                              jr::optional("repository_url", &Maven::repository_url)};
        }
    };
    struct Embedded {
        std::string name;
        bool operator==(const Embedded&) const = default;
        static constexpr std::string_view json_name = "ModSource::Embedded";
        static constexpr auto json_fields() { return jr::Fields{jr::required("name", &Embedded::name)}; }
    };
    struct Modrinth {
        std::string project_id;
        std::string version_id;
        std::string file_name;
        std::string download_url;
        std::optional<std::string> file_hash_sha1;
        bool operator==(const Modrinth&) const = default;
        static constexpr std::string_view json_name = "ModSource::Modrinth";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("project_id", &Modrinth::project_id),
                              jr::required("version_id", &Modrinth::version_id),
                              jr::required("file_name", &Modrinth::file_name),
                              jr::required("download_url", &Modrinth::download_url),
                              jr::optional("file_hash_sha1", &Modrinth::file_hash_sha1)};
        }
    };
    struct CurseForge {
        std::string project_id;  // decimal text of the CurseForge id
        std::string file_id;
        std::string file_name;
        std::string download_url;
        std::optional<std::string> file_hash_sha1;
        std::optional<std::uint64_t> file_fingerprint;
        bool operator==(const CurseForge&) const = default;
        static constexpr std::string_view json_name = "ModSource::CurseForge";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("project_id", &CurseForge::project_id),
                              jr::required("file_id", &CurseForge::file_id),
                              jr::required("file_name", &CurseForge::file_name),
                              jr::required("download_url", &CurseForge::download_url),
                              jr::optional("file_hash_sha1", &CurseForge::file_hash_sha1),
                              jr::optional("file_fingerprint", &CurseForge::file_fingerprint)};
        }
    };
    std::variant<Local, Url, Maven, Embedded, Modrinth, CurseForge> value;

    // Same variant and every field equal, optional ones included.
    bool operator==(const ModSource&) const = default;
};

// A mod entry. Keys of its JSON object that are not fields are kept in `extra` and written
// back after the fields.
struct Mod {
    base::Uuid id = base::Uuid::new_v4();
    ModSource source;
    bool enabled = true;
    std::optional<std::string> display_name;
    std::optional<std::string> version;
    std::optional<std::vector<std::string>> game_versions;
    std::optional<std::string> file_name_override;
    std::optional<ModLoader> associated_loader;
    std::optional<std::string> modpack_origin;
    bool updates_enabled = true;
    std::vector<std::string> force_include_versions;
    ExtraKeys extra;

    bool operator==(const Mod&) const = default;

    // Whether the mod applies to `game_version`: no list or an empty list means every
    // version; otherwise an exact entry of game_versions or of force_include_versions.
    bool targets_game_version(std::string_view game_version) const;

    static constexpr std::string_view json_name = "Mod";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("id", &Mod::id, jr::NotNullable, jr::DefaultWith([] { return base::Uuid::new_v4(); })),
                          jr::required("source", &Mod::source),
                          jr::required("enabled", &Mod::enabled),
                          jr::optional("display_name", &Mod::display_name),
                          jr::optional("version", &Mod::version),
                          jr::optional("game_versions", &Mod::game_versions),
                          jr::optional("file_name_override", &Mod::file_name_override),
                          jr::optional("associated_loader", &Mod::associated_loader),
                          jr::optional("modpack_origin", &Mod::modpack_origin),
                          jr::optional("updates_enabled", &Mod::updates_enabled, jr::NotNullable,
                                       jr::DefaultWith([] { return true; })),
                          jr::optional("force_include_versions", &Mod::force_include_versions, jr::NotNullable)};
    }
};

// Log renderings: the record's or variant's name followed by its fields by key, such as
// `Modrinth { project_id: "AANobbMI", version_id: "v1", ... }`.
std::string debug_string(const MemorySettings& memory);
std::string debug_string(const ProfileSettings& settings);
std::string debug_string(const ModPackSource& source);
std::string debug_string(const ImageSource& source);
std::string debug_string(const ModSource& source);

// The file name of the mod in the mods folder and the mod cache (file_name_override is
// not consulted). Fails for unsafe names, a Url without file name, Maven and Embedded.
Result<std::string> get_profile_mod_filename(const ModSource& source);
// The mod cache key of a downloaded mod (Modrinth, CurseForge, URL): its file name, the
// SHA-1 its source knows, and its download address. Fails like get_profile_mod_filename.
Result<utils::mod_cache::ModCacheKey> get_profile_mod_cache_key(const ModSource& source);

// ("modrinth" or "curseforge", project id) for platform mods; borrows from `mod`.
std::optional<std::pair<std::string_view, std::string_view>> mod_project_key(const Mod& mod);

// (platform, project id, version or file id) for platform mods.
std::optional<std::tuple<integrations::unified_mod::ModPlatform, std::string, std::string>> mod_platform_ids(
    const Mod& mod);

// Position of the first platform mod whose project id is `project_id` (either platform).
std::optional<std::size_t> find_mod_by_project_id(const std::vector<Mod>& mods, std::string_view project_id);

// ---------------------------------------------------------------------------------------
// The profile

struct Profile {
    base::Uuid id = base::Uuid::new_v4();
    std::string name;
    std::string path;  // relative to default_profile_path(); checked where it is used
    std::string game_version;
    ModLoader loader = ModLoader::Vanilla;
    std::optional<std::string> loader_version;
    utils::Instant created{};
    std::optional<utils::Instant> last_played;
    ProfileSettings settings;
    ProfileState state = ProfileState::NotInstalled;
    std::vector<Mod> mods;
    std::optional<std::string> selected_tandel_pack_id;
    DisabledTandelMods disabled_tandel_mods_detailed;
    std::optional<base::Uuid> source_standard_profile_id;
    std::optional<std::string> group;
    bool use_shared_minecraft_folder = false;
    bool is_standard_version = false;
    std::optional<std::string> description;
    std::optional<ProfileBanner> banner;
    std::optional<ProfileBanner> background;
    std::optional<TandelInformation> tandel_information;
    std::optional<ModPackInfo> modpack_info;
    std::optional<base::Uuid> preferred_account_id;
    std::uint64_t playtime_seconds = 0;
    std::vector<base::Uuid> sync_pack_ids;
    ExtraKeys extra;

    bool operator==(const Profile&) const = default;

    // The curated pack that applies: none without a selection, else its rollout alias or
    // the selection itself.
    std::optional<std::string> effective_tandel_pack_id() const;
    // extra "game" is exactly the JSON string "vantor".
    bool is_vantor() const;
    // The group "server" or "modpacks" (any letter case) never shares; otherwise the flag.
    bool should_use_shared_minecraft_folder() const;

    // Keys that are not among these go to `extra` and are written after them.
    static constexpr std::string_view json_name = "Profile";
    static constexpr auto json_fields() {
        using P = Profile;
        return jr::Fields{
            jr::optional("id", &P::id, jr::NotNullable, jr::DefaultWith([] { return base::Uuid::new_v4(); })),
            jr::required("name", &P::name),
            jr::required("path", &P::path),
            jr::required("game_version", &P::game_version),
            jr::required("loader", &P::loader),
            jr::optional("loader_version", &P::loader_version),
            jr::optional("created", &P::created, jr::NotNullable),
            jr::optional("last_played", &P::last_played),
            jr::optional("settings", &P::settings, jr::NotNullable),
            jr::optional("state", &P::state, jr::NotNullable),
            jr::optional("mods", &P::mods, jr::NotNullable),
            jr::optional("selected_tandel_pack_id", &P::selected_tandel_pack_id),
            jr::optional("disabled_tandel_mods_detailed", &P::disabled_tandel_mods_detailed, jr::NotNullable),
            jr::optional("source_standard_profile_id", &P::source_standard_profile_id),
            jr::optional("group", &P::group),
            jr::optional("use_shared_minecraft_folder", &P::use_shared_minecraft_folder, jr::NotNullable),
            jr::optional("is_standard_version", &P::is_standard_version, jr::NotNullable),
            jr::optional("description", &P::description),
            jr::optional("banner", &P::banner),
            jr::optional("background", &P::background),
            jr::optional("tandel_information", &P::tandel_information),
            jr::optional("modpack_info", &P::modpack_info),
            jr::optional("preferred_account_id", &P::preferred_account_id),
            jr::optional("playtime_seconds", &P::playtime_seconds, jr::NotNullable),
            jr::optional("sync_pack_ids", &P::sync_pack_ids, jr::NotNullable)};
    }
};

// The in-memory value shape of a profile: one object whose keys (fields and extra keys
// together) are in ascending order. Same content as the compact and pretty texts.
nlohmann::json to_sorted_value(const Profile& profile);

// The folder that holds all instance folders: "profiles" in the custom game directory when
// one is configured, else in the launcher root.
std::filesystem::path default_profile_path();

// The file-name sanitiser of profile folders and group folders: removes / ? < > \ : * | "
// and the control characters U+0000-U+001F and U+0080-U+009F, empties a text of dots only,
// and cuts to at most 255 bytes on a character boundary.
std::string sanitize_file_name(std::string_view name);

// The first two and the last two of the 32 hex digits of the id ("1a89").
std::string short_id(const base::Uuid& id);

// Whether `group` names the client group: "tdx", "tandelclient" or "tandel client" in any
// letter case.
bool is_client_group(std::string_view group);

}  // namespace state::profile_state

// ---------------------------------------------------------------------------------------
// JSON forms of the types above that a plain field list does not describe.

namespace utils::json_record {

template <>
struct EnumNames<state::profile_state::ModLoader> {
    using L = state::profile_state::ModLoader;
    static constexpr std::array values = {std::pair{L::Vanilla, std::string_view("vanilla")},
                                          std::pair{L::Forge, std::string_view("forge")},
                                          std::pair{L::Fabric, std::string_view("fabric")},
                                          std::pair{L::Quilt, std::string_view("quilt")},
                                          std::pair{L::NeoForge, std::string_view("neoforge")}};
};

template <>
struct EnumNames<state::profile_state::ProfileState> {
    using S = state::profile_state::ProfileState;
    static constexpr std::array values = {std::pair{S::NotInstalled, std::string_view("not_installed")},
                                          std::pair{S::Installing, std::string_view("installing")},
                                          std::pair{S::Installed, std::string_view("installed")},
                                          std::pair{S::Running, std::string_view("running")},
                                          std::pair{S::Error, std::string_view("error")}};
};

namespace ext {
template <>
struct TaggedUnion<state::profile_state::ModPackSource> {
    static constexpr std::string_view tag_key = "source";
    static constexpr std::string_view name = "ModPackSource";
    static constexpr std::array<std::string_view, 2> tags = {"modrinth", "curse_forge"};
};
template <>
struct TaggedUnion<state::profile_state::ImageSource> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "ImageSource";
    static constexpr std::array<std::string_view, 5> tags = {"url", "relativePath", "relativeProfile", "absolutePath",
                                                             "base64"};
};
template <>
struct TaggedUnion<state::profile_state::ModSource> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "ModSource";
    static constexpr std::array<std::string_view, 6> tags = {"local", "url", "maven", "embedded", "modrinth",
                                                             "curse_forge"};
};
}  // namespace ext

// Any JSON value, kept with its object keys in ascending order.
template <>
struct Codec<nlohmann::json> {
    static Result<nlohmann::json> read(const Json& v, ReadContext& ctx);
    static Json write(const nlohmann::json& v);
};

// An array in no fixed order; equal members collapse into one.
template <>
struct Codec<state::profile_state::DisabledTandelMods> {
    static Result<state::profile_state::DisabledTandelMods> read(const Json& v, ReadContext& ctx);
    static Json write(const state::profile_state::DisabledTandelMods& v);
};

#define TDX_PROFILE_CODEC(T)                                          \
    template <>                                                       \
    struct Codec<T> {                                                 \
        static Result<T> read(const Json& v, ReadContext& ctx);       \
        static Json write(const T& v);                                \
    }
TDX_PROFILE_CODEC(state::profile_state::ModPackSource);
TDX_PROFILE_CODEC(state::profile_state::ImageSource);
TDX_PROFILE_CODEC(state::profile_state::ModSource);
TDX_PROFILE_CODEC(state::profile_state::ModPackInfo);      // array form: both elements required
TDX_PROFILE_CODEC(state::profile_state::ProfileSettings);  // empty map not written
TDX_PROFILE_CODEC(state::profile_state::Mod);              // objects only; keeps unknown keys
TDX_PROFILE_CODEC(state::profile_state::Profile);          // objects only; keeps unknown keys
#undef TDX_PROFILE_CODEC

}  // namespace utils::json_record

// ---------------------------------------------------------------------------------------
// The profile manager: every user profile while the program runs, in one map that all
// readers copy out of and all changes go through; each change is then persisted for that
// one profile. Lock order: load_lock / save_lock first, then transient_ids, then profiles,
// then persisted_hashes; the last three are held only while copying in or out.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "state/db.hpp"
#include "state/post_init.hpp"
#include "utils/backup_utils.hpp"
#include "utils/runtime.hpp"

namespace state {
class TandelVersionManager;
}  // namespace state

namespace state::profile_store {
class ProfileStore;
struct ImportReport;
}  // namespace state::profile_store

namespace state::profile_state {

using ProfileMap = std::unordered_map<base::Uuid, Profile>;

// The profile map and the lock that guards it, shared by handle.
struct ProfileTable {
    mutable std::shared_mutex mutex;
    ProfileMap map;
};

struct TransientIds {
    mutable std::shared_mutex mutex;
    std::unordered_set<base::Uuid> ids;
};

struct PersistedHashes {
    std::mutex mutex;
    std::unordered_map<base::Uuid, std::uint64_t> map;
};

// One backup of the profile list, as the backup listing answers it.
struct ProfileBackupInfo {
    std::string path;
    std::int64_t backup_time = 0;
    std::uint64_t file_size = 0;
    std::uint64_t profile_count = 0;
};

struct ProfileStoreStatus {
    std::int64_t profile_count = 0;
    std::int64_t mod_count = 0;
    bool legacy_json_available = false;
};

// The profile migrations run on every load: they change the loaded map in place and give
// back the ids of the profiles they changed.
using MigrateProfilesFn = std::function<std::vector<base::Uuid>(ProfileMap&)>;

// The content hash of a profile: SipHash-1-3 (zero keys) over the compact text of its
// canonical value followed by one 0xFF byte. Lives only within one run.
Result<std::uint64_t> content_hash(const Profile& profile);

// "profiles.json" -> "profiles.json.migrated".
std::filesystem::path migrated_json_path(const std::filesystem::path& profiles_path);

// A profile that lives only in memory: transient, under "tandelclient/temp/", or a standard
// version that is not an editable copy.
bool should_persist(const Profile& profile, const std::unordered_set<base::Uuid>& transient_ids);

class ProfileManager : public PostInitializationHandler {
public:
    // `profiles_path`: "profiles.json" in the launcher root. `db` and `store_db` are the
    // state's database slot (the store reaches the tables through the same slot).
    ProfileManager(std::filesystem::path profiles_path, db::SharedDb db, db::SharedDb store_db);
    ~ProfileManager() override;

    // ---- persistence, start-up and the store commands --------------------------------

    // Start-up: backs up the legacy list, snapshots on a new program version, takes the legacy
    // list over once, runs the first load, syncs the standard copies and starts the clean-up.
    Result<void> on_state_ready(const AppHandle& app) override;

    // Loads the store into the map once (under load_lock). After a failed reload following a
    // restore or re-import, the next call loads again and allows saves once it has adopted.
    Result<void> ensure_profiles_loaded();
    // The load itself; the caller holds load_lock.
    Result<void> load_profiles_once();

    // Persists the profile with that id as the map holds it now; nothing when it is absent,
    // not persisted or unchanged since its last write.
    Result<void> save_profile(const base::Uuid& profile_id);
    // Writes only the named mods of the profile (with their positions) in one transaction.
    Result<void> save_mods(const base::Uuid& profile_id, const std::vector<base::Uuid>& mod_ids);
    // The next save_profile of the profile writes it even when unchanged.
    void forget_persisted(const base::Uuid& profile_id);
    // Writes some rows of one profile directly (play time, mod flags) in step with the
    // whole-profile saves, so that no save of an older copy writes the old values back: under
    // save_lock, `change` to the record in the map (when it is there), then `write` on the
    // store, then the remembered hash is forgotten. A failed write keeps the change in memory.
    Result<void> write_profile_rows(const base::Uuid& profile_id, const std::function<void(Profile&)>& change,
                                    const std::function<Result<void>(const profile_store::ProfileStore&)>& write);
    // The play time of a game: added in memory (stopping at the largest value) and in the store.
    Result<void> add_playtime(const base::Uuid& profile_id, std::uint64_t seconds);
    // The play time of one game session, once (see ProfileStore::add_session_playtime): true
    // when added now, false when an earlier try counted it. When the store cannot be written the
    // addition is kept in memory, as add_playtime keeps it.
    Result<bool> add_session_playtime(const base::Uuid& profile_id, const base::Uuid& process_id, std::uint64_t seconds);
    // Replaces the whole map, forgets every remembered hash and allows saves again (after a
    // failed reload refused them).
    void adopt_profiles(ProfileMap profiles);
    // Puts a throw-away profile into the map only; it is never written to the store.
    void register_transient_profile(Profile profile);
    // A copy of the ids registered as transient.
    std::unordered_set<base::Uuid> transient_ids() const;

    // Best-effort copy of the database to backups/"db"/"app.db.<seconds>.<label>", in place
    // only once whole (db::vacuum_into); one snapshot at a time.
    void snapshot_database(std::string_view label);
    // Keeps the 10 newest of the launcher's own snapshots besides the earliest "pre-profiles"
    // one; a file it did not name stays.
    void prune_database_snapshots();
    // A "daily" snapshot when the profile tables differ from the newest snapshot's; one per
    // UTC day (a later one that day replaces it), then the pruning.
    void snapshot_daily();
    static constexpr std::string_view kDailyLabel = "daily";
    // Before the first profile write of each UTC day in this process: snapshot_daily, so the
    // day's starting state is kept before anything changes it.
    void snapshot_before_first_write_of_day();
    // After a profile was created, copied or deleted (or the whole list replaced): a "recent"
    // snapshot holding the change at once, the earlier "recent" one removed, so the database
    // reset brings back every profile the damaged database held. VACUUM INTO of a small database.
    void snapshot_after_profile_change();
    static constexpr std::string_view kRecentLabel = "recent";
    // After any other write that changed a profile's rows (mods added, switched or toggled, a
    // rename, settings, play time): the same "recent" snapshot, at most one per kSnapshotPause
    // (counted from the last one begun), taken in the background; a change within the pause
    // is taken once it is over. The reset then loses at most the last pause of changes before
    // a crash, and none before an exit (snapshot_pending_changes).
    void snapshot_after_rows_changed();
    static constexpr std::chrono::seconds kSnapshotPause{30};
    // At exit: the snapshot a change still waits for, taken now (a background one is stopped).
    void snapshot_pending_changes();
    // Waits until no background snapshot runs or waits for its time (a test moves its clock).
    void wait_for_background_snapshots();

    // The store commands.
    Result<std::vector<ProfileBackupInfo>> list_profile_backups();
    Result<void> restore_profile_backup(const std::filesystem::path& backup_path);
    Result<ProfileStoreStatus> store_status();
    Result<std::uint64_t> reimport_from_legacy_json();

    // Keeps the editable copies of the standard profiles in step with the catalogue.
    Result<void> sync_standard_profiles();

    // The words for the start-up dialog when the first takeover found the old profile list
    // unreadable and no backup that reads: what happened and where the old list was kept.
    std::optional<std::string> takeover_notice() const;

    const std::filesystem::path& profiles_path() const { return legacy_profiles_path_; }
    const std::shared_ptr<ProfileTable>& profiles() const { return profiles_; }
    const profile_store::ProfileStore& store() const;
    const utils::backup_utils::BackupPolicy& backup_policy() const { return backup_policy_; }

    // Seams: the profile migrations run at load, the clock of the snapshots and backups, and
    // a hook called at named points of the persistence (tests pause there to force an order).
    void set_migrate_profiles(MigrateProfilesFn fn);
    void set_clock(utils::Clock& clock);
    using PausePoint = std::function<void(std::string_view point)>;
    void set_pause_point(PausePoint hook);
    // Waits for the clean-up that on_state_ready started (also done by the destructor).
    void wait_for_cleanup();

    // ---- Instance folder rules (profile_paths.cpp) --------------------------------------
    // Pure functions of the record and the profiles root (default_profile_path()); nothing
    // on disk is read or made. Every folder a profile plays, keeps mods or custom jars in is
    // computed here and nowhere else; the names are stored data of existing installations.
    //
    // A stored `path` is "/"-separated below the root; it must be a plain relative path
    // (no "." or ".." piece, not the root itself), else the error of
    // utils::import_safety::safe_relative_path. A `game_version` that is put into a folder
    // name must be one safe file-name component. A group whose sanitised name is empty
    // counts as no group.

    // The root joined with each non-empty "/"-separated piece of `path` (a backslash is part
    // of a name).
    static Result<std::filesystem::path> build_path_from_profile_path(std::string_view path);
    // The shared folder of the profile's group: "tandelclient"/"legacy" or "new" for the
    // client group, "groups"/<sanitised lower-case name> for any other; the own folder
    // without a group.
    static Result<std::filesystem::path> calculate_group_directory(const Profile& profile);
    // The folder the game runs in: the group folder when the profile shares, else its own.
    static Result<std::filesystem::path> calculate_instance_path_for_profile(const Profile& profile);
    // The mods folder in force: the single form for standard profiles and non-sharing ones,
    // else the shared form.
    static Result<std::filesystem::path> get_profile_mods_path(const Profile& profile);
    // instance/"mods"/"tdx-<version>-<loader>" for forge, fabric and neoforge, instance/"mods"
    // for quilt and vanilla.
    static Result<std::filesystem::path> get_profile_mods_path_single(const Profile& profile);
    // As the single form with "-<short id>" appended for forge, fabric and neoforge.
    static Result<std::filesystem::path> get_profile_mods_path_shared(const Profile& profile);
    // [instance/"mods", mods folder, instance/"custom_mods"] without a repeated neighbour.
    static Result<std::vector<std::filesystem::path>> mod_scan_dirs(const Profile& profile);
    // The `path` and `game_version` rules above in one check, for records about to be
    // created or stored.
    static Result<void> check_profile_location(const Profile& profile);
    // Refuses a group name that would give no folder of its own (empty, dots only, or only
    // characters the sanitiser removes), for a group about to be set.
    static Result<void> check_group_name(std::string_view group);

    // ---- profile operations (profile_manager.cpp) ---------------------------------------
    // Every change is made to the map under its write lock, released before the profile is
    // saved; no map lock is held across file-system or database work.

    // A copy of the profile with this id: from the map, else the catalogue's standard profile
    // with that id (not put into the map); else ProfileNotFound.
    Result<Profile> get_profile(const base::Uuid& id) const;
    // Whether the map (not the catalogue) holds the id.
    bool holds_profile(const base::Uuid& id) const;
    // Copies of every profile (loads the map first), in no defined order.
    Result<std::vector<Profile>> list_profiles();
    // The mod-cache paths (utils::mod_cache::relative_path, '/'-separated) of every mod of
    // every profile in the map (mods without one are left out), read under the map's read lock.
    std::set<std::string> expected_mod_cache_paths() const;
    // The profiles whose lower-cased name contains the lower-cased query (full Unicode).
    Result<std::vector<Profile>> search_profiles(std::string_view query);
    // Each profile with an empty mod list, paired with the number of its mods.
    Result<std::vector<std::pair<Profile, std::size_t>>> list_profiles_without_mods();
    // Creates the instance folder, inserts the profile under its id (replacing one of that
    // id) and saves it. A `path` or `game_version` the folder rules refuse is refused before
    // anything is made.
    Result<base::Uuid> create_profile(Profile profile);
    // Inserts or replaces the record under `id` and saves it (same refusals as create).
    Result<void> update_profile(const base::Uuid& id, Profile profile);
    // Applies `change` to the record the map holds now (or to `absent` when the map has no
    // such id) under the write lock, then saves; ProfileNotFound without either. Changes
    // made by other tasks between a caller's read and its store survive.
    Result<void> modify_profile(const base::Uuid& id, const std::function<void(Profile&)>& change,
                                const std::optional<Profile>& absent = std::nullopt);
    // Copies of the profiles whose sync_pack_ids hold the pack.
    std::vector<Profile> profiles_subscribed_to(const base::Uuid& sync_pack_id) const;
    // Puts the ordered pack ids into the profile of the map (ProfileNotFound without one);
    // when they differ from its list and the profile is persisted, its subscription rows are
    // rewritten and its next save writes it whole. The change stays in memory when the write
    // fails (the error is answered). Ordered with the whole-profile saves.
    Result<void> set_profile_sync_packs(const base::Uuid& id, const std::vector<base::Uuid>& pack_ids);
    // The same with the list `next` makes of the profile's list as the map holds it then, so
    // that a change made by another task since a caller's copy survives.
    Result<void> update_profile_sync_packs(
        const base::Uuid& id, const std::function<std::vector<base::Uuid>(const std::vector<base::Uuid>&)>& next);
    // Moves the profile's folders to the trash unless another profile uses them (never the
    // profiles root, "groups", "tandelclient", a folder outside the root or one holding
    // another profile's folder), then detaches its sync packs, then deletes its row and drops
    // it from the map. A main folder that cannot be trashed stops it with nothing else
    // changed; a failed row delete keeps the profile listed.
    Result<void> delete_profile(const base::Uuid& id);
    // The instance folder of a profile of the map or the catalogue.
    Result<std::filesystem::path> get_profile_instance_path(const base::Uuid& id) const;
    // Its "custom_mods" folder.
    Result<std::filesystem::path> get_profile_custom_mods_path(const base::Uuid& id) const;

    // The catalogue the lookups fall back to and the copies follow; the State's when unset.
    void set_standard_catalogue(std::shared_ptr<const TandelVersionManager> catalogue);

    // ---- standard-profile copies (profile_standard_copies.cpp) --------------------------

    // A new copy of the standard profile under its id (the catalogue's Java settings and a
    // picture naming a file on this machine are not taken over).
    Result<base::Uuid> create_editable_copy_from_standard(const Profile& standard);
    // Rewrites the catalogue-owned fields of the copy; whether anything changed.
    Result<bool> update_copy_with_forced_fields(const base::Uuid& copy_id, const Profile& standard);

private:
    // Saves are refused after a restore or re-import whose reload failed, until a load adopts.
    Result<void> check_saves_allowed() const;
    Result<void> migrate_if_needed();
    // Renames a "profiles.json" left beside a migrated database to "profiles.json.migrated".
    void finish_interrupted_takeover();
    // The text to import and the file it was read from (none: the empty list, nothing read).
    struct MigrationSource {
        std::string text;
        std::optional<std::filesystem::path> from;
    };
    Result<MigrationSource> read_migration_source(const std::filesystem::path& source);
    // Whether the file reads as UTF-8 text holding a JSON array.
    static bool reads_as_list(const std::filesystem::path& file);
    // Backs up "profiles.json" when it reads as a list; a failure is the warning given.
    void backup_readable_list(std::string_view failure_text);
    void snapshot_database_for_version();
    // snapshot_daily with snapshot_mu held.
    void snapshot_daily_locked();
    void start_cleanup_after_init();
    // Imports a legacy list, reloads and adopts it; the caller holds save_lock.
    Result<void> import_and_adopt(const std::string& text, profile_store::ImportReport& report);
    void pause_at(std::string_view point) const;
    std::filesystem::path snapshot_dir() const;

    std::shared_ptr<ProfileTable> profiles_ = std::make_shared<ProfileTable>();
    std::shared_ptr<profile_store::ProfileStore> store_;
    db::SharedDb db_;
    std::mutex save_lock_;
    TransientIds transient_ids_;
    PersistedHashes persisted_hashes_;
    std::mutex load_lock_;
    std::filesystem::path legacy_profiles_path_;
    utils::backup_utils::BackupPolicy backup_policy_ = utils::backup_utils::profiles_policy();

    // Set once a load has filled the map (an empty store counts as loaded only for the map
    // it produced: profiles created during that load stay).
    std::atomic<bool> loaded_ = false;
    std::atomic<bool> saves_refused_ = false;
    MigrateProfilesFn migrate_profiles_;
    utils::Clock* clock_;
    PausePoint pause_point_;
    std::mutex cleanup_mutex_;
    std::optional<utils::Task<void>> cleanup_;
    mutable std::mutex notice_mu_;
    std::optional<std::string> takeover_notice_;
    // One snapshot at a time; the UTC day of the last daily one this process took.
    std::mutex snapshot_mu_;
    std::atomic<std::int64_t> daily_snapshot_day_ = INT64_MIN;
    // The "recent" snapshot of the changed rows, waiting for the pause to end.
    struct RecentSnapshots {
        std::mutex mu;
        bool changed = false;  // rows changed since the newest "recent" snapshot began
        bool waiting = false;  // a background task will take it
        std::optional<std::chrono::steady_clock::time_point> last;  // when the newest began
        utils::CancellationToken stop;
    } recent_;
    utils::TaskGroup recent_tasks_;
    // The snapshot with this label, written whole (db::vacuum_into), or none with a warning;
    // the caller holds snapshot_mu.
    std::optional<std::filesystem::path> write_snapshot(std::string_view label);
    // The "recent" snapshot itself, the older one removed once it is written; the caller has
    // marked it begun.
    void take_recent_snapshot();
    void run_recent_snapshots(utils::CancellationToken stop);

    // ---- profile operations and standard copies ----------------------------------------
    std::shared_ptr<const TandelVersionManager> standard_catalogue() const;

    mutable std::mutex catalogue_mu_;
    std::shared_ptr<const TandelVersionManager> standard_catalogue_;
    // Serialises whole runs of sync_standard_profiles; taken before every other lock.
    std::mutex standard_sync_lock_;
};

}  // namespace state::profile_state

namespace state {
using profile_state::ProfileManager;
}  // namespace state
