#pragma once
// The skin commands of the UI: the local skin library, the skin worn at the Minecraft
// services (read, upload, apply, reset), the skin last applied per player, and the background
// work that keeps others in step (the announce to the maker's cosmetics service).

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace commands::minecraft_command {

// ---- the library ----
// No arguments; every entry in library order.
Result<nlohmann::json> get_all_skins(const nlohmann::json& args);
// {id}; the entry or null.
Result<nlohmann::json> get_skin_by_id(const nlohmann::json& args);
// {name, base64Data, variant, description?}; the new entry. The variant must be "classic" or
// "slim": Other "Invalid skin variant. Must be 'classic' or 'slim'".
Result<nlohmann::json> add_skin(const nlohmann::json& args);
// {id}; whether an entry was removed.
Result<nlohmann::json> remove_skin(const nlohmann::json& args);
// {id, name, variant}; the changed entry or null.
Result<nlohmann::json> update_skin_properties(const nlohmann::json& args);
// {payload: AddLocalSkinCommandPayload}; the new entry, its picture taken from the source and
// an empty name taken from the file's stem or the player's name.
Result<nlohmann::json> add_skin_locally(const nlohmann::json& args);
// {source}; the source's picture as base64; nothing stored.
Result<nlohmann::json> get_base64_from_skin_source_command(const nlohmann::json& args);

// ---- the worn skin ----
// No arguments; the active account's public profile.
Result<nlohmann::json> get_user_skin_data(const nlohmann::json& args);
// {skinVariant}; picks a PNG in a file dialog, uploads it, adds it to the library and records
// it as applied. Null.
Result<nlohmann::json> upload_skin(const nlohmann::json& args, const CommandContext& context);
// No arguments; resets the skin to the default and forgets the applied one. Null.
Result<nlohmann::json> reset_skin(const nlohmann::json& args);
// {skinName, base64Data, skinVariant}; applies the picture and records it. Null.
Result<nlohmann::json> apply_skin_from_base64(const nlohmann::json& args);
// No arguments; the active account's applied skin, or null.
Result<nlohmann::json> get_active_skin(const nlohmann::json& args);
// {nameOrUuidQuery}; any player's public profile; needs no account.
Result<nlohmann::json> get_profile_by_name_or_uuid(const nlohmann::json& args);

// ---- helpers of the skin commands ----
// Records the skin as applied and tells the UI (when the UUID text parses); failures only log.
void update_active_skin(const std::string& uuid, const std::string& base64_data, const std::string& variant,
                        const std::string& source);
// Forgets the player's applied skin (failures only log) and tells the UI all the same.
void clear_active_skin(const std::string& uuid);
// (hyphenated lower-case player UUID, Minecraft access token) of the active account;
// NoCredentialsError when nobody is signed in.
Result<std::pair<std::string, std::string>> active_skin_credentials();
// Starts the announce of a newly worn skin in the background; nothing without an address.
void announce_skin_to_tandel(std::optional<std::string> skin_url, std::string variant);

// The skin work nobody awaits (announces, reconciles); tests wait for it to end.
utils::TaskGroup& background_tasks();

}  // namespace commands::minecraft_command
