#pragma once
// A loader meta service's version lists (Fabric and Quilt share this client; fabric_api.hpp
// and quilt_api.hpp name it). One cache file per game version in the loader's cache folder
// of the game-data folder, written pretty by an atomic rename; a cached list is answered at
// once and renewed by one detached background fetch per hit; there is no expiry. A missing,
// unreadable or unparsable file is fetched again; a failed fetch is the answer and never
// falls back to a bad file.
//
// The game version goes into a file name and a URL: it is refused (the loader's error, before
// any request or file) when it holds '/', '\' or NUL or is "." or "..", and is
// percent-encoded in the URL.
//
// A client is made for each use and holds only its base URL and cache folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace minecraft::api::loader_meta_api {

// Flavor F provides: using Info = the version record; name ("Fabric"); endpoint (the
// Endpoints name); api_path ("/v2"); cache_folder ("fabric_cache"); file_prefix
// ("fabric_versions_"); log_target; static AppError error(std::string); the record family's
// read/write functions versions_from_text / versions_to_text; has_refresh.
template <class F>
class LoaderMetaApi {
public:
    using Info = typename F::Info;
    using List = std::vector<Info>;

    // Creates the cache folder when missing (a failure is logged; the client is made anyway).
    LoaderMetaApi();
    LoaderMetaApi(std::string base_url, std::filesystem::path cache_dir);

    const std::string& base_url() const { return base_url_; }
    const std::filesystem::path& cache_dir() const { return cache_dir_; }

    // The cache file of a game version, or the loader's error for a version unfit for a name.
    Result<std::filesystem::path> cache_file(std::string_view game_version) const;

    Result<List> get_loader_versions(std::string_view game_version) const;
    // Always the network; the cache file is replaced on success.
    Result<List> fetch_and_cache_versions(std::string_view game_version, const std::filesystem::path& cache_path) const;
    // Among stable entries the greatest build; the last of equal builds wins.
    Result<Info> get_latest_stable_version(std::string_view game_version) const;
    // A fresh list, fetched and cached without reading the cache first (Fabric only).
    Result<List> refresh_loader_versions(std::string_view game_version) const
        requires F::has_refresh;

    // The detached refresh started by a cache hit.
    static void background_update(std::string base_url, std::string game_version, std::filesystem::path cache_path);

private:
    std::string base_url_;
    std::filesystem::path cache_dir_;
};

}  // namespace minecraft::api::loader_meta_api
