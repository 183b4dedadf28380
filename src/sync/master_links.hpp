#pragma once
// The links sync packs make into instances (a folder target's link to the pack's master, an
// account's folder, or an external master) belong to the record of launcher-made links
// (state/linked_folders.hpp): the page file commands then accept the files reached through
// them, and nothing reached through a link the launcher did not make. Whoever makes such a
// link remembers it here; whoever takes it away forgets it. External masters pass
// validate_external_master first, so the record never opens a system or launcher folder.

#include <filesystem>

namespace state {
class LinkedFolders;
}

namespace sync_packs::master_links {

// Records `link` (inside an instance) as made to `master`. A failure is logged as a warning:
// the link works, only the pages cannot reach files through it.
void remember(state::LinkedFolders& record, const std::filesystem::path& link, const std::filesystem::path& master);
// Forgets the record of `link`; a failure is logged as a warning.
void forget(state::LinkedFolders& record, const std::filesystem::path& link);

}  // namespace sync_packs::master_links
