#pragma once
// The CurseForge API v1 client: mods and files by id, one file, a page of a mod's files, a
// mod's description, a file's changelog, and fingerprint matching. Every operation sends one
// request (lists of ids and fingerprints one per chunk of kIdChunk, fingerprint_matches one per
// chunk of 200, one after another) through the platforms' way of sending (platform_http: a 429
// answer is asked again once, after its Retry-After), and fails only with AppError::Other. Log
// records go to the target "integrations::curseforge".
//
// The API base is the Endpoints entry "curseforge_api" followed by "/v1". Every request carries
// `x-api-key`, whose value comes from the deployment's environment (TDX_CURSEFORGE_API_KEY, read
// once at start and then taken out of the environment, so no child process inherits it; empty
// when unset, and then still sent): the key is never in the source, never logged, never part of
// an error text and never handed to a child.
//
// Three ways of answering:
// - mods by ids, files by ids, a mod's files: a failed status or an answer that does not read
//   fails, with the whole body in the status error and the first 200 bytes in the parse error;
// - one file: the same, with texts of its own;
// - description and changelog: a failed status gives the empty text (with a warning), an answer
//   that is not the expected JSON gives its raw body, or "" when it is only white space.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/curseforge_records.hpp"

namespace integrations::curseforge {

inline constexpr std::string_view kLogTarget = "integrations::curseforge";
inline constexpr std::string_view kApiKeyVariable = "TDX_CURSEFORGE_API_KEY";
// The platform's id of the game (sent by the search only).
inline constexpr std::uint32_t kMinecraftGameId = 432;

// The most ids (or fingerprints) one request of a list carries: a pack of 100,000 files is
// asked in a hundred requests, not one body of half a megabyte.
inline constexpr std::size_t kIdChunk = 1000;

// Reads the key from the environment and takes it out of it (utils::subprocess::withhold_variable).
// The program's first step, before any thread or child starts; api_key() does it when not done.
void take_api_key_from_environment();
// The value of `x-api-key`: the one taken from the environment, or what a test set.
std::string api_key();
void set_api_key(std::string key);
// Base address of the API ("<curseforge_api>/v1").
std::string api_base();

// POST /mods, one request per kIdChunk ids. The mods the platform knows, in its order; the flag
// is sent as "filterPcOnly" (null when none). An empty list is still posted.
Result<std::vector<CurseForgeMod>> get_mods_by_ids(const std::vector<std::uint32_t>& mod_ids,
                                                   std::optional<bool> filter_pc_only);
// POST /mods/files, one request per kIdChunk ids; no request for an empty list. One bad file
// fails the whole answer.
Result<std::vector<CurseForgeFile>> get_files_by_ids(const std::vector<std::uint32_t>& file_ids);
// GET /mods/{modId}/files/{fileId}.
Result<CurseForgeFile> get_file_details(std::uint32_t mod_id, std::uint32_t file_id);

struct ModFilesQuery {
    std::optional<std::string> game_version;
    std::optional<CurseForgeModLoaderType> mod_loader_type;
    std::optional<std::uint32_t> game_version_type_id;
    std::optional<std::uint32_t> index;
    std::optional<std::uint32_t> page_size;  // sent as at most 50
};
// GET /mods/{modId}/files with the query's parameters in that order (no "?" without any).
Result<CurseForgeFilesResponse> get_mod_files(std::uint32_t mod_id, const ModFilesQuery& query = {});

// A description or changelog, and whether the platform answered with a failed status (the text
// is then "", which a cache must not keep as the platform's text).
struct HtmlText {
    std::string text;
    bool failed_status = false;
};
// GET /mods/{modId}/description.
Result<HtmlText> fetch_mod_description(std::uint32_t mod_id);
Result<std::string> get_mod_description(std::uint32_t mod_id);
// GET /mods/{modId}/files/{fileId}/changelog.
Result<std::string> get_file_changelog(std::uint32_t mod_id, std::uint32_t file_id);

// POST /fingerprints with its own time limit (15 s). The answer's "data".
Result<CurseForgeFingerprintResponse> post_fingerprints(const std::vector<std::uint64_t>& fingerprints);
// Fingerprint -> (mod id, file id) of the exact matches, asked in sequential chunks of 200; the
// first failing chunk fails the call. A later match of the same fingerprint wins.
Result<std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>> fingerprint_matches(
    const std::vector<std::uint64_t>& fingerprints);
inline constexpr std::size_t kFingerprintChunk = 200;

// POST /fingerprints, one request per kIdChunk fingerprints (their answers merged) and no time
// limit of its own, with the update check's log and error texts ("CurseForge fingerprint API
// returned HTTP error {}: {}").
Result<CurseForgeFingerprintResponse> match_fingerprints_for_updates(const std::vector<std::uint64_t>& fingerprints);

// The filters of GET /mods/search; each absent one is left out of the query.
struct ModSearchQuery {
    std::uint32_t game_id = kMinecraftGameId;
    std::optional<std::string> search_filter;
    std::optional<std::uint32_t> class_id;
    std::optional<std::uint32_t> category_id;
    std::optional<std::string> game_version;
    std::optional<CurseForgeModSearchSortField> sort_field;
    std::optional<CurseForgeSortOrder> sort_order;
    std::optional<std::vector<CurseForgeModLoaderType>> mod_loader_types;  // sent only when not empty
    std::optional<std::uint32_t> game_version_type_id;
    std::optional<std::uint32_t> index;
    std::optional<std::uint32_t> page_size;
};
// GET /mods/search with the pairs in the query's order, form-encoded ("modLoaderTypes" as
// "[1,4]" before encoding) and only the `x-api-key` header.
Result<CurseForgeSearchResponse> search_mods(const ModSearchQuery& query);

// The limit of one fingerprint request (15 s); tests shorten it.
void set_fingerprint_time_limit(std::chrono::milliseconds limit);

}  // namespace integrations::curseforge
