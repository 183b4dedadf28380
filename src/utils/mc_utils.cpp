/*
 * Gets Minecraft skin pictures from a player profile, a web address, a file or base64 text and
 * answers them as base64. Profiles are requested from the session service, their textures property
 * is decoded to a picture address, and the picture is downloaded. All sources meet in
 * check_skin_png, which enforces the size limit, the PNG signature and the skin dimensions before
 * bytes are handed on. Skins fetched by UUID also go through a file cache named after a hash of
 * the address. The last part converts a skin source to and from JSON, and a small version test
 * stands at the start.
 */
#include "utils/mc_utils.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/image_preview.hpp"
#include "utils/decimal.hpp"
#include "utils/utf8_utils.hpp"


namespace utils::mc_utils {

// Decides from the first two numbers of the version: "1.12.2" gives true, "1.13" false, and any
// version whose first number is 0 true. Text whose leading part is not a number, and a lone "1",
// give false.
bool is_legacy_minecraft_version(std::string_view version) {
    const auto dot = version.find('.');
    const auto major = utils::parse_u32(version.substr(0, dot));
    if (!major) return false;
    if (*major == 0) return true;
    if (*major != 1 || dot == std::string_view::npos) return false;
    std::string_view rest = version.substr(dot + 1);
    // When there is no second dot, find returns npos and substr takes all that is left, so "1.12"
    // and "1.12.2" both give 12.
    const auto minor = utils::parse_u32(rest.substr(0, rest.find('.')));
    return minor && *minor < 13;
}

// ---------------------------------------------------------------------------------------
// Skin pictures

namespace {

constexpr std::string_view kTarget = "utils::mc_utils";
// Holds no zero byte, so the view built from the literal spans all eight bytes of the signature.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

bool is_png(std::string_view bytes) { return bytes.size() > 7 && bytes.substr(0, 8) == kPngSignature; }

// One GET of the shared client; the body up to `cap` bytes.
Result<std::string> download_bytes(const std::string& url, std::size_t cap) {
    namespace http = utils::http_client;
    class Sink final : public http::BodySink {
    public:
        explicit Sink(std::size_t cap) : cap_(cap) {}
        bool on_head(const http::Response&) override { return true; }
        bool on_data(std::string_view chunk) override {
            // Tests the sum before appending, so `body` never grows past the cap. With a cap of 10
            // and 8 bytes held, a chunk of 2 is taken and a chunk of 3 stops the transfer.
            if (body.size() + chunk.size() > cap_) return false;
            body.append(chunk);
            return true;
        }
        std::string body;

    private:
        std::size_t cap_;
    } sink(cap);
    http::Request request;
    request.url = url;
    request.time_limit = std::chrono::seconds(30);
    auto sent = http::HttpClient::shared().send_streaming(request, sink);
    if (!sent) {
        // The sink refuses data for one reason, the cap, and accepts every head, so an aborted
        // transfer is reported as a body that is too large. A new reason to return false in the
        // sink would need its own message here.
        if (sent.error().phase == http::TransferError::Phase::Aborted)
            return Err(AppError::invalid_input(fmt::format("Download from {} is larger than {} bytes", url, cap)));
        LOG_ERROR(kTarget, "[MC Utils] Request to {} failed: {}", url, sent.error().message);
        return Err(AppError::minecraft_api(sent.error().message));
    }
    // Checked after the transfer, because the sink accepts the body of an error answer as well;
    // this keeps such a body from being returned as the download.
    if (!sent->is_success()) {
        const std::string status = http::status_text(sent->status);
        LOG_ERROR(kTarget, "[MC Utils] Failed to download from {}. Status: {}", url, status);
        return Err(AppError::other(fmt::format("Failed to download from URL {}: {}", url, status)));
    }
    // The explicit move is needed because `body` is a member of `sink`; returning a member by name
    // would copy it.
    return std::move(sink.body);
}

// The public game profile (JSON text) of a player by UUID from the session service.
Result<std::string> session_profile(std::string_view uuid) {
    return download_bytes(utils::Endpoints::get("mojang_session") + "/session/minecraft/profile/" + utils::http_client::encode_path_segment(uuid),
                          kMaxSkinBytes);
}

// The bytes of a skin picture from an address a user, a page or a profile gave: http(s) only,
// public addresses only, at most kMaxSkinBytes, and a PNG of a skin's size.
Result<std::string> fetch_picture_bytes(const std::string& url) {
    LOG_DEBUG(kTarget, "[MC Utils] Fetching image from URL: {}", url);
    // The scheme is judged before any request is made, so an address of another kind, or one with
    // no scheme, fails without network traffic.
    const auto scheme = utils::http_client::url_scheme(url);
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        return Err(AppError::invalid_input(fmt::format("Only http and https addresses can be fetched: {}", url)));
    // Named so that it lives until the function returns and covers the download below. As an
    // unnamed temporary it would be destroyed at the end of its own statement, before the request
    // starts.
    const utils::http_client::PublicAddressesOnly public_only;
    std::string bytes = TRY(download_bytes(url, kMaxSkinBytes));
    TRY(check_skin_png(bytes, url));
    return bytes;
}

Result<std::string> fetch_picture(const std::string& url) {
    return utils::hash_utils::base64_encode(TRY(fetch_picture_bytes(url)));
}

}  // namespace

// The common check for all sources. It first settles signature and length, then compares the size
// given by png_header_size. `label` goes into the error text only and tells the user which source
// was refused.
Result<void> check_skin_png(std::string_view bytes, std::string_view label) {
    if (!is_png(bytes) || bytes.size() > kMaxSkinBytes)
        return Err(AppError::invalid_input(fmt::format("Not a PNG skin picture: {}", label)));
    const auto size = utils::image_preview::png_header_size(bytes);
    // The width must be 64 * k, and the height 64 * k or 32 * k with the same k. 128x64 passes at
    // k = 2, because 64 is 32 * 2; 64x128 fails, because at k = 1 only heights 64 and 32 fit.
    const auto skin_side = [](std::uint64_t side, std::uint64_t k) { return side == 64 * k || side == 32 * k; };
    for (const std::uint64_t k : {1, 2, 4, 8})
        if (size && size->first == 64 * k && skin_side(size->second, k)) return {};
    const std::string dims = size ? fmt::format("{}x{}", size->first, size->second) : std::string("no size");
    return Err(AppError::invalid_input(fmt::format(
        "Not a skin picture ({} pixels; a skin is 64x64 or 64x32, or 2, 4 or 8 times that): {}", dims, label)));
}

Result<std::string> read_skin_file(const std::filesystem::path& path) {
    const auto refused = [&] { return AppError::invalid_input(fmt::format("Not a PNG skin file: {}", path_text(path))); };
    std::error_code ec;
    // Size and type are checked before reading, so a directory or an oversized file is refused
    // without loading it. file_size is called for regular files alone, and its failure shows in
    // `ec`.
    const bool regular = std::filesystem::is_regular_file(path, ec);
    const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
    if (!regular || ec || size > kMaxSkinBytes) return Err(refused());
    auto bytes = utils::file_utils::read_file_bytes(path);
    if (!bytes) {
        LOG_ERROR(kTarget, "[MC Utils] Failed to read skin file from path {}: {}", path_text(path), bytes.error().message());
        return Err(std::move(bytes).error());
    }
    // The length is tested again because the file may have grown between the size query and the
    // read. Here the refusal speaks of a skin file; wrong dimensions get the more exact message of
    // check_skin_png.
    if (!is_png(*bytes) || bytes->size() > kMaxSkinBytes) return Err(refused());
    TRY(check_skin_png(*bytes, path_text(path)));
    return std::move(*bytes);
}

Result<std::string> checked_skin_base64(std::string base64, std::string_view label) {
    // Base64 holds four characters for three bytes: a text that decodes past the limit is
    // refused before it is decoded.
    if (base64.size() / 4 * 3 > kMaxSkinBytes + 3)
        return Err(AppError::invalid_input(fmt::format("Not a PNG skin picture: {}", label)));
    const auto bytes = utils::hash_utils::base64_decode(base64);
    if (!bytes) return Err(AppError::invalid_input(fmt::format("Not a PNG skin picture: {}: {}", label, bytes.error())));
    TRY(check_skin_png(*bytes, label));
    // Returns the text as it was given, not a fresh encoding; the decoded bytes serve for the
    // check and are dropped.
    return base64;
}

// These names go into SkinData as its variant text; any value other than Slim reads as "classic".
std::string_view variant_name(SkinModelVariant variant) {
    return variant == SkinModelVariant::Slim ? "slim" : "classic";
}

// Drops dashes and lowers ASCII letters, so "AB-12" becomes "ab12". Neither length nor characters
// are checked, so the result is no proof of a valid UUID; session_profile encodes it as a path
// segment for that reason.
std::string normalize_uuid(std::string_view uuid) {
    std::string out;
    for (char c : uuid) {
        if (c == '-') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// Unwraps two layers: the profile is JSON whose "textures" property holds base64, and that decodes
// to a second JSON text with the skin's address and model. A failure in either layer gives an
// error, while a missing player name is tolerated and becomes an empty string.
Result<SkinInfo> extract_skin_info_from_profile(std::string_view profile_json) {
    nlohmann::json profile;
    try {
        profile = nlohmann::json::parse(profile_json);
    } catch (const std::exception& e) {
        return Err(AppError::other(fmt::format("Failed to parse profile JSON: {}", e.what())));
    }
    // is_object has to come first, because value() throws on JSON that is not an object, and this
    // line is outside the try block. The null default makes a missing name fail the is_string
    // test.
    const std::string name = profile.is_object() && profile.value("name", nlohmann::json()).is_string()
                                 ? profile["name"].get<std::string>()
                                 : std::string();
    LOG_DEBUG(kTarget, "[MC Utils] Extracting skin info from profile: {}", name);
    const nlohmann::json* property = nullptr;
    if (profile.is_object() && profile.contains("properties") && profile["properties"].is_array())
        for (const auto& p : profile["properties"])
            if (p.is_object() && p.value("name", nlohmann::json()) == "textures" && p.contains("value")) {
                // Points into `profile`, which is not changed afterwards and lives to the end of
                // the function.
                property = &p;
                break;
            }
    if (!property || !(*property)["value"].is_string()) {
        LOG_ERROR(kTarget, "[MC Utils] Textures property not found in profile {}", name);
        return Err(AppError::other("Textures property not found in profile"));
    }
    const auto decoded = utils::hash_utils::base64_decode((*property)["value"].get<std::string>());
    if (!decoded) {
        LOG_ERROR(kTarget, "[MC Utils] Failed to decode textures base64 for profile {}: {}", name, decoded.error());
        return Err(AppError::other(fmt::format("Failed to decode textures base64: {}", decoded.error())));
    }
    // The decoded bytes are used as text from here on, in the JSON reader and in the log line for
    // a parse failure, so they are checked first.
    if (!utils::is_valid_utf8(*decoded)) {
        LOG_ERROR(kTarget, "[MC Utils] Failed to convert decoded textures to string for profile {}: {}", name,
                  "invalid utf-8");
        return Err(AppError::other("Failed to convert decoded textures to string: invalid utf-8"));
    }
    auto textures = jr::from_text<TexturesData>(*decoded);
    if (!textures) {
        const std::string why = jr::reader_message(textures.error());
        LOG_ERROR(kTarget, "[MC Utils] Failed to parse textures JSON for profile {}: {}\nJSON: {}", name, why, *decoded);
        return Err(AppError::other(fmt::format("Failed to parse textures JSON: {}", why)));
    }
    const auto& skin = textures->textures.skin;
    if (!skin) {
        LOG_ERROR(kTarget, "[MC Utils] SKIN texture info not found for profile {}", name);
        return Err(AppError::other("SKIN texture info not found in profile textures"));
    }
    // Starts as Classic and becomes Slim only if the model says "slim" in any letter case. A skin
    // without metadata or with another model name therefore stays Classic.
    SkinInfo info{skin->url, SkinModelVariant::Classic, name};
    if (skin->metadata && skin->metadata->model) {
        std::string model = *skin->metadata->model;
        for (auto& c : model)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (model == "slim") info.variant = SkinModelVariant::Slim;
    }
    LOG_DEBUG(kTarget, "[MC Utils] Extracted info for profile {}: URL={}, Variant={}, Name={}", name, info.url,
              variant_name(info.variant), name);
    return info;
}

// Builds assets/skins/<first two hash digits>/<hash> under the metadata folder. The hash covers
// only what follows the last slash, so two addresses with the same last part share one file.
// local_cached_skin_base64 and write_vanilla_skin_cache both use it and so agree on the place.
std::optional<std::filesystem::path> vanilla_skin_cache_path(std::string_view skin_url) {
    // Without a slash the whole text is the key; an address that ends in a slash has an empty key
    // and therefore no cache path.
    const std::string_view key = skin_url.substr(skin_url.rfind('/') == std::string_view::npos ? 0 : skin_url.rfind('/') + 1);
    if (key.empty()) return std::nullopt;
    // The key as UTF-16 code units, low byte first.
    std::u32string points;
    for (std::size_t i = 0; i < key.size();) {
        const auto b = static_cast<unsigned char>(key[i]);
        // The lead byte gives the length of the sequence, and the masks below keep its payload
        // bits. Bytes E2 82 AC start with 2, become 0x82 after the second byte and 0x20AC after
        // the third. The bound on i + k stops a sequence cut short at the end from reading past
        // the key.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        for (std::size_t k = 1; k < len && i + k < key.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(key[i + k]) & 0x3f);
        points.push_back(c);
        i += len;
    }
    std::string utf16;
    // Writes the low byte first regardless of the machine's byte order, so the key "ab" is hashed
    // as 61 00 62 00. Any change to these bytes changes the hash, and existing cache files would
    // no longer be found.
    auto unit = [&](std::uint16_t u) {
        utf16.push_back(static_cast<char>(u & 0xFF));
        utf16.push_back(static_cast<char>(u >> 8));
    };
    for (char32_t c : points) {
        // Code points above 0xFFFF need two units. For 0x1F600 the remainder is 0xF600; its upper
        // bits give 0xD83D and its lower ten bits 0xDE00.
        if (c > 0xFFFF) {
            c -= 0x10000;
            unit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            unit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            unit(static_cast<std::uint16_t>(c));
        }
    }
    const std::string hash = utils::hash_utils::calculate_sha1_from_bytes(utf16);
    return config::meta_dir() / "assets" / "skins" / hash.substr(0, 2) / hash;
}

// Any problem with the cached file, from a missing path to wrong dimensions, gives null, which the
// caller treats as a miss and answers with a download.
std::optional<std::string> local_cached_skin_base64(std::string_view skin_url) {
    const auto path = vanilla_skin_cache_path(skin_url);
    if (!path) return std::nullopt;
    std::error_code ec;
    // The order matters: file_size is asked for regular files only, and `ec` is tested last
    // because file_size sets it.
    if (!std::filesystem::is_regular_file(*path, ec) || std::filesystem::file_size(*path, ec) > kMaxSkinBytes || ec)
        return std::nullopt;
    auto bytes = utils::file_utils::read_file_bytes(*path);
    if (!bytes || bytes->empty() || !check_skin_png(*bytes, path_text(*path))) return std::nullopt;
    return utils::hash_utils::base64_encode(*bytes);
}

// Does its work on a best-effort basis: failures are not reported, since the caller already holds
// the picture and can answer without the cache. An existing file is left as it is.
void write_vanilla_skin_cache(std::string_view skin_url, std::string_view bytes) {
    if (!is_png(bytes)) return;
    const auto path = vanilla_skin_cache_path(skin_url);
    std::error_code ec;
    if (!path || std::filesystem::exists(*path, ec)) return;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return;
    (void)utils::file_utils::write_atomic_sync(*path, bytes);
}

// Returns the id as the service writes it; callers pass it through normalize_uuid before they ask
// for the profile. Transfer failures and unreadable bodies are minecraft_api errors, while an
// error status or an answer without an id gives an `other` error.
Result<std::string> find_player_id_by_name(std::string_view name) {
    namespace http = utils::http_client;
    // The name is one path segment, whatever it holds ("../x" and "a?b" stay inside it).
    http::Request request;
    request.url = utils::Endpoints::get("mojang_api") + "/users/profiles/minecraft/" + http::encode_path_segment(name);
    LOG_DEBUG(kTarget, "Username lookup URL: {}", request.url);
    auto response = http::HttpClient::shared().send(request);
    if (!response) {
        LOG_DEBUG(kTarget, "Failed to call Mojang API for username lookup: {}", response.error().message);
        return Err(AppError::minecraft_api(response.error().message));
    }
    if (!response->is_success()) {
        const std::string status = http::status_text(response->status);
        auto body = response->text();
        // Uses the service's own text when the body can be read and the bare status otherwise. A
        // 404 is then replaced by a fixed "Player not found".
        const std::string text = body ? *body : "HTTP Error " + status;
        LOG_DEBUG(kTarget, "Mojang API username lookup failed with status {}: {}", status, text);
        const std::string reason = response->status == 404 ? std::string("Player not found") : text;
        return Err(AppError::other(fmt::format("Failed to find player by name '{}': {}", name, reason)));
    }
    auto body = response->text();
    if (!body) return Err(AppError::minecraft_api(fmt::format("error decoding response body: {}", body.error())));
    auto value = jr::from_text<jr::Json>(*body);
    if (!value) {
        auto e = AppError::minecraft_api(fmt::format("error decoding response body: {}", jr::reader_message(value.error())));
        LOG_DEBUG(kTarget, "Failed to parse Mojang API response for username lookup: {}", e.debug());
        return Err(std::move(e));
    }
    const auto id = value->is_object() ? value->find("id") : value->end();
    // The object test stands first so that `id` is dereferenced only when it points to a real
    // member.
    if (!value->is_object() || id == value->end() || !id->is_string()) {
        LOG_DEBUG(kTarget, "Could not extract UUID from Mojang API response. Response: {}", value->dump());
        return Err(AppError::other(fmt::format("Could not find UUID for player name: {}", name)));
    }
    LOG_DEBUG(kTarget, "Successfully resolved username to UUID: {}", id->get<std::string>());
    return id->get<std::string>();
}

// The profile is requested on every call, because it supplies the picture's address and the
// variant; a cache hit saves just the picture download.
Result<SkinData> fetch_skin_base64_for_uuid(const std::string& uuid) {
    const std::string id = normalize_uuid(uuid);
    const auto info = TRY(extract_skin_info_from_profile(TRY(session_profile(id))));
    if (auto cached = local_cached_skin_base64(info.url)) {
        LOG_DEBUG(kTarget, "[MC Utils] Vanilla skin cache hit for {}", info.url);
        return SkinData{std::move(*cached), std::string(variant_name(info.variant))};
    }
    // The address comes from the session service's answer: fetched with the same checks as one
    // a user gives.
    const std::string bytes = TRY(fetch_picture_bytes(info.url));
    // Comes after fetch_picture_bytes has checked the picture, so a download that is refused does
    // not reach the cache.
    write_vanilla_skin_cache(info.url, bytes);
    return SkinData{utils::hash_utils::base64_encode(bytes), std::string(variant_name(info.variant))};
}

// Each kind of source takes its own route to checked base64. The lambda names its return type
// because std::visit needs the same type from every alternative, while the branches return both
// plain strings and Results.
Result<std::string> get_base64_from_skin_source(const SkinSource& source) {
    return std::visit(
        [](const auto& s) -> Result<std::string> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, SkinSource::Profile>) {
                LOG_DEBUG(kTarget, "[MC Utils] Processing Profile source for query: {}", s.query);
                // A query that parses as a UUID skips the name lookup and saves one request. Both
                // routes then pass through normalize_uuid, since a typed UUID may have dashes or
                // capitals.
                const std::string id = base::Uuid::parse(s.query) ? s.query : TRY(find_player_id_by_name(s.query));
                const auto info = TRY(extract_skin_info_from_profile(TRY(session_profile(normalize_uuid(id)))));
                // Downloads the picture afresh; the skin cache is used by
                // fetch_skin_base64_for_uuid, not on this path.
                return fetch_picture(info.url);
            } else if constexpr (std::is_same_v<S, SkinSource::Url>) {
                LOG_DEBUG(kTarget, "[MC Utils] Processing URL source: {}", s.url);
                return fetch_picture(s.url);
            } else if constexpr (std::is_same_v<S, SkinSource::FilePath>) {
                LOG_DEBUG(kTarget, "[MC Utils] Processing FilePath source: {}", s.path);
                return utils::hash_utils::base64_encode(TRY(read_skin_file(s.path)));
            } else {
                LOG_DEBUG(kTarget, "[MC Utils] Processing Base64 source");
                return checked_skin_base64(s.base64_content, "the given base64 text");
            }
        },
        source.value);
}

// Doubled braces are fmt's escape for a literal one, so a web source prints as Url(UrlSourceData {
// url: ... }). Base64 content is written in full, which can make the text very long.
std::string debug_form(const SkinSource& source) {
    return std::visit(
        [](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, SkinSource::Profile>)
                return fmt::format("Profile(ProfileSourceData {{ query: {} }})", base::debug_quoted(s.query));
            else if constexpr (std::is_same_v<S, SkinSource::Url>)
                return fmt::format("Url(UrlSourceData {{ url: {} }})", base::debug_quoted(s.url));
            else if constexpr (std::is_same_v<S, SkinSource::FilePath>)
                return fmt::format("FilePath(FilePathSourceData {{ path: {} }})", base::debug_quoted(s.path));
            else
                return fmt::format("Base64(Base64SourceData {{ base64_content: {} }})",
                                   base::debug_quoted(s.base64_content));
        },
        source.value);
}

}  // namespace utils::mc_utils

namespace utils::json_record {

namespace {

using utils::mc_utils::SkinSource;

// The position of a name is its alternative's index in SkinSource: write looks names up by
// value.index(), and the switch in read_skin_source_details maps them back. A new or moved
// alternative has to be changed in all these places together.
const std::vector<std::string_view>& skin_source_names() {
    static const std::vector<std::string_view> names = {"Profile", "Url", "FilePath", "Base64"};
    return names;
}

// The details of the variant at `index`, read as that variant's record.
Result<SkinSource> read_skin_source_details(std::size_t index, const Json& details, ReadContext& ctx) {
    // The type_identity argument carries a type and no value, letting the switch choose at run
    // time which record type to read. Errors are passed on unchanged.
    auto as = [&]<class R>(std::type_identity<R>) -> Result<SkinSource> {
        auto r = Codec<R>::read(details, ctx);
        if (!r) return Err(std::move(r).error());
        return SkinSource{std::move(*r)};
    };
    switch (index) {
        case 0: return as(std::type_identity<SkinSource::Profile>{});
        case 1: return as(std::type_identity<SkinSource::Url>{});
        case 2: return as(std::type_identity<SkinSource::FilePath>{});
        default: return as(std::type_identity<SkinSource::Base64>{});
    }
}

}  // namespace

// Accepts two shapes: an array of tag and details, or an object with "type" and "details" in
// either order. The reading contexts follow the position in the input so that errors can point at
// the right element.
Result<SkinSource> Codec<SkinSource>::read(const Json& v, ReadContext& ctx) {
    constexpr std::string_view kExpected = "adjacently tagged enum SkinSource";
    if (v.is_array()) {
        if (v.size() < 2)
            return Err(ctx.error_at_close(fmt::format("invalid length {}, expected {}", v.size(), kExpected)));
        ReadContext tag_ctx = ctx.element(0);
        const auto index = TRY(detail::read_enum_index(v[0], tag_ctx, skin_source_names()));
        ReadContext details_ctx = ctx.element(1);
        auto source = TRY(read_skin_source_details(index, v[1], details_ctx));
        // Checked after both elements are read, so an error in the tag or the details is reported
        // before a surplus element. Input read from text gets its error at the third element;
        // other input gets one that names the length.
        if (v.size() > 2) {
            if (ctx.from_text()) return Err(ctx.element(2).error_at_start("trailing characters"));
            return Err(ctx.error(fmt::format("invalid length {}, expected fewer elements in array", v.size())));
        }
        return source;
    }
    if (!v.is_object()) return Err(ctx.invalid_type(v, kExpected));
    std::optional<std::size_t> type;
    std::optional<std::size_t> details_at;  // member index of "details"
    std::size_t index = 0;
    for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
        if (key == "type") {
            if (type) return Err(ctx.duplicate_field(index, "type"));
            ReadContext tag_ctx = ctx.member(index);
            type = TRY(detail::read_enum_index(value, tag_ctx, skin_source_names()));
        } else if (key == "details") {
            if (details_at) return Err(ctx.duplicate_field(index, "details"));
            // Only the position is noted, because "details" may come before "type" and cannot be
            // read until the variant is known.
            details_at = index;
        }
        // Has to count unknown keys as well, which are otherwise ignored: for members "x",
        // "details", "type" the details are at 1, and both the context and std::next below depend
        // on that number.
        ++index;
    }
    if (!type) return Err(ctx.missing_field("type"));
    if (!details_at) return Err(ctx.missing_field("details"));
    const auto& members = v.get_ref<const Json::object_t&>();
    ReadContext details_ctx = ctx.member(*details_at);
    return read_skin_source_details(*type, std::next(members.begin(), static_cast<std::ptrdiff_t>(*details_at))->second, details_ctx);
}

// Writes the object shape, one of the two that read accepts, so a written source can be read back
// by the same codec.
Json Codec<SkinSource>::write(const SkinSource& v) {
    Json out = Json::object();
    out["type"] = std::string(skin_source_names()[v.value.index()]);
    out["details"] = std::visit([](const auto& s) { return Codec<std::decay_t<decltype(s)>>::write(s); }, v.value);
    return out;
}

}  // namespace utils::json_record
