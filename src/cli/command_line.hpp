#pragma once
// The launcher's command line: its definition as data (the settings of the shell's "cli"
// plug-in), the parse of an argument list against it, and the readers of one subcommand's
// parse result. The actions a subcommand asks for are cli/actions.hpp.
//
// Parsing rules: "--name value", "--name=value", "-x value", "-xvalue" and "-x=value" give an
// option its value; a value starting with "-" is only taken in the attached forms, and an
// option marked "requireEquals" takes its value only as "--name=value". Short letters belong
// to their subcommand ("-s" is the server of "launch" but the source of "modpack"). Unknown
// options, stray words, repeated options, missing values and missing required options are
// parse errors of their subcommand. A first word that is a name but no known subcommand is
// matched as that name with no arguments (the caller decides what an unknown name means);
// anything else in its place (an option, a link) does not parse.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

// The plug-in settings: {"description", "subcommands": {name: {"description", "args": [...]}}}.
const nlohmann::ordered_json& definition();

// The parse result of one subcommand: its name and, for each given argument, its value by
// long name (a text for an option with a value, true for a flag).
struct SubcommandMatches {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
};

struct Matches {
    std::optional<SubcommandMatches> subcommand;
};

struct ParseError {
    std::string message;
    // The known subcommand whose arguments did not parse; none when the command line as a
    // whole did not.
    std::optional<std::string> subcommand;
    // A help request ("--help", "-h", "help", "<subcommand> --help"): `message` is the help.
    bool help = false;
};

// Parses `args` (program path first) against `def` (the shape of definition()).
std::expected<Matches, ParseError> parse_args(const std::vector<std::string>& args,
                                              const nlohmann::ordered_json& def = definition());

// The version line the subcommand "version" prints.
std::string version_text();

// The help of the whole command line: every subcommand with its arguments, short forms and
// descriptions, all taken from `def`.
std::string help_text(const nlohmann::ordered_json& def = definition());

// What the command line asks to be printed on standard output before anything starts: the
// version line for "version", the help for a help request (each ending with a line feed).
// None for everything else.
std::optional<std::string> terminal_answer(const std::vector<std::string>& args);

// The value of the named argument when it is a text; none when absent or not a text.
std::optional<std::string> arg_str(const SubcommandMatches& matches, std::string_view name);
// "mods": split at commas, each piece trimmed of white space, empty pieces dropped.
std::vector<std::string> arg_list(const SubcommandMatches& matches);
// "jvm-args": split at runs of white space; no quoting.
std::vector<std::string> arg_words(const SubcommandMatches& matches);

// Unicode white space (the White_Space property) handling of the two readers above.
std::string_view trim_unicode_space(std::string_view text);
std::vector<std::string> split_unicode_space(std::string_view text);

}  // namespace cli
