#pragma once
// Which curated pack a profile's selection effectively means: the rollout alias table (one
// pack id standing in for another while a new pack rolls out) and the fallback pack that the
// installation's pack check moves a profile to when its pack has left the catalogue.
//
// Both settings live in process-wide stores, in memory only: each is made on its first use
// with its default (no aliases; the fallback "tandel-stable") and forgotten at exit. Readers
// copy under a read lock; a set swaps the whole record under the write lock.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "utils/json_record.hpp"

namespace state::pack_rollout {

inline constexpr std::string_view kDefaultFallbackPack = "tandel-stable";

// The alias table: pack id -> the pack id used in its place; empty means no rollout.
struct PackRolloutConfig {
    std::map<std::string, std::string> aliases;

    bool operator==(const PackRolloutConfig&) const = default;
    static constexpr std::string_view json_name = "PackRolloutConfig";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("aliases", &PackRolloutConfig::aliases, jr::NotNullable)};
    }
};

// What get_pack_rollout_status answers.
struct PackRolloutStatus {
    std::string override_mode;
    std::map<std::string, std::string> aliases;
    bool active = false;

    static constexpr std::string_view json_name = "PackRolloutStatus";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("override_mode", &PackRolloutStatus::override_mode),
                          jr::required("aliases", &PackRolloutStatus::aliases),
                          jr::required("active", &PackRolloutStatus::active)};
    }
};

struct PackFallbackConfig {
    std::string fallback_pack_id{kDefaultFallbackPack};

    bool operator==(const PackFallbackConfig&) const = default;
    static constexpr std::string_view json_name = "PackFallbackConfig";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("fallback_pack_id", &PackFallbackConfig::fallback_pack_id)};
    }
};

// A store: the record behind its lock.
template <class T>
struct Store {
    mutable std::shared_mutex mu;
    T value;

    T copy() const {
        std::shared_lock lock(mu);
        return value;
    }
    void replace(T next) {
        std::unique_lock lock(mu);
        value = std::move(next);
    }
};

// The stores, made on first use (concurrent first uses see one store).
std::shared_ptr<Store<PackRolloutConfig>> storage();
std::shared_ptr<Store<PackFallbackConfig>> fallback_storage();

// The curated-pack id that applies in place of `pack_id`: its alias when the table has one
// and the launcher setting `pack_rollout_override` is not exactly "off"; else `pack_id`
// itself. Never fails; one alias step at most (chains are not followed).
std::string resolve_effective_pack_id(std::string_view pack_id);

// `pack_rollout_override` of the launcher settings; "auto" without a State.
std::string rollout_override();

// Replaces the whole alias table (logged entry by entry).
void set_rollout_config(PackRolloutConfig config);
PackRolloutStatus rollout_status();
// Replaces the fallback pack id (any text, not checked against the catalogue).
void set_fallback_config(PackFallbackConfig config);

namespace testing {
// Puts both stores back to their defaults, as a new start of the program would.
void reset_stores();
}  // namespace testing

}  // namespace state::pack_rollout
