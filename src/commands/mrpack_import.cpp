/*
 * Creates a new profile from a Modrinth pack, either from an archive on disk or from a download.
 * The download path checks the file name and disk space, fetches the archive and compares its
 * digest before import_mrpack_as_profile opens it. The import parses the manifest and resolves the
 * mods before it claims a folder, then fills that folder and saves the profile last. Progress runs
 * through both stages on one scale from 0 to 1, and an error in either is returned to the caller.
 */
#include "commands/mrpack_import.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "commands/curseforge_modpack.hpp"
#include "commands/pack_import_steps.hpp"
#include "error/try.hpp"
#include "integrations/modrinth/api.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/event_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/trash_utils.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/path_utils.hpp"
#include "utils/saturating.hpp"
#include "utils/text_case.hpp"
#include "utils/url_policy.hpp"

namespace commands::mrpack_import {

namespace {

namespace fs = std::filesystem;
namespace mr = integrations::mrpack;
namespace ps = state::profile_state;
using pack_import_steps::send_import_progress;

constexpr std::string_view kTarget = mr::kLogTarget;

std::string sanitize(std::string_view name) {
    return utils::import_safety::sanitize_file_name(name, utils::import_safety::FileNameRules::Plain);
}

// A loader name that is not recognised becomes Vanilla instead of an error, so the import goes on.
ps::ModLoader loader_of(const std::string& name) {
    auto loader = ps::mod_loader_from_str(name);
    return loader ? *loader : ps::ModLoader::Vanilla;
}

}  // namespace

// Builds a profile entry with a fresh id from one resolved manifest file. The pack's game version
// and loader are stamped on the mod, and its updates start switched off.
ps::Mod to_profile_mod(const mr::MrpackMod& m, const std::string& game_version, ps::ModLoader loader) {
    ps::Mod mod;
    mod.id = base::Uuid::new_v4();
    // A jar from a plain address keeps the index's hashes: its download is checked against them.
    if (m.plain_url) mod.source.value = ps::ModSource::Url{m.download_url, m.file_name, m.sha1, m.sha512};
    else mod.source.value = ps::ModSource::Modrinth{m.project_id, m.version_id, m.file_name, m.download_url, m.sha1};
    mod.enabled = m.enabled;
    mod.display_name = m.display_name;
    mod.version = m.version;
    mod.game_versions = std::vector<std::string>{game_version};
    mod.associated_loader = loader;
    mod.modpack_origin = m.modpack_origin;
    mod.updates_enabled = false;
    return mod;
}

Result<base::Uuid> import_mrpack_as_profile(const fs::path& pack_path, std::optional<base::Uuid> event_id,
                                            std::optional<std::string> project_id,
                                            std::optional<std::string> version_id, double progress_base,
                                            double progress_span) {
    LOG_INFO(kTarget, "Starting full import process for mrpack: {}", base::debug_quoted(pack_path));
    const auto state = state::State::get();
    // Maps a step's share of the import onto the caller's part of the bar: with base 0.2 and span
    // 0.8, at(0.45) gives 0.2 + 0.36 = 0.56.
    auto at = [&](double f) { return progress_base + f * progress_span; };

    send_import_progress(event_id, at(0.05), "Parsing modpack manifest...");
    const mr::ModrinthIndex index = TRY(mr::process_mrpack(pack_path));
    const auto [loader_name, loader_version] = mr::determine_loader_from_dependencies(index.dependencies);
    ps::Profile profile;
    profile.id = base::Uuid::new_v4();
    profile.name = index.name;
    profile.path = sanitize(index.name);
    profile.game_version = index.dependencies.at("minecraft");
    profile.loader = loader_of(loader_name);
    profile.loader_version = loader_version;
    profile.created = utils::Instant::now();
    profile.group = "MODPACKS";
    profile.state = ps::ProfileState::NotInstalled;
    LOG_INFO(kTarget, "Prepared potential profile object for '{}'", profile.name);
    LOG_INFO(kTarget, "Successfully processed mrpack manifest for '{}'.", profile.name);
    send_import_progress(event_id, at(0.1), fmt::format("Parsed manifest for '{}'", profile.name));

    send_import_progress(event_id, at(0.15), fmt::format("Resolving {} mods...", index.files.size()));
    const auto cache = state->content_cache_manager;
    // Stays empty when there is no content cache, and is passed on like that. Otherwise it answers
    // hash queries through the cache, where stale entries are accepted while they are refreshed.
    mr::HashLookup lookup;
    if (cache)
        lookup = [cache](const std::vector<std::string>& hashes) {
            return cache->get_modrinth_versions_by_hashes(hashes, state::CacheBehaviour::StaleWhileRevalidate);
        };
    // Runs before a folder is claimed, so a pack whose mods cannot be resolved leaves no profile
    // folder behind.
    const auto mods = TRY(mr::resolve_manifest_files(index, lookup));
    LOG_INFO(kTarget, "Successfully resolved {} mods from manifest.", mods.size());
    for (const auto& m : mods) profile.mods.push_back(to_profile_mod(m, profile.game_version, profile.loader));
    send_import_progress(event_id, at(0.4), fmt::format("Resolved {} mods", profile.mods.size()));

    // The link to the Modrinth pack needs both ids. With one missing the import still goes on, but
    // the profile carries no modpack_info.
    if (project_id && version_id) {
        ps::ModPackInfo info;
        info.source.value = ps::ModPackSource::Modrinth{*project_id, *version_id};
        profile.modpack_info = std::move(info);
        LOG_INFO(kTarget, "Created ModPackInfo for Modrinth pack");
    } else {
        LOG_WARN(kTarget, "Missing project_id or version_id for Modrinth pack, skipping ModPackInfo creation");
    }

    const fs::path instance = TRY(pack_import_steps::claim_profile_folder(profile, profile.path, "imported-pack-", kTarget));
    // From here on the folder belongs to this import: a failure moves it to the trash.
    utils::trash_utils::TrashUnlessKept claimed(instance, "profiles");

    send_import_progress(event_id, at(0.45), "Extracting files...");
    LOG_INFO(kTarget, "Extracting overrides to profile directory: {}", base::debug_quoted(instance));
    LOG_INFO(kTarget, "Extracting overrides for profile '{}' from {} using concurrent streaming...", profile.name,
             pack_path.string());
    mr::OverrideOptions options;
    options.semaphore = state->io_semaphore;
    if (event_id) {
        auto throttle = std::make_shared<state::ProgressThrottle>(std::chrono::milliseconds(100));
        // Extraction covers 0.45 to 0.9 of the import, up to where saving begins. With base 0.2
        // and span 0.8, start is 0.56 and span 0.36, so 50 of 200 files report 0.56 + 0.09 = 0.65.
        const double start = at(0.45), span = 0.45 * progress_span;
        options.on_file_done = [throttle, event_id, start, span](std::size_t done, std::size_t total) {
            // The zero test comes first: it prevents a division by zero and leaves the throttle
            // untouched.
            if (total == 0 || !throttle->should_emit()) return;
            send_import_progress(event_id, start + span * static_cast<double>(done) / static_cast<double>(total),
                                 fmt::format("Extracting files... ({}/{})", done, total));
        };
    }
    TRY(mr::extract_mrpack_overrides(pack_path, instance, options));
    LOG_INFO(kTarget, "Successfully extracted overrides.");
    // Follows the extraction because it handles jars the overrides have just put into the folder,
    // and precedes the download of the manifest's content files into that same folder.
    TRY(pack_import_steps::move_shipped_jars_to_own_folder(instance, kTarget));
    TRY(mr::download_manifest_content_files(
        index, instance, static_cast<std::size_t>(std::max<std::uint64_t>(state->config_manager->get_config().concurrent_downloads, 1))));
    LOG_INFO(kTarget, "Successfully downloaded manifest content files.");

    send_import_progress(event_id, at(0.9), "Saving profile...");
    LOG_INFO(kTarget, "Saving the new profile '{}' (ID: {})...", profile.name, profile.id.to_string());
    // The profile is moved away here, so its name and id are logged before the call and only the
    // returned id is used after it.
    const auto id = TRY(state->profile_manager->create_profile(std::move(profile)));
    // Must come after the save: until this call, each early return leaves the guard armed and the
    // folder goes to the trash. Calling it sooner would leave a folder without a saved profile
    // when create_profile fails.
    claimed.keep();
    LOG_INFO(kTarget, "Successfully created and saved profile with ID: {}", id.to_string());
    send_import_progress(event_id, at(1.0), "Import complete!");
    return id;
}

// ---------------------------------------------------------------------------------------
// Download

namespace {

constexpr std::string_view kHashMismatch = "Failed to download modpack: hash mismatch";

// The file of the version record that the URL names, checked to belong to the project.
Result<integrations::modrinth::ModrinthFile> recorded_file(const std::string& url, const std::string& project_id,
                                                           const std::string& version_id) {
    const auto version = TRY(integrations::modrinth::get_version_details(version_id));
    // The version id alone would accept a pack from another project, so the record must name the
    // expected project too.
    if (version.project_id != project_id)
        return Err(AppError::download(fmt::format("Failed to download modpack: version {} does not belong to project {}",
                                                  version_id, project_id)));
    for (const auto& f : version.files)
        if (f.url == url) return f;
    return Err(AppError::download(
        fmt::format("Failed to download modpack: {} is not a file of version {}", url, version_id)));
}

}  // namespace

Result<base::Uuid> download_and_process_mrpack(const std::string& url, const std::string& file_name,
                                               const std::string& project_id, const std::string& version_id,
                                               std::optional<base::Uuid> event_id) {
    LOG_INFO(kTarget, "Downloading modpack from URL: {}", url);
    (void)state::State::get();
    send_import_progress(event_id, 0.0, "Downloading modpack...");
    // The pack brings jars the game runs: only an address of the version's own record, over
    // https (or to a loopback host), and only the bytes that record describes.
    if (!utils::url_policy::is_secure_or_loopback_url(url))
        return Err(AppError::download(fmt::format("Failed to download modpack: only https addresses are accepted: {}", url)));
    const auto file = TRY(recorded_file(url, project_id, version_id));
    // SHA-512 is preferred and SHA-1 is the fallback. The same flag picks the algorithm for the
    // download below, so expected text and digest are of one kind. With neither hash the pack is
    // refused before a temporary folder is made.
    const bool sha512 = file.hashes.sha512.has_value();
    const std::optional<std::string> expected = sha512 ? file.hashes.sha512 : file.hashes.sha1;
    if (!expected) return Err(AppError::download(std::string(kHashMismatch)));

    const auto temp = TRY(curseforge_modpack::make_temp_folder("tdx-mrpack"));
    // file_name must be a single path component, which download_and_install_modrinth_modpack
    // checks before it calls; a name with separators could point outside the folder.
    const fs::path archive = temp.path / file_name;
    LOG_DEBUG(kTarget, "Temporary file path for downloaded modpack: {}", archive.string());
    const pack_import_steps::PackDownloadTexts texts{"Failed to download modpack", "Failed to read modpack bytes",
                                                     "Failed to sync mrpack file", kHashMismatch};
    const auto got = TRY(pack_import_steps::download_pack_file(
        url, archive, file.size, sha512 ? utils::hash_utils::Algorithm::Sha512 : utils::hash_utils::Algorithm::Sha1,
        event_id, texts, kTarget));
    // The recorded hash is put in lower case because the comparison is by exact text. Nothing has
    // been unpacked at this point.
    if (got.digest != utils::to_lowercase(*expected)) return Err(AppError::download(std::string(kHashMismatch)));
    send_import_progress(event_id, 0.2, "Download complete, processing...");
    LOG_DEBUG(kTarget, "Successfully downloaded modpack to temporary file: {}", archive.string());
    // The download took the bar to 0.2, so the import gets the remaining 0.8: its first step at
    // 0.05 shows as 0.24.
    const auto id = TRY(import_mrpack_as_profile(archive, event_id, project_id, version_id, 0.2, 0.8));
    LOG_INFO(kTarget, "Successfully imported modpack as new profile with ID: {}", id.to_string());
    return id;
}

Result<base::Uuid> download_and_install_modrinth_modpack(const ModrinthPackDownload& r) {
    LOG_INFO(kTarget, "Executing download_and_install_modrinth_modpack for project {}, version {}, icon_url: {}, file_size: {}",
             base::debug_quoted(r.project_id), base::debug_quoted(r.version_id),
             r.icon_url ? fmt::format("Some({})", base::debug_quoted(*r.icon_url)) : "None",
             r.file_size ? fmt::format("Some({})", *r.file_size) : "None");
    // The name lands in a temporary folder: one plain component only.
    TRY(utils::import_safety::safe_file_component(r.file_name));
    if (r.file_size) {
        // Room is asked for three times the archive, so 100,000,000 bytes need 300,000,000. A
        // product too large for 64 bits stays at the maximum instead of wrapping to a small number
        // that would pass. Without a file_size the check is skipped.
        const std::uint64_t required = utils::saturating_mul(*r.file_size, std::uint64_t{3});
        LOG_INFO(kTarget, "Checking disk space: file size = {} bytes, estimated required = {} bytes", *r.file_size,
                 required);
        TRY(utils::disk_space_utils::DiskSpaceUtils::ensure_space_for_download(ps::default_profile_path(), required, 0.1));
    }
    // The test is case-sensitive: "a.mrpack" stays, "a" becomes "a.mrpack" and "a.MRPACK" becomes
    // "a.MRPACK.mrpack".
    const std::string archive_name = r.file_name.ends_with(".mrpack") ? r.file_name : r.file_name + ".mrpack";
    std::optional<base::Uuid> event_id;
    if (r.event_id) event_id = base::Uuid::parse(*r.event_id);
    auto id = download_and_process_mrpack(r.download_url, archive_name, r.project_id, r.version_id, event_id);
    if (!id) {
        LOG_ERROR(kTarget, "Failed to download and process modpack: {}", id.error().message());
        return Err(id.error());
    }
    LOG_INFO(kTarget, "Successfully downloaded and installed modpack {} as profile with ID: {}",
             base::debug_quoted(archive_name), id->to_string());
    // Set last because it needs the id of the saved profile.
    if (r.icon_url) pack_import_steps::set_pack_icon(*id, *r.icon_url, kTarget);
    return *id;
}

// All arguments are read first, so an error in one of them ends the call before a download starts.
// The answer is the new profile's id as a JSON string.
Result<nlohmann::json> download_and_install_modrinth_modpack_command(const nlohmann::json& a) {
    ModrinthPackDownload r;
    r.project_id = TRY(args::required<std::string>(a, "projectId"));
    r.version_id = TRY(args::required<std::string>(a, "versionId"));
    r.file_name = TRY(args::required<std::string>(a, "fileName"));
    r.download_url = TRY(args::required<std::string>(a, "downloadUrl"));
    r.icon_url = TRY(args::optional<std::string>(a, "iconUrl"));
    r.file_size = TRY(args::optional<std::uint64_t>(a, "fileSize"));
    r.event_id = TRY(args::optional<std::string>(a, "eventId"));
    const auto id = TRY(download_and_install_modrinth_modpack(r));
    return nlohmann::json(id.to_string());
}

}  // namespace commands::mrpack_import
