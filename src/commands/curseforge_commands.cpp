#include "commands/curseforge_commands.hpp"

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/html_sanitizer.hpp"

namespace commands::curseforge_commands {

namespace {
constexpr const char* kTarget = "commands::curseforge_commands";
namespace cf = integrations::curseforge;
}  // namespace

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
    return nlohmann::json(utils::sanitize_html(text));
}

}  // namespace commands::curseforge_commands
