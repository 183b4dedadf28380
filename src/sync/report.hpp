#pragma once
// What sync runs report: a handler's outcome for one target, the engine's results per target,
// pack and run, the clashes of the claim plan, the preview of a run, and the result of a run
// before a launch (the report plus the mods and jars the launch takes). The records that reach
// the pages have compact JSON forms: keys in declaration order, ids as hyphenated lower-case
// text, absent optional values as null.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/json_record.hpp"

namespace sync_packs::report {

using state::profile_state::Mod;

// What one handler call did to one target. Only the mods handler before a launch fills `mods`
// and `jars`; `changed` means files of the profile or of the master were changed.
struct HandlerOutcome {
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
    // The warnings the window says to the player as well: a copy of theirs kept as a backup.
    std::vector<std::string> notices;
    std::vector<Mod> mods;
    std::vector<std::filesystem::path> jars;
    bool changed = false;
};

// One target of one run.
struct SyncTargetResult {
    std::string target_path;  // as stored
    std::string kind;         // "dir_link", "file_merge", "file_copy" or "mods"
    bool changed = false;
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
    std::optional<std::string> error;  // the handler's error text

    // Whether it changed something, failed, or has a message or warning.
    bool reports_anything() const;

    static constexpr std::string_view json_name = "SyncTargetResult";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("target_path", &SyncTargetResult::target_path),
                          jr::required("kind", &SyncTargetResult::kind),
                          jr::required("changed", &SyncTargetResult::changed),
                          jr::required("messages", &SyncTargetResult::messages),
                          jr::required("warnings", &SyncTargetResult::warnings),
                          jr::optional("error", &SyncTargetResult::error)};
    }
};

// One pack of one run; `skipped`: its lock could not be had in time or its folders not made.
struct SyncPackResult {
    base::Uuid pack_id;
    std::string pack_name;
    bool skipped = false;
    std::vector<SyncTargetResult> targets;  // in the order they ran

    static constexpr std::string_view json_name = "SyncPackResult";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("pack_id", &SyncPackResult::pack_id),
                          jr::required("pack_name", &SyncPackResult::pack_name),
                          jr::required("skipped", &SyncPackResult::skipped),
                          jr::required("targets", &SyncPackResult::targets)};
    }
};

// Two packs of one profile claiming one instance path (or a path inside a folder another pack
// links); the winner's target runs, the loser's does not.
struct SyncConflict {
    std::string path;
    base::Uuid winner_pack_id;
    std::string winner_pack_name;
    std::string winner_kind;
    base::Uuid loser_pack_id;
    std::string loser_pack_name;
    std::string loser_kind;
    bool operator==(const SyncConflict&) const = default;

    static constexpr std::string_view json_name = "SyncConflict";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("path", &SyncConflict::path),
                          jr::required("winner_pack_id", &SyncConflict::winner_pack_id),
                          jr::required("winner_pack_name", &SyncConflict::winner_pack_name),
                          jr::required("winner_kind", &SyncConflict::winner_kind),
                          jr::required("loser_pack_id", &SyncConflict::loser_pack_id),
                          jr::required("loser_pack_name", &SyncConflict::loser_pack_name),
                          jr::required("loser_kind", &SyncConflict::loser_kind)};
    }
};

// The report of one run for one profile.
struct SyncReport {
    std::optional<base::Uuid> profile_id;  // the engine always sets it
    std::vector<SyncPackResult> packs;     // in run order
    std::vector<SyncConflict> conflicts;   // from the claim plan
    std::vector<std::string> warnings;     // about the run as a whole

    // How many target results of the packs changed something.
    static std::size_t changed_targets(const std::vector<SyncPackResult>& packs);

    static constexpr std::string_view json_name = "SyncReport";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("profile_id", &SyncReport::profile_id), jr::required("packs", &SyncReport::packs),
                          jr::required("conflicts", &SyncReport::conflicts),
                          jr::required("warnings", &SyncReport::warnings)};
    }
};

// The in-memory result of every run; before a launch it also carries the pack mods and the
// pack-local jars (loaded where they lie), in run order.
struct LaunchSyncResult {
    SyncReport report;
    // The warnings of the run the window says to the player (HandlerOutcome::notices), in run order.
    std::vector<std::string> notices;
    std::vector<Mod> mods;
    std::vector<std::filesystem::path> jars;
};

// What a run would do to one target.
enum class SyncPreviewAction { Link, Relink, Adopt, Source, Merge, Copy, Replace };

struct SyncPreviewEntry {
    base::Uuid pack_id;
    std::string pack_name;
    std::string target_path;
    std::string kind;
    SyncPreviewAction action = SyncPreviewAction::Link;
    std::uint64_t moves = 0;
    std::uint64_t collisions = 0;
    std::optional<std::string> backup_hint;
    bool operator==(const SyncPreviewEntry&) const = default;

    static constexpr std::string_view json_name = "SyncPreviewEntry";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("pack_id", &SyncPreviewEntry::pack_id),
                          jr::required("pack_name", &SyncPreviewEntry::pack_name),
                          jr::required("target_path", &SyncPreviewEntry::target_path),
                          jr::required("kind", &SyncPreviewEntry::kind),
                          jr::required("action", &SyncPreviewEntry::action),
                          jr::required("moves", &SyncPreviewEntry::moves),
                          jr::required("collisions", &SyncPreviewEntry::collisions),
                          jr::optional("backup_hint", &SyncPreviewEntry::backup_hint)};
    }
};

}  // namespace sync_packs::report

namespace sync_packs {
using report::LaunchSyncResult;
}

namespace utils::json_record {
template <>
struct EnumNames<sync_packs::report::SyncPreviewAction> {
    using A = sync_packs::report::SyncPreviewAction;
    static constexpr std::array values = {
        std::pair{A::Link, std::string_view("link")},       std::pair{A::Relink, std::string_view("relink")},
        std::pair{A::Adopt, std::string_view("adopt")},     std::pair{A::Source, std::string_view("source")},
        std::pair{A::Merge, std::string_view("merge")},     std::pair{A::Copy, std::string_view("copy")},
        std::pair{A::Replace, std::string_view("replace")}};
};
}  // namespace utils::json_record
