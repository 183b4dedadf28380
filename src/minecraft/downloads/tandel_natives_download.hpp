#pragma once
// The native media bundle (FFmpeg through JavaCPP): its fixed description and the
// content-addressed folder it is installed into. The game is told that folder whether or not
// the bundle is installed yet.

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace minecraft::downloads::tandel_natives_download {

struct NativeArtifact {
    std::string_view group;
    std::string_view artifact;
    std::string_view version;
    // (platform classifier, SHA-256 of that platform's jar); pinned with the installer.
    std::vector<std::pair<std::string_view, std::string_view>> checksums;
};

struct NativeBundle {
    std::string_view name;
    std::string_view repository;
    std::string_view notice;
    std::vector<NativeArtifact> artifacts;
};

// The platform classifier of this build.
inline constexpr std::string_view kPlatform = "linux-x86_64";

const NativeBundle& FFMPEG_BUNDLE();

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
};

}  // namespace minecraft::downloads::tandel_natives_download
