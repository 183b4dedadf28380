#pragma once
// The library layer of the Forge and NeoForge installers: downloads the libraries a loader's
// version record and install profile name into the shared libraries folder, and builds the
// loader's class-path list. NeoForge's twin is neo_forge_libraries_download.hpp.
//
// Modern libraries carry download records (path, address, SHA-1, size): every record's path
// must be a plain relative path, else the step fails naming it before anything is fetched;
// size and SHA-1 are checked by the downloader. Legacy libraries carry only coordinates and a
// repository: their pieces must be plain path pieces (else the step fails naming the name);
// a file, fetched or present, must match one of the library's checksums when it has any (a
// present one that does not is fetched again; a fetched one that does not is removed and
// logged like any failed legacy transfer). Legacy repositories are used as given, plain
// http included.
//
// The Forge downloader also finds the maker's Forge loader jar for a launch
// (resolve_forgeloader).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "minecraft/dto/forge_install_profile.hpp"
#include "minecraft/dto/forge_meta.hpp"
#include "minecraft/dto/neo_forge_install_profile.hpp"
#include "minecraft/dto/neo_forge_meta.hpp"

namespace minecraft::downloads::forge_libraries_download {

// A legacy coordinate turned into its Maven path (group/artifact/version/artifact-version[suffix].jar).
struct LegacyPath {
    enum class Status { Ok, Invalid, Unsafe } status = Status::Invalid;
    std::string relative;  // with Ok
};
// Fewer than three ':' pieces: Invalid; a piece that is no plain path piece: Unsafe.
LegacyPath legacy_relative_path(std::string_view name, std::string_view suffix);

// Flavor F: Version, Profile, Library, DownloadInfo; log_target; universal_group ("net/minecraftforge");
// universal_artifact ("forge"); name ("Forge").
template <class F>
class LibrariesDownload {
public:
    using Version = typename F::Version;
    using Profile = typename F::Profile;
    using Library = typename F::Library;
    using DownloadInfo = typename F::DownloadInfo;

    // The libraries folder of the game-data folder; 10 concurrent downloads.
    LibrariesDownload();
    explicit LibrariesDownload(std::filesystem::path libraries_dir);

    std::filesystem::path libraries_dir;
    std::uint64_t max_concurrent_downloads = 10;

    Result<void> download_libraries(const Version& version) const;
    Result<void> download_installer_libraries(const Profile& profile) const;
    Result<void> download_legacy_libraries(const Version& version) const;
    Result<void> download_file(const DownloadInfo& info) const;
    std::vector<std::filesystem::path> collect_library_paths(const Version& version, bool legacy) const;

private:
    Result<void> download_modern(const std::vector<Library>& libraries, bool installer) const;
};

struct ForgeFlavor {
    using Version = dto::forge_meta::ForgeVersion;
    using Profile = dto::forge_install_profile::ForgeInstallProfile;
    using Library = dto::forge_meta::ForgeLibrary;
    using DownloadInfo = dto::forge_meta::ForgeDownloadInfo;
    static constexpr const char* name = "Forge";
    static constexpr const char* log_target = "minecraft::downloads::forge_libraries_download";
    static constexpr std::string_view universal_group = "net/minecraftforge";
    static constexpr std::string_view universal_artifact = "forge";
};

// The asset service's answer for the maker's Forge loader jar.
struct ForgeloaderResolveResponse {
    std::string artifact_version;
    std::string download_url;

    static constexpr std::string_view json_name = "ForgeloaderResolveResponse";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("artifact_version", &ForgeloaderResolveResponse::artifact_version),
                          jr::required("download_url", &ForgeloaderResolveResponse::download_url)};
    }
};

// GET "/api/v1/assets/forgeloader?loader=..&mc=.." (values percent-encoded) of the maker's
// asset service. RequestError "forgeloader resolve request failed: ..", Other "forgeloader
// resolver returned <status> for <loader> <mc>", Other "forgeloader resolver response parse
// failed: ..".
Result<ForgeloaderResolveResponse> fetch_forgeloader_resolution(std::string_view loader, std::string_view minecraft_version);

class ForgeLibrariesDownload : public LibrariesDownload<ForgeFlavor> {
public:
    using LibrariesDownload<ForgeFlavor>::LibrariesDownload;

    // The loader jar for a launch: the service's version, fetched once into
    // "org/tandel/tdx-forgeloader/<v>/tdx-forgeloader-<v>.jar". When the service cannot be
    // used (unreachable, not 2xx, an undecodable answer, or a download address that is not
    // https), the newest cached jar of this loader and game version; a failed download has no
    // fallback. An artifact version that is no plain path piece fails naming it.
    Result<std::filesystem::path> resolve_forgeloader(std::string_view minecraft_version, std::string_view loader) const;
    // The cached jar with the latest modification time among folders ending in
    // "+<loader>.<mc>"; none when there is none.
    std::optional<std::filesystem::path> find_local_forgeloader(std::string_view minecraft_version,
                                                                std::string_view loader) const;
};

}  // namespace minecraft::downloads::forge_libraries_download

extern template class minecraft::downloads::forge_libraries_download::LibrariesDownload<
    minecraft::downloads::forge_libraries_download::ForgeFlavor>;
