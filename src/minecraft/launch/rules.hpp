#pragma once
// Rules of the version record: whether a rule's conditions hold here, and the three ways a
// list of rules decides about a library, a JVM argument and a game argument.
//
// The launcher describes itself to the rules as Linux on x64 with no optional game feature.

#include <optional>
#include <string>
#include <vector>

#include "minecraft/dto/piston_meta.hpp"

namespace minecraft::launch {

class RuleProcessor {
public:
    // The rule's os name must be "linux", its os arch "x64" (the os version is not examined), and
    // none of its feature flags may be true. The action plays no part.
    static bool check_rule_conditions(const dto::Rule& rule);

    // Libraries: no rules -> included; a matching "disallow" excludes at once; otherwise included
    // when no "allow" rule was seen or one matched. Other actions are skipped.
    static bool library_allowed(const std::optional<std::vector<dto::Rule>>& rules);

    // JVM arguments: every rule must let it through ("allow" matching, "disallow" not matching);
    // any other action rejects. An empty list keeps the argument.
    static bool jvm_argument_allowed(const std::vector<dto::Rule>& rules);

    // Game arguments: only the first "allow" rule counts, and only its features: none -> kept;
    // a true feature flag -> dropped. No "allow" rule -> dropped.
    static bool game_argument_allowed(const std::vector<dto::Rule>& rules);

    // The texts of an argument value in order (one for a single value).
    static std::vector<std::string> argument_values(const dto::ArgumentValue& value);
};

}  // namespace minecraft::launch
