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
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::handlers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sync::handlers::file_copy";

struct Candidate {
    std::int64_t time;
    fs::path path;
};

// A copy of `from` beside `to`, under the hidden temporary name of an atomic write (so a copy
// cut short is swept like one), streamed rather than read whole. A link at `from` is refused:
// a copy never takes the bytes of a file outside the folder it was found in.
Result<fs::path> copy_beside(const fs::path& from, const fs::path& to) {
    TRY(make_parent(to));
    const std::string name =
        fmt::format(".{}.tmp{}", to.filename().string().substr(0, 200), base::Uuid::new_v4().to_simple_string().substr(0, 6));
    const fs::path temp = to.parent_path() / name;
    TRY(utils::file_utils::copy_regular_file(from, temp, utils::file_utils::ExistingTarget::Refuse));
    return temp;
}

// Puts the copy made by copy_beside in the place of `to`.
Result<void> put_in_place(const fs::path& temp, const fs::path& to) {
    // Flushed before it takes the old copy's place, as an atomic write is: after a crash the
    // profile holds the old file or the whole new one, never an empty one.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    const int flush_errno = errno;
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!flushed) {
        fs::remove(temp, ec);
        return Err(AppError::io_errno(flush_errno, temp.native()));
    }
    fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return Err(AppError::io(ec, to.native()));
    }
    return {};
}

// The master replaced atomically by the file's bytes.
Result<void> write_master(const fs::path& from, const fs::path& master) {
    const fs::path temp = TRY(copy_beside(from, master));
    return put_in_place(temp, master);
}

}  // namespace

Result<HandlerOutcome> FileCopyHandler::apply_pre_launch(const SyncContext& ctx) const {
    const places::Place master = TRY(ctx.master_place());
    const places::Place instance = TRY(ctx.instance_place());
    TRY(refuse_link(ctx, instance));
    TRY(refuse_link(ctx, master));
    TRY(ctx.keep_apart(master, instance));

    std::vector<Candidate> candidates;
    if (master.exists())
        if (auto t = modified_millis(master.path))
            candidates.push_back({ctx.is_account_pack() ? std::numeric_limits<std::int64_t>::max() : *t, master.path});
    for (const auto& [profile_id, copy] : ctx.subscriber_copies())
        if (auto t = modified_millis(copy.path)) candidates.push_back({*t, copy.path});
    if (instance.exists())
        if (auto t = modified_millis(instance.path)) candidates.push_back({*t, instance.path});
    if (candidates.empty()) return HandlerOutcome{};

    const Candidate* source = &candidates.front();
    for (const auto& c : candidates)
        if (c.time >= source->time) source = &c;  // a tie goes to the one collected last

    // Each file read once, side by side: the source is often the profile's copy itself.
    const auto hashes = sha1_of_all(ctx, {source->path, instance.is_file() ? instance.path : fs::path(),
                                          master.is_file() ? master.path : fs::path()});
    const auto& source_sha1 = hashes[0];
    auto instance_sha1 = hashes[1];
    const auto& master_sha1 = hashes[2];
    HandlerOutcome outcome;
    if (source_sha1 && source_sha1 != instance_sha1) {
        const places::Place place = TRY(ctx.instance_place(places::rooted::Missing::Create));
        // The new copy is made first: a source that cannot be copied leaves the profile's copy
        // where it is.
        const fs::path temp = TRY(copy_beside(source->path, place.path));
        bool cleared = true;
        if (place.exists()) {
            if (auto trashed = fs_ops::move_to_trash(place.path, "sync"); !trashed) {
                // The profile's copy is never overwritten unless it is safe in the trash.
                const std::string text = fmt::format("Could not move the previous '{}' to the trash: {}", ctx.target.path,
                                                     trashed.error().message());
                LOG_WARN(kTarget, "{}", text);
                outcome.warnings.push_back(text);
                cleared = false;
            }
        }
        if (cleared) {
            TRY(put_in_place(temp, place.path));
            if (ctx.hashes) ctx.hashes->know(place.path, *source_sha1);
            instance_sha1 = source_sha1;
            outcome.changed = true;
            outcome.messages.push_back(fmt::format("Copied '{}' from the sync pack", ctx.target.path));
        } else {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
    }
    if (source_sha1 && source_sha1 != master_sha1) {
        const places::Place place = TRY(ctx.master_place(places::rooted::Missing::Create));
        TRY(refuse_link(ctx, place));
        TRY(write_master(source->path, place.path));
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
    const std::int64_t t_instance = modified_millis(instance.path).value_or(std::numeric_limits<std::int64_t>::min());
    if (const auto t_master = master.exists() ? modified_millis(master.path) : std::nullopt;
        t_master && *t_master > t_instance) {
        outcome.warnings.push_back(
            fmt::format("Another instance changed '{}' more recently, the write back was skipped", ctx.target.path));
        return outcome;
    }
    const places::Place place = TRY(ctx.master_place(places::rooted::Missing::Create));
    TRY(write_master(instance.path, place.path));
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
