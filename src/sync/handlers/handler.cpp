/*
 * Holds what the sync handlers share: the choice of a handler by target kind, the times and hashes
 * that tell which copy is newer or changed, and the move and trash steps. A change shows as a
 * copy's SHA-1 that differs from the one record_file_state stored under the profile's key. The
 * merge handler therefore runs keep_unrecorded_change before it overwrites a copy and
 * record_file_state after it. When the context carries a RunHashes, hashing goes through its
 * cache; otherwise the file is read on each call. The test hooks sit in one struct behind a mutex,
 * used from whichever thread hashes or moves a file.
 */
#include "sync/handlers/handler.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/handlers/dir_link.hpp"
#include "sync/handlers/file_copy.hpp"
#include "sync/handlers/mods.hpp"
#include "sync/handlers/options_merge.hpp"
#include "utils/backup_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::handlers {

namespace fs = std::filesystem;

namespace {

// handler_for gives out references to these four, so they live at namespace scope and are const.
const DirLinkHandler DIR_LINK;
const OptionsMergeHandler OPTIONS_MERGE;
const FileCopyHandler FILE_COPY;
const ModsHandler MODS;

// An empty function means the real step runs. The mutex is needed because hashing also runs on
// pool threads while a test may be setting a hook.
struct Seams {
    std::mutex mu;
    testing::RenameHook rename;
    testing::TrashHook trash;
    testing::HashObserver hashed;
};
// Built on first use, which the language makes thread-safe, so a hook set during static
// initialization elsewhere still finds it ready.
Seams& seams() {
    static Seams s;
    return s;
}

}  // namespace

const SyncHandler& handler_for(const model::SyncTargetKind& kind) {
    using K = model::SyncTargetKind;
    if (std::holds_alternative<K::DirLink>(kind.value)) return DIR_LINK;
    if (std::holds_alternative<K::FileMerge>(kind.value)) return OPTIONS_MERGE;
    if (std::holds_alternative<K::FileCopy>(kind.value)) return FILE_COPY;
    // Whatever matches none of the three tests above lands here, so a new kind added to the
    // variant gets the mods handler without a compile error until it has its own test.
    return MODS;
}

namespace {

// Cuts off what is below a millisecond: 5 s and 1,999,999 ns give 5001. Two writes within one
// millisecond come out equal, and the handlers' strict comparisons then treat neither copy as
// newer.
std::optional<std::int64_t> millis_of(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

std::optional<std::int64_t> modified_millis(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return millis_of(st);
}

std::optional<std::int64_t> modified_millis(const places::rooted::EntryAt& entry) {
    const auto st = places::rooted::stat_at(entry.dir, entry.name);
    if (!st) return std::nullopt;
    return millis_of(*st);
}

namespace {

// The digest of the regular file at the path (a final link refused) with its status as read.
std::optional<std::pair<struct stat, std::string>> hash_file(const fs::path& path) {
    struct stat st {};
    auto fd = utils::file_utils::open_regular_file(path, utils::file_utils::FinalLink::Refuse, &st);
    if (!fd) return std::nullopt;
    // The observer is copied out and called after the lock is released. Called under the lock, an
    // observer that sets a hook would deadlock, and parallel hashes would wait for one another.
    testing::HashObserver observer;
    {
        std::lock_guard lock(seams().mu);
        observer = seams().hashed;
    }
    if (observer) observer(path);
    (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    utils::hash_utils::StreamingDigest digest(utils::hash_utils::Algorithm::Sha1);
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
        // A signal that interrupts the read before a byte arrives is no failure, so the read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        // The digest of a half-read file would look like a changed copy, so a read error gives
        // none instead.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return std::pair{st, digest.finish()};
}

}  // namespace

std::optional<std::string> file_sha1(const fs::path& path) {
    auto hashed = hash_file(path);
    if (!hashed) return std::nullopt;
    return std::move(hashed->second);
}

// None for a link, a folder or an empty path, which keeps those out of the cache. The change time
// matters beside the modification time: setting a file's time back, as stamp_with_time_of does,
// still moves the change time, so the old entry no longer matches.
std::optional<RunHashes::Key> RunHashes::key_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Key{st.st_dev,        st.st_ino,          st.st_size,         st.st_mtim.tv_sec,
               st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// The key is taken before the read and compared again after it. The lock covers just the map, not
// the read, so two threads asking for the same uncached file may both read it; sha1_all avoids
// that by asking once per distinct key.
std::optional<std::string> RunHashes::sha1(const fs::path& path) {
    const auto before = key_of(path);
    if (!before) return std::nullopt;
    {
        std::lock_guard lock(mu_);
        if (auto it = known_.find(*before); it != known_.end()) return it->second;
    }
    auto hashed = hash_file(path);
    if (!hashed) return std::nullopt;
    // Kept only when the file read is the one looked at before, unchanged while it was read.
    if (key_of(path) == before) {
        std::lock_guard lock(mu_);
        known_.insert_or_assign(*before, hashed->second);
    }
    return std::move(hashed->second);
}

// For the paths A, B, A the keys of 0 and 2 are equal, so firsts is {0, 1}: B goes to the pool, A
// is hashed on this thread, and slot 2 is filled from slot 0. A path without a key keeps none in
// its slot. Hard links to one file share a key and count as one.
std::vector<std::optional<std::string>> RunHashes::sha1_all(const std::vector<fs::path>& paths) {
    std::vector<std::optional<std::string>> out(paths.size());
    std::vector<std::optional<Key>> keys;
    for (const auto& p : paths) keys.push_back(key_of(p));
    // The first of each distinct file: one read each, all but one on the blocking pool.
    std::vector<std::size_t> firsts;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!keys[i]) continue;
        bool repeat = false;
        for (const std::size_t j : firsts) repeat = repeat || keys[j] == keys[i];
        if (!repeat) firsts.push_back(i);
    }
    std::vector<std::pair<std::size_t, utils::Task<std::optional<std::string>>>> jobs;
    for (std::size_t k = 1; k < firsts.size(); ++k)
        jobs.emplace_back(firsts[k],
                          utils::Runtime::global().spawn_blocking([this, path = paths[firsts[k]]] { return sha1(path); }));
    // Comes after the jobs are started, so this read overlaps theirs. A single distinct file needs
    // no pool thread at all.
    if (!firsts.empty()) out[firsts.front()] = sha1(paths[firsts.front()]);
    // The jobs use this object and its map, so they are joined before the results go out. A job
    // that cannot be joined leaves none for its path.
    for (auto& [i, job] : jobs) {
        auto joined = job.join();
        out[i] = joined ? std::move(*joined) : std::nullopt;
    }
    // The repeats take the hash of their first.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!keys[i] || std::find(firsts.begin(), firsts.end(), i) != firsts.end()) continue;
        for (const std::size_t j : firsts)
            if (keys[j] == keys[i]) out[i] = out[j];
    }
    return out;
}

// Call this once the copy is complete and its time is set: the key comes from the file's present
// status, and a later write or time stamp changes that key, after which the entry is no longer
// found.
void RunHashes::know(const fs::path& path, const std::string& sha1) {
    if (const auto key = key_of(path)) {
        std::lock_guard lock(mu_);
        known_.insert_or_assign(*key, sha1);
    }
}

std::optional<std::string> sha1_of(const SyncContext& ctx, const fs::path& path) {
    return ctx.hashes ? ctx.hashes->sha1(path) : file_sha1(path);
}

std::vector<std::optional<std::string>> sha1_of_all(const SyncContext& ctx, const std::vector<fs::path>& paths) {
    // Without run hashes the files are read one after the other, and a path listed twice is read
    // twice.
    if (ctx.hashes) return ctx.hashes->sha1_all(paths);
    std::vector<std::optional<std::string>> out;
    for (const auto& p : paths) out.push_back(file_sha1(p));
    return out;
}

std::string profile_state_key(std::string_view target_path, const base::Uuid& profile_id) {
    return fmt::format("{}@{}", target_path, profile_id.to_string());
}

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool exists_itself(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

Result<void> stamp_with_time_of(const places::rooted::EntryAt& master, const places::rooted::EntryAt& copy) {
    const auto written = places::rooted::stat_at(copy.dir, copy.name);
    // ENOENT stands in when errno is 0, so the error does not carry a code that means success.
    if (!written) return Err(AppError::io_errno(errno ? errno : ENOENT, copy.shown));
    // The access time is left alone. The modification time is passed on with its nanoseconds, so
    // where the file system keeps them, master and copy compare as equal afterwards.
    const timespec times[2] = {{0, UTIME_OMIT}, written->st_mtim};
    if (::utimensat(master.dir, master.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return Err(AppError::io_errno(errno, master.shown));
    return {};
}

// Recording none makes the next keep_unrecorded_change return early, as it does for a copy the
// pack never recorded.
Result<void> record_file_state(const SyncContext& ctx, const std::optional<std::string>& sha1) {
    return ctx.store.set_target_state(ctx.pack.id, profile_state_key(ctx.target.path, ctx.profile.id),
                                      state::SyncTargetState{now_millis(), sha1, ctx.profile.id});
}

Result<void> keep_unrecorded_change(const SyncHandler& handler, const SyncContext& ctx, const places::Place& instance,
                                    HandlerOutcome& outcome) {
    if (!instance.is_file()) return {};
    const std::string key = profile_state_key(ctx.target.path, ctx.profile.id);
    const auto stored = TRY(ctx.store.get_target_state(ctx.pack.id, key));
    // A copy the pack never recorded is the first merge's business, which keeps its own backup.
    if (!stored.content_sha1) return {};
    const auto sha1 = sha1_of(ctx, instance.path);
    if (!sha1 || *sha1 == *stored.content_sha1) return {};
    auto written = TRY(handler.write_back_post_exit(ctx));
    // The stored hash tells whether the write-back took. With "a" recorded and "b" in the profile,
    // a completed merge write-back stores "b"; one skipped for a newer master returns without
    // recording, so "a" is still there and the copy is backed up below.
    if (TRY(ctx.store.get_target_state(ctx.pack.id, key)).content_sha1 == sha1) {
        for (auto& message : written.messages) outcome.messages.push_back(std::move(message));
        outcome.changed = outcome.changed || written.changed;
        return {};
    }
    // The pack's copy is newer still: the merge may put its values over the player's, so the
    // player's copy stays where they can find it, whatever the last backup's age.
    auto policy = utils::backup_utils::sync_policy();
    policy.min_interval_secs = 0;
    const fs::path kept = TRY(utils::backup_utils::create_backup(instance.path, policy, "sync"));
    // The skipped write-back's own warnings are not passed on; this one replaces them and names
    // the backup.
    outcome.warnings.push_back(fmt::format(
        "'{}' was changed in this profile since the sync pack last saw it, and the pack's copy is newer: this "
        "profile's copy was kept as a backup at {}",
        ctx.target.path, utils::path_text(kept)));
    outcome.notices.push_back(outcome.warnings.back());
    return {};
}

// The merge handler calls this before it reads and again on the place it resolves for writing,
// since a link may have appeared in between.
Result<void> refuse_link(const SyncContext& ctx, const places::Place& place) {
    if (!place.is_link()) return {};
    return Err(AppError::other(fmt::format("'{}' at {} is a link; a sync pack reads and writes no file through a link",
                                           ctx.target.path, utils::path_text(place.path))));
}

namespace fs_ops {

std::error_code rename(const places::rooted::EntryAt& from, const places::rooted::EntryAt& to) {
    testing::RenameHook hook;
    {
        std::lock_guard lock(seams().mu);
        hook = seams().rename;
    }
    if (hook) return hook(from.shown, to.shown);
    // The code is in the generic category, so a caller can compare it with
    // std::errc::cross_device_link to recognise a move across file systems.
    if (::renameat(from.dir, from.name.c_str(), to.dir, to.name.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

Result<fs::path> move_to_trash(const places::rooted::EntryAt& item, std::string_view category) {
    testing::TrashHook hook;
    {
        std::lock_guard lock(seams().mu);
        hook = seams().trash;
    }
    if (hook) return hook(item.shown, category);
    return utils::trash_utils::move_entry_to_trash(item, category);
}

}  // namespace fs_ops

namespace testing {
// A step that has already copied the old hook still calls it; the new one counts from the next
// copy on.
void set_rename_hook(RenameHook hook) {
    std::lock_guard lock(seams().mu);
    seams().rename = std::move(hook);
}
void set_trash_hook(TrashHook hook) {
    std::lock_guard lock(seams().mu);
    seams().trash = std::move(hook);
}
void set_hash_observer(HashObserver observer) {
    std::lock_guard lock(seams().mu);
    seams().hashed = std::move(observer);
}
}  // namespace testing

}  // namespace sync_packs::handlers
