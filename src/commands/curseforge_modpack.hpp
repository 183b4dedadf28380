#pragma once
// Installing a CurseForge modpack as a new profile.
//
// The pack steps, run in this order by the import:
// 1. process_curseforge_pack_from_zip reads the root "manifest.json" of the archive and
//    prepares the profile record (loader, loader version and memory decided from the manifest);
// 2. resolve_curseforge_manifest_files turns the manifest's required files into mod entries;
// 3. extract_curseforge_overrides copies the archive's overrides folder into the game folder,
//    entries spread over a few workers that each open the archive once;
// 4. download_curseforge_content_files downloads the resource, shader and data packs.
// import_curseforge_pack_as_profile runs them into a folder of its own and registers the
// profile; download_and_install_curseforge_modpack first downloads the archive (https only,
// checked against CurseForge's record of the file) and afterwards sets the pack's icon.
//
// Writing into a game folder never goes through a symbolic link: folders are opened without
// following links and files are renamed into place from a temporary name; a target behind a
// link is skipped with a warning. A failed import leaves no folder behind: its instance folder
// goes to the trash. Log records go to "integrations::curseforge".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "integrations/curseforge_manifest.hpp"
#include "state/profiles/profile_state.hpp"

namespace commands::curseforge_modpack {

using integrations::curseforge::CurseForgeManifest;
using integrations::curseforge::CurseForgeModLoader;
using state::profile_state::MemorySettings;
using state::profile_state::ModLoader;

// ---- decisions ----

// The primary loader entry (else the first) as (loader, loader version); (Vanilla, none) for none.
std::pair<ModLoader, std::optional<std::string>> determine_loader_from_curseforge_loaders(
    const std::vector<CurseForgeModLoader>& loaders, const std::optional<std::string>& game_version);
// The loader a loader id names ("neoforge" before "forge"); Vanilla for none.
ModLoader determine_loader_from_curseforge_string(std::string_view id);
// The version behind the loader name at the start of the id ("loader-" and the game version
// with its "-" taken off when something follows); none when nothing is left.
std::optional<std::string> extract_loader_version(std::string_view id, const std::optional<std::string>& game_version);
// The memory of a new profile of the pack on this machine (total_ram_mb).
MemorySettings determine_memory_settings(std::optional<std::uint64_t> recommended_mb);
// The same rule for a given total memory in MB.
MemorySettings memory_settings_for(std::optional<std::uint64_t> recommended_mb, std::uint64_t total_mb);

// "resourcepacks" (12), "shaderpacks" (6552), "datapacks" (6945); none for anything else.
std::optional<std::string_view> curseforge_content_subfolder(std::optional<std::uint32_t> class_id);

// The largest manifest entry that is read.
inline constexpr std::uint64_t kMaxManifestBytes = 8ull * 1024 * 1024;

// ---- pack steps ----

struct PreparedPack {
    state::profile_state::Profile profile;
    CurseForgeManifest manifest;
};

Result<PreparedPack> process_curseforge_pack_from_zip(const std::filesystem::path& archive);
// The manifest entry of the archive, read (at most kMaxManifestBytes) and parsed.
Result<CurseForgeManifest> read_manifest_from_zip(const std::filesystem::path& archive);
Result<std::vector<state::profile_state::Mod>> resolve_curseforge_manifest_files(const CurseForgeManifest& manifest);
Result<void> extract_curseforge_overrides(const std::filesystem::path& archive, const CurseForgeManifest& manifest,
                                          const state::profile_state::Profile& profile,
                                          std::optional<base::Uuid> event_id, double progress_start,
                                          double progress_span);
// The same into a given game folder (the step's body; the import passes the profile's folder).
Result<void> extract_overrides_into(const std::filesystem::path& archive, const std::string& overrides_folder,
                                    const std::filesystem::path& game_dir, std::string_view profile_name,
                                    std::optional<base::Uuid> event_id, double progress_start, double progress_span);
Result<void> download_curseforge_content_files(const CurseForgeManifest& manifest,
                                               const state::profile_state::Profile& profile);
// The same into a given game folder (the step's body).
Result<void> download_content_files_into(const CurseForgeManifest& manifest, const std::filesystem::path& game_dir);

// ---- import ----

Result<base::Uuid> import_curseforge_pack_as_profile(const std::filesystem::path& pack_path,
                                                     std::optional<std::uint32_t> project_id,
                                                     std::optional<std::uint32_t> file_id, double progress_offset,
                                                     double progress_scale, std::optional<base::Uuid> event_id);

Result<base::Uuid> download_and_install_curseforge_modpack(std::uint32_t project_id, std::uint32_t file_id,
                                                           const std::string& file_name,
                                                           const std::string& download_url,
                                                           const std::optional<std::string>& icon_url,
                                                           std::optional<base::Uuid> event_id);

// The temporary folder of one call, removed with its content when it goes.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() = default;
    TempFolder(TempFolder&& other) noexcept : path(std::exchange(other.path, {})) {}
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder();
};
// A new folder "<prefix>-XXXXXX" in the system's temporary folder; fails with "Failed to create
// temporary directory: {}" (also logged).
Result<TempFolder> make_temp_folder(std::string_view prefix);
// Whether a pack archive, which brings code the game runs, may be fetched from this address:
// https, or http to a loopback host.
bool is_allowed_pack_url(std::string_view url);

// The name the downloaded pack gets in its temporary folder: the last component of `file_name`,
// sanitised ("modpack" when nothing is left), with ".zip" appended unless it ends so.
std::string local_pack_file_name(std::string_view file_name);

}  // namespace commands::curseforge_modpack
