#pragma once
// Puts the jars of one Fabric or Quilt loader build (loader, intermediary mappings and the
// launcher metadata's libraries) into the shared libraries folder of the game-data folder,
// and turns Maven coordinates into class-path entries. fabric_libraries_download.hpp and
// quilt_libraries_download.hpp name the two services.
//
// Paths and URLs follow the Maven layout: group (dots as folders) / artifact / version /
// "<artifact>-<version>.jar". Every piece must be non-empty, not "." or "..", and free of
// '/', '\' and NUL, so a built path always stays inside the libraries folder; a bad
// coordinate is refused before any request or file.
//
// Downloads run at most `concurrent_downloads` at a time; every one runs to its end, then one
// summary error reports that some failed. A library listed twice is fetched once. The
// downloader checks size, SHA-1 and SHA-256 and writes beside the target before renaming
// over it; SHA-512 is checked here. A present jar is kept only when it passes those checks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace minecraft::downloads::loader_libraries_download {

// The Maven path of group:artifact:version under `root`, or nothing when a piece is unsafe.
std::optional<std::filesystem::path> maven_jar_path(const std::filesystem::path& root, std::string_view group,
                                                    std::string_view artifact, std::string_view version);

// Flavor F provides: using Info / Library (records); name; log_target; error(message);
// own_repository() (base URL ending in '/'); fabric_repository(); intermediary_from_fabric
// (Quilt: "net.fabricmc:" intermediaries come from the Fabric repository); check_existing
// (Quilt: a present jar without "sha1" is verified and kept without the downloader);
// streaming.
template <class F>
class LibrariesDownloadService {
public:
    using Info = typename F::Info;
    using Library = typename F::Library;

    // The libraries folder of the game-data folder, 10 concurrent downloads.
    LibrariesDownloadService();
    explicit LibrariesDownloadService(std::filesystem::path libraries_dir);

    LibrariesDownloadService& set_concurrent_downloads(std::uint64_t n) {
        concurrent_downloads_ = n;
        return *this;
    }
    std::uint64_t concurrent_downloads() const { return concurrent_downloads_; }
    const std::filesystem::path& libraries_dir() const { return libraries_dir_; }

    // A record for a coordinate of the loader's own repository, without hashes or size.
    Library create_library_from_maven(std::string_view coordinate) const;

    // The loader, the intermediary, then "common", "client", "server" and "development".
    Result<void> download_libraries(const Info& build) const;
    Result<void> download_library(const Library& library) const;

    // Appends the jar of a coordinate (exactly three pieces) when it exists on disk.
    static Result<void> add_maven_library_path(const std::filesystem::path& libraries_dir, std::string_view coordinate,
                                               std::vector<std::filesystem::path>& class_path);
    static Result<void> add_library_path(const std::filesystem::path& libraries_dir, std::string_view name,
                                         std::vector<std::filesystem::path>& class_path);

private:
    std::filesystem::path libraries_dir_;
    std::uint64_t concurrent_downloads_ = 10;
};

}  // namespace minecraft::downloads::loader_libraries_download
