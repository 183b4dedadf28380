/*
 * Reads a Modrinth modpack archive and prepares its contents for an install. The index is located,
 * size-limited, parsed and checked first, and the parsed index then feeds two separate walks over
 * its file list. One turns entries under mods/ into mod records by looking up their hashes,
 * without downloading them; the other downloads the remaining entries into the game folder. Both
 * use the same client and mod-path tests, so an entry is handled by one walk at most. Override
 * folders are unpacked straight from the archive, and override and content paths are cleaned part
 * by part before they are joined to the game folder.
 */
#include "integrations/mrpack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/debug_text.hpp"
#include "base/hex.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/run_bounded.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/pack_extract.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace integrations::mrpack {

namespace {

namespace fs = std::filesystem;
namespace px = utils::pack_extract;
using utils::import_safety::FileNameRules;
constexpr std::string_view kTarget = kLogTarget;

// Fixes one rule set for override parts, content paths and the stored names of mods taken from the
// manifest. The path builders drop a part that comes back empty.
std::string sanitize(std::string_view name) {
    return utils::import_safety::sanitize_file_name(name, FileNameRules::Plain);
}

// The parts of a "/"-separated path, empty ones skipped.
std::vector<std::string_view> split_parts(std::string_view path) {
    // The views point into path, so its text must outlive them; normalize_index_path keeps its
    // edited copy in a local for that reason.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    // After a trailing slash pos equals the size, which gives one last empty part that is not
    // added. "a//b/" yields "a" and "b".
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end > pos) out.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// A SHA-1 has 20 bytes, so 40 hex digits.
bool is_hex40(std::string_view text) { return text.size() == 40 && base::is_hex_text(text); }

// The default for resolve_manifest_files when the caller passes an empty HashLookup.
Result<modrinth::VersionsByHash> api_lookup(const std::vector<std::string>& hashes) {
    return modrinth::get_versions_by_hashes(hashes, "sha1");
}

// The first file marked primary wins, else the first listed one; null when the version has no
// files. The pointer leads into version.files and is good only as long as that version lives.
const modrinth::ModrinthFile* chosen_file(const modrinth::ModrinthVersion& version) {
    for (const auto& f : version.files)
        if (f.primary) return &f;
    return version.files.empty() ? nullptr : &version.files.front();
}

}  // namespace

// Parses and nothing more: the Minecraft dependency and the version strings are checked in
// process_mrpack, so an index from here may lack either.
Result<ModrinthIndex> read_index(std::string_view text) {
    auto index = jr::from_text<ModrinthIndex>(text);
    if (!index) return Err(AppError::json(jr::reader_message(index.error())));
    return std::move(*index);
}

// Returns the loader's short name with the version listed under the matching key, or "vanilla"
// without a version when no key matches.
std::pair<std::string, std::optional<std::string>> determine_loader_from_dependencies(
    const std::map<std::string, std::string>& dependencies) {
    // This order, not the map's alphabetical one, decides when a pack lists two loaders: with
    // "forge" and "quilt-loader" the answer is quilt.
    static constexpr std::pair<std::string_view, std::string_view> kOrder[] = {
        {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"forge", "forge"}, {"neoforge", "neoforge"}};
    for (const auto& [key, loader] : kOrder)
        if (auto it = dependencies.find(std::string(key)); it != dependencies.end())
            return {std::string(loader), it->second};
    return {"vanilla", std::nullopt};
}

// A missing env or a missing "client" key counts as needed. Optional files are taken too; another
// value, such as "unsupported", excludes the file.
bool is_needed_on_client(const ModrinthIndexFile& file) {
    if (!file.env) return true;
    const auto it = file.env->find("client");
    return it == file.env->end() || it->second == "required" || it->second == "optional";
}

// Gives a relative path with single forward slashes: "/config//./x" becomes "config/x". One ".."
// refuses the whole path, and so does a path with nothing left.
std::optional<std::string> normalize_index_path(std::string_view path) {
    std::string p(path);
    // Must come before the split, or "..\x" would be one ordinary part and miss the test for "..".
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string out;
    for (auto part : split_parts(p)) {
        if (part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The slash is part of the test, so a file named just "mods" does not match, and the comparison is
// case-sensitive. A path that cannot be normalised counts as no mod;
// download_manifest_content_files then skips it with a warning.
bool is_mod_path(std::string_view path) {
    const auto normal = normalize_index_path(path);
    return normal && normal->starts_with("mods/");
}

// Accepts both slash kinds, as index paths are not normalised at this point. A path ending in a
// slash gives an empty name.
std::string base_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Normalises first, so a ".." refuses the path instead of being dropped as in override_entry_path.
// Parts that sanitise to nothing disappear, and nullopt means that no part was left.
std::optional<std::string> sanitize_manifest_relative_path(std::string_view path) {
    const auto normal = normalize_index_path(path);
    if (!normal) return std::nullopt;
    std::string out;
    for (auto part : split_parts(*normal)) {
        const std::string clean = sanitize(part);
        if (clean.empty()) continue;
        if (!out.empty()) out += '/';
        out += clean;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Takes the entry name after its override prefix and returns an empty string when no usable part
// remains.
std::string override_entry_path(std::string_view rest, std::string_view what) {
    std::string out;
    for (auto part : split_parts(rest)) {
        if (part == ".") continue;
        // The part is dropped, not resolved: "a/../b" becomes "a/b", not "b".
        if (part == "..") {
            LOG_WARN(kTarget, "Parent directory component '..' found and removed in {}: {}", what, rest);
            continue;
        }
        // Archive names are raw bytes, so they are made valid UTF-8 before the name rules are
        // applied.
        const std::string clean = sanitize(utils::utf8_lossy(part));
        if (clean.empty()) continue;
        if (!out.empty()) out += '/';
        out += clean;
    }
    return out;
}

// Returns the index only after its Minecraft and loader versions have passed the check; nothing is
// written to disk here.
Result<ModrinthIndex> process_mrpack(const fs::path& archive) {
    LOG_INFO(kTarget, "Processing mrpack file: {}", archive.string());
    auto z = px::open_zip(archive);
    if (!z) {
        // A system-level failure keeps its errno, while a file that cannot be read as a ZIP
        // becomes a plain text error.
        if (z.error().io) {
            LOG_ERROR(kTarget, "Failed to open mrpack file {}: {}", archive.string(), z.error().text);
            return Err(AppError::io_errno(z.error().err, archive.string()));
        }
        LOG_ERROR(kTarget, "Failed to read mrpack archive {} as ZIP: {}", archive.string(), z.error().text);
        return Err(AppError::other(fmt::format("Failed to read mrpack zip: {}", z.error().text)));
    }
    std::optional<zip_uint64_t> entry;
    const std::size_t count = px::entry_count(z->get());
    // Compares the full raw name, so an index inside a subfolder is not found. With duplicate
    // names the first entry wins.
    for (zip_uint64_t i = 0; i < count && !entry; ++i)
        if (px::raw_name(z->get(), i) == "modrinth.index.json") entry = i;
    if (!entry) {
        LOG_ERROR(kTarget, "modrinth.index.json not found in archive: {}", archive.string());
        return Err(AppError::other("modrinth.index.json not found in archive"));
    }
    // The entry is read whole into memory, hence the limit. The messages below spell out 8 MiB, so
    // they have to change together with kMaxIndexBytes.
    auto bytes = px::read_entry(z->get(), *entry, kMaxIndexBytes);
    if (!bytes) {
        if (bytes.error().too_large) {
            LOG_ERROR(kTarget, "Failed to read manifest content to buffer: {}", "larger than 8 MiB");
            return Err(AppError::other("Zip entry read error: larger than 8 MiB"));
        }
        if (bytes.error().open_failed) {
            LOG_ERROR(kTarget, "Failed to get entry reader for manifest: {}", bytes.error().text);
            return Err(AppError::other(fmt::format("Failed to read manifest entry: {}", bytes.error().text)));
        }
        LOG_ERROR(kTarget, "Failed to read manifest content to buffer: {}", bytes.error().text);
        return Err(AppError::other(fmt::format("Zip entry read error: {}", bytes.error().text)));
    }
    // Checked ahead of the parser, so that bad bytes get their own message instead of a JSON
    // error.
    if (!utils::is_valid_utf8(*bytes)) {
        LOG_ERROR(kTarget, "Failed to convert manifest buffer to string: {}", "invalid utf-8 sequence");
        return Err(AppError::other("Manifest content is not valid UTF-8: invalid utf-8 sequence"));
    }
    auto index = read_index(*bytes);
    if (!index) {
        LOG_ERROR(kTarget, "Failed to parse modrinth.index.json: {}", index.error().message());
        return Err(index.error());
    }
    LOG_INFO(kTarget, "Parsed manifest for pack: '{}'", index->name);
    // This iterator points into index->dependencies, so its last use has to come before the index
    // is moved out at the end.
    const auto game = index->dependencies.find("minecraft");
    if (game == index->dependencies.end()) {
        LOG_ERROR(kTarget, "Manifest for '{}' missing Minecraft dependency", index->name);
        return Err(AppError::other("Missing Minecraft dependency in manifest"));
    }
    const auto [loader, loader_version] = determine_loader_from_dependencies(index->dependencies);
    // The versions name folders and files of the install: refused unless plainly safe.
    TRY(utils::import_safety::check_pack_versions(game->second, loader_version));
    LOG_INFO(kTarget, "Determined requirements: MC={}, Loader={}, LoaderVersion={}", game->second, loader,
             loader_version ? fmt::format("Some({})", base::debug_quoted(*loader_version)) : std::string("None"));
    return std::move(*index);
}

// Makes two passes over the hashes: first those the lookup knows, then those it does not, so the
// manifest-only mods come last in the result. Unusable entries are logged and left out; the call
// fails only for a missing Minecraft dependency or a failed lookup.
Result<std::vector<MrpackMod>> resolve_manifest_files(const ModrinthIndex& index, const HashLookup& lookup) {
    const auto [loader, loader_version] = determine_loader_from_dependencies(index.dependencies);
    LOG_INFO(kTarget, "Resolving {} files from manifest '{}' against Modrinth API (Determined Loader: {})...",
             index.files.size(), index.name, loader);
    // Repeats the test of process_mrpack, because an index can also come straight from read_index.
    if (!index.dependencies.contains("minecraft")) {
        LOG_ERROR(kTarget, "Manifest for '{}' missing Minecraft dependency", index.name);
        return Err(AppError::other("Missing Minecraft dependency in manifest"));
    }
    std::vector<std::string> hashes;
    // The pointers lead into index.files, which stays unchanged for the whole call.
    std::unordered_map<std::string, const ModrinthIndexFile*> by_hash;
    for (const auto& file : index.files) {
        if (!is_needed_on_client(file)) continue;
        if (!is_mod_path(file.path)) {
            LOG_DEBUG(kTarget, "Skipping non-mod manifest file in mod resolution: {}", file.path);
            continue;
        }
        const auto sha1 = file.hashes.find("sha1");
        if (sha1 == file.hashes.end()) {
            LOG_WARN(kTarget, "No sha1 hash found for file: {}. Cannot resolve.", file.path);
            continue;
        }
        if (sha1->second.size() != 40) {
            LOG_WARN(kTarget, "Invalid sha1 hash found for {}: {}", file.path, sha1->second);
            continue;
        }
        // The platform and the cache key hashes in lower case.
        const std::string hash = utils::to_lowercase(sha1->second);
        // Two entries with the same hash give one mod: its place comes from the first entry, while
        // the path and downloads come from the last, which overwrites the map value.
        if (!by_hash.contains(hash)) hashes.push_back(hash);
        by_hash[hash] = &file;
    }
    // Returns before the lookup, so a pack without mods makes no request.
    if (hashes.empty()) {
        LOG_INFO(kTarget, "No valid sha1 hashes found for client files. No mods to resolve.");
        return std::vector<MrpackMod>{};
    }
    LOG_INFO(kTarget, "Looking up Modrinth info for {} sha1 hashes...", hashes.size());
    auto versions = lookup ? lookup(hashes) : api_lookup(hashes);
    if (!versions) {
        LOG_ERROR(kTarget, "Failed to get version info by hashes: {}", versions.error().message());
        return Err(versions.error());
    }
    LOG_INFO(kTarget, "[cache-warm] mrpack install resolved {} modrinth versions through the cache", versions->size());

    // The suffix in the pack's path, not the API's file name, decides whether a mod starts
    // switched off.
    const auto disabled = [](const std::string& path) { return path.ends_with(".disabled"); };
    std::vector<MrpackMod> mods;
    std::size_t from_manifest = 0;
    // Answer order is not fixed: the mods follow the index's order.
    for (const auto& hash : hashes) {
        const ModrinthIndexFile& entry = *by_hash.at(hash);
        const auto found = versions->find(hash);
        // Hashes without an answer are left to the second pass below.
        if (found == versions->end()) continue;
        const auto& version = found->second;
        const auto* file = chosen_file(version);
        if (!file) {
            LOG_ERROR(kTarget,
                      "Could not find primary file details in API response for version {} (from hash {}). Cannot "
                      "create Mod.",
                      version.id, hash);
            continue;
        }
        // The lookup finds a version by the hash of one of its files, but chosen_file may pick
        // another file of that version. Without this test a mod could pair one file's name and URL
        // with another file's hash. The second pass does not pick such an entry up again, since
        // its hash is known.
        if (!file->hashes.sha1 || utils::to_lowercase(*file->hashes.sha1) != hash) {
            LOG_WARN(kTarget, "SHA1 hash mismatch for file {} (Manifest: {}, API: {}). Skipping.", entry.path, hash,
                     file->hashes.sha1.value_or("None"));
            continue;
        }
        std::string url;
        // Looks at the first listed download only. With none listed, or with a host that is not
        // allowed, the URL of the file just matched by hash is used.
        if (entry.downloads.empty()) {
            LOG_WARN(kTarget, "Missing download URL in manifest for file: {}. Using API URL as fallback.", entry.path);
            url = file->url;
        } else if (!modrinth::is_whitelisted_modpack_url(entry.downloads.front())) {
            // The jar is known by its hash: fetched from Modrinth's own address, not the pack's.
            LOG_WARN(kTarget, "Manifest file {} names a download host that is not allowed; using Modrinth's URL.",
                     entry.path);
            url = file->url;
        } else {
            url = entry.downloads.front();
        }
        MrpackMod mod;
        mod.project_id = version.project_id;
        mod.version_id = version.id;
        mod.file_name = file->filename;
        mod.download_url = std::move(url);
        mod.sha1 = hash;
        mod.modpack_origin = "modrinth:" + version.project_id;
        mod.display_name = version.name;
        mod.version = version.version_number;
        mod.enabled = !disabled(entry.path);
        LOG_INFO(kTarget, "Prepared Mod struct for: {} (Enabled: {}, Loader: {})", mod.display_name, mod.enabled, loader);
        mods.push_back(std::move(mod));
    }
    // These entries have no API record, so there is no other URL to fall back on: a missing or
    // disallowed download means that the entry is left out.
    for (const auto& hash : hashes) {
        if (versions->contains(hash)) continue;
        const ModrinthIndexFile& entry = *by_hash.at(hash);
        if (entry.downloads.empty()) {
            LOG_WARN(kTarget, "Manifest file {} is unknown to the API and lists no download URL. Skipping.", entry.path);
            continue;
        }
        const std::string& url = entry.downloads.front();
        if (!modrinth::is_whitelisted_modpack_url(url)) {
            LOG_WARN(kTarget, "Manifest file {} downloads from {}, which is not a host Modrinth allows for modpacks. Skipping.",
                     entry.path, url);
            continue;
        }
        LOG_WARN(kTarget, "Manifest file {} is unknown to the Modrinth API (delisted?); installing it from the manifest instead.",
                 entry.path);
        const std::string name = base_name(entry.path);
        MrpackMod mod;
        mod.download_url = url;
        mod.sha1 = hash;
        // Taken over only as 128 hex digits, the length of a 64-byte digest; otherwise the field
        // stays at its default and the SHA-1 set above remains.
        if (const auto sha512 = entry.hashes.find("sha512");
            sha512 != entry.hashes.end() && sha512->second.size() == 128 && base::is_hex_text(sha512->second))
            mod.sha512 = utils::to_lowercase(sha512->second);
        mod.modpack_origin = "modrinth:manifest";
        // The display name keeps the switched-off suffix, while the stored file name loses its
        // last 9 characters, the length of ".disabled": "a.jar.disabled" with 14 characters
        // becomes "a.jar" with 5.
        mod.display_name = name;
        mod.enabled = !disabled(entry.path);
        // The file name the profile stores: without the switched-off suffix, sanitised.
        mod.file_name = sanitize(disabled(name) ? name.substr(0, name.size() - 9) : name);
        // With no API record, the ids can only be read from the URL. A URL that yields none marks
        // the mod as a plain download.
        if (auto ids = modrinth::ids_from_cdn_url(url)) {
            mod.project_id = ids->first;
            mod.version_id = ids->second;
        } else {
            mod.plain_url = true;
        }
        mods.push_back(std::move(mod));
        ++from_manifest;
    }
    LOG_INFO(kTarget, "Successfully resolved {} mods from the manifest ({} straight from manifest URLs).", mods.size(),
             from_manifest);
    return mods;
}

// Makes sure of the game folder before opening the archive, so a folder problem ends the call
// before any entry is planned.
Result<void> extract_mrpack_overrides(const fs::path& archive, const fs::path& game_dir, const OverrideOptions& options) {
    TRY(px::ensure_game_folder(game_dir, kTarget));
    auto z = px::open_zip(archive);
    if (!z) {
        if (z.error().io) {
            LOG_ERROR(kTarget, "Failed to open mrpack file for listing {}: {}", archive.string(), z.error().text);
            return Err(AppError::io_errno(z.error().err, archive.string()));
        }
        LOG_ERROR(kTarget, "Failed to read mrpack as ZIP for listing: {}", z.error().text);
        return Err(AppError::other(fmt::format("Failed to read mrpack zip for listing: {}", z.error().text)));
    }
    LOG_INFO(kTarget, "Found {} entries in the zip archive. Preparing concurrent streaming for overrides...",
             px::entry_count(z->get()));
    // "client-overrides/" wins over "overrides/" for the same target.
    const px::OverridePlan plan = px::plan_overrides(
        z->get(), {kTarget, {"overrides/", "client-overrides/"}, [](std::string_view rest) { return override_entry_path(rest); }});
    px::ExtractHooks hooks;
    hooks.log_target = kTarget;
    hooks.semaphore = options.semaphore;
    // The progress hook captures this and options by reference, so both must live until
    // extract_overrides has returned.
    const std::size_t total = plan.files;
    // Adapts the caller's two-argument callback to a hook that reports only the done count.
    // Without a callback the hook stays unset.
    if (options.on_file_done) hooks.on_file_done = [&](std::size_t done) { options.on_file_done(done, total); };
    // The archive handle is moved away here, which is why the entry count and the plan are taken
    // from it beforehand.
    TRY(px::extract_overrides(std::move(*z), plan.jobs, game_dir, hooks));
    LOG_INFO(kTarget, "Finished all concurrent streaming tasks for overrides into {}.", game_dir.string());
    return {};
}

// Selects the downloads first and runs them afterwards. An unusable entry is skipped with a
// warning, but a download that fails makes the whole call fail.
Result<void> download_manifest_content_files(const ModrinthIndex& index, const fs::path& game_dir,
                                             std::size_t concurrency) {
    struct Job {
        // Points into index.files, so the index must outlive the jobs.
        const ModrinthIndexFile* file;
        fs::path target;
        std::string sha1;
    };
    std::vector<Job> jobs;
    for (const auto& file : index.files) {
        // The counterpart of the filter in resolve_manifest_files: entries under mods/ are left to
        // that function.
        if (!is_needed_on_client(file) || is_mod_path(file.path)) continue;
        const auto relative = sanitize_manifest_relative_path(file.path);
        if (!relative) {
            LOG_WARN(kTarget, "Skipping manifest content file with unsafe/empty path: {}", file.path);
            continue;
        }
        const fs::path target = game_dir / *relative;
        if (file.downloads.empty()) {
            LOG_WARN(kTarget, "Manifest content file '{}' has no download URL. Skipping.", file.path);
            continue;
        }
        const std::string& url = file.downloads.front();
        // Unlike a mod, a content file is not looked up by hash here, so there is no replacement
        // URL for a host that is not allowed.
        if (!modrinth::is_whitelisted_modpack_url(url)) {
            LOG_WARN(kTarget, "Manifest file {} downloads from {}, which is not a host Modrinth allows for modpacks. Skipping.",
                     file.path, url);
            continue;
        }
        const auto sha1 = file.hashes.find("sha1");
        // A malformed hash is treated like a missing one, so a queued job has 40 hex digits for
        // the download to check against.
        if (sha1 == file.hashes.end() || !is_hex40(sha1->second)) {
            LOG_WARN(kTarget, "Manifest content file '{}' has no sha1 hash. Skipping.", file.path);
            continue;
        }
        // Two kinds of refusal: an error ends the whole call through TRY, while a false value
        // skips just this entry.
        if (!TRY(px::prepare_target(game_dir, fs::path(*relative), kTarget))) continue;
        jobs.push_back(Job{&file, target, sha1->second});
    }
    // Leaves before a batch is opened, so a pack without content files costs no space check or
    // flush.
    if (jobs.empty()) return {};

    // One batch: one space check of the declared total, one flush at the end.
    namespace du = utils::download_utils;
    const auto batch = TRY(du::DownloadBatch::open(game_dir));
    // Declared sizes are announced for all jobs before the first download starts, because the
    // space check needs their sum.
    for (const auto& job : jobs) batch->expect_bytes(job.file->fileSize);
    auto outcomes = utils::run_bounded(jobs.size(), concurrency, [&](std::size_t i) -> Result<void> {
        const Job& job = jobs[i];
        LOG_INFO(kTarget, "Downloading manifest content file '{}' -> {}", job.file->path, job.target.string());
        du::DownloadConfig config = du::DownloadConfig{}.with_sha1(job.sha1);
        // A size of 0 is taken as not declared; passing it on would demand an empty file.
        if (job.file->fileSize > 0) config.expected_size = job.file->fileSize;
        config.batch = batch;
        return du::DownloadUtils::download_file(job.file->downloads.front(), job.target, std::move(config));
    });
    // Runs before the outcomes are examined, so files that did arrive are committed even when
    // another download failed. A commit error is returned ahead of a download error.
    TRY(batch->commit());
    // Sorted by job number, so the reported error does not depend on which task finished first: if
    // jobs 5 and 2 both failed, job 2's error is returned.
    std::sort(outcomes.begin(), outcomes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [i, r] : outcomes)
        if (!r) return Err(std::move(r.error()));
    return {};
}

}  // namespace integrations::mrpack
