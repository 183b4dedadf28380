/*
 * Answers a game version's loader list from its cache file, or from the network when that file
 * gives no list. A request passes the name check, then the cache read, and ends either in an
 * immediate answer plus a background refresh or in a fetch that parses the body, rewrites the file
 * and returns the list. Choosing the latest stable build sits on top of that path, while the
 * forced refresh goes around the cache read. A call and its background job share no client object,
 * only the file on disk, so its atomic replacement keeps readers from meeting half a file.
 */
#pragma once
// Member definitions of LoaderMetaApi; included by the modules that instantiate it.

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "minecraft/api/loader_meta_api.hpp"
#include "minecraft/api/mc_api.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/runtime.hpp"

namespace minecraft::api::loader_meta_api {

namespace detail {

// The reader's own text of a JSON error (without the variant's prefix).
inline std::string reader_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// A game version that can stand in a file name.
inline bool fits_file_name(std::string_view v) {
    // The length 3 is given because the set ends in a NUL, which a plain C string conversion would
    // drop. Only the exact names "." and ".." are refused, so "1.20.1" and even an empty version
    // pass.
    return v != "." && v != ".." && v.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace detail

template <class F>
LoaderMetaApi<F>::LoaderMetaApi()
    : LoaderMetaApi(utils::Endpoints::get(F::endpoint) + std::string(F::api_path),
                    config::meta_dir() / std::string(F::cache_folder)) {
    // The error_code overloads keep the constructor from throwing on a file system error. A failed
    // existence check counts as missing, and create_directories then sets ec anew.
    std::error_code ec;
    if (!std::filesystem::exists(cache_dir_, ec)) {
        std::filesystem::create_directories(cache_dir_, ec);
        if (ec)
            LOG_ERROR(F::log_target, "Failed to create {} cache directory: {}", F::name,
                      AppError::io(ec).message());
    }
}

template <class F>
LoaderMetaApi<F>::LoaderMetaApi(std::string base_url, std::filesystem::path cache_dir)
    : base_url_(std::move(base_url)), cache_dir_(std::move(cache_dir)) {}

template <class F>
Result<std::filesystem::path> LoaderMetaApi<F>::cache_file(std::string_view game_version) const {
    if (!detail::fits_file_name(game_version))
        return Err(F::error(fmt::format("Invalid Minecraft version: {}", base::debug_quoted(game_version))));
    // With the prefix "fabric_versions_", version "1.20.1" gives "fabric_versions_1.20.1.json".
    return cache_dir_ / fmt::format("{}{}.json", F::file_prefix, game_version);
}

template <class F>
Result<typename LoaderMetaApi<F>::List> LoaderMetaApi<F>::get_loader_versions(std::string_view game_version) const {
    auto cache_path = cache_file(game_version);
    if (!cache_path) return Err(std::move(cache_path).error());
    std::error_code ec;
    // An existence check that fails yields false and is handled as a cache miss.
    if (std::filesystem::exists(*cache_path, ec)) {
        LOG_DEBUG(F::log_target, "Cache hit for {} versions {}: {}", F::name, game_version,
                  base::debug_quoted(cache_path->string()));
        auto text = utils::file_utils::read_utf8_file(*cache_path);
        if (!text) {
            LOG_ERROR(F::log_target, "Failed to read {} cache: {}", F::name, text.error().message());
        } else if (auto list = F::versions_from_text(*text)) {
            // Started only once the cached text has parsed. The caller gets the older list at once
            // and the fetched one shows up in a later call. The version is copied because the
            // detached job may outlive the caller's string_view.
            background_update(base_url_, std::string(game_version), *cache_path);
            return list;
        } else {
            // The bad file stays until a successful fetch replaces it.
            LOG_ERROR(F::log_target, "Failed to parse cached {} data: {}", F::name, detail::reader_text(list.error()));
        }
    }
    LOG_DEBUG(F::log_target, "Cache miss for {} versions {}, fetching...", F::name, game_version);
    return fetch_and_cache_versions(game_version, *cache_path);
}

template <class F>
Result<typename LoaderMetaApi<F>::List> LoaderMetaApi<F>::fetch_and_cache_versions(
    std::string_view game_version, const std::filesystem::path& cache_path) const {
    // Checked again because this method is public and can be called with a path that did not come
    // from cache_file.
    if (!detail::fits_file_name(game_version))
        return Err(F::error(fmt::format("Invalid Minecraft version: {}", base::debug_quoted(game_version))));
    const std::string url = fmt::format("{}/versions/loader/{}", base_url_, utils::http_client::encode_path_segment(game_version));
    LOG_DEBUG(F::log_target, "Fetching {} versions from: {}", F::name, url);

    utils::http_client::Request request;
    request.url = url;
    auto response = utils::http_client::HttpClient::shared().send(request);
    if (!response) return Err(F::error(fmt::format("Failed to fetch {} versions: {}", F::name, response.error().message)));
    if (!response->is_success())
        return Err(F::error(
            fmt::format("Failed to fetch {} versions: Status {}", F::name, utils::http_client::status_text(response->status))));
    auto body = response->text();
    if (!body) return Err(F::error(fmt::format("Failed to parse {} versions: {}", F::name, body.error())));
    auto list = F::versions_from_text(*body);
    if (!list) return Err(F::error(fmt::format("Failed to parse {} versions: {}", F::name, detail::reader_text(list.error()))));

    // The file receives the parsed records written out again, not the body's own bytes, and only
    // after parsing succeeded, so a bad answer leaves the old file alone.
    const std::string text = F::versions_to_text(*list, true);
    // A failed write is only logged: the fetched list is still good for this caller.
    if (auto written = utils::file_utils::write_atomic(cache_path, text); !written)
        LOG_ERROR(F::log_target, "Failed to write {} cache: {}", F::name, written.error().message());
    else
        LOG_DEBUG(F::log_target, "Cached {} versions for {}: {}", F::name, game_version,
                  base::debug_quoted(cache_path.string()));
    return list;
}

template <class F>
Result<typename LoaderMetaApi<F>::Info> LoaderMetaApi<F>::get_latest_stable_version(std::string_view game_version) const {
    auto list = get_loader_versions(game_version);
    if (!list) return Err(std::move(list).error());
    // Points into the list, which stays alive until the return below copies the entry.
    const Info* best = nullptr;
    for (const auto& entry : *list) {
        if (!entry.loader.stable) continue;
        // With >= a later equal build replaces the earlier one: stable builds 3, 5, 5 end at the
        // second 5.
        if (!best || entry.loader.build >= best->loader.build) best = &entry;
    }
    // Reached for an empty list as well as for one without stable entries.
    if (!best) return Err(F::error(fmt::format("No stable {} version found", F::name)));
    return *best;
}

template <class F>
Result<typename LoaderMetaApi<F>::List> LoaderMetaApi<F>::refresh_loader_versions(std::string_view game_version) const
    requires F::has_refresh
{
    auto cache_path = cache_file(game_version);
    if (!cache_path) return Err(std::move(cache_path).error());
    return fetch_and_cache_versions(game_version, *cache_path);
}

template <class F>
void LoaderMetaApi<F>::background_update(std::string base_url, std::string game_version,
                                         std::filesystem::path cache_path) {
    // The job owns its strings and path, since nobody waits for it and the calling client may be
    // gone before it runs.
    utils::Runtime::global()
        .spawn([base_url = std::move(base_url), game_version = std::move(game_version),
                cache_path = std::move(cache_path)] {
            LOG_DEBUG(F::log_target, "[BG] Updating {} versions for {}", F::name, game_version);
            // The two-argument constructor only stores its values, so the job repeats neither the
            // endpoint lookup nor the folder creation.
            const LoaderMetaApi client(base_url, cache_path.parent_path());
            if (auto r = client.fetch_and_cache_versions(game_version, cache_path); !r)
                LOG_ERROR(F::log_target, "[BG] Failed to update {} cache for {}: {}", F::name, game_version,
                          r.error().message());
        })
        .detach();
}

}  // namespace minecraft::api::loader_meta_api
