#pragma once
// The profile export command: one profile written as a pack archive into the launcher's
// "exports" folder, in the launcher's own format, the Modrinth format or the CurseForge format.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "commands/command_args.hpp"
#include "commands/profile_command.hpp"
#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace commands::profile_command {

// The `params` of export_profile (snake_case keys).
struct ExportProfileParams {
    base::Uuid profile_id;
    std::string file_name;  // without extension
    std::optional<std::vector<std::filesystem::path>> include_files;
    bool open_folder = false;
    std::optional<ExportFormat> format;  // "tandelpack" when absent

    static constexpr std::string_view json_name = "ExportProfileParams";
    static constexpr auto json_fields() {
        using P = ExportProfileParams;
        return jr::Fields{jr::required("profile_id", &P::profile_id), jr::required("file_name", &P::file_name),
                          jr::optional("include_files", &P::include_files),
                          jr::required("open_folder", &P::open_folder), jr::optional("format", &P::format)};
    }
};

// "tandelpack", "mrpack" or "zip".
std::string_view export_extension(ExportFormat format);

// The archive's file name: the wished name with the characters file names may not hold
// removed, cut to 255 bytes, then "." and the format's extension; Other "Export filename is
// invalid after sanitization." when nothing is left.
Result<std::string> export_archive_name(std::string_view wished, ExportFormat format);

// {"params": ExportProfileParams} -> the path of the written archive.
Result<nlohmann::json> export_profile(const nlohmann::json& args, const CommandContext& context);

}  // namespace commands::profile_command
