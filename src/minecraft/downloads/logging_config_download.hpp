#pragma once
// The game's Log4j configuration: the published file of the version JSON's logging entry is
// kept (verified by SHA-1) under "assets/log_configs" of the game-data folder, and a copy
// "tdx-<file id>" with its XML layouts replaced by a plain-text pattern is what the game is
// given. The copy is written only when its text changes.

#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"
#include "minecraft/dto/piston_meta.hpp"

namespace minecraft::downloads::logging_config_download {

// The plain-text layout that replaces the XML layouts.
inline constexpr std::string_view kPatternLayout =
    R"(<PatternLayout pattern="[%d{HH:mm:ss}] [%t/%level]: %msg{nolookups}%n" />)";

// The configuration with every "<LegacyXMLLayout />", "<LegacyXMLLayout/>", "<XMLLayout />"
// and "<XMLLayout/>" (in that order) replaced by the pattern layout.
std::string patch_logging_config(std::string_view text);

class MinecraftLoggingDownloadService {
public:
    // meta_dir()/"assets/log_configs".
    static MinecraftLoggingDownloadService create();
    explicit MinecraftLoggingDownloadService(std::filesystem::path config_dir);

    const std::filesystem::path& config_dir() const { return config_dir_; }

    // The path of the rewritten file; when the download fails, an earlier rewritten file is
    // used (with a warning), else the download error.
    Result<std::filesystem::path> download_logging_config(const dto::LoggingClient& client) const;
    Result<void> write_patched(const std::filesystem::path& source, const std::filesystem::path& target) const;

private:
    std::filesystem::path config_dir_;
};

}  // namespace minecraft::downloads::logging_config_download
