/*
 * Bridges the page's JSON calls to the CurseForge code. Each command first unpacks its arguments,
 * where a missing or mistyped one ends the call through TRY before any other work, then asks one
 * backend and wraps the result as JSON. Mod records and descriptions go through the content cache
 * of the shared State, while a changelog is requested directly. The install command adds a disk
 * space check and leaves the real work to curseforge_modpack.
 */
#include "commands/curseforge_commands.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"

#include "commands/command_args.hpp"
#include "commands/curseforge_modpack.hpp"
#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/html_sanitizer.hpp"
#include "utils/saturating.hpp"

namespace commands::curseforge_commands {

namespace {
constexpr const char* kTarget = "commands::curseforge_commands";
namespace cf = integrations::curseforge;
}  // namespace

// Both optional arguments are read before the state is fetched, so a malformed cacheBehaviour is
// an error and does not fall back to the default; just an absent one does.
Result<nlohmann::json> get_curseforge_mods_by_ids(const nlohmann::json& args) {
    const auto mod_ids = TRY(args::required<std::vector<std::uint32_t>>(args, "modIds"));
    const auto filter_pc_only = TRY(args::optional<bool>(args, "filterPcOnly"));
    const auto behaviour = TRY(args::optional<state::CacheBehaviour>(args, "cacheBehaviour"));
    LOG_DEBUG(kTarget, "Received get_curseforge_mods_by_ids command for {} mod IDs", mod_ids.size());
    const auto state = state::State::get();
    auto mods = TRY(state->content_cache_manager->get_curseforge_mods(
        mod_ids, filter_pc_only, behaviour.value_or(state::CacheBehaviour::StaleWhileRevalidate)));
    LOG_INFO(kTarget, "Successfully retrieved {} CurseForge mods", mods.size());
    return ordered_answer(jr::to_value(cf::CurseForgeModsResponse{std::move(mods)}));
}

// The changelog bypasses the content cache, so no earlier step has cleaned its HTML and the
// sanitizing has to happen here, on the way out.
Result<nlohmann::json> get_curseforge_file_changelog_command(const nlohmann::json& args) {
    const auto mod_id = TRY(args::required<std::uint32_t>(args, "modId"));
    const auto file_id = TRY(args::required<std::uint32_t>(args, "fileId"));
    LOG_DEBUG(kTarget, "Received get_curseforge_file_changelog command: mod_id={}, file_id={}", mod_id, file_id);
    const auto text = TRY(cf::get_file_changelog(mod_id, file_id));
    LOG_INFO(kTarget, "Successfully retrieved CurseForge changelog for mod {}/file {} (length: {} chars)", mod_id,
             file_id, text.size());
    return nlohmann::json(utils::sanitize_html(text));
}

Result<nlohmann::json> get_curseforge_mod_description_command(const nlohmann::json& args) {
    const auto mod_id = TRY(args::required<std::uint32_t>(args, "modId"));
    const auto behaviour = TRY(args::optional<state::CacheBehaviour>(args, "cacheBehaviour"));
    LOG_DEBUG(kTarget, "Received get_curseforge_mod_description command: mod_id={}", mod_id);
    const auto state = state::State::get();
    const auto text = TRY(state->content_cache_manager->get_curseforge_description(
        mod_id, behaviour.value_or(state::CacheBehaviour::StaleWhileRevalidate)));
    LOG_INFO(kTarget, "Successfully retrieved CurseForge description for mod {} (length: {} chars)", mod_id,
             text.size());
    return nlohmann::json(text);  // cleaned when it was fetched
}

// The caller's fileSize serves the space check alone and is not passed on; the import compares the
// download with the size in CurseForge's own record.
Result<nlohmann::json> download_and_install_curseforge_modpack_command(const nlohmann::json& args) {
    const auto project_id = TRY(args::required<std::uint32_t>(args, "projectId"));
    const auto file_id = TRY(args::required<std::uint32_t>(args, "fileId"));
    const auto file_name = TRY(args::required<std::string>(args, "fileName"));
    const auto download_url = TRY(args::required<std::string>(args, "downloadUrl"));
    const auto icon_url = TRY(args::optional<std::string>(args, "iconUrl"));
    const auto file_size = TRY(args::optional<std::uint64_t>(args, "fileSize"));
    const auto event_text = TRY(args::optional<std::string>(args, "eventId"));
    LOG_INFO(kTarget,
             "Executing download_and_install_curseforge_modpack for project {}, file {}, icon_url: {}, file_size: {}",
             project_id, file_id, icon_url ? fmt::format("Some({})", base::debug_quoted(*icon_url)) : "None",
             file_size ? fmt::format("Some({})", *file_size) : "None");
    if (file_size) {
        // Three times the archive size leaves room for the archive and its unpacked content. The
        // multiplication saturates, because a huge fileSize that wrapped round would turn into a
        // small requirement and pass the check.
        const std::uint64_t required = utils::saturating_mul(*file_size, std::uint64_t{3});
        LOG_INFO(kTarget, "Checking disk space: file size = {} bytes, estimated required = {} bytes", *file_size,
                 required);
        // The 0.1 adds a tenth on top: a 200 MB archive gives 600 MB required and 660 MB that must
        // be free. Without a fileSize the install goes ahead unchecked.
        TRY(utils::disk_space_utils::DiskSpaceUtils::ensure_space_for_download(
            state::profile_state::default_profile_path(), required, 0.1));
    }
    std::optional<base::Uuid> event_id;
    // Text that is no UUID leaves the id empty and the install continues, unlike the arguments
    // above, whose errors end the command.
    if (event_text) event_id = base::Uuid::parse(*event_text);
    auto id = curseforge_modpack::download_and_install_curseforge_modpack(project_id, file_id, file_name, download_url,
                                                                           icon_url, event_id);
    // Handled by hand instead of with TRY so that the failure is logged before the same error goes
    // back to the page.
    if (!id) {
        LOG_ERROR(kTarget, "Failed to download and install CurseForge modpack: {}", id.error().message());
        return Err(id.error());
    }
    LOG_INFO(kTarget, "Successfully downloaded and installed CurseForge modpack as profile with ID: {}",
             id->to_string());
    return nlohmann::json(id->to_string());
}

}  // namespace commands::curseforge_commands
