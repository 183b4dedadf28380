#pragma once
// The folder groups ("buckets") of an instance and the plan of the files an import copies:
// one walk over the instance's game folder that never follows a link (each folder is opened
// below the one before it, never by its path text), within limits of files, bytes and depth.
// Mod jars are never copied through a plan (the mods bucket is walked for its size only);
// files with an executable extension go only where the selection allows them. Entries of a
// selected bucket whose names the file-name check refuses are named, so nothing is left out
// without the player being told.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state/launcher_import/model.hpp"
#include "utils/json_record.hpp"

namespace state::launcher_import {

struct BucketRow {
    std::string_view name;
    std::vector<std::string_view> entries;  // folders and files relative to the game folder
    bool ImportSelection::*flag;
    bool counts_subfolders;  // entryCount counts the folders directly inside (worlds)
};

// mods, config, options, saves, resourcepacks, shaderpacks, screenshots.
const std::vector<BucketRow>& buckets();

// The 13 extensions (ASCII lower case, without the dot) that mark a file as a program.
bool has_executable_extension(std::string_view file_name);

// The selection's flag of the bucket of that name; false for a name of no bucket.
bool includes(const ImportSelection& selection, std::string_view bucket);

struct PlannedFile {
    std::filesystem::path source;    // inside the instance
    std::filesystem::path relative;  // relative to the game folder; starts with the bucket's entry
    std::uint64_t size = 0;          // the entry's own size (links not followed)
};

struct ContentBucket {
    std::string key;
    std::uint64_t entryCount = 0;
    std::uint64_t bytes = 0;
    bool defaultSelected = false;

    static constexpr auto json_fields() {
        using B = ContentBucket;
        return jr::Fields{jr::required("key", &B::key), jr::required("entryCount", &B::entryCount),
                          jr::required("bytes", &B::bytes), jr::required("defaultSelected", &B::defaultSelected)};
    }
    static constexpr std::string_view json_name = "ContentBucket";
};

// An entry of a selected bucket that an import leaves out because the file-name check refuses
// its name ("My World.", "a:b.txt"): a file, or a folder with everything in it.
struct LeftOut {
    std::string relative;     // relative to the game folder, starting with the bucket's entry
    bool folder = false;
    std::uint64_t files = 0;  // a folder's files (links not followed, to the depth limit)
    // In "saves": what is left out is a world or part of one.
    bool in_saves() const { return relative.starts_with("saves/"); }
};

struct CopyPlan {
    std::vector<PlannedFile> files;         // selected buckets but mods, in walk order
    std::vector<ContentBucket> buckets;     // all seven, in table order
    std::vector<std::string> executables;   // relative paths, sorted, unique
    std::vector<std::string> symlinks;      // relative paths, sorted; never followed
    std::vector<std::string> skipped;       // "too_deep:", "unreadable_name:", "unsafe_name:" notes
    std::vector<LeftOut> left_out;          // refused names of selected buckets, in walk order
    std::uint64_t total_bytes = 0;
    bool truncated = false;                 // a limit left a file out
};

struct PlanLimits {
    std::uint64_t max_files = 200'000;
    std::uint64_t max_bytes = 40ull * 1024 * 1024 * 1024;
    std::uint32_t max_depth = 32;
};

// The plan of `game_dir` for `selection`; `defaults` only sets each bucket's defaultSelected.
// Never fails: what cannot be read is passed over.
CopyPlan build_plan(const std::filesystem::path& game_dir, const ImportSelection& selection,
                    const ImportSelection& defaults, const PlanLimits& limits = {});

}  // namespace state::launcher_import
