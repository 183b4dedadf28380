#pragma once
// Newer CurseForge files for installed files known only by their fingerprints. The platform
// lists with every project the newest file per game version and loader (latestFilesIndexes),
// newest first; an update is the first such entry ahead of the installed file's own entry
// whose game version and loader are among the wanted ones.
//
// The bulk check makes at most three requests, one after another: the fingerprints, the
// projects of the matched files, the chosen files. Log records go to "integrations::curseforge".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/curseforge_records.hpp"

namespace integrations::curseforge {

// One update found: the new file's data and the fingerprint of the installed file it replaces.
struct CurseForgeUpdateInfo {
    std::string file_name;
    std::string download_url;
    std::vector<std::string> game_versions;
    std::vector<CurseForgeDependency> dependencies;
    std::string file_date;
    std::optional<std::string> sha1;  // the first hash with algo 1
    std::uint64_t fingerprint = 0;       // the installed file's
    std::uint64_t file_fingerprint = 0;  // the new file's
    std::uint64_t file_length = 0;
    std::uint32_t project_id = 0;
    std::uint32_t mod_id = 0;
    std::uint32_t file_id = 0;
    std::uint32_t release_type = 0;

    bool operator==(const CurseForgeUpdateInfo&) const = default;
};

// The loader name a file index entry's modLoader number stands for: "forge", "cauldron",
// "liteloader", "fabric", "quilt", "neoforge"; "unknown" for 0 and any other number.
std::string_view file_index_loader_name(std::uint32_t mod_loader);

// The first entry of the project's latestFilesIndexes ahead of the installed file's entry (any
// entry when the installed file is not listed) that is another file, lists one of the game
// versions exactly and has no loader or one of the loader names exactly. Cannot fail.
std::optional<CurseForgeFileIndex> check_mod_update_by_file_index(const CurseForgeMod& project,
                                                                  const CurseForgeFile& installed,
                                                                  const std::vector<std::string>& game_versions,
                                                                  const std::vector<std::string>& loaders);

// The updates of the installed files with these fingerprints, those of exact matches first.
// Fails when the fingerprint, project or file request fails: a failed file batch is an error,
// never "no updates". An exact match's fingerprint is its file's own fileFingerprint.
Result<std::vector<CurseForgeUpdateInfo>> check_mod_updates_bulk(const std::vector<std::uint64_t>& fingerprints,
                                                                 const std::vector<std::string>& game_versions,
                                                                 const std::vector<std::string>& loaders);

}  // namespace integrations::curseforge
