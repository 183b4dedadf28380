/*
 * Turns a CurseForge modpack archive into a new profile. The download entry point checks the
 * address, fetches the archive into a temporary folder, compares it with the platform's file
 * record and hands it to the import. The import builds a Profile in memory from manifest.json,
 * resolves the required files to mod entries, claims an instance folder, unpacks the overrides,
 * downloads resource, shader and data packs, and saves the profile last. A failure between claim
 * and save sends the folder to the trash. Download and import share one progress scale from 0 to
 * 1.
 */
#include "commands/curseforge_modpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/debug_text.hpp"
#include "commands/pack_import_steps.hpp"
#include "commands/path_commands.hpp"
#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/mrpack.hpp"
#include "state/event_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/url_policy.hpp"
#include "utils/pack_extract.hpp"
#include "utils/path_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/system_info.hpp"
#include "utils/text_case.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::curseforge_modpack {

namespace {

namespace fs = std::filesystem;
namespace cf = integrations::curseforge;
namespace hc = utils::http_client;
using state::profile_state::Mod;
using state::profile_state::ModSource;
using state::profile_state::Profile;

constexpr std::string_view kTarget = cf::kLogTarget;

std::string sanitize(std::string_view name) { return state::profile_state::sanitize_file_name(name); }

// Wall clock time, used to make up a folder name when the pack's own name leaves nothing usable.
std::int64_t epoch_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void report(const std::optional<base::Uuid>& event_id, double progress, std::string message) {
    pack_import_steps::send_import_progress(event_id, progress, std::move(message));
}

// True for projects that are downloaded as plain files into a pack folder; these must not become
// mod entries as well.
bool is_content_class(std::optional<std::uint32_t> class_id) { return curseforge_content_subfolder(class_id).has_value(); }

// The required files of a manifest: project ids in order (repeats kept) and project -> file id
// (a later entry of a project wins).
struct RequiredFiles {
    std::vector<std::uint32_t> project_ids;
    std::map<std::uint32_t, std::uint32_t> file_of;
};

// Entries marked as not required are dropped here, so no later step sees them. Two required
// entries for project 10 with files 1 and 2 give project_ids {10, 10} and file_of {10: 2}.
RequiredFiles required_files(const CurseForgeManifest& manifest) {
    RequiredFiles out;
    for (const auto& f : manifest.files) {
        if (!f.required) continue;
        out.project_ids.push_back(f.projectID);
        out.file_of[f.projectID] = f.fileID;
    }
    return out;
}

// Empty text counts as blank, since all_of holds for an empty range. The range from tab to
// carriage return covers the ASCII line and tab characters without depending on the locale.
bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

using utils::pack_extract::open_zip;
using utils::pack_extract::raw_name;
using utils::pack_extract::ZipFileHandle;

// What the per-file extraction hook needs for its reports. The hook holds it through a shared_ptr,
// so copies of the hook share one throttle and the data outlives the function that set it up.
struct ExtractionProgress {
    std::size_t total = 0;
    state::ProgressThrottle throttle{std::chrono::milliseconds(100)};
    std::optional<base::Uuid> event_id;
    // Extraction reports start + span * done / total, so these two place it within the progress of
    // the whole install.
    double start = 0;
    double span = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Decisions

std::pair<ModLoader, std::optional<std::string>> determine_loader_from_curseforge_loaders(
    const std::vector<CurseForgeModLoader>& loaders, const std::optional<std::string>& game_version) {
    // A manifest without loaders describes a plain game, which is a valid pack and not an error.
    if (loaders.empty()) return {ModLoader::Vanilla, std::nullopt};
    // The first loader flagged primary wins, and a missing flag counts as false. When none is
    // flagged the first in the list is taken, so a non-empty list gives a choice in either case.
    auto chosen = std::find_if(loaders.begin(), loaders.end(), [](const auto& l) { return l.primary.value_or(false); });
    if (chosen == loaders.end()) chosen = loaders.begin();
    return {determine_loader_from_curseforge_string(chosen->id), extract_loader_version(chosen->id, game_version)};
}

// Searches anywhere in the lower-cased id, so "Forge-47.2.0" is recognised too. Unknown text falls
// back to Vanilla without an error.
ModLoader determine_loader_from_curseforge_string(std::string_view id) {
    const std::string lower = utils::to_lowercase(id);
    // Has to be tested before "forge", which is contained in "neoforge": the other way round
    // "neoforge-20.4.80" would be taken for Forge.
    if (lower.find("neoforge") != std::string::npos) return ModLoader::NeoForge;
    if (lower.find("fabric") != std::string::npos) return ModLoader::Fabric;
    if (lower.find("quilt") != std::string::npos) return ModLoader::Quilt;
    if (lower.find("forge") != std::string::npos) return ModLoader::Forge;
    return ModLoader::Vanilla;
}

// Strips the loader name, the dashes, an optional "loader-" and an optional game version from the
// front, and answers what is left. For game version 1.20.1, "forge-1.20.1-47.2.0" gives "47.2.0";
// "fabric-loader-0.15.0" gives "0.15.0". The name must stand at the very start here, so an id can
// yield a loader type and still no version.
std::optional<std::string> extract_loader_version(std::string_view id, const std::optional<std::string>& game_version) {
    const std::string lower = utils::to_lowercase(id);
    std::optional<std::size_t> prefix;
    for (std::string_view name : {"neoforge", "fabric", "quilt", "forge"})
        if (lower.starts_with(name)) {
            prefix = name.size();
            break;
        }
    // Lower-casing keeps these ASCII prefixes at the same byte length in the original.
    if (!prefix || *prefix > id.size()) return std::nullopt;
    // The cut is made in the original text and not in the lower-cased copy, so the version keeps
    // its own spelling.
    std::string_view rest = id.substr(*prefix);
    while (rest.starts_with('-')) rest.remove_prefix(1);
    if (rest.starts_with("loader-")) rest.remove_prefix(7);
    if (game_version) {
        const std::string with_dash = *game_version + "-";
        // The size test removes the game version only when something follows it, so this step
        // cannot empty the text.
        if (rest.starts_with(with_dash) && rest.size() > with_dash.size()) rest.remove_prefix(with_dash.size());
    }
    // An id that is just a loader name, such as "forge", has no version. The caller stores none in
    // that case, not an empty string.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

// Kept apart from the RAM query so that the result depends on the two arguments alone. With a
// total of 16384 MB, a recommendation of 6144 is used as it is; with a total of 8192 a
// recommendation of 12288 becomes 6144, which is the total less 2048.
MemorySettings memory_settings_for(std::optional<std::uint64_t> recommended_mb, std::uint64_t total_mb) {
    std::uint64_t value = 0;
    if (recommended_mb) {
        const std::uint64_t r = *recommended_mb;
        LOG_INFO(kTarget, "CurseForge pack recommends {} MB RAM", r);
        // Amounts are unsigned, so the comparison has to come before the subtraction: a total
        // below 2048 would otherwise wrap round to an enormous value and let every recommendation
        // through.
        const std::uint64_t available = total_mb >= 2048 ? total_mb - 2048 : 0;
        if (r <= available) {
            // The recommendation is held between 1 GiB and 16 GiB even when the machine has more
            // to give.
            value = std::clamp<std::uint64_t>(r, 1024, 16384);
            LOG_INFO(kTarget, "Using recommended RAM settings: {} MB", value);
        } else {
            LOG_WARN(kTarget,
                     "Recommended RAM ({} MB) exceeds available system RAM ({} MB after reserving 2GB for system). "
                     "Using adjusted amount instead.",
                     r, available);
            // The lower bound still applies when little or nothing is left: a total of 2048 MB
            // leaves 0 available and gives 1024.
            value = std::clamp<std::uint64_t>(available, 1024, 16384);
        }
    } else {
        LOG_INFO(kTarget, "No recommended RAM specified in CurseForge pack, using defaults");
        // Half the RAM, held between 3048 and 4096 MB: a total of 7000 gives 3500, 16384 gives
        // 4096, and 4096 gives 3048.
        value = std::clamp<std::uint64_t>(total_mb / 2, 3048, 4096);
    }
    const auto v = static_cast<std::uint32_t>(value);
    // One value fills both fields, so they are equal for every imported pack.
    return MemorySettings{v, v};
}

MemorySettings determine_memory_settings(std::optional<std::uint64_t> recommended_mb) {
    const std::uint64_t total = utils::system_info::total_ram_mb();
    LOG_INFO(kTarget, "System RAM detected: {} MB", total);
    return memory_settings_for(recommended_mb, total);
}

// This table decides which of two ways a project takes. Mod resolution skips each class that has a
// folder here and the content download takes just those, so adding a case moves that class from
// the mod entries to the files on disk. An absent or unknown class is treated as a mod.
std::optional<std::string_view> curseforge_content_subfolder(std::optional<std::uint32_t> class_id) {
    if (!class_id) return std::nullopt;
    switch (*class_id) {
        case 12: return "resourcepacks";
        case 6552: return "shaderpacks";
        case 6945: return "datapacks";
        default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------
// Step 1: the manifest and the prepared profile

Result<CurseForgeManifest> read_manifest_from_zip(const fs::path& archive) {
    // Adds a closing log line with the archive's path to the more specific one written at the
    // place of failure.
    auto fail = [&](AppError e) -> Result<CurseForgeManifest> {
        LOG_ERROR(kTarget, "Failed to read CurseForge manifest from ZIP {}: {}", archive.string(), e.message());
        return Err(std::move(e));
    };
    auto z = open_zip(archive);
    if (!z) {
        // A file that cannot be opened keeps its errno in the error, while a file that opens but
        // is no readable ZIP is reported with the library's text.
        if (z.error().io) {
            LOG_ERROR(kTarget, "Failed to open pack file {}: {}", archive.string(), z.error().text);
            return fail(AppError::io_errno(z.error().err, archive.string()));
        }
        LOG_ERROR(kTarget, "Failed to read pack as ZIP: {}", z.error().text);
        return fail(AppError::other(fmt::format("Failed to read pack zip: {}", z.error().text)));
    }
    const zip_int64_t count = zip_get_num_entries(z->get(), 0);
    // The whole entry name must match, so a manifest.json inside a subfolder is not picked up, and
    // the first match ends the search. An empty archive, or a negative count from libzip, skips
    // the loop and ends in the "not found" error.
    std::optional<zip_uint64_t> index;
    for (zip_int64_t i = 0; i < count && !index; ++i)
        if (raw_name(z->get(), static_cast<zip_uint64_t>(i)) == "manifest.json") index = static_cast<zip_uint64_t>(i);
    if (!index) {
        LOG_ERROR(kTarget, "manifest.json not found in pack: {}", archive.string());
        return fail(AppError::other("manifest.json not found in pack"));
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // Turns away an oversized manifest before decompressing it. ZIP_STAT_SIZE says whether libzip
    // filled in the size at all; without it the check is passed over and the limit in the read
    // loop applies.
    if (zip_stat_index(z->get(), *index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kMaxManifestBytes) {
        LOG_ERROR(kTarget, "Failed to get entry reader for manifest: {}", "larger than 8 MiB");
        return fail(AppError::other("Failed to read manifest entry: larger than 8 MiB"));
    }
    // Declared after the archive handle and therefore closed before it, as an open entry depends
    // on its archive.
    ZipFileHandle entry(zip_fopen_index(z->get(), *index, 0));
    if (!entry) {
        const std::string why = zip_error_strerror(zip_get_error(z->get()));
        LOG_ERROR(kTarget, "Failed to get entry reader for manifest: {}", why);
        return fail(AppError::other(fmt::format("Failed to read manifest entry: {}", why)));
    }
    std::string text;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // zip_fread gives the number of bytes read, 0 at the end of the entry and a negative value
        // on failure, hence the sign test before the cast to an unsigned size.
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            const std::string why = zip_file_strerror(entry.get());
            LOG_ERROR(kTarget, "Failed to read manifest content from ZIP: {}", why);
            return fail(AppError::io_message(why));
        }
        if (n == 0) break;
        // The declared size is not trusted: the read stops past the limit too.
        if (text.size() + static_cast<std::size_t>(n) > kMaxManifestBytes) {
            LOG_ERROR(kTarget, "Failed to get entry reader for manifest: {}", "larger than 8 MiB");
            return fail(AppError::other("Failed to read manifest entry: larger than 8 MiB"));
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // Checked on the complete text, because a multi-byte character may be split between two reads.
    if (!utils::is_valid_utf8(text)) {
        LOG_ERROR(kTarget, "Failed to convert manifest content to UTF-8: {}", "invalid utf-8 sequence");
        return fail(AppError::other("Invalid UTF-8 in manifest: invalid utf-8 sequence"));
    }
    auto manifest = cf::read_manifest(text);
    if (!manifest) {
        const std::string why = jr::reader_message(manifest.error());
        LOG_ERROR(kTarget, "Failed to parse CurseForge manifest: {}", why);
        return Err(AppError::json(why));
    }
    return std::move(*manifest);
}

// Builds the profile in memory and keeps the manifest beside it, since the later steps still need
// its file list and overrides folder. It writes nothing to disk, so a failure here needs no
// clean-up.
Result<PreparedPack> process_curseforge_pack_from_zip(const fs::path& archive) {
    LOG_INFO(kTarget, "Processing CurseForge manifest from ZIP file: {}", archive.string());
    auto manifest = TRY(read_manifest_from_zip(archive));
    LOG_INFO(kTarget, "Parsed CurseForge manifest for pack: '{}'", manifest.name);
    const auto [loader, loader_version] =
        determine_loader_from_curseforge_loaders(manifest.minecraft.modLoaders, manifest.minecraft.version);
    LOG_INFO(kTarget, "Determined requirements: MC={}, Loader={}, LoaderVersion={}", manifest.minecraft.version,
             state::profile_state::debug_name(loader),
             loader_version ? fmt::format("Some({})", base::debug_quoted(*loader_version)) : std::string("None"));

    Profile profile;
    profile.id = base::Uuid::new_v4();
    profile.name = manifest.name;
    // The folder name comes from the pack's name, which may contain characters a path cannot hold.
    // A name with nothing left after cleaning gets a time-based one, because an empty path would
    // name no folder of its own.
    profile.path = sanitize(manifest.name);
    if (profile.path.empty()) profile.path = fmt::format("imported-pack-{}", epoch_millis());
    profile.game_version = manifest.minecraft.version;
    profile.loader = loader;
    profile.loader_version = loader_version;
    profile.created = utils::Instant::now();
    profile.settings.memory = determine_memory_settings(manifest.minecraft.recommendedRam);
    profile.group = "MODPACKS";
    profile.description = manifest.description;
    LOG_INFO(kTarget, "Prepared potential profile object for '{}'", profile.name);
    return PreparedPack{std::move(profile), std::move(manifest)};
}

// ---------------------------------------------------------------------------------------
// Step 2: the required files as mod entries

Result<std::vector<Mod>> resolve_curseforge_manifest_files(const CurseForgeManifest& manifest) {
    LOG_INFO(kTarget, "Resolving {} files from CurseForge manifest '{}' against CurseForge API...",
             manifest.files.size(), manifest.name);
    const auto required = required_files(manifest);
    if (required.project_ids.empty()) {
        LOG_INFO(kTarget, "No required files found in CurseForge manifest.");
        return std::vector<Mod>{};
    }
    LOG_INFO(kTarget, "Getting mod information for {} projects...", required.project_ids.size());
    const auto projects = TRY(cf::get_mods_by_ids(required.project_ids, std::nullopt));
    LOG_INFO(kTarget, "Received mod information for {} projects.", projects.size());
    // Seeding the cache is optional: without a state or a cache manager the resolution goes on
    // with the projects it already holds.
    if (auto state = state::State::try_get(); state && state->content_cache_manager) {
        LOG_INFO(kTarget, "[cache-warm] CF modpack install seeding {} curseforge mods into cache", projects.size());
        state->content_cache_manager->put_curseforge_mods(projects);
    }

    std::vector<std::uint32_t> file_ids;
    // Walks the map and not the id list, so a project listed twice asks for one file, the one from
    // its last entry.
    for (const auto& [project, file] : required.file_of) file_ids.push_back(file);
    if (file_ids.empty()) {
        LOG_INFO(kTarget, "No file IDs found to fetch.");
        return std::vector<Mod>{};
    }
    LOG_INFO(kTarget, "Bulk fetching {} file details...", file_ids.size());
    auto files = cf::get_files_by_ids(file_ids);
    if (!files) {
        LOG_ERROR(kTarget, "Failed to bulk fetch file details: {}", files.error().message());
        return Err(files.error());
    }
    LOG_INFO(kTarget, "Successfully retrieved {} file details", files->size());
    // Holds pointers into the file response, which therefore must stay alive and unchanged until
    // the loop below is done. For a repeated id emplace keeps the first record.
    std::map<std::uint32_t, const cf::CurseForgeFile*> by_id;
    for (const auto& f : *files) by_id.emplace(f.id, &f);

    // One loader is worked out for the whole pack and written to every mod; it does not come from
    // the individual files.
    const auto loader = determine_loader_from_curseforge_loaders(manifest.minecraft.modLoaders,
                                                                 manifest.minecraft.version).first;
    std::vector<Mod> mods;
    for (const auto& project : projects) {
        if (is_content_class(project.classId)) {
            LOG_DEBUG(kTarget, "Skipping non-mod CurseForge project '{}' (classId {}) in mod resolution", project.name,
                      *project.classId);
            continue;
        }
        const auto file_id = required.file_of.find(project.id);
        // A project in the response that the manifest does not require has no file to install and
        // is passed over.
        if (file_id == required.file_of.end()) continue;
        const auto found = by_id.find(file_id->second);
        if (found == by_id.end()) {
            LOG_ERROR(kTarget, "File details not found for file ID {} in bulk response", file_id->second);
            continue;
        }
        const cf::CurseForgeFile& file = *found->second;
        Mod mod;
        mod.id = base::Uuid::new_v4();
        mod.source.value = ModSource::CurseForge{std::to_string(project.id), std::to_string(file.id), file.fileName,
                                                 file.downloadUrl, file.sha1(), file.fileFingerprint};
        // CurseForge gives no address for projects that forbid other launchers to download them:
        // such a mod would fail every launch, so it is kept switched off for the user to fetch.
        mod.enabled = !is_blank(file.downloadUrl);
        if (!mod.enabled)
            LOG_WARN(kTarget, "No download address for {}: added disabled, download it by hand", project.name);
        mod.display_name = project.name;
        mod.version = file.displayName;
        // The pack's game version is recorded here, not the list of versions the file itself
        // supports.
        mod.game_versions = std::vector<std::string>{manifest.minecraft.version};
        mod.associated_loader = loader;
        // Ties the entry to the exact project and file it came from: project 123 with file 456
        // gives "curseforge:123:456".
        mod.modpack_origin = fmt::format("curseforge:{}:{}", project.id, file.id);
        mod.updates_enabled = false;
        LOG_INFO(kTarget, "Prepared Mod struct for: {} (Enabled: {}, Loader: {})", mod.display_name.value_or("Unknown"),
                 mod.enabled, state::profile_state::debug_name(loader));
        mods.push_back(std::move(mod));
    }
    LOG_INFO(kTarget, "Successfully resolved {} mods from the CurseForge manifest.", mods.size());
    return mods;
}

// ---------------------------------------------------------------------------------------
// Step 3: the overrides

Result<void> extract_curseforge_overrides(const fs::path& archive, const CurseForgeManifest& manifest,
                                          const Profile& profile, std::optional<base::Uuid> event_id,
                                          double progress_start, double progress_span) {
    const std::string overrides = manifest.overrides_folder();
    LOG_INFO(kTarget,
             "Extracting overrides for profile '{}' from CurseForge pack {} using concurrent streaming (overrides dir: "
             "'{}')...",
             profile.name, archive.string(), overrides);
    const fs::path game_dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    return extract_overrides_into(archive, overrides, game_dir, profile.name, event_id, progress_start, progress_span);
}

// Plans first and writes afterwards: the archive's entries are listed and filtered before the
// first file is extracted.
Result<void> extract_overrides_into(const fs::path& archive, const std::string& overrides_folder,
                                    const fs::path& game_dir, std::string_view profile_name,
                                    std::optional<base::Uuid> event_id, double progress_start, double progress_span) {
    TRY(utils::pack_extract::ensure_game_folder(game_dir, kTarget));

    auto z = open_zip(archive);
    if (!z) {
        if (z.error().io) {
            LOG_ERROR(kTarget, "Failed to open CurseForge pack file for listing {}: {}", archive.string(), z.error().text);
            return Err(AppError::io_errno(z.error().err, archive.string()));
        }
        LOG_ERROR(kTarget, "Failed to read CurseForge pack as ZIP for listing: {}", z.error().text);
        return Err(AppError::other(fmt::format("Failed to read CurseForge pack zip for listing: {}", z.error().text)));
    }
    LOG_INFO(kTarget, "Found {} entries in the CurseForge pack archive. Preparing concurrent streaming for overrides...",
             utils::pack_extract::entry_count(z->get()));
    // The trailing slash makes the prefix match a whole folder, so with "overrides" an entry under
    // "overrides-old/" is not taken. The callback receives what follows the prefix and decides on
    // the path within the game folder.
    const auto plan = utils::pack_extract::plan_overrides(
        z->get(), {kTarget, {overrides_folder + "/"},
                   [](std::string_view rest) { return integrations::mrpack::override_entry_path(rest); }});
    const auto total = plan.files;
    // A pack without overrides is valid, so an empty plan is a success.
    if (plan.jobs.empty()) {
        LOG_INFO(kTarget, "Finished all concurrent streaming tasks for overrides for profile '{}'.", profile_name);
        return {};
    }
    auto progress = std::make_shared<ExtractionProgress>();
    progress->total = total;
    progress->event_id = event_id;
    progress->start = progress_start;
    progress->span = progress_span;
    // try_get and the null semaphore below let the extraction run without a state as well.
    const auto state = state::State::try_get();
    utils::pack_extract::ExtractHooks hooks;
    hooks.log_target = kTarget;
    hooks.semaphore = state ? state->io_semaphore : nullptr;
    hooks.on_file_done = [progress](std::size_t done) {
        // The throttle is asked last, so it is not consulted when nobody listens. The total is
        // tested first because it is the divisor below. With start 0.56 and span 0.36, 50 of 200
        // files give 0.65.
        if (progress->total > 0 && progress->event_id && progress->throttle.should_emit())
            report(progress->event_id,
                   progress->start + progress->span * static_cast<double>(done) / static_cast<double>(progress->total),
                   fmt::format("Extracting files... ({}/{})", done, progress->total));
    };
    // Hands over the archive handle, so z must not be used after this. The jobs were planned from
    // this same archive and belong to it.
    TRY(utils::pack_extract::extract_overrides(std::move(*z), plan.jobs, game_dir, hooks));
    LOG_INFO(kTarget, "Finished all concurrent streaming tasks for overrides for profile '{}'.", profile_name);
    return {};
}

// ---------------------------------------------------------------------------------------
// Step 4: resource, shader and data packs

Result<void> download_curseforge_content_files(const CurseForgeManifest& manifest, const Profile& profile) {
    const fs::path game_dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    return download_content_files_into(manifest, game_dir);
}

// Handles the files that mod resolution skipped. It fetches the projects anew and returns early as
// soon as nothing is left to do, so a pack without such content costs one request and a manifest
// without required files none.
Result<void> download_content_files_into(const CurseForgeManifest& manifest, const fs::path& game_dir) {
    const auto required = required_files(manifest);
    if (required.project_ids.empty()) return {};
    const auto projects = TRY(cf::get_mods_by_ids(required.project_ids, std::nullopt));
    // The pointers refer to elements of projects, which has to outlive this list.
    std::vector<std::pair<const cf::CurseForgeMod*, std::string_view>> kept;
    for (const auto& p : projects)
        if (auto folder = curseforge_content_subfolder(p.classId)) kept.emplace_back(&p, *folder);
    if (kept.empty()) return {};
    std::vector<std::uint32_t> file_ids;
    for (const auto& [p, folder] : kept)
        if (auto it = required.file_of.find(p->id); it != required.file_of.end()) file_ids.push_back(it->second);
    if (file_ids.empty()) return {};
    const auto files = TRY(cf::get_files_by_ids(file_ids));
    std::map<std::uint32_t, const cf::CurseForgeFile*> by_id;
    for (const auto& f : files) by_id.emplace(f.id, &f);

    for (const auto& [project, folder] : kept) {
        const auto file_id = required.file_of.find(project->id);
        if (file_id == required.file_of.end()) continue;
        const auto found = by_id.find(file_id->second);
        if (found == by_id.end()) {
            LOG_WARN(kTarget, "File details not found for CurseForge content '{}' (file {})", project->name,
                     file_id->second);
            continue;
        }
        const cf::CurseForgeFile& file = *found->second;
        // Without an address the file is skipped altogether, whereas a mod in the same position is
        // kept as a disabled entry.
        if (is_blank(file.downloadUrl)) {
            LOG_WARN(kTarget, "CurseForge content '{}' has no download URL (distribution disabled?). Skipping.",
                     project->name);
            continue;
        }
        const std::string name = sanitize(file.fileName);
        if (name.empty()) {
            LOG_WARN(kTarget, "Skipping CurseForge content with empty file name: {}", project->name);
            continue;
        }
        const fs::path target = game_dir / folder / name;
        // A false answer skips this file, an error ends the import. It runs before the download
        // because the target must be ready to be written.
        if (!TRY(utils::pack_extract::prepare_target(game_dir, fs::path(folder) / name, kTarget))) continue;
        LOG_INFO(kTarget, "Downloading CurseForge {} '{}' -> {}", folder, project->name, target.string());
        // The checksum is verified when the record has one. A failed download ends the import;
        // files already written stay in the instance folder, which the import then moves to the
        // trash.
        if (auto sha1 = file.sha1()) TRY(utils::download_utils::DownloadUtils::download_with_sha1(file.downloadUrl, target, *sha1));
        else TRY(utils::download_utils::DownloadUtils::download_simple(file.downloadUrl, target));
    }
    return {};
}

// Errors while deleting are swallowed through the error_code, since a destructor must not throw.
// An empty path stands for no folder and is left alone.
TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

Result<TempFolder> make_temp_folder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
    // mkdtemp needs a writable string ending in six X characters. It replaces them in place and
    // creates the folder, so pattern holds the real path afterwards and two installs at once get
    // different folders.
    if (!::mkdtemp(pattern.data())) {
        const std::string why = utils::file_utils::os_error_text(errno);
        LOG_ERROR(kTarget, "Failed to create temporary directory: {}", why);
        return Err(AppError::other(fmt::format("Failed to create temporary directory: {}", why)));
    }
    TempFolder out;
    out.path = pattern;
    return out;
}

// Asked by the install before its first request, so a refused address leads to no download and no
// temporary folder.
bool is_allowed_pack_url(std::string_view url) { return utils::url_policy::is_secure_or_loopback_url(url); }

// ---------------------------------------------------------------------------------------
// The import

Result<base::Uuid> import_curseforge_pack_as_profile(const fs::path& pack_path, std::optional<std::uint32_t> project_id,
                                                     std::optional<std::uint32_t> file_id, double progress_offset,
                                                     double progress_scale, std::optional<base::Uuid> event_id) {
    LOG_INFO(kTarget, "Importing CurseForge pack from {}", pack_path.string());
    const auto state = state::State::get();
    // Maps the import's own 0 to 1 onto the caller's range. With offset 0.2 and scale 0.8, 0.05
    // becomes 0.24, 0.40 becomes 0.52 and 1.0 stays 1.0.
    auto at = [&](double x) { return x * progress_scale + progress_offset; };

    report(event_id, at(0.05), "Parsing modpack manifest...");
    auto [profile, manifest] = TRY(process_curseforge_pack_from_zip(pack_path));
    LOG_INFO(kTarget, "Successfully processed CurseForge manifest for '{}'.", profile.name);
    report(event_id, at(0.10), fmt::format("Parsed manifest for '{}'", profile.name));

    report(event_id, at(0.15), fmt::format("Resolving {} mods...", manifest.files.size()));
    profile.mods = TRY(resolve_curseforge_manifest_files(manifest));
    LOG_INFO(kTarget, "Successfully resolved {} mods from manifest.", profile.mods.size());
    report(event_id, at(0.40), fmt::format("Resolved {} mods", profile.mods.size()));

    // Both ids are needed to name the pack's origin. An import without them still succeeds, but
    // the profile carries no link to a CurseForge pack.
    if (project_id && file_id) {
        state::profile_state::ModPackInfo info;
        info.source.value = state::profile_state::ModPackSource::CurseForge{*project_id, *file_id};
        profile.modpack_info = std::move(info);
        LOG_INFO(kTarget, "Created ModPackInfo for CurseForge pack");
    } else {
        LOG_WARN(kTarget, "Missing project_id or file_id for CurseForge pack, skipping ModPackInfo creation");
    }

    // Extraction and content download compute their target from the profile again and do not
    // receive this path, so the two must agree from here on.
    const fs::path instance =
        TRY(pack_import_steps::claim_profile_folder(profile, sanitize(profile.name), "imported-curseforge-pack-", kTarget));

    // From here on the folder belongs to this import: a failure moves it to the trash.
    utils::trash_utils::TrashUnlessKept claimed(instance, "profiles");

    report(event_id, at(0.45), "Extracting files...");
    LOG_INFO(kTarget, "Extracting overrides to profile directory: {}", base::debug_quoted(instance.string()));
    // Covers 0.45 to 0.90 of the import, ending exactly where the saving step reports. With offset
    // 0.2 and scale 0.8 that is 0.56 to 0.92.
    if (auto r = extract_curseforge_overrides(pack_path, manifest, profile, event_id, progress_offset + 0.45 * progress_scale,
                                              progress_scale * 0.45);
        !r)
        return Err(r.error());
    LOG_INFO(kTarget, "Successfully extracted overrides.");
    // Works on the files the overrides have just put in place, so it has to follow the extraction.
    TRY(pack_import_steps::move_shipped_jars_to_own_folder(instance, kTarget));
    if (auto r = download_curseforge_content_files(manifest, profile); !r) return Err(r.error());
    LOG_INFO(kTarget, "Successfully downloaded CurseForge manifest content files.");

    report(event_id, at(0.90), "Saving profile...");
    LOG_INFO(kTarget, "Saving the new profile '{}' (ID: {})...", profile.name, profile.id.to_string());
    // The profile is moved away here, so its name and id are logged beforehand and the id below
    // comes from the result.
    auto id = state->profile_manager->create_profile(std::move(profile));
    if (!id) return Err(id.error());
    // Must come after the successful save. Earlier, a failed save would leave a folder that no
    // profile refers to; left out, the trash guard would take the new profile's files.
    claimed.keep();
    LOG_INFO(kTarget, "Successfully created and saved profile with ID: {}", id->to_string());
    report(event_id, at(1.0), "Import complete!");
    return *id;
}

// ---------------------------------------------------------------------------------------
// Download and install

std::string local_pack_file_name(std::string_view file_name) {
    // Only the last component, so the file stays inside its temporary folder.
    if (const auto slash = file_name.find_last_of("/\\"); slash != std::string_view::npos)
        file_name = file_name.substr(slash + 1);
    // "packs/My Pack" gives "My Pack.zip", provided cleaning leaves the name alone, and a name
    // that ends up empty gives "modpack.zip". The suffix test is case-sensitive, so "a.ZIP"
    // becomes "a.ZIP.zip"; this name is used just for the temporary file and the log.
    std::string name = sanitize(file_name);
    if (name.empty()) name = "modpack";
    if (!name.ends_with(".zip")) name += ".zip";
    return name;
}

namespace {

constexpr std::string_view kRecordMismatch = "Failed to download CurseForge modpack: file does not match CurseForge's record";

// Downloads first and compares afterwards: the length must equal the record's, and the SHA-1 too
// when one is listed. The caller must not open the archive unless this succeeds.
Result<void> download_pack(const std::string& url, const fs::path& target, const cf::CurseForgeFile& record,
                           std::optional<base::Uuid> event_id) {
    const pack_import_steps::PackDownloadTexts texts{"Failed to download CurseForge modpack",
                                                     "Failed to read CurseForge modpack bytes",
                                                     "Failed to sync CurseForge pack file", kRecordMismatch};
    const auto got = TRY(pack_import_steps::download_pack_file(url, target, record.fileLength,
                                                               utils::hash_utils::Algorithm::Sha1, event_id, texts,
                                                               kTarget));
    const auto sha1 = record.sha1();
    if (!sha1) LOG_WARN(kTarget, "CurseForge lists no SHA-1 for file {}: only its size is checked", record.id);
    // The digests are compared as text, so the record's SHA-1 is lower-cased first; capital hex
    // digits would otherwise count as a mismatch.
    if (got.length != record.fileLength || (sha1 && utils::to_lowercase(*sha1) != got.digest))
        return Err(AppError::download(std::string(kRecordMismatch)));
    return {};
}

}  // namespace

Result<base::Uuid> download_and_install_curseforge_modpack(std::uint32_t project_id, std::uint32_t file_id,
                                                           const std::string& file_name,
                                                           const std::string& download_url,
                                                           const std::optional<std::string>& icon_url,
                                                           std::optional<base::Uuid> event_id) {
    LOG_INFO(kTarget, "Downloading and installing CurseForge modpack for project {}, file {}, URL: {}", project_id,
             file_id, download_url);
    (void)state::State::get();
    report(event_id, 0.0, "Downloading modpack...");
    const std::string local_name = local_pack_file_name(file_name);
    // The archive carries jars the game runs: https only, and checked against CurseForge's record.
    if (!is_allowed_pack_url(download_url))
        return Err(AppError::download(
            fmt::format("Failed to download CurseForge modpack: only https addresses are accepted: {}", download_url)));
    // Fetched before the temporary folder is made, as the download cannot be checked without it.
    // An unknown project or file therefore ends the install early.
    const auto record = TRY(cf::get_file_details(project_id, file_id));

    // Deletes the archive on every return below, failures included. It has to stay in scope until
    // the import has finished reading the file.
    const TempFolder temp = TRY(make_temp_folder("tdx-curseforge"));
    const fs::path target = temp.path / local_name;
    LOG_INFO(kTarget, "Downloading to temporary file: {}", base::debug_quoted(target.string()));
    TRY(download_pack(download_url, target, record, event_id));
    report(event_id, 0.20, "Download complete, processing...");
    LOG_INFO(kTarget, "Successfully downloaded CurseForge modpack to: {}", base::debug_quoted(target.string()));

    // The download took the first fifth of the progress, so the import gets offset 0.2 and scale
    // 0.8 and ends at 1.0.
    const auto id = TRY(import_curseforge_pack_as_profile(target, project_id, file_id, 0.2, 0.8, event_id));
    LOG_INFO(kTarget, "Successfully installed CurseForge modpack {} as profile with ID: {}", base::debug_quoted(local_name),
             id.to_string());

    // Comes last because it needs the id of the saved profile. The install counts as successful
    // whatever becomes of the icon.
    if (icon_url) pack_import_steps::set_pack_icon(id, *icon_url, kTarget);
    return id;
}

}  // namespace commands::curseforge_modpack
