/*
 * Answers requests for a player's equipped cosmetics and for one random emote, both resolved
 * against the production pack held by the state's cosmetic pack manager. The two outfit requests
 * first turn the identifier into a UUID, then get the raw outfit JSON, one from the service with
 * the content cache as fallback, the other from the cache alone. Both pass that JSON through the
 * same build step, which selects owned cosmetics, resolves each in the pack and then applies the
 * player's own texture. A successful fetch writes the cache entry that later fallbacks and cached
 * requests read. The emote request uses only the pack index and the objects on disk.
 */
#include "commands/cosmetic_command.hpp"

#include <algorithm>
#include <random>
#include <set>

#include "base/hex.hpp"
#include "commands/command_args.hpp"
#include "commands/request_context.hpp"
#include "error/try.hpp"
#include "minecraft/api/cosmetic_api.hpp"
#include "minecraft/api/mc_api.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/mc_utils.hpp"
#include "utils/text_case.hpp"

namespace commands::cosmetic_command {

namespace fs = std::filesystem;
namespace pack_api = minecraft::api::cosmetic_pack_api;
using minecraft::dto::CosmeticRealOutfit;
using minecraft::dto::CosmeticSettings;
using minecraft::dto::CustomTextureSource;

namespace {

constexpr std::string_view kTarget = "commands::cosmetic_command";
constexpr std::string_view kAnimationSuffix = ".animation.json";

// The skin address of the named player's profile, "http:" made "https:".
std::optional<std::string> skin_url_of_player(const std::string& name) {
    const auto profile = minecraft::api::mc_api::MinecraftApiService::create().get_profile_by_name_or_uuid(name);
    if (!profile) return std::nullopt;
    const auto textures = std::find_if(profile->properties.begin(), profile->properties.end(),
                                       [](const auto& p) { return p.name == "textures"; });
    if (textures == profile->properties.end()) return std::nullopt;
    // The property value is base64 text around a JSON document, so it is decoded before it is
    // parsed.
    const auto bytes = utils::hash_utils::base64_decode(textures->value);
    if (!bytes) return std::nullopt;
    const auto data = jr::from_text<utils::mc_utils::TexturesData>(*bytes);
    if (!data || !data->textures.skin) return std::nullopt;
    std::string url = data->textures.skin->url;
    if (url.starts_with("http:")) url.replace(0, 5, "https:");
    return url;
}

Result<base::Uuid> resolve_player(std::string_view identifier) {
    return minecraft::api::mc_api::MinecraftApiService::create().resolve_uuid(identifier);
}

Result<nlohmann::json> answer(const jr::Json& outfit, state::State& state) {
    return ordered_answer(jr::to_value(TRY(build_equipped_cosmetics(outfit, state))));
}

}  // namespace

std::optional<std::string> resolve_custom_skin_url(const CustomTextureSource& source) {
    return std::visit(
        [](const auto& variant) -> std::optional<std::string> {
            using V = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<V, CustomTextureSource::PlayerName>) {
                if (variant.name.empty()) return std::nullopt;
                return skin_url_of_player(variant.name);
            } else if constexpr (std::is_same_v<V, CustomTextureSource::Url>) {
                if (variant.url.empty()) return std::nullopt;
                return variant.url;
            } else if constexpr (std::is_same_v<V, CustomTextureSource::FileHash>) {
                // The hash becomes a path segment: only hex digits may.
                if (!base::is_hex_text(variant.hash)) return std::nullopt;
                return utils::Endpoints::get("maker_cdn") + "/cosmetic-textures/prod/" +
                       utils::ascii_lowercase(variant.hash) + ".png";
            } else {
                // This branch takes every remaining alternative, so a new one without its own case
                // above must have a `data` text member to compile. Text that already starts with
                // "data:" keeps its own media type; other text is taken as the bare base64 of a
                // PNG.
                if (variant.data.empty()) return std::nullopt;
                if (variant.data.starts_with("data:")) return variant.data;
                return "data:image/png;base64," + variant.data;
            }
        },
        source.value);
}

void apply_custom_texture(pack_api::ResolvedCosmeticDto& cosmetic, const std::optional<CosmeticSettings>& settings) {
    // A selected texture variant is checked first, so no player lookup is made for a custom
    // texture that would not be used.
    if (!settings || settings->selected_texture || !settings->custom_texture) return;
    if (auto url = resolve_custom_skin_url(*settings->custom_texture)) cosmetic.urls.texture = std::move(*url);
}

Result<EquippedCosmeticsDto> build_equipped_cosmetics(const jr::Json& outfit, state::State& state) {
    const CosmeticRealOutfit real = jr::from_value<CosmeticRealOutfit>(outfit).value_or(CosmeticRealOutfit{});
    EquippedCosmeticsDto out;
    out.custom_cape_hash = real.outfit.custom_cape_hash;

    std::vector<std::string> selected;
    // Both ownership and settings are needed: an owned cosmetic without settings is not shown, nor
    // is one with settings that is not owned. `selected` keeps the iteration order of the
    // settings, and the answer keeps that of `selected`.
    for (const auto& [id, settings] : real.outfit.cosmetic_settings) {
        if (id == kNilCosmeticId) continue;
        if (std::find(real.owned_cosmetics.begin(), real.owned_cosmetics.end(), id) != real.owned_cosmetics.end())
            selected.push_back(id);
    }
    // The cape hash is already set here, so an outfit with a cape and no cosmetics still reports
    // the cape.
    if (selected.empty()) return out;

    const auto pack = TRY(state.cosmetic_pack_manager->get_or_load(pack_api::kProdPack));
    for (const auto& id : selected) {
        const std::optional<CosmeticSettings> settings = real.outfit.cosmetic_settings.at(id);
        auto resolved = pack_api::resolve_pack_cosmetic(pack_api::kProdPack, *pack, id, settings);
        // An id that the pack cannot resolve is dropped, and the others are still answered.
        if (!resolved) continue;
        apply_custom_texture(*resolved, settings);
        out.cosmetics.push_back(std::move(*resolved));
    }
    return out;
}

Result<nlohmann::json> get_equipped_cosmetics(const nlohmann::json& args) {
    const auto identifier = TRY(args::required<std::string>(args, "playerIdentifier"));
    const auto account = TRY(request_context::account_ctx());
    const base::Uuid player = TRY(resolve_player(identifier));
    const auto state = state::State::get();

    // The result is kept instead of unwrapped with TRY because a failure here still has the cache
    // to fall back on. Failures of the argument, the account or the player lookup above return at
    // once.
    auto fetched = minecraft::api::cosmetic_api::CosmeticApi::get_player_outfit(player, account.token,
                                                                                account.experimental);
    if (fetched) {
        const jr::Json outfit(*fetched);
        // The raw outfit is stored, before it is resolved, so a pack error in the answer does not
        // lose it and later reads resolve it against the pack loaded then.
        state->content_cache_manager->put_entry<jr::Json>(state::kPlayerOutfitType, player.to_simple_string(),
                                                          std::nullopt, outfit, kOutfitTtlMs);
        return answer(outfit, *state);
    }
    auto cached = state->content_cache_manager->get_player_outfit(player);
    // The error is moved out only on this returning path; the warning below still reads its
    // message.
    if (!cached) return Err(std::move(fetched).error());
    LOG_WARN(kTarget, "Outfit request for {} failed ({}), serving cached outfit", player.to_string(),
             fetched.error().message());
    return answer(*cached, *state);
}

Result<nlohmann::json> get_equipped_cosmetics_cached(const nlohmann::json& args) {
    const auto identifier = TRY(args::required<std::string>(args, "playerIdentifier"));
    // No account is needed, but a player that cannot be resolved is an error, not null.
    const base::Uuid player = TRY(resolve_player(identifier));
    const auto state = state::State::get();
    const auto cached = state->content_cache_manager->get_player_outfit(player);
    if (!cached) return nlohmann::json(nullptr);
    return answer(*cached, *state);
}

std::optional<pack_api::EmoteAssetUrlsDto> pick_local_emote(std::string_view pack, const pack_api::ParsedPack& parsed,
                                                            const ChooseIndex& choose) {
    // A set, so that an emote with several animation files counts once and has the same chance as
    // the others.
    std::set<std::string> ids;
    for (const auto& name : parsed.names) {
        const std::size_t at = name.find("/emotes/");
        if (at == std::string::npos) continue;
        const std::string_view rest = std::string_view(name).substr(at + 8);
        if (!rest.ends_with(kAnimationSuffix)) continue;
        const std::string_view stem = rest.substr(0, rest.size() - kAnimationSuffix.size());
        const auto hash = parsed.name_to_hash.find(name);
        if (hash == parsed.name_to_hash.end()) continue;
        const auto local = pack_api::local_object_path(pack, hash->second);
        std::error_code ec;
        // The error code overload does not throw; a path that cannot be examined counts as not
        // stored.
        if (!local || !fs::is_regular_file(*local, ec)) continue;
        // The id is the part before the first slash, or the whole stem without one:
        // "/emotes/wave.animation.json" and "/emotes/wave/wave.animation.json" both give "wave".
        ids.emplace(stem.substr(0, stem.find('/')));
    }
    if (ids.empty()) return std::nullopt;
    // `choose` must return an index below the size, as a larger one would step past the end of the
    // set.
    const std::string& id = *std::next(ids.begin(), static_cast<std::ptrdiff_t>(choose(ids.size())));

    // The leading "/emotes/" ties the match to the whole id, so "wave" does not match "bigwave". A
    // file such as "/emotes/wave/extra.animation.json" yields the id "wave" but matches neither
    // form.
    const std::string flat = "/emotes/" + id + std::string(kAnimationSuffix);
    const std::string nested = "/emotes/" + id + "/" + id + std::string(kAnimationSuffix);
    const auto animation = std::find_if(parsed.names.begin(), parsed.names.end(), [&](const std::string& name) {
        return name.ends_with(flat) || name.ends_with(nested);
    });
    if (animation == parsed.names.end()) return std::nullopt;

    // The siblings share the animation's folder and base name.
    const std::string stem = animation->substr(0, animation->size() - kAnimationSuffix.size());
    auto ref_if_listed = [&](const std::string& name) -> std::optional<std::string> {
        if (!parsed.names.contains(name)) return std::nullopt;
        return pack_api::asset_ref(pack, parsed, name);
    };
    pack_api::EmoteAssetUrlsDto out;
    out.animation = pack_api::asset_ref(pack, parsed, *animation);
    // An unlisted geometry or texture is answered as an empty string, while an unlisted mcmeta
    // stays without a value.
    out.geo = ref_if_listed(stem + ".geo.json").value_or("");
    out.texture = ref_if_listed(stem + ".png").value_or("");
    out.mcmeta = ref_if_listed(stem + ".png.mcmeta");
    return out;
}

Result<nlohmann::json> get_random_local_emote(const nlohmann::json&) {
    const auto state = state::State::get();
    const auto pack = TRY(state->cosmetic_pack_manager->get_or_load(pack_api::kProdPack));
    // One generator per thread, seeded on first use, so calls on different threads share no state
    // and need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    const auto emote = pick_local_emote(pack_api::kProdPack, *pack, [](std::size_t n) {
        // The distribution includes both ends, hence n - 1. With n = 0 that would wrap around, but
        // the picker returns before choosing when it found no ids.
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    });
    if (!emote) return nlohmann::json(nullptr);
    return ordered_answer(jr::to_value(*emote));
}

}  // namespace commands::cosmetic_command
