#pragma once
// A loader's version list from its Maven repository's maven-metadata.xml (Forge and NeoForge
// share this client; forge_api.hpp and neo_forge_api.hpp name it). The body of the last
// successful answer is kept unchanged as one cache file; a readable cache is answered at once
// and renewed by one detached background fetch per hit. A missing, unreadable or unparsable
// file is fetched again; a failed fetch is the answer, never a bad file. Errors are ForgeError
// for both loaders.

#include <filesystem>
#include <string_view>
#include <string>

#include "error/app_error.hpp"

namespace minecraft::api::maven_metadata_api {

// Flavor F provides: using Metadata (with from_xml and versioning); name ("Forge");
// endpoint; metadata_path; cache_folder; cache_file; log_target.
template <class F>
class MavenMetadataApi {
public:
    using Metadata = typename F::Metadata;

    // Creates the cache folder when missing (a failure is logged; the client is made anyway).
    MavenMetadataApi();
    MavenMetadataApi(std::string metadata_url, std::filesystem::path cache_dir);

    const std::string& metadata_url() const { return metadata_url_; }
    const std::filesystem::path& cache_dir() const { return cache_dir_; }

    Result<Metadata> get_all_versions() const;
    // Always the network; the cache file is replaced on success.
    Result<Metadata> fetch_and_cache_metadata() const;

    // The detached refresh started by a cache hit.
    static void background_update(std::string metadata_url, std::filesystem::path cache_dir);

private:
    std::string metadata_url_;
    std::filesystem::path cache_dir_;
};

}  // namespace minecraft::api::maven_metadata_api
