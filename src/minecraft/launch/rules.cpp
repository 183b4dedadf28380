/*
 * Decides which libraries and arguments of a version record apply, by testing their rules against
 * one fixed platform. A single-rule check looks at os and features and ignores the action; the
 * library and JVM verdicts call it for each rule they reach and weigh the action themselves, each
 * in its own way. The game argument verdict bypasses that check and reads feature flags directly.
 * No state is kept between calls, so a verdict depends on the rules passed in alone.
 */
#include "minecraft/launch/rules.hpp"

#include "tandel_logging/log.hpp"

namespace minecraft::launch {

namespace {

constexpr std::string_view kTarget = "minecraft::launch::rules";
// Both values are compared as exact text, so a rule asking for "Linux" or "x86_64" would not
// match.
constexpr std::string_view kCurrentOs = "linux";
constexpr std::string_view kCurrentArch = "x64";

// An absent flag counts the same as one set to false, so a rule whose only flag is
// is_demo_user=false asks for nothing here.
bool any_feature(const dto::Features& f) {
    for (const auto& flag : {f.is_demo_user, f.has_custom_resolution, f.has_quick_plays_support,
                             f.is_quick_play_singleplayer, f.is_quick_play_multiplayer, f.is_quick_play_realms})
        if (flag.value_or(false)) return true;
    return false;
}

}  // namespace

bool RuleProcessor::check_rule_conditions(const dto::Rule& rule) {
    if (rule.os) {
        if (rule.os->name) {
            LOG_TRACE(kTarget, "    OS check: required={}, current={}", *rule.os->name, kCurrentOs);
            if (*rule.os->name != kCurrentOs) {
                LOG_TRACE(kTarget, "    ❌ OS does not match");
                return false;
            }
            LOG_TRACE(kTarget, "    ✅ OS matches");
        }
        if (rule.os->arch) {
            LOG_TRACE(kTarget, "    Arch check: required={}, current={}", *rule.os->arch, kCurrentArch);
            if (*rule.os->arch != kCurrentArch) {
                LOG_TRACE(kTarget, "    ❌ Architecture does not match");
                return false;
            }
            LOG_TRACE(kTarget, "    ✅ Architecture matches");
        }
        // The os version is a pattern for other systems' releases; it is not examined.
    }
    // Reached when the os part is absent or has matched, so a rule with both parts needs both to
    // hold.
    if (!rule.features) return true;
    LOG_TRACE(kTarget, "    Features check:");
    if (any_feature(*rule.features)) {
        LOG_TRACE(kTarget, "    ❌ Feature required by rule is not supported");
        return false;
    }
    LOG_TRACE(kTarget, "    ✅ Features match (or no specific features required/disallowed)");
    return true;
}

bool RuleProcessor::library_allowed(const std::optional<std::vector<dto::Rule>>& rules) {
    if (!rules) {
        LOG_TRACE(kTarget, "  ✅ No rules found, including by default");
        return true;
    }
    // Kept apart from allow_matched to tell "no allow rule" from "none matched": a lone allow for
    // "osx" excludes the library, a lone disallow for "osx" leaves it included.
    bool allow_seen = false;
    bool allow_matched = false;
    bool included = true;
    bool decided = false;
    for (const auto& rule : *rules) {
        const bool matched = check_rule_conditions(rule);
        if (rule.action == "allow") {
            allow_seen = true;
            allow_matched = allow_matched || matched;
        } else if (rule.action == "disallow") {
            // Wins whatever its position: [allow, disallow linux] ends excluded although the allow
            // matched earlier.
            if (matched) {
                included = false;
                decided = true;
                break;
            }
        } else {
            LOG_TRACE(kTarget, "    ❓ Unknown rule action: {}", rule.action);
        }
    }
    if (!decided) included = !allow_seen || allow_matched;
    LOG_TRACE(kTarget, "  Final decision: {}", included ? "✅ INCLUDED" : "❌ EXCLUDED");
    return included;
}

// Stricter than the library verdict: with [allow linux, allow osx] the second rule fails and the
// argument is dropped, while a library with the same rules is included.
bool RuleProcessor::jvm_argument_allowed(const std::vector<dto::Rule>& rules) {
    LOG_TRACE(kTarget, "Checking argument rules");
    for (const auto& rule : rules) {
        const bool matched = check_rule_conditions(rule);
        if (rule.action == "allow") {
            if (!matched) {
                LOG_TRACE(kTarget, "    ❌ Allow rule conditions did not match, rejecting argument");
                return false;
            }
            LOG_TRACE(kTarget, "    ✅ Allow rule conditions matched");
        } else if (rule.action == "disallow") {
            if (matched) {
                LOG_TRACE(kTarget, "    ❌ Disallow rule conditions matched, rejecting argument");
                return false;
            }
            LOG_TRACE(kTarget, "    ✅ Disallow rule conditions did not match");
        } else {
            LOG_TRACE(kTarget, "    ❓ Unknown rule action: {}, rejecting argument", rule.action);
            return false;
        }
    }
    LOG_TRACE(kTarget, "  ✅ All rules allow the argument");
    return true;
}

bool RuleProcessor::game_argument_allowed(const std::vector<dto::Rule>& rules) {
    for (const auto& rule : rules) {
        if (rule.action != "allow") continue;
        // Returns at the first allow rule, so later rules and any os condition have no effect.
        if (!rule.features) return true;
        return !any_feature(*rule.features);
    }
    return false;
}

std::vector<std::string> RuleProcessor::argument_values(const dto::ArgumentValue& value) {
    if (const auto* one = value.as_single()) return {*one};
    // Relies on the value holding a list whenever it holds no single text; the pointer is not
    // tested.
    return *value.as_multiple();
}

}  // namespace minecraft::launch
