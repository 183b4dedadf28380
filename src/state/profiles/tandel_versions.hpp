#pragma once
// The catalogue of standard profiles as the product's launcher API publishes it ("versions.json")
// and as the launcher keeps it in its root folder.

#include <string_view>
#include <vector>

#include "state/profiles/profile_state.hpp"
#include "utils/json_record.hpp"

namespace state::tandel_versions {

struct TandelVersionsConfig {
    std::vector<state::profile_state::Profile> profiles;

    static constexpr auto json_fields() { return jr::Fields{jr::required("profiles", &TandelVersionsConfig::profiles)}; }
    static constexpr std::string_view json_name = "TandelVersionsConfig";
    bool operator==(const TandelVersionsConfig&) const = default;
};

}  // namespace state::tandel_versions
