/*
 * Turns profiles, mods and pictures into JSON, log text, file names and cache keys, and reads them
 * back from JSON. The lookups in the first part work on records already in memory: loader and
 * state names, the mod's file name, and from that name its cache key. The codecs at the end read a
 * record through its field list or tagged union, and for Mod and Profile they gather unknown keys
 * into `extra`, which writing puts back. The log renderings walk the same field lists, so a field
 * added to json_fields appears there too. Nothing is kept between calls except the default memory
 * limit, worked out once per process.
 */
#include "state/profiles/profile_state.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>

#include "state/curated_packs/pack_rollout.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "utils/import_safety.hpp"
#include "utils/system_info.hpp"
#include "utils/text_case.hpp"

namespace state::profile_state {

namespace {

// Serves both directions, as_str and mod_loader_from_str. The texts must stay lower-case, because
// the parser lowers its input before comparing. The JSON names stand separately in
// EnumNames<ModLoader>, so a new loader needs a row in both places.
constexpr std::array<std::pair<ModLoader, std::string_view>, 5> kLoaderTexts = {{
    {ModLoader::Vanilla, "vanilla"},
    {ModLoader::Forge, "forge"},
    {ModLoader::Fabric, "fabric"},
    {ModLoader::Quilt, "quilt"},
    {ModLoader::NeoForge, "neoforge"},
}};

}  // namespace

std::string_view as_str(ModLoader loader) {
    for (const auto& [value, text] : kLoaderTexts)
        if (value == loader) return text;
    // Reached only by a loader without a row in the table, which would then be written as
    // "vanilla" with no error.
    return "vanilla";
}

std::string_view debug_name(ModLoader loader) {
    switch (loader) {
        case ModLoader::Vanilla: return "Vanilla";
        case ModLoader::Forge: return "Forge";
        case ModLoader::Fabric: return "Fabric";
        case ModLoader::Quilt: return "Quilt";
        case ModLoader::NeoForge: return "NeoForge";
    }
    return "Vanilla";
}

Result<ModLoader> mod_loader_from_str(std::string_view text) {
    const std::string lower = utils::to_lowercase(text);
    // The comparison is exact after lowering: "NeoForge" becomes "neoforge" and matches, while "
    // forge" with its leading blank does not.
    for (const auto& [value, name] : kLoaderTexts)
        if (lower == name) return value;
    return Err(AppError::other(fmt::format("Invalid mod loader: {}", text)));
}

// EnumNames<ProfileState> repeats these texts for the JSON form; change both together or the two
// spellings drift apart.
std::string_view as_str(ProfileState state) {
    switch (state) {
        case ProfileState::NotInstalled: return "not_installed";
        case ProfileState::Installing: return "installing";
        case ProfileState::Installed: return "installed";
        case ProfileState::Running: return "running";
        case ProfileState::Error: return "error";
    }
    return "not_installed";
}

// Covers the same four fields as the defaulted operator==, so equal identifiers hash equally, as
// unordered_set requires. A field added to the struct may be left out here, but a field left out
// of the comparison must not be hashed. std::hash values are not fixed across library
// implementations, so the result is not for storing.
std::size_t TandelModIdentifierHash::operator()(const TandelModIdentifier& id) const noexcept {
    std::size_t h = std::hash<std::string>{}(id.pack_id);
    // The running hash feeds into each step, so the order of the fields counts: swapping the texts
    // of pack_id and mod_id normally gives another value.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(id.mod_id));
    mix(std::hash<std::string>{}(id.game_version));
    mix(static_cast<std::size_t>(id.loader));
    return h;
}

// The limits belong to the upper tier: 8191 gives 2048, 8192 gives 4096, 24575 still 4096 and
// 24576 gives 6144. A machine reporting slightly under 8192 MB therefore lands in the lowest tier.
std::uint32_t memory_tier_for(std::uint64_t total_mb) {
    if (total_mb < 8192) return 2048;
    if (total_mb < 24576) return 4096;
    return 6144;
}

// Default initialisation of ProfileSettings::memory calls this, so it runs for each settings
// object built without an explicit memory value. The static keeps the memory query to the first
// call, and its initialisation is thread-safe.
std::uint32_t default_memory_max_mb() {
    // Computed once: a change of installed memory shows at the next start of the program.
    static const std::uint32_t tier = memory_tier_for(utils::system_info::total_ram_mb());
    return tier;
}

std::string ImageSource::Base64::data_url() const {
    std::string out = "data:";
    out += mime_type.value_or("image/png");
    out += ";base64,";
    // An upper bound: dropping characters can only make the result shorter, so the loop does not
    // reallocate.
    out.reserve(out.size() + data.size());
    for (char c : data)
        if (c != '\n' && c != '\r' && c != ' ') out.push_back(c);
    return out;
}

bool Mod::targets_game_version(std::string_view game_version) const {
    // Returns before force_include_versions is looked at, so forced versions only widen a list
    // that has entries and never narrow an open one.
    if (!game_versions || game_versions->empty()) return true;
    for (const auto& v : *game_versions)
        if (v == game_version) return true;
    // With game_versions {"1.20"} and force_include_versions {"1.20.1"}, "1.20.1" is accepted here
    // and "1.20.2" is not; there is no prefix or range matching.
    for (const auto& v : force_include_versions)
        if (v == game_version) return true;
    return false;
}

Result<std::string> get_profile_mod_filename(const ModSource& source) {
    using utils::import_safety::safe_file_component;
    // Branches on the type of the stored alternative. A stored name goes through
    // safe_file_component before it is returned, and a refusal there becomes this function's
    // error.
    return std::visit(
        [](const auto& s) -> Result<std::string> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ModSource::Local> || std::is_same_v<S, ModSource::Modrinth> ||
                          std::is_same_v<S, ModSource::CurseForge>) {
                return safe_file_component(s.file_name);
            } else if constexpr (std::is_same_v<S, ModSource::Url>) {
                if (!s.file_name) return Err(AppError::other("Filename missing for URL mod source: " + s.url));
                return safe_file_component(*s.file_name);
            } else if constexpr (std::is_same_v<S, ModSource::Maven>) {
                return Err(AppError::other("Cannot determine filename for profile Maven mod source: " + s.coordinates));
            } else {
                // Takes whatever alternative the branches above leave, at present Embedded. A new
                // alternative that also has a `name` would compile and end up here, so give it its
                // own branch.
                return Err(AppError::other("Cannot get filename for embedded mod source: " + s.name));
            }
        },
        source.value);
}

Result<utils::mod_cache::ModCacheKey> get_profile_mod_cache_key(const ModSource& source) {
    utils::mod_cache::ModCacheKey key;
    // Runs first, so Maven, Embedded and a Url without a file name already fail here with their
    // own messages.
    key.file_name = TRY(get_profile_mod_filename(source));
    if (const auto* s = std::get_if<ModSource::Modrinth>(&source.value)) {
        key.sha1 = s->file_hash_sha1;
        key.source = s->download_url;
    } else if (const auto* s = std::get_if<ModSource::CurseForge>(&source.value)) {
        key.sha1 = s->file_hash_sha1;
        key.source = s->download_url;
    } else if (const auto* s = std::get_if<ModSource::Url>(&source.value)) {
        // A pack's jar from a plain address keeps the hash its index gave: the download is
        // checked against it and the file filed under it.
        key.sha1 = s->file_hash_sha1;
        key.source = s->url;
    } else {
        // Only Local gets this far, since the other sources without a cache key failed at the file
        // name.
        return Err(AppError::other("A local mod has no file in the mod cache: " + key.file_name));
    }
    return key;
}

std::optional<std::pair<std::string_view, std::string_view>> mod_project_key(const Mod& mod) {
    if (const auto* m = std::get_if<ModSource::Modrinth>(&mod.source.value))
        return std::pair<std::string_view, std::string_view>{"modrinth", m->project_id};
    if (const auto* c = std::get_if<ModSource::CurseForge>(&mod.source.value))
        return std::pair<std::string_view, std::string_view>{"curseforge", c->project_id};
    return std::nullopt;
}

// Copies the ids, so unlike the views from mod_project_key the result stays valid after the mod is
// changed or destroyed.
std::optional<std::tuple<integrations::unified_mod::ModPlatform, std::string, std::string>> mod_platform_ids(
    const Mod& mod) {
    using integrations::unified_mod::ModPlatform;
    if (const auto* m = std::get_if<ModSource::Modrinth>(&mod.source.value))
        return std::tuple{ModPlatform::Modrinth, m->project_id, m->version_id};
    if (const auto* c = std::get_if<ModSource::CurseForge>(&mod.source.value))
        return std::tuple{ModPlatform::CurseForge, c->project_id, c->file_id};
    return std::nullopt;
}

std::optional<std::size_t> find_mod_by_project_id(const std::vector<Mod>& mods, std::string_view project_id) {
    for (std::size_t i = 0; i < mods.size(); ++i) {
        const auto key = mod_project_key(mods[i]);
        // Mods without a platform key are skipped but still counted: for a Local mod followed by a
        // Modrinth mod with the wanted id, the answer is 1.
        if (key && key->second == project_id) return i;
    }
    return std::nullopt;
}

std::optional<std::string> Profile::effective_tandel_pack_id() const {
    if (!selected_tandel_pack_id) return std::nullopt;
    return state::pack_rollout::resolve_effective_pack_id(*selected_tandel_pack_id);
}

bool Profile::is_vantor() const {
    const auto it = extra.find("game");
    // The is_string test must come before get_ref, which throws when the JSON value has another
    // type. "game" is not a field of Profile, so a profile read from JSON has it in `extra`.
    return it != extra.end() && it->second.is_string() && it->second.get_ref<const std::string&>() == "vantor";
}

bool Profile::should_use_shared_minecraft_folder() const {
    if (!group) return use_shared_minecraft_folder;
    const std::string lower = utils::to_lowercase(*group);
    // These groups override the stored flag without changing it, so moving the profile to another
    // group brings the flag back into force.
    if (lower == "server" || lower == "modpacks") return false;
    return use_shared_minecraft_folder;
}

}  // namespace state::profile_state

namespace state::profile_state {

// The conversion does the sorting: nlohmann::json keeps its object keys in a std::map.
nlohmann::json to_sorted_value(const Profile& profile) { return nlohmann::json(jr::to_value(profile)); }

namespace {

// "Name { key: value, ... }" with each value in its JSON form.
template <class T>
std::string debug_fields(std::string_view name, const T& rec) {
    std::string out(name);
    out += " {";
    bool first = true;
    // The comma fold runs left to right, so the fields come out in json_fields order and `first`
    // is cleared after the first one. Every listed field is shown, even an empty
    // overwrite_loader_versions that the JSON writer drops.
    jr::apply_fields(
        [&](const auto&... f) {
            ((out += (first ? " " : ", "), first = false, out += f.key, out += ": ",
              out += jr::dump(jr::write(rec.*(f.member)))),
             ...);
        },
        T::json_fields());
    // A record without fields gives "Name {}"; otherwise the result looks like "MemorySettings {
    // min: 1024, max: 4096 }".
    out += first ? "}" : " }";
    return out;
}

template <class U>
std::string debug_variant(const U& u) {
    return std::visit(
        [](const auto& alt) {
            using A = std::decay_t<decltype(alt)>;
            std::string_view name = A::json_name;
            // Keeps the part after the "::", so "ModSource::Modrinth" (found at 9, cut at 11)
            // becomes "Modrinth". Every alternative passed here must have a json_name of that
            // form.
            name.remove_prefix(name.find("::") + 2);
            return debug_fields(name, alt);
        },
        u.value);
}

}  // namespace

std::string debug_string(const MemorySettings& memory) { return debug_fields("MemorySettings", memory); }
std::string debug_string(const ProfileSettings& settings) { return debug_fields("ProfileSettings", settings); }
std::string debug_string(const ModPackSource& source) { return debug_variant(source); }
std::string debug_string(const ImageSource& source) { return debug_variant(source); }
std::string debug_string(const ModSource& source) { return debug_variant(source); }

std::filesystem::path default_profile_path() {
    // The cache answers with the custom game directory when one is configured, else with
    // the fallback given here: the launcher root (not "meta").
    return config::CUSTOM_GAME_DIR_CACHE.meta_dir(config::root_dir()) / "profiles";
}

}  // namespace state::profile_state

namespace utils::json_record {

namespace ps = state::profile_state;

Result<nlohmann::json> Codec<nlohmann::json>::read(const Json& v, ReadContext& ctx) {
    auto value = Codec<Json>::read(v, ctx);
    if (!value) return Err(std::move(value).error());
    // Rebuilds the value with sorted keys at every depth, so the key order of the input is lost.
    return nlohmann::json(*value);
}

Json Codec<nlohmann::json>::write(const nlohmann::json& v) { return Json(v); }

Result<ps::DisabledTandelMods> Codec<ps::DisabledTandelMods>::read(const Json& v, ReadContext& ctx) {
    auto list = Codec<std::vector<ps::TandelModIdentifier>>::read(v, ctx);
    if (!list) return Err(std::move(list).error());
    // Inserting into the set drops duplicates. The list is local and not used again, so its
    // strings can be moved instead of copied.
    return ps::DisabledTandelMods(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
}

Json Codec<ps::DisabledTandelMods>::write(const ps::DisabledTandelMods& v) {
    Json arr = Json::array();
    // The order follows the hash buckets, so two equal sets may write different texts.
    for (const auto& id : v) arr.push_back(Codec<ps::TandelModIdentifier>::write(id));
    return arr;
}

// The tag key and names come from the TaggedUnion specialisation: "source" holds the tag here,
// "type" for ImageSource and ModSource. The tags are listed in the order of the variant's
// alternatives; keep both in step.
Result<ps::ModPackSource> Codec<ps::ModPackSource>::read(const Json& v, ReadContext& ctx) {
    return ext::read_tagged<ps::ModPackSource>(v, ctx);
}
Json Codec<ps::ModPackSource>::write(const ps::ModPackSource& v) { return ext::write_tagged(v); }

Result<ps::ImageSource> Codec<ps::ImageSource>::read(const Json& v, ReadContext& ctx) {
    return ext::read_tagged<ps::ImageSource>(v, ctx);
}
Json Codec<ps::ImageSource>::write(const ps::ImageSource& v) { return ext::write_tagged(v); }

Result<ps::ModSource> Codec<ps::ModSource>::read(const Json& v, ReadContext& ctx) {
    return ext::read_tagged<ps::ModSource>(v, ctx);
}
Json Codec<ps::ModSource>::write(const ps::ModSource& v) { return ext::write_tagged(v); }

Result<ps::ModPackInfo> Codec<ps::ModPackInfo>::read(const Json& v, ReadContext& ctx) {
    return ext::read_record<ps::ModPackInfo>(v, ctx, {.expected = "struct ModPackInfo", .array_all_required = true});
}
Json Codec<ps::ModPackInfo>::write(const ps::ModPackInfo& v) {
    Json obj = Json::object();
    ext::write_fields(v, obj);
    return obj;
}

Result<ps::ProfileSettings> Codec<ps::ProfileSettings>::read(const Json& v, ReadContext& ctx) {
    return ext::read_record<ps::ProfileSettings>(v, ctx, {.expected = "struct ProfileSettings"});
}
Json Codec<ps::ProfileSettings>::write(const ps::ProfileSettings& v) {
    Json obj = Json::object();
    ext::write_fields(v, obj);
    // Removed after the fields are written. Reading treats the key as optional, so a missing key
    // comes back as the empty map.
    if (v.overwrite_loader_versions.empty()) obj.erase("overwrite_loader_versions");
    return obj;
}

namespace {

// Reads a record whose unknown keys go, with their values, into its `extra` map (a key
// given twice keeps its last value).
template <class T>
Result<T> read_with_extra(const Json& v, ReadContext& ctx, std::string_view expected) {
    // Filled by the callback while the fields are being read and handed to the record only after
    // the whole read succeeded.
    ps::ExtraKeys extra;
    auto collect = [&](const std::string& key, const Json& value, std::size_t index) -> Result<void> {
        ReadContext child = ctx.member(index);
        auto r = Codec<nlohmann::json>::read(value, child);
        if (!r) return Err(std::move(r).error());
        extra.insert_or_assign(key, std::move(*r));
        return {};
    };
    // The array form is refused because its elements have no keys under which unknown ones could
    // be kept.
    auto out = ext::read_record_with<T>(v, ctx, {.expected = std::string(expected), .allow_array = false}, collect);
    if (!out) return out;
    out->extra = std::move(extra);
    return out;
}

template <class T>
Json write_with_extra(const T& v) {
    Json obj = Json::object();
    ext::write_fields(v, obj);
    // emplace leaves an existing key alone, so a real field wins over an entry of the same name in
    // `extra`.
    for (const auto& [key, value] : v.extra) obj.emplace(key, Json(value));
    return obj;
}

}  // namespace

Result<ps::Mod> Codec<ps::Mod>::read(const Json& v, ReadContext& ctx) { return read_with_extra<ps::Mod>(v, ctx, "struct Mod"); }
Json Codec<ps::Mod>::write(const ps::Mod& v) { return write_with_extra(v); }

// The mods inside a profile go through the Mod codec, so unknown keys are kept at both levels,
// each in the `extra` of its own record.
Result<ps::Profile> Codec<ps::Profile>::read(const Json& v, ReadContext& ctx) {
    return read_with_extra<ps::Profile>(v, ctx, "struct Profile");
}
Json Codec<ps::Profile>::write(const ps::Profile& v) { return write_with_extra(v); }

}  // namespace utils::json_record
