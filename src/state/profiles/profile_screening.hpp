#pragma once
// The screening of a profile record that comes from an archive or another machine: mods with
// unsafe file names or download addresses are dropped, settings that could run code or reach
// outside files are reset, fields that only make sense on the machine that wrote the record
// are cleared, and everything changed is written down in an ImportSecurityReport.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/import_safety_checks.hpp"

namespace state::profile_screening {

using utils::import_safety::ImportSecurityReport;

// The settings with Java path, Java switch, JVM and game arguments and quick-play path reset;
// memory, resolution, fullscreen and the loader override kept (a loader version that is not
// version-like is dropped). What was removed goes into the report.
profile_state::ProfileSettings sanitize_settings(profile_state::ProfileSettings settings, ImportSecurityReport& report);

// The mod's name for people: its display name when not blank, else what its source names.
std::string mod_label(const profile_state::Mod& mod);

// Clears is_standard_version, use_shared_minecraft_folder, preferred_account_id,
// sync_pack_ids, play time and unsafe pictures; names what it cleared in the report.
void strip_profile_flags(profile_state::Profile& profile, ImportSecurityReport& report);

// Removes a picture that points at local files or plain http; true when it removed one.
bool strip_unsafe_banner(std::optional<profile_state::ProfileBanner>& picture);

// One Profile record in JSON, screened. Json when the text is no Profile record.
Result<std::pair<profile_state::Profile, ImportSecurityReport>> parse_untrusted_profile(std::string_view text);

}  // namespace state::profile_screening
