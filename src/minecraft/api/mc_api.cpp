/*
 * Serves Minecraft version data through a disk cache and talks to Mojang's player and skin
 * services directly. The manifest and the per-version JSON take one path: a readable cache file is
 * returned at once and renewed by a detached job, and anything else goes through the shared
 * fetch_and_cache template, which asks Doc for parsing, writing and log texts. Looking up a
 * version chains the two, taking the URL from the manifest. Profile lookups turn a name into a
 * UUID before the request. Both skin uploads meet in one form sender, which reads the new skin's
 * address from the answer.
 */
#include "minecraft/api/mc_api.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/mc_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::api::mc_api {

namespace {

constexpr const char* kTarget = "minecraft::api::mc_api";

using utils::http_client::HttpClient;
using utils::http_client::Request;
using utils::http_client::Response;

// A GET on the shared client; the body whatever the status. Transport failures and bodies
// that break off are the MinecraftApi error.
Result<Response> get(const std::string& url) {
    Request req;
    req.method = "GET";
    req.url = url;
    auto res = HttpClient::shared().send(req);
    if (!res) return Err(AppError::minecraft_api(res.error().message));
    return std::move(*res);
}

// Copies out the body text, or reports a body that cannot be given as text with the same wording
// decode_error uses for bad JSON.
Result<std::string> body_of(const Response& response) {
    auto text = response.text();
    if (!text) return Err(AppError::minecraft_api(fmt::format("error decoding response body: {}", text.error())));
    return std::move(*text);
}


// "<address> answered 500 Internal Server Error", as the other clients word a refused request.
AppError status_error(const std::string& url, const Response& response) {
    return AppError::minecraft_api(fmt::format("{} answered {}", url, utils::http_client::status_text(response.status)));
}

AppError decode_error(const AppError& e) {
    return AppError::minecraft_api(fmt::format("error decoding response body: {}", jr::reader_message(e)));
}

// The manifest and the version JSON share one fetch-and-cache pattern.
template <class T>
struct Doc;

// What fetch_and_cache needs for the manifest. The texts with {} are format strings taking one
// argument each, while serialize is a plain prefix joined to the exception text.
template <>
struct Doc<dto::VersionManifest> {
    static constexpr const char* fetching = "Fetching Minecraft version manifest from: {}";
    static constexpr const char* serialize = "Failed to serialize manifest: ";
    static constexpr const char* write_failed = "Failed to write Minecraft manifest cache: {}";
    static constexpr const char* cached = "Cached Minecraft version manifest: {}";
    static constexpr const char* unchanged = "Minecraft version manifest cache unchanged: {}";
    static Result<dto::VersionManifest> parse(std::string_view bytes) { return dto::version_manifest_from_bytes(bytes); }
    static std::string pretty(const dto::VersionManifest& m) { return dto::version_manifest_to_pretty(m); }
};

// Must offer the same member names as the manifest's specialization, since fetch_and_cache uses
// them through Doc<T>.
template <>
struct Doc<dto::PistonMeta> {
    static constexpr const char* fetching = "Fetching Piston Meta from: {}";
    static constexpr const char* serialize = "Failed to serialize piston meta: ";
    static constexpr const char* write_failed = "Failed to write Piston Meta cache: {}";
    static constexpr const char* cached = "Cached Piston Meta: {}";
    static constexpr const char* unchanged = "Piston Meta cache unchanged: {}";
    static Result<dto::PistonMeta> parse(std::string_view bytes) { return dto::piston_meta_from_bytes(bytes); }
    static std::string pretty(const dto::PistonMeta& m) { return dto::piston_meta_to_pretty(m); }
};

// Downloads, parses, writes the record out again and stores it, in that order, so a body that does
// not parse never reaches the cache file. The file holds the record's pretty text, not the
// downloaded bytes.
template <class T>
Result<T> fetch_and_cache(const std::string& url, const std::filesystem::path& cache_file) {
    using D = Doc<T>;
    // fmt::runtime turns off the compile-time format check, so the placeholders in Doc have to
    // match the arguments by hand.
    LOG_DEBUG(kTarget, fmt::runtime(D::fetching), url);
    // A body that reads as the record is taken whatever the status; one that does not is the
    // status's failure when the service answered one (an error page is no decoding fault).
    auto response = get(url);
    if (!response) return Err(std::move(response).error());
    auto body = body_of(*response);
    // An unreadable body with status 503 is reported as the refused request, the same body with
    // status 200 as a decoding fault.
    if (!body) return Err(response->is_success() ? std::move(body).error() : status_error(url, *response));
    auto record = D::parse(*body);
    // A 404 with an HTML page gives "<url> answered 404 ...", while a 200 with broken JSON gives
    // the decoding error. A 404 whose body does parse as the record gets past this line and is
    // cached.
    if (!record) return Err(response->is_success() ? decode_error(record.error()) : status_error(url, *response));

    std::string text;
    // An exception while writing the record out becomes an Other error here, so it does not escape
    // into the caller or the detached job.
    try {
        text = D::pretty(*record);
    } catch (const std::exception& e) {
        return Err(AppError::other(std::string(D::serialize) + e.what()));
    }
    // Fetched on every start: the same bytes are not written (nor flushed) again.
    if (auto w = utils::file_utils::write_atomic_if_changed(cache_file, text); !w)
        LOG_ERROR(kTarget, fmt::runtime(D::write_failed), w.error().message());
    else
        LOG_DEBUG(kTarget, fmt::runtime(*w ? D::cached : D::unchanged), base::debug_quoted(cache_file));
    // Also reached after a failed write, which costs only the cached copy. On success *w tells
    // whether the file was really rewritten, and that picks the log text above.
    return record;
}

}  // namespace

MinecraftApiService MinecraftApiService::create() { return in_folder(config::meta_dir() / "minecraft_cache"); }

// Makes a service on any folder. A folder that cannot be created is only logged; later cache reads
// then miss and writes fail, but downloads still answer.
MinecraftApiService MinecraftApiService::in_folder(std::filesystem::path cache_dir) {
    std::error_code ec;
    // An existence check that fails returns false, so creation is attempted and its outcome
    // replaces ec.
    if (!std::filesystem::exists(cache_dir, ec)) {
        std::filesystem::create_directories(cache_dir, ec);
        if (ec) LOG_ERROR(kTarget, "Failed to create Minecraft cache directory: {}", AppError::io(ec).message());
    }
    return MinecraftApiService(std::move(cache_dir));
}

// Looks the endpoint up on each call, so a background refresh uses the address in force when it
// runs.
std::string MinecraftApiService::manifest_url() {
    return utils::Endpoints::get("mojang_meta") + "/mc/game/version_manifest.json";
}

// Hashing the URL gives a usable file name, since its slashes could not stand in one. The same URL
// leads to the same file, and a version whose manifest entry gets a new URL starts with an empty
// cache.
std::filesystem::path MinecraftApiService::piston_meta_cache_file(std::string_view url) const {
    return cache_dir_ / ("piston_meta_" + utils::hash_utils::calculate_sha1_from_bytes(url) + ".json");
}

// Returns the cached manifest when it parses and lets a background job renew it; otherwise the
// caller waits for the download and gets its error if that fails.
Result<dto::VersionManifest> MinecraftApiService::get_version_manifest() const {
    const auto cache_file = cache_dir_ / "version_manifest.json";
    std::error_code ec;
    if (std::filesystem::exists(cache_file, ec)) {
        LOG_DEBUG(kTarget, "Cache hit for Minecraft version manifest: {}", base::debug_quoted(cache_file));
        auto text = utils::file_utils::read_utf8_file(cache_file);
        if (!text) {
            LOG_ERROR(kTarget, "Failed to read Minecraft manifest cache: {}", text.error().message());
        } else if (auto manifest = dto::version_manifest_from_text(*text)) {
            // The manifest returned here is the one from before the refresh, so a newly published
            // version can appear one call later.
            background_update(cache_file);
            return manifest;
        } else {
            // The bad file stays until the download below replaces it.
            LOG_ERROR(kTarget, "Failed to parse cached Minecraft manifest: {}", jr::reader_message(manifest.error()));
        }
    }
    LOG_DEBUG(kTarget, "Cache miss for Minecraft version manifest, fetching...");
    return fetch_and_cache_manifest(cache_file);
}

// Same flow as the manifest, but with one cache file for each URL, so the documents of different
// versions do not displace each other.
Result<dto::PistonMeta> MinecraftApiService::get_piston_meta(const std::string& url) const {
    const auto cache_file = piston_meta_cache_file(url);
    std::error_code ec;
    if (std::filesystem::exists(cache_file, ec)) {
        LOG_DEBUG(kTarget, "Cache hit for Piston Meta: {}", base::debug_quoted(cache_file));
        auto text = utils::file_utils::read_utf8_file(cache_file);
        if (!text) {
            LOG_ERROR(kTarget, "Failed to read Piston Meta cache: {}", text.error().message());
        } else if (auto meta = dto::piston_meta_from_text(*text)) {
            // The job gets the URL as well as the path, because the hashed file name cannot be
            // turned back into an address.
            background_update_piston_meta(url, cache_file);
            return meta;
        } else {
            LOG_ERROR(kTarget, "Failed to parse cached Piston Meta: {}", jr::reader_message(meta.error()));
        }
    }
    LOG_DEBUG(kTarget, "Cache miss for Piston Meta, fetching...");
    return fetch_and_cache_piston_meta(url, cache_file);
}

// Two lookups in a row, either of which may be answered from disk. With a cached manifest, a
// version published after that file was written is not found until the refresh has replaced it.
Result<dto::PistonMeta> MinecraftApiService::get_piston_meta_for_version(std::string_view version_id) const {
    auto manifest = get_version_manifest();
    if (!manifest) return Err(std::move(manifest).error());
    // The entry points into the manifest held by this function, so it must not be used beyond it.
    const auto* entry = manifest->find(version_id);
    if (!entry) return Err(AppError::version_not_found(fmt::format("Version {} not found", version_id)));
    return get_piston_meta(entry->url);
}

// Static, like the JSON counterpart below, so the detached jobs can call it without keeping a
// service object alive.
Result<dto::VersionManifest> MinecraftApiService::fetch_and_cache_manifest(const std::filesystem::path& cache_file) {
    return fetch_and_cache<dto::VersionManifest>(manifest_url(), cache_file);
}

Result<dto::PistonMeta> MinecraftApiService::fetch_and_cache_piston_meta(const std::string& url,
                                                                          const std::filesystem::path& cache_file) {
    return fetch_and_cache<dto::PistonMeta>(url, cache_file);
}

// Takes the path by value and moves it into the job, which may still be running when the service
// is gone. Nobody receives the result, so a failure is only logged and the old file stays.
void MinecraftApiService::background_update(std::filesystem::path cache_file) {
    utils::Runtime::global()
        .spawn([cache_file = std::move(cache_file)] {
            LOG_DEBUG(kTarget, "[BG] Updating Minecraft version manifest");
            if (auto r = fetch_and_cache_manifest(cache_file); !r)
                LOG_ERROR(kTarget, "[BG] Failed to update Minecraft manifest cache: {}", r.error().message());
        })
        .detach();
}

// The URL is an owned string for the same reason: the caller passes one that lives in its own
// manifest or argument.
void MinecraftApiService::background_update_piston_meta(std::string url, std::filesystem::path cache_file) {
    utils::Runtime::global()
        .spawn([url = std::move(url), cache_file = std::move(cache_file)] {
            LOG_DEBUG(kTarget, "[BG] Updating Piston Meta");
            if (auto r = fetch_and_cache_piston_meta(url, cache_file); !r)
                LOG_ERROR(kTarget, "[BG] Failed to update Piston Meta cache: {}", r.error().message());
        })
        .detach();
}

// ---- Mojang player services ----

Result<dto::MinecraftProfile> MinecraftApiService::get_user_profile(std::string_view uuid) const {
    LOG_DEBUG(kTarget, "API call: get_user_profile for UUID: {}", uuid);
    // The id is percent-encoded, so characters such as '/' stay inside one path segment.
    const std::string url =
        utils::Endpoints::get("mojang_session") + "/session/minecraft/profile/" + utils::http_client::encode_path_segment(uuid);
    LOG_DEBUG(kTarget, "Request URL: {}", url);
    auto response = get(url);
    if (!response) {
        LOG_DEBUG(kTarget, "API request failed: {}", response.error().debug());
        return Err(std::move(response).error());
    }
    LOG_DEBUG(kTarget, "Received response with status: {}", utils::http_client::status_text(response->status));
    // The status was only logged; from here on the body decides. An answer that does not read as a
    // profile, such as an error page, comes back as a decoding error.
    auto body = body_of(*response);
    if (!body) {
        LOG_DEBUG(kTarget, "Failed to parse profile data: {}", body.error().debug());
        return Err(std::move(body).error());
    }
    auto profile = jr::from_text<dto::MinecraftProfile>(*body);
    if (!profile) {
        auto e = decode_error(profile.error());
        LOG_DEBUG(kTarget, "Failed to parse profile data: {}", e.debug());
        return Err(std::move(e));
    }
    LOG_DEBUG(kTarget, "Successfully parsed profile data for UUID: {}", uuid);
    LOG_DEBUG(kTarget, "API call completed: get_user_profile");
    return profile;
}

Result<dto::MinecraftProfile> MinecraftApiService::get_profile_by_name_or_uuid(std::string_view query) const {
    LOG_DEBUG(kTarget, "API call: get_profile_by_name_or_uuid for query: {}", query);
    // Tried first, so a query that parses as a UUID goes straight to the profile request and is
    // never looked up as a name.
    if (const auto id = base::Uuid::parse(query)) {
        LOG_DEBUG(kTarget, "Query is a UUID. Fetching profile directly.");
        // Braced and "urn:uuid:" forms parse too; the service knows the plain form only.
        return get_user_profile(id->to_simple_string());
    }
    LOG_DEBUG(kTarget, "Query is likely a username. Attempting to resolve to UUID.");
    // TRY returns the lookup's error from this function when the name cannot be resolved, and no
    // profile request is made then.
    const std::string uuid = TRY(utils::mc_utils::find_player_id_by_name(query));
    return get_user_profile(uuid);
}

// Gives back a UUID query as parsed, with no request and so no proof that such a player exists.
// Other queries cost a profile lookup, whose id must parse as well.
Result<base::Uuid> MinecraftApiService::resolve_uuid(std::string_view query) const {
    if (auto direct = base::Uuid::parse(query)) return *direct;
    auto profile = get_profile_by_name_or_uuid(query);
    if (!profile) return Err(std::move(profile).error());
    if (auto parsed = base::Uuid::parse(profile->id)) return *parsed;
    return Err(AppError::invalid_input(fmt::format("Could not resolve player '{}' to a valid UUID.", query)));
}

// Finds the address of the worn skin in an upload answer. It yields nullopt rather than an error
// on a body it cannot read, because the skin has already been changed by then.
std::optional<std::string> MinecraftApiService::active_skin_url(const Response& response) {
    auto body = response.text();
    if (!body) {
        LOG_DEBUG(kTarget, "Could not read the skin url from the upload response: {}", base::debug_quoted(body.error()));
        return std::nullopt;
    }
    auto answer = jr::from_text<dto::SkinUpdateResponse>(*body);
    if (!answer) {
        LOG_DEBUG(kTarget, "Could not read the skin url from the upload response: {}", answer.error().debug());
        return std::nullopt;
    }
    // Must stay ahead of the fallback at the end, as front() on an empty vector is undefined.
    if (answer->skins.empty()) return std::nullopt;
    // Compares without regard to ASCII case and independent of the locale. "active" matches letter
    // by letter, while "INACTIVE" fails at once, having 8 characters instead of 6.
    auto is_active = [](const std::string& state) {
        static constexpr std::string_view kActive = "ACTIVE";
        if (state.size() != kActive.size()) return false;
        for (std::size_t i = 0; i < state.size(); ++i) {
            char c = state[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != kActive[i]) return false;
        }
        return true;
    };
    // The first active skin wins; the ones after it are not looked at.
    for (const auto& skin : answer->skins)
        if (is_active(skin.state)) return skin.url;
    // No skin is marked active, so the first one listed stands in for it.
    return answer->skins.front().url;
}

// Builds a request carrying the player's token. Only the URL is logged here, so the token stays
// out of this log line.
Request bearer_request(std::string method, const std::string& url, std::string_view access_token) {
    LOG_DEBUG(kTarget, "Request URL: {}", url);
    Request req;
    req.method = std::move(method);
    req.url = url;
    req.headers.emplace_back("Authorization", fmt::format("Bearer {}", access_token));
    return req;
}

namespace {

// One request of a skin change with its status logged; a transport failure is MinecraftApi.
Result<Response> send_skin_request(const Request& req) {
    // A refused request still counts as success at this level: the Response is returned whatever
    // its status, and the callers must check is_success themselves.
    auto response = HttpClient::shared().send(req);
    if (!response) {
        LOG_DEBUG(kTarget, "API request failed: {}", response.error().message);
        return Err(AppError::minecraft_api(response.error().message));
    }
    LOG_DEBUG(kTarget, "Received response with status: {}", utils::http_client::status_text(response->status));
    return std::move(*response);
}

// A refused skin change: Other "<prefix>: <answer text>", or MinecraftApi when the text
// cannot be read.
AppError refusal(const Response& response, std::string_view failed, std::string_view prefix) {
    // The two texts serve different readers: failed opens the log line and prefix opens the error.
    // For an upload answered with "bad token" the error reads "Failed to change skin: bad token".
    auto text = response.text();
    if (!text) {
        LOG_DEBUG(kTarget, "Failed to read error response: {}", text.error());
        return AppError::minecraft_api(fmt::format("error decoding response body: {}", text.error()));
    }
    LOG_DEBUG(kTarget, "{}: {}", failed, *text);
    return AppError::other(fmt::format("{}: {}", prefix, *text));
}

// Sends a skin picture as the skin-change form; the worn skin's address or the refusal.
Result<std::optional<std::string>> upload_skin_form(std::string_view operation, std::string_view access_token,
                                                    std::string bytes, std::string file_name, std::string_view variant) {
    // Shared end of both upload ways. The operation name is used only in the log.
    Request req = bearer_request("POST", utils::Endpoints::get("minecraft_services") + "/minecraft/profile/skins",
                               access_token);
    LOG_DEBUG(kTarget, "Creating multipart form with file and variant");
    // The picture part carries a file name and content type, the variant part is a plain field
    // with neither. The bytes are moved in, so a large picture is not copied here.
    req.form = std::vector<utils::http_client::FormPart>{
        {"file", std::move(bytes), std::move(file_name), "image/png"},
        {"variant", std::string(variant), std::nullopt, std::nullopt},
    };
    LOG_DEBUG(kTarget, "Sending skin upload request to Minecraft API");
    const auto response = TRY(send_skin_request(req));
    if (!response.is_success()) return Err(refusal(response, "Skin upload failed", "Failed to change skin"));
    LOG_DEBUG(kTarget, "API call completed: {} - Skin uploaded successfully", operation);
    // An empty optional still means the upload succeeded; only the address is unknown.
    return MinecraftApiService::active_skin_url(response);
}

}  // namespace

Result<std::optional<std::string>> MinecraftApiService::change_skin(std::string_view access_token, std::string_view uuid,
                                                                    const std::string& path,
                                                                    std::string_view variant) const {
    // The uuid serves the log alone. The upload request is given just the token, the picture and
    // the variant.
    LOG_DEBUG(kTarget, "API call: change_skin for UUID: {} with variant: {}", uuid, variant);
    LOG_DEBUG(kTarget, "Skin file path: {}", path);
    LOG_DEBUG(kTarget, "Reading skin file");
    // The file is read in full before any request is built, so a missing or unreadable file fails
    // without touching the network.
    auto bytes = utils::file_utils::read_file_bytes(path);
    if (!bytes) {
        const std::string why = fmt::format("Failed to read skin file: {}", bytes.error().message());
        LOG_DEBUG(kTarget, "{}", why);
        return Err(AppError::other(why));
    }
    LOG_DEBUG(kTarget, "Successfully read skin file ({} bytes)", bytes->size());
    // "skins/red.png" is sent as "red.png". A path ending in a separator has no file name, and one
    // that is not valid UTF-8 is dropped too; both are sent as "skin.png".
    const std::filesystem::path p(path);
    std::string file_name = p.has_filename() ? p.filename().string() : std::string();
    if (file_name.empty() || !utils::is_valid_utf8(file_name)) file_name = "skin.png";
    LOG_DEBUG(kTarget, "Using filename: {}", file_name);
    return upload_skin_form("change_skin", access_token, std::move(*bytes), std::move(file_name), variant);
}

Result<std::optional<std::string>> MinecraftApiService::change_skin_from_base64(std::string_view access_token,
                                                                                std::string_view base64,
                                                                                std::string_view variant) const {
    LOG_DEBUG(kTarget, "API call: change_skin_from_base64 with variant: {}", variant);
    LOG_DEBUG(kTarget, "Base64 data length: {} characters", base64.size());
    LOG_DEBUG(kTarget, "Decoding base64 data");
    // Decoded up front, so malformed text is refused before a request goes out. The decoded bytes
    // are not checked to be a picture.
    auto bytes = utils::hash_utils::base64_decode(base64);
    if (!bytes) {
        LOG_DEBUG(kTarget, "Failed to decode base64 data: {}", bytes.error());
        return Err(AppError::other(fmt::format("Failed to decode base64 skin data: {}", bytes.error())));
    }
    LOG_DEBUG(kTarget, "Successfully decoded base64 data ({} bytes)", bytes->size());
    // Base64 data brings no file name, so a fixed one fills the form part.
    return upload_skin_form("change_skin_from_base64", access_token, std::move(*bytes), "skin.png", variant);
}

Result<void> MinecraftApiService::reset_skin(std::string_view access_token, std::string_view uuid) const {
    LOG_DEBUG(kTarget, "API call: reset_skin for UUID: {}", uuid);
    // Unlike the upload, this request names the player in its path, so the uuid matters here and
    // is percent-encoded.
    const Request req = bearer_request(
        "DELETE", utils::Endpoints::get("mojang_api") + "/user/profile/" + utils::http_client::encode_path_segment(uuid) + "/skin",
        access_token);
    LOG_DEBUG(kTarget, "Sending skin reset request to Minecraft API");
    const auto response = TRY(send_skin_request(req));
    // Any status outside success becomes an error holding the service's own text. The body of a
    // successful answer is not read, as there is no new skin address to return.
    if (!response.is_success()) return Err(refusal(response, "Skin reset failed", "Failed to reset skin"));
    LOG_DEBUG(kTarget, "API call completed: reset_skin - Skin reset successfully");
    return {};
}

}  // namespace minecraft::api::mc_api
