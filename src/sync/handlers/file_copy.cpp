#include "sync/handlers/file_copy.hpp"

#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "error/try.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::handlers {

namespace fs = std::filesystem;

namespace {

using Entry = places::rooted::EntryAt;

struct Candidate {
    std::int64_t time;
    Entry entry;  // from the folder its place holds
};

// A copy of the regular file `from` beside `to`, under the hidden temporary name of an atomic
// write (so a copy cut short is swept like one), streamed rather than read whole; both reached
// from the folders their places hold. A link at `from` is refused: a copy never takes the bytes
// of a file outside the folder it was found in.
Result<Entry> copy_beside(const Entry& from, const Entry& to) {
    std::string name =
        fmt::format(".{}.tmp{}", to.name.substr(0, 200), base::Uuid::new_v4().to_simple_string().substr(0, 6));
    const Entry temp = places::rooted::beside(to, std::move(name));
    const auto in = TRY(utils::file_utils::open_regular_file_at(from.dir, from.name, from.shown));
    TRY(utils::file_utils::copy_open_file_at(in.get(), from.shown, temp.dir, temp.name, temp.shown,
                                             utils::file_utils::ExistingTarget::Refuse));
    return temp;
}

// Puts the copy made by copy_beside in the place of `to`.
Result<void> put_in_place(const Entry& temp, const Entry& to) {
    // Flushed before it takes the old copy's place, as an atomic write is: after a crash the
    // profile holds the old file or the whole new one, never an empty one.
    const int fd = ::openat(temp.dir, temp.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    const int flush_errno = errno;
    if (fd >= 0) ::close(fd);
    if (!flushed) {
        ::unlinkat(temp.dir, temp.name.c_str(), 0);
        return Err(AppError::io_errno(flush_errno, temp.shown));
    }
    if (::renameat(temp.dir, temp.name.c_str(), to.dir, to.name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(temp.dir, temp.name.c_str(), 0);
        return Err(AppError::io_errno(err, to.shown));
    }
    return {};
}

// The master replaced atomically by the file's bytes.
Result<void> write_master(const Entry& from, const Entry& master) {
    const Entry temp = TRY(copy_beside(from, master));
    return put_in_place(temp, master);
}

}  // namespace

Result<HandlerOutcome> FileCopyHandler::apply_pre_launch(const SyncContext& ctx) const {
    const places::Place master = TRY(ctx.master_place());
    const places::Place instance = TRY(ctx.instance_place());
    TRY(refuse_link(ctx, instance));
    TRY(refuse_link(ctx, master));
    TRY(ctx.keep_apart(master, instance));
    HandlerOutcome outcome;
    TRY(keep_unrecorded_change(*this, ctx, instance, outcome));

    std::vector<Candidate> candidates;
    if (master.exists())
        if (auto t = modified_millis(master.entry_at()))
            candidates.push_back(
                {ctx.is_account_pack() ? std::numeric_limits<std::int64_t>::max() : *t, master.entry_at()});
    // Kept while a candidate's folder may be copied from.
    const auto copies = ctx.subscriber_copies();
    for (const auto& [profile_id, copy] : copies)
        if (auto t = modified_millis(copy.entry_at())) candidates.push_back({*t, copy.entry_at()});
    if (instance.exists())
        if (auto t = modified_millis(instance.entry_at())) candidates.push_back({*t, instance.entry_at()});
    if (candidates.empty()) return outcome;

    const Candidate* source = &candidates.front();
    for (const auto& c : candidates)
        if (c.time >= source->time) source = &c;  // a tie goes to the one collected last

    // Each file read once, side by side: the source is often the profile's copy itself.
    const auto hashes = sha1_of_all(ctx, {source->entry.shown, instance.is_file() ? instance.path : fs::path(),
                                          master.is_file() ? master.path : fs::path()});
    const auto& source_sha1 = hashes[0];
    auto instance_sha1 = hashes[1];
    const auto& master_sha1 = hashes[2];
    if (source_sha1 && source_sha1 != instance_sha1) {
        const places::Place place = TRY(ctx.instance_place(places::rooted::Missing::Create));
        // The new copy is made first: a source that cannot be copied leaves the profile's copy
        // where it is.
        const Entry temp = TRY(copy_beside(source->entry, place.entry_at()));
        bool cleared = true;
        if (place.exists()) {
            if (auto trashed = fs_ops::move_to_trash(place.entry_at(), "sync"); !trashed) {
                // The profile's copy is never overwritten unless it is safe in the trash.
                // The engine logs it with the other warnings of the run.
                outcome.warnings.push_back(fmt::format("Could not move the previous '{}' to the trash: {}",
                                                       ctx.target.path, trashed.error().message()));
                cleared = false;
            }
        }
        if (cleared) {
            TRY(put_in_place(temp, place.entry_at()));
            if (ctx.hashes) ctx.hashes->know(place.path, *source_sha1);
            instance_sha1 = source_sha1;
            outcome.changed = true;
            outcome.messages.push_back(fmt::format("Copied '{}' from the sync pack", ctx.target.path));
        } else {
            ::unlinkat(temp.dir, temp.name.c_str(), 0);
        }
    }
    if (source_sha1 && source_sha1 != master_sha1) {
        const places::Place place = TRY(ctx.master_place(places::rooted::Missing::Create));
        TRY(refuse_link(ctx, place));
        TRY(write_master(source->entry, place.entry_at()));
        if (ctx.hashes) ctx.hashes->know(place.path, *source_sha1);
    }
    TRY(record_file_state(ctx, instance_sha1));
    return outcome;
}

Result<HandlerOutcome> FileCopyHandler::write_back_post_exit(const SyncContext& ctx) const {
    const places::Place master = TRY(ctx.master_place());
    const places::Place instance = TRY(ctx.instance_place());
    TRY(refuse_link(ctx, instance));
    TRY(refuse_link(ctx, master));
    TRY(ctx.keep_apart(master, instance));
    const auto sha1 = instance.is_file() ? sha1_of(ctx, instance.path) : std::nullopt;
    if (!sha1) return HandlerOutcome{};
    const auto stored = TRY(ctx.store.get_target_state(ctx.pack.id, profile_state_key(ctx.target.path, ctx.profile.id)));
    if (stored.content_sha1 == sha1) return HandlerOutcome{};
    HandlerOutcome outcome;
    const std::int64_t t_instance =
        modified_millis(instance.entry_at()).value_or(std::numeric_limits<std::int64_t>::min());
    if (const auto t_master = master.exists() ? modified_millis(master.entry_at()) : std::nullopt;
        t_master && *t_master > t_instance) {
        outcome.warnings.push_back(
            fmt::format("Another instance changed '{}' more recently, the write back was skipped", ctx.target.path));
        return outcome;
    }
    const places::Place place = TRY(ctx.master_place(places::rooted::Missing::Create));
    TRY(write_master(instance.entry_at(), place.entry_at()));
    TRY(stamp_with_time_of(place.entry_at(), instance.entry_at()));
    TRY(record_file_state(ctx, sha1));
    outcome.changed = true;
    outcome.messages.push_back(fmt::format("Wrote '{}' back into the sync pack", ctx.target.path));
    return outcome;
}

Result<HandlerOutcome> FileCopyHandler::detach(const SyncContext&, model::DetachMode) const { return HandlerOutcome{}; }

std::optional<SyncPreviewEntry> FileCopyHandler::preview(const SyncContext& ctx) const {
    const auto instance = ctx.instance_place();
    if (!instance) return std::nullopt;
    return ctx.preview_entry(instance->exists() ? report::SyncPreviewAction::Replace : report::SyncPreviewAction::Copy);
}

}  // namespace sync_packs::handlers
