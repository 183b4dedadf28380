/*
 * Answers searches, version listings and modpack update checks by translating neutral parameters
 * into a CurseForge or Modrinth query and the platform's records back into neutral ones. The
 * helpers at the top hold the translation tables and record conversions, and the public functions
 * pick a platform, run the request, log the outcome and convert the page. The modpack check is
 * built on the plain version listing, which it calls once for Modrinth and page by page for
 * CurseForge. No state is kept between calls; a search can hand its raw CurseForge records to a
 * callback of the caller.
 */
#include "integrations/unified_content.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/modrinth/search.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/decimal.hpp"
#include "utils/text_case.hpp"

namespace integrations::unified_mod {

namespace {

namespace cf = integrations::curseforge;
namespace mr = integrations::modrinth;
constexpr std::string_view T = kLogTarget;

// Gives the CurseForge class id that narrows a search to one kind of project.
// project_type_of_class is the reverse table, so a new type needs an entry in both, or its results
// come back without a project type.
std::uint32_t class_id_of(UnifiedProjectType type) {
    switch (type) {
        case UnifiedProjectType::Mod: return 6;
        case UnifiedProjectType::Modpack: return 4471;
        case UnifiedProjectType::ResourcePack: return 12;
        case UnifiedProjectType::Shader: return 6552;
        case UnifiedProjectType::Datapack: return 119;
    }
    // Reached only by a value outside the enumerators, which is then searched as a mod.
    return 6;
}

// Names the project type of a CurseForge record. A missing or unlisted class id gives no type
// instead of a guess, so the result's project_type stays empty.
std::optional<std::string> project_type_of_class(std::optional<std::uint32_t> class_id) {
    if (!class_id) return std::nullopt;
    switch (*class_id) {
        case 6: return "mod";
        case 4471: return "modpack";
        case 12: return "resourcepack";
        case 6552: return "shader";
        case 119: return "datapack";
        default: return std::nullopt;
    }
}

mr::ModrinthProjectType modrinth_type_of(UnifiedProjectType type) {
    switch (type) {
        case UnifiedProjectType::Mod: return mr::ModrinthProjectType::Mod;
        case UnifiedProjectType::Modpack: return mr::ModrinthProjectType::Modpack;
        case UnifiedProjectType::ResourcePack: return mr::ModrinthProjectType::ResourcePack;
        case UnifiedProjectType::Shader: return mr::ModrinthProjectType::Shader;
        case UnifiedProjectType::Datapack: return mr::ModrinthProjectType::Datapack;
    }
    return mr::ModrinthProjectType::Mod;
}

// Maps the neutral sort to a CurseForge field. Several sorts share one: Newest and Updated both
// become LastUpdated, and Relevance becomes Featured. No sort at all means Popularity, which
// differs from asking for Relevance.
cf::CurseForgeModSearchSortField sort_field_of(std::optional<UnifiedSortType> sort) {
    using F = cf::CurseForgeModSearchSortField;
    if (!sort) return F::Popularity;
    switch (*sort) {
        case UnifiedSortType::Relevance: return F::Featured;
        case UnifiedSortType::Downloads: return F::TotalDownloads;
        case UnifiedSortType::Follows: return F::Popularity;
        case UnifiedSortType::Newest: return F::LastUpdated;
        case UnifiedSortType::Updated: return F::LastUpdated;
        case UnifiedSortType::Name: return F::Name;
        case UnifiedSortType::Author: return F::Author;
        case UnifiedSortType::Featured: return F::Featured;
        case UnifiedSortType::Popularity: return F::Popularity;
        case UnifiedSortType::Category: return F::Category;
        case UnifiedSortType::GameVersion: return F::GameVersion;
    }
    return F::Popularity;
}

// Maps the neutral sort to a Modrinth index. Sorts without a counterpart here, such as Name,
// Author or Popularity, fall back to Relevance without an error or a log record.
mr::ModrinthSortType modrinth_index_of(std::optional<UnifiedSortType> sort) {
    if (!sort) return mr::ModrinthSortType::Relevance;
    switch (*sort) {
        case UnifiedSortType::Downloads: return mr::ModrinthSortType::Downloads;
        case UnifiedSortType::Follows: return mr::ModrinthSortType::Follows;
        case UnifiedSortType::Newest: return mr::ModrinthSortType::Newest;
        case UnifiedSortType::Updated: return mr::ModrinthSortType::Updated;
        default: return mr::ModrinthSortType::Relevance;
    }
}

// The loader type of a loader name for a search filter ("any" included).
std::optional<cf::CurseForgeModLoaderType> search_loader_type(std::string_view lower) {
    using L = cf::CurseForgeModLoaderType;
    // The comparison is exact, so the caller has to lower-case the name first: "Forge" as written
    // would match nothing.
    if (lower == "any") return L::Any;
    if (lower == "forge") return L::Forge;
    if (lower == "cauldron") return L::Cauldron;
    if (lower == "liteloader") return L::LiteLoader;
    if (lower == "fabric") return L::Fabric;
    if (lower == "quilt") return L::Quilt;
    if (lower == "neoforge") return L::NeoForge;
    return std::nullopt;
}

// Builds a neutral result from a CurseForge record. Fields with no source here, such as follows,
// the dates, the license and the client and server side, keep their empty defaults.
UnifiedModSearchResult from_curseforge(const cf::CurseForgeMod& mod) {
    UnifiedModSearchResult r;
    r.project_id = std::to_string(mod.id);
    r.source = ModPlatform::CurseForge;
    r.title = mod.name;
    r.slug = mod.slug;
    r.description = mod.summary;
    // front() on an empty list is undefined behaviour, so a mod without authors is answered with
    // "Unknown" first.
    r.author = mod.authors.empty() ? std::string("Unknown") : mod.authors.front().name;
    for (const auto& c : mod.categories) r.categories.push_back(c.name);
    // One category list serves both fields here, whereas a Modrinth hit brings a separate display
    // list.
    r.display_categories = r.categories;
    r.downloads = mod.downloadCount;
    if (mod.logo) r.icon_url = mod.logo->url;
    r.project_url = mod.links.websiteUrl;
    r.project_type = project_type_of_class(mod.classId);
    return r;
}

// Takes the hit by value so that its strings can be moved into the result instead of copied.
UnifiedModSearchResult from_modrinth(mr::ModrinthSearchHit hit) {
    UnifiedModSearchResult r;
    // Has to come before the moves below: it reads project_type and slug, which are left
    // unspecified once they are moved from.
    r.project_url = utils::Endpoints::get("modrinth_web") + "/" + hit.project_type + "/" + hit.slug;
    r.project_id = std::move(hit.project_id);
    r.source = ModPlatform::Modrinth;
    r.title = std::move(hit.title);
    r.slug = std::move(hit.slug);
    r.description = std::move(hit.description);
    r.author = hit.author.value_or("Unknown");
    r.categories = std::move(hit.categories);
    r.display_categories = std::move(hit.display_categories);
    r.client_side = std::move(hit.client_side);
    r.server_side = std::move(hit.server_side);
    r.downloads = hit.downloads;
    r.follows = hit.follows;
    r.icon_url = std::move(hit.icon_url);
    r.project_type = std::move(hit.project_type);
    r.latest_version = std::move(hit.latest_version);
    r.date_created = std::move(hit.date_created);
    r.date_modified = std::move(hit.date_modified);
    r.license = std::move(hit.license);
    r.gallery = std::move(hit.gallery);
    return r;
}

// The listing's loader filter: the first name, exact after lower-casing.
std::optional<cf::CurseForgeModLoaderType> listing_loader_type(std::string_view lower) {
    using L = cf::CurseForgeModLoaderType;
    if (lower == "forge") return L::Forge;
    if (lower == "fabric") return L::Fabric;
    if (lower == "quilt") return L::Quilt;
    if (lower == "neoforge") return L::NeoForge;
    if (lower == "liteloader") return L::LiteLoader;
    if (lower == "cauldron") return L::Cauldron;
    // An unlisted name, "any" included, gives no loader type, so the listing is requested without
    // a loader filter.
    return std::nullopt;
}

}  // namespace

// Runs one search on the chosen platform and returns its page in neutral form. Each branch adds
// its results and the platform's total, and the shared end fills in the pagination. A failed
// request returns before the seeding and the conversion, so the callback never sees a failed page.
Result<UnifiedModSearchResponse> search_mods_unified(const UnifiedModSearchParams& params, const SeedCurseForgeMods& seed) {
    UnifiedModSearchResponse out;
    std::uint64_t total = 0;
    if (params.source == ModPlatform::CurseForge) {
        std::vector<cf::CurseForgeModLoaderType> types;
        if (params.mod_loaders)
            for (const auto& name : *params.mod_loaders) {
                // An unknown loader name is logged and dropped, and the search goes on. With
                // ["fabric", "foo"] the filter is Fabric alone; with ["foo"] it is empty.
                if (auto t = search_loader_type(utils::ascii_lowercase(name))) types.push_back(*t);
                else LOG_WARN(T, "Unknown mod loader type: {}", name);
            }
        cf::ModSearchQuery query;
        query.search_filter = params.query;
        query.class_id = class_id_of(params.project_type);
        query.game_version = params.game_version;
        query.sort_field = sort_field_of(params.sort);
        query.sort_order = cf::CurseForgeSortOrder::Desc;
        // Left unset when no name was recognised, so the search then runs without a loader filter.
        if (!types.empty()) query.mod_loader_types = std::move(types);
        query.index = params.offset;
        // Without a limit the answer reports a page of 20, so ask for exactly that many:
        // the platform's own default would make the next offset repeat or skip results.
        query.page_size = params.limit.value_or(kDefaultSearchLimit);
        auto page = cf::search_mods(query);
        if (!page) {
            LOG_ERROR(T, "CurseForge search failed: {}", page.error().message());
            return Err(std::move(page).error());
        }
        LOG_INFO(T, "CurseForge search successful: {} mods", page->data.size());
        // The callback is optional, and calling an empty std::function would throw. It runs before
        // this function returns and gets the page by reference, so a callback that keeps the
        // records has to copy them.
        if (seed) {
            LOG_INFO(T, "[cache-warm] browse seeding {} curseforge mods into cache", page->data.size());
            seed(page->data);
        }
        for (const auto& mod : page->data) out.results.push_back(from_curseforge(mod));
        total += page->pagination.totalCount;
    } else {
        mr::SearchQuery query;
        query.query = params.query;
        query.project_type = modrinth_type_of(params.project_type);
        query.game_version = params.game_version;
        if (params.mod_loaders && !params.mod_loaders->empty()) query.loader = params.mod_loaders->front();
        if (params.categories) {
            std::vector<std::string> lowered;
            // Categories are lower-cased for the query, so "Adventure" is sent as "adventure".
            for (const auto& c : *params.categories) lowered.push_back(utils::ascii_lowercase(c));
            query.categories = std::move(lowered);
        }
        query.client_side = params.client_side_filter;
        query.server_side = params.server_side_filter;
        query.limit = params.limit;
        query.offset = params.offset;
        query.sort = modrinth_index_of(params.sort);
        auto page = mr::search_projects(query);
        if (!page) {
            LOG_ERROR(T, "Modrinth search failed: {}", page.error().message());
            return Err(std::move(page).error());
        }
        LOG_INFO(T, "Modrinth search successful: {} mods", page->hits.size());
        // Each hit is emptied by the move, so the page's hits must not be read after this loop.
        for (auto& hit : page->hits) out.results.push_back(from_modrinth(std::move(hit)));
        total += page->total_hits;
    }
    // Index and page size repeat the request, while the result count is what really arrived. An
    // offset of 40 without a limit that yields 7 results of 47 gives index 40, page size 20,
    // result count 7 and total 47.
    out.pagination.index = params.offset.value_or(0);
    out.pagination.page_size = params.limit.value_or(kDefaultSearchLimit);
    out.pagination.result_count = static_cast<std::uint32_t>(out.results.size());
    out.pagination.total_count = total;
    return out;
}

// Lists versions of one project with a single platform request. The CurseForge branch returns
// early, and what follows it is the Modrinth path, where limit and offset are not read.
Result<UnifiedVersionResponse> get_mod_versions_unified(const UnifiedModVersionsParams& params) {
    UnifiedVersionResponse out;
    if (params.source == ModPlatform::CurseForge) {
        // The id arrives as text for both platforms, but the CurseForge client takes a number, so
        // it is parsed before a query is built.
        const auto mod_id = utils::parse_u32(params.project_id);
        if (!mod_id) return Err(AppError::other(fmt::format("Invalid CurseForge project ID: {}", params.project_id)));
        cf::ModFilesQuery query;
        if (params.loaders && !params.loaders->empty())
            query.mod_loader_type = listing_loader_type(utils::ascii_lowercase(params.loaders->front()));
        if (params.game_versions && !params.game_versions->empty()) query.game_version = params.game_versions->front();
        query.index = params.offset;
        query.page_size = params.limit;
        auto page = cf::get_mod_files(*mod_id, query);
        if (!page) {
            LOG_ERROR(T, "CurseForge files failed: {}", page.error().message());
            return Err(std::move(page).error());
        }
        LOG_INFO(T, "CurseForge files successful: {} files", page->data.size());
        out.versions.reserve(page->data.size());
        for (auto& file : page->data) out.versions.push_back(UnifiedVersion::from(std::move(file)));
        // May be larger than the number of versions returned; get_modpack_versions_unified relies
        // on it to tell whether more pages follow.
        out.total_count = page->pagination.totalCount;
        return out;
    }
    // Stays unset when the caller gave no loaders, which keeps "no list" distinct from "an empty
    // list" in the call below.
    std::optional<std::vector<std::string>> loaders;
    if (params.loaders) {
        loaders.emplace();
        for (const auto& l : *params.loaders) loaders->push_back(utils::ascii_lowercase(l));
    }
    auto versions = mr::get_mod_versions(params.project_id, loaders, params.game_versions);
    if (!versions) {
        LOG_ERROR(T, "Modrinth versions failed: {}", versions.error().message());
        return Err(std::move(versions).error());
    }
    LOG_INFO(T, "Modrinth versions successful: {} versions", versions->size());
    // Modrinth's list is not paged here, so the total is simply its length. It is read before the
    // records are moved out.
    out.total_count = versions->size();
    out.versions.reserve(versions->size());
    for (auto& v : *versions) out.versions.push_back(UnifiedVersion::from(std::move(v)));
    return out;
}

std::string debug_string(const InstalledModpackVersion& pack) {
    // get_if gives null when the pack holds the other alternative. The variant has just two, so
    // the std::get below then fits. Doubled braces in the format string print as single ones.
    if (const auto* m = std::get_if<ModrinthModpackVersion>(&pack))
        return fmt::format("Modrinth {{ project_id: \"{}\", version_id: \"{}\" }}", m->project_id, m->version_id);
    const auto& c = std::get<CurseForgeModpackVersion>(pack);
    return fmt::format("CurseForge {{ project_id: {}, file_id: {} }}", c.project_id, c.file_id);
}

// Collects the versions of an installed pack's project and compares the installed one with the
// first listed. Both branches must fill installed_id and all_versions, since the shared part at
// the end works from these two alone.
Result<UnifiedModpackVersionsResponse> get_modpack_versions_unified(const InstalledModpackVersion& pack) {
    LOG_INFO(T, "Getting modpack versions for: {}", debug_string(pack));
    UnifiedModpackVersionsResponse out;
    std::string installed_id;
    if (const auto* m = std::get_if<ModrinthModpackVersion>(&pack)) {
        installed_id = m->version_id;
        // No loader or game version filter is set, so a version for another game version is listed
        // and can count as an update.
        auto listed = get_mod_versions_unified(UnifiedModVersionsParams{ModPlatform::Modrinth, m->project_id, {}, {}, {}, {}});
        if (!listed) {
            // The installed version alone would read as "no update" and be kept as such.
            LOG_WARN(T, "Failed to get Modrinth project versions: {}", listed.error().message());
            return Err(std::move(listed).error());
        }
        out.all_versions = std::move(listed->versions);
    } else {
        const auto& c = std::get<CurseForgeModpackVersion>(pack);
        // The file id becomes decimal text because version ids are compared as strings below.
        installed_id = std::to_string(c.file_id);
        // Every page: an installed file beyond the first would hide its own updates. A count
        // the platform gives is not trusted to end the walk: it stops at a page cap.
        for (std::uint32_t page = 0;; ++page) {
            // Checked before the request, so page numbers 0 to 99 are fetched and the 101st round
            // ends the walk. What was read so far is kept and still answered, with a warning
            // instead of an error.
            if (page == kMaxModpackFilePages) {
                LOG_WARN(T, "CurseForge project {} lists more than {} files; reading the first {}", c.project_id,
                         out.all_versions.size(), out.all_versions.size());
                break;
            }
            // The offset counts the files received, not pages times page size, so a short page
            // leaves no gap. With 120 files the offsets are 0, 50 and 100, and the walk ends once
            // 120 have been collected.
            const auto offset = static_cast<std::uint32_t>(out.all_versions.size());
            auto listed = get_mod_versions_unified(UnifiedModVersionsParams{
                ModPlatform::CurseForge, std::to_string(c.project_id), {}, {}, kModpackFilesPage, offset});
            if (!listed) {
                LOG_WARN(T, "Failed to get CurseForge project files: {}", listed.error().message());
                // A failure on a later page also discards the pages already read, so a partial
                // list is not passed off as complete.
                return Err(std::move(listed).error());
            }
            const bool empty = listed->versions.empty();
            for (auto& v : listed->versions) out.all_versions.push_back(std::move(v));
            // An empty page ends the walk even when the total promises more. The offset would not
            // move after it, and the same request would repeat up to the page cap.
            if (empty || out.all_versions.size() >= listed->total_count) break;
        }
    }
    // Looks for the installed version among those listed, and the first match is copied. If the id
    // is not listed, for instance because the platform no longer offers it, installed_version
    // stays empty.
    for (const auto& v : out.all_versions)
        if (v.id == installed_id) {
            out.installed_version = v;
            break;
        }
    // "Latest" is the first entry in the platform's order; nothing is sorted by date here.
    if (!out.all_versions.empty()) out.latest_version = out.all_versions.front();
    // Both versions must be present before their dates are read, so an unlisted installed version
    // reports no update. If the installed version is itself the first entry, the dates are equal
    // and the answer is false.
    out.updates_available = out.installed_version && out.latest_version &&
                            out.latest_version->date_published > out.installed_version->date_published;
    LOG_INFO(T, "Found {} total versions, installed version: {}, updates available: {}", out.all_versions.size(),
             out.installed_version ? out.installed_version->name : std::string("None"), out.updates_available);
    return out;
}

}  // namespace integrations::unified_mod
