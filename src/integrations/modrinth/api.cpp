/*
 * Builds Modrinth requests, sends them and turns the answers into records or an AppError. The
 * request functions share one order: build the address on api_base(), send it through the detail
 * helpers, then look at the transfer result, the status and body_error before anything is parsed.
 * That order matters, because an error answer or a body that broke off must not reach the JSON
 * readers. The last two functions send nothing; they only take file addresses apart and compare
 * their host with the configured endpoints.
 */
#include "integrations/modrinth/api.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error/try.hpp"
#include "integrations/platform_http.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"

namespace integrations::modrinth {

namespace hc = utils::http_client;

namespace {

// Counted in bytes, like std::string::size(). It applies only to the bulk-project body; the bodies
// of non-success answers are logged and returned whole.
constexpr std::size_t kLoggedBodyLimit = 5000;

// The host part of an endpoint entry ("cdn.modrinth.com" of "https://cdn.modrinth.com").
std::string endpoint_host(std::string_view name) {
    // A local copy, because the two steps below cut it down in place.
    std::string address = utils::Endpoints::get(name);
    if (const auto scheme = address.find("://"); scheme != std::string::npos) address.erase(0, scheme + 3);
    // Removes a path but keeps a port, so "host:8080/x" becomes "host:8080" and is compared with
    // the port included.
    if (const auto slash = address.find('/'); slash != std::string::npos) address.erase(slash);
    return address;
}

// The form of a bulk-project body that goes into the log: at most 5,000 bytes, cut on a
// character boundary, with the full length noted.
std::string logged_body(const std::string& body) {
    // A body of exactly 5,000 bytes still counts as short and comes back without a note.
    if (body.size() <= kLoggedBodyLimit) return body;
    // The noted length is that of the uncut body: an answer of 12,000 bytes ends in "(body
    // truncated, original length: 12000)".
    return fmt::format("{}... (body truncated, original length: {})", utils::safe_truncate(body, kLoggedBodyLimit),
                       body.size());
}

// The log line and the AppError of a refused request both take the status from here, so they show
// the same text.
std::string status_of(const hc::Response& r) { return hc::status_text(r.status); }

}  // namespace

std::string api_base() { return utils::Endpoints::get("modrinth_api") + "/v2"; }

namespace detail {

// Every function that puts an id into a path calls this first and uses only the returned segment;
// the raw id appears afterwards only in messages.
Result<std::string> path_segment(const std::string& id) {
    // Dots are ordinary characters to percent-encoding, so "." and ".." would survive it and could
    // be resolved as path steps. An empty id would leave "//" in the path.
    if (id.empty() || id == "." || id == "..") return Err(AppError::other("Invalid Modrinth id: " + id));
    // A slash inside the id is escaped as %2F, so "a/b" stays one segment instead of becoming two.
    return hc::encode_path_segment(id);
}

// Appends the pairs in the order given. A repeated key is not merged, and with no pairs the
// address comes back unchanged.
std::expected<std::string, std::string> with_query(const std::string& address,
                                                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Refuses an address without a host before anything is appended. Only the requests with a
    // query pass through here; the others hand their address straight to the send helpers.
    if (!hc::url_host(address)) return std::unexpected("relative URL without a base: " + address);
    std::string url = address;
    // An address that already has a query is continued with '&', otherwise '?' opens one. After
    // the first pair the separator is '&' in either case.
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [key, value] : pairs) {
        url += sep;
        // Key and value are both encoded, which the JSON array values need: ["fabric"] is sent as
        // %5B%22fabric%22%5D.
        url += hc::form_urlencode(key) + "=" + hc::form_urlencode(value);
        sep = '&';
    }
    return url;
}

// Only the address is set, so this relies on the default method of Request being GET. An error
// here means there was no usable response at all; a non-success status still arrives as a value,
// so callers must test is_success() themselves.
std::expected<hc::Response, hc::TransferError> send_get(const std::string& url) {
    hc::Request request;
    request.url = url;
    return platform_http::send(request);
}

// The body is taken by value and moved into the request, so a long list of hashes is not copied
// again on the way.
std::expected<hc::Response, hc::TransferError> send_post_json(const std::string& url, std::string body) {
    hc::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    return platform_http::send(request);
}

std::string error_body(const hc::Response& response, std::string_view unreadable) {
    // The status arrived but the body broke off. Whatever part did arrive is dropped in favour of
    // the fixed text, so the message never shows half an answer.
    if (response.body_error) return std::string(unreadable);
    return response.body;
}

std::expected<std::string, std::string> json_array(const std::vector<std::string>& texts) {
    // dump() throws when a text is not valid UTF-8. Catching it here turns that into an ordinary
    // error value, so the callers need no exception handling.
    try {
        // The texts keep their order: fabric and quilt give ["fabric","quilt"], without spaces.
        return nlohmann::json(texts).dump();
    } catch (const std::exception& e) {
        // Only the reason is returned; the caller picks the error kind, which is Other for the
        // version filters and Json for the project ids.
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace detail

Result<std::vector<ModrinthVersion>> get_mod_versions(const std::string& project,
                                                      const std::optional<std::vector<std::string>>& loaders,
                                                      const std::optional<std::vector<std::string>>& game_versions) {
    // TRY returns the error of a bad id at once, before either filter is written.
    const std::string segment = TRY(detail::path_segment(project));
    std::vector<std::pair<std::string, std::string>> query;
    // No list and an empty list mean the same: the parameter is left out, so the request is
    // unfiltered instead of carrying "[]".
    if (loaders && !loaders->empty()) {
        auto json = detail::json_array(*loaders);
        if (!json) return Err(AppError::other("Failed to serialize loaders filter: " + json.error()));
        LOG_DEBUG(kLogTarget, "Modrinth versions - Adding loaders filter: {}", *json);
        // The move comes after the log line, since the text must not be read once it has been
        // moved from.
        query.emplace_back("loaders", std::move(*json));
    }
    if (game_versions && !game_versions->empty()) {
        auto json = detail::json_array(*game_versions);
        if (!json) return Err(AppError::other("Failed to serialize game_versions filter: " + json.error()));
        LOG_DEBUG(kLogTarget, "Modrinth versions - Adding game_versions filter: {}", *json);
        query.emplace_back("game_versions", std::move(*json));
    }
    // The query may be empty, in which case the plain address is used. With both filters, loaders
    // comes before game_versions.
    auto url = detail::with_query(api_base() + "/project/" + segment + "/version", query);
    if (!url) return Err(AppError::other("Failed to build Modrinth versions URL: " + url.error()));

    LOG_INFO(kLogTarget, "Getting Modrinth versions: {}", *url);
    auto response = detail::send_get(*url);
    // Reached only when the transfer itself failed, so there is no status or body to report.
    if (!response) return Err(AppError::other("Modrinth API request failed: " + response.error().message));
    if (!response->is_success()) {
        const std::string body = detail::error_body(*response);
        LOG_ERROR(kLogTarget, "Modrinth API error getting versions ({}): {}", status_of(*response), body);
        return Err(AppError::other(fmt::format("Modrinth API returned error {}: {}", status_of(*response), body)));
    }
    // Also deals with a body that broke off. Elements that do not read are skipped, so the result
    // can be shorter than the list the server sent.
    return read_list<ModrinthVersion>(*response, "versions");
}

Result<ModrinthVersion> get_version_details(const std::string& version_id) {
    const std::string segment = TRY(detail::path_segment(version_id));
    const std::string url = api_base() + "/version/" + segment;
    LOG_INFO(kLogTarget, "Getting Modrinth version details: {}", url);
    auto response = detail::send_get(url);
    if (!response)
        return Err(AppError::other(
            fmt::format("Modrinth API request failed for version {}: {}", version_id, response.error().message)));
    if (!response->is_success()) {
        const std::string body = detail::error_body(*response);
        LOG_ERROR(kLogTarget, "Modrinth API error getting version {} details ({}): {}", version_id,
                  status_of(*response), body);
        return Err(AppError::other(
            fmt::format("Modrinth API returned error {} getting version details: {}", status_of(*response), body)));
    }
    // One wording for both ways of failing below: a body that broke off and a text that does not
    // read as a version.
    auto fail = [&](const std::string& e) {
        return Err(AppError::other(fmt::format("Failed to parse Modrinth version details response for {}: {}", version_id, e)));
    };
    if (response->body_error) return fail(*response->body_error);
    // A single record has nothing to fall back on, so an unreadable version fails the call, where
    // the list functions would skip it. Bad entries in its tolerant fields are still only dropped.
    auto version = jr::from_text<ModrinthVersion>(response->body);
    if (!version) return fail(jr::reader_message(version.error()));
    // The explicit move avoids copying the whole record, because *version is not itself a local
    // variable that return would move from.
    return std::move(*version);
}

Result<std::vector<ModrinthProject>> get_multiple_projects(const std::vector<std::string>& ids) {
    // Answers without contacting the server, so an empty selection cannot fail.
    if (ids.empty()) return std::vector<ModrinthProject>{};
    auto ids_json = detail::json_array(ids);
    if (!ids_json) return Err(AppError::json(ids_json.error()));
    // All ids travel in one address, which grows with their number; nothing here splits a long
    // list into batches.
    auto url = detail::with_query(api_base() + "/projects", {{"ids", *ids_json}});
    if (!url) return Err(AppError::other("Failed to build Modrinth bulk projects URL: " + url.error()));

    LOG_INFO(kLogTarget, "Getting Modrinth project details for {} projects: {}", ids.size(), *url);
    auto response = detail::send_get(*url);
    if (!response)
        return Err(AppError::request("Modrinth API request failed for bulk projects: " + response.error().message));
    if (!response->is_success()) {
        const std::string body = detail::error_body(*response);
        LOG_ERROR(kLogTarget, "Modrinth API error getting bulk project details (Status: {}): {}", status_of(*response),
                  body);
        return Err(AppError::other(
            fmt::format("Modrinth API returned error {} getting bulk project details: {}", status_of(*response), body)));
    }
    if (response->body_error)
        return Err(AppError::request("Failed to read Modrinth bulk projects response body as text: " +
                                     *response->body_error));
    const std::string& body = response->body;
    // Built once, because both the debug line and the parse error below quote it.
    const std::string logged = logged_body(body);
    LOG_DEBUG(kLogTarget, "Modrinth bulk projects raw response body: {}", logged);
    // Projects that do not read are left out, so the result may be shorter than ids. Match entries
    // by their id, not by position.
    auto projects = jr::lenient::list_from_str<ModrinthProject>(body);
    if (!projects) {
        // The returned error carries the shortened body too, so its text can run to a little over
        // 5,000 bytes.
        const std::string message = fmt::format("Failed to parse Modrinth bulk projects response: {}. Body (logged version): {}",
                                                jr::reader_message(projects.error()), logged);
        LOG_ERROR(kLogTarget, "JSON Parsing Error in get_multiple_projects: {}", message);
        return Err(AppError::request(message));
    }
    LOG_INFO(kLogTarget, "Successfully retrieved details for {}/{} projects.", projects->size(), ids.size());
    return std::move(*projects);
}

Result<VersionsByHash> get_versions_by_hashes(const std::vector<std::string>& hashes, const std::string& algorithm) {
    // This comes before the algorithm check, so an empty list succeeds whatever the algorithm
    // says.
    if (hashes.empty()) return VersionsByHash{};
    // The comparison is exact, so "SHA1" or "sha-512" is refused before any request.
    if (algorithm != "sha1" && algorithm != "sha512")
        return Err(AppError::other("Invalid hash algorithm provided: " + algorithm));
    const std::string url = api_base() + "/version_files";
    // Filled by position, so the order must follow the declaration in HashesRequestBody: hashes,
    // then algorithm.
    const HashesRequestBody body{hashes, algorithm};
    LOG_INFO(kLogTarget, "Getting Modrinth versions for {} hashes ({}): {}", hashes.size(), algorithm, url);
    auto response = detail::send_post_json(url, jr::to_text(body));
    if (!response) return Err(AppError::other("Modrinth API POST request failed for hashes: " + response.error().message));
    if (!response->is_success()) {
        const std::string text = detail::error_body(*response);
        LOG_ERROR(kLogTarget, "Modrinth API error getting versions by hashes (Algorithm: {}) ({}): {}", algorithm,
                  status_of(*response), text);
        return Err(AppError::other(
            fmt::format("Modrinth API returned error {} getting versions by hashes: {}", status_of(*response), text)));
    }
    if (response->body_error)
        return Err(AppError::other("Failed to read Modrinth versions by hashes response: " + *response->body_error));
    // Keyed by the names in the answer's JSON object. A requested hash may have no entry, so
    // callers should look it up and expect a miss.
    auto found = jr::lenient::map_from_str<ModrinthVersion>(response->body);
    if (!found)
        return Err(AppError::other("Failed to parse Modrinth versions by hashes response: " +
                                   jr::reader_message(found.error())));
    LOG_INFO(kLogTarget, "Successfully retrieved version info for {} out of {} requested hashes.", found->size(),
             hashes.size());
    return std::move(*found);
}

// Neither the algorithm nor the lists are checked here; a wrong value shows up only as the
// server's error status.
Result<VersionsByHash> check_bulk_updates(const ModrinthBulkUpdateRequestBody& request) {
    const std::string url = api_base() + "/version_files/update";
    LOG_INFO(kLogTarget, "Checking for updates for {} mods via Modrinth bulk API", request.hashes.size());
    auto response = detail::send_post_json(url, jr::to_text(request));
    if (!response)
        return Err(AppError::other("Modrinth API bulk update check request failed: " + response.error().message));
    if (!response->is_success()) {
        const std::string text = detail::error_body(*response);
        LOG_ERROR(kLogTarget, "Modrinth API error checking for updates (Algorithm: {}) ({}): {}", request.algorithm,
                  status_of(*response), text);
        return Err(AppError::other(
            fmt::format("Modrinth API returned error {} checking for updates: {}", status_of(*response), text)));
    }
    if (response->body_error)
        return Err(AppError::other("Failed to read Modrinth bulk update response: " + *response->body_error));
    // The same tolerant map as in get_versions_by_hashes, so a hash without an entry does not fail
    // the call.
    auto found = jr::lenient::map_from_str<ModrinthVersion>(response->body);
    if (!found)
        return Err(AppError::other("Failed to parse Modrinth bulk update response: " + jr::reader_message(found.error())));
    LOG_INFO(kLogTarget, "Found updates for {}/{} mods checked", found->size(), request.hashes.size());
    return std::move(*found);
}

Result<std::vector<ModrinthTeamMember>> get_project_members(const std::string& project) {
    const std::string segment = TRY(detail::path_segment(project));
    const std::string url = api_base() + "/project/" + segment + "/members";
    LOG_INFO(kLogTarget, "Fetching Modrinth project members from: {}", url);
    auto response = detail::send_get(url);
    if (!response)
        return Err(AppError::other("Modrinth API request to fetch project members failed: " + response.error().message));
    if (!response->is_success()) {
        // Gives its own fallback text, so a broken error body can be traced to this endpoint in
        // the log.
        const std::string body = detail::error_body(*response, "Failed to read error body from project members endpoint");
        LOG_ERROR(kLogTarget, "Modrinth API error fetching project members (Status: {}): {}", status_of(*response), body);
        return Err(AppError::other(
            fmt::format("Modrinth API returned error {} fetching project members: {}", status_of(*response), body)));
    }
    // A read failure returns here, so the success line below is logged only for a list that was
    // really read.
    auto members = TRY(read_list<ModrinthTeamMember>(*response, "project members"));
    LOG_INFO(kLogTarget, "Successfully fetched {} team members for project {}.", members.size(), project);
    return members;
}

bool is_whitelisted_modpack_url(std::string_view url) {
    // Tests: the loopback fakes stand for the allowed hosts.
    if (utils::Endpoints::loopback_fetches_allowed()) {
        const auto host = utils::http_client::url_host(url);
        if (host && utils::http_client::is_loopback_host(*host) && url.starts_with("http://")) return true;
    }
    constexpr std::string_view kScheme = "https://";
    if (!url.starts_with(kScheme)) return false;
    std::string_view host = url.substr(kScheme.size());
    // Without a slash the whole rest counts as host. A query directly after the name stays
    // attached, so "cdn.modrinth.com?x" matches nothing.
    host = host.substr(0, host.find('/'));
    // Hosts are compared whole, not by ending, so a subdomain of an allowed host is refused. The
    // names come from the endpoint table, so a changed entry changes what is allowed.
    for (const char* name : {"modrinth_cdn", "github_web", "github_raw", "gitlab_web"})
        if (utils::iequals_ascii(host, endpoint_host(name))) return true;
    return false;
}

std::optional<std::pair<std::string, std::string>> ids_from_cdn_url(std::string_view url) {
    std::string_view rest = url;
    // The scheme is optional and is not checked; only the text after it counts.
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest = rest.substr(scheme + 3);
        if (const auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
    }
    std::vector<std::string_view> segments;
    // Five pieces are enough, and the file name behind them is never looked at.
    // "cdn.modrinth.com/data/AAA/versions/BBB/x.jar" gives the host, "data", "AAA", "versions" and
    // "BBB".
    while (segments.size() < 5) {
        const auto slash = rest.find('/');
        // On the last piece slash is npos, and substr then takes everything that is left.
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    if (segments.size() < 5) return std::nullopt;
    // Positions 0, 1 and 3 are the fixed parts. The host ignores letter case, while "data" and
    // "versions" must match exactly.
    if (!utils::iequals_ascii(segments[0], endpoint_host("modrinth_cdn")) || segments[1] != "data" || segments[3] != "versions")
        return std::nullopt;
    // Two slashes in a row produce an empty piece, as in "/data//versions/BBB", and that must not
    // pass as an id.
    if (segments[2].empty() || segments[4].empty()) return std::nullopt;
    // Copied into strings, because the pieces only point into the caller's text. Percent escapes
    // are left as they stand.
    return std::pair{std::string(segments[2]), std::string(segments[4])};
}

}  // namespace integrations::modrinth
