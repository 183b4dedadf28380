#pragma once
// The game's version manifest: every published version with the address of its version JSON,
// and the ids of the newest release and snapshot. Every key is required at every level; unknown
// keys are skipped; the list is kept exactly as given (never sorted, filtered or de-duplicated).

#include <string>
#include <string_view>
#include <vector>

#include "utils/json_record.hpp"

namespace minecraft::dto {

struct LatestVersions {
    std::string release;
    std::string snapshot;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("release", &LatestVersions::release),
                          jr::required("snapshot", &LatestVersions::snapshot)};
    }
    static constexpr std::string_view json_name = "LatestVersions";
    bool operator==(const LatestVersions&) const = default;
};

// One entry. `type` is the channel as named by the document (never an enumeration, so a new
// channel never fails a read); `time` and `release_time` are kept verbatim.
struct Version {
    std::string id;
    std::string type;
    std::string url;
    std::string time;
    std::string release_time;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &Version::id), jr::required("type", &Version::type),
                          jr::required("url", &Version::url), jr::required("time", &Version::time),
                          jr::required("releaseTime", &Version::release_time)};
    }
    static constexpr std::string_view json_name = "Version";
    bool operator==(const Version&) const = default;
};

struct VersionManifest {
    LatestVersions latest;
    std::vector<Version> versions;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("latest", &VersionManifest::latest),
                          jr::required("versions", &VersionManifest::versions)};
    }
    static constexpr std::string_view json_name = "VersionManifest";
    bool operator==(const VersionManifest&) const = default;

    // The first entry whose id equals `id` exactly (case-sensitive); null when none.
    const Version* find(std::string_view id) const;
};

Result<VersionManifest> version_manifest_from_text(std::string_view text);
// The network answer: strings must also be valid UTF-8.
Result<VersionManifest> version_manifest_from_bytes(std::string_view bytes);
// The cache file form: two-space indentation, no final line break.
std::string version_manifest_to_pretty(const VersionManifest& manifest);
// The command answer form: compact.
std::string version_manifest_to_compact(const VersionManifest& manifest);

}  // namespace minecraft::dto
