#pragma once
// The commands of the import from other launchers: the scan of the machine, a launcher folder
// the user points at, the instances of a folder, the preview and the import of one instance,
// and cancelling a running import by its event id.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/launcher_import/model.hpp"
#include "utils/json_record.hpp"

namespace commands::launcher_import_command {

// The `params` of the commands below.
struct AddLauncherRootParams {
    std::string path;
    static constexpr auto json_fields() { return jr::Fields{jr::required("path", &AddLauncherRootParams::path)}; }
    static constexpr std::string_view json_name = "AddLauncherRootParams";
};

struct ListExternalInstancesParams {
    state::launcher_import::ExternalLauncher launcher = state::launcher_import::ExternalLauncher::PrismLauncher;
    std::string root;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("launcher", &ListExternalInstancesParams::launcher),
                          jr::required("root", &ListExternalInstancesParams::root)};
    }
    static constexpr std::string_view json_name = "ListExternalInstancesParams";
};

struct CancelExternalImportParams {
    std::string eventId;
    static constexpr auto json_fields() { return jr::Fields{jr::required("eventId", &CancelExternalImportParams::eventId)}; }
    static constexpr std::string_view json_name = "CancelExternalImportParams";
};

struct ImportExternalInstanceParams {
    state::launcher_import::ExternalLauncher launcher = state::launcher_import::ExternalLauncher::PrismLauncher;
    std::string root;
    std::string instanceDir;
    std::optional<state::launcher_import::ImportSelection> selection;
    std::optional<std::string> nameOverride;
    std::optional<std::string> groupOverride;
    std::optional<std::string> tandelPackId;
    bool clearTandelPack = false;
    std::optional<std::string> eventId;

    static constexpr auto json_fields() {
        using P = ImportExternalInstanceParams;
        return jr::Fields{jr::required("launcher", &P::launcher),
                          jr::required("root", &P::root),
                          jr::required("instanceDir", &P::instanceDir),
                          jr::optional("selection", &P::selection),
                          jr::optional("nameOverride", &P::nameOverride),
                          jr::optional("groupOverride", &P::groupOverride),
                          jr::optional("tandelPackId", &P::tandelPackId),
                          jr::optional("clearTandelPack", &P::clearTandelPack),
                          jr::optional("eventId", &P::eventId)};
    }
    static constexpr std::string_view json_name = "ImportExternalInstanceParams";
};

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
