#include "minecraft/downloads/tandel_natives_download.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "config/config.hpp"
#include "utils/hash_utils.hpp"

namespace minecraft::downloads::tandel_natives_download {

namespace {
constexpr int kLayoutVersion = 4;
}  // namespace

const NativeBundle& FFMPEG_BUNDLE() {
    static const NativeBundle bundle{
        "tdx-ffmpeg",
        "https://repo1.maven.org/maven2",
        "FFmpeg is licensed under the GNU Lesser General Public License v2.1 or later.\n"
        "License: https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html\n"
        "Source: https://ffmpeg.org/download.html\n"
        "\n"
        "JavaCPP and the JavaCPP Presets for FFmpeg are licensed under the Apache License 2.0.\n"
        "License: https://www.apache.org/licenses/LICENSE-2.0\n"
        "Source: https://github.com/bytedeco/javacpp and https://github.com/bytedeco/javacpp-presets\n"
        "\n"
        "The Microsoft Visual C++ runtime libraries are redistributed by the JavaCPP Presets\n"
        "under the Microsoft Visual C++ Redistributable license.",
        {
            NativeArtifact{"org.bytedeco", "javacpp", "1.5.14", {}},
            NativeArtifact{"org.bytedeco", "ffmpeg", "8.1.2-1.5.14", {}},
        },
    };
    return bundle;
}

std::filesystem::path TandelNativesDownloadService::bundle_root(std::string_view name) {
    return bundle_root(name, config::meta_dir());
}

std::filesystem::path TandelNativesDownloadService::bundle_root(std::string_view name,
                                                                const std::filesystem::path& game_data_dir) {
    return game_data_dir / "natives" / std::string(name);
}

std::string TandelNativesDownloadService::install_key(const NativeBundle& bundle, std::string_view platform) {
    std::vector<std::string> coordinates;
    for (const auto& a : bundle.artifacts)
        coordinates.push_back(fmt::format("{}:{}:{}:{}", a.group, a.artifact, a.version, platform));
    std::sort(coordinates.begin(), coordinates.end());
    std::string joined;
    for (const auto& c : coordinates) {
        if (!joined.empty()) joined += ',';
        joined += c;
    }
    const std::string hashed = fmt::format("v{} {}", kLayoutVersion, joined);
    return utils::hash_utils::calculate_sha256_from_bytes(std::string_view(hashed)).substr(0, 16);
}

std::filesystem::path TandelNativesDownloadService::install_dir(const NativeBundle& bundle, std::string_view platform) {
    return install_dir(bundle, platform, config::meta_dir());
}

std::filesystem::path TandelNativesDownloadService::install_dir(const NativeBundle& bundle, std::string_view platform,
                                                                const std::filesystem::path& game_data_dir) {
    return bundle_root(bundle.name, game_data_dir) / install_key(bundle, platform);
}

}  // namespace minecraft::downloads::tandel_natives_download
