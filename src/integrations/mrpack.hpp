#pragma once
// Modrinth modpack archives (".mrpack"): the index "modrinth.index.json" with the pack's name,
// files and dependencies, the rules that turn its paths and override entries into safe paths
// below a game folder, and the steps that read an archive into a game folder:
// process_mrpack reads the index, resolve_manifest_files identifies the mod jars on Modrinth,
// extract_mrpack_overrides writes "overrides/" and "client-overrides/" (the latter wins where
// both hold a path), download_manifest_content_files fetches the other listed files.
//
// Safety: entries marked as symbolic links are skipped, nothing is written through a link,
// an entry may not inflate beyond its declared size and the declared sizes must fit on the
// disk first; the index is read only up to 8 MiB; every download must be on the modpack host
// list, and a content file without a SHA-1 is not fetched.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/modrinth/api.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace integrations::mrpack {

inline constexpr std::string_view kLogTarget = "integrations::mrpack";
// The largest index entry that is read.
inline constexpr std::uint64_t kMaxIndexBytes = 8ull * 1024 * 1024;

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
    std::uint32_t formatVersion = 1;
    std::string game = "minecraft";
    std::string versionId;
    std::string name;
    std::optional<std::string> summary;
    std::vector<ModrinthIndexFile> files;
    std::map<std::string, std::string> dependencies;  // "minecraft", "fabric-loader", ...

    static constexpr auto json_fields() {
        using I = ModrinthIndex;
        return jr::Fields{jr::required("formatVersion", &I::formatVersion), jr::required("game", &I::game),
                          jr::required("versionId", &I::versionId), jr::required("name", &I::name),
                          jr::optional("summary", &I::summary), jr::required("files", &I::files),
                          jr::required("dependencies", &I::dependencies)};
    }
    static constexpr std::string_view json_name = "ModrinthIndex";
};

// The index from its text; Json with the reader's message.
Result<ModrinthIndex> read_index(std::string_view text);

// A pack mod, for the caller to turn into a profile mod.
struct MrpackMod {
    std::string project_id;  // empty for a mod from a plain URL
    std::string version_id;
    std::string file_name;
    std::string download_url;
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;  // the index's, for a mod from a plain URL
    std::string modpack_origin;
    std::string display_name;
    std::optional<std::string> version;
    bool enabled = true;
    bool plain_url = false;  // unknown to Modrinth and not on its CDN: a Url source
};

// The pack's loader by dependency key, checked in the order "fabric-loader" ("fabric"),
// "quilt-loader" ("quilt"), "forge" ("forge"), "neoforge" ("neoforge"), with its version;
// ("vanilla", none) when none is named.
std::pair<std::string, std::optional<std::string>> determine_loader_from_dependencies(
    const std::map<std::string, std::string>& dependencies);

// No "env", no "client" in it, or "client" is "required" or "optional".
bool is_needed_on_client(const ModrinthIndexFile& file);
// An index "path" in one form: "\" as "/", a leading "/" and every "." and empty part dropped;
// none when a part is ".." (such a path is refused, not repaired) or nothing is left.
std::optional<std::string> normalize_index_path(std::string_view path);
// The normalised path begins with "mods/" ("/mods/x.jar" and "./mods/x.jar" are mods).
bool is_mod_path(std::string_view path);
// The text after the last "/" (backslashes counted as "/").
std::string base_name(std::string_view path);
// An index "path" as a safe relative path: normalised, each part sanitised; none when it is
// refused or nothing is left.
std::optional<std::string> sanitize_manifest_relative_path(std::string_view path);
// The rest of an override entry name after its root as a safe relative path, possibly empty;
// each ".." is dropped with the warning "Parent directory component '..' found and removed in
// <what>: <rest>".
std::string override_entry_path(std::string_view rest, std::string_view what = "override path");

// The index of the archive, with a game version and loader version that are safe to use.
Result<ModrinthIndex> process_mrpack(const std::filesystem::path& archive);

// Versions by SHA-1 for a batch of hashes.
using HashLookup = std::function<Result<modrinth::VersionsByHash>(const std::vector<std::string>& sha1s)>;
// The pack's client-side mods: identified on Modrinth by one batched lookup (`lookup`, by
// default the API), else from the index's URL when it is on the modpack host list.
Result<std::vector<MrpackMod>> resolve_manifest_files(const ModrinthIndex& index, const HashLookup& lookup = {});

struct OverrideOptions {
    std::shared_ptr<utils::Semaphore> semaphore;
    // After each written file: (files written, override files of the archive).
    std::function<void(std::size_t done, std::size_t total)> on_file_done;
};
// "overrides/" and "client-overrides/" into the game folder (created when missing).
Result<void> extract_mrpack_overrides(const std::filesystem::path& archive, const std::filesystem::path& game_dir,
                                      const OverrideOptions& options = {});
// The index's client files that are not mods, into the game folder: `concurrency` at a time,
// as one download batch (one space check of their declared total, one flush at the end); the
// first failing file in index order is the error.
Result<void> download_manifest_content_files(const ModrinthIndex& index, const std::filesystem::path& game_dir,
                                             std::size_t concurrency = 5);

}  // namespace integrations::mrpack
