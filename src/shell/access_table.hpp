#pragma once
// Which window may call what. Platform operations ("plugin:<plug-in>|<operation>") are granted
// to windows by glob patterns on their label; the program's own commands are granted the same
// way by per-label allow-lists. Anything not granted is refused with
// "Command <name> not allowed by ACL" before any handler runs. Only pages of the app origin
// hold grants; a remote page holds nothing. The table is built into the program and never
// changes at run time.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct CommandGrant {
    std::vector<std::string> windows;      // glob patterns on the window label
    std::optional<std::uint64_t> scope;    // number of a command scope
};

// Scope entries are {"path": pattern} or {"url": pattern}.
struct AccessScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct OwnCommandGrant {
    std::vector<std::string> windows;
    std::set<std::string> commands;
};

struct WindowAccessTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<std::uint64_t, AccessScope> command_scopes;
    std::map<std::string, AccessScope, std::less<>> global_scopes;
    std::vector<OwnCommandGrant> own_commands;
};

// "*" stands for any run of characters (also none); the whole label must match; case counts.
bool glob_match(std::string_view pattern, std::string_view text);

// "Command <name> not allowed by ACL"
std::string not_allowed_by_acl(std::string_view command);

// The scopes a granted platform operation acts within: the command scopes of every kept grant
// and the plug-in's global scope.
struct GrantedScopes {
    std::vector<const AccessScope*> scopes;
};

// Checks a "plugin:" call. Error: the refusal text.
std::optional<GrantedScopes> check_platform_call(const WindowAccessTable& table, std::string_view command,
                                                 std::string_view label, bool app_origin);
// Checks one of the program's own commands against the per-label allow-lists.
bool own_command_allowed(const WindowAccessTable& table, std::string_view command, std::string_view label,
                         bool app_origin);
// Every platform operation the label holds (for inspection and tests).
std::set<std::string> platform_operations_for(const WindowAccessTable& table, std::string_view label);

// True when `value` matches an allow entry of kind `key` ("url" or "path") and no deny entry.
bool scope_admits(const std::vector<const AccessScope*>& scopes, std::string_view key, std::string_view value);

}  // namespace shell
