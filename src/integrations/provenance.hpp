#pragma once
// How much of the content an import brings could be traced back to a content platform, and
// which scripts and native libraries it carries: the two reports a pack or instance preview
// shows before anything is imported, and the classification of files by their SHA-1 on
// Modrinth or their fingerprint on CurseForge. Log records go to "integrations::provenance".
//
// The classification never fails: a failed lookup marks the report incomplete, and the
// items of that lookup are neither counted nor listed.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "utils/json_record.hpp"

namespace integrations::provenance {

inline constexpr std::string_view kLogTarget = "integrations::provenance";
// Hashes per Modrinth lookup.
inline constexpr std::size_t kProvenanceChunk = 200;
// Names kept per list of an executable content report.
inline constexpr std::size_t kExecutableListLimit = 40;

enum class UnknownReason {
    NoHash,         // carries no hash or fingerprint to look up
    NotOnPlatform,  // looked up, and the platform does not know it
    BundledFile,    // carried inside the pack, and Modrinth does not know its hash
    LocalSource,    // a local file, a URL or a Maven repository: not looked up
};

struct UnknownContent {
    std::string name;
    UnknownReason reason = UnknownReason::NoHash;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("name", &UnknownContent::name), jr::required("reason", &UnknownContent::reason)};
    }
    static constexpr std::string_view json_name = "UnknownContent";
    bool operator==(const UnknownContent&) const = default;
};

struct ProvenanceReport {
    std::uint64_t verified_count = 0;
    std::vector<UnknownContent> unknown;  // in the order found
    bool incomplete = false;              // a platform lookup failed

    void push_unknown(std::string name, UnknownReason reason);

    static constexpr auto json_fields() {
        using R = ProvenanceReport;
        return jr::Fields{jr::required("verifiedCount", &R::verified_count), jr::required("unknown", &R::unknown),
                          jr::required("incomplete", &R::incomplete)};
    }
    static constexpr std::string_view json_name = "ProvenanceReport";
    bool operator==(const ProvenanceReport&) const = default;
};

struct ExecutableContentReport {
    std::vector<std::string> scripts;  // ascending byte order, at most kExecutableListLimit
    std::vector<std::string> natives;  // ascending byte order, at most kExecutableListLimit
    std::uint64_t script_count = 0;    // all found
    std::uint64_t native_count = 0;    // all found
    bool truncated = false;            // either list was cut

    // The report of the script and native file names a preview found (any order).
    static ExecutableContentReport from_found(std::vector<std::string> scripts, std::vector<std::string> natives);

    static constexpr auto json_fields() {
        using R = ExecutableContentReport;
        return jr::Fields{jr::required("scripts", &R::scripts), jr::required("natives", &R::natives),
                          jr::required("scriptCount", &R::script_count), jr::required("nativeCount", &R::native_count),
                          jr::required("truncated", &R::truncated)};
    }
    static constexpr std::string_view json_name = "ExecutableContentReport";
    bool operator==(const ExecutableContentReport&) const = default;
};

// (label, SHA-1 as lower-case hex) pairs checked on Modrinth in chunks of 200; an unknown
// hash is listed with `reason`. Answer keys are compared lower-cased.
void classify_by_modrinth_hash(const std::vector<std::pair<std::string, std::string>>& candidates,
                               ProvenanceReport& report, UnknownReason reason);
// (label, fingerprint) pairs checked on CurseForge; only exact matches verify, the rest are
// listed as not on the platform.
void classify_by_curseforge_fingerprint(const std::vector<std::pair<std::string, std::uint64_t>>& candidates,
                                        ProvenanceReport& report);

}  // namespace integrations::provenance

namespace utils::json_record {
template <>
struct EnumNames<integrations::provenance::UnknownReason> {
    using E = integrations::provenance::UnknownReason;
    static constexpr std::array values = {
        std::pair{E::NoHash, std::string_view("no_hash")},
        std::pair{E::NotOnPlatform, std::string_view("not_on_platform")},
        std::pair{E::BundledFile, std::string_view("bundled_file")},
        std::pair{E::LocalSource, std::string_view("local_source")},
    };
};
}  // namespace utils::json_record
