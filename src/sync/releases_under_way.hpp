#pragma once
// The links a pack's deletion is releasing by a copy, written down before the release's first
// write and crossed out after its last. Such a release makes its copy beside the link, under
// a hidden temporary name (whole_copy.hpp), and swaps the two: a kill meanwhile leaves the
// partial copy, or the link moved aside, at ".<link's name>.sync-part-XXXXXX". The profile
// holding the link no longer lists the pack (it was found by the record of launcher-made links
// or by the deletion's look through the profiles' folders), and after the swap the record of
// launcher-made links drops the link too, so nothing else tells the start's sweep
// (leftovers.hpp) that the launcher was writing there: this record does.
//
// It lives in the sync packs folder of the game folder, beside the profiles whose links it
// names, as "releases_under_way.json" (pretty JSON {"links": [{"pack_id", "link"}]}); a start
// holds that folder's lock. A record that cannot be read names nothing: what a killed release
// left then stays, and nothing else is taken for it.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"

namespace sync_packs::releases_under_way {

struct Release {
    base::Uuid pack_id;
    std::filesystem::path link;  // the real path of the folder holding the link, joined with its name
    bool operator==(const Release&) const = default;
};

// paths::sync_packs_root()/"releases_under_way.json".
std::filesystem::path file();

// Writes the release down (once) before its first write. An error when the record cannot be
// written, 'the record of releases under way "<path>" could not be written: <why>': the
// release must not start then.
Result<void> begin(const Release& release);
// Crosses the release out after its last write; a failure is logged (the next start then looks
// beside the link once more and finds nothing).
void end(const Release& release);

// The releases written down and not crossed out: of one pack, or of all.
std::vector<Release> under_way(const std::optional<base::Uuid>& pack_id = std::nullopt);
// Crosses these out; a failure is logged.
void forget(const std::vector<Release>& done);

}  // namespace sync_packs::releases_under_way
