#pragma once
// The folders and files the launcher itself linked into instances: "linked_folders.json" in the
// launcher root, one record per link (the link inside the instance, the real path of the folder
// or regular file it leads to, and where what lay at the link's place was moved aside when the
// link was made). Pages may touch these folders' files and these files, and exports follow these
// links; a link that came with outside content (a world, a pack) is in no record and is never
// followed out.
//
// The record outlives the process, as the links do. It is loaded on first use; records whose
// link is no longer a symbolic link (removed, or its profile folder gone) are dropped then.
// Whoever makes such a link (the profile link command, the sync packs for their masters)
// records it; whoever removes it forgets it.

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

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("link", &LinkedFolder::link), jr::required("target", &LinkedFolder::target),
                          jr::optional("backup", &LinkedFolder::backup, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "LinkedFolder";
    bool operator==(const LinkedFolder&) const = default;
};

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
