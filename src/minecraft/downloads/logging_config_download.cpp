/*
 * Gives the game a console log configuration in plain text: it downloads the configuration file a
 * version names, rewrites its XML layouts and returns the path of the rewritten copy. The download
 * keeps the published bytes under their own name, because the size and SHA-1 checks apply to
 * those, and the rewrite goes to a second file beside it. A failed download falls back to a
 * rewritten copy from an earlier run, so write_patched must have succeeded once for that id before
 * the fallback can work.
 */
#include "minecraft/downloads/logging_config_download.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;

namespace minecraft::downloads::logging_config_download {
namespace {

constexpr const char* kTarget = "minecraft::downloads::logging_config_download";

// The search resumes behind the inserted text, at + to.size(), so a replacement that contains the
// searched text is not replaced again and the loop ends. `from` must not be empty, since an empty
// text is found at every position.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

}  // namespace

std::string patch_logging_config(std::string_view text) {
    std::string out(text);
    for (std::string_view tag : {"<LegacyXMLLayout />", "<LegacyXMLLayout/>", "<XMLLayout />", "<XMLLayout/>"})
        out = replace_all(std::move(out), tag, kPatternLayout);
    return out;
}

MinecraftLoggingDownloadService MinecraftLoggingDownloadService::create() {
    return MinecraftLoggingDownloadService(config::meta_dir() / "assets" / "log_configs");
}

MinecraftLoggingDownloadService::MinecraftLoggingDownloadService(fs::path config_dir) : config_dir_(std::move(config_dir)) {
    LOG_INFO(kTarget, "[Logging Config Service] Initialized. Config Path: {}", config_dir_.string());
}

Result<fs::path> MinecraftLoggingDownloadService::download_logging_config(const dto::LoggingClient& client) const {
    // The id becomes a file name in both paths, so it is checked before either of them is built.
    const std::string id = TRY(safe_paths::safe_component(client.file.id, "logging file id"));
    const fs::path source = config_dir_ / id;
    const fs::path target = config_dir_ / fmt::format("{}{}", "tdx-", id);

    utils::download_utils::DownloadConfig cfg;
    // An empty SHA-1 means there is none to check, as for libraries and the client jar.
    if (!client.file.sha1.empty()) cfg.expected_sha1 = client.file.sha1;
    cfg.expected_size = static_cast<std::uint64_t>(client.file.size);
    cfg.streaming = false;
    auto downloaded = utils::download_utils::DownloadUtils::download_file(client.file.url, source, std::move(cfg));
    if (downloaded) {
        LOG_INFO(kTarget, "[Logging Config] Verified logging config: {}", source.string());
        TRY(write_patched(source, target));
        return target;
    }
    std::error_code ec;
    // Only the rewritten copy counts as a fallback; a failing query reads as absent, and the
    // download error is returned.
    if (fs::exists(target, ec)) {
        LOG_WARN(kTarget, "[Logging Config] {} unreachable ({}); using cached {}", client.file.url,
                 downloaded.error().message(), target.string());
        return target;
    }
    return Err(downloaded.error());
}

Result<void> MinecraftLoggingDownloadService::write_patched(const fs::path& source, const fs::path& target) const {
    const auto text = read_text(source);
    if (!text) return Err(AppError::io_message(fmt::format("Failed to read {}", source.string())));
    if (!utils::is_valid_utf8(*text))
        return Err(AppError::io_message(fmt::format("stream did not contain valid UTF-8: {}", source.string())));
    const std::string patched = patch_logging_config(*text);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, target.parent_path().string()));
    // A missing or unreadable target gives no text here and is written like a changed one.
    if (const auto current = read_text(target); current && *current == patched) return {};
    TRY(utils::file_utils::write_atomic(target, patched));
    LOG_INFO(kTarget, "[Logging Config] Wrote plain-text console config: {}", target.string());
    return {};
}

}  // namespace minecraft::downloads::logging_config_download
