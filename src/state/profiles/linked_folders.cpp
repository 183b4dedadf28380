/*
 * Keeps the list of links made by the launcher in memory and in a JSON file, and answers which
 * targets, backups and links it knows. Lookups and changes load the list through ensure_loaded
 * first; made builds a record without touching the list. mu_ guards links_, and loading takes it
 * as well, so ensure_loaded has to be called before mu_ is locked, or a load would deadlock.
 * Changes go through note or forget, which rewrite the whole file through save_locked. Links are
 * looked up by their lexically normal path text.
 */
#include "state/profiles/linked_folders.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_links.hpp"
#include "tandel_logging/log.hpp"
#include "utils/path_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "state::linked_folders";

constexpr state_file::Messages kMessages{
    kTarget,
    "No record of linked folders yet",
    "Failed to parse the record of linked folders: {}",
    "Starting an empty record of linked folders",
};

}  // namespace

// A record without a pending state passes too, because an empty optional is unequal to any text. A
// pending unlink still counts, as the link may be on disk until its removal is settled.
bool leads_to_target(const LinkedFolder& entry) { return entry.pending != kPendingPutBack; }

LinkedFolders::LinkedFolders(fs::path file) : file_(std::move(file)) {}

Result<void> LinkedFolders::ensure_loaded() {
    return load_cell_.ensure([this]() -> Result<void> {
        auto doc = TRY(state_file::read_document<LinkedFoldersFile>(file_, kMessages));
        std::lock_guard lock(mu_);
        // Cleared first so that a second run of this loader could not leave records in twice. When
        // there is no document, the list simply stays empty.
        links_.clear();
        if (!doc) return {};
        const std::size_t before = doc->links.size();
        bool changed = false;
        // What a link or an unlink cut short ends now; a link that is gone no longer brings its
        // folder in, once what it took the place of is back.
        for (auto& l : doc->links) {
            // finish_record gives none for a record to drop, else the record as it should now
            // read. Out of three records with one dropped and one altered, links_ ends with two,
            // the log reports one dropped and the file is saved once.
            auto kept = profile_links::finish_record(l);
            if (kept && *kept == l) {
                links_.push_back(std::move(l));
                continue;
            }
            changed = true;
            if (kept) links_.push_back(std::move(*kept));
        }
        if (links_.size() != before)
            LOG_INFO(kTarget, "Dropped {} record(s) of links that no longer exist", before - links_.size());
        // A load that altered nothing does not write the file back.
        if (changed) TRY(save_locked());
        return {};
    });
}

// The caller must hold mu_, since links_ is copied here. The copy is turned into text first, so a
// failure in that step returns before the file is written.
Result<void> LinkedFolders::save_locked() {
    LinkedFoldersFile doc{links_};
    TRY(state_file::write_document(file_, TRY(jr::try_to_text(doc, true))));
    return {};
}

// Loading is what settles interrupted records, so calling this at the start just brings the first
// use forward.
Result<void> LinkedFolders::finish_interrupted() { return ensure_loaded(); }

Result<LinkedFolder> LinkedFolders::made(const fs::path& link, const fs::path& target,
                                         const std::optional<fs::path>& backup) {
    std::error_code ec;
    // canonical resolves links and fails for a missing target, so the record holds the place
    // finally reached, not another link on the way.
    const fs::path real = fs::canonical(target, ec);
    // Looked at without opening it: opening a FIFO would wait for a writer.
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return Err(AppError::invalid_input(fmt::format("Not a folder or file: {}", base::debug_quoted(target))));
    // The link is normalised by name and not resolved, because resolving it would give the target.
    // /p/a/../b/saves is stored as /p/b/saves, the same text the lookups build from their
    // argument.
    const fs::path where = link.lexically_normal();
    const std::optional<std::string> aside = backup ? std::optional(backup->lexically_normal().native()) : std::nullopt;
    if (!utils::is_valid_utf8(where.native()) || !utils::is_valid_utf8(real.native()) ||
        (aside && !utils::is_valid_utf8(*aside)))
        return Err(AppError::invalid_input(
            fmt::format("A linked folder's path must be UTF-8: {}", base::debug_quoted(real))));
    // pending and previous stay empty, which describes a settled link; a step under way needs
    // pending set before the record goes to note.
    return LinkedFolder{where.native(), real.native(), aside};
}

Result<void> LinkedFolders::record(const fs::path& link, const fs::path& target,
                                   const std::optional<fs::path>& backup) {
    return note(TRY(made(link, target, backup)));
}

// entry.link has to be lexically normal already, as made delivers it: it is compared as it stands,
// while record_of and forget normalise their argument.
Result<void> LinkedFolders::note(LinkedFolder entry) {
    TRY(ensure_loaded());
    for (const auto* text : {&entry.link, &entry.target})
        if (!utils::is_valid_utf8(*text))
            return Err(AppError::invalid_input(
                fmt::format("A linked folder's path must be UTF-8: {}", base::debug_quoted(fs::path(*text)))));
    std::lock_guard lock(mu_);
    // Recorded as it is already: nothing to write (a run that finds its link in place says so
    // every time).
    if (std::find(links_.begin(), links_.end(), entry) != links_.end()) return {};
    // Removing the old record of this link first keeps one record per link, so the lookups can
    // stop at the first match.
    std::erase_if(links_, [&](const LinkedFolder& l) { return l.link == entry.link; });
    // A pending record is not logged as made, since its link is not settled yet.
    if (!entry.pending)
        LOG_INFO(kTarget, "Recorded the launcher's link {} to {}", base::debug_quoted(fs::path(entry.link)),
                 base::debug_quoted(fs::path(entry.target)));
    links_.push_back(std::move(entry));
    return save_locked();
}

Result<std::optional<LinkedFolder>> LinkedFolders::record_of(const fs::path& link) {
    TRY(ensure_loaded());
    const std::string where = link.lexically_normal().native();
    std::lock_guard lock(mu_);
    // The match is returned as a copy, so it stays valid after the lock is released and the list
    // changes.
    for (const auto& l : links_)
        if (l.link == where) return std::optional<LinkedFolder>(l);
    return std::optional<LinkedFolder>();
}

Result<void> LinkedFolders::forget(const fs::path& link) {
    TRY(ensure_loaded());
    const std::string where = link.lexically_normal().native();
    std::lock_guard lock(mu_);
    // Nothing erased means nothing to save, so forgetting an unknown link succeeds without a
    // write.
    if (std::erase_if(links_, [&](const LinkedFolder& l) { return l.link == where; }) == 0) return {};
    return save_locked();
}

std::vector<fs::path> LinkedFolders::targets() {
    // The caller gets no error here: an unreadable record becomes a warning and an empty list,
    // which admits fewer places.
    if (auto loaded = ensure_loaded(); !loaded) {
        LOG_WARN(kTarget, "The record of linked folders cannot be read: {}", loaded.error().message());
        return {};
    }
    std::lock_guard lock(mu_);
    std::vector<fs::path> out;
    // Two links to one folder share a target, which is listed once. Records waiting for a put-back
    // have no link any more and are left out.
    for (const auto& l : links_)
        if (leads_to_target(l) && std::find(out.begin(), out.end(), fs::path(l.target)) == out.end())
            out.emplace_back(l.target);
    return out;
}

std::optional<fs::path> LinkedFolders::target_of(const fs::path& link) {
    if (!ensure_loaded()) return std::nullopt;
    const std::string where = link.lexically_normal().native();
    std::lock_guard lock(mu_);
    for (const auto& l : links_)
        if (l.link == where && leads_to_target(l)) return fs::path(l.target);
    return std::nullopt;
}

std::optional<fs::path> LinkedFolders::backup_of(const fs::path& link) {
    if (!ensure_loaded()) return std::nullopt;
    const std::string where = link.lexically_normal().native();
    std::lock_guard lock(mu_);
    // Records waiting for a put-back are included, unlike in target_of: the link is gone, but its
    // backup still lies aside.
    for (const auto& l : links_)
        if (l.link == where && l.backup) return fs::path(*l.backup);
    return std::nullopt;
}

Result<std::vector<LinkedFolder>> LinkedFolders::links_into(const fs::path& folder) {
    TRY(ensure_loaded());
    const fs::path within = folder.lexically_normal();
    std::lock_guard lock(mu_);
    std::vector<LinkedFolder> out;
    // A target inside the folder counts too: for /g/shared, links made to /g/shared and to
    // /g/shared/saves are both returned. As a failed load has already returned its error, an empty
    // list means that the record was read and holds no such link.
    for (const auto& l : links_) {
        if (!leads_to_target(l)) continue;
        const fs::path target = fs::path(l.target).lexically_normal();
        if (target == within || utils::path_utils::lies_below(target, within)) out.push_back(l);
    }
    return out;
}

std::optional<std::string> LinkedFolders::gaps() {
    // Loading comes first because it may itself set an unreadable file aside, and the search below
    // should find that copy.
    if (auto loaded = ensure_loaded(); !loaded) return fmt::format("it cannot be read: {}", loaded.error().message());
    const std::string aside = file_.filename().native() + ".corrupted.";
    std::error_code ec;
    // The error-code forms do not throw: a failure to open the folder or to advance ends the loop
    // and is reported after it.
    for (fs::directory_iterator it(file_.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().native().starts_with(aside))
            return fmt::format("an earlier record that did not read was set aside as {}",
                               base::debug_quoted(it->path()));
    if (ec) return fmt::format("its folder cannot be listed: {}", AppError::io(ec, file_.parent_path().native()).message());
    return std::nullopt;
}

}  // namespace state
