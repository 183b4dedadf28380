/*
 * Answers whether the window with a given label may run a command, by finding the command in the
 * table and matching the label against the glob patterns of its grants. check_platform_call
 * handles "plugin:" commands and hands back the scopes the call has to stay within; scope_admits
 * then tests a concrete path or URL against such a list. own_command_allowed covers the program's
 * own commands and yields a plain yes or no. The returned scopes are pointers into the table, so
 * the table must outlive them.
 */
#include "shell/access_table.hpp"

#include <fmt/format.h>

namespace shell {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Mismatch after a "*": let it swallow one more character and retry from there. "*ab"
            // on "aab" fails at the second "a", restarts with t = 1 and then matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string not_allowed_by_acl(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

namespace {

bool grant_matches(const CommandGrant& grant, std::string_view label) {
    for (const auto& pattern : grant.windows)
        if (glob_match(pattern, label)) return true;
    return false;
}

// The caller must have checked the "plugin:" prefix. "plugin:event|listen" gives "event"; without
// a "|" the whole rest is returned.
std::string_view plugin_of(std::string_view command) {
    // "plugin:<plugin>|<operation>"
    command.remove_prefix(std::string_view("plugin:").size());
    return command.substr(0, command.find('|'));
}

}  // namespace

std::optional<GrantedScopes> check_platform_call(const WindowAccessTable& table, std::string_view command,
                                                 std::string_view label, bool app_origin) {
    if (!app_origin || !command.starts_with("plugin:")) return std::nullopt;
    // Denials are looked up first, so one matching denied grant outweighs every allowed one.
    if (auto denied = table.denied.find(command); denied != table.denied.end())
        for (const auto& grant : denied->second)
            if (grant_matches(grant, label)) return std::nullopt;
    auto allowed = table.allowed.find(command);
    if (allowed == table.allowed.end()) return std::nullopt;
    GrantedScopes out;
    // Kept apart from the scope list, because a grant without a scope still permits the call while
    // adding nothing to the list.
    bool kept = false;
    for (const auto& grant : allowed->second) {
        if (!grant_matches(grant, label)) continue;
        kept = true;
        if (grant.scope)
            if (auto scope = table.command_scopes.find(*grant.scope); scope != table.command_scopes.end())
                out.scopes.push_back(&scope->second);
    }
    if (!kept) return std::nullopt;
    if (auto global = table.global_scopes.find(plugin_of(command)); global != table.global_scopes.end())
        out.scopes.push_back(&global->second);
    return out;
}

bool own_command_allowed(const WindowAccessTable& table, std::string_view command, std::string_view label,
                         bool app_origin) {
    if (!app_origin) return false;
    for (const auto& grant : table.own_commands) {
        if (!grant.commands.contains(std::string(command))) continue;
        for (const auto& pattern : grant.windows)
            if (glob_match(pattern, label)) return true;
    }
    return false;
}

std::set<std::string> platform_operations_for(const WindowAccessTable& table, std::string_view label) {
    std::set<std::string> out;
    for (const auto& [command, grants] : table.allowed)
        if (check_platform_call(table, command, label, true)) out.insert(command);
    return out;
}

bool scope_admits(const std::vector<const AccessScope*>& scopes, std::string_view key, std::string_view value) {
    auto matches = [&](const nlohmann::json& entry) {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() && glob_match(it->get_ref<const std::string&>(), value);
    };
    bool admitted = false;
    for (const auto* scope : scopes) {
        // A deny match ends the search, but an allow match only sets the flag, since a later scope
        // may still deny the value. With no scopes the answer is false.
        for (const auto& entry : scope->deny)
            if (matches(entry)) return false;
        for (const auto& entry : scope->allow)
            if (matches(entry)) admitted = true;
    }
    return admitted;
}

}  // namespace shell
