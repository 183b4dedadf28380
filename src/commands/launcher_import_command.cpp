/*
 * Connects the UI's import commands to the launcher import code: each parses its `params`, calls
 * the scan, adapter, preview or import, and answers JSON. The usual path is scan or add a root,
 * list its instances, preview one, then import it, but no command keeps anything here for the
 * next, so the launcher, root and folder are passed again each time. Importing and cancelling meet
 * in the shared state through the event id the caller chose.
 */
#include "commands/launcher_import_command.hpp"

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "commands/launcher_import_preview.hpp"
#include "error/try.hpp"
#include "state/launcher_import/control.hpp"
#include "state/launcher_import/detect.hpp"
#include "state/launcher_import/pipeline.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace commands::launcher_import_command {

namespace li = state::launcher_import;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = "commands::launcher_import_command";

template <class T>
nlohmann::json answer(const T& value) {
    return ordered_answer(jr::to_value(value));
}

}  // namespace

Result<nlohmann::json> scan_external_launchers(const nlohmann::json&) {
    return answer(li::scan_all(li::UserFolders::current()));
}

// A folder that no known launcher matches is a normal answer, null, and not an error.
Result<nlohmann::json> add_external_launcher_root(const nlohmann::json& args) {
    const auto params = TRY(args::required<AddLauncherRootParams>(args, "params"));
    auto found = li::identify_launcher_at(li::UserFolders::current(), fs::path(params.path));
    if (!found) return nlohmann::json(nullptr);
    return answer(*found);
}

Result<nlohmann::json> list_external_instances(const nlohmann::json& args) {
    const auto params = TRY(args::required<ListExternalInstancesParams>(args, "params"));
    // `opened` holds both the adapter and the root it is to read, so it must stay alive until the
    // list has been made.
    const auto opened = TRY(li::open(li::UserFolders::current(), params.launcher, fs::path(params.root)));
    return answer(TRY(opened.adapter->list_instances(opened.root)));
}

Result<nlohmann::json> cancel_external_import(const nlohmann::json& args) {
    const auto params = TRY(args::required<CancelExternalImportParams>(args, "params"));
    const auto id = base::Uuid::parse(params.eventId);
    // A malformed id is refused as an error, which keeps it apart from the answer false, meaning
    // that nothing was running under a valid id.
    if (!id) return Err(AppError::other(fmt::format("Invalid event id: '{}' is not a UUID", params.eventId)));
    const auto shared = state::State::get();
    return nlohmann::json(shared->import_cancels->cancel(*id));
}

Result<nlohmann::json> preview_external_instance(const nlohmann::json& args) {
    const auto params = TRY(args::required<launcher_import_preview::PreviewExternalInstanceParams>(args, "params"));
    const auto shared = state::State::get();
    return answer(TRY(launcher_import_preview::preview_instance(*shared, params)));
}

Result<nlohmann::json> import_external_instance(const nlohmann::json& args) {
    const auto params = TRY(args::required<ImportExternalInstanceParams>(args, "params"));
    li::ImportRequest request;
    request.launcher = params.launcher;
    request.root = params.root;
    request.instance_dir = params.instanceDir;
    request.name_override = params.nameOverride;
    request.group_override = params.groupOverride;
    // Without a selection from the caller, the import uses a default-constructed one, the same
    // fallback the preview uses, so both describe the same content.
    request.selection = params.selection.value_or(li::ImportSelection{});
    if (params.eventId) request.event_id = base::Uuid::parse(*params.eventId);
    const auto shared = state::State::get();
    // A failed import returns here, before any profile is touched or event sent. From the next
    // step on the profile exists, so later failures are logged and the id is still returned.
    const base::Uuid id = TRY(li::import_instance(*shared, request));

    // With neither field given, the profile keeps the pack the import gave it. Clearing wins:
    // `clearTandelPack` true together with `tandelPackId` "a" stores no pack.
    if (params.tandelPackId || params.clearTandelPack) {
        if (auto profile = shared->profile_manager->get_profile(id)) {
            profile->selected_tandel_pack_id = params.clearTandelPack ? std::nullopt : params.tandelPackId;
            if (auto saved = shared->profile_manager->update_profile(id, std::move(*profile)); !saved)
                LOG_ERROR(T, "Failed to apply the Tandel pack choice to imported profile {}: {}", id.to_string(),
                          saved.error().message());
        }
    }
    // Sent after the pack choice is saved, so a listener that reads the profile on this event
    // finds the final choice.
    if (auto sent = shared->event_state->trigger_profile_update(id); !sent)
        LOG_ERROR(T, "Failed to emit TriggerProfileUpdate for imported profile {}: {}", id.to_string(),
                  sent.error().message());
    return nlohmann::json(id.to_string());
}

}  // namespace commands::launcher_import_command
