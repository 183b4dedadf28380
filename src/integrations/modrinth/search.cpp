/*
 * Turns a SearchQuery into one GET on the search endpoint, loads three tag lists in parallel, and
 * collects version lists for a batch of project contexts. In a search, the text and paging travel
 * as plain parameters, while the filters are folded into a single JSON facet expression. The tag
 * getters share one template, and get_modrinth_tags runs them as detached tasks that answer
 * through a channel. The version fan-out writes into slots sized beforehand and builds its map
 * afterwards on the calling thread. Transport errors, failing statuses and unreadable bodies come
 * back as Err values with their context in the text.
 */
#include "integrations/modrinth/search.hpp"

#include <memory>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "integrations/modrinth/api.hpp"
#include "tandel_logging/log.hpp"
#include "utils/run_bounded.hpp"
#include "utils/runtime.hpp"
#include "utils/text_case.hpp"

namespace integrations::modrinth {

namespace hc = utils::http_client;

namespace {

// Sent explicitly when the caller gives no limit, so the page size does not depend on the server's
// own default.
constexpr std::uint32_t kDefaultLimit = 20;

// One tag endpoint with its texts.
struct TagEndpoint {
    // Appended directly to api_base(), so it has to start with a slash.
    const char* path;
    const char* what;  // "categories", "loaders", "game versions"
    // Passed to detail::error_body when the answer has a failing status.
    const char* unreadable;
};

constexpr TagEndpoint kCategories{"/tag/category", "categories", "Failed to read error body from categories endpoint"};
constexpr TagEndpoint kLoaders{"/tag/loader", "loaders", "Failed to read error body from loaders endpoint"};
constexpr TagEndpoint kGameVersions{"/tag/game_version", "game versions",
                                    "Failed to read error body from game versions endpoint"};

// T selects the record type read from the body; the endpoint supplies the path and the wording. A
// failed send and a failing status are each wrapped in a message naming the endpoint.
template <class T>
Result<std::vector<T>> fetch_tags(const TagEndpoint& endpoint) {
    const std::string url = api_base() + endpoint.path;
    LOG_INFO(kLogTarget, "Fetching Modrinth {} from: {}", endpoint.what, url);
    auto response = detail::send_get(url);
    if (!response)
        return Err(AppError::other(
            fmt::format("Modrinth API request to fetch {} failed: {}", endpoint.what, response.error().message)));
    if (!response->is_success()) {
        const std::string status = hc::status_text(response->status);
        const std::string body = detail::error_body(*response, endpoint.unreadable);
        LOG_ERROR(kLogTarget, "Modrinth API error fetching {} (Status: {}): {}", endpoint.what, status, body);
        return Err(AppError::other(fmt::format("Modrinth API returned error {} fetching {}: {}", status, endpoint.what, body)));
    }
    // An error from read_list is returned unchanged; the line after it logs successes only.
    auto list = read_list<T>(*response, endpoint.what);
    if (list) LOG_INFO(kLogTarget, "Successfully fetched {} {}.", list->size(), endpoint.what);
    return list;
}

}  // namespace

// Collects flat "name:value" strings first and wraps them at the end. A search for game version
// 1.20.1 and loader "Fabric" adds ["versions:1.20.1"] and ["categories:fabric"] after the project
// type.
std::string search_facets(const SearchQuery& search) {
    std::vector<std::string> facets;
    facets.push_back("project_type:" + std::string(to_string(search.project_type)));
    if (search.game_version) {
        facets.push_back("versions:" + *search.game_version);
        LOG_DEBUG(kLogTarget, "Modrinth search - Adding version facet: {}", facets.back());
    }
    if (search.loader) {
        // Modrinth files loaders among its categories, hence the same prefix as for real
        // categories.
        facets.push_back("categories:" + utils::to_lowercase(*search.loader));
        LOG_DEBUG(kLogTarget, "Modrinth search - Adding loader facet: {}", facets.back());
    }
    if (search.categories) {
        for (const auto& category : *search.categories) {
            // An empty name would otherwise add the bare condition "categories:" to the search.
            if (category.empty()) continue;
            facets.push_back("categories:" + utils::to_lowercase(category));
            LOG_DEBUG(kLogTarget, "Modrinth search - Adding category facet: {}", facets.back());
        }
    }
    if (search.client_side && !search.client_side->empty()) {
        facets.push_back("client_side:" + *search.client_side);
        LOG_DEBUG(kLogTarget, "Modrinth search - Adding client_side facet: {}", facets.back());
    }
    if (search.server_side && !search.server_side->empty()) {
        facets.push_back("server_side:" + *search.server_side);
        LOG_DEBUG(kLogTarget, "Modrinth search - Adding server_side facet: {}", facets.back());
    }
    jr::Json expression = jr::Json::array();
    // Modrinth joins the outer array with AND and the strings of an inner array with OR. One
    // string per inner array therefore makes a hit meet all filters: two categories mean both, not
    // either.
    for (auto& facet : facets) expression.push_back(jr::Json::array({std::move(facet)}));
    return jr::dump(expression);
}

// Parameters are gathered as a vector of pairs, which keeps their order, and are turned into a URL
// only once the facets are complete.
Result<ModrinthSearchResponse> search_projects(const SearchQuery& search) {
    std::vector<std::pair<std::string, std::string>> query;
    query.emplace_back("query", search.query);
    LOG_DEBUG(kLogTarget, "Modrinth search - Query: {}", search.query);
    const std::uint32_t limit = search.limit.value_or(kDefaultLimit);
    query.emplace_back("limit", std::to_string(limit));
    LOG_DEBUG(kLogTarget, "Modrinth search - Limit: {}", limit);
    if (search.offset) {
        query.emplace_back("offset", std::to_string(*search.offset));
        LOG_DEBUG(kLogTarget, "Modrinth search - Offset: {}", *search.offset);
    }
    if (search.sort) {
        query.emplace_back("index", std::string(to_string(*search.sort)));
        LOG_DEBUG(kLogTarget, "Modrinth search - Sort: {}", to_string(*search.sort));
    }
    const std::string facets = search_facets(search);
    LOG_DEBUG(kLogTarget, "Modrinth search - Final facets string: {}", facets);
    query.emplace_back("facets", facets);

    // The facet JSON contains quotes and brackets and is still unencoded here; encoding belongs to
    // building the URL.
    auto url = detail::with_query(api_base() + "/search", query);
    if (!url) return Err(AppError::other("Failed to build Modrinth search URL: " + url.error()));
    LOG_INFO(kLogTarget, "Searching Modrinth: {}", *url);
    auto response = detail::send_get(*url);
    if (!response) return Err(AppError::other("Modrinth API request failed: " + response.error().message));
    // A 4xx or 5xx answer is still a response value, not a send error, so the status needs its own
    // test.
    if (!response->is_success()) {
        const std::string status = hc::status_text(response->status);
        const std::string body = detail::error_body(*response);
        LOG_ERROR(kLogTarget, "Modrinth API error ({}): {}", status, body);
        return Err(AppError::other(fmt::format("Modrinth API returned error {}: {}", status, body)));
    }
    // Tested before parsing, so a body that could not be read reports that cause and not a JSON
    // error about its remains.
    if (response->body_error) return Err(AppError::other("Failed to parse Modrinth response: " + *response->body_error));
    auto page = jr::from_text<ModrinthSearchResponse>(response->body);
    if (!page) return Err(AppError::other("Failed to parse Modrinth response: " + jr::reader_message(page.error())));
    return std::move(*page);
}

// Fields of SearchQuery not set here stay empty and add no parameter or facet. An absent limit is
// passed on as absent and becomes 20 in search_projects.
Result<std::vector<ModrinthSearchHit>> search_mods(const std::string& query, const std::optional<std::string>& game_version,
                                                   const std::optional<std::string>& loader,
                                                   const std::optional<std::uint32_t>& limit) {
    SearchQuery search;
    search.query = query;
    search.project_type = ModrinthProjectType::Mod;
    search.game_version = game_version;
    search.loader = loader;
    search.limit = limit;
    auto page = search_projects(search);
    if (!page) return Err(std::move(page).error());
    return std::move(page->hits);
}

Result<std::vector<ModrinthCategory>> get_modrinth_categories() { return fetch_tags<ModrinthCategory>(kCategories); }
Result<std::vector<ModrinthLoader>> get_modrinth_loaders() { return fetch_tags<ModrinthLoader>(kLoaders); }
Result<std::vector<ModrinthGameVersion>> get_modrinth_game_versions() {
    return fetch_tags<ModrinthGameVersion>(kGameVersions);
}

// Blocks until three successes or the first failure have arrived.
Result<ModrinthTags> get_modrinth_tags() {
    // Each request reports into the channel; the tags are kept by whoever finishes, so a
    // request still running after a failure was answered writes into memory it shares.
    struct Shared {
        // Guards tags, which the three tasks and the final move below all touch.
        std::mutex mu;
        ModrinthTags tags;
    };
    auto shared = std::make_shared<Shared>();
    utils::Channel<std::optional<AppError>> done;
    // This lambda may capture by reference because it is called only inside this function. The
    // spawned one copies what it uses, since it can still be running after the function has
    // returned.
    auto start = [&](auto fetch, auto member) {
        utils::Runtime::global()
            .spawn([shared, done, fetch, member] {
                // Runs outside the lock, so the three requests do not wait for one another.
                auto list = fetch();
                if (!list) {
                    done.send(std::move(list).error());
                    return;
                }
                {
                    // The list is stored and the lock released before the send, so a received
                    // nullopt means that this list is in place.
                    std::lock_guard lock(shared->mu);
                    shared->tags.*member = std::move(*list);
                }
                done.send(std::nullopt);
            })
            .detach();
    };
    start(&get_modrinth_categories, &ModrinthTags::categories);
    start(&get_modrinth_loaders, &ModrinthTags::loaders);
    start(&get_modrinth_game_versions, &ModrinthTags::game_versions);
    // The count must match the number of start calls above. A lower one could return before a list
    // was stored; a higher one would wait for an answer that no task sends.
    for (int i = 0; i < 3; ++i) {
        auto outcome = done.recv();
        // Two layers: an empty outcome means the channel gave no message, while a message holding
        // nullopt is one task's success.
        if (!outcome) return Err(AppError::other("Modrinth tag requests ended without an answer"));
        if (*outcome) return Err(std::move(**outcome));
    }
    std::lock_guard lock(shared->mu);
    return std::move(shared->tags);
}

// A failed project does not affect the others: its error becomes the value under its context.
VersionsByContext get_all_versions_for_projects(const std::vector<ModrinthProjectContext>& contexts) {
    VersionsByContext out;
    if (contexts.empty()) return out;
    LOG_INFO(kLogTarget, "Fetching all compatible versions for {} project contexts.", contexts.size());
    // A few requests at a time: a profile of hundreds of mods must stay within the platform's
    // rate limit, and a thread per context would take the runtime's threads.
    std::vector<std::optional<Result<std::vector<ModrinthVersion>>>> results(contexts.size());
    // Task i writes to results[i] alone and the vector is not resized meanwhile, so the slots need
    // no lock. Request errors go into the slot and the task itself returns success.
    utils::run_bounded(contexts.size(), kVersionFanOut, [&](std::size_t i) -> Result<void> {
        const auto& context = contexts[i];
        auto versions = get_mod_versions(context.project_id, std::vector<std::string>{context.loader},
                                         std::vector<std::string>{context.game_version});
        if (versions)
            LOG_INFO(kLogTarget, "Successfully fetched {} versions for project '{}'", versions->size(), context.project_id);
        else
            LOG_ERROR(kLogTarget, "Failed to fetch versions for project '{}': {}", context.project_id,
                      versions.error().message());
        results[i] = std::move(versions);
        return {};
    });
    // Filled in index order, so a later duplicate replaces an earlier one: five contexts with one
    // repeated make five requests but four map entries. A slot still empty gets a task error, so
    // no context is missing from the map.
    for (std::size_t i = 0; i < contexts.size(); ++i)
        out.insert_or_assign(contexts[i], results[i] ? std::move(*results[i])
                                                     : Result<std::vector<ModrinthVersion>>(
                                                           Err(AppError::task("the version request did not end"))));
    LOG_INFO(kLogTarget, "Finished fetching all versions. Got results for {} project contexts.", out.size());
    return out;
}

}  // namespace integrations::modrinth
