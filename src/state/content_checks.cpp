// Whether given content is in a profile: in its curated pack, in its mod list, among its packs
// on disk; one question at a time or many at once.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/datapack_utils.hpp"
#include "state/profile_utils.hpp"
#include "state/resourcepack_utils.hpp"
#include "state/shaderpack_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"

namespace state::profile_utils {

namespace {

namespace ps = state::profile_state;
namespace tp = integrations::tandel_packs;
namespace cp = state::content_packs;

constexpr std::string_view kTarget = "utils::profile_utils";
constexpr std::string_view kNoIdentifier =
    "At least one identifier (project_id, version_id, file_hash_sha1, file_name) must be provided to check "
    "installation status.";

// The identifiers a request names.
struct Identifiers {
    // References into the caller's request, not copies: the request must outlive this object.
    const std::optional<std::string>& project_id;
    const std::optional<std::string>& version_id;
    const std::optional<std::string>& sha1;
    const std::optional<std::string>& file_name;

    // Matching code must ask this first, because a request that names nothing passes every
    // comparison.
    bool any() const { return project_id || version_id || sha1 || file_name; }
};

// What a candidate offers; none for what it lacks.
struct Offered {
    // Pointers into the candidate itself, usable only while that mod, pack or item stays alive and
    // in place.
    const std::string* project_id = nullptr;
    const std::string* version_id = nullptr;
    const std::string* sha1 = nullptr;
    const std::string* file_name = nullptr;
};

// An identifier that was not asked for passes. One that was asked for fails when the candidate
// lacks it, so a request with a SHA-1 rejects a file without a known hash even if its name is
// equal.
bool offers(const std::optional<std::string>& asked, const std::string* offered) {
    return !asked || (offered && *offered == *asked);
}

// Every identifier the request gives is offered, byte for byte.
bool passes(const Identifiers& ids, const Offered& c) {
    // The identifiers are joined with "and": a request with the right project_id but another
    // version_id does not match.
    return offers(ids.project_id, c.project_id) && offers(ids.version_id, c.version_id) && offers(ids.sha1, c.sha1) &&
           offers(ids.file_name, c.file_name);
}

const std::string* opt_ptr(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

// A Modrinth source offers all four identifiers; a CurseForge one its file name and SHA-1
// (its ids are not Modrinth's); other sources offer none.
Offered mod_offers(const ps::Mod& mod) {
    // The pointers lead into the variant held by the mod, so no strings are copied while a long
    // mod list is searched.
    if (const auto* s = std::get_if<ps::ModSource::Modrinth>(&mod.source.value))
        return {&s->project_id, &s->version_id, opt_ptr(s->file_hash_sha1), &s->file_name};
    if (const auto* s = std::get_if<ps::ModSource::CurseForge>(&mod.source.value))
        return {nullptr, nullptr, opt_ptr(s->file_hash_sha1), &s->file_name};
    return {};
}

// The game version and loader a check is made for, both as text because they are compared with map
// keys and loader names.
struct Context {
    std::string game_version;
    std::string loader;
};

Context context_of(const ps::Profile& profile, const std::optional<std::string>& game_version,
                   const std::optional<std::string>& loader) {
    // Each value falls back on its own: a request that gives only a game version is checked with
    // that version and the profile's loader.
    return {game_version.value_or(profile.game_version), loader.value_or(std::string(ps::as_str(profile.loader)))};
}

// The curated pack part: whether the pack lists the project for the context.
void check_pack(const State& state, const ps::Profile& profile, const Identifiers& ids, const Context& ctx,
                const std::optional<std::string>& pack_version_number, bool log, ContentInstallStatus& status) {
    const auto pack_id = profile.effective_tandel_pack_id();
    // Without a selected pack the status keeps its defaults, and the caller goes on to the local
    // content.
    if (!pack_id) return;
    if (log)
        LOG_DEBUG(kTarget, "Profile {} has selected Tandel Pack: {}. Checking pack definition...", profile.id.to_string(),
                  *pack_id);
    // A pack that cannot be resolved is no error for the check: its fields stay unset and local
    // content is still searched.
    auto definition = state.tandel_pack_manager->get_config().get_resolved_pack_definition(*pack_id);
    if (!definition) {
        if (log)
            LOG_WARN(kTarget, "Could not resolve Tandel Pack definition for pack ID '{}': {}. Skipping pack check.", *pack_id,
                     definition.error().message());
        return;
    }
    for (const auto& mod : definition->mods) {
        // Pack entries are compared by project id alone, so without one there is nothing to look
        // for, whatever other identifiers the request has.
        if (!ids.project_id) break;
        const auto* source = std::get_if<tp::TandelModSourceDefinition::Modrinth>(&mod.source.kind);
        if (!source || source->project_id != *ids.project_id) continue;
        // The compatibility table is keyed by game version, then by loader, both as exact text. An
        // entry for the right project that has no target for this pair does not count as included.
        const auto by_version = mod.compatibility.find(ctx.game_version);
        if (by_version == mod.compatibility.end()) continue;
        const auto target = by_version->second.find(ctx.loader);
        if (target == by_version->second.end()) continue;
        status.is_included_in_tandel_pack = true;
        // False when the request gives no pack_version_number; the request's version_id plays no
        // part here.
        const bool specific = pack_version_number && *pack_version_number == target->second.identifier;
        if (specific) {
            if (log)
                LOG_DEBUG(kTarget, "Specific version number {} IS the one defined in the pack (identifier: {}).",
                          *pack_version_number, target->second.identifier);
            status.is_specific_version_in_pack = true;
        }
        // The context loader is free text from the request. If it names no known loader, the
        // profile's own loader goes into the identifier, although the target was found under the
        // text.
        const auto loader = ps::mod_loader_from_str(ctx.loader);
        ps::TandelModIdentifier identifier{*pack_id, mod.id, ctx.game_version, loader ? *loader : profile.loader};
        // The profile stores what is disabled, so a missing entry means enabled. The key has pack,
        // mod, game version and loader: a mod disabled for one game version still counts as
        // enabled for another.
        const bool enabled = !profile.disabled_tandel_mods_detailed.contains(identifier);
        // A later match overwrites these details. With entries for one project whose targets are
        // "1.0" and "2.0" and a request for "2.0", the first entry sets the details, the second
        // replaces them and ends the loop. Without a requested number the last match stays.
        status.tandel_pack_item_details = TandelPackItemDetails{enabled, std::move(identifier)};
        if (specific) break;
    }
    if (!log) return;
    if (status.is_included_in_tandel_pack)
        LOG_DEBUG(kTarget, "Found content (some version) in Tandel Pack definition.");
    else
        LOG_DEBUG(kTarget, "Content not found in the definition of Tandel Pack '{}' for MC {} / {}", *pack_id,
                  ctx.game_version, ctx.loader);
}

// The first mod entry that offers the identifiers and fits the game version and loader.
const ps::Mod* match_mod_list(const ps::Profile& profile, const Identifiers& ids, const Context& ctx) {
    // List order decides when several entries match. The result points into profile.mods, so the
    // profile must outlive its use; null means no match.
    for (const auto& mod : profile.mods) {
        if (!passes(ids, mod_offers(mod))) continue;
        if (!mod.targets_game_version(ctx.game_version)) continue;
        // An entry without an associated loader fits any loader.
        if (mod.associated_loader && ps::as_str(*mod.associated_loader) != ctx.loader) continue;
        return &mod;
    }
    return nullptr;
}

// Writes only the installation fields, so what check_pack stored in the same status is kept.
// Sources other than Modrinth and CurseForge give no file name here.
void record_mod_match(const ps::Mod& mod, ContentInstallStatus& status) {
    status.is_installed = true;
    status.is_enabled = mod.enabled;
    const auto offered = mod_offers(mod);
    status.found_item_details =
        FoundItemDetails{ContentType::Mod, mod.id.to_string(),
                         offered.file_name ? std::optional<std::string>(*offered.file_name) : std::nullopt, mod.display_name};
}

// Finds the first pack that offers every requested identifier. Game version and loader are not
// considered. The result points into the given vector.
template <class Kind>
const cp::PackInfo<Kind>* match_packs(const std::vector<cp::PackInfo<Kind>>& packs, const Identifiers& ids) {
    for (const auto& pack : packs) {
        Offered offered{nullptr, nullptr, opt_ptr(pack.sha1_hash), &pack.filename};
        // Project and version ids are known only for packs with Modrinth data; a request naming
        // either cannot match the others, even by the right file name.
        if (pack.modrinth_info) {
            offered.project_id = &pack.modrinth_info->project_id;
            offered.version_id = &pack.modrinth_info->version_id;
        }
        if (passes(ids, offered)) return &pack;
    }
    return nullptr;
}

template <class Kind>
void record_pack_match(const cp::PackInfo<Kind>& pack, ContentInstallStatus& status) {
    // Packs have no id of their own to report, so that field stays empty, and the file name also
    // serves as the display name.
    status.is_installed = true;
    status.is_enabled = !pack.is_disabled;
    status.found_item_details = FoundItemDetails{Kind::content_type, std::nullopt, pack.filename, pack.filename};
}

// The words of one pack kind in the check's log lines.
struct PackWords {
    std::string_view plural;  // "resource packs"
    std::string_view singular;  // "resource pack"
    // False leaves out the log line for a match; the line for no match is written either way.
    bool log_found;
};

template <class Kind>
Result<std::vector<cp::PackInfo<Kind>>> list_packs(const ps::Profile& profile) {
    return cp::list_packs_for_profile<Kind>(profile, true, true);
}

// The single check's path for packs: lists one kind, takes the first match and records it. A
// failed listing returns early and leaves the installation fields at their defaults, so the caller
// sees "not installed" and not an error.
template <class Kind>
void check_local_packs(const ps::Profile& profile, const Identifiers& ids, const PackWords& words,
                       ContentInstallStatus& status) {
    LOG_DEBUG(kTarget, "Checking locally installed {} in profile {}...", words.plural, profile.id.to_string());
    auto packs = list_packs<Kind>(profile);
    if (!packs) {
        LOG_WARN(kTarget, "Failed to list {} for profile {}: {}. Assuming not installed.", words.plural,
                 profile.id.to_string(), packs.error().message());
        return;
    }
    if (const auto* pack = match_packs(*packs, ids)) {
        if (words.log_found) LOG_INFO(kTarget, "Found matching locally installed {}: {}", words.singular, pack->filename);
        record_pack_match(*pack, status);
    } else {
        LOG_INFO(kTarget, "No matching {} found locally installed in profile {}", words.singular, profile.id.to_string());
    }
}

// The result refers to the request's own strings, so it must not outlive the request.
Identifiers identifiers_of(const ContentCheckRequest& r) {
    return {r.project_id, r.version_id, r.file_hash_sha1, r.file_name};
}

// Repeats the request id and identifying fields beside the status, so that the receiver can tell
// which question an answer belongs to.
ContentCheckResult result_of(const ContentCheckRequest& r, ContentInstallStatus status) {
    return {r.request_id, std::move(status), r.project_id, r.version_id, r.file_name, r.project_type};
}

using Slots = std::vector<std::optional<ContentCheckResult>>;
using Group = std::vector<std::size_t>;  // positions in the request list

// Answers all mod requests of a batch from one listing of the local files, loaded before the loop.
// Each request asks the curated pack, then the profile's mod list, and only if that has no match
// the listed files.
void process_mod_requests(const State& state, const ps::Profile& profile, const std::vector<ContentCheckRequest>& requests,
                          const Group& group, Slots& slots) {
    LOG_DEBUG(kTarget, "Processing {} mod requests", group.size());
    LoadItemsParams params;
    params.profile_id = profile.id;
    params.content_type = ContentType::Mod;
    // Hashes and Modrinth data are requested because the search below compares files by SHA-1,
    // project id and version id as well as by name.
    params.calculate_hashes = true;
    params.fetch_modrinth_data = true;
    params.cache_behaviour = CacheBehaviour::StaleWhileRevalidate;
    auto listed = LocalContentLoader::load_items(params);
    // After a failed listing the item list is empty, but the curated pack and the profile's mod
    // list can still answer.
    if (!listed) LOG_WARN(kTarget, "Failed to list local mods: {}. Assuming none installed.", listed.error().message());
    const std::vector<LocalContentItem> items = listed ? std::move(*listed) : std::vector<LocalContentItem>{};

    for (auto position : group) {
        const auto& request = requests[position];
        const auto ids = identifiers_of(request);
        ContentInstallStatus status;
        // A request without identifiers would match anything: it stays not installed.
        if (ids.any()) {
            const auto ctx = context_of(profile, request.game_version, request.loader);
            // Fills only the pack fields, so a mod can be reported as part of the pack and as
            // installed, or as just one of the two.
            check_pack(state, profile, ids, ctx, request.pack_version_number, false, status);
            if (const auto* mod = match_mod_list(profile, ids, ctx)) {
                record_mod_match(*mod, status);
            } else {
                // Files found on disk are matched by identifiers alone; unlike mod list entries
                // they are not tested against the game version or loader.
                for (const auto& item : items) {
                    Offered offered{nullptr, nullptr, opt_ptr(item.sha1_hash), &item.filename};
                    if (item.modrinth_info) {
                        offered.project_id = &item.modrinth_info->project_id;
                        offered.version_id = &item.modrinth_info->version_id;
                    }
                    if (!passes(ids, offered)) continue;
                    status.is_installed = true;
                    status.is_enabled = !item.is_disabled;
                    status.found_item_details =
                        FoundItemDetails{ContentType::Mod, item.id, item.filename,
                                         item.modrinth_info ? std::optional<std::string>(item.modrinth_info->name)
                                                            : std::nullopt};
                    break;
                }
            }
        }
        // Runs for requests without identifiers too, so every position of the group gets an
        // answer.
        slots[position] = result_of(request, std::move(status));
    }
}

// Answers all requests for one pack kind from a single listing. Only local packs are searched; the
// curated pack fields keep their defaults.
template <class Kind>
void process_pack_requests(const ps::Profile& profile, const std::vector<ContentCheckRequest>& requests,
                           const Group& group, std::string_view plural, Slots& slots) {
    // Cuts the last letter for the singular: "shader packs" becomes "shader pack". The plural must
    // therefore not be empty.
    LOG_DEBUG(kTarget, "Processing {} {} requests", group.size(), plural.substr(0, plural.size() - 1));
    auto packs = list_packs<Kind>(profile);
    if (!packs) LOG_WARN(kTarget, "Failed to list {}: {}. Assuming none installed.", plural, packs.error().message());
    for (auto position : group) {
        const auto& request = requests[position];
        const auto ids = identifiers_of(request);
        ContentInstallStatus status;
        // A failed listing and a request without identifiers both leave the default status, which
        // is still stored as the answer.
        if (packs && ids.any())
            if (const auto* pack = match_packs(*packs, ids)) record_pack_match(*pack, status);
        slots[position] = result_of(request, std::move(status));
    }
}

}  // namespace

// Checks one piece of content: first the curated pack, then the local content of the requested
// type. Both write to the same status but to different fields. Missing identifiers or a failed
// profile lookup are errors; a failed pack listing is not.
Result<ContentInstallStatus> check_content_installed(const CheckContentParams& params) {
    namespace df = utils::debug_form;
    LOG_INFO(kTarget,
             "Checking installation status for content in profile {} (MC: {}, Loader: {}): project_id={}, version_id={}, "
             "hash={}, filename={}, type={}",
             params.profile_id.to_string(), df::of(params.game_version), df::of(params.loader), df::of(params.project_id),
             df::of(params.version_id), params.file_hash_sha1.has_value(), df::of(params.file_name),
             df::of(params.project_type));
    const Identifiers ids{params.project_id, params.version_id, params.file_hash_sha1, params.file_name};
    // Stops here because an empty request would match the first candidate it met.
    if (!ids.any()) return Err(AppError::other(std::string(kNoIdentifier)));

    ContentInstallStatus status;
    const auto state = State::get();
    // The profile is a local value that lives to the end of the function, which keeps the mod
    // pointer found below valid.
    const auto profile = TRY(state->profile_manager->get_profile(params.profile_id));
    const auto ctx = context_of(profile, params.game_version, params.loader);
    LOG_INFO(kTarget, "Using context: MC={}, Loader={}", ctx.game_version, ctx.loader);
    check_pack(*state, profile, ids, ctx, params.pack_version_number, true, status);

    // A request without a type is treated as a mod, here and in the batch check.
    const std::string type = params.project_type.value_or("mod");
    LOG_DEBUG(kTarget, "Checking local installation for type: {}", type);
    if (type == "mod") {
        LOG_DEBUG(kTarget, "Checking locally installed mods in profile {}...", profile.id.to_string());
        if (const auto* mod = match_mod_list(profile, ids, ctx)) {
            LOG_INFO(kTarget, "Found matching locally installed mod for context ({} {}): {}", ctx.game_version, ctx.loader,
                     mod->display_name.value_or("[Unknown Name]"));
            record_mod_match(*mod, status);
        } else {
            LOG_INFO(kTarget, "No matching mod found locally installed in profile {} for context ({} {})",
                     profile.id.to_string(), ctx.game_version, ctx.loader);
        }
    } else if (type == "resourcepack") {
        check_local_packs<cp::ResourcePackKind>(profile, ids, {"resource packs", "resource pack", true}, status);
    } else if (type == "shaderpack") {
        check_local_packs<cp::ShaderPackKind>(profile, ids, {"shader packs", "shader pack", true}, status);
    } else if (type == "datapack") {
        check_local_packs<cp::DataPackKind>(profile, ids, {"data packs", "data pack", false}, status);
    } else {
        // An unknown type is not an error: the status goes back with whatever the curated pack
        // check found.
        LOG_WARN(kTarget, "Checking installation for content type '{}' is not yet implemented.", type);
    }

    if (status.is_installed)
        LOG_DEBUG(kTarget, "Final status: Found content installed locally. Enabled: {}. Details: {}",
                  df::of(status.is_enabled), df::of(status.found_item_details));
    else
        LOG_DEBUG(kTarget, "Final status: Content not found locally.");
    return status;
}

// Sorts the requests by type so that each group needs one listing instead of one per request, then
// returns the answers in request order.
Result<BatchContentInstallStatus> check_content_installed_batch(const base::Uuid& profile_id,
                                                                const std::vector<ContentCheckRequest>& requests) {
    LOG_INFO(kTarget, "Batch checking installation status for {} items in profile {}", requests.size(),
             profile_id.to_string());
    BatchContentInstallStatus out;
    // Returns before the profile is looked up, so an empty batch succeeds even for an unknown
    // profile id.
    if (requests.empty()) return out;
    const auto state = State::get();
    const auto profile = TRY(state->profile_manager->get_profile(profile_id));

    // Groups hold positions, not requests. For the types mod, datapack and none given, mods is {0,
    // 2} and datapacks is {1}, and each answer goes to the slot with its position.
    Group mods, resourcepacks, shaderpacks, datapacks, individual;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string type = requests[i].project_type.value_or("mod");
        if (type == "mod") mods.push_back(i);
        else if (type == "resourcepack") resourcepacks.push_back(i);
        else if (type == "shader") shaderpacks.push_back(i);
        else if (type == "datapack") datapacks.push_back(i);
        else individual.push_back(i);
    }
    // One empty slot per request; the groups can fill them in any order without changing the order
    // of the results.
    Slots slots(requests.size());
    if (!mods.empty()) process_mod_requests(*state, profile, requests, mods, slots);
    if (!resourcepacks.empty())
        process_pack_requests<cp::ResourcePackKind>(profile, requests, resourcepacks, "resource packs", slots);
    if (!shaderpacks.empty())
        process_pack_requests<cp::ShaderPackKind>(profile, requests, shaderpacks, "shader packs", slots);
    if (!datapacks.empty()) process_pack_requests<cp::DataPackKind>(profile, requests, datapacks, "data packs", slots);
    // Types without a group, such as "shaderpack", take the single check one at a time.
    for (auto position : individual) {
        const auto& r = requests[position];
        LOG_DEBUG(kTarget, "Processing individual request for content type: {}", utils::debug_form::of(r.project_type));
        CheckContentParams params{profile_id,     r.project_id, r.version_id, r.file_hash_sha1, r.file_name,
                                  r.project_type, r.game_version, r.loader,   r.pack_version_number};
        // An error here ends the whole batch, and the answers already gathered are dropped. A
        // request without identifiers in this group does that, while in the other groups it is
        // answered as not installed.
        slots[position] = result_of(r, TRY(check_content_installed(params)));
    }

    out.results.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Keeps the result list as long as the request list, since the move below needs a filled
        // slot.
        if (!slots[i]) {
            LOG_WARN(kTarget, "No result was generated for request index {}", i);
            slots[i] = result_of(requests[i], ContentInstallStatus{});
        }
        out.results.push_back(std::move(*slots[i]));
    }
    return out;
}

}  // namespace state::profile_utils
