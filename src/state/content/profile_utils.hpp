#pragma once
// Records of a profile's local content as the content listing reports them, and lookups
// from a listed item back to the profile's mod entries.

#include <atomic>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/modrinth/records.hpp"
#include "integrations/unified_version.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/event_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace state::profile_utils {

// A planned copy of a profile's game files between its own folder and its group's folder.
enum class MigrationDirection { None, FromGroupToInstance, FromInstanceToGroup };

struct MigrationInfo {
    MigrationDirection direction = MigrationDirection::None;
    std::optional<std::string> source_path;  // folder paths as text, invalid UTF-8 replaced
    std::optional<std::string> target_path;

    bool operator==(const MigrationInfo&) const = default;

    static constexpr std::string_view json_name = "MigrationInfo";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("direction", &MigrationInfo::direction),
                          jr::optional("source_path", &MigrationInfo::source_path),
                          jr::optional("target_path", &MigrationInfo::target_path)};
    }
};

}  // namespace state::profile_utils

namespace utils::json_record {
template <>
struct EnumNames<state::profile_utils::MigrationDirection> {
    using D = state::profile_utils::MigrationDirection;
    static constexpr std::array values = {std::pair{D::None, std::string_view("None")},
                                          std::pair{D::FromGroupToInstance, std::string_view("FromGroupToInstance")},
                                          std::pair{D::FromInstanceToGroup, std::string_view("FromInstanceToGroup")}};
};
}  // namespace utils::json_record

namespace state::profile_utils {

// The kinds of content a profile holds.
enum class ContentType { ResourcePack, ShaderPack, DataPack, Mod, TandelMod };

// "Resource Pack", "Shader Pack", "Data Pack", "Mod", "Tandel Mod".
std::string_view content_type_to_string(ContentType type);

}  // namespace state::profile_utils

namespace utils::json_record {
template <>
struct EnumNames<state::profile_utils::ContentType> {
    using C = state::profile_utils::ContentType;
    static constexpr std::array values = {std::pair{C::ResourcePack, std::string_view("ResourcePack")},
                                          std::pair{C::ShaderPack, std::string_view("ShaderPack")},
                                          std::pair{C::DataPack, std::string_view("DataPack")},
                                          std::pair{C::Mod, std::string_view("Mod")},
                                          std::pair{C::TandelMod, std::string_view("TandelMod")}};
};
}  // namespace utils::json_record

namespace state::profile_utils {

// What Modrinth knows of a content item.
struct GenericModrinthInfo {
    std::string project_id;
    std::string version_id;
    std::string name;
    std::string version_number;
    std::optional<std::string> download_url;
    std::optional<std::string> icon_url;

    bool operator==(const GenericModrinthInfo&) const = default;
    static constexpr std::string_view json_name = "GenericModrinthInfo";
    static constexpr auto json_fields() {
        using G = GenericModrinthInfo;
        return jr::Fields{jr::required("project_id", &G::project_id), jr::required("version_id", &G::version_id),
                          jr::required("name", &G::name), jr::required("version_number", &G::version_number),
                          jr::optional("download_url", &G::download_url), jr::optional("icon_url", &G::icon_url)};
    }
};

// What CurseForge knows of a content item; the ids are decimal text.
struct GenericCurseForgeInfo {
    std::string project_id;
    std::string file_id;
    std::string name;
    std::string version_number;
    std::optional<std::string> download_url;
    std::optional<std::string> icon_url;
    std::optional<std::uint64_t> fingerprint;

    bool operator==(const GenericCurseForgeInfo&) const = default;
    static constexpr std::string_view json_name = "GenericCurseForgeInfo";
    static constexpr auto json_fields() {
        using G = GenericCurseForgeInfo;
        return jr::Fields{jr::required("project_id", &G::project_id), jr::required("file_id", &G::file_id),
                          jr::required("name", &G::name), jr::required("version_number", &G::version_number),
                          jr::optional("download_url", &G::download_url), jr::optional("icon_url", &G::icon_url),
                          jr::optional("fingerprint", &G::fingerprint)};
    }
};

// One content item of a profile: a file or folder on disk, an entry of its mod list or a mod
// of its curated pack, with what the platforms know of it. Every key is written, null for
// what it lacks.
struct LocalContentItem {
    std::string filename;  // without one trailing ".disabled"; a curated mod's id
    std::string path_str;
    std::optional<std::string> sha1_hash;  // "0" for a file gone while it was hashed
    std::uint64_t file_size = 0;
    bool is_disabled = false;
    bool is_directory = false;
    ContentType content_type = ContentType::Mod;
    std::optional<GenericModrinthInfo> modrinth_info;
    std::optional<GenericCurseForgeInfo> curseforge_info;
    std::optional<integrations::unified_mod::ModPlatform> platform;
    std::optional<std::string> source_type;  // "custom", "maven", "url"
    std::optional<state::profile_state::TandelModIdentifier> tandel_info;
    std::optional<std::string> fallback_version;
    std::optional<std::string> id;  // hyphenated lower-case UUID of the mod entry
    std::optional<state::profile_state::ModLoader> associated_loader;
    std::optional<std::string> modpack_origin;
    std::optional<bool> updates_enabled;

    bool operator==(const LocalContentItem&) const = default;
    static constexpr std::string_view json_name = "LocalContentItem";
    static constexpr auto json_fields() {
        using L = LocalContentItem;
        return jr::Fields{jr::required("filename", &L::filename),
                          jr::required("path_str", &L::path_str),
                          jr::optional("sha1_hash", &L::sha1_hash),
                          jr::required("file_size", &L::file_size),
                          jr::required("is_disabled", &L::is_disabled),
                          jr::required("is_directory", &L::is_directory),
                          jr::required("content_type", &L::content_type),
                          jr::optional("modrinth_info", &L::modrinth_info),
                          jr::optional("curseforge_info", &L::curseforge_info),
                          jr::optional("platform", &L::platform),
                          jr::optional("source_type", &L::source_type),
                          jr::optional("tandel_info", &L::tandel_info),
                          jr::optional("fallback_version", &L::fallback_version),
                          jr::optional("id", &L::id),
                          jr::optional("associated_loader", &L::associated_loader),
                          jr::optional("modpack_origin", &L::modpack_origin),
                          jr::optional("updates_enabled", &L::updates_enabled)};
    }
};

// A request for one listing of a profile's content; only read.
struct LoadItemsParams {
    base::Uuid profile_id;
    ContentType content_type = ContentType::Mod;
    bool calculate_hashes = false;
    bool fetch_modrinth_data = false;
    state::CacheBehaviour cache_behaviour = state::CacheBehaviour::StaleWhileRevalidate;

    static constexpr std::string_view json_name = "LoadItemsParams";
    static constexpr auto json_fields() {
        using P = LoadItemsParams;
        return jr::Fields{jr::required("profile_id", &P::profile_id),
                          jr::required("content_type", &P::content_type),
                          jr::required("calculate_hashes", &P::calculate_hashes),
                          jr::required("fetch_modrinth_data", &P::fetch_modrinth_data),
                          jr::optional("cache_behaviour", &P::cache_behaviour)};
    }
};

// ---- local content listing ----

// Lists one kind of a profile's content: its mod-list entries, its curated pack's mods or the
// files of its content folders, then (as asked) their SHA-1 through the file-hash cache and
// what Modrinth and CurseForge know of them. Holds no data.
class LocalContentLoader {
public:
    // The items in gathering order (curated-pack mods sorted by id). Fails when the profile or
    // its folders cannot be named, or when reading an open content folder fails; an entry
    // that cannot be read, a file that fails to hash and a failed platform lookup never do.
    static Result<std::vector<LocalContentItem>> load_items(const LoadItemsParams& params);

    // Names and icons of the Modrinth and CurseForge projects the items carry, one cache
    // lookup per platform; a failed lookup leaves the items as they are.
    static void attach_project_details(const ContentCacheManager& cache, std::vector<LocalContentItem>& items);
};

// A request to put one Modrinth or CurseForge file into a profile: packs are downloaded into
// their folder, mods become entries of the mod list.
struct InstallContentPayload {
    base::Uuid profile_id;
    std::string project_id;  // CurseForge: the mod id in decimal
    std::string version_id;  // CurseForge: the file id in decimal
    std::string file_name;
    std::string download_url;
    std::optional<std::string> file_hash_sha1;
    std::optional<std::uint64_t> file_fingerprint;
    std::optional<std::string> content_name;
    std::optional<std::string> version_number;
    ContentType content_type = ContentType::Mod;
    std::optional<std::vector<std::string>> loaders;
    std::optional<std::vector<std::string>> game_versions;
    integrations::unified_mod::ModPlatform source = integrations::unified_mod::ModPlatform::Modrinth;

    bool operator==(const InstallContentPayload&) const = default;
    static constexpr std::string_view json_name = "InstallContentPayload";
    static constexpr auto json_fields() {
        using P = InstallContentPayload;
        return jr::Fields{jr::required("profile_id", &P::profile_id),
                          jr::required("project_id", &P::project_id),
                          jr::required("version_id", &P::version_id),
                          jr::required("file_name", &P::file_name),
                          jr::required("download_url", &P::download_url),
                          jr::optional("file_hash_sha1", &P::file_hash_sha1),
                          jr::optional("file_fingerprint", &P::file_fingerprint),
                          jr::optional("content_name", &P::content_name),
                          jr::optional("version_number", &P::version_number),
                          jr::required("content_type", &P::content_type),
                          jr::optional("loaders", &P::loaders),
                          jr::optional("game_versions", &P::game_versions),
                          jr::required("source", &P::source)};
    }
};

// One jar of a profile's "custom_mods"; only written.
struct CustomModInfo {
    std::string filename;  // without ".disabled"; ends in ".jar"
    bool is_enabled = true;
    std::string path;      // as it lies on disk

    bool operator==(const CustomModInfo&) const = default;
    static constexpr std::string_view json_name = "CustomModInfo";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("filename", &CustomModInfo::filename),
                          jr::required("is_enabled", &CustomModInfo::is_enabled),
                          jr::required("path", &CustomModInfo::path)};
    }
};

// "ResourcePack", "ShaderPack", "DataPack", "Mod", "TandelMod" (log lines).
std::string_view content_type_debug_name(ContentType type);

namespace testing {
// While one lives, the listing's hash jobs report to it: how many files were hashed and the
// most hashing at one moment. `on_enter` (optional) runs in each job as it starts hashing.
class HashSpy {
public:
    HashSpy();
    ~HashSpy();
    HashSpy(const HashSpy&) = delete;
    HashSpy& operator=(const HashSpy&) = delete;

    std::size_t hashed() const { return hashed_.load(); }
    std::size_t peak() const { return peak_.load(); }
    std::size_t running() const { return running_.load(); }
    std::function<void()> on_enter;

    void enter();
    void leave();

private:
    std::atomic<std::size_t> hashed_{0};
    std::atomic<std::size_t> running_{0};
    std::atomic<std::size_t> peak_{0};
};
}  // namespace testing

// ---- installed checks ----

// One question whether an item is in a profile; named by at least one identifier.
struct CheckContentParams {
    base::Uuid profile_id;
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::optional<std::string> file_hash_sha1;
    std::optional<std::string> file_name;
    std::optional<std::string> project_type;  // "mod" when absent
    std::optional<std::string> game_version;  // the profile's when absent
    std::optional<std::string> loader;        // the profile's loader name when absent
    std::optional<std::string> pack_version_number;

    static constexpr std::string_view json_name = "CheckContentParams";
    static constexpr auto json_fields() {
        using P = CheckContentParams;
        return jr::Fields{jr::required("profile_id", &P::profile_id),
                          jr::optional("project_id", &P::project_id),
                          jr::optional("version_id", &P::version_id),
                          jr::optional("file_hash_sha1", &P::file_hash_sha1),
                          jr::optional("file_name", &P::file_name),
                          jr::optional("project_type", &P::project_type),
                          jr::optional("game_version", &P::game_version),
                          jr::optional("loader", &P::loader),
                          jr::optional("pack_version_number", &P::pack_version_number)};
    }
};

// What was matched locally.
struct FoundItemDetails {
    ContentType item_type = ContentType::Mod;
    std::optional<std::string> item_id;  // the mod entry's UUID; none for packs
    std::optional<std::string> file_name;
    std::optional<std::string> display_name;

    bool operator==(const FoundItemDetails&) const = default;
    static constexpr std::string_view json_name = "FoundItemDetails";
    static constexpr auto json_fields() {
        using F = FoundItemDetails;
        return jr::Fields{jr::required("item_type", &F::item_type), jr::optional("item_id", &F::item_id),
                          jr::optional("file_name", &F::file_name), jr::optional("display_name", &F::display_name)};
    }
};

// The curated pack's view of the item.
struct TandelPackItemDetails {
    bool is_enabled = true;
    std::optional<state::profile_state::TandelModIdentifier> tandel_mod_identifier;

    bool operator==(const TandelPackItemDetails&) const = default;
    static constexpr std::string_view json_name = "TandelPackItemDetails";
    static constexpr auto json_fields() {
        using T = TandelPackItemDetails;
        return jr::Fields{jr::required("is_enabled", &T::is_enabled),
                          jr::optional("tandel_mod_identifier", &T::tandel_mod_identifier)};
    }
};

// The answer of the installed checks; only written.
struct ContentInstallStatus {
    bool is_included_in_tandel_pack = false;
    bool is_installed = false;
    bool is_specific_version_in_pack = false;
    std::optional<bool> is_enabled;  // only with a local match
    std::optional<FoundItemDetails> found_item_details;
    std::optional<TandelPackItemDetails> tandel_pack_item_details;

    bool operator==(const ContentInstallStatus&) const = default;
    static constexpr std::string_view json_name = "ContentInstallStatus";
    static constexpr auto json_fields() {
        using C = ContentInstallStatus;
        return jr::Fields{jr::required("is_included_in_tandel_pack", &C::is_included_in_tandel_pack),
                          jr::required("is_installed", &C::is_installed),
                          jr::required("is_specific_version_in_pack", &C::is_specific_version_in_pack),
                          jr::optional("is_enabled", &C::is_enabled),
                          jr::optional("found_item_details", &C::found_item_details),
                          jr::optional("tandel_pack_item_details", &C::tandel_pack_item_details)};
    }
};

// Whether the item is in the profile's curated pack and in what the profile holds: its mod
// list for mods, the pack listings for packs. Other "At least one identifier ..." without
// any identifier; the profile lookup's error.
Result<ContentInstallStatus> check_content_installed(const CheckContentParams& params);

// One item of a batch question.
struct ContentCheckRequest {
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::optional<std::string> file_hash_sha1;
    std::optional<std::string> file_name;
    std::optional<std::string> project_type;
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::string> pack_version_number;
    std::optional<std::string> request_id;  // the caller's label, echoed

    static constexpr std::string_view json_name = "ContentCheckRequest";
    static constexpr auto json_fields() {
        using R = ContentCheckRequest;
        return jr::Fields{jr::optional("project_id", &R::project_id),
                          jr::optional("version_id", &R::version_id),
                          jr::optional("file_hash_sha1", &R::file_hash_sha1),
                          jr::optional("file_name", &R::file_name),
                          jr::optional("project_type", &R::project_type),
                          jr::optional("game_version", &R::game_version),
                          jr::optional("loader", &R::loader),
                          jr::optional("pack_version_number", &R::pack_version_number),
                          jr::optional("request_id", &R::request_id)};
    }
};

struct BatchCheckContentParams {
    base::Uuid profile_id;
    std::vector<ContentCheckRequest> requests;

    static constexpr std::string_view json_name = "BatchCheckContentParams";
    static constexpr auto json_fields() {
        using B = BatchCheckContentParams;
        return jr::Fields{jr::required("profile_id", &B::profile_id), jr::required("requests", &B::requests)};
    }
};

// The answer for one request, with its echo fields.
struct ContentCheckResult {
    std::optional<std::string> request_id;
    ContentInstallStatus status;
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::optional<std::string> file_name;
    std::optional<std::string> project_type;

    bool operator==(const ContentCheckResult&) const = default;
    static constexpr std::string_view json_name = "ContentCheckResult";
    static constexpr auto json_fields() {
        using R = ContentCheckResult;
        return jr::Fields{jr::optional("request_id", &R::request_id), jr::required("status", &R::status),
                          jr::optional("project_id", &R::project_id), jr::optional("version_id", &R::version_id),
                          jr::optional("file_name", &R::file_name), jr::optional("project_type", &R::project_type)};
    }
};

struct BatchContentInstallStatus {
    std::vector<ContentCheckResult> results;  // one per request, at its position

    bool operator==(const BatchContentInstallStatus&) const = default;
    static constexpr std::string_view json_name = "BatchContentInstallStatus";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("results", &BatchContentInstallStatus::results)};
    }
};

// Answers many requests of one profile, listing each kind of content once; requests of a
// type it does not group go to check_content_installed one by one (whose failure ends the
// batch). No requests: an empty answer without looking the profile up.
Result<BatchContentInstallStatus> check_content_installed_batch(const base::Uuid& profile_id,
                                                                const std::vector<ContentCheckRequest>& requests);

// ---- mod entries from payloads and versions ----

// The loader the first name of the list names (any letter case); none otherwise.
std::optional<state::profile_state::ModLoader> first_loader(const std::optional<std::vector<std::string>>& loaders);

// The source a payload names: Modrinth (version id as version) or CurseForge (as file id).
state::profile_state::ModSource mod_source_from_payload(const InstallContentPayload& payload);

// What installing a payload does to a mod list.
struct ModUpsertOutcome {
    enum class Kind { Unchanged, Replaced, Added };
    Kind kind = Kind::Unchanged;
    std::optional<state::profile_state::Mod> mod;  // Replaced: the entry updated (same id); Added: new
};

// Compares with the first entry of the payload's project (platform and id, exactly): equal
// source -> Unchanged; other source -> Replaced (switched on, override and display name
// replaced, force list kept); none -> Added with `force_include`.
ModUpsertOutcome upsert_mod_from_payload(const std::vector<state::profile_state::Mod>& mods,
                                         const InstallContentPayload& payload,
                                         const std::vector<std::string>& force_include);

// Points the entry at the version's primary file (else its first): source, version, game
// versions, the game version added to the force list when the version lacks it, the loader
// when the version names one, the name when the entry has none. Other "Unified version <id>
// has no file" with the entry unchanged.
Result<void> apply_unified_version_to_mod(state::profile_state::Mod& mod,
                                          const integrations::unified_mod::UnifiedVersion& version,
                                          const std::string& game_version);

// The check every newly stored mod source passes: the file name is one plain component and
// the address https (http only to a loopback host); InvalidInput naming the address otherwise.
Result<void> check_mod_source(std::string_view file_name, std::string_view url);

// The base name of a jar in "custom_mods" as the page gives it: not one ending in ".disabled"
// (Other "Invalid filename provided to <operation>: <name>") and one plain file-name component.
Result<void> check_custom_mod_name(std::string_view filename, std::string_view operation);

// ---- dependency versions on Modrinth ----

// Among the versions, the one with the greatest date_published (compared as text) not after
// `cutoff`, else the greatest of all; equal dates: the later in the list. Null for none.
const integrations::modrinth::ModrinthVersion* newest_published_not_after(
    const std::vector<integrations::modrinth::ModrinthVersion>& versions, std::string_view cutoff);

// Names for the log lines of the choice below.
struct DependencyChoiceContext {
    std::string_view parent_name;
    std::string_view parent_label;
    std::string_view project;
    std::string_view profile_game_version;
};

// The version of a required dependency to add beside `parent`: the pinned id when listed;
// else among the versions for the parent's game versions (the profile's when it lists none)
// the newest not after the parent, or the oldest when all are newer; with no such version the
// newest not after the parent of all, else the newest. Null when `versions` is empty.
const integrations::modrinth::ModrinthVersion* choose_modrinth_dependency_version(
    const std::vector<integrations::modrinth::ModrinthVersion>& versions, const std::optional<std::string>& pinned,
    const integrations::modrinth::ModrinthVersion& parent, const DependencyChoiceContext& context);

// ---- content files ----

// Downloads one content file into the profile's folder for its kind (created when missing),
// checked against `file_hash_sha1` when given. The file name must be one plain component;
// mod jars come over https only (http only to loopback).
struct ContentFileRequest {
    base::Uuid profile_id;
    std::string project_id;
    std::string version_id;
    std::string file_name;
    std::string download_url;
    std::optional<std::string> file_hash_sha1;
    std::optional<std::string> content_name;
    std::optional<std::string> version_number;
    ContentType content_type = ContentType::Mod;
};
Result<void> add_content_to_profile(const ContentFileRequest& request, integrations::unified_mod::ModPlatform source);
Result<void> add_modrinth_content_to_profile(const ContentFileRequest& request);

// Where each entry id first stands in a mod list, for many look-ups in one unchanged list.
using ModPositions = std::unordered_map<base::Uuid, std::size_t>;
ModPositions mod_positions(const std::vector<state::profile_state::Mod>& mods);

// The mod entry that a listed item stands for: by the entry id when the item has one (and
// then only by it), else by the Modrinth project id, else by the CurseForge project id.
// `positions`, when given, are the list's own (mod_positions) and spare the walk by id.
std::optional<std::size_t> find_mod_for_version_switch(const std::vector<state::profile_state::Mod>& mods,
                                                       const LocalContentItem& item,
                                                       const ModPositions* positions = nullptr);

// Whether a folder holds nothing that counts: true when it is missing (a dangling link
// included) or cannot be read, or when every entry is hidden (a name starting with ".") or
// named exactly "mods". Entries are not looked into. Only reads; never fails.
bool is_directory_effectively_empty(const std::filesystem::path& path);

// Carries out a planned copy of the profile's game files between its own folder and its
// group's folder ("copying_initial_data" events for the profile). None: nothing. The record
// comes from the page, so only the copy between this profile's two folders in the record's
// direction is made; other paths, or a record without both paths, are refused.
Result<void> execute_group_migration(const MigrationInfo& info,
                                     const state::profile_state::Profile& profile, const state::EventState& events,
                                     utils::Semaphore& semaphore);

// Sends one "copying_initial_data" event for `profile_id` with a message, a progress value
// and, for a failure, its error text.
Result<void> emit_copy_progress(const EventState& events, const base::Uuid& profile_id, std::string message,
                                double progress, std::optional<std::string> error = std::nullopt);

// Copies one file after another, sending a "copying_initial_data" event for `profile_id`
// after each file with progress 0.2 + 0.8 x copied/total (at most 1.0).
Result<void> copy_dir_with_progress(const std::filesystem::path& source, const std::filesystem::path& target,
                                    utils::Semaphore& semaphore, const EventState& events,
                                    const base::Uuid& profile_id, std::uint64_t total_files);

}  // namespace state::profile_utils
