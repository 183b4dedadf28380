// The mod commands of a profile: the mod list (switch, remove, curated pack mods, Modrinth
// adds and version updates), content files, the import of local jars and "custom_mods".

#include <fmt/format.h>

#include "commands/content_command.hpp"
#include "commands/profile_mod_commands.hpp"
#include "desktop/app_handle.hpp"
#include "error/try.hpp"
#include "integrations/modrinth/records.hpp"
#include "state/content/profile_mods.hpp"
#include "state/content/profile_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/text_case.hpp"
#include "utils/runtime.hpp"

namespace commands::profile_command {

namespace fs = std::filesystem;
namespace pm = state::profile_mods;
using commands::content_command::missing_dependencies_answer;

namespace {

// The log target passed to every LOG_INFO and LOG_ERROR in this file, so the lines of all these
// commands can be filtered together.
constexpr std::string_view kTarget = "commands::profile_command";

// Hands out shared ownership of the state, so whoever holds the handle keeps the state alive for
// that long.
std::shared_ptr<state::State> state_handle() { return state::State::get(); }

// The reference is borrowed from the state and owns nothing. Callers therefore either keep the
// handle in a local or use the reference within the same expression, where the temporary handle
// still lives.
state::ProfileManager& manager_of(const std::shared_ptr<state::State>& state) { return *state->profile_manager; }

}  // namespace

// All three arguments are parsed before the manager is touched; the first one that fails ends the
// command with its error and the profile stays as it was. `enabled` is the wanted end state and
// not a toggle, so the caller has to know which state it is asking for.
Result<nlohmann::json> set_profile_mod_enabled(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto mod_id = TRY(args::required<base::Uuid>(args, "modId"));
    const auto enabled = TRY(args::required<bool>(args, "enabled"));
    LOG_INFO(kTarget, "Received command set_profile_mod_enabled: profile={}, mod={}, enabled={}", profile_id.to_string(),
             mod_id.to_string(), enabled);
    TRY(pm::set_mod_enabled(manager_of(state_handle()), profile_id, mod_id, enabled));
    // A default-constructed json is null, the answer of the commands here that have nothing to
    // report.
    return nlohmann::json();
}

// `modId` has to parse as a UUID here, as in set_profile_mod_enabled, while set_tandel_mod_status
// takes a plain text under the same key.
Result<nlohmann::json> delete_mod_from_profile(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto mod_id = TRY(args::required<base::Uuid>(args, "modId"));
    LOG_INFO(kTarget, "Received command delete_mod_from_profile: profile={}, mod={}", profile_id.to_string(),
             mod_id.to_string());
    TRY(pm::delete_mod(manager_of(state_handle()), profile_id, mod_id));
    return nlohmann::json();
}

// The mod is addressed by pack, mod id, game version and loader together, not by a UUID. The flag
// runs the other way round from set_profile_mod_enabled: true switches the mod off.
Result<nlohmann::json> set_tandel_mod_status(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    auto pack_id = TRY(args::required<std::string>(args, "packId"));
    auto mod_id = TRY(args::required<std::string>(args, "modId"));
    auto game_version = TRY(args::required<std::string>(args, "gameVersion"));
    const auto loader_str = TRY(args::required<std::string>(args, "loaderStr"));
    const auto disabled = TRY(args::required<bool>(args, "disabled"));
    LOG_INFO(kTarget, "Received command set_tandel_mod_status: profile={}, pack={}, mod={}, mc={}, loader={}, disabled={}",
             profile_id.to_string(), pack_id, mod_id, game_version, loader_str, disabled);
    const auto state = state_handle();
    // The loader text is converted before the manager is called, so a text the conversion rejects
    // ends the command with nothing changed.
    const auto loader = TRY(state::profile_state::mod_loader_from_str(loader_str));
    // The three strings are moved from here, so anything that still reads them, such as the log
    // line above, has to come earlier.
    TRY(pm::set_tandel_mod_status(manager_of(state), profile_id, std::move(pack_id), std::move(mod_id),
                                                      std::move(game_version), loader, disabled));
    return nlohmann::json();
}

Result<nlohmann::json> add_modrinth_mod_to_profile(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    // The spec is filled key by key: the first four must be present, while the remaining five may
    // be left out without failing the command.
    pm::ModrinthModSpec spec;
    spec.project_id = TRY(args::required<std::string>(args, "projectId"));
    spec.version_id = TRY(args::required<std::string>(args, "versionId"));
    spec.file_name = TRY(args::required<std::string>(args, "fileName"));
    spec.download_url = TRY(args::required<std::string>(args, "downloadUrl"));
    spec.file_hash_sha1 = TRY(args::optional<std::string>(args, "fileHashSha1"));
    spec.mod_name = TRY(args::optional<std::string>(args, "modName"));
    spec.version_number = TRY(args::optional<std::string>(args, "versionNumber"));
    spec.loaders = TRY(args::optional<std::vector<std::string>>(args, "loaders"));
    spec.game_versions = TRY(args::optional<std::vector<std::string>>(args, "gameVersions"));
    LOG_INFO(kTarget, "Executing add_mod_to_profile command for profile {}", profile_id.to_string());
    // A failed add returns its error through TRY; only a successful result reaches
    // missing_dependencies_answer, which shapes the JSON answer just as it does for
    // update_modrinth_mod_version.
    return missing_dependencies_answer(TRY(pm::add_modrinth_mod(manager_of(state_handle()), profile_id, spec, true)));
}

// Works without the manager: the profile id travels inside the request, together with the file's
// details and the content type chosen from `projectType`.
Result<nlohmann::json> add_modrinth_content_to_profile(const nlohmann::json& args) {
    using state::profile_utils::ContentType;
    state::profile_utils::ContentFileRequest request;
    request.profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    request.project_id = TRY(args::required<std::string>(args, "projectId"));
    request.version_id = TRY(args::required<std::string>(args, "versionId"));
    request.file_name = TRY(args::required<std::string>(args, "fileName"));
    request.download_url = TRY(args::required<std::string>(args, "downloadUrl"));
    request.file_hash_sha1 = TRY(args::optional<std::string>(args, "fileHashSha1"));
    request.content_name = TRY(args::optional<std::string>(args, "contentName"));
    request.version_number = TRY(args::optional<std::string>(args, "versionNumber"));
    const auto project_type = TRY(args::required<std::string>(args, "projectType"));
    LOG_INFO(kTarget, "Executing add_modrinth_content_to_profile for profile {}", request.profile_id.to_string());
    // Letter case is ignored but the word must otherwise match exactly: "Shader" becomes "shader"
    // and selects ShaderPack, while "shaderpack" or "mod" falls through to the error. That error
    // quotes the text as it was given, and it returns before anything is added.
    const std::string lower = utils::to_lowercase(project_type);
    if (lower == "resourcepack") request.content_type = ContentType::ResourcePack;
    else if (lower == "shader") request.content_type = ContentType::ShaderPack;
    else if (lower == "datapack") request.content_type = ContentType::DataPack;
    else return Err(AppError::other(fmt::format("Unsupported content type: {}", project_type)));
    TRY(state::profile_utils::add_modrinth_content_to_profile(request));
    return nlohmann::json();
}

// The caller supplies the complete version record, so no version is looked up here; a record that
// does not parse ends the command before the profile is touched. `modInstanceId` names the
// profile's own entry to be updated.
Result<nlohmann::json> update_modrinth_mod_version(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto mod_id = TRY(args::required<base::Uuid>(args, "modInstanceId"));
    const auto version = TRY(args::required<integrations::modrinth::ModrinthVersion>(args, "newVersionDetails"));
    LOG_INFO(kTarget, "Received command update_modrinth_mod_version: profile={}, mod_instance={}, new_version_id={}",
             profile_id.to_string(), mod_id.to_string(), version.id);
    return missing_dependencies_answer(TRY(pm::update_profile_modrinth_mod_version(manager_of(state_handle()), profile_id, mod_id, version)));
}

Result<nlohmann::json> import_local_mods(const nlohmann::json& args, const CommandContext& context) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing import_local_mods command for profile {}", profile_id.to_string());
    desktop::AppHandle* app = context.app;
    // Checked before the task starts, because the lambda below uses the pointer without a further
    // check.
    if (!app) return Err(AppError::shell("no window shell to open the file dialog with"));
    desktop::FileDialog dialog;
    dialog.title = "Select Mod Jars to Import";
    dialog.multiple = true;
    dialog.filters = {{"Java Archives", {"jar"}}};
    // The dialog holds its thread until it closes: a blocking task, not the caller's.
    struct Picked {
        // Wraps the dialog's own Result in a plain value, so that a task that failed to run and a
        // dialog that reported an error stay two separate checks below.
        Result<std::vector<fs::path>> files;
    };
    // The dialog settings are copied into the task, but `app` is captured as a bare pointer and
    // must stay valid until join has returned.
    auto picked = utils::Runtime::global().spawn_blocking([app, dialog] { return Picked{app->file_dialog(dialog)}; }).join();
    if (!picked) return Err(AppError::other(fmt::format("Dialog task failed: {}", picked.error().message())));
    const auto files = TRY(std::move(picked->files));
    // The shell answers a cancelled dialog with an empty list.
    if (files.empty()) {
        LOG_INFO(kTarget, "User cancelled the file import dialog (blocking).");
        return nlohmann::json();
    }
    LOG_INFO(kTarget, "User selected {} files to import for profile {}. Triggering processing...", files.size(),
             profile_id.to_string());
    // Held in a local because it is needed twice, for the manager and then for the event.
    const auto state = state_handle();
    // A failed import returns here, so no refresh event is sent for it.
    TRY(pm::import_local_mods_to_profile(manager_of(state), profile_id, files));
    // By now the import has succeeded, so a failed event is only logged and the command still
    // answers null; returning the error would report a finished import as failed.
    if (auto sent = state->event_state->trigger_profile_update(profile_id); !sent)
        LOG_ERROR(kTarget, "Failed to emit TriggerProfileUpdate event for profile {}: {}", profile_id.to_string(),
                  sent.error().message());
    return nlohmann::json();
}

Result<nlohmann::json> get_custom_mods(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Received get_custom_mods command for profile {}", profile_id.to_string());
    const auto state = state_handle();
    // list_custom_mods takes the profile itself and not its id, so the profile is fetched first; a
    // failed lookup ends the command before any listing.
    const auto profile = TRY(state->profile_manager->get_profile(profile_id));
    const auto mods = TRY(pm::list_custom_mods(manager_of(state), profile));
    return ordered_answer(jr::to_value(mods));
}

// Custom mods are addressed by file name, as they are in delete_custom_mod, not by the UUID that
// the commands on the mod list use.
Result<nlohmann::json> set_custom_mod_enabled(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto filename = TRY(args::required<std::string>(args, "filename"));
    const auto enabled = TRY(args::required<bool>(args, "enabled"));
    LOG_INFO(kTarget, "Received set_custom_mod_enabled command for profile {}, file '{}', set_enabled={}",
             profile_id.to_string(), filename, enabled);
    TRY(pm::set_custom_mod_enabled(manager_of(state_handle()), profile_id, filename, enabled));
    return nlohmann::json();
}

Result<nlohmann::json> delete_custom_mod(const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto filename = TRY(args::required<std::string>(args, "filename"));
    LOG_INFO(kTarget, "Received delete_custom_mod command for profile {}, file '{}'", profile_id.to_string(), filename);
    // Has to run before the deletion: a name that the check rejects ends the command while the
    // file is still there.
    TRY(state::profile_utils::check_custom_mod_name(filename, "delete_custom_mod"));
    TRY(pm::delete_custom_mod_file(manager_of(state_handle()), profile_id, filename));
    return nlohmann::json();
}

}  // namespace commands::profile_command
