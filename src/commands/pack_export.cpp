/*
 * Turns a stored profile into one zip archive. The source is loaded by id, the selected files get
 * paths under overrides/, and the cleaned profile copy is written beside them as profile.json.
 * File selection and JSON conversion both finish before the archive writer is called, so a failure
 * in either returns before the writer is given the target path.
 */
#include "commands/pack_export.hpp"

#include <fmt/format.h>

#include "error/try.hpp"
#include "minecraft/export_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::pack_export {

namespace fs = std::filesystem;
namespace ex = minecraft::export_utils;
namespace ps = state::profile_state;

namespace {

constexpr const char* kTarget = "utils::profile_utils";

}  // namespace

ps::Profile exported_profile_copy(const ps::Profile& profile) {
    ps::Profile copy = profile;
    copy.created = utils::Instant::now();
    copy.last_played.reset();
    copy.id = base::Uuid::new_v4();
    copy.is_standard_version = false;
    if (copy.group && utils::iequals_ascii(*copy.group, "TANDEL CLIENT")) copy.group = "CUSTOM";
    copy.settings.java_path.reset();
    copy.settings.use_custom_java_path = false;
    copy.settings.custom_jvm_args.reset();
    copy.settings.extra_game_args.clear();
    copy.settings.quick_play_path.reset();
    copy.preferred_account_id.reset();
    copy.playtime_seconds = 0;
    copy.sync_pack_ids.clear();
    return copy;
}

Result<fs::path> export_profile_to_tandelpack(const base::Uuid& profile_id, const fs::path& path,
                                              const std::optional<std::vector<fs::path>>& include_files) {
    LOG_INFO(kTarget, "Exporting profile {} to .tandelpack", profile_id.to_string());
    const auto source = TRY(ex::load_export_source(profile_id));
    const fs::path& instance = source.instance_dir;

    // Every selected file travels as it is: no skip list and no renaming for the own format.
    std::vector<ex::ExportEntry> entries;
    // Filled in by the file selection and handed on to the archive writer below.
    std::size_t left_out = 0;
    // The zip path is worked out before the file path is moved into the entry. For example,
    // config/a.txt in the instance becomes overrides/config/a.txt, and a file without a relative
    // zip path gets no entry.
    for (auto& file : TRY(ex::select_export_files(instance, include_files, &left_out)))
        if (auto rel = ex::relative_zip_path(instance, file)) entries.push_back({std::move(file), "overrides/" + *rel});

    std::string document = TRY(utils::json_record::try_to_text(exported_profile_copy(source.profile), true));
    TRY(ex::write_export_archive(entries, {{"profile.json", std::move(document)}}, *source.state, path, profile_id,
                                 left_out));
    LOG_INFO(kTarget, "Successfully exported profile to: {}", utils::path_text(path));
    return path;
}

}  // namespace commands::pack_export
