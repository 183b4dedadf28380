/*
 * Handles the UI's skin requests: it keeps a local library of skins and changes or reads the skin
 * of the active account. Library commands check their arguments and then work on the State's skin
 * manager. Commands that change the worn skin fetch the account's id and token, call the Minecraft
 * API and touch the local active-skin record only once that call has succeeded; a new skin's URL
 * is also announced to Tandel in a background task. upload_skin joins both sides, since it sends a
 * picked file and then stores it in the library.
 */
#include "commands/minecraft_skin_command.hpp"

#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <tandel_logging/log.hpp>

#include "base/uuid.hpp"
#include "desktop/app_handle.hpp"
#include "error/try.hpp"
#include "minecraft/api/cosmetic_api.hpp"
#include "minecraft/api/mc_api.hpp"
#include "minecraft/dto/skin_payloads.hpp"
#include "commands/request_context.hpp"
#include "state/accounts/active_skin_state.hpp"
#include "state/accounts/skin_state.hpp"
#include "state/state_manager.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/mc_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::minecraft_command {

namespace {

constexpr std::string_view kTarget = "commands::minecraft_command";
constexpr std::string_view kInvalidVariant = "Invalid skin variant. Must be 'classic' or 'slim'";

using minecraft::api::mc_api::MinecraftApiService;
namespace mc = utils::mc_utils;

// The match is exact and case-sensitive: "slim" passes, while "Slim" and an empty string do not.
bool is_variant(const std::string& variant) { return variant == "classic" || variant == "slim"; }

// Callers wrap this in TRY ahead of their dialog, network call or library change, so a bad variant
// ends the command with nothing done.
Result<void> check_variant(const std::string& variant) {
    if (is_variant(variant)) return {};
    LOG_DEBUG(kTarget, "Invalid skin variant: {}", variant);
    return Err(AppError::other(std::string(kInvalidVariant)));
}

template <class T>
nlohmann::json answer(const T& value) {
    return ordered_answer(jr::to_value(value));
}

// Turns an absent value into JSON null, so "not found" reaches the UI as a successful answer and
// not as an error.
template <class T>
nlohmann::json answer_or_null(const std::optional<T>& value) {
    if (!value) return nlohmann::json(nullptr);
    return answer(*value);
}

// "%Y-%m-%d" of the time in UTC or in the local time zone.
std::string date_text(std::chrono::system_clock::time_point when, bool local) {
    // The zone can change the day: 23:30 UTC on 2024-05-01 is already 2024-05-02 in a zone two
    // hours ahead. The _r functions fill the caller's tm, where localtime and gmtime would share
    // one static buffer between threads.
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    if (local) localtime_r(&t, &tm);
    else gmtime_r(&t, &tm);
    // A date such as "2024-05-01" takes 10 characters and the terminator, so 16 bytes leave room
    // for a year of up to nine digits.
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The library name of an uploaded file: its name without a final ".png" in any letter case.
std::string uploaded_skin_name(const std::filesystem::path& path) {
    // A name that is empty or not valid UTF-8 is replaced, because it ends up in JSON, which has
    // to be UTF-8. The replacement runs through the suffix step below as well, so the library name
    // becomes "skin".
    std::string name = path.has_filename() ? path.filename().string() : std::string();
    if (name.empty() || !utils::is_valid_utf8(name)) name = "skin.png";
    // Without the length check, size() - 4 would wrap around for a shorter name and substr would
    // throw. "Steve.PNG" has the tail ".PNG", which is lowered to ".png", and so becomes "Steve";
    // "a.png.png" loses one suffix and becomes "a.png".
    if (name.size() >= 4) {
        std::string tail = name.substr(name.size() - 4);
        // The cast to unsigned char is required, since tolower is undefined for negative values
        // and bytes of non-ASCII names can be negative as plain char.
        for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".png") name.resize(name.size() - 4);
    }
    return name;
}

// The name a file source gives a skin: the file's stem (the name without its last extension).
std::string file_source_name(const std::string& path_text) {
    // Drops whatever the last extension is, not just ".png": "my.skin.png" gives "my.skin". The
    // fallback means the result is never empty, which add_skin_locally relies on for file sources.
    const std::string stem = std::filesystem::path(path_text).stem().string();
    if (stem.empty() || !utils::is_valid_utf8(stem)) return "skin_from_file";
    return stem;
}

}  // namespace

// One group for the whole process, created on the first call; the language guarantees that
// concurrent first calls still create it once.
utils::TaskGroup& background_tasks() {
    static utils::TaskGroup group;
    return group;
}

// ---------------------------------------------------------------------------------------------
// The library

Result<nlohmann::json> get_all_skins(const nlohmann::json&) {
    LOG_DEBUG(kTarget, "Command called: get_all_skins");
    const auto state = state::State::get();
    const auto skins = state->skin_manager->get_all_skins();
    LOG_DEBUG(kTarget, "Retrieved {} skins from local database", skins.size());
    LOG_DEBUG(kTarget, "Command completed: get_all_skins");
    return answer(skins);
}

Result<nlohmann::json> get_skin_by_id(const nlohmann::json& args) {
    const auto id = TRY(args::required<std::string>(args, "id"));
    LOG_DEBUG(kTarget, "Command called: get_skin_by_id with ID: {}", id);
    const auto state = state::State::get();
    const auto skin = state->skin_manager->get_skin_by_id(id);
    if (skin) LOG_DEBUG(kTarget, "Found skin with ID: {}", id);
    else LOG_DEBUG(kTarget, "No skin found with ID: {}", id);
    LOG_DEBUG(kTarget, "Command completed: get_skin_by_id");
    return answer_or_null(skin);
}

Result<nlohmann::json> add_skin(const nlohmann::json& args) {
    const auto name = TRY(args::required<std::string>(args, "name"));
    const auto base64_data = TRY(args::required<std::string>(args, "base64Data"));
    const auto variant = TRY(args::required<std::string>(args, "variant"));
    const auto description = TRY(args::optional<std::string>(args, "description"));
    LOG_DEBUG(kTarget, "Command called: add_skin with name: {}, variant: {}", name, variant);
    TRY(check_variant(variant));
    // Runs before an id is made or the library is touched, so a picture that fails the check is
    // never stored. The check's own result is dropped and the text is saved as it was given.
    TRY(mc::checked_skin_base64(base64_data, "the given skin"));
    const std::string id = base::Uuid::new_v4().to_string();
    LOG_DEBUG(kTarget, "Created new skin ID: {}", id);
    LOG_DEBUG(kTarget, "Adding skin to local database");
    const auto state = state::State::get();
    // The braces fill the fields by position, and the first five are all text, so swapping two of
    // them would still compile. The time comes from the manager's clock, not from the system clock
    // directly.
    state::MinecraftSkin skin{id, name, base64_data, variant, description.value_or(""),
                              utils::Instant::from_system(state->skin_manager->clock().now())};
    if (auto added = state->skin_manager->add_skin(skin); !added) {
        LOG_DEBUG(kTarget, "Failed to add skin to local database: {}", added.error().debug());
        return Err(std::move(added).error());
    }
    LOG_DEBUG(kTarget, "Successfully added skin to local database");
    LOG_DEBUG(kTarget, "Command completed: add_skin");
    // Answers with the stored record, which is how the UI learns the id generated above.
    return answer(skin);
}

Result<nlohmann::json> remove_skin(const nlohmann::json& args) {
    const auto id = TRY(args::required<std::string>(args, "id"));
    LOG_DEBUG(kTarget, "Command called: remove_skin with ID: {}", id);
    const auto state = state::State::get();
    // There are three outcomes: an Err when the removal fails, true when a skin was removed, and
    // false for an unknown id, which counts as success.
    auto removed = state->skin_manager->remove_skin(id);
    if (!removed) {
        LOG_DEBUG(kTarget, "Failed to remove skin: {}", removed.error().debug());
        return Err(std::move(removed).error());
    }
    if (*removed) LOG_DEBUG(kTarget, "Successfully removed skin with ID: {}", id);
    else LOG_DEBUG(kTarget, "No skin found with ID: {}", id);
    LOG_DEBUG(kTarget, "Command completed: remove_skin");
    return nlohmann::json(*removed);
}

Result<nlohmann::json> update_skin_properties(const nlohmann::json& args) {
    const auto id = TRY(args::required<std::string>(args, "id"));
    const auto name = TRY(args::required<std::string>(args, "name"));
    const auto variant = TRY(args::required<std::string>(args, "variant"));
    LOG_DEBUG(kTarget, "Command called: update_skin_properties for ID: {}", id);
    LOG_DEBUG(kTarget, "New name: {}, New variant: {}", name, variant);
    TRY(check_variant(variant));
    const auto state = state::State::get();
    // An unknown id is not an error here: the manager returns an empty optional and the UI gets
    // null. Otherwise the answer is the updated skin.
    auto updated = state->skin_manager->update_skin_properties(id, name, variant);
    if (!updated) {
        LOG_DEBUG(kTarget, "Failed to update skin properties: {}", updated.error().debug());
        return Err(std::move(updated).error());
    }
    if (*updated) LOG_DEBUG(kTarget, "Successfully updated skin properties for ID: {}", id);
    else LOG_DEBUG(kTarget, "No skin found with ID: {}", id);
    LOG_DEBUG(kTarget, "Command completed: update_skin_properties");
    return answer_or_null(*updated);
}

Result<nlohmann::json> add_skin_locally(const nlohmann::json& args) {
    const auto payload = TRY(args::required<minecraft::dto::AddLocalSkinCommandPayload>(args, "payload"));
    const std::string variant(mc::variant_name(payload.target_skin_variant));
    LOG_INFO(kTarget, "[CMD] add_skin_locally: TargetName='{}', TargetVariant='{}', SourceType={}",
             payload.target_skin_name, variant, mc::debug_form(payload.source));
    // A name given by the caller wins. Only when it is empty does the source supply one: the
    // file's stem or the player's profile name.
    std::string name = payload.target_skin_name;
    // The picture is fetched first, so an unreadable source ends the command before a name is
    // worked out or anything is saved.
    const std::string base64_data = TRY(mc::get_base64_from_skin_source(payload.source));
    if (const auto* file = std::get_if<mc::SkinSource::FilePath>(&payload.source.value)) {
        if (name.empty()) name = file_source_name(file->path);
    } else if (const auto* player = std::get_if<mc::SkinSource::Profile>(&payload.source.value)) {
        // The lookup runs whether or not a name was given, so a failed one ends the command either
        // way.
        const auto profile = TRY(MinecraftApiService::create().get_profile_by_name_or_uuid(player->query));
        const auto info = TRY(mc::extract_skin_info_from_profile(jr::to_text(profile)));
        if (name.empty()) name = info.name;
    }
    // Reached with an empty name when the source is neither a file nor a profile, or when the
    // profile's name is itself empty. A file source cannot get here, because file_source_name has
    // a fallback.
    if (name.empty()) {
        LOG_ERROR(kTarget, "[CMD] add_skin_locally: Final skin name is empty after processing source.");
        return Err(AppError::invalid_input(
            "Skin name cannot be empty. Please provide a name or ensure the source can provide one (e.g., profile "
            "name, filename)."));
    }
    LOG_DEBUG(kTarget, "[CMD] add_skin_locally: Attempting to save skin to local database. Name: '{}', Variant: '{}'",
              name, variant);
    const auto state = state::State::get();
    const auto now = state->skin_manager->clock().now();
    // The default text applies only when the description is absent; an empty one that was given
    // stays empty. The date is in UTC, unlike the local date upload_skin writes, and it uses the
    // same reading of the clock as the timestamp, so the two cannot fall on different days.
    state::MinecraftSkin skin{base::Uuid::new_v4().to_string(), name, base64_data, variant,
                              payload.description.value_or("Added on " + date_text(now, false)),
                              utils::Instant::from_system(now)};
    TRY(state->skin_manager->add_skin(skin));
    LOG_INFO(kTarget, "[CMD] add_skin_locally: Successfully added skin '{}' (ID: {}) to local database.", skin.name,
             skin.id);
    return answer(skin);
}

Result<nlohmann::json> get_base64_from_skin_source_command(const nlohmann::json& args) {
    const auto source = TRY(args::required<mc::SkinSource>(args, "source"));
    LOG_DEBUG(kTarget, "[CMD] get_base64_from_skin_source_command: Processing source type: {}", mc::debug_form(source));
    const auto base64_data = TRY(mc::get_base64_from_skin_source(source));
    LOG_DEBUG(kTarget, "[CMD] get_base64_from_skin_source_command: Successfully extracted base64 data ({} characters)",
              base64_data.size());
    return nlohmann::json(base64_data);
}

// ---------------------------------------------------------------------------------------------
// The worn skin

Result<std::pair<std::string, std::string>> active_skin_credentials() {
    // Returns the account id first and the token second. Both are plain strings, so callers that
    // unpack the pair must keep this order; a swap would compile. Having no active account is a
    // no_credentials error, apart from a failure to read the accounts.
    const auto state = state::State::get();
    auto account = TRY(state->minecraft_account_manager->get_active_account());
    if (!account) return Err(AppError::no_credentials());
    return std::pair{account->id.to_string(), account->access_token};
}

void update_active_skin(const std::string& uuid, const std::string& base64_data, const std::string& variant,
                        const std::string& source) {
    // Uses try_get, so without a State the function returns quietly. It has no result to report:
    // the skin has already been changed at the service, and a failure to record it is logged.
    const auto state = state::State::try_get();
    if (!state) return;
    if (auto set = state->active_skin_manager->set(uuid, base64_data, variant, source); !set) {
        LOG_ERROR(kTarget, "Failed to store active skin after change: {}", set.error().message());
        return;
    }
    // Sent only after the record was stored, so listeners do not hear of a change that is not
    // there. An id that does not parse as a UUID keeps its record but sends no event.
    if (const auto id = base::Uuid::parse(uuid)) (void)state->event_state->skin_changed(*id);
}

void clear_active_skin(const std::string& uuid) {
    const auto state = state::State::try_get();
    if (!state) return;
    if (auto cleared = state->active_skin_manager->clear(uuid); !cleared)
        LOG_ERROR(kTarget, "Failed to clear active skin: {}", cleared.error().message());
    // Unlike update_active_skin, this sends the event even when clearing failed: reset_skin calls
    // it once the service has already reset the skin.
    if (const auto id = base::Uuid::parse(uuid)) (void)state->event_state->skin_changed(*id);
}

void announce_skin_to_tandel(std::optional<std::string> skin_url, std::string variant) {
    if (!skin_url) {
        LOG_DEBUG(kTarget, "No skin url returned by Mojang, skipping Tandel announce");
        return;
    }
    // The task can outlive this call, so it owns its URL and variant by move; capturing references
    // to the parameters would leave them dangling.
    background_tasks().spawn([url = std::move(*skin_url), variant = std::move(variant)] {
        // The inner lambda gives TRY a function returning Result to leave from, as the task itself
        // returns nothing. Capturing by reference is fine here because the lambda is called on the
        // spot. The account context is fetched when the task runs, and a failure ends in the log
        // without reaching the command.
        auto announced = [&]() -> Result<void> {
            const auto ctx = TRY(request_context::account_ctx());
            return minecraft::api::cosmetic_api::CosmeticApi::announce_skin(ctx.token, ctx.experimental, url, variant);
        }();
        if (!announced) LOG_DEBUG(kTarget, "Failed to announce skin to Tandel: {}", announced.error().debug());
    });
}

Result<nlohmann::json> get_user_skin_data(const nlohmann::json&) {
    // Only the id is used for the request, but with no active account the command still ends here
    // with an error.
    const auto [uuid, token] = TRY(active_skin_credentials());
    LOG_DEBUG(kTarget, "Command called: get_user_skin_data for UUID: {}", uuid);
    auto profile = MinecraftApiService::create().get_user_profile(uuid);
    if (!profile) {
        LOG_DEBUG(kTarget, "Failed to retrieve skin data for UUID {}: {}", uuid, profile.error().debug());
        return Err(std::move(profile).error());
    }
    LOG_DEBUG(kTarget, "Successfully retrieved skin data for UUID: {}", uuid);
    LOG_DEBUG(kTarget, "Command completed: get_user_skin_data");
    return answer(*profile);
}

Result<nlohmann::json> upload_skin(const nlohmann::json& args, const CommandContext& context) {
    const auto variant = TRY(args::required<std::string>(args, "skinVariant"));
    LOG_DEBUG(kTarget, "Command called: upload_skin with variant: {}", variant);
    TRY(check_variant(variant));

    LOG_DEBUG(kTarget, "Opening file dialog to select skin file");
    // Without an app handle there is nothing to show the dialog with, so the command fails before
    // reading or sending anything.
    if (!context.app) return Err(AppError::other("Dialog task failed: no window shell to open a dialog with"));
    desktop::FileDialog dialog;
    dialog.title = "Select Minecraft Skin File";
    dialog.filters = {{"PNG Image", {"png"}}};
    auto picked = context.app->file_dialog(dialog);
    if (!picked) {
        LOG_DEBUG(kTarget, "Dialog task failed: {}", picked.error().message());
        return Err(AppError::other(fmt::format("Dialog task failed: {}", picked.error().message())));
    }
    // Closing the dialog without a choice is reported as an error, not as null, because null is
    // this command's answer for success.
    if (picked->empty()) {
        LOG_DEBUG(kTarget, "No skin file selected");
        return Err(AppError::other("No skin file selected"));
    }
    const std::filesystem::path path = picked->front();
    LOG_DEBUG(kTarget, "Selected skin file: {}", path.string());

    LOG_DEBUG(kTarget, "Reading skin file content");
    // Checked before anything is sent: a PNG of a skin's size, not larger than a skin can be.
    auto bytes = mc::read_skin_file(path);
    // An InvalidInput error already says what is wrong with the picture and is passed on
    // unchanged. Other kinds, such as a failed read, get the "Failed to read skin file" prefix
    // below.
    if (!bytes && bytes.error().kind() == ErrorKind::InvalidInput) return Err(std::move(bytes).error());
    if (!bytes) {
        LOG_DEBUG(kTarget, "Failed to read skin file: {}", bytes.error().message());
        return Err(AppError::other(fmt::format("Failed to read skin file: {}", bytes.error().message())));
    }
    LOG_DEBUG(kTarget, "Successfully read skin file ({} bytes)", bytes->size());
    const std::string name = uploaded_skin_name(path);
    LOG_DEBUG(kTarget, "Using skin name: {}", name);

    // Read after the dialog has closed, so the skin goes to the account that is active at that
    // moment, not to the one that was active when the command began.
    const auto [uuid, token] = TRY(active_skin_credentials());
    LOG_DEBUG(kTarget, "Uploading skin to Minecraft API");
    auto url = MinecraftApiService::create().change_skin(token, uuid, path.string(), variant);
    if (!url) {
        LOG_DEBUG(kTarget, "Failed to upload skin to Minecraft API: {}", url.error().debug());
        return Err(std::move(url).error());
    }
    LOG_DEBUG(kTarget, "Successfully uploaded skin to Minecraft API");
    // Only queues the announcement, so the library step below does not wait for it and its failure
    // cannot fail the upload.
    announce_skin_to_tandel(*url, variant);

    const std::string base64_data = utils::hash_utils::base64_encode(*bytes);
    LOG_DEBUG(kTarget, "Converted skin to base64 ({} characters)", base64_data.size());
    LOG_DEBUG(kTarget, "Saving skin to local database");
    const auto state = state::State::get();
    const std::string id = base::Uuid::new_v4().to_string();
    LOG_DEBUG(kTarget, "Created new skin ID: {}", id);
    const auto now = state->skin_manager->clock().now();
    auto added = state->skin_manager->add_skin(state::MinecraftSkin{
        id, name, base64_data, variant, "Uploaded on " + date_text(now, true), utils::Instant::from_system(now)});
    // The skin is worn already: the applied record follows it even when the library fails.
    if (!added) LOG_DEBUG(kTarget, "Failed to add skin to local database: {}", added.error().debug());
    else LOG_DEBUG(kTarget, "Successfully added skin to local database");
    update_active_skin(uuid, base64_data, variant, "applied");
    // The library error is returned last, so an Err from this point means that the skin is worn
    // but was not saved to the library.
    if (!added) return Err(std::move(added).error());
    LOG_DEBUG(kTarget, "Command completed: upload_skin");
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> reset_skin(const nlohmann::json&) {
    const auto [uuid, token] = TRY(active_skin_credentials());
    LOG_DEBUG(kTarget, "Command called: reset_skin for UUID: {}", uuid);
    LOG_DEBUG(kTarget, "Resetting skin to default via Minecraft API");
    if (auto reset = MinecraftApiService::create().reset_skin(token, uuid); !reset) {
        LOG_DEBUG(kTarget, "Failed to reset skin: {}", reset.error().debug());
        return Err(std::move(reset).error());
    }
    LOG_DEBUG(kTarget, "Successfully reset skin to default");
    // Done only after the service has accepted the reset; on failure the early return above leaves
    // the local record as it was.
    clear_active_skin(uuid);
    LOG_DEBUG(kTarget, "Command completed: reset_skin");
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> apply_skin_from_base64(const nlohmann::json& args) {
    // The name is required but used only for the log line: this command wears the skin and does
    // not add it to the library.
    const auto skin_name = TRY(args::required<std::string>(args, "skinName"));
    const auto base64_data = TRY(args::required<std::string>(args, "base64Data"));
    const auto variant = TRY(args::required<std::string>(args, "skinVariant"));
    LOG_DEBUG(kTarget, "Command called: apply_skin_from_base64 for skin_name: {} variant: {}", skin_name, variant);
    LOG_DEBUG(kTarget, "Base64 data length: {} characters", base64_data.size());
    TRY(check_variant(variant));
    const auto [uuid, token] = TRY(active_skin_credentials());
    LOG_DEBUG(kTarget, "Applying skin from base64 data via Minecraft API");
    auto url = MinecraftApiService::create().change_skin_from_base64(token, base64_data, variant);
    if (!url) {
        LOG_DEBUG(kTarget, "Failed to apply skin from base64 data: {}", url.error().debug());
        return Err(std::move(url).error());
    }
    LOG_DEBUG(kTarget, "Successfully applied skin from base64 data");
    announce_skin_to_tandel(*url, variant);
    // Stores the same base64 text that was sent, so get_active_skin can answer from the local
    // record.
    update_active_skin(uuid, base64_data, variant, "applied");
    LOG_DEBUG(kTarget, "Command completed: apply_skin_from_base64");
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_active_skin(const nlohmann::json&) {
    const auto [uuid, token] = TRY(active_skin_credentials());
    const auto state = state::State::get();
    // Answers from the local record without asking the Minecraft service, and gives null when none
    // is stored for this account.
    return answer_or_null(state->active_skin_manager->get(uuid));
}

Result<nlohmann::json> get_profile_by_name_or_uuid(const nlohmann::json& args) {
    const auto query = TRY(args::required<std::string>(args, "nameOrUuidQuery"));
    LOG_DEBUG(kTarget, "Command called: get_profile_by_name_or_uuid for query: {}", query);
    // Takes no account credentials, so a player can be looked up without an active account.
    auto profile = MinecraftApiService::create().get_profile_by_name_or_uuid(query);
    if (!profile) {
        LOG_DEBUG(kTarget, "Failed to retrieve profile for query {}: {}", query, profile.error().debug());
        return Err(std::move(profile).error());
    }
    LOG_DEBUG(kTarget, "Successfully retrieved profile for query: {}", query);
    return answer(*profile);
}

}  // namespace commands::minecraft_command
