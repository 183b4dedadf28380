#pragma once
// Which launcher folder made a folder of the game folder. Several launcher folders may name one
// custom game folder (two installs, or two data folders, on one games drive), each with its own
// database; a folder recorded in one database looks like a leftover to every other. So each
// launcher folder has an identity, a UUID made at its first start and kept in "launcher_id" in
// its root (not in the database: a database reset must still know its own folders), and each
// folder the start may later take for a leftover carries a marker naming it: ".launcher_id" in
// a sync pack's folder, the content of the import's ".import-unsaved".
//
// The start's sweeps act only on their own launcher folder's: a folder whose marker names
// another is left in place and named in the log. So is an unmarked one (made before folders
// were marked, or with its marker cut short) in a custom game folder, where it cannot be told;
// in the standard game folder, "meta" inside the launcher's own root, it is the launcher's own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "error/app_error.hpp"

namespace state::launcher_identity {

inline constexpr std::string_view kIdFileName = "launcher_id";
// The marker in a sync pack's folder (a dot-file: no listing of the pack's files shows it).
inline constexpr std::string_view kMarkerName = ".launcher_id";

enum class Maker { ThisLauncher, AnotherLauncher, CannotTell };

// What the start may take for its own in the game folder as it is configured.
struct Ownership {
    std::optional<base::Uuid> self;  // none when the identity could not be read nor kept
    bool standard_game_folder = false;

    // Who made a folder whose marker holds `marker` (none: no marker, or not a readable file).
    // A marker that names no launcher counts as none.
    Maker judge(const std::optional<std::string>& marker) const;
    // Why a folder with that marker (judged other than this launcher's) is not its own: its mark
    // names another launcher folder, or one while this run has no identity, or it has none.
    struct NotOwn {
        enum class Kind { MadeElsewhere, NoIdentity, Unmarked };
        Kind kind = Kind::Unmarked;
        std::optional<base::Uuid> named;  // the launcher folder its mark names; none when Unmarked
    };
    NotOwn not_own(const std::optional<std::string>& marker) const;
    // The same as a sentence: why a sweep leaves such a folder in place, for the log.
    std::string why_left(const std::optional<std::string>& marker) const;
};

// A launcher folder's identity and root, read once at start.
struct Identity {
    std::optional<base::Uuid> id;
    std::filesystem::path root;

    // The ownership rules for the game folder configured now (config::meta_dir()).
    Ownership here() const;
};

// Reads root/"launcher_id", making it (written whole) when missing, or when it holds no
// identity (the earlier content is named in the log). A file that cannot be read gives no
// identity for this run, with a warning: nothing is marked, and the sweeps of a custom game
// folder leave every folder they cannot tell as it is. Called under the root's lock.
Identity load(const std::filesystem::path& root);

// Whether `game_folder` is the standard one of the launcher root `root` (root/"meta").
bool is_standard_game_folder(const std::filesystem::path& root, const std::filesystem::path& game_folder);

// The text of a marker naming `id`.
std::string marker_text(const base::Uuid& id);
// The launcher a marker's text names; none for any other text.
std::optional<base::Uuid> parse_marker(std::string_view text);
// The text of the marker file `name` in `folder`: none when it is missing or no regular file
// of a few bytes (never followed, never waited on).
std::optional<std::string> read_marker(const std::filesystem::path& folder, std::string_view name = kMarkerName);
std::optional<std::string> read_marker_at(int dir, std::string_view name);
// Writes the marker naming `id` into `folder`, written whole, unless a marker is there already.
// True when it wrote one.
Result<bool> mark_folder(const std::filesystem::path& folder, const base::Uuid& id);
// Takes away the marker of `folder` when it names `id`: a folder this launcher folder leaves to
// another one is then no longer taken for its own by its later starts. True when it took one.
Result<bool> unmark_folder(const std::filesystem::path& folder, const base::Uuid& id);

}  // namespace state::launcher_identity
