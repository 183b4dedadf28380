#pragma once
// The native media bundle (FFmpeg through JavaCPP): its description, the content-addressed
// folder it is installed into, and its installer. The game is told that folder whether or not
// the bundle is installed yet; the installer runs on its own beside the launch.
//
//   <game data>/natives/<name>/<key>/         the libraries side by side, "NOTICE.txt", ".complete"
//   <game data>/natives/<name>/<key>.part/    an install in progress
//   <game data>/libraries/<maven path>.jar    the downloaded jars, kept
//
// A jar is the code the game loads, so it is never used unchecked: against the SHA-256 the
// record pins for the platform, else against the SHA-1 the repository publishes beside it
// ("<jar>.sha1"); no usable sidecar fails the install. Jars come over https only (plain http to
// loopback hosts, where test fakes live).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace minecraft::downloads::tandel_natives_download {

struct NativeArtifact {
    std::string group;
    std::string artifact;
    std::string version;
    // (platform classifier, SHA-256 of that platform's jar); a platform without one is checked
    // against the repository's published SHA-1.
    std::vector<std::pair<std::string, std::string>> checksums;
};

struct NativeBundle {
    std::string name;
    std::string repository;  // base address of the Maven repository
    std::string notice;
    std::vector<NativeArtifact> artifacts;
};

// The most the libraries of one install may expand to: the real bundle is well under 100 MB,
// and a 1 MiB jar can expand to a gigabyte.
inline constexpr std::uint64_t kMaxBundleBytes = 512ull << 20;

// The platform classifier of this build.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// The media bundle: JavaCPP and FFmpeg from the "maven_central" endpoint's "/maven2".
NativeBundle FFMPEG_BUNDLE();

class TandelNativesDownloadService {
public:
    // <game data>/natives/<name>.
    static std::filesystem::path bundle_root(std::string_view name);
    static std::filesystem::path bundle_root(std::string_view name, const std::filesystem::path& game_data_dir);
    // bundle_root / the first 16 hex digits of SHA-256("v4 " + the sorted coordinates
    // "group:artifact:version:platform" joined with ","). Touches no file.
    static std::filesystem::path install_dir(const NativeBundle& bundle, std::string_view platform);
    static std::filesystem::path install_dir(const NativeBundle& bundle, std::string_view platform,
                                             const std::filesystem::path& game_data_dir);
    // The 16-digit key alone.
    static std::string install_key(const NativeBundle& bundle, std::string_view platform);

    // Starts install() for this build's platform as a task of its own and returns at once; a
    // failure is only logged ("[TDX Natives] Could not install '<name>': <error>").
    static void install_in_background(NativeBundle bundle, std::filesystem::path game_data_dir);
    // The tasks install_in_background started (tests wait for them).
    static const utils::TaskGroup& background();

    // One installation run, serialised with every other: nothing when ".complete" lists files
    // that are all there; else the jars downloaded and checked, their platform libraries
    // extracted into a staging folder moved into place by one rename; then older versions removed.
    // The libraries of all jars together may expand to `max_bytes`.
    static Result<void> install(const NativeBundle& bundle, std::string_view platform,
                                const std::filesystem::path& game_data_dir, std::uint64_t max_bytes = kMaxBundleBytes);
    // Whether the install folder's ".complete" names at least one file and all of them exist.
    static bool is_installed(const std::filesystem::path& install_dir);

    // The checked jar of one artefact under <game data>/libraries; answers its path.
    static Result<std::filesystem::path> download_artifact(const NativeBundle& bundle, const NativeArtifact& artifact,
                                                           std::string_view platform,
                                                           const std::filesystem::path& game_data_dir);
    // extract_platform_libraries on the blocking pool, with the marker "/<platform>/".
    static Result<std::vector<std::string>> extract_bundle(const std::filesystem::path& jar,
                                                           const std::filesystem::path& staging,
                                                           std::string_view platform, std::uint64_t& budget);
    // Writes the jar's native libraries under the marker (".so" anywhere in the name, ".dll",
    // ".dylib", ".jnilib"; not below "META-INF/", no unsafe names) side by side into `target`;
    // answers their names in archive order. Every byte written counts against `budget` (what
    // the install may still write), and an entry may not yield more than it declares: past
    // either, the extraction stops with Download "... expands past ..." and removes the
    // entry's file (an entry declaring more than the budget is refused before it is written).
    static Result<std::vector<std::string>> extract_platform_libraries(const std::filesystem::path& jar,
                                                                       const std::filesystem::path& target,
                                                                       std::string_view marker, std::uint64_t& budget);
    // Removes every folder in the bundle root but `keep`; a failure is logged at debug level.
    static void remove_other_versions(const NativeBundle& bundle, const std::filesystem::path& keep,
                                      const std::filesystem::path& game_data_dir);
};

}  // namespace minecraft::downloads::tandel_natives_download
