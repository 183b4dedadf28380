#include "state/profiles/profile_links.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/symlink_utils.hpp"

namespace state::profile_links {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "commands::profile_command";
constexpr std::string_view kRecordTarget = "state::linked_folders";

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
std::function<void(std::string_view, const fs::path&)>& hook() {
    static std::function<void(std::string_view, const fs::path&)> h;
    return h;
}
void step(std::string_view name, const fs::path& link) {
    std::function<void(std::string_view, const fs::path&)> h;
    {
        std::lock_guard lock(hook_mutex());
        h = hook();
    }
    if (h) h(name, link);
}

fs::path backup_base(const fs::path& link) {
    fs::path base = link;
    base.replace_extension("backup");
    return base;
}

// The first backup name beside `link` that nothing holds: "<stem>.backup", "<stem>.backup.1", ...
Result<fs::path> free_backup_name(const fs::path& link) {
    const fs::path base = backup_base(link);
    for (int n = 0; n < 10000; ++n) {
        const fs::path candidate = n == 0 ? base : fs::path(base.native() + "." + std::to_string(n));
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            if (errno == ENOENT) return candidate;
            return Err(AppError::io_errno(errno, candidate.string()));
        }
    }
    return Err(AppError::other(fmt::format("No free backup name for {}", link.string())));
}

// Moves what lies at `from` to the free place `to`, never over something there.
Result<void> move_free(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return Err(AppError::io_errno(errno, to.string()));
    return {};
}

enum class At { Nothing, Link, Other };
At what_is_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? At::Nothing : At::Other;
    return S_ISLNK(st.st_mode) ? At::Link : At::Other;
}

std::optional<std::string> link_text(const fs::path& link) {
    std::error_code ec;
    const fs::path text = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    return text.native();
}

// Whether the link at `link` is the one the record names (its text the recorded target) and
// leads nowhere now: the shared file was deleted, or its drive is not mounted.
bool recorded_and_dangling(const std::optional<LinkedFolder>& entry, const fs::path& link) {
    if (!entry || !leads_to_target(*entry)) return false;
    struct stat reached {};
    if (::stat(link.c_str(), &reached) == 0) return false;
    return link_text(link) == entry->target;
}

// The record's backup when it is one add_link names and something lies there.
std::optional<fs::path> backup_there(const LinkedFolder& entry) {
    if (!entry.backup || !is_backup_of(entry.link, *entry.backup)) return std::nullopt;
    struct stat st {};
    if (::lstat(entry.backup->c_str(), &st) != 0) return std::nullopt;
    return fs::path(*entry.backup);
}

AppError kept_aside(const fs::path& link, const fs::path& backup, const AppError& why) {
    return AppError::other(fmt::format("Could not put back {}: what lay there is kept at {} ({})", link.string(),
                                       backup.string(), why.message()));
}

// The record that says the backup waits at its place beside the link.
LinkedFolder waiting(LinkedFolder entry) {
    entry.pending = std::string(kPendingPutBack);
    entry.previous.reset();
    return entry;
}

// Puts the backup back at the free place of the link. When that cannot be done, the record keeps
// the backup (waiting to be put back) and the answer names where the player's file is.
Result<void> put_back(LinkedFolders& record, const LinkedFolder& entry, const fs::path& link, const fs::path& backup) {
    if (auto back = move_free(backup, link); !back) {
        LOG_WARN(kTarget, "Could not put back {} from {}: {}", link.string(), backup.string(), back.error().message());
        if (auto kept = record.note(waiting(entry)); !kept)
            LOG_WARN(kTarget, "Could not update the record of linked folders: {}", kept.error().message());
        return Err(kept_aside(link, backup, back.error()));
    }
    LOG_INFO(kTarget, "Put back {} from {}", link.string(), backup.string());
    return {};
}

}  // namespace

bool is_backup_of(const fs::path& link, const fs::path& backup) {
    const fs::path base = backup_base(link.lexically_normal());
    const fs::path normal = backup.lexically_normal();
    if (normal.parent_path() != base.parent_path()) return false;
    const std::string name = normal.filename().native();
    const std::string stem = base.filename().native();
    if (name == stem) return true;
    if (!name.starts_with(stem + ".") || name.size() == stem.size() + 1) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size() + 1), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> add_link(LinkedFolders& record, const fs::path& link, const JudgedTarget& target) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, link.parent_path().string()));
    const auto old = TRY(record.record_of(link));
    if (old && old->pending == kPendingPutBack)
        if (const auto kept = backup_there(*old))
            return Err(AppError::other(fmt::format(
                "The file that lay at {} waits at {} to be put back: move it or the file at its place first",
                link.string(), kept->string())));
    // What the link takes the place of: the player's file, moved aside now, or, when an older
    // link stands there, whatever that one moved aside.
    const At there = what_is_at(link);
    std::optional<fs::path> backup;
    std::optional<std::string> replaced_text;  // the older link's own text, to bring it back
    if (there == At::Link) {
        replaced_text = link_text(link);
        if (old && old->pending != kPendingPutBack && old->backup && is_backup_of(link, *old->backup))
            backup = fs::path(*old->backup);
    } else if (there == At::Other) {
        backup = TRY(free_backup_name(link));
    }
    // Recorded before anything moves: a target the record cannot hold changes nothing.
    LinkedFolder intent = TRY(record.made(link, target.path, backup));
    intent.pending = std::string(kPendingLink);
    if (there == At::Link && old && leads_to_target(*old)) intent.previous = old->target;
    TRY(record.note(intent));

    LinkedFolder settled = intent;
    settled.pending.reset();
    settled.previous.reset();
    bool moved = false;
    bool replaced = false;
    // A link that did not come to be leaves the place as it was found.
    const auto undo = [&](bool linked, AppError why) -> AppError {
        if (linked) (void)utils::symlink_utils::remove_symlink(link);
        if (replaced && replaced_text)
            if (auto back = utils::symlink_utils::create_symlink(*replaced_text, link); !back)
                LOG_WARN(kTarget, "Could not bring back the link {} to {}: {}", link.string(), *replaced_text,
                         back.error().message());
        if (there == At::Link) {
            auto restored = old ? record.note(*old) : record.forget(link);
            if (!restored)
                LOG_WARN(kTarget, "Could not update the record of linked folders: {}", restored.error().message());
            return why;
        }
        if (moved)
            if (auto back = put_back(record, settled, link, *backup); !back) return std::move(back).error();
        if (auto forgotten = record.forget(link); !forgotten)
            LOG_WARN(kTarget, "Could not update the record of linked folders: {}", forgotten.error().message());
        return why;
    };

    if (there == At::Link) {
        if (auto removed = utils::symlink_utils::remove_symlink(link); !removed)
            return Err(undo(false, std::move(removed).error()));
        replaced = true;
    } else if (there == At::Other) {
        if (auto aside = move_free(link, *backup); !aside) return Err(undo(false, std::move(aside).error()));
        moved = true;
        LOG_INFO(kTarget, "Backed up existing content to {}", backup->string());
        step("moved aside", link);
    }
    if (auto made = utils::symlink_utils::create_symlink(target.path, link); !made)
        return Err(undo(false, std::move(made).error()));
    // The link leads to what was judged, not to something put in its place since.
    struct stat now {};
    if (::stat(link.c_str(), &now) != 0 || now.st_dev != target.st.st_dev || now.st_ino != target.st.st_ino)
        return Err(undo(true, AppError::other(fmt::format("Target path changed while it was linked: {}",
                                                          target.path.string()))));
    if (auto recorded = record.note(settled); !recorded) return Err(undo(true, std::move(recorded).error()));
    return {};
}

Result<Removed> remove_link(LinkedFolders& record, const fs::path& link, std::string_view shown) {
    const auto entry = TRY(record.record_of(link));
    const At there = what_is_at(link);
    if (entry && entry->pending == kPendingPutBack) {
        // A file the removal could not put back: back now if its place is free.
        const auto kept = backup_there(*entry);
        if (!kept) {
            TRY(record.forget(link));
        } else if (there == At::Nothing) {
            TRY(move_free(*kept, link));
            LOG_INFO(kTarget, "Put back {} from {}", link.string(), kept->string());
            TRY(record.forget(link));
            return Removed{.restored = true};
        } else {
            return Err(kept_aside(link, *kept, AppError::io_errno(EEXIST, link.string())));
        }
    }
    std::error_code ec;
    // A link the launcher made that leads nowhere now goes like any other, so that what it took
    // the place of is not stranded in its backup. One the record does not name is left alone.
    const bool dangling = there == At::Link && recorded_and_dangling(entry, link);
    if (there == At::Nothing || (!dangling && !fs::exists(link, ec)))
        return Err(AppError::other(fmt::format("Symlink does not exist: {}", shown)));
    if (there != At::Link) return Err(AppError::other(fmt::format("Path is not a symlink: {}", shown)));
    std::optional<fs::path> backup;
    if (entry && entry->backup && is_backup_of(link, *entry->backup)) backup = fs::path(*entry->backup);
    LinkedFolder going;
    if (entry) {
        going = *entry;
        going.pending = std::string(kPendingUnlink);
        going.previous.reset();
        TRY(record.note(going));
    }
    TRY(utils::symlink_utils::remove_symlink(link));
    if (dangling)
        LOG_INFO(kTarget, "Removed the link {} whose target {} is gone or cannot be reached", link.string(),
                 entry->target);
    LOG_INFO(kTarget, "Successfully removed symlink at {}", link.string());
    step("unlinked", link);
    // What the link took the place of comes back; when it cannot, it stays where it was kept,
    // and the record keeps it until it is back.
    if (backup) TRY(put_back(record, going, link, *backup));
    if (auto forgotten = record.forget(link); !forgotten)
        LOG_WARN(kTarget, "Could not update the record of linked folders: {}", forgotten.error().message());
    return Removed{.restored = backup.has_value()};
}

std::optional<LinkedFolder> finish_record(const LinkedFolder& entry) {
    const fs::path link(entry.link);
    const auto kept = backup_there(entry);
    At there = what_is_at(link);
    if (there == At::Link) {
        if (!entry.pending || entry.pending == kPendingPutBack) {
            if (!entry.pending) return entry;  // a whole link
        } else {
            const auto text = link_text(link);
            if (text && *text == entry.target) {
                // The link this record was making or removing: the change ends without it.
                if (::unlink(link.c_str()) != 0) {
                    LOG_WARN(kRecordTarget, "Could not remove the link {} of an interrupted change: {}",
                             base::debug_quoted(link), AppError::io_errno(errno, link.native()).message());
                    LinkedFolder whole = entry;
                    whole.pending.reset();
                    whole.previous.reset();
                    return whole;
                }
                LOG_INFO(kRecordTarget, "Removed the link {} of an interrupted change", base::debug_quoted(link));
                there = At::Nothing;
            } else if (entry.pending == kPendingLink && entry.previous) {
                // A replacement cut short before the older link went: that one stays as recorded.
                std::error_code ec;
                const fs::path real = fs::canonical(link, ec);
                if ((text && *text == *entry.previous) || (!ec && real.native() == *entry.previous)) {
                    LinkedFolder older = entry;
                    older.target = *entry.previous;
                    older.pending.reset();
                    older.previous.reset();
                    return older;
                }
            }
        }
    }
    if (!kept) return std::nullopt;  // nothing of the player's waits
    if (there == At::Nothing) {
        if (auto back = move_free(*kept, link); back) {
            LOG_INFO(kRecordTarget, "Put back {} from {}", base::debug_quoted(link), base::debug_quoted(*kept));
            return std::nullopt;
        } else {
            LOG_WARN(kRecordTarget, "Could not put back {} from {}: {}", base::debug_quoted(link),
                     base::debug_quoted(*kept), back.error().message());
        }
    } else {
        LOG_WARN(kRecordTarget,
                 "Kept both {} and {}: the file a link took the place of waits in its backup while another one "
                 "holds its place; it is put back once that place is free",
                 base::debug_quoted(link), base::debug_quoted(*kept));
    }
    return waiting(entry);
}

namespace testing {
void set_step_hook(std::function<void(std::string_view, const fs::path&)> h) {
    std::lock_guard lock(hook_mutex());
    hook() = std::move(h);
}
}  // namespace testing

}  // namespace state::profile_links
