#pragma once
// The Forge installer jar of one loader version: fetched into the libraries folder at its Maven
// place ("net/minecraftforge/forge/<v>/forge-<v>-installer.jar") and read for the version
// record, the install profile, the "data/" files, the "maven/" libraries and the jars it
// carries. The NeoForge twin (neo_forge_installer_download.hpp) is the same template.
//
// The loader version text becomes a folder name, so it must be one plain path piece. A
// present installer is reused only when it is a complete zip archive. The installer carries
// programs that are run: it is fetched over https only (loopback aside) and must match the
// SHA-1 the repository publishes beside it ("<url>.sha1"); a download goes to a temporary
// file that is synced and renamed into place, so a refused one leaves nothing. Only a file whose top level holds
// "versionInfo" is an old-style install profile; any other unreadable profile fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "minecraft/downloads/forge_archive.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "minecraft/dto/forge_install_profile.hpp"
#include "minecraft/dto/forge_meta.hpp"
#include "minecraft/dto/neo_forge_install_profile.hpp"
#include "minecraft/dto/neo_forge_meta.hpp"
#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::downloads::forge_installer_download {

// True when a complete installer is already at `target` (logged); a broken one is replaced.
Result<bool> keep_present_installer(const std::filesystem::path& target, std::string_view name, const char* log_target);
// The lower-case SHA-1 published at "<url>.sha1"; Download "Failed to download <name>
// installer: no SHA-1 published at ..." when there is none.
Result<std::string> published_sha1(const std::string& url, std::string_view name);

// Flavor F: Version, Profile; name; log_target; maven_dir ("net/minecraftforge/forge");
// artifact ("forge"); static Result<void> fetch(version, installer path) (the download).
template <class F>
class InstallerDownloadService {
public:
    using Version = typename F::Version;
    using Profile = typename F::Profile;

    InstallerDownloadService() : libraries_dir_(config::meta_dir() / "libraries") {}
    explicit InstallerDownloadService(std::filesystem::path libraries_dir) : libraries_dir_(std::move(libraries_dir)) {}

    const std::filesystem::path& libraries_dir() const { return libraries_dir_; }

    // "<maven_dir>/<v>/<artifact>-<v>-installer.jar"; Download naming the version when it is
    // not one plain path piece.
    static Result<std::string> relative_path(std::string_view version) {
        if (!safe_paths::is_safe_component(version))
            return Err(AppError::download(fmt::format("Unsafe {} version {}", F::name, base::debug_quoted(version))));
        return fmt::format("{}/{}/{}-{}-installer.jar", F::maven_dir, version, F::artifact, version);
    }
    Result<std::filesystem::path> installer_path(std::string_view version) const {
        auto rel = relative_path(version);
        if (!rel) return Err(std::move(rel).error());
        return libraries_dir_ / *rel;
    }

    Result<std::filesystem::path> download_installer(std::string_view version) const {
        LOG_INFO(F::log_target, "Downloading {} installer for version: {}", F::name, version);
        auto rel = relative_path(version);
        if (!rel) return Err(std::move(rel).error());
        const auto path = libraries_dir_ / *rel;
        if (auto r = F::fetch(*rel, path); !r) return Err(std::move(r).error());
        LOG_INFO(F::log_target, "Successfully downloaded {} installer to: {}", F::name, path.string());
        return path;
    }

    Result<Version> extract_version_json(std::string_view version) const {
        auto path = installer_path(version);
        if (!path) return Err(std::move(path).error());
        LOG_INFO(F::log_target, "Extracting version information from: {}", path->string());
        auto archive = forge_archive::ZipArchive::open(*path, &AppError::download);
        if (!archive) return Err(std::move(archive).error());
        LOG_TRACE(F::log_target, "Scanning JAR contents for JSON files...");
        bool has_version = false, has_profile = false;
        for (std::size_t i = 0; i < archive->size(); ++i) {
            auto name = archive->name(i);
            if (!name) return Err(AppError::download(fmt::format("Failed to get filename: {}", name.error())));
            if (*name == "version.json") {
                has_version = true;
                LOG_TRACE(F::log_target, "Found version.json");
            } else if (*name == "install_profile.json") {
                has_profile = true;
                LOG_TRACE(F::log_target, "Found install_profile.json");
            }
        }
        LOG_INFO(F::log_target, "Scan results - version.json: {}, install_profile.json: {}", has_version, has_profile);
        std::string_view chosen;
        if (has_version) chosen = "version.json";
        else if (has_profile) chosen = "install_profile.json";
        else return Err(AppError::download("Neither version.json nor install_profile.json found in JAR"));
        LOG_INFO(F::log_target, "Using {} for version information", chosen);
        auto text = read_text(*archive, chosen);
        if (!text) return Err(std::move(text).error());

        if (has_version) {
            LOG_INFO(F::log_target, "Parsing modern format from version.json");
            auto record = dto::forge_meta::version_from_text<Version>(*text);
            if (!record)
                return Err(AppError::download(fmt::format("Failed to parse version.json: {}", record.error().message())));
            LOG_INFO(F::log_target, "Successfully extracted version information");
            return record;
        }
        LOG_INFO(F::log_target, "Parsing legacy format from install_profile.json");
        jr::Json doc;
        try {
            doc = jr::Json::parse(*text);
        } catch (const std::exception& e) {
            return Err(AppError::download(fmt::format("Failed to parse install_profile.json: {}", e.what())));
        }
        if (!doc.is_object() || !doc.contains("versionInfo"))
            return Err(AppError::download("versionInfo not found in install_profile.json"));
        auto record = dto::forge_meta::version_from_value<Version>(doc["versionInfo"]);
        if (!record)
            return Err(AppError::download(fmt::format("Failed to parse legacy versionInfo: {}", record.error().message())));
        LOG_INFO(F::log_target, "Successfully extracted version information");
        return record;
    }

    // None when the archive has no "install_profile.json" or holds an old-style one (its top
    // level has "versionInfo"); any other profile that does not read fails.
    Result<std::optional<Profile>> extract_install_profile(std::string_view version) const {
        auto path = installer_path(version);
        if (!path) return Err(std::move(path).error());
        LOG_INFO(F::log_target, "Extracting install_profil.json from: {}", path->string());
        auto archive = forge_archive::ZipArchive::open(*path, &AppError::download);
        if (!archive) return Err(std::move(archive).error());
        if (!archive->find("install_profile.json")) {
            LOG_INFO(F::log_target, "No install_profile.json found in JAR");
            return std::optional<Profile>{};
        }
        auto text = read_text(*archive, "install_profile.json");
        if (!text) return Err(std::move(text).error());
        auto profile = dto::forge_install_profile::profile_from_text<Profile>(*text);
        if (!profile) {
            LOG_INFO(F::log_target, "Failed to parse install_profile.json: {}", profile.error().message());
            if (is_legacy_profile(*text)) return std::optional<Profile>{};
            return Err(AppError::download(fmt::format("Failed to parse install_profile.json: {}", profile.error().message())));
        }
        LOG_INFO(F::log_target, "Successfully extracted install_profile.json");
        return std::optional<Profile>(std::move(*profile));
    }

    Result<forge_archive::ExtractCount> extract_data_folder(std::string_view version) const {
        auto path = installer_path(version);
        if (!path) return Err(std::move(path).error());
        return forge_archive::extract_data_folder(*path, path->parent_path(), F::log_target);
    }
    Result<forge_archive::ExtractCount> extract_maven_folder(std::string_view version) const {
        auto path = installer_path(version);
        if (!path) return Err(std::move(path).error());
        return forge_archive::extract_maven_folder(*path, libraries_dir_, F::log_target);
    }
    Result<forge_archive::ExtractCount> extract_jars(std::string_view version) const {
        auto path = installer_path(version);
        if (!path) return Err(std::move(path).error());
        return forge_archive::extract_jars(*path, path->parent_path(), F::log_target);
    }

private:
    static bool is_legacy_profile(const std::string& text) {
        try {
            const auto doc = jr::Json::parse(text);
            return doc.is_object() && doc.contains("versionInfo");
        } catch (const std::exception&) {
            return false;
        }
    }

    static Result<std::string> read_text(const forge_archive::ZipArchive& archive, std::string_view name) {
        const auto index = archive.find(name);
        if (!index) return Err(AppError::download(fmt::format("{} not found in JAR", name)));
        if (auto opened = archive.can_open(*index); !opened)
            return Err(AppError::download(fmt::format("Failed to read {} entry: {}", name, opened.error())));
        auto content = archive.read(*index);
        if (!content) return Err(AppError::download(fmt::format("Failed to read {} content: {}", name, content.error())));
        if (!utils::is_valid_utf8(*content))
            return Err(AppError::download(fmt::format("Failed to convert {} to string: invalid UTF-8", name)));
        return std::move(*content);
    }

    std::filesystem::path libraries_dir_;
};

struct ForgeInstallerFlavor {
    using Version = dto::forge_meta::ForgeVersion;
    using Profile = dto::forge_install_profile::ForgeInstallProfile;
    static constexpr const char* name = "Forge";
    static constexpr const char* log_target = "minecraft::downloads::forge_installer_download";
    static constexpr std::string_view maven_dir = "net/minecraftforge/forge";
    static constexpr std::string_view artifact = "forge";
    // One GET from the Forge Maven repository; a present complete archive is kept.
    static Result<void> fetch(const std::string& relative_path, const std::filesystem::path& target);
};

using ForgeInstallerDownloadService = InstallerDownloadService<ForgeInstallerFlavor>;

}  // namespace minecraft::downloads::forge_installer_download
