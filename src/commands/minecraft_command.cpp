/*
 * Answers the UI's requests for game versions, loader versions and standard profiles, and also
 * pings a server and uploads a log. Each loader handler is a thin call into one of two templates,
 * which read the game version, query the API class given as a type parameter and turn the result
 * into JSON. Errors from the APIs are passed on as they are, while a failed ping is part of a
 * normal answer.
 */
#include "commands/minecraft_command.hpp"

#include "commands/command_args.hpp"
#include "error/try.hpp"

#include "minecraft/api/fabric_api.hpp"
#include "minecraft/api/forge_api.hpp"
#include "minecraft/api/mc_api.hpp"
#include "minecraft/api/mclogs_api.hpp"
#include "minecraft/api/neo_forge_api.hpp"
#include "minecraft/api/quilt_api.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/mc_records.hpp"

namespace commands {

namespace {

// The order of the checks matters: operator[] on a const json must not be given a missing key, so
// contains runs first. A missing key and a value of another type, such as the number 1.21 instead
// of "1.21", give the same error.
Result<std::string> minecraft_version_arg(const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("minecraftVersion") || !args["minecraftVersion"].is_string())
        return Err(AppError::invalid_input("missing required key minecraftVersion"));
    return args["minecraftVersion"].get<std::string>();
}

// A Fabric or Quilt list as the records themselves, in the meta service's order.
template <class Api, class Write>
Result<nlohmann::json> loader_records(const nlohmann::json& args, Write write) {
    auto version = minecraft_version_arg(args);
    if (!version) return Err(std::move(version).error());
    auto list = Api().get_loader_versions(*version);
    if (!list) return Err(std::move(list).error());
    // The writer returns text, which is parsed back into a JSON value. parse throws on malformed
    // text instead of returning an Err, so a writer passed in here must produce valid JSON.
    return nlohmann::json::parse(write(*list, false));
}

// The Forge or NeoForge versions of the game version, newest first.
template <class Api>
Result<nlohmann::json> maven_versions(const nlohmann::json& args) {
    auto version = minecraft_version_arg(args);
    if (!version) return Err(std::move(version).error());
    // The query takes no game version: the whole version list is fetched, and the choice for the
    // game version is made on the result.
    auto metadata = Api().get_all_versions();
    if (!metadata) return Err(std::move(metadata).error());
    return nlohmann::json(metadata->get_versions_for_minecraft(*version));
}

}  // namespace

Result<nlohmann::json> get_minecraft_versions(const nlohmann::json&) {
    LOG_DEBUG("commands::minecraft_command", "Command called: get_minecraft_versions");
    const auto service = minecraft::api::mc_api::MinecraftApiService::create();
    auto manifest = service.get_version_manifest();
    if (!manifest) {
        LOG_DEBUG("commands::minecraft_command", "Command failed: get_minecraft_versions");
        return Err(std::move(manifest).error());
    }
    LOG_DEBUG("commands::minecraft_command", "Command completed: get_minecraft_versions");
    return nlohmann::json::parse(minecraft::dto::version_manifest_to_compact(*manifest));
}

Result<nlohmann::json> get_standard_profiles(const nlohmann::json&) {
    LOG_INFO("commands::minecraft_command", "Executing get_standard_profiles command");
    auto state = state::State::get();
    return get_standard_profiles_on(*state->tandel_version_manager);
}

// Takes the catalogue as a parameter, so it also works on one that does not belong to the global
// State.
Result<nlohmann::json> get_standard_profiles_on(const state::TandelVersionManager& manager) {
    return nlohmann::json::parse(jr::to_text(manager.get_config()));
}

Result<nlohmann::json> get_fabric_loader_versions(const nlohmann::json& args) {
    return loader_records<minecraft::api::fabric_api::FabricApi>(args, minecraft::dto::fabric_meta::versions_to_text);
}

Result<nlohmann::json> get_quilt_loader_versions(const nlohmann::json& args) {
    return loader_records<minecraft::api::quilt_api::QuiltApi>(args, minecraft::dto::quilt_meta::versions_to_text);
}

Result<nlohmann::json> get_forge_versions(const nlohmann::json& args) {
    return maven_versions<minecraft::api::forge_api::ForgeApi>(args);
}

Result<nlohmann::json> get_neoforge_versions(const nlohmann::json& args) {
    return maven_versions<minecraft::api::neo_forge_api::NeoForgeApi>(args);
}

Result<nlohmann::json> ping_minecraft_server(const nlohmann::json& args) {
    const auto address = TRY(args::required<std::string>(args, "address"));
    LOG_INFO("commands::minecraft_command", "Command called: ping_minecraft_server for address: {}", address);
    // The ping returns no Result to unwrap, so the only Err of this command comes from reading the
    // address.
    return ordered_answer(jr::to_value(utils::mc_utils::ping_named_server(address)));
}

Result<nlohmann::json> upload_log_to_mclogs_command(const nlohmann::json& args) {
    constexpr std::string_view kTarget = "commands::minecraft_command";
    const auto content = TRY(args::required<std::string>(args, "logContent"));
    LOG_DEBUG(kTarget, "Command called: upload_log_to_mclogs_command");
    auto url = minecraft::api::mclogs_api::upload_log_to_mclogs(content);
    if (url) LOG_DEBUG(kTarget, "Successfully uploaded log to MCLogs");
    else LOG_DEBUG(kTarget, "Failed to upload log to MCLogs: {}", url.error().debug());
    // Logged before the error is returned, so this line also follows a failed upload. The error is
    // moved out only after its last use in the log.
    LOG_DEBUG(kTarget, "Command completed: upload_log_to_mclogs_command");
    if (!url) return Err(std::move(url).error());
    return nlohmann::json(*url);
}

}  // namespace commands
