#pragma once
// Objects of a hashed store laid out by name below a folder: the maker's client assets in an
// instance, and the game's old asset indexes that want their objects under their names as well
// ("assets/virtual/<index id>", the game folder's "resources").
//
// The names come from outside documents, so the folder is reached from its root without
// following a link, every file's folders are made and entered by descriptor (a link on the way
// is named, never followed), and a file shows at its name only whole: made under a hidden
// temporary name beside it, checked when asked, then renamed over whatever stood there (a link
// is replaced, never written through).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/file_utils.hpp"
#include "utils/rooted_dir.hpp"

namespace minecraft::downloads::asset_places {

using utils::file_utils::UniqueFd;

// Io "<link> is a symbolic link: <refusal>".
AppError link_refused(const std::filesystem::path& link, std::string_view refusal);

// `parts` reached from `root` without following a link on the way (a link is link_refused):
// the open folder, or nothing when a part is missing and `missing` is Stop.
Result<std::optional<UniqueFd>> reach_below(const std::filesystem::path& root, std::span<const std::string> parts,
                                            utils::rooted_dir::Missing missing, std::string_view refusal);

// The open folder of one file's place below a root folder reached before. The last folder is
// kept open while the files of one folder follow each other (names come sorted).
class Places {
public:
    Places(int root, std::filesystem::path shown) : root_(root), shown_(std::move(shown)) {}

    struct Place {
        int dir = -1;      // the open folder holding the file; -1 when a link is in the way
        std::string leaf;  // the file's name in it
        std::optional<std::filesystem::path> link;
    };
    // The folders of `relative` (a checked relative path) made where missing, none followed.
    Result<Place> reach(const std::filesystem::path& relative);

private:
    int root_;
    std::filesystem::path shown_;
    UniqueFd dir_;
    std::string key_;
    bool open_ = false;
};

// How place_copy makes the file.
struct Placing {
    // An entry that appeared at the name meanwhile stays (false is answered).
    bool keep_existing = false;
    // A hard link to the object where its file system allows one (the object's own bytes, no
    // copy); else, and by default, a copy (which the kernel may share blocks for).
    bool hard_link = false;
    // Whether the object may be a link in its store (then its target is what is placed).
    utils::file_utils::FinalLink object_link = utils::file_utils::FinalLink::Refuse;
    // Checked on the made file before it shows; a mismatch removes it and is the error.
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha1;  // lower-case hex
};

// Puts the stored `object` at `leaf` of the open folder `dir` (`shown` names it in messages)
// as `how` says; true when it was put there.
Result<bool> place_copy(const std::filesystem::path& object, int dir, const std::string& leaf,
                        const std::filesystem::path& shown, const Placing& how = {});

// Removes from the open folder `dir` the temporaries place_copy makes for the names `leaves`
// (regular files only, none followed) that a run killed mid-copy left there; the count removed.
// Call it only where no other run can be placing files in that folder.
std::size_t remove_left_temporaries(int dir, const std::set<std::string>& leaves);

// The SHA-1 (lower-case hex) of the regular file `name` of the open folder `dir`, read without
// following a link.
Result<std::string> sha1_at(int dir, const std::string& name, const std::filesystem::path& shown);

}  // namespace minecraft::downloads::asset_places
