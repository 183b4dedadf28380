#pragma once
// Release, then change the store: the one operation behind every command that takes a pack or
// a target away from profiles (a profile's new list of packs, a removed target, a batch
// removal, a target moved to another path, a deleted pack). The pack's lock is taken once, as
// a sync run takes it; the pack (or the one target) is released from each profile in turn;
// only when every release succeeded does the store change, with the lock still held, so no
// run can link the pack again in between. A busy pack or a failed release refuses the command
// with the reason and leaves the store as it was: a link the store no longer knows would
// dangle for good.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "sync/report.hpp"
#include "utils/link_search.hpp"

namespace state {
class State;
}

namespace sync_packs::release {

using state::profile_state::Profile;

// The profiles a pack is set up in: the profiles that list it; for the account pack, which no
// profile lists, the profiles with a recorded launch account.
std::vector<Profile> holders_of(state::State& state, const base::Uuid& pack_id);

// What leaves which profiles.
struct Leaving {
    base::Uuid pack_id;
    std::vector<base::Uuid> target_ids;  // targets of the pack, as stored now; none: the whole pack
    std::vector<Profile> profiles;       // released in this order
    // A link another subscriber of the same folder still uses stays (the pack leaves some
    // profiles); off when the pack or target leaves every profile that has it.
    bool keep_shared_links = true;
};

// Why a deleted pack's folder stays where it is: what its mark or the look for links saw.
struct FolderLeft {
    enum class Kind {
        MadeElsewhere,     // its mark names another launcher folder (`named`)
        NoIdentity,        // its mark names a launcher folder (`named`), and this run has no identity of its own
        Unmarked,          // it has no mark, in a custom game folder another launcher folder may use
        LinkedFrom,        // links from folders that are not this launcher folder's profiles lead into it
        NotLookedThrough,  // whether such links lead into it cannot be told: `unlooked` was not looked through
        NotMovedToTrash,   // the move to the trash failed (`detail`: the system's reason)
    };
    Kind kind = Kind::Unmarked;
    std::optional<base::Uuid> named;
    std::vector<std::filesystem::path> links;  // LinkedFrom: the first three of them
    std::uint64_t more_links = 0;              // LinkedFrom: how many others
    std::filesystem::path unlooked;            // NotLookedThrough: the folder, or the link
    utils::link_search::Unlooked::Cause cause = utils::link_search::Unlooked::Cause::System;  // NotLookedThrough
    std::uint64_t limit = 0;                   // NotLookedThrough past one of the look's bounds: the bound
    std::string detail;                        // NotLookedThrough, NotMovedToTrash: the system's reason
    std::string reason;                        // the whole of it as one sentence, for the log and the answer
};

// The most links a FolderLeft names (the others are counted).
inline constexpr std::size_t kLinksNamed = 3;

struct Released {
    report::SyncReport report;           // the release runs together (packs, conflicts, warnings)
    std::uint64_t changed_profiles = 0;  // profiles whose copy a release changed
    // A deleted pack whose folder stays where it is: why. None: the folder went to the trash,
    // or there was none.
    std::optional<FolderLeft> folder_left;
};

// Releases `leaving` in `mode`, then runs `store`. The refusal is AppError Other
// "<refused>: <reason>", the reason naming the pack, the profile and what failed ("sync pack
// '<name>' is busy with another sync, try again when it is done", "profile '<name>' could not
// be released: '<target>': <error>", "the link <link> into its folder could not be released:
// <error>"); `store` is not called then, and the profiles released before the failure stay
// released. An error of `store` is answered as it is.
Result<Released> release_then_store(state::State& state, const Leaving& leaving, model::DetachMode mode,
                                    std::string_view refused, const std::function<Result<void>()>& store);

// The pack's deletion: `profiles` released from the whole pack as above; then every link into
// the pack's folder that this launcher folder's profiles still hold (one a profile left when it
// let go of the pack, one of a target replaced meanwhile, one the record of launcher-made links
// lost), found in the record and by a look through the profiles' folders (and the folders
// linked from them: a profile moved to another disk and linked back; each real folder once),
// released where it really is, as the folder link handler releases its own (not with "leave
// the link"); then `unsubscribe`; then the store deletes the pack. Whose a link is goes by where
// it really is, whichever link the look came through: in the real folder of one of this
// launcher folder's profiles (or in the record), its own; in the real folder of another folder
// of the profiles folder, the other's (the most specific folder decides). Its folder goes to
// the trash only when it is this launcher folder's alone: one whose mark names another launcher
// folder (or none, in a custom game folder), or that links from folders of the game folder's
// profiles folder that are not this launcher folder's profiles lead into (whoever's they are: a
// hand copy of a profile, another launcher folder's profile), or when the look could not go
// through one of those folders, stays where it is (Released::folder_left says why), as does one
// whose move to the trash fails (the pack is deleted all the same). While
// the record of links may be incomplete (it cannot be read, or an unreadable one was set aside)
// and the look could not go through this launcher folder's profiles' folders whole, the
// deletion refuses before any profile is released ("the record of the launcher's links into
// its folder may be incomplete (<why>), and <what the look could not go through>"); so it does,
// whatever the record, when the look met something of this launcher folder's whose real place
// cannot be named ("<path> may be or hold a link into it, and where it really is cannot be
// named: <why>"), and when a link to release cannot be checked ("the link <link> into its
// folder could not be released: <error>"): no link is left leading into the trash.
Result<Released> release_then_delete(state::State& state, const base::Uuid& pack_id, std::vector<Profile> profiles,
                                     model::DetachMode mode, std::string_view refused,
                                     const std::function<Result<void>()>& unsubscribe);

// The most entries a deletion's look for links lists: about eight times the profiles' folders
// of a big game folder (hundreds of profiles of a few thousand files each), a few seconds of
// walking at the most.
inline constexpr std::uint64_t kLookLimit = 2'000'000;

namespace testing {
// Sets the most entries one look for links lists (kLookLimit unless a test sets another).
void set_look_limit(std::uint64_t entries);
}  // namespace testing

}  // namespace sync_packs::release
