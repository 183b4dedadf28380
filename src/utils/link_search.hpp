#pragma once
// The links in a tree that lead into a given folder, found by a walk that never follows a link
// by its text: each folder is entered from the descriptor of the one above it (rooted_dir's
// FolderWalk), only the entries its listing names as links are read (readlinkat), and no other
// entry is opened. A link to a folder (a profile moved to another disk and linked back, a
// linked group folder) is opened from the folder the walk holds and looked through where it
// leads, each real folder once, so a link behind it is found by the path through the link, and
// named too by where it really is (the kernel's name for the folder the walk holds): whose a
// link is goes by that, not by the way the look came.
// Whoever takes a folder away looks here for the links it would leave leading nowhere,
// whatever a record of links says. The walk is bounded by the entries it lists; what it could
// not look through is named, so a caller never takes "not looked at" for "no link there".

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace utils::link_search {

struct Found {
    std::filesystem::path link;  // the link by the way the look came: the root as given joined with the names below it
    // Where it really is: the real path of the folder holding it, as the kernel names the
    // descriptor the walk holds, joined with its name. A path with no link in it, whichever
    // links the look came through.
    std::filesystem::path where;
    std::filesystem::path destination;  // the real path it leads to now
};

// A part of the tree the walk did not look through (a folder, or a link whose destination
// could not be worked out), and why: the system's reason, or where the walk stopped (with
// `cut_short`, the last one names where the walk stopped).
struct Unlooked {
    // What stopped the look there: the system's error (`why` is its text), or one of the
    // look's own bounds (`limit` is the bound; `why` says it in words, for the log).
    enum class Cause {
        System,           // the system refused to open, list or read it
        TooDeep,          // a link to a folder behind `limit` linked folders
        EntryLimit,       // the walk stopped after `limit` listed entries
        RealPathUnnamed,  // where it really is cannot be named (a real path longer than the system names)
        MovedAway,        // a folder moved away while the look stood in it: the rest of it was not looked at
    };
    std::filesystem::path folder;  // by the way the look came
    // Where it really is, as Found::where (a folder: its own real path); empty when that cannot
    // be named (`cause` is then RealPathUnnamed) or the root could not be opened.
    std::filesystem::path where;
    std::string why;
    Cause cause = Cause::System;
    std::uint64_t limit = 0;
};

struct Search {
    std::vector<Found> links;
    std::vector<Unlooked> unlooked;
    // The walk stopped before its end (the entry limit, or a folder moved away while it stood
    // in it): nothing after that was looked at.
    bool cut_short = false;
    std::uint64_t entries = 0;  // entries listed
    bool complete() const { return unlooked.empty(); }
};

// The most links to folders one inside another (a linked folder holding a link to a folder,
// and so on) a look goes through; a deeper one is named as not looked through.
inline constexpr int kMostLinkedFolders = 40;

// Every link in the tree of `root` (the root itself entered even when it is a link: the caller
// chose it) that leads into the folder spelled by any of `into` (lexically normal absolute paths:
// the folder as configured and its real path), or to it: by its text, or by where it resolves
// to now. Such a link is not looked through. A link to another folder is looked through where
// it leads, unless that folder was looked through already (by its device and inode: a folder
// reached by two ways, or a link back up the tree, is listed once) or is one of `into`; the
// links behind it are named by the path through the link. A link that leads nowhere (its
// destination missing, or a loop of links) is left out: taking the folder away changes nothing
// for it. A link whose destination cannot be worked out otherwise (a real path longer than the
// system names, a folder it may not search), and a folder or link that cannot be read, are
// named in `unlooked` and the walk goes on; so is a link into it whose own real place cannot be
// named (never guessed from the way the look came); after `max_entries` listed entries, the
// linked folders' counted too, it stops, cut short. A missing root holds nothing.
Search links_into(const std::filesystem::path& root, std::span<const std::filesystem::path> into,
                  std::uint64_t max_entries);

}  // namespace utils::link_search
