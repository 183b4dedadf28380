/*
 * Turns names from a parsed pack index into references the UI can load, preferring an object file
 * on disk and falling back to the CDN. resolve_pack_cosmetic drives the rest: it finds the
 * metadata name by id, reads that JSON, lets merge_settings change it in place, then derives the
 * sibling names for geometry, texture and animation from the same stem. A sibling counts as
 * present when the index lists it, not when a file exists. Nothing is cached here, so each call
 * looks at the disk again and may use the network.
 */
#include "minecraft/api/cosmetic_pack_api.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::api::cosmetic_pack_api {

namespace fs = std::filesystem;

namespace {

// The length of a metadata object's file suffix, cut to get the cosmetic's base name.
constexpr std::size_t kMetadataSuffixBytes = 12;

// Each "/"-separated segment percent-encoded; the slashes stay.
std::string encode_segments(std::string_view path) {
    // Walks from slash to slash: "a b/c.png" becomes "a%20b/c.png". A trailing slash survives,
    // because the last round then encodes an empty segment.
    std::string out;
    out.reserve(path.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // Without a further slash the length is npos - start, which substr cuts to the end of the
        // text.
        out += utils::http_client::encode_path_segment(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

bool is_existing_file(const fs::path& path) {
    // The error_code overload makes a failing lookup count as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Gives a path only when the index knows the name, its hash is fit for a file name and the file is
// there. The content is not compared with the hash.
std::optional<fs::path> existing_local_object(std::string_view pack, const ParsedPack& parsed, std::string_view name) {
    const auto hash = parsed.name_to_hash.find(std::string(name));
    if (hash == parsed.name_to_hash.end()) return std::nullopt;
    auto path = local_object_path(pack, hash->second);
    if (!path || !is_existing_file(*path)) return std::nullopt;
    return path;
}

// The fallback also covers a value that is no object and a member that is not a string, so callers
// need no type checks.
std::string string_member(const nlohmann::json& value, const char* key, std::string fallback) {
    if (!value.is_object()) return fallback;
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::optional<fs::path> local_object_path(std::string_view pack, std::string_view hash) {
    // The hash becomes a file name: only plain hex digits may.
    if (hash.size() < 2 || hash.size() > 128 || !base::is_hex_text(hash)) return std::nullopt;
    // The minimum of two digits above guarantees a full two-character folder name.
    return state::tandelclient_dir() / std::string(pack) / "objects" / std::string(hash.substr(0, 2)) / std::string(hash);
}

std::string cdn_url(std::string_view pack, std::string_view name) {
    return utils::Endpoints::get("maker_cdn") + "/assets/" + utils::http_client::encode_path_segment(pack) + "/assets/" +
           encode_segments(name);
}

std::string versioned_cdn_url(std::string_view pack, const ParsedPack& parsed, std::string_view name) {
    std::string url = cdn_url(pack, name);
    // The hash in the query changes the address when the content changes, so a cache keyed by the
    // whole URL does not answer with the older object.
    if (const auto hash = parsed.name_to_hash.find(std::string(name)); hash != parsed.name_to_hash.end())
        url += "?v=" + utils::http_client::encode_path_segment(hash->second);
    return url;
}

std::string asset_ref(std::string_view pack, const ParsedPack& parsed, std::string_view name) {
    if (const auto local = existing_local_object(pack, parsed, name)) return utils::path_text(*local);
    return versioned_cdn_url(pack, parsed, name);
}

std::optional<nlohmann::json> read_object_or_cdn(std::string_view pack, const ParsedPack& parsed, std::string_view name) {
    if (const auto local = existing_local_object(pack, parsed, name)) {
        // A local file that cannot be read or is not JSON does not end the call; control falls
        // through to the CDN.
        if (auto text = utils::file_utils::read_utf8_file(*local)) {
            auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
            if (!value.is_discarded()) return value;
        }
    }
    utils::http_client::Request request;
    request.url = versioned_cdn_url(pack, parsed, name);
    const auto response = utils::http_client::HttpClient::shared().send(request);
    if (!response || !response->is_success() || response->body_error) return std::nullopt;
    auto value = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The prefix has to end in "/" to mean a folder. With "hat/particle/", the name
// "hat/particle/a.json" gives "a.json", while "hat/particle/x/b.json" is skipped.
std::vector<std::string> particle_entries_for(const ParsedPack& parsed, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& name : parsed.names) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        if (rest.find('/') == std::string_view::npos) out.emplace_back(rest);
    }
    return out;
}

// Works on totals first and writes them back at the end. With a default scale of 1.0 and a
// scalable range of -0.5 to 0.5, a player's 0.2 gives 1.2, while 0.8 is out of range and leaves
// 1.0.
void merge_settings(nlohmann::json& metadata, const dto::CosmeticSettings& settings) {
    dto::CosmeticTransform placement;
    if (metadata.is_object()) {
        if (const auto it = metadata.find("defaultSettings"); it != metadata.end()) {
            if (auto read = jr::from_value<dto::CosmeticTransform>(jr::Json(*it))) placement = *read;
        }
    }
    double scale = placement.scale;
    dto::Vector3f offset = placement.offset;

    if (metadata.is_object()) {
        const auto features = metadata.find("features");
        if (features != metadata.end() && features->is_array()) {
            // A missing offset counts as zero on each axis, which adds nothing whatever the range.
            const dto::Vector3f player = settings.offset.value_or(dto::Vector3f{});
            for (const auto& element : *features) {
                const auto feature = jr::from_value<dto::CosmeticFeature>(jr::Json(element));
                if (!feature) continue;
                // The additional type wins over the plain type when a feature has both; a feature
                // with neither is skipped.
                const auto slot = feature->additional_type ? feature->additional_type : feature->type;
                if (!slot) continue;
                using S = dto::CosmeticFeatureSlot;
                double value = 0.0;
                double* sum = nullptr;
                // Every slot value needs its own case, because sum starts null and is written
                // through once the range test passes.
                switch (*slot) {
                    case S::Scalable: value = settings.scale.value_or(0.0), sum = &scale; break;
                    case S::XAxis: value = player.x, sum = &offset.x; break;
                    case S::YAxis: value = player.y, sum = &offset.y; break;
                    case S::ZAxis: value = player.z, sum = &offset.z; break;
                }
                // Out of range is ignored, not clamped; a slot named twice is added twice.
                if (feature->range.start <= value && value <= feature->range.end_inclusive) *sum += value;
            }
        }
    }

    if (!metadata.is_object()) return;
    auto it = metadata.find("defaultSettings");
    if (it == metadata.end()) it = metadata.emplace("defaultSettings", nlohmann::json::object()).first;
    auto& defaults = *it;
    if (!defaults.is_object()) return;  // null or another value: left as it is
    // Written even when no feature applied, so metadata without "defaultSettings" gains the scale
    // and offset of a default placement.
    defaults["scale"] = scale;
    defaults["offset"] = nlohmann::json{{"x", offset.x}, {"y", offset.y}, {"z", offset.z}};
    // Without a colour from the player, the one in the metadata stays.
    if (settings.color) defaults["color"] = nlohmann::json(*settings.color);
}

std::optional<ResolvedCosmeticDto> resolve_pack_cosmetic(std::string_view pack, const ParsedPack& parsed,
                                                         std::string_view id,
                                                         const std::optional<dto::CosmeticSettings>& settings) {
    const auto entry = parsed.uuid_to_name.find(std::string(id));
    if (entry == parsed.uuid_to_name.end()) return std::nullopt;
    const std::string& name = entry->second;

    // Folder D (through the last "/") and base B (the rest without its 12-byte suffix). A cut
    // that reaches into the folder or falls inside a character names no base: left out.
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    // Keeps the unsigned subtraction below from wrapping. A 20-byte name with a 5-byte folder is
    // cut at 8, leaving a 3-byte base; a file part of 11 bytes is refused. The suffix is only
    // counted, not compared.
    if (name.size() - folder.size() < kMetadataSuffixBytes) return std::nullopt;
    const std::size_t cut = name.size() - kMetadataSuffixBytes;
    // UTF-8 continuation bytes have the top bits 10. "é" is C3 A9, and a cut at A9 (A9 & C0 = 80)
    // would leave a lone C3 in the stem.
    if ((static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) return std::nullopt;
    const std::string stem = name.substr(0, cut);
    const std::string geo = stem + ".geo.json";
    const std::string animation = stem + ".animation.json";
    const std::string texture = stem + ".png";
    const std::string mcmeta = stem + ".png.mcmeta";

    // Comes after the checks on the name alone, since this step may go to the network.
    auto metadata = read_object_or_cdn(pack, parsed, name);
    if (!metadata) return std::nullopt;
    if (settings) merge_settings(*metadata, *settings);

    const std::string type = string_member(*metadata, "type", "HAT");
    const bool has_geo = parsed.names.contains(geo);
    // A cape may lack geometry. Metadata without a type reads as "HAT" and therefore needs it.
    if (!has_geo && !utils::iequals_ascii(type, "CAPE")) return std::nullopt;
    if (!parsed.names.contains(texture)) return std::nullopt;

    std::string chosen = texture;
    if (settings && settings->selected_texture) {
        // Folder "hats/" and selection "Red" give "hats/textures/red.png". A variant the pack does
        // not list leaves the default texture chosen.
        std::string variant = folder + "textures/" + utils::to_lowercase(*settings->selected_texture) + ".png";
        if (parsed.names.contains(variant)) chosen = std::move(variant);
    }

    std::vector<ParticleAssetDataDto> particles;
    std::optional<std::vector<std::string>> particle_files;
    // Takes particle files at any depth below the folder; with an empty folder that means the
    // whole pack.
    for (const auto& candidate : parsed.names) {
        if (candidate.size() <= folder.size() || !candidate.starts_with(folder) || !candidate.ends_with(".particle.json"))
            continue;
        // The folder listing is made at the first match and copied into each later entry, so a
        // cosmetic without particles skips that second scan.
        if (!particle_files) particle_files = particle_entries_for(parsed, folder + "particle/");
        particles.push_back({versioned_cdn_url(pack, parsed, candidate), cdn_url(pack, folder), *particle_files});
    }

    ResolvedCosmeticDto out;
    out.cosmetic_id = std::string(id);
    out.name = string_member(*metadata, "name", "");
    out.type = type;
    out.urls.geo = has_geo ? asset_ref(pack, parsed, geo) : std::string();
    out.urls.texture = asset_ref(pack, parsed, chosen);
    if (parsed.names.contains(animation)) out.urls.animation = asset_ref(pack, parsed, animation);
    // Carries the metadata after the merge, so the player's adjustments reach the UI through it.
    out.urls.metadata_json = jr::Json(*metadata);
    if (parsed.names.contains(mcmeta)) out.urls.mcmeta = asset_ref(pack, parsed, mcmeta);
    if (!particles.empty()) out.urls.particle_data = std::move(particles);
    return out;
}

}  // namespace minecraft::api::cosmetic_pack_api
