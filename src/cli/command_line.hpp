#pragma once
// The launcher's command line: the parse of an argument list against the program's
// definition, and the actions a subcommand asks for.
//
// This build knows the subcommand "version" only; "launch", "temp" and "modpack" arrive with
// their readers and the action runner.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/post_init.hpp"

namespace cli {

// The parse result of one subcommand: its name and its arguments by long name.
struct SubcommandMatches {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
};

struct Matches {
    std::optional<SubcommandMatches> subcommand;
};

// Parses `args` (program path first). A failure is the parser's message.
std::expected<Matches, std::string> parse_args(const std::vector<std::string>& args);

// The version line the subcommand "version" prints.
std::string version_text();

// A command-line action with its arguments. No action kind exists in this build.
struct DispatchAction {
    std::string kind;  // "launch", "temp" or "modpack"
    nlohmann::json args;
};

// The action a subcommand asks for: none when the subcommand is no action ("version" and
// unknown names), else the action or its readers' error text.
std::optional<std::expected<DispatchAction, std::string>> read_action(const SubcommandMatches& matches);

// A second start's action: runs as its own task, labelled "hot".
void dispatch_hot_start(const state::AppHandle& app, DispatchAction action);
// A cold start's action: waits for the state, then runs labelled "cold".
void spawn_dispatch_after_state_init(const state::AppHandle& app, DispatchAction action);

}  // namespace cli
