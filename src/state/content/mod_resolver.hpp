#pragma once
// What the final mod-list resolution of a launch decided for each mod: the outcome of every
// curated-pack mod (by its pack mod id) and every profile or sync-pack mod (by the profile
// mod's UUID). The game launcher copies these outcomes into the crash mod manifest.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/uuid.hpp"

namespace state::mod_resolver {

// Numbered 0..15 in this order; readers index the names by value.
enum class ModResolutionStatus : std::uint8_t {
    Unknown, Included, Overridden, UserDisabled, NoCompatibleVersion, GameVersionMismatch, LoaderMismatch,
    NoAssociatedLoader, UnsupportedSource, FilenameUnresolved, BlockedByProjectId, BlockedByFilename,
    MissingFromCache, ManagedElsewhere, NotDelivered, PackResolveFailed,
};

inline constexpr std::array<std::string_view, 16> kModResolutionStatusNames = {
    "unknown",          "included",           "overridden",          "user_disabled",
    "no_compatible_version", "game_version_mismatch", "loader_mismatch", "no_associated_loader",
    "unsupported_source", "filename_unresolved", "blocked_by_project_id", "blocked_by_filename",
    "missing_from_cache", "managed_elsewhere",  "not_delivered",       "pack_resolve_failed",
};

// "unknown", "included", ...
std::string_view status_name(ModResolutionStatus status);

// Yes for included and overridden; undecided for unknown and managed_elsewhere; no otherwise.
std::optional<bool> in_launch_set(ModResolutionStatus status);

struct ModOutcome {
    std::optional<std::string> canonical_key;
    std::optional<std::string> filename;
    std::optional<std::string> version;
    std::optional<std::string> overridden_by;
    ModResolutionStatus status = ModResolutionStatus::Unknown;
};

struct ModResolutionReport {
    std::string game_version;
    std::string loader;  // "vanilla", "forge", "fabric", "quilt", "neoforge"
    std::unordered_map<std::string, ModOutcome> pack_outcomes;
    std::unordered_map<base::Uuid, ModOutcome> profile_outcomes;
    bool pack_resolution_failed = false;

    // The outcome recorded for a profile (or sync-pack) mod, none when it never got one.
    std::optional<ModOutcome> profile_mod(const base::Uuid& mod_id) const;
    // The outcome recorded for a curated-pack mod by its pack mod id.
    std::optional<ModOutcome> pack_mod(std::string_view mod_id) const;
};

}  // namespace state::mod_resolver
