#pragma once
// The folders and files the launcher itself linked into instances: "linked_folders.json" in the
// launcher root, one record per link (the link inside the instance, the real path of the folder
// or regular file it leads to, and where what lay at the link's place was moved aside when the
// link was made). Pages may touch these folders' files and these files, and exports follow these
// links; a link that came with outside content (a world, a pack) is in no record and is never
// followed out.
//
// The record outlives the process, as the links do. It says what is about to happen before the
// disk changes: a link about to be made, or removed, is recorded so first ("pending"), with the
// name its backup gets, and settled once the disk is as it says. It is loaded at the start
// (finish_interrupted) or on first use, and each record is then brought to an end as
// profile_links::finish_record says: what a link or an unlink cut short is undone or finished
// (the player's file back at its place), a record whose link is gone is dropped once what it
// moved aside is back, and one whose backup waits beside another file at the link's place is kept
// and named in the log. Whoever makes such a link (the profile link command, the sync packs for
// their masters) records it; whoever removes it forgets it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "state/state_file.hpp"
#include "utils/json_record.hpp"

namespace state {

struct LinkedFolder {
    std::string link;    // the link's path inside the instance
    std::string target;  // the real path of the folder or file it was made to
    // What lay at the link's place before, moved aside beside it ("options.backup"); none when
    // the place was free.
    std::optional<std::string> backup;
    // What is under way at the link's place (none: the link stands as recorded): kPendingLink,
    // kPendingUnlink, or kPendingPutBack (the link is gone and the backup waits to be put back,
    // another file holding its place).
    std::optional<std::string> pending;
    // A link being replaced: the real path the link it replaces led to.
    std::optional<std::string> previous;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("link", &LinkedFolder::link), jr::required("target", &LinkedFolder::target),
                          jr::optional("backup", &LinkedFolder::backup, jr::SkipIfNone),
                          jr::optional("pending", &LinkedFolder::pending, jr::SkipIfNone),
                          jr::optional("previous", &LinkedFolder::previous, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "LinkedFolder";
    bool operator==(const LinkedFolder&) const = default;
};

inline constexpr std::string_view kPendingLink = "link";
inline constexpr std::string_view kPendingUnlink = "unlink";
inline constexpr std::string_view kPendingPutBack = "put_back";

// Whether the record stands for a link that leads to its target (made, or being made or
// removed), not for a backup waiting to be put back.
bool leads_to_target(const LinkedFolder& entry);

struct LinkedFoldersFile {
    std::vector<LinkedFolder> links;

    static constexpr auto json_fields() { return jr::Fields{jr::optional("links", &LinkedFoldersFile::links)}; }
    static constexpr std::string_view json_name = "LinkedFoldersFile";
};

class LinkedFolders {
public:
    explicit LinkedFolders(std::filesystem::path file);

    // Records that `link` was made to the folder or regular file `target` (stored by its real
    // path), with what it moved aside to `backup`, replacing an earlier record of the same link,
    // and saves; a record that says so already is left as it is, unwritten. A target that is
    // neither an existing folder nor an existing regular file (a FIFO, a device), or a path that
    // is not UTF-8, is InvalidInput.
    Result<void> record(const std::filesystem::path& link, const std::filesystem::path& target,
                        const std::optional<std::filesystem::path>& backup = std::nullopt);
    // The record of `link` as `target` (its real path) and `backup` would make it, without
    // saving it: InvalidInput for a target that is neither an existing folder nor an existing
    // regular file, or a path that is not UTF-8.
    Result<LinkedFolder> made(const std::filesystem::path& link, const std::filesystem::path& target,
                              const std::optional<std::filesystem::path>& backup = std::nullopt);
    // Saves `entry` in place of the record of its link (an unchanged record is not written).
    Result<void> note(LinkedFolder entry);
    // The record of `link`; none when there is none. The load's error when the record cannot be
    // read.
    Result<std::optional<LinkedFolder>> record_of(const std::filesystem::path& link);
    // Loads the record now (at the start), bringing what a link or unlink cut short to an end.
    Result<void> finish_interrupted();
    // Forgets the record of `link` (none: nothing changes) and saves.
    Result<void> forget(const std::filesystem::path& link);
    // The real paths of the recorded folders and files, each once; none when the record cannot
    // be read.
    std::vector<std::filesystem::path> targets();
    // The real path the link at `link` was recorded as made to; none when it is not recorded or
    // the record cannot be read.
    std::optional<std::filesystem::path> target_of(const std::filesystem::path& link);
    // Where the link at `link` moved what lay at its place when it was made; none when nothing was
    // moved, it is not recorded or the record cannot be read.
    std::optional<std::filesystem::path> backup_of(const std::filesystem::path& link);
    // The records of the links made to `folder` (a real path) or to a folder inside it. The load's
    // error when the record cannot be read (a folder in its place, no read permission, a failing
    // disk): whoever is about to take the folder away must not take that for "no links".
    Result<std::vector<LinkedFolder>> links_into(const std::filesystem::path& folder);
    // Why links the launcher made may be missing from the record, when they may: it cannot be
    // read, or content that did not read was set aside beside it ("<file>.corrupted.<time>", at
    // this start or an earlier one) and an empty record began.
    std::optional<std::string> gaps();

    const std::filesystem::path& path() const { return file_; }

private:
    Result<void> ensure_loaded();
    Result<void> save_locked();

    std::filesystem::path file_;
    state_file::LoadCell load_cell_;
    std::mutex mu_;
    std::vector<LinkedFolder> links_;
};

}  // namespace state
