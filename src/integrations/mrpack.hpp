#pragma once
// Modrinth modpack archives (".mrpack"): the index "modrinth.index.json" with the pack's name,
// files and dependencies, and the steps that read an archive into a game folder.
//
// Reading archives is not built yet: process_mrpack, resolve_manifest_files,
// extract_mrpack_overrides and download_manifest_content_files fail with
// "not implemented yet", so a caller stops before it changes anything.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace integrations::mrpack {

// One file the index names (a mod or other content), with where to get it.
struct ModrinthIndexFile {
    std::string path;
    std::map<std::string, std::string> hashes;
    std::optional<std::map<std::string, std::string>> env;
    std::vector<std::string> downloads;
    std::uint64_t fileSize = 0;

    static constexpr auto json_fields() {
        using F = ModrinthIndexFile;
        return jr::Fields{jr::required("path", &F::path), jr::required("hashes", &F::hashes),
                          jr::optional("env", &F::env), jr::required("downloads", &F::downloads),
                          jr::required("fileSize", &F::fileSize)};
    }
    static constexpr std::string_view json_name = "ModrinthIndexFile";
};

struct ModrinthIndex {
    std::string name;
    std::vector<ModrinthIndexFile> files;
    std::map<std::string, std::string> dependencies;  // "minecraft", "fabric-loader", ...

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("name", &ModrinthIndex::name), jr::required("files", &ModrinthIndex::files),
                          jr::required("dependencies", &ModrinthIndex::dependencies)};
    }
    static constexpr std::string_view json_name = "ModrinthIndex";
};

// A pack mod as the index gives it, for the caller to turn into a profile mod.
struct MrpackMod {
    std::string project_id;
    std::string version_id;
    std::string file_name;
    std::string download_url;
    std::optional<std::string> sha1;
    std::string modpack_origin;
};

// The pack's loader by dependency key, checked in the order "fabric-loader" ("fabric"),
// "quilt-loader" ("quilt"), "forge" ("forge"), "neoforge" ("neoforge"), with its version;
// ("vanilla", none) when none is named.
std::pair<std::string, std::optional<std::string>> determine_loader_from_dependencies(
    const std::map<std::string, std::string>& dependencies);

// The parsed index of an archive.
Result<ModrinthIndex> process_mrpack(const std::filesystem::path& archive);
// The pack's client-side mods.
Result<std::vector<MrpackMod>> resolve_manifest_files(const ModrinthIndex& index);
// "overrides/" then "client-overrides/" into the game folder.
Result<void> extract_mrpack_overrides(const std::filesystem::path& archive, const std::filesystem::path& game_dir,
                                      std::optional<base::Uuid> event_id, double progress_start, double progress_span);
// The index's files that are not mods, into the game folder.
Result<void> download_manifest_content_files(const ModrinthIndex& index, const std::filesystem::path& game_dir);

}  // namespace integrations::mrpack
