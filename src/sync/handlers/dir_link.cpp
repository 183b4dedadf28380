#include "sync/handlers/dir_link.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "error/try.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/master_links.hpp"
#include "sync/whole_copy.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::handlers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sync::handlers::dir_link";

namespace rooted = places::rooted;
using places::Place;
using rooted::Missing;
using Entry = rooted::EntryAt;

// The master folder of the target, made when missing. A link in its place is refused: the
// profiles would follow it wherever it leads.
Result<Place> master_folder(const SyncContext& ctx) {
    Place master = TRY(ctx.master_place(Missing::Create));
    if (master.is_link())
        return Err(AppError::other(fmt::format("The sync pack master of '{}' at {} is a link, which a shared folder never "
                                               "follows",
                                               ctx.target.path, utils::path_text(master.path))));
    if (!master.exists()) {
        if (::mkdirat(master.dir.get(), master.name.c_str(), 0755) != 0 && errno != EEXIST)
            return Err(AppError::io_errno(errno, master.path.native()));
        master.entry = places::rooted::stat_at(master.dir.get(), master.name);
    }
    if (!master.is_folder()) return Err(AppError::io_errno(ENOTDIR, master.path.native()));
    return master;
}

// The instance folder is the master itself (the profile whose folder serves as the master):
// both are real folders at one real path. A link at the instance path is never that place,
// though it resolves there: it is this handler's own link, or one to repoint.
bool is_same_location(const Place& master, const Place& instance) {
    return instance.is_folder() && master.is_folder() && instance.path == master.path;
}

// The link in the instance's place leads to this target's master: the pack's own link.
bool points_at(const fs::path& link, const fs::path& master) {
    std::error_code ea, eb;
    const fs::path a = fs::canonical(link, ea);
    const fs::path b = fs::canonical(master, eb);
    return !ea && !eb && a == b;
}

// Moves one entry between folders the walks hold. Across file systems a whole copy takes the
// entry's new place first (a link re-created as a link, never followed out of the folder), and
// only then does the original go: a cut leaves the entry where it was, or whole in its new
// place. A folder never goes into itself.
Result<void> move_entry(const Entry& from, const Entry& to, const SyncContext& ctx) {
    if (utils::path_utils::lies_below(fs::path(to.shown).lexically_normal(), fs::path(from.shown).lexically_normal()))
        return Err(AppError::other(fmt::format("Could not move {} into {}, which lies inside it",
                                               utils::path_text(from.shown), utils::path_text(to.shown))));
    if (!fs_ops::rename(from, to)) return {};
    if (!TRY(whole_copy::copy_into_place(from, to, false, *ctx.io_semaphore)))
        return Err(AppError::io_errno(EEXIST, to.shown));
    return whole_copy::remove_whole(from);
}

// The name of the folder beside the instance's that keeps colliding entries, at this moment.
std::string backup_name_for(const std::string& instance_name) {
    const std::string name = instance_name.empty() ? "sync" : instance_name;
    return fmt::format("{}.local-{}", name, utils::trash_utils::format_trash_stamp(std::chrono::system_clock::now()));
}

Result<void> run_adoption_statement(const SyncContext& ctx, std::string_view sql) {
    auto pool = TRY(ctx.store.pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare(sql));
    TRY(stmt.bind(1, ctx.pack.id.to_string()));
    TRY(stmt.bind(2, ctx.target.path));
    TRY(stmt.bind(3, ctx.profile.id.to_string()));
    TRY(stmt.step());
    return {};
}

// Moves the profile's folder contents into the master, from the folders the walks reached;
// true when the emptied folder is gone.
Result<bool> adopt(const SyncContext& ctx, const Place& master, const Place& instance, HandlerOutcome& outcome) {
    const bool adopted_before = ctx.store.is_adopted(ctx.pack.id, ctx.target.path, ctx.profile.id).value_or(false);
    model::AdoptStrategy strategy = model::AdoptStrategy::BackupLocal;
    if (const auto* kind = std::get_if<model::SyncTargetKind::DirLink>(&ctx.target.kind.value)) strategy = kind->adopt;

    const rooted::UniqueFd master_dir = TRY(rooted::open_folder_at(master.entry_at()));
    const rooted::UniqueFd instance_dir = TRY(rooted::open_folder_at(instance.entry_at()));
    const std::string backup_name = backup_name_for(instance.name);
    const Entry backup = rooted::beside(instance.entry_at(), backup_name);
    std::optional<rooted::UniqueFd> backup_dir;
    // The backup folder, made at the first collision.
    const auto backup_of = [&](const std::string& name) -> Result<Entry> {
        if (!backup_dir) {
            if (::mkdirat(backup.dir, backup.name.c_str(), 0755) != 0 && errno != EEXIST)
                return Err(AppError::io_errno(errno, backup.shown));
            backup_dir = TRY(rooted::open_folder_at(backup));
        }
        return Entry{backup_dir->get(), name, rooted::shown_in(backup.shown, name)};
    };

    std::uint64_t adopted = 0, collided = 0, dropped = 0;
    for (const auto& listed : TRY(rooted::list_at(instance_dir.get(), instance.path))) {
        const Entry source{instance_dir.get(), listed.name, rooted::shown_in(instance.path.native(), listed.name)};
        // What a move cut short left behind: its content is whole where it went.
        if (paths::is_temp_sibling_name(listed.name)) {
            TRY(rooted::remove_tree_at(source));
            continue;
        }
        const Entry destination{master_dir.get(), listed.name, rooted::shown_in(master.path.native(), listed.name)};
        if (!rooted::stat_at(destination.dir, destination.name)) {
            TRY(move_entry(source, destination, ctx));
            ++adopted;
            continue;
        }
        // Adopted before, or the same as the master's (a seed of this folder, a move cut short
        // after its copy was whole): the master already holds this entry; the local copy goes
        // to the trash rather than away for good (it may hold newer edits).
        if ((adopted_before || rooted::same_tree_at(source, destination)) && fs_ops::move_to_trash(source, "sync")) {
            ++dropped;
            continue;
        }
        bool take_instance = strategy == model::AdoptStrategy::PreferInstance;
        if (strategy == model::AdoptStrategy::PreferNewer)
            take_instance = modified_millis(source).value_or(0) > modified_millis(destination).value_or(0);
        const Entry kept = TRY(backup_of(listed.name));
        if (take_instance) {
            TRY(move_entry(destination, kept, ctx));
            TRY(move_entry(source, destination, ctx));
            ++adopted;
        } else {
            TRY(move_entry(source, kept, ctx));
        }
        ++collided;
    }

    if (collided > 0)
        outcome.warnings.push_back(fmt::format("{} entr(y/ies) of '{}' collided and were kept in {}", collided,
                                               ctx.target.path, utils::path_text(backup.shown)));
    if (dropped > 0)
        outcome.messages.push_back(fmt::format("Dropped {} local cop(y/ies) of '{}' that the sync pack already holds",
                                               dropped, ctx.target.path));
    if (::unlinkat(instance.dir.get(), instance.name.c_str(), AT_REMOVEDIR) != 0) {
        outcome.warnings.push_back(fmt::format("Could not replace '{}' with a link, the folder is not empty: {}",
                                               ctx.target.path,
                                               AppError::io_errno(errno, instance.path.native()).message()));
        return false;
    }
    outcome.messages.push_back(fmt::format("Adopted {} entr(y/ies) of '{}' into the sync pack master", adopted,
                                           ctx.target.path));
    TRY(run_adoption_statement(
        ctx, "INSERT OR IGNORE INTO sync_pack_adoptions (pack_id, target_path, profile_id) VALUES (?1, ?2, ?3)"));
    return true;
}

// No link at the profile's place, yet its adoption row says the pack's link was there: a
// release (or the link itself) was cut short. Kept as a copy, the folder is completed from the
// master (made whole when missing); dropped, it stays as it is. Then the row goes.
Result<HandlerOutcome> finish_release(const SyncContext& ctx, const Place& instance, model::DetachMode mode) {
    HandlerOutcome outcome;
    if (instance.exists() && !instance.is_folder()) return outcome;
    if (!TRY(ctx.store.is_adopted(ctx.pack.id, ctx.target.path, ctx.profile.id))) return outcome;
    const Place master = TRY(ctx.master_place());
    if (mode == model::DetachMode::KeepCopy && master.is_folder() && instance.reached()) {
        TRY(ctx.keep_apart(master, instance));
        whole_copy::Completion done;
        if (!instance.exists() &&
            TRY(whole_copy::copy_into_place(master.entry_at(), instance.entry_at(), true, *ctx.io_semaphore))) {
            done.copied = 1;
        } else {
            done = TRY(whole_copy::complete_from(master.entry_at(), instance.entry_at(), *ctx.io_semaphore));
        }
        outcome.changed = done.copied > 0;
        outcome.messages.push_back(fmt::format(
            "Completed the local copy of '{}' that an earlier release left unfinished: {} entr(y/ies) copied from the "
            "sync pack, {} newer entr(y/ies) of the profile kept",
            ctx.target.path, done.copied, done.kept));
    }
    TRY(run_adoption_statement(
        ctx, "DELETE FROM sync_pack_adoptions WHERE pack_id = ?1 AND target_path = ?2 AND profile_id = ?3"));
    return outcome;
}

}  // namespace

Result<void> replace_link(const Place& link, const Place& master, bool copy, std::string_view target,
                          utils::Semaphore& io) {
    // The link as the caller checked it (its place's lstat): only that link is ever replaced.
    struct stat seen {};
    if (link.entry) seen = *link.entry;
    const whole_copy::CheckedLink checked = TRY(whole_copy::check_link(link.entry_at(), seen));
    if (copy) {
        // The copy is made whole beside the link and takes its place in one step: a cut leaves
        // the link or the whole copy, and a copy that fails leaves the link.
        auto temp = whole_copy::copy_beside(master.entry_at(), link.entry_at(), io);
        if (!temp)
            return Err(AppError::other(
                fmt::format("Could not restore a local copy of '{}': {}", target, temp.error().message())));
        return whole_copy::swap_for_link(*temp, link.entry_at(), checked);
    }
    if (::unlinkat(link.dir.get(), link.name.c_str(), 0) != 0) return Err(AppError::io_errno(errno, link.path.native()));
    if (::mkdirat(link.dir.get(), link.name.c_str(), 0755) != 0 && errno != EEXIST)
        return Err(AppError::io_errno(errno, link.path.native()));
    return {};
}

Result<HandlerOutcome> DirLinkHandler::apply_pre_launch(const SyncContext& ctx) const {
    const Place master = TRY(master_folder(ctx));
    const Place instance = TRY(ctx.instance_place());
    TRY(ctx.keep_apart(master, instance));
    HandlerOutcome outcome;
    if (is_same_location(master, instance)) {
        outcome.messages.push_back(
            fmt::format("'{}' is the shared folder itself, the other profiles link to it", ctx.target.path));
        return outcome;
    }
    if (instance.is_link()) {
        if (points_at(instance.path, master.path)) {
            // The link may be all a run cut short made: its record follows it here.
            if (ctx.linked_folders) master_links::remember(*ctx.linked_folders, instance.path, master.path);
            return outcome;
        }
        if (::unlinkat(instance.dir.get(), instance.name.c_str(), 0) != 0)
            return Err(AppError::io_errno(errno, instance.path.native()));
        if (ctx.linked_folders) master_links::forget(*ctx.linked_folders, instance.path);
        outcome.messages.push_back(fmt::format("Repointed '{}' at the sync pack master", ctx.target.path));
    } else if (instance.exists()) {
        if (!instance.is_folder()) {
            outcome.warnings.push_back(fmt::format("'{}' is a file, only folders can be linked", ctx.target.path));
            return outcome;
        }
        if (!TRY(adopt(ctx, master, instance, outcome))) return outcome;
    }
    const Place place = TRY(ctx.instance_place(Missing::Create));
    if (::symlinkat(master.path.c_str(), place.dir.get(), place.name.c_str()) != 0)
        return Err(AppError::io_errno(errno, place.path.native()));
    if (ctx.linked_folders) master_links::remember(*ctx.linked_folders, place.path, master.path);
    LOG_INFO(kTarget, "Linked '{}' of profile '{}' to sync pack '{}'", ctx.target.path, ctx.profile.name, ctx.pack.name);
    outcome.changed = true;
    return outcome;
}

Result<HandlerOutcome> DirLinkHandler::write_back_post_exit(const SyncContext&) const { return HandlerOutcome{}; }

Result<HandlerOutcome> DirLinkHandler::detach(const SyncContext& ctx, model::DetachMode mode) const {
    HandlerOutcome outcome;
    if (mode == model::DetachMode::LeaveLink) return outcome;
    const Place instance = TRY(ctx.instance_place());
    if (!instance.is_link()) return finish_release(ctx, instance, mode);
    const Place master = TRY(ctx.master_place());
    // A link to somewhere else (another pack's master that won the folder) is not ours.
    if (!points_at(instance.path, master.path)) return outcome;
    if (ctx.shares_instance) {
        outcome.warnings.push_back(fmt::format(
            "Kept the link for '{}' because another profile shares this folder and still uses the pack", ctx.target.path));
        return outcome;
    }
    // A master that holds the profile's folder (or lies in it) would be copied into itself.
    const auto apart = ctx.keep_apart(master, instance);
    const bool copy = apart && mode == model::DetachMode::KeepCopy && master.exists();
    TRY(replace_link(instance, master, copy, ctx.target.path, *ctx.io_semaphore));
    if (copy) outcome.messages.push_back(fmt::format("Restored a local copy of '{}'", ctx.target.path));
    if (!apart)
        outcome.warnings.push_back(
            fmt::format("Did not restore a local copy of '{}': {}", ctx.target.path, apart.error().message()));
    if (ctx.linked_folders) master_links::forget(*ctx.linked_folders, instance.path);
    outcome.changed = true;
    TRY(run_adoption_statement(
        ctx, "DELETE FROM sync_pack_adoptions WHERE pack_id = ?1 AND target_path = ?2 AND profile_id = ?3"));
    return outcome;
}

std::optional<SyncPreviewEntry> DirLinkHandler::preview(const SyncContext& ctx) const {
    const auto master = ctx.master_place();
    const auto instance = ctx.instance_place();
    if (!master || !instance) return std::nullopt;
    using A = report::SyncPreviewAction;
    if (is_same_location(*master, *instance)) return ctx.preview_entry(A::Source);
    if (!instance->exists()) return ctx.preview_entry(A::Link);
    if (instance->is_link()) return ctx.preview_entry(A::Relink);
    SyncPreviewEntry entry = ctx.preview_entry(A::Adopt);
    if (!instance->is_folder()) return entry;
    const bool adopted_before = ctx.store.is_adopted(ctx.pack.id, ctx.target.path, ctx.profile.id).value_or(false);
    std::error_code ec;
    fs::directory_iterator it(instance->path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!exists_itself(master->path / it->path().filename())) ++entry.moves;
        else if (!adopted_before) ++entry.collisions;
    }
    if (entry.collisions > 0 && !instance->path.filename().empty())
        entry.backup_hint = fmt::format("{}.local-<time>", utils::path_text(instance->path.filename()));
    return entry;
}

}  // namespace sync_packs::handlers
