/*
 * Turns each CurseForge operation into HTTP requests, sends them through platform_http and reads
 * the JSON answers into records. An operation builds its request with make_request, then passes it
 * to send_pattern_a, where every failure is an error, or to send_pattern_c, where a failed status
 * or unexpected JSON still gives text; the single-file and plain fingerprint calls check the
 * answer themselves. List operations cut their input into chunks, and the first failing chunk ends
 * the call and drops what was gathered. The state shared between calls is the API key, behind a
 * mutex, and the fingerprint time limit, an atomic.
 */
#include "integrations/curseforge.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/try.hpp"
#include "integrations/platform_http.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "utils/string_utils.hpp"
#include "utils/subprocess.hpp"

namespace integrations::curseforge {

namespace {

namespace http = utils::http_client;
// The log target for the LOG_ macros below. The template parameter of chunk_of has the same name
// and hides it there.
constexpr std::string_view T = kLogTarget;

// Guards key_value. It is not recursive, so code that holds it must not call api_key() or
// take_api_key_from_environment().
std::mutex key_mu;
// No value means "not read yet"; an empty string means "read, but unset", so the environment is
// not asked again.
std::optional<std::string> key_value;  // read from the environment on first use

// Atomic because a setter and a request may run on different threads. Only post_fingerprints reads
// it.
std::atomic<std::int64_t> fingerprint_limit_ms{15'000};

// Compared with the body's size in bytes, not characters.
constexpr std::size_t kBodyLogLimit = 2000;
// The parse_failed_log texts of the pattern-A tables spell this number out, so change them
// together.
constexpr std::size_t kParseLogLimit = 500;
constexpr std::size_t kParseErrorLimit = 200;

// None adds no Accept header here; the paged file list and the search use it.
enum class Accept { Json, None };

// Asks for the key on each call, so a key set in the middle of a chunked list is used from the
// next chunk on. An empty key still produces the header.
http::Request make_request(std::string method, std::string url, Accept accept) {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers.emplace_back("x-api-key", api_key());
    if (accept == Accept::Json) r.headers.emplace_back("Accept", "application/json");
    return r;
}

// Appends the header without looking for an existing one, so call it once per request.
void attach_json(http::Request& r, std::string body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
}

// The answer's content type for the log: its text, "missing", or "unknown" when it is not
// visible ASCII.
std::string content_type_for_log(const http::Response& response) {
    auto type = response.header("content-type");
    if (!type) return "missing";
    // Tab and 0x20 to 0x7e pass; DEL (0x7f) and bytes from 0x80 up, such as UTF-8 letters, give
    // "unknown".
    for (unsigned char c : *type)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return "unknown";
    return *type;
}

// A body of exactly 2000 bytes is logged whole; one of 2001 is cut and its full length added.
std::string body_for_log(const std::string& body) {
    if (body.size() <= kBodyLogLimit) return body;
    return fmt::format("{}... (truncated, full length: {})", utils::safe_truncate(body, kBodyLogLimit), body.size());
}

// Knows the six ASCII space characters only, whatever the locale: a UTF-8 no-break space counts as
// text. An empty string gives false.
bool has_non_space(const std::string& text) {
    for (unsigned char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return true;
    return false;
}

// The texts of one pattern-A operation.
struct PatternA {
    // These strings go through fmt::runtime, so the compiler does not check them: a placeholder
    // beyond the arguments send_pattern_a passes throws when the message is built.
    std::string_view send_failed;   // "...: {}"
    std::string_view response_log;  // "... - Status: {}, Content-Type: {}"
    std::string_view read_failed;
    std::string_view body_log;
    std::string_view http_error_log;  // "... ({}): {}"
    std::string_view parse_failed_log;
    std::string_view parse_error;
    // From here on the members have defaults, which lets a table stop after parse_error. The
    // tables are filled by position, so a member inserted higher up would shift all their texts.
    std::string_view http_error = "CurseForge API returned HTTP error {}: {}";
    std::string_view send_failed_log = {};  // logged at error level when set
    std::string_view read_failed_log = {};
};

constexpr PatternA kModsByIds{
    "Failed to get CurseForge mods by IDs: {}",
    "CurseForge get mods by IDs API response - Status: {}, Content-Type: {}",
    "Failed to read CurseForge get mods by IDs response body: {}",
    "CurseForge get mods by IDs API response body: {}",
    "CurseForge get mods by IDs API HTTP error ({}): {}",
    "CurseForge get mods by IDs JSON parsing failed. Parse error: {}. Response body (first 500 chars): {}",
    "Failed to parse CurseForge get mods by IDs JSON response: {}. Response starts with: {}",
};
constexpr PatternA kFilesByIds{
    "Failed to get CurseForge files by IDs: {}",
    "CurseForge get files by IDs API response - Status: {}, Content-Type: {}",
    "Failed to read CurseForge get files by IDs response body: {}",
    "CurseForge get files by IDs API response body: {}",
    "CurseForge get files by IDs API HTTP error ({}): {}",
    "CurseForge get files by IDs JSON parsing failed. Parse error: {}. Response body (first 500 chars): {}",
    "Failed to parse CurseForge get files by IDs JSON response: {}. Response starts with: {}",
};
constexpr PatternA kModFiles{
    "CurseForge API request failed: {}",
    "CurseForge files API response - Status: {}, Content-Type: {}",
    "Failed to read CurseForge files response body: {}",
    "CurseForge files API response body: {}",
    "CurseForge files API HTTP error ({}): {}",
    "CurseForge files JSON parsing failed. Parse error: {}. Response body (first 500 chars): {}",
    "Failed to parse CurseForge files JSON response: {}. Response starts with: {}",
};

// Shares its send_failed and http_error texts with kModFiles; the log texts tell the two
// operations apart.
constexpr PatternA kSearch{
    "CurseForge API request failed: {}",
    "CurseForge API response - Status: {}, Content-Type: {}",
    "Failed to read CurseForge response body: {}",
    "CurseForge API response body: {}",
    "CurseForge API HTTP error ({}): {}",
    "CurseForge JSON parsing failed. Parse error: {}. Response body (first 500 chars): {}",
    "Failed to parse CurseForge JSON response: {}. Response starts with: {}",
};
// The one table that sets the last three members: its own HTTP error text, and error-level records
// when sending or reading fails.
constexpr PatternA kUpdateFingerprints{
    "CurseForge fingerprint request failed: {}",
    "CurseForge fingerprint API response - Status: {}, Content-Type: {}",
    "Failed to read CurseForge fingerprint response: {}",
    "CurseForge fingerprint API response body: {}",
    "CurseForge fingerprint API HTTP error ({}): {}",
    "CurseForge fingerprint JSON parsing failed. Parse error: {}. Response body (first 500 chars): {}",
    "Failed to parse CurseForge fingerprint JSON response: {}. Response starts with: {}",
    "CurseForge fingerprint API returned HTTP error {}: {}",
    "Failed to send CurseForge fingerprint request: {}",
    "Failed to read CurseForge fingerprint response body: {}",
};

// Steps 3 to 8 of a pattern-A request: the envelope read from a successful answer.
template <class Envelope>
Result<Envelope> send_pattern_a(const http::Request& request, const PatternA& texts) {
    // A failed send has no status or body to report, so it leaves before anything touches the
    // response.
    auto sent = platform_http::send(request);
    if (!sent) {
        if (!texts.send_failed_log.empty()) LOG_ERROR(T, fmt::runtime(texts.send_failed_log), sent.error().message);
        return Err(AppError::other(fmt::format(fmt::runtime(texts.send_failed), sent.error().message)));
    }
    const http::Response& response = *sent;
    const std::string status = http::status_text(response.status);
    LOG_DEBUG(T, fmt::runtime(texts.response_log), status, content_type_for_log(response));
    // The body is read before the status is judged, because both the debug record and the HTTP
    // error need it. An error answer whose body cannot be read is therefore reported as a read
    // failure, not by its status.
    auto body = response.text();
    if (!body) {
        if (!texts.read_failed_log.empty()) LOG_ERROR(T, fmt::runtime(texts.read_failed_log), body.error());
        return Err(AppError::other(fmt::format(fmt::runtime(texts.read_failed), body.error())));
    }
    LOG_DEBUG(T, fmt::runtime(texts.body_log), body_for_log(*body));
    if (!response.is_success()) {
        // Unlike the debug record above, the log and the returned error carry the whole body,
        // however long.
        LOG_ERROR(T, fmt::runtime(texts.http_error_log), status, *body);
        return Err(AppError::other(fmt::format(fmt::runtime(texts.http_error), status, *body)));
    }
    auto parsed = jr::from_text<Envelope>(*body);
    if (!parsed) {
        const std::string reason = jr::reader_message(parsed.error());
        LOG_ERROR(T, fmt::runtime(texts.parse_failed_log), reason, utils::safe_truncate(*body, kParseLogLimit));
        // A second parse without a record type, for the log only. If this record appears, the body
        // was valid JSON that did not fit Envelope; if it is absent, the body was not JSON at all.
        // The catch keeps this extra step from replacing the parse error returned below.
        try {
            const auto any = nlohmann::ordered_json::parse(*body);
            LOG_ERROR(T, "Parsed response as generic JSON: {}", any.dump());
        } catch (const std::exception&) {
        }
        return Err(AppError::other(
            fmt::format(fmt::runtime(texts.parse_error), reason, utils::safe_truncate(*body, kParseErrorLimit))));
    }
    return std::move(*parsed);
}

// The texts of one pattern-C operation.
struct PatternC {
    // Run-time format strings as in PatternA. status_log gets the status and the whole body,
    // retrieved_log an id and the text's length in bytes, parse_failed_log the reason and the
    // shortened body.
    std::string_view send_failed;
    std::string_view status_log;  // "... returned {}: {}"
    std::string_view read_failed;
    std::string_view retrieved_log;  // "... ID {} (HTML length: {} chars)"
    std::string_view parse_failed_log;
};

constexpr PatternC kDescription{
    "Failed to get CurseForge mod description: {}",
    "CurseForge mod description API returned {}: {}",
    "Failed to read CurseForge description response: {}",
    "Successfully retrieved description for mod ID {} (HTML length: {} chars)",
    "Failed to parse CurseForge description JSON response: {}. Response: {}",
};
constexpr PatternC kChangelog{
    "Failed to get CurseForge file changelog: {}",
    "CurseForge file changelog API returned {}: {}",
    "Failed to read CurseForge changelog response: {}",
    "Successfully retrieved changelog for file ID {} (HTML length: {} chars)",
    "Failed to parse CurseForge changelog JSON response: {}. Response: {}",
};

// Fails only when sending or reading the body of a successful answer fails; every other outcome is
// an HtmlText. logged_id goes into the success record alone: the mod id for a description, the
// file id for a changelog.
template <class Envelope>
Result<HtmlText> send_pattern_c(const http::Request& request, const PatternC& texts, std::uint32_t logged_id) {
    auto sent = platform_http::send(request);
    if (!sent) return Err(AppError::other(fmt::format(fmt::runtime(texts.send_failed), sent.error().message)));
    const http::Response& response = *sent;
    if (!response.is_success()) {
        // This body is only logged, so a failure to read it counts as empty text instead of
        // becoming an error.
        const std::string body = response.text().value_or(std::string());
        LOG_WARN(T, fmt::runtime(texts.status_log), http::status_text(response.status), body);
        // The flag is what tells this empty text from a description that really is empty.
        return HtmlText{std::string(), true};
    }
    auto body = response.text();
    if (!body) return Err(AppError::other(fmt::format(fmt::runtime(texts.read_failed), body.error())));
    auto parsed = jr::from_text<Envelope>(*body);
    if (parsed) {
        LOG_DEBUG(T, fmt::runtime(texts.retrieved_log), logged_id, parsed->data.size());
        return HtmlText{std::move(parsed->data), false};
    }
    // Must stay ahead of the return below, which moves the body away.
    LOG_ERROR(T, fmt::runtime(texts.parse_failed_log), jr::reader_message(parsed.error()),
              utils::safe_truncate(*body, kParseErrorLimit));
    // A body such as "<p>Hi</p>" comes back as it is, and so does valid JSON of another shape;
    // "\n\n" becomes "".
    if (has_non_space(*body)) return HtmlText{std::move(*body), false};
    return HtmlText{std::string(), false};
}

// The ids for the log: a long list shows its first ones and its length.
std::string id_list(const std::vector<std::uint32_t>& ids) {
    // Twenty ids are listed in full; 21 ids show the first twenty and then "... (21 ids)".
    constexpr std::size_t kShown = 20;
    if (ids.size() <= kShown) return fmt::format("[{}]", fmt::join(ids, ", "));
    return fmt::format("[{}, ... ({} ids)]", fmt::join(ids.begin(), ids.begin() + kShown, ", "), ids.size());
}

// The part [start, start + kIdChunk) of a list.
template <class T>
std::vector<T> chunk_of(const std::vector<T>& all, std::size_t start) {
    // start must not exceed the size of the list, or the first iterator would pass its end. Equal
    // is allowed and gives an empty chunk, which the callers that post an empty list rely on. For
    // 2500 entries, starts 0, 1000 and 2000 give chunks of 1000, 1000 and 500.
    const std::size_t end = std::min(all.size(), start + kIdChunk);
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

void take_api_key_from_environment() {
    std::lock_guard lock(key_mu);
    // Does nothing once a value is held. After an earlier set_api_key the environment is neither
    // read nor changed.
    if (!key_value) key_value = utils::subprocess::withhold_variable(kApiKeyVariable).value_or(std::string());
}

std::string api_key() {
    // Takes and releases the mutex by itself, so it has to run before the lock below; calling it
    // under that lock would lock the same mutex twice.
    take_api_key_from_environment();
    std::lock_guard lock(key_mu);
    // A value is certain here, since no function resets key_value to empty. The caller gets a
    // copy, not a reference that would outlive the lock.
    return *key_value;
}

void set_api_key(std::string key) {
    std::lock_guard lock(key_mu);
    key_value = std::move(key);
}

// Asks Endpoints on every call instead of keeping the result. "/v1" is appended as is, so the
// entry should not end in a slash.
std::string api_base() { return utils::Endpoints::get("curseforge_api") + "/v1"; }

// Counts for requests built afterwards; match_fingerprints_for_updates does not use it.
void set_fingerprint_time_limit(std::chrono::milliseconds limit) { fingerprint_limit_ms = limit.count(); }

// Answers are appended chunk by chunk and may hold fewer mods than ids, so match them by id, not
// by position in mod_ids.
Result<std::vector<CurseForgeMod>> get_mods_by_ids(const std::vector<std::uint32_t>& mod_ids,
                                                   std::optional<bool> filter_pc_only) {
    LOG_INFO(T, "Getting CurseForge mods by IDs: {}", id_list(mod_ids));
    std::vector<CurseForgeMod> mods;
    // One request per chunk, one after another (an empty list is still asked once).
    for (std::size_t start = 0;; start += kIdChunk) {
        auto request = make_request("POST", api_base() + "/mods", Accept::Json);
        attach_json(request, jr::to_text(GetModsByIdsRequestBody{chunk_of(mod_ids, start), filter_pc_only}));
        // TRY leaves the function with this chunk's error, and the mods of earlier chunks are
        // lost.
        auto answer = TRY(send_pattern_a<CurseForgeModsResponse>(request, kModsByIds));
        std::move(answer.data.begin(), answer.data.end(), std::back_inserter(mods));
        // Tested after the request so that an empty list is posted once. With 1000 ids the loop
        // ends after one request; with 1001 a second one carries the last id.
        if (start + kIdChunk >= mod_ids.size()) break;
    }
    LOG_INFO(T, "Successfully retrieved {}/{} mods by IDs", mods.size(), mod_ids.size());
    return mods;
}

Result<std::vector<CurseForgeFile>> get_files_by_ids(const std::vector<std::uint32_t>& file_ids) {
    // Since empty lists end here, the loop below can test its bound up front, unlike the one in
    // get_mods_by_ids.
    if (file_ids.empty()) return std::vector<CurseForgeFile>{};
    LOG_INFO(T, "Getting CurseForge files by IDs: {} files", file_ids.size());
    std::vector<CurseForgeFile> files;
    for (std::size_t start = 0; start < file_ids.size(); start += kIdChunk) {
        auto request = make_request("POST", api_base() + "/mods/files", Accept::Json);
        attach_json(request, jr::to_text(GetModFilesRequestBody{chunk_of(file_ids, start)}));
        auto answer = TRY(send_pattern_a<GetModFilesResponse>(request, kFilesByIds));
        std::move(answer.data.begin(), answer.data.end(), std::back_inserter(files));
    }
    LOG_INFO(T, "Successfully retrieved {} files by IDs", files.size());
    return files;
}

Result<CurseForgeFilesResponse> get_mod_files(std::uint32_t mod_id, const ModFilesQuery& query) {
    std::vector<std::pair<std::string, std::string>> params;
    if (query.game_version) {
        LOG_DEBUG(T, "CurseForge files - Game version: {}", *query.game_version);
        params.emplace_back("gameVersion", *query.game_version);
    }
    if (query.mod_loader_type) {
        LOG_DEBUG(T, "CurseForge files - Mod loader type: {}", name(*query.mod_loader_type));
        // The API gets the loader's number; its name is for the log only.
        params.emplace_back("modLoaderType", std::to_string(number(*query.mod_loader_type)));
    }
    if (query.game_version_type_id) {
        LOG_DEBUG(T, "CurseForge files - Game version type ID: {}", *query.game_version_type_id);
        params.emplace_back("gameVersionTypeId", std::to_string(*query.game_version_type_id));
    }
    if (query.index) {
        LOG_DEBUG(T, "CurseForge files - Index: {}", *query.index);
        params.emplace_back("index", std::to_string(*query.index));
    }
    if (query.page_size) {
        // 80 is sent as 50, while 20 stays 20. The explicit type is needed because the literal 50
        // is an int and std::min wants both arguments alike.
        const std::uint32_t sent = std::min<std::uint32_t>(*query.page_size, 50);
        LOG_DEBUG(T, "CurseForge files - Page size: {} (clamped to max 50)", sent);
        params.emplace_back("pageSize", std::to_string(sent));
    }
    std::string url = fmt::format("{}/mods/{}/files", api_base(), mod_id);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // A game version "1.20.1" with index 50 gives "?gameVersion=1.20.1&index=50".
        url += i == 0 ? '?' : '&';
        url += http::form_urlencode(params[i].first) + "=" + http::form_urlencode(params[i].second);
    }
    // url is passed as a copy because the log record below still uses it. The key travels in a
    // header and so is not part of that record.
    auto request = make_request("GET", url, Accept::None);
    LOG_INFO(T, "Getting CurseForge files: {}", url);
    auto answer = TRY(send_pattern_a<CurseForgeFilesResponse>(request, kModFiles));
    // The first number is the size of this page, the second the platform's count over all pages.
    LOG_INFO(T, "Found {} files out of {} total for mod {}", answer.data.size(), answer.pagination.totalCount, mod_id);
    return answer;
}

Result<CurseForgeFile> get_file_details(std::uint32_t mod_id, std::uint32_t file_id) {
    auto request = make_request("GET", fmt::format("{}/mods/{}/files/{}", api_base(), mod_id, file_id), Accept::Json);
    LOG_INFO(T, "Getting CurseForge file details: mod_id={}, file_id={}", mod_id, file_id);
    auto sent = platform_http::send(request);
    if (!sent) return Err(AppError::other(fmt::format("Failed to get CurseForge file details: {}", sent.error().message)));
    // The status is judged before the body is read, the reverse of send_pattern_a: an error answer
    // with an unreadable body still reports its status, followed by empty text.
    if (!sent->is_success()) {
        const std::string status = http::status_text(sent->status);
        const std::string body = sent->text().value_or(std::string());
        LOG_ERROR(T, "CurseForge file details API error ({}): {}", status, body);
        return Err(AppError::other(fmt::format("CurseForge API error {}: {}", status, body)));
    }
    auto body = sent->text();
    // An unreadable body and one that does not parse share the same message prefix; only the
    // reason after it differs.
    if (!body) return Err(AppError::other(fmt::format("Failed to parse CurseForge file details: {}", body.error())));
    auto parsed = jr::from_text<CurseForgeFileResponse>(*body);
    if (!parsed)
        return Err(AppError::other(
            fmt::format("Failed to parse CurseForge file details: {}", jr::reader_message(parsed.error()))));
    LOG_DEBUG(T, "Successfully retrieved file details for file ID {}", file_id);
    return std::move(parsed->data);
}

// Keeps failed_status for callers that must tell a failed answer from an empty description.
Result<HtmlText> fetch_mod_description(std::uint32_t mod_id) {
    auto request = make_request("GET", fmt::format("{}/mods/{}/description", api_base(), mod_id), Accept::Json);
    LOG_INFO(T, "Getting CurseForge mod description: mod_id={}", mod_id);
    return send_pattern_c<CurseForgeDescriptionResponse>(request, kDescription, mod_id);
}

Result<std::string> get_mod_description(std::uint32_t mod_id) {
    // Drops failed_status: "" may then mean a failed status, an empty description or a blank body.
    auto answer = TRY(fetch_mod_description(mod_id));
    return std::move(answer.text);
}

Result<std::string> get_file_changelog(std::uint32_t mod_id, std::uint32_t file_id) {
    auto request =
        make_request("GET", fmt::format("{}/mods/{}/files/{}/changelog", api_base(), mod_id, file_id), Accept::Json);
    LOG_INFO(T, "Getting CurseForge file changelog: mod_id={}, file_id={}", mod_id, file_id);
    // As with get_mod_description, the failed_status flag is lost here, so a failed status looks
    // like an empty changelog.
    auto answer = TRY(send_pattern_c<CurseForgeChangelogResponse>(request, kChangelog, file_id));
    return std::move(answer.text);
}

// ---- fingerprints ----

Result<CurseForgeFingerprintResponse> post_fingerprints(const std::vector<std::uint64_t>& fingerprints) {
    // Sends the whole list in one request whatever its length; fingerprint_matches does the
    // cutting for long lists.
    auto request = make_request("POST", api_base() + "/fingerprints", Accept::Json);
    attach_json(request, jr::to_text(CurseForgeFingerprintRequest{fingerprints}));
    // Read once per request, so a changed limit does not affect a request already built.
    request.time_limit = std::chrono::milliseconds(fingerprint_limit_ms.load());
    auto sent = platform_http::send(request);
    if (!sent) return Err(AppError::other(fmt::format("CurseForge fingerprint request failed: {}", sent.error().message)));
    // The error names the status only; the body of a failed answer is neither read nor logged.
    if (!sent->is_success())
        return Err(AppError::other(
            fmt::format("CurseForge fingerprint API returned HTTP {}", http::status_text(sent->status))));
    auto body = sent->text();
    if (!body) return Err(AppError::other(fmt::format("Failed to parse fingerprint response: {}", body.error())));
    auto parsed = jr::from_text<CurseForgeFingerprintApiResponse>(*body);
    if (!parsed)
        return Err(AppError::other(
            fmt::format("Failed to parse fingerprint response: {}", jr::reader_message(parsed.error()))));
    return std::move(parsed->data);
}

Result<CurseForgeFingerprintResponse> match_fingerprints_for_updates(const std::vector<std::uint64_t>& fingerprints) {
    CurseForgeFingerprintResponse merged;
    // Starts true because the chunks are combined with "and": a single chunk that answers false
    // makes the merged flag false.
    merged.isCacheBuilt = true;
    // One request per chunk, one after another (an empty list is still asked once).
    for (std::size_t start = 0;; start += kIdChunk) {
        auto request = make_request("POST", api_base() + "/fingerprints", Accept::Json);
        const auto chunk = chunk_of(fingerprints, start);
        attach_json(request, jr::to_text(CurseForgeFingerprintRequest{chunk}));
        LOG_DEBUG(T, "Sending fingerprint request for {} fingerprints", chunk.size());
        auto answer = TRY(send_pattern_a<CurseForgeFingerprintApiResponse>(request, kUpdateFingerprints));
        // When one chunk holds everything (up to 1000 fingerprints, or none), its answer is
        // returned without merging. The test for start == 0 matters: without it the last chunk of
        // a longer list would be returned alone.
        if (start == 0 && start + kIdChunk >= fingerprints.size()) return std::move(answer.data);
        auto& part = answer.data;
        // Moves the elements out, so a list of part must not be read again after it has been
        // appended.
        const auto append = [](auto& into, auto& from) { std::move(from.begin(), from.end(), std::back_inserter(into)); };
        merged.isCacheBuilt = merged.isCacheBuilt && part.isCacheBuilt;
        append(merged.exactMatches, part.exactMatches);
        append(merged.exactFingerprints, part.exactFingerprints);
        append(merged.partialMatches, part.partialMatches);
        // operator[] creates the list when a key is first seen, so a key found in several chunks
        // gets their lists joined, not replaced.
        for (auto& [key, list] : part.partialMatchFingerprints) append(merged.partialMatchFingerprints[key], list);
        append(merged.installedFingerprints, part.installedFingerprints);
        // Stays absent if no chunk has the field; one chunk with an empty list is enough to make
        // it present and empty.
        if (part.unmatchedFingerprints) {
            if (!merged.unmatchedFingerprints) merged.unmatchedFingerprints.emplace();
            append(*merged.unmatchedFingerprints, *part.unmatchedFingerprints);
        }
        // 2000 fingerprints end after the chunk starting at 1000, with no empty third request.
        if (start + kIdChunk >= fingerprints.size()) break;
    }
    return merged;
}

Result<CurseForgeSearchResponse> search_mods(const ModSearchQuery& query) {
    std::vector<std::pair<std::string, std::string>> params;
    // Always present, so the query is never empty and the URL always gets its "?".
    params.emplace_back("gameId", std::to_string(query.game_id));
    if (query.search_filter) {
        LOG_DEBUG(T, "CurseForge search - Search filter: {}", *query.search_filter);
        params.emplace_back("searchFilter", *query.search_filter);
    }
    if (query.class_id) {
        LOG_DEBUG(T, "CurseForge search - Class ID: {}", *query.class_id);
        params.emplace_back("classId", std::to_string(*query.class_id));
    }
    if (query.category_id) {
        LOG_DEBUG(T, "CurseForge search - Category ID: {}", *query.category_id);
        params.emplace_back("categoryId", std::to_string(*query.category_id));
    }
    if (query.game_version) {
        LOG_DEBUG(T, "CurseForge search - Game version: {}", *query.game_version);
        params.emplace_back("gameVersion", *query.game_version);
    }
    if (query.sort_field) {
        LOG_DEBUG(T, "CurseForge search - Sort field: {}", name(*query.sort_field));
        params.emplace_back("sortField", std::to_string(number(*query.sort_field)));
    }
    if (query.sort_order) {
        LOG_DEBUG(T, "CurseForge search - Sort order: {}", name(*query.sort_order));
        // Sent as text, unlike the sort field above, which goes as a number.
        params.emplace_back("sortOrder", std::string(query_text(*query.sort_order)));
    }
    // An empty list is treated like an absent one, so "[]" is never sent.
    if (query.mod_loader_types && !query.mod_loader_types->empty()) {
        LOG_DEBUG(T, "CurseForge search - Mod loader types: {}", names(*query.mod_loader_types));
        std::vector<std::uint32_t> numbers;
        for (auto t : *query.mod_loader_types) numbers.push_back(number(t));
        // Joined without spaces; the encoding below then turns "[1,4]" into "%5B1%2C4%5D".
        params.emplace_back("modLoaderTypes", fmt::format("[{}]", fmt::join(numbers, ",")));
    }
    if (query.game_version_type_id) {
        LOG_DEBUG(T, "CurseForge search - Game version type ID: {}", *query.game_version_type_id);
        params.emplace_back("gameVersionTypeId", std::to_string(*query.game_version_type_id));
    }
    if (query.index) {
        LOG_DEBUG(T, "CurseForge search - Index: {}", *query.index);
        params.emplace_back("index", std::to_string(*query.index));
    }
    if (query.page_size) {
        LOG_DEBUG(T, "CurseForge search - Page size: {}", *query.page_size);
        // Sent as given, without the limit of 50 that get_mod_files applies.
        params.emplace_back("pageSize", std::to_string(*query.page_size));
    }
    std::string url = api_base() + "/mods/search";
    for (std::size_t i = 0; i < params.size(); ++i) {
        url += i == 0 ? '?' : '&';
        url += http::form_urlencode(params[i].first) + "=" + http::form_urlencode(params[i].second);
    }
    LOG_INFO(T, "Searching CurseForge: {}", url);
    auto request = make_request("GET", url, Accept::None);
    auto answer = TRY(send_pattern_a<CurseForgeSearchResponse>(request, kSearch));
    LOG_INFO(T, "Found {} mods out of {} total", answer.data.size(), answer.pagination.totalCount);
    return answer;
}

Result<std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>> fingerprint_matches(
    const std::vector<std::uint64_t>& fingerprints) {
    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> out;
    // Each chunk is a request with a time limit of its own, so the whole call can last longer than
    // one limit: 450 fingerprints make three requests of 200, 200 and 50. An empty list sends
    // nothing and gives an empty map.
    for (std::size_t start = 0; start < fingerprints.size(); start += kFingerprintChunk) {
        // Cut by hand because chunk_of is fixed to kIdChunk.
        const std::size_t end = std::min(fingerprints.size(), start + kFingerprintChunk);
        const std::vector<std::uint64_t> chunk(fingerprints.begin() + static_cast<std::ptrdiff_t>(start),
                                               fingerprints.begin() + static_cast<std::ptrdiff_t>(end));
        auto answer = TRY(post_fingerprints(chunk));
        // Only exact matches count, keyed by the fingerprint in the answer. A fingerprint without
        // one has no entry, so callers must expect missing keys.
        for (const auto& match : answer.exactMatches)
            out.insert_or_assign(match.file.fileFingerprint, std::pair{match.file.modId, match.file.id});
    }
    return out;
}

}  // namespace integrations::curseforge
