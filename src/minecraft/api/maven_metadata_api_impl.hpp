/*
 * Answers a loader's whole Maven version list from one cached XML file, or from the network when
 * that file cannot be read or parsed. A cache hit returns the parsed file and starts a detached
 * job, which runs the same fetch as a miss and replaces the file for later calls. The fetch parses
 * the body before storing it, so text that does not parse cannot displace a usable cache. The text
 * of parse errors comes from a helper of the loader meta client.
 */
#pragma once
// Member definitions of MavenMetadataApi; included by the modules that instantiate it.

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "minecraft/api/loader_meta_api_impl.hpp"
#include "minecraft/api/maven_metadata_api.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/runtime.hpp"

namespace minecraft::api::maven_metadata_api {

template <class F>
MavenMetadataApi<F>::MavenMetadataApi()
    : MavenMetadataApi(utils::Endpoints::get(F::endpoint) + std::string(F::metadata_path),
                       config::meta_dir() / std::string(F::cache_folder)) {
    std::error_code ec;
    // If the check itself fails, exists returns false and creation is tried anyway; ec then holds
    // the result of that attempt.
    if (!std::filesystem::exists(cache_dir_, ec)) {
        std::filesystem::create_directories(cache_dir_, ec);
        if (ec)
            LOG_ERROR(F::log_target, "Failed to create {} cache directory: {}", F::name, AppError::io(ec).message());
    }
}

template <class F>
MavenMetadataApi<F>::MavenMetadataApi(std::string metadata_url, std::filesystem::path cache_dir)
    : metadata_url_(std::move(metadata_url)), cache_dir_(std::move(cache_dir)) {}

template <class F>
Result<typename MavenMetadataApi<F>::Metadata> MavenMetadataApi<F>::get_all_versions() const {
    const auto cache_path = cache_dir_ / std::string(F::cache_file);
    std::error_code ec;
    // There is one file per loader, not one per game version, so a hit covers the full list.
    if (std::filesystem::exists(cache_path, ec)) {
        LOG_DEBUG(F::log_target, "Cache hit for {} metadata: {}", F::name, base::debug_quoted(cache_path.string()));
        auto text = utils::file_utils::read_utf8_file(cache_path);
        if (!text) {
            LOG_ERROR(F::log_target, "Failed to read {} cache: {}", F::name, text.error().message());
        } else if (auto metadata = Metadata::from_xml(*text)) {
            // Runs only after a successful parse; a bad file falls through to the fetch below,
            // whose result the caller then waits for.
            background_update(metadata_url_, cache_dir_);
            return metadata;
        } else {
            LOG_ERROR(F::log_target, "Failed to parse cached {} metadata: {}", F::name,
                      loader_meta_api::detail::reader_text(metadata.error()));
        }
    }
    LOG_DEBUG(F::log_target, "Cache miss for {} metadata, fetching...", F::name);
    return fetch_and_cache_metadata();
}

template <class F>
Result<typename MavenMetadataApi<F>::Metadata> MavenMetadataApi<F>::fetch_and_cache_metadata() const {
    LOG_DEBUG(F::log_target, "Fetching {} metadata from: {}", F::name, metadata_url_);
    utils::http_client::Request request;
    request.url = metadata_url_;
    auto response = utils::http_client::HttpClient::shared().send(request);
    if (!response)
        return Err(AppError::forge(fmt::format("Failed to fetch {} versions: {}", F::name, response.error().message)));
    // The status is checked before the body is read, so a refused request is reported by its
    // status alone.
    if (!response->is_success())
        return Err(AppError::forge(fmt::format("Failed to fetch {} versions: Status {}", F::name,
                                               utils::http_client::status_text(response->status))));
    auto body = response->text();
    if (!body) return Err(AppError::forge(fmt::format("Failed to read response: {}", body.error())));
    // Must come before the write below: this parse is what keeps an unreadable answer out of the
    // cache file.
    auto metadata = Metadata::from_xml(*body);
    if (!metadata)
        return Err(AppError::forge(fmt::format("Failed to parse {} metadata: {}", F::name,
                                               loader_meta_api::detail::reader_text(metadata.error()))));

    const auto cache_path = cache_dir_ / std::string(F::cache_file);
    // Stores the body itself rather than a rewritten record, so a later cache read gives from_xml
    // the same text that was just parsed. A failed write is logged and the metadata is still
    // returned.
    if (auto written = utils::file_utils::write_atomic(cache_path, *body); !written)
        LOG_ERROR(F::log_target, "Failed to write {} cache: {}", F::name, written.error().message());
    else
        LOG_DEBUG(F::log_target, "Cached {} metadata: {}", F::name, base::debug_quoted(cache_path.string()));
    LOG_INFO(F::log_target, "Successfully fetched {} {} versions", metadata->versioning.versions.version.size(), F::name);
    return metadata;
}

template <class F>
void MavenMetadataApi<F>::background_update(std::string metadata_url, std::filesystem::path cache_dir) {
    // The captures are owned values, because the job is detached and may run after the client that
    // started it is destroyed.
    utils::Runtime::global()
        .spawn([metadata_url = std::move(metadata_url), cache_dir = std::move(cache_dir)] {
            LOG_DEBUG(F::log_target, "[BG] Updating {} metadata", F::name);
            // Built from the stored URL and folder, so the job fetches from the same address and
            // writes to the same file as the client that started it.
            const MavenMetadataApi client(metadata_url, cache_dir);
            if (auto r = client.fetch_and_cache_metadata(); !r)
                LOG_ERROR(F::log_target, "[BG] Failed to update {} cache: {}", F::name, r.error().message());
        })
        .detach();
}

}  // namespace minecraft::api::maven_metadata_api
