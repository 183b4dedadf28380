#pragma once
// The commands of the import from other launchers: the scan of the machine, a launcher folder
// the user points at, the instances of a folder, the preview and the import of one instance,
// and cancelling a running import by its event id.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::launcher_import_command {

// [] -> DetectedLauncher[]
Result<nlohmann::json> scan_external_launchers(const nlohmann::json& args);
// {params: {path}} -> DetectedLauncher | null
Result<nlohmann::json> add_external_launcher_root(const nlohmann::json& args);
// {params: {launcher, root}} -> ExternalInstanceRef[]
Result<nlohmann::json> list_external_instances(const nlohmann::json& args);
// {params: {eventId}} -> whether an import was running under that id
Result<nlohmann::json> cancel_external_import(const nlohmann::json& args);
// {params: PreviewExternalInstanceParams} -> ExternalInstancePreview
Result<nlohmann::json> preview_external_instance(const nlohmann::json& args);
// {params: ImportExternalInstanceParams} -> the new profile's id
Result<nlohmann::json> import_external_instance(const nlohmann::json& args);

}  // namespace commands::launcher_import_command
