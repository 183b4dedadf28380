#pragma once
// The Modrinth API, version 2, without authentication: one request per function (the tag
// lookup and the version fan-out of search.hpp group several), answers read into the
// records of records.hpp. No state, no cache (the content cache wraps these), no retries;
// every failure is an AppError (Other unless a function says otherwise) whose text names the
// request and, for a non-success status, carries the status and the whole answer body.
//
// Requests go out on the shared HTTP client with no header of their own except
// "Content-Type: application/json" on the two POSTs, and no time limit besides the client's
// (its idle limit ends a stalled answer). The base is the "modrinth_api" endpoint + "/v2".
//
// Ids and slugs are put into paths as one percent-encoded segment each; an empty id, "." or
// ".." fails with "Invalid Modrinth id: {id}" before any request, so text from the UI or a
// modpack can never change which endpoint is asked.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "integrations/modrinth/records.hpp"
#include "utils/http_client.hpp"
#include "utils/json_record_lenient.hpp"

namespace integrations::modrinth {

inline constexpr const char* kLogTarget = "integrations::modrinth";

// The body of POST /version_files.
struct HashesRequestBody {
    std::vector<std::string> hashes;
    std::string algorithm;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("hashes", &HashesRequestBody::hashes),
                          jr::required("algorithm", &HashesRequestBody::algorithm)};
    }
    static constexpr std::string_view json_name = "HashesRequestBody";
};

using VersionsByHash = std::unordered_map<std::string, ModrinthVersion>;

// The API base address ("/v2" under the "modrinth_api" endpoint).
std::string api_base();

// A successful answer's body as a tolerant list of T: "Failed to read Modrinth {label}
// response: {e}" when the body broke off, "Failed to parse Modrinth {label} response: {e}"
// when it is not a JSON array; elements that do not read are skipped with a warning.
template <class T>
Result<std::vector<T>> read_list(const utils::http_client::Response& response, std::string_view label);

// GET /project/{id}/version, with "loaders" and "game_versions" as compact JSON arrays when
// given and not empty.
Result<std::vector<ModrinthVersion>> get_mod_versions(const std::string& project,
                                                      const std::optional<std::vector<std::string>>& loaders,
                                                      const std::optional<std::vector<std::string>>& game_versions);
// GET /version/{id}, read strictly.
Result<ModrinthVersion> get_version_details(const std::string& version_id);
// GET /projects?ids=[...]; no ids: no request. Transport and body failures are RequestError,
// an id list that cannot be written is Json.
Result<std::vector<ModrinthProject>> get_multiple_projects(const std::vector<std::string>& ids);
// POST /version_files; no hashes: empty, no request. The algorithm must be "sha1" or "sha512".
Result<VersionsByHash> get_versions_by_hashes(const std::vector<std::string>& hashes, const std::string& algorithm);
// POST /version_files/update with the request unchanged (an empty list is still sent).
Result<VersionsByHash> check_bulk_updates(const ModrinthBulkUpdateRequestBody& request);
// GET /project/{id}/members.
Result<std::vector<ModrinthTeamMember>> get_project_members(const std::string& project);

// Whether a modpack file address may be downloaded: "https://" exactly, then a host equal
// (ASCII case ignored) to the CDN host or one of the three source-code hosts; a port or user
// information in the host matches nothing.
bool is_whitelisted_modpack_url(std::string_view url);
// (project id, version id) of a CDN file address "<cdn host>/data/{project}/versions/{version}/...",
// with or without a scheme in front; none when it is not one.
std::optional<std::pair<std::string, std::string>> ids_from_cdn_url(std::string_view url);

namespace detail {

// The id as one path segment, or "Invalid Modrinth id: {id}".
Result<std::string> path_segment(const std::string& id);
// The address with the pairs appended in form encoding; the reason when it is no address.
std::expected<std::string, std::string> with_query(const std::string& address,
                                                   const std::vector<std::pair<std::string, std::string>>& pairs);
// Sends on the shared client (a GET without body, or a JSON POST).
std::expected<utils::http_client::Response, utils::http_client::TransferError> send_get(const std::string& url);
std::expected<utils::http_client::Response, utils::http_client::TransferError> send_post_json(const std::string& url,
                                                                                                std::string body);
// The body of a non-success answer, or `unreadable` when it broke off.
std::string error_body(const utils::http_client::Response& response,
                       std::string_view unreadable = "Failed to read error body");
// A list of texts as a compact JSON array; the writer's reason when a text is no UTF-8.
std::expected<std::string, std::string> json_array(const std::vector<std::string>& texts);

}  // namespace detail

template <class T>
Result<std::vector<T>> read_list(const utils::http_client::Response& response, std::string_view label) {
    if (response.body_error)
        return Err(AppError::other(fmt::format("Failed to read Modrinth {} response: {}", label, *response.body_error)));
    auto list = jr::lenient::list_from_str<T>(response.body);
    if (!list)
        return Err(AppError::other(
            fmt::format("Failed to parse Modrinth {} response: {}", label, jr::reader_message(list.error()))));
    return std::move(*list);
}

}  // namespace integrations::modrinth
