/*
 * Answers the UI's profile store calls by passing them to the profile manager and turning its
 * results into JSON. Each command comes in two layers: the public one fetches the manager from the
 * global state, and its `_with` counterpart does the work on whichever manager it is given. Errors
 * from the manager or from argument checking are returned unchanged through TRY.
 */
#include "commands/profile_store_command.hpp"

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"

namespace commands {

namespace {

state::ProfileManager& manager() { return *state::State::get()->profile_manager; }

// Arguments that are no object count as a missing key. A key that is present with null is a type
// error instead: {"backupPath": null} gives "invalid type: null, expected a string".
Result<std::string> text_arg(const nlohmann::json& args, const char* key, const char* command) {
    if (!args.is_object() || !args.contains(key))
        return Err(AppError::invalid_input(
            fmt::format("invalid args `{}` for command `{}`: missing required key {}", key, command, key)));
    const auto& v = args.at(key);
    if (!v.is_string())
        return Err(AppError::invalid_input(fmt::format(
            "invalid args `{}` for command `{}`: invalid type: {}, expected a string", key, command, v.type_name())));
    return v.get<std::string>();
}

}  // namespace

Result<nlohmann::json> list_profile_backups_with(state::ProfileManager& m) {
    const auto backups = TRY(m.list_profile_backups());
    // Starts as an explicit array, so that having no backups answers [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& b : backups) {
        out.push_back({{"path", b.path},
                       {"backup_time", b.backup_time},
                       {"file_size", b.file_size},
                       {"profile_count", b.profile_count}});
    }
    return ordered_answer(out);
}

Result<nlohmann::json> restore_profile_backup_with(state::ProfileManager& m, const nlohmann::json& args) {
    const std::string path = TRY(text_arg(args, "backupPath", "restore_profile_backup"));
    TRY(m.restore_profile_backup(path));
    return nullptr;
}

Result<nlohmann::json> get_profile_store_status_with(state::ProfileManager& m) {
    const auto status = TRY(m.store_status());
    // ordered_json keeps the keys in the order written here, whereas a plain nlohmann::json object
    // would sort them by name.
    return ordered_answer(nlohmann::ordered_json{{"profileCount", status.profile_count},
                                                 {"modCount", status.mod_count},
                                                 {"legacyJsonAvailable", status.legacy_json_available}});
}

Result<nlohmann::json> reimport_profiles_from_legacy_json_with(state::ProfileManager& m) {
    return TRY(m.reimport_from_legacy_json());
}

Result<nlohmann::json> list_profile_backups(const nlohmann::json&) { return list_profile_backups_with(manager()); }
Result<nlohmann::json> restore_profile_backup(const nlohmann::json& args) {
    return restore_profile_backup_with(manager(), args);
}
Result<nlohmann::json> get_profile_store_status(const nlohmann::json&) {
    return get_profile_store_status_with(manager());
}
Result<nlohmann::json> reimport_profiles_from_legacy_json(const nlohmann::json&) {
    return reimport_profiles_from_legacy_json_with(manager());
}

}  // namespace commands
