#pragma once
// What an import of another launcher's instance would bring, before anything is written: its
// name, version and loader, the jars of its mods folder, the folder groups with their sizes,
// its picture, what the screening would strip from its launch settings, which mods a platform
// knows (only when asked: that costs requests and hashing, and prepares the import), the
// programs and scripts it holds, its modpack, and when it was imported before. Its warnings
// name what the import would not bring: links ("skipped_symlink:<path>", never followed, a
// "mods" link included), and entries of the selected folder groups whose names cannot be used
// here ("left_out_name:<path>" for a file, "left_out_folder:<files>:<path>" for a folder, at
// most 50, then "left_out_more:<count>").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/pack_preview.hpp"
#include "error/app_error.hpp"
#include "integrations/provenance.hpp"
#include "state/launcher_import/buckets.hpp"
#include "state/launcher_import/model.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
class ProfileManager;
}  // namespace state

namespace commands::launcher_import_preview {

namespace li = state::launcher_import;

struct PreviewExternalInstanceParams {
    li::ExternalLauncher launcher = li::ExternalLauncher::PrismLauncher;
    std::string root;
    std::string instanceDir;
    std::optional<li::ImportSelection> selection;
    std::optional<bool> resolveMods;

    static constexpr auto json_fields() {
        using P = PreviewExternalInstanceParams;
        return jr::Fields{jr::required("launcher", &P::launcher), jr::required("root", &P::root),
                          jr::required("instanceDir", &P::instanceDir), jr::optional("selection", &P::selection),
                          jr::optional("resolveMods", &P::resolveMods)};
    }
    static constexpr std::string_view json_name = "PreviewExternalInstanceParams";
};

struct ExternalInstancePreview {
    li::ExternalLauncher launcher = li::ExternalLauncher::PrismLauncher;
    std::string launcherDisplayName;
    std::string root;
    std::string instanceDir;
    std::string suggestedName;
    std::string suggestedGroup;
    std::optional<std::string> gameVersion;
    std::string loader;
    std::optional<std::string> loaderVersion;
    std::uint64_t modCount = 0;
    std::uint64_t disabledModCount = 0;
    std::vector<li::ContentBucket> buckets;
    std::uint64_t totalBytes = 0;
    std::uint64_t selectedBytes = 0;
    std::optional<state::profile_state::ImageSource> icon;
    utils::import_safety::ImportSecurityReport security;
    integrations::provenance::ProvenanceReport provenance;
    integrations::provenance::ExecutableContentReport executableContent;
    std::optional<std::string> managedPack;
    pack_preview::TandelPackOffer tandelPack;
    std::vector<std::string> warnings;
    std::optional<utils::Instant> alreadyImportedAt;

    static constexpr auto json_fields() {
        using P = ExternalInstancePreview;
        return jr::Fields{jr::required("launcher", &P::launcher),
                          jr::required("launcherDisplayName", &P::launcherDisplayName),
                          jr::required("root", &P::root),
                          jr::required("instanceDir", &P::instanceDir),
                          jr::required("suggestedName", &P::suggestedName),
                          jr::required("suggestedGroup", &P::suggestedGroup),
                          jr::optional("gameVersion", &P::gameVersion),
                          jr::required("loader", &P::loader),
                          jr::optional("loaderVersion", &P::loaderVersion),
                          jr::required("modCount", &P::modCount),
                          jr::required("disabledModCount", &P::disabledModCount),
                          jr::required("buckets", &P::buckets),
                          jr::required("totalBytes", &P::totalBytes),
                          jr::required("selectedBytes", &P::selectedBytes),
                          jr::optional("icon", &P::icon),
                          jr::required("security", &P::security),
                          jr::required("provenance", &P::provenance),
                          jr::required("executableContent", &P::executableContent),
                          jr::optional("managedPack", &P::managedPack),
                          jr::required("tandelPack", &P::tandelPack),
                          jr::required("warnings", &P::warnings),
                          jr::optional("alreadyImportedAt", &P::alreadyImportedAt)};
    }
    static constexpr std::string_view json_name = "ExternalInstancePreview";
};

Result<ExternalInstancePreview> preview_instance(const state::State& shared, const PreviewExternalInstanceParams& params);

// When a profile records an import from this instance folder (ASCII letter case ignored), the
// time of the first such record in the manager's list; none otherwise.
std::optional<utils::Instant> already_imported_at(state::ProfileManager& manager, std::string_view instance_dir);

}  // namespace commands::launcher_import_preview
