/*
 * Exports a profile as an archive in the "exports" folder under the config root. The command reads
 * its arguments, builds a file name from the wished name and the format, and hands the full path
 * to the writer for that format. Any failure up to and including the writing ends the command with
 * an error, whereas a failure to open the folder afterwards does not.
 */
#include "commands/profile_export_command.hpp"

#include <fmt/format.h>

#include "commands/file_command.hpp"
#include "commands/mrpack_export.hpp"
#include "commands/pack_export.hpp"
#include "config/config.hpp"
#include "desktop/app_handle.hpp"
#include "minecraft/curseforge_export.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::profile_command {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "commands::profile_command";

using Writer = Result<fs::path> (*)(const base::Uuid&, const fs::path&, const std::optional<std::vector<fs::path>>&);

// The writers share one signature, so the caller needs no branch per format. A format without its
// own case here and in export_extension is treated as tandelpack.
Writer writer_for(ExportFormat format) {
    switch (format) {
    case ExportFormat::Mrpack: return &mrpack_export::export_profile_to_mrpack;
    case ExportFormat::Curseforge: return &minecraft::curseforge_export::export_profile_to_curseforge;
    case ExportFormat::Tandelpack: break;
    }
    return &pack_export::export_profile_to_tandelpack;
}

}  // namespace

std::string_view export_extension(ExportFormat format) {
    switch (format) {
    case ExportFormat::Mrpack: return "mrpack";
    case ExportFormat::Curseforge: return "zip";
    case ExportFormat::Tandelpack: break;
    }
    return "tandelpack";
}

// The extension is appended after sanitizing, so a cleaned name "demo" with Curseforge gives
// "demo.zip". An empty result is refused, as it would leave just ".zip".
Result<std::string> export_archive_name(std::string_view wished, ExportFormat format) {
    const std::string clean = utils::import_safety::sanitize_file_name(wished, utils::import_safety::FileNameRules::Plain);
    if (clean.empty()) return Err(AppError::other("Export filename is invalid after sanitization."));
    return fmt::format("{}.{}", clean, export_extension(format));
}

Result<nlohmann::json> export_profile(const nlohmann::json& args, const CommandContext& context) {
    const auto params = TRY(args::required<ExportProfileParams>(args, "params"));
    LOG_INFO(kTarget, "Executing export_profile command for profile {}", params.profile_id.to_string());
    const fs::path exports = config::root_dir() / "exports";
    std::error_code ec;
    // Succeeds without an error when the folder already exists.
    fs::create_directories(exports, ec);
    if (ec) return Err(AppError::io(ec, utils::path_text(exports)));

    const ExportFormat format = params.format.value_or(ExportFormat::Tandelpack);
    const fs::path path = exports / TRY(export_archive_name(params.file_name, format));
    LOG_INFO(kTarget, "Exporting profile to {}", utils::path_text(path));
    const fs::path written = TRY(writer_for(format)(params.profile_id, path, params.include_files));

    if (params.open_folder) {
        LOG_INFO(kTarget, "Opening export directory: {}", utils::path_text(exports));
        auto opener = file_command::opener_of(context);
        // A missing opener becomes a failed result, so both failures reach the same log line and
        // the finished export is still answered.
        auto opened = opener ? (*opener)->open_path(exports) : Result<void>(Err(opener.error()));
        if (!opened) LOG_INFO(kTarget, "Failed to open export directory: {}", opened.error().message());
    }
    return nlohmann::json(utils::path_text(written));
}

}  // namespace commands::profile_command
