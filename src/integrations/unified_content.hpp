#pragma once
// Search, version lists and modpack version lists on either content platform, answered in
// the platform-neutral records of unified_mod.hpp. One platform per call, no fallback to the
// other, errors of the platform clients passed on unchanged. Log records go to
// "integrations::unified_mod".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/curseforge_records.hpp"
#include "integrations/unified_version.hpp"

namespace integrations::unified_mod {

// ---- search ----

enum class UnifiedProjectType { Mod, Modpack, ResourcePack, Shader, Datapack };
enum class UnifiedSortType {
    Relevance,
    Downloads,
    Follows,
    Newest,
    Updated,
    Name,
    Author,
    Featured,
    Popularity,
    Category,
    GameVersion
};

struct UnifiedModSearchParams {
    std::string query;
    ModPlatform source = ModPlatform::Modrinth;
    UnifiedProjectType project_type = UnifiedProjectType::Mod;
    std::optional<std::string> game_version;
    std::optional<std::vector<std::string>> categories;   // Modrinth only
    std::optional<std::vector<std::string>> mod_loaders;  // Modrinth: the first only
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::optional<UnifiedSortType> sort;
    std::optional<std::string> client_side_filter;  // Modrinth only
    std::optional<std::string> server_side_filter;  // Modrinth only

    static constexpr auto json_fields() {
        using P = UnifiedModSearchParams;
        return jr::Fields{jr::required("query", &P::query),
                          jr::required("source", &P::source),
                          jr::required("project_type", &P::project_type),
                          jr::optional("game_version", &P::game_version),
                          jr::optional("categories", &P::categories),
                          jr::optional("mod_loaders", &P::mod_loaders),
                          jr::optional("limit", &P::limit),
                          jr::optional("offset", &P::offset),
                          jr::optional("sort", &P::sort),
                          jr::optional("client_side_filter", &P::client_side_filter),
                          jr::optional("server_side_filter", &P::server_side_filter)};
    }
    static constexpr std::string_view json_name = "UnifiedModSearchParams";
};

struct UnifiedModSearchResult {
    std::string project_id;
    ModPlatform source = ModPlatform::Modrinth;
    std::string title;
    std::string slug;
    std::string description;
    std::string author;
    std::vector<std::string> categories;
    std::vector<std::string> display_categories;
    std::optional<std::string> client_side;
    std::optional<std::string> server_side;
    std::uint64_t downloads = 0;
    std::optional<std::uint64_t> follows;
    std::optional<std::string> icon_url;
    std::string project_url;
    std::optional<std::string> project_type;
    std::optional<std::string> latest_version;
    std::optional<std::string> date_created;
    std::optional<std::string> date_modified;
    std::optional<std::string> license;
    std::vector<std::string> gallery;
    std::optional<std::vector<std::string>> versions;

    static constexpr auto json_fields() {
        using R = UnifiedModSearchResult;
        return jr::Fields{jr::required("project_id", &R::project_id),
                          jr::required("source", &R::source),
                          jr::required("title", &R::title),
                          jr::required("slug", &R::slug),
                          jr::required("description", &R::description),
                          jr::required("author", &R::author),
                          jr::required("categories", &R::categories),
                          jr::required("display_categories", &R::display_categories),
                          jr::optional("client_side", &R::client_side),
                          jr::optional("server_side", &R::server_side),
                          jr::required("downloads", &R::downloads),
                          jr::optional("follows", &R::follows),
                          jr::optional("icon_url", &R::icon_url),
                          jr::required("project_url", &R::project_url),
                          jr::optional("project_type", &R::project_type),
                          jr::optional("latest_version", &R::latest_version),
                          jr::optional("date_created", &R::date_created),
                          jr::optional("date_modified", &R::date_modified),
                          jr::optional("license", &R::license),
                          jr::required("gallery", &R::gallery),
                          jr::optional("versions", &R::versions)};
    }
    static constexpr std::string_view json_name = "UnifiedModSearchResult";
};

struct UnifiedPagination {
    std::uint32_t index = 0;
    std::uint32_t page_size = 0;
    std::uint32_t result_count = 0;
    std::uint64_t total_count = 0;

    static constexpr auto json_fields() {
        using P = UnifiedPagination;
        return jr::Fields{jr::required("index", &P::index), jr::required("page_size", &P::page_size),
                          jr::required("result_count", &P::result_count), jr::required("total_count", &P::total_count)};
    }
    static constexpr std::string_view json_name = "UnifiedPagination";
};

struct UnifiedModSearchResponse {
    std::vector<UnifiedModSearchResult> results;
    UnifiedPagination pagination;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("results", &UnifiedModSearchResponse::results),
                          jr::required("pagination", &UnifiedModSearchResponse::pagination)};
    }
    static constexpr std::string_view json_name = "UnifiedModSearchResponse";
};

// Receives the CurseForge records of a search page before the answer is built (the caller's
// cache); empty: nothing is seeded.
using SeedCurseForgeMods = std::function<void(const std::vector<curseforge::CurseForgeMod>&)>;

// The page size a search without a limit asks for and reports.
inline constexpr std::uint32_t kDefaultSearchLimit = 20;

Result<UnifiedModSearchResponse> search_mods_unified(const UnifiedModSearchParams& params,
                                                     const SeedCurseForgeMods& seed = {});

// ---- versions of one project ----

struct UnifiedModVersionsParams {
    ModPlatform source = ModPlatform::Modrinth;
    std::string project_id;  // Modrinth id or slug, or the CurseForge mod id in decimal
    std::optional<std::vector<std::string>> loaders;
    std::optional<std::vector<std::string>> game_versions;
    std::optional<std::uint32_t> limit;   // CurseForge only
    std::optional<std::uint32_t> offset;  // CurseForge only

    static constexpr auto json_fields() {
        using P = UnifiedModVersionsParams;
        return jr::Fields{jr::required("source", &P::source),           jr::required("project_id", &P::project_id),
                          jr::optional("loaders", &P::loaders),         jr::optional("game_versions", &P::game_versions),
                          jr::optional("limit", &P::limit),             jr::optional("offset", &P::offset)};
    }
    static constexpr std::string_view json_name = "UnifiedModVersionsParams";
};

struct UnifiedVersionResponse {
    std::vector<UnifiedVersion> versions;  // the platform's order
    std::uint64_t total_count = 0;         // CurseForge: the platform's total, beyond this page

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("versions", &UnifiedVersionResponse::versions),
                          jr::required("total_count", &UnifiedVersionResponse::total_count)};
    }
    static constexpr std::string_view json_name = "UnifiedVersionResponse";
};

// One request: Modrinth lists every version, CurseForge one page (at most 50 files) filtered by
// the first loader and the first game version only. A CurseForge id that is not a 32-bit
// decimal number fails with "Invalid CurseForge project ID: {id}" before any request.
Result<UnifiedVersionResponse> get_mod_versions_unified(const UnifiedModVersionsParams& params);

// ---- versions of an installed modpack ----

struct ModrinthModpackVersion {
    std::string project_id;
    std::string version_id;
};
struct CurseForgeModpackVersion {
    std::uint32_t project_id = 0;
    std::uint32_t file_id = 0;
};
// The installed version of a pack, as a profile records it.
using InstalledModpackVersion = std::variant<ModrinthModpackVersion, CurseForgeModpackVersion>;
// `Modrinth { project_id: "a", version_id: "b" }`, `CurseForge { project_id: 1, file_id: 2 }`.
std::string debug_string(const InstalledModpackVersion& pack);

struct UnifiedModpackVersionsResponse {
    std::optional<UnifiedVersion> installed_version;
    std::vector<UnifiedVersion> all_versions;
    bool updates_available = false;
    std::optional<UnifiedVersion> latest_version;

    static constexpr auto json_fields() {
        using R = UnifiedModpackVersionsResponse;
        return jr::Fields{jr::optional("installed_version", &R::installed_version),
                          jr::required("all_versions", &R::all_versions),
                          jr::required("updates_available", &R::updates_available),
                          jr::optional("latest_version", &R::latest_version)};
    }
    static constexpr std::string_view json_name = "UnifiedModpackVersionsResponse";
    bool operator==(const UnifiedModpackVersionsResponse&) const = default;
};

// The page size in which a CurseForge pack's files are read, all pages one after another.
inline constexpr std::uint32_t kModpackFilesPage = 50;
// The most pages of a modpack's CurseForge files that are read (5,000 files).
inline constexpr std::uint32_t kMaxModpackFilePages = 100;

// Every version of the pack's project (CurseForge: page after page until the platform's total
// or an empty page), the installed one, the first listed one and whether the first was
// published later than the installed one. A failed listing is the answer's error.
Result<UnifiedModpackVersionsResponse> get_modpack_versions_unified(const InstalledModpackVersion& pack);

}  // namespace integrations::unified_mod

namespace utils::json_record {
template <>
struct EnumNames<integrations::unified_mod::UnifiedProjectType> {
    using E = integrations::unified_mod::UnifiedProjectType;
    static constexpr std::array values = {
        std::pair{E::Mod, std::string_view("Mod")},
        std::pair{E::Modpack, std::string_view("Modpack")},
        std::pair{E::ResourcePack, std::string_view("ResourcePack")},
        std::pair{E::Shader, std::string_view("Shader")},
        std::pair{E::Datapack, std::string_view("Datapack")},
    };
};
template <>
struct EnumNames<integrations::unified_mod::UnifiedSortType> {
    using E = integrations::unified_mod::UnifiedSortType;
    static constexpr std::array values = {
        std::pair{E::Relevance, std::string_view("Relevance")},
        std::pair{E::Downloads, std::string_view("Downloads")},
        std::pair{E::Follows, std::string_view("Follows")},
        std::pair{E::Newest, std::string_view("Newest")},
        std::pair{E::Updated, std::string_view("Updated")},
        std::pair{E::Name, std::string_view("Name")},
        std::pair{E::Author, std::string_view("Author")},
        std::pair{E::Featured, std::string_view("Featured")},
        std::pair{E::Popularity, std::string_view("Popularity")},
        std::pair{E::Category, std::string_view("Category")},
        std::pair{E::GameVersion, std::string_view("GameVersion")},
    };
};
}  // namespace utils::json_record
