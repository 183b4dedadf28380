// The pack, target, subscription and matrix commands of sync packs (the pack mod commands are
// in sync_pack_mod_command.cpp).

#include "commands/sync_pack_command.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "desktop/app_handle.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "sync/ingest.hpp"
#include "sync/profile_mods.hpp"
#include "sync/release.hpp"
#include "sync/report.hpp"
#include "sync/resolution.hpp"
#include "sync/shortcuts.hpp"
#include "sync/subscribers.hpp"
#include "sync/target_place.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/symlink_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::sync_pack_command {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace model = sync_packs::model;
namespace paths = sync_packs::paths;
namespace release = sync_packs::release;
namespace resolution = sync_packs::resolution;
namespace subscribers = sync_packs::subscribers;
using sync_packs::engine::SyncEngine;

namespace {

constexpr std::string_view kPackCommandTarget = "commands::sync_pack_command";

Result<nlohmann::json> ordered_value(const jr::Json& value) { return ordered_answer(value); }

// One profile subscribed to a pack, as the pack's subscriber list shows it.
struct SyncPackSubscriber {
    base::Uuid profile_id;
    std::string profile_name;
    std::string instance_path;

    static constexpr std::string_view json_name = "SyncPackSubscriber";
    static constexpr auto json_fields() {
        using S = SyncPackSubscriber;
        // Each quoted text is the JSON key the page reads, bound to its member by pointer: a
        // member can be renamed alone, a key only together with its reader.
        return jr::Fields{jr::required("profile_id", &S::profile_id), jr::required("profile_name", &S::profile_name),
                          jr::required("instance_path", &S::instance_path)};
    }
};

// The answer of a deletion that left the pack's folder where it is, for the page to show: the
// reason as one English sentence, and as a kind with its parts, for the page to say in its
// own language.
struct DeletedSyncPack {
    std::string folder_left;  // the folder, left where it is
    std::string reason;
    // Kept as free JSON because its keys differ by kind; why_of builds it from the same FolderLeft
    // that `reason` comes from.
    jr::Json why;

    static constexpr std::string_view json_name = "DeletedSyncPack";
    static constexpr auto json_fields() {
        using D = DeletedSyncPack;
        return jr::Fields{jr::required("folder_left", &D::folder_left), jr::required("reason", &D::reason),
                          jr::required("why", &D::why)};
    }
};

// {"kind": ..., and the kind's parts}.
jr::Json why_of(const release::FolderLeft& left) {
    using Kind = release::FolderLeft::Kind;
    // Empty text when the optional holds nothing, so made_elsewhere and no_identity carry the
    // `named` key in either case.
    const std::string named = left.named ? left.named->to_string() : "";
    switch (left.kind) {
        case Kind::MadeElsewhere: return jr::Json{{"kind", "made_elsewhere"}, {"named", named}};
        case Kind::NoIdentity: return jr::Json{{"kind", "no_identity"}, {"named", named}};
        case Kind::Unmarked: break;
        case Kind::LinkedFrom: {
            jr::Json paths = jr::Json::array();
            for (const auto& link : left.links) paths.push_back(utils::path_text(link));
            return jr::Json{{"kind", "linked_from"}, {"paths", std::move(paths)}, {"more", left.more_links}};
        }
        case Kind::NotLookedThrough: {
            using Cause = utils::link_search::Unlooked::Cause;
            // The causes become fixed words, so the page does not depend on the enum's values. A
            // cause not compared here ends up as "system".
            const char* cause = left.cause == Cause::TooDeep           ? "too_deep"
                                : left.cause == Cause::EntryLimit      ? "entry_limit"
                                : left.cause == Cause::RealPathUnnamed ? "real_path_unnamed"
                                : left.cause == Cause::MovedAway       ? "moved_away"
                                                                       : "system";
            // `path` and `cause` are there for each cause, the third part depends on it: too_deep
            // and entry_limit add `limit`, moved_away adds nothing, real_path_unnamed and system
            // add `detail`. A reader must look at `cause` before it asks for either.
            jr::Json why{{"kind", "not_looked_through"}, {"path", utils::path_text(left.unlooked)}, {"cause", cause}};
            if (left.cause == Cause::TooDeep || left.cause == Cause::EntryLimit) why["limit"] = left.limit;
            else if (left.cause != Cause::MovedAway) why["detail"] = left.detail;
            return why;
        }
        case Kind::NotMovedToTrash: return jr::Json{{"kind", "not_moved_to_trash"}, {"detail", left.detail}};
    }
    return jr::Json{{"kind", "unmarked"}};
}

// One pack mod with its status in each game context of the pack.
struct SyncPackModMatrix {
    base::Uuid mod_id;
    std::string display_name;
    std::optional<std::string> project_key;
    bool resolvable = false;
    std::vector<resolution::SyncPackModMatrixRow> rows;

    static constexpr std::string_view json_name = "SyncPackModMatrix";
    static constexpr auto json_fields() {
        using M = SyncPackModMatrix;
        return jr::Fields{jr::required("mod_id", &M::mod_id), jr::required("display_name", &M::display_name),
                          jr::optional("project_key", &M::project_key), jr::required("resolvable", &M::resolvable),
                          jr::required("rows", &M::rows)};
    }
};

std::int64_t epoch_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<subscribers::Context> pack_contexts(state::State& state, const base::Uuid& pack_id) {
    return subscribers::contexts(subscribers::of_pack(*state.profile_manager, pack_id));
}

// Drops every occurrence of `gone` and keeps the others in their order; an id that is not in the
// list gives back an equal copy.
std::vector<base::Uuid> without(const std::vector<base::Uuid>& ids, const base::Uuid& gone) {
    std::vector<base::Uuid> kept;
    for (const auto& id : ids)
        if (id != gone) kept.push_back(id);
    return kept;
}

}  // namespace

// ---- packs ----

Result<nlohmann::json> get_or_create_default_sync_pack(const nlohmann::json&) {
    const auto state = state::State::get();
    auto packs = TRY(state->sync_pack_manager->list_packs());
    // The default pack is simply the first one listed, whatever its name; a pack called "Default"
    // is made only when the list is empty. A failed listing has already returned through TRY, so a
    // read error is not mistaken for an empty list and creates nothing.
    if (!packs.empty()) return ordered_value(jr::to_value(packs.front()));
    auto made = TRY(state->sync_pack_manager->create_pack("Default", std::nullopt, std::nullopt));
    return ordered_value(jr::to_value(made));
}

Result<nlohmann::json> get_sync_packs(const nlohmann::json&) {
    const auto state = state::State::get();
    return ordered_value(jr::to_value(TRY(state->sync_pack_manager->list_packs())));
}

Result<nlohmann::json> get_sync_pack(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto state = state::State::get();
    auto pack = TRY(state->sync_pack_manager->get_pack(pack_id));
    // An unknown id is an answer here, not an error. Commands that cannot go on without the pack
    // call require_pack instead.
    if (!pack) return nlohmann::json(nullptr);
    return ordered_value(jr::to_value(*pack));
}

Result<nlohmann::json> create_sync_pack(const nlohmann::json& args) {
    auto params = TRY(args::required<CreateSyncPackParams>(args, "params"));
    // Trimmed before the test, so a name of nothing but white space is refused, and " Mods " is
    // stored as "Mods".
    const std::string name(utils::trim_unicode_white_space(params.name));
    if (name.empty()) return Err(AppError::other("Sync pack name must not be empty"));
    const auto state = state::State::get();
    auto pack = TRY(state->sync_pack_manager->create_pack(name, std::move(params.description), std::move(params.icon)));
    return ordered_value(jr::to_value(pack));
}

Result<nlohmann::json> update_sync_pack(const nlohmann::json& args) {
    auto params = TRY(args::required<UpdateSyncPackParams>(args, "params"));
    // Description and icon each have three cases: the clear flag hands over an empty inner value,
    // a text alone replaces the old one, and with neither the update's field stays unassigned. The
    // flag is tested first, so it wins over a text sent along with it.
    state::PackMetaUpdate update;
    update.name = std::move(params.name);
    if (params.clear_description) update.description = std::optional<std::string>();
    else if (params.description) update.description = std::move(params.description);
    if (params.clear_icon) update.icon = std::optional<std::string>();
    else if (params.icon) update.icon = std::move(params.icon);
    update.enabled = params.enabled;
    update.sort_order = params.sort_order;
    const auto state = state::State::get();
    return ordered_value(jr::to_value(TRY(state->sync_pack_manager->update_pack_meta(params.pack_id, update))));
}

Result<nlohmann::json> import_sync_pack_icon(const nlohmann::json& args) {
    const auto params = TRY(args::required<ImportSyncPackIconParams>(args, "params"));
    const fs::path source = TRY(paths::validate_outside_path(params.path, "a sync pack's picture"));
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return Err(AppError::other(fmt::format("'{}' is not a file", params.path)));
    const std::string ext_raw = source.extension().native();
    // extension() includes the dot: ".PNG" becomes "png". A name without an extension gives "" and
    // one that ends in a dot gives ".", and both turn into an empty text that matches no entry of
    // kImages.
    const std::string ext = ext_raw.size() > 1 ? utils::ascii_lowercase(ext_raw.substr(1)) : std::string();
    static constexpr std::array<std::string_view, 5> kImages = {"png", "jpg", "jpeg", "gif", "webp"};
    if (std::find(kImages.begin(), kImages.end(), ext) == kImages.end())
        return Err(AppError::other(fmt::format("'{}' is not a supported image", params.path)));
    // The page draws the picture itself: only a picture of a few MiB that the launcher's own
    // bounded decode reads whole is kept, and under the extension of what it holds.
    const auto size = fs::file_size(source, ec);
    if (ec) return Err(AppError::io(ec, params.path));
    if (size > kMaxSyncPackIconBytes)
        return Err(AppError::invalid_input(fmt::format("'{}' is too large for a sync pack's picture (at most {} MiB)",
                                                       params.path, kMaxSyncPackIconBytes / (1024 * 1024))));
    // The limit is passed again because the file may have grown since file_size looked at it.
    // Links are followed here as they were by is_regular_file above, so a link to a picture is
    // accepted throughout.
    auto bytes = utils::file_utils::read_regular_file(source, kMaxSyncPackIconBytes, utils::file_utils::FinalLink::Follow);
    if (!bytes) return Err(std::move(bytes).error());
    // The file's name decided only whether to read it; from here its content counts. The format
    // found in the bytes also gives the stored extension, so a PNG picked as "photo.jpg" is kept
    // as "icon-<millis>.png".
    const auto format = utils::image_preview::check_picture(*bytes, params.path);
    if (!format)
        return Err(AppError::invalid_input(
            fmt::format("'{}' cannot be a sync pack's picture: {}", params.path, format.error().text())));
    const auto state = state::State::get();
    // Must come before create_directories, or an id that belongs to no pack would leave a new
    // folder behind.
    TRY(state->sync_pack_manager->require_pack(params.pack_id));
    const fs::path dir = paths::pack_dir(params.pack_id);
    fs::create_directories(dir, ec);
    if (ec) return Err(AppError::io(ec, utils::path_text(dir)));
    // The time in the name keeps a new picture from overwriting the earlier one. The old file goes
    // only after the new one is written, so a failed write leaves it in place.
    const std::string name = fmt::format("icon-{}.{}", epoch_millis(), utils::image_preview::extension(*format));
    const fs::path stored = dir / name;
    TRY(utils::file_utils::write_atomic_sync(stored, *bytes));
    // One picture per pack: the earlier ones go.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = utils::path_text(it->path().filename());
        // The prefix protects everything else in the pack's folder, and the comparison with `name`
        // protects the picture just written.
        if (entry.starts_with("icon-") && entry != name) {
            // A separate error code, because the loop stops once `ec` is set: one picture that
            // cannot be deleted must not end the clean-up. It does not fail the import either, and
            // the next import tries it again.
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
    LOG_INFO(kPackCommandTarget, "Imported icon for sync pack {} from {}", params.pack_id.to_string(), params.path);
    return nlohmann::json(utils::path_text(stored));
}

// ---- around a pack ----

Result<nlohmann::json> get_sync_pack_subscribers(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto state = state::State::get();
    std::vector<SyncPackSubscriber> out;
    for (const auto& s : subscribers::of_pack(*state->profile_manager, pack_id))
        out.push_back(SyncPackSubscriber{s.profile.id, s.profile.name, utils::path_text(s.instance_path)});
    return ordered_value(jr::to_value(out));
}

Result<nlohmann::json> open_sync_pack_folder(const nlohmann::json& args, const CommandContext& context) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto target_path = TRY(args::optional<std::string>(args, "targetPath"));
    // Creates the pack's folders first, so that the places fallen back on below exist when the
    // file manager is asked to open them.
    TRY(paths::ensure_pack_dirs(pack_id));
    fs::path chosen = paths::pack_dir(pack_id);
    bool reveal = false;
    // A target that is a folder is opened, one that is a file is shown selected in its parent
    // folder, and one with no master on disk yet falls back to the folder of all masters. An
    // absent or empty targetPath opens the pack's own folder. A path that master_path_for refuses
    // ends the command instead of falling back.
    if (target_path && !target_path->empty()) {
        const fs::path master = TRY(paths::master_path_for(pack_id, *target_path));
        std::error_code ec;
        if (fs::is_directory(master, ec)) chosen = master;
        else if (fs::exists(master, ec)) chosen = master, reveal = true;
        else chosen = paths::pack_master_dir(pack_id);
    }
    const std::string text = utils::path_text(chosen);
    if (!context.app) return Err(AppError::other("Could not open the sync pack folder: no window shell"));
    auto opened = reveal ? context.app->opener().reveal_item_in_dir(chosen) : context.app->opener().open_path(text);
    if (!opened) return Err(AppError::other("Could not open the sync pack folder: " + opened.error().message()));
    return nlohmann::json(text);
}

Result<nlohmann::json> delete_sync_pack(const nlohmann::json& args) {
    const auto params = TRY(args::required<DeleteSyncPackParams>(args, "params"));
    const auto state = state::State::get();
    const base::Uuid& pack_id = params.pack_id;
    // A profile still linked into the pack's folder would keep using a master in the trash: the
    // pack goes only once every profile it is set up in is released.
    const std::vector<ps::Profile> holders = release::holders_of(*state, pack_id);
    // The callback takes the pack off each holder's list and works on the ids the manager passes
    // in, not on the lists in `holders`, which were read before the release. An error from a
    // release or from the callback returns here, so the log line and the answers below are reached
    // only on success.
    const auto released = TRY(release::release_then_delete(
        *state, pack_id, holders, params.detach_mode, fmt::format("Sync pack {} was not deleted", pack_id.to_string()),
        [&]() -> Result<void> {
            // The profiles as they are now: edits made during the release stay.
            for (const auto& profile : holders)
                TRY(state->profile_manager->update_profile_sync_packs(profile.id, [&](const std::vector<base::Uuid>& ids) {
                    return without(ids, pack_id);
                }));
            return {};
        }));
    LOG_INFO(kPackCommandTarget, "Deleted sync pack {}", pack_id.to_string());
    if (!released.folder_left) return nlohmann::json(nullptr);
    // Another launcher folder, or a folder of the profiles folder that is not one of this
    // launcher folder's profiles, may still use the folder: it stays.
    const auto& left = *released.folder_left;
    LOG_WARN(kPackCommandTarget, "Left the folder {} of the deleted sync pack {} where it is: {}",
             base::debug_quoted(paths::pack_dir(pack_id)), pack_id.to_string(), left.reason);
    return ordered_value(
        jr::to_value(DeletedSyncPack{utils::path_text(paths::pack_dir(pack_id)), left.reason, why_of(left)}));
}

// ---- targets ----

Result<nlohmann::json> add_sync_pack_target(const nlohmann::json& args) {
    auto params = TRY(args::required<SyncTargetParams>(args, "params"));
    // Seeding comes before storing: if it fails, TRY returns and no target is recorded. With an
    // external path `seed_from` is ignored. It also has to precede the construction of the target,
    // which moves `path` and `kind` out of params.
    if (params.seed_from && !params.external_path)
        TRY(sync_packs::ingest::seed_master_from(params.pack_id, params.path, params.kind, *params.seed_from));
    // An id sent by the caller is kept, which lets it name a target it already knows; without one
    // a random id is drawn.
    model::SyncTarget target{params.target_id ? *params.target_id : base::Uuid::new_v4(), std::move(params.path),
                             params.enabled, std::move(params.kind), std::move(params.external_path)};
    return ordered_value(jr::to_value(TRY(sync_packs::ingest::store_target(params.pack_id, std::move(target)))));
}

Result<nlohmann::json> count_sync_pack_target_users(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto target_path = TRY(args::required<std::string>(args, "targetPath"));
    // Checked like every target path: it stays inside the instance.
    const std::string normalised = TRY(paths::normalize_target_path(target_path));
    const auto state = state::State::get();
    std::uint64_t count = 0;
    for (const auto& s : subscribers::of_pack(*state->profile_manager, pack_id)) {
        // Looked at where the walk reaches it: a link on the way counts as no link there.
        auto place = sync_packs::places::reach(s.instance_path, normalised, utils::rooted_dir::Missing::Stop);
        // A place that cannot be reached is not an error, its profile is just not counted. With
        // three subscribers, two holding a link at "config" and one a folder of its own, the
        // answer is 2.
        if (place && place->is_link()) ++count;
    }
    return nlohmann::json(count);
}

Result<nlohmann::json> remove_sync_pack_target(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto target_id = TRY(args::required<base::Uuid>(args, "targetId"));
    // An absent detachMode means KeepCopy; an error in reading the argument still returns through
    // TRY and is not replaced by the default.
    const auto mode = TRY(args::optional<DetachMode>(args, "detachMode")).value_or(DetachMode::KeepCopy);
    const auto released = TRY(sync_packs::ingest::remove_target(pack_id, target_id, mode));
    return nlohmann::json(released.changed_profiles);
}

Result<nlohmann::json> add_dropped_sync_target(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto source = TRY(args::required<std::string>(args, "sourcePath"));
    return ordered_value(jr::to_value(TRY(sync_packs::ingest::add_dropped_path(pack_id, fs::path(source)))));
}

Result<nlohmann::json> list_sync_seed_candidates(const nlohmann::json& args) {
    const auto relative = TRY(args::required<std::string>(args, "relativePath"));
    return ordered_value(jr::to_value(TRY(sync_packs::ingest::list_seed_candidates(relative))));
}

// ---- subscriptions ----

Result<nlohmann::json> set_profile_sync_packs(const nlohmann::json& args) {
    const auto params = TRY(args::required<SetProfileSyncPacksParams>(args, "params"));
    const auto state = state::State::get();
    const auto profile = TRY(state->profile_manager->get_profile(params.profile_id));
    // All wanted packs are checked before any is released, so one unknown id fails the command
    // with the profile unchanged. Repeats are dropped and the first mention sets the order.
    // Example: the profile lists A, B, C and the page sends C, D, C. Then `wanted` is C, D and
    // `leaving` is A, B; after the loop the profile lists C, and the final step stores C, D.
    std::vector<base::Uuid> wanted;
    for (const auto& id : params.pack_ids) {
        TRY(state->sync_pack_manager->require_pack(id));
        if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) wanted.push_back(id);
    }
    std::vector<base::Uuid> leaving;
    for (const auto& id : profile.sync_pack_ids)
        if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) leaving.push_back(id);

    // One pack at a time: released while the profile still lists it, then taken off its list.
    sync_packs::report::SyncReport report;
    for (const auto& pack_id : leaving) {
        // Read anew in each round: the round before took a pack off the list, which the `profile`
        // read at the start still shows.
        const auto now = TRY(state->profile_manager->get_profile(params.profile_id));
        auto released = TRY(release::release_then_store(
            *state, release::Leaving{pack_id, {}, {now}, true}, params.detach_mode,
            fmt::format("The sync packs of profile '{}' were not changed", profile.name), [&]() -> Result<void> {
                return state->profile_manager->update_profile_sync_packs(
                    params.profile_id, [&](const std::vector<base::Uuid>& ids) { return without(ids, pack_id); });
            }));
        // The rounds are merged into one report: packs, conflicts and warnings are appended, and
        // the profile id is the same each time. When no pack leaves, the report is answered as
        // constructed. An error in a later round returns at once, with the packs of the earlier
        // rounds already released and off the list.
        report.profile_id = released.report.profile_id;
        for (auto& p : released.report.packs) report.packs.push_back(std::move(p));
        for (auto& c : released.report.conflicts) report.conflicts.push_back(std::move(c));
        for (auto& w : released.report.warnings) report.warnings.push_back(std::move(w));
    }
    // Read again because the loop has shortened the list. The comparison minds the order, so
    // sending D, C for a stored C, D is written as a change, while an identical list costs no
    // write.
    const auto now = TRY(state->profile_manager->get_profile(params.profile_id));
    if (wanted != now.sync_pack_ids) TRY(state->profile_manager->set_profile_sync_packs(params.profile_id, wanted));
    return ordered_value(jr::to_value(report));
}

Result<nlohmann::json> sync_profile_now(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto state = state::State::get();
    const auto profile = TRY(state->profile_manager->get_profile(profile_id));
    // A running game owns its instance and its launch account: a run now would write the
    // account pack's settings under it and the game's write-back into another account.
    if (!state->process_manager->get_process_metadata_by_profile(profile_id).empty())
        return Err(AppError::other(fmt::format("Cannot sync profile '{}' while its game is running", profile.name)));
    std::optional<base::Uuid> account;
    // The account is optional: when nobody is signed in, or the account store fails, the sync
    // still runs, with no account id, instead of returning an error.
    if (auto active = state->minecraft_account_manager->get_active_account(); active && *active) account = (*active)->id;
    auto result = TRY(SyncEngine::prepare_for_launch(profile, account));
    return ordered_value(jr::to_value(result.report));
}

// ---- the profile's view, the matrix ----

Result<nlohmann::json> get_profile_sync_pack_mods(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto state = state::State::get();
    const auto profile = TRY(state->profile_manager->get_profile(profile_id));
    return ordered_value(jr::to_value(TRY(sync_packs::profile_mods::load_for_profile(*state->sync_pack_manager, profile))));
}

Result<nlohmann::json> get_sync_pack_mod_matrix(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto state = state::State::get();
    const auto pack = TRY(state->sync_pack_manager->require_pack(pack_id));
    // The contexts and the stored resolutions are the same for every mod of the pack, so both are
    // fetched once ahead of the loop.
    const auto contexts = pack_contexts(*state, pack_id);
    const auto map = TRY(state->sync_pack_manager->get_mod_resolutions(pack_id));
    std::vector<SyncPackModMatrix> out;
    for (const auto& entry : pack.mods) {
        const auto key = resolution::project_key_of(entry.mod);
        // `resolvable` is the same test that resolve_sync_pack_mod makes before it accepts a mod,
        // so the page can tell beforehand which mods that command would refuse. The values are
        // matched to the members by position and must follow the order of their declaration.
        out.push_back(SyncPackModMatrix{entry.mod.id, resolution::label_of(entry.mod), key, key.has_value(),
                                        resolution::matrix_rows(entry, key, contexts, map)});
    }
    return ordered_value(jr::to_value(out));
}

Result<nlohmann::json> resolve_sync_pack_mod(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<base::Uuid>(args, "packId"));
    const auto mod_id = TRY(args::required<base::Uuid>(args, "modId"));
    const auto mc_version = TRY(args::optional<std::string>(args, "mcVersion"));
    const auto loader = TRY(args::optional<std::string>(args, "loader"));
    const auto state = state::State::get();
    const auto pack = TRY(state->sync_pack_manager->require_pack(pack_id));
    // The iterator points into `pack`, which therefore has to live until refresh_resolutions below
    // has used the entry.
    const auto entry = std::find_if(pack.mods.begin(), pack.mods.end(),
                                    [&](const model::SyncPackModEntry& e) { return e.mod.id == mod_id; });
    if (entry == pack.mods.end())
        return Err(AppError::other(
            fmt::format("Mod {} is not part of sync pack {}", mod_id.to_string(), pack_id.to_string())));
    const auto key = resolution::project_key_of(entry->mod);
    if (!key) return Err(AppError::other("Only Modrinth and CurseForge mods can be resolved"));
    // Three cases. Without mcVersion all contexts of the pack are refreshed, and a loader sent
    // alone is ignored. With mcVersion only, the pack's contexts of that version are taken: from
    // 1.20.1 Fabric, 1.20.1 Forge and 1.21 Fabric, "1.20.1" keeps the first two, and a version no
    // subscriber plays leaves the list empty. With both, exactly that context is used, even if no
    // subscribed profile has it, and a loader text that cannot be parsed returns an error before
    // anything is resolved.
    std::vector<subscribers::Context> contexts;
    if (!mc_version) {
        contexts = pack_contexts(*state, pack_id);
    } else if (!loader) {
        for (auto& c : pack_contexts(*state, pack_id))
            if (c.game_version == *mc_version) contexts.push_back(std::move(c));
    } else {
        contexts.push_back(subscribers::Context{*mc_version, TRY(ps::mod_loader_from_str(*loader))});
    }
    return ordered_value(jr::to_value(
        TRY(resolution::refresh_resolutions(*state->sync_pack_manager, pack_id, *entry, *key, contexts))));
}

}  // namespace commands::sync_pack_command
