// The command-line definition and its parser (as a table of argument lists), and the readers
// of a subcommand's parse result.

#include <gtest/gtest.h>

#include "cli/actions.hpp"
#include "cli/command_line.hpp"

namespace {

using Json = nlohmann::json;

// One row of ParseTable. The rows are brace lists filled by position, so the order of the fields
// is part of the table. The error field decides which half counts: when it is set, subcommand and
// values are not looked at; when it is empty, the parse has to succeed.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;  // after the program path
    // In a row that parses, an empty optional means that no subcommand was given, which is a
    // success and not an error.
    std::optional<std::string> subcommand;
    // Holds just the arguments that were given, without defaults. The {} of a failing row is never
    // compared.
    Json values;                         // expected parse result when it parses
    // Searched for inside the message, so the text around it may change without touching the
    // table.
    std::optional<std::string> error;    // a part of the expected error text otherwise
};

TEST(CommandLine, ParseTable) {
    // Several rows work as pairs. A short letter belongs to its subcommand: -s is source for
    // modpack but server for launch and temp. A value may be attached, so -lfabric gives "fabric"
    // and -p=abc gives "abc" without the equals sign. A known subcommand refuses what it does not
    // define (version --x), while an unknown word such as frobnicate parses with an empty object
    // and its own arguments go unchecked. A link or a path in the same place is an unexpected
    // argument, not a subcommand name.
    const std::vector<ParseCase> cases = {
        {"no arguments", {}, std::nullopt, Json::object(), std::nullopt},
        {"launch with -p and --loader", {"launch", "-p", "My Pack", "--loader", "fabric"}, "launch",
         {{"profile", "My Pack"}, {"loader", "fabric"}}, std::nullopt},
        {"jvm-args with = and a leading dash", {"launch", "--profile=x", "--jvm-args=-XX:+CreateCoredumpOnCrash -Xmx2G"},
         "launch", {{"profile", "x"}, {"jvm-args", "-XX:+CreateCoredumpOnCrash -Xmx2G"}}, std::nullopt},
        {"jvm-args with a blank is not taken", {"launch", "-p", "x", "--jvm-args", "-XX:+Foo"}, std::nullopt, {},
         "equal sign is needed when assigning values to '--jvm-args=<jvm-args>'"},
        {"modpack -i -s cf --no-launch", {"modpack", "-i", "1272598", "-s", "cf", "--no-launch"}, "modpack",
         {{"id", "1272598"}, {"source", "cf"}, {"no-launch", true}}, std::nullopt},
        {"temp without its loader", {"temp", "-m", "1.21.11"}, std::nullopt, {},
         "the following required arguments were not provided:\n  --loader <loader>"},
        {"-s is the server of launch", {"launch", "-p", "x", "-s", "mc.example.net"}, "launch",
         {{"profile", "x"}, {"server", "mc.example.net"}}, std::nullopt},
        {"-s is the server of temp, -m and -l exist there", {"temp", "-m", "1.20.1", "-lfabric", "-s", "host"}, "temp",
         {{"mc", "1.20.1"}, {"loader", "fabric"}, {"server", "host"}}, std::nullopt},
        {"-m does not exist for launch", {"launch", "-p", "x", "-m", "1.20.1"}, std::nullopt, {},
         "unexpected argument '-m' found"},
        {"-l does not exist for launch", {"launch", "-p", "x", "-l", "fabric"}, std::nullopt, {},
         "unexpected argument '-l' found"},
        {"short with = attached", {"launch", "-p=abc", "-w=My World"}, "launch", {{"profile", "abc"}, {"world", "My World"}},
         std::nullopt},
        {"a value looking like an option is not taken", {"launch", "-p", "--mc"}, std::nullopt, {},
         "a value is required for '--profile <profile>' but none was supplied"},
        {"a value at the end is missing", {"launch", "--profile"}, std::nullopt, {},
         "a value is required for '--profile <profile>' but none was supplied"},
        {"a repeated option", {"launch", "-p", "a", "--profile", "b"}, std::nullopt, {},
         "the argument '--profile <profile>' cannot be used multiple times"},
        {"an unknown long option", {"launch", "-p", "a", "--bogus"}, std::nullopt, {}, "unexpected argument '--bogus' found"},
        {"a stray word", {"launch", "-p", "a", "extra"}, std::nullopt, {}, "unexpected argument 'extra' found"},
        {"a flag with a value", {"modpack", "-i", "a", "--no-launch=yes"}, std::nullopt, {},
         "unexpected value 'yes' for '--no-launch' found"},
        {"launch without its profile", {"launch", "--mc", "1.21"}, std::nullopt, {},
         "the following required arguments were not provided:\n  --profile <profile>"},
        {"an unknown subcommand is matched by its name", {"frobnicate", "--x"}, "frobnicate", Json::object(), std::nullopt},
        {"a lone link", {"rivedovuzod://auth/bridge?sessionId=abc"}, std::nullopt, {},
         "unexpected argument 'rivedovuzod://auth/bridge?sessionId=abc' found"},
        {"a path", {"/tmp/pack.mrpack"}, std::nullopt, {}, "unexpected argument '/tmp/pack.mrpack' found"},
        {"a top-level option", {"--bogus"}, std::nullopt, {}, "unexpected argument '--bogus' found"},
        {"version", {"version"}, "version", Json::object(), std::nullopt},
        {"version takes nothing", {"version", "--x"}, std::nullopt, {}, "unexpected argument '--x' found"},
        {"help of a subcommand", {"temp", "--help"}, std::nullopt, {}, "Usage: rivedovuzod-launcher temp --mc <mc> --loader <loader> [OPTIONS]"},
    };
    // A failing ASSERT leaves the whole test, so the rows after it are not run; the trace tells
    // which row it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser expects the program path as its first element. The row {"version"} is
        // therefore passed as {"/usr/bin/rivedovuzod-launcher", "version"}.
        std::vector<std::string> args{"/usr/bin/rivedovuzod-launcher"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto parsed = cli::parse_args(args);
        if (c.error) {
            // Has to stop here on a parse that succeeded, because the next lines read the error.
            ASSERT_FALSE(parsed);
            EXPECT_NE(parsed.error().message.find(*c.error), std::string::npos) << parsed.error().message;
            // An error after a known subcommand's name is that subcommand's.
            const bool known = !c.args.empty() && cli::definition()["subcommands"].contains(c.args[0]);
            // For example {"launch", "--mc", "1.21"} fails with subcommand "launch", while
            // {"--bogus"} and {"/tmp/pack.mrpack"} fail with none. The known names come from the
            // definition, so a new subcommand needs no change here.
            EXPECT_EQ(parsed.error().subcommand, known ? std::optional<std::string>(c.args[0]) : std::nullopt);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().message;
        // The row without arguments ends here, since there is no subcommand whose name and values
        // could be compared.
        if (!c.subcommand) {
            EXPECT_FALSE(parsed->subcommand);
            continue;
        }
        ASSERT_TRUE(parsed->subcommand);
        EXPECT_EQ(parsed->subcommand->name, *c.subcommand);
        // Compared as JSON, so types count: the id "1272598" stays a text, a flag is the boolean
        // true, and jvm-args is still one unsplit text. Arguments that were not given must be
        // absent.
        EXPECT_EQ(parsed->subcommand->args, c.values);
    }
}

// The help is made from the definition: every subcommand with its description, every argument
// with its long and short form and its description.
TEST(CommandLine, HelpComesFromTheDefinition) {
    // Wording is taken from the definition in the loop below, so a changed description needs no
    // change there; just the header and the modpack help further down are spelled out.
    const std::string help = cli::help_text();
    EXPECT_TRUE(help.starts_with("RivedOvuzod Launcher\n\nUsage: rivedovuzod-launcher [COMMAND] [OPTIONS]\n")) << help;
    for (const auto& [name, sub] : cli::definition()["subcommands"].items()) {
        SCOPED_TRACE(name);
        // The blanks on both sides keep a name from matching inside a longer word, as "temp" would
        // in "template".
        EXPECT_NE(help.find("  " + name + " "), std::string::npos);
        EXPECT_NE(help.find(sub["description"].get<std::string>()), std::string::npos);
        // version has no args key, so there is neither a list to walk nor a help of its own to
        // compare here.
        if (!sub.contains("args")) continue;
        // A request for help comes back as an error whose message is the help text. The "x" takes
        // the place of the program path.
        const auto own = cli::parse_args({"x", name, "--help"});
        ASSERT_FALSE(own);
        // This flag tells a request for help from a real mistake in the arguments, as both arrive
        // as errors.
        EXPECT_TRUE(own.error().help);
        EXPECT_EQ(own.error().subcommand, name);
        for (const auto& a : sub["args"]) {
            // The definition stores bare names such as "id"; the dashes are added by whoever
            // prints or parses them.
            const std::string flag = "--" + a["name"].get<std::string>();
            const std::string description = a["description"];
            EXPECT_NE(help.find(flag), std::string::npos) << flag;
            EXPECT_NE(help.find(description), std::string::npos) << description;
            EXPECT_NE(own.error().message.find(description), std::string::npos) << description;
            // The short form is optional: pack-version and no-launch of modpack have none, and
            // then there is nothing more to look for.
            if (a.contains("short")) {
                // For modpack's first argument, short "i" and name "id" give "-i, --id", which
                // must stand in the general help and in the subcommand's own.
                const std::string both = "-" + a["short"].get<std::string>() + ", " + flag;
                EXPECT_NE(help.find(both), std::string::npos) << both;
                EXPECT_NE(own.error().message.find(both), std::string::npos) << both;
            }
        }
    }
    // One subcommand's help, exactly.
    const auto modpack = cli::parse_args({"x", "modpack", "-h"});
    // Help counts as an error, so a successful parse here would leave no message to compare.
    ASSERT_FALSE(modpack);
    // Pins the layout as well as the words. Required options stand in the usage line before
    // [OPTIONS] and get "(required)" after their description. Options without a short letter are
    // indented four blanks further, so the long names line up. The descriptions start two blanks
    // after the longest entry, --pack-version <pack-version>, so a longer option would move the
    // whole column.
    EXPECT_EQ(modpack.error().message,
              "Install a modpack from Modrinth or CurseForge and launch it\n\n"
              "Usage: rivedovuzod-launcher modpack --id <id> [OPTIONS]\n\n"
              "Options:\n"
              "  -i, --id <id>                      Project id or slug, e.g. 1KVo5zza, fabulously-optimized or 1272598 "
              "(required)\n"
              "  -s, --source <source>              Where to install from: modrinth (default) or curseforge\n"
              "      --pack-version <pack-version>  Pin an exact version id or number (default: newest release)\n"
              "  -m, --mc <mc>                      Only consider versions for this MC version\n"
              "  -l, --loader <loader>              Only consider versions for this loader\n"
              "      --no-launch                    Install only, don't launch afterwards\n"
              "  -h, --help                         Print help\n");
}

// What is printed before anything starts, and what is not.
TEST(CommandLine, TerminalAnswers) {
    struct Case {
        std::vector<std::string> args;
        // An empty optional means there is nothing to print, which is not the same as printing an
        // empty text.
        std::optional<std::string> answer;
    };
    // Taken from the functions themselves: the table checks that the different ways to ask lead to
    // the same text, not how it is worded.
    const std::string help = cli::help_text();
    // The parser hands out help through its error, so the expected text is read from there.
    const auto launch_help = cli::parse_args({"x", "launch", "--help"}).error().message;
    // "help launch", "launch --help" and a -h after other options all give the help of launch.
    // Wrong usage is not answered: {"version", "--x"} is a parse error and yields nothing, so
    // neither the version nor an error text comes from this function.
    const std::vector<Case> cases = {
        {{"version"}, "rivedovuzod-launcher 0.3.1\n"},
        {{"--help"}, help},
        {{"-h"}, help},
        {{"help"}, help},
        {{"help", "launch"}, launch_help},
        {{"launch", "--help"}, launch_help},
        {{"launch", "-p", "x", "-h"}, launch_help},
        {{}, std::nullopt},
        {{"version", "--x"}, std::nullopt},
        {{"launch"}, std::nullopt},
        {{"frobnicate"}, std::nullopt},
        {{"rivedovuzod://auth/bridge?sessionId=abc"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"rivedovuzod-launcher"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // These rows have no name, so the argument list itself is printed on a failure.
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(cli::terminal_answer(args), c.answer);
    }
}

// Pins the definition as data: names, order and which keys are absent. The help, the parser and
// the known-subcommand check of ParseTable depend on it, so a change of the command line has to be
// made here too.
TEST(CommandLine, DefinitionIsThePluginSettings) {
    const auto& def = cli::definition();
    EXPECT_EQ(def["description"], "RivedOvuzod Launcher");
    std::vector<std::string> names;
    for (const auto& [name, sub] : def["subcommands"].items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"launch", "modpack", "temp", "version"}));
    // The key has to be absent and not an empty array; the help test skips a subcommand by this.
    EXPECT_FALSE(def["subcommands"]["version"].contains("args"));
    EXPECT_EQ(def["subcommands"]["version"]["description"], "Print launcher version and exit");

    // Keeps the order of the array, so the lists below also fix the positions used by the index
    // lookups further down.
    auto names_of = [&](const char* sub) {
        std::vector<std::string> out;
        for (const auto& a : def["subcommands"][sub]["args"]) out.push_back(a["name"]);
        return out;
    };
    EXPECT_EQ(names_of("launch"), (std::vector<std::string>{"profile", "mc", "loader", "loader-version", "pack", "world",
                                                            "server", "mods", "jvm-args", "account"}));
    EXPECT_EQ(names_of("modpack"),
              (std::vector<std::string>{"id", "source", "pack-version", "mc", "loader", "no-launch"}));
    EXPECT_EQ(names_of("temp"), (std::vector<std::string>{"mc", "loader", "loader-version", "pack", "name", "world",
                                                          "server", "mods", "jvm-args", "account"}));

    // Position 8 counted from 0 in the launch list above: profile is 0, mods is 7, jvm-args is 8.
    // An argument inserted before it moves it, and these checks would then read another one.
    const auto& jvm = def["subcommands"]["launch"]["args"][8];
    // This key is behind the refusal of "--jvm-args -XX:+Foo" in ParseTable, where the value
    // follows after a blank.
    EXPECT_EQ(jvm["requireEquals"], true);
    EXPECT_EQ(jvm["takesValue"], true);
    EXPECT_FALSE(jvm.contains("short"));
    EXPECT_EQ(jvm["description"],
              "Extra JVM arguments for this launch only, space separated. Use the = form so values starting with a dash "
              "work, e.g. --jvm-args=\"-XX:+CreateCoredumpOnCrash\"");
    // Position 5, the last in the modpack list.
    const auto& no_launch = def["subcommands"]["modpack"]["args"][5];
    // A flag is marked by the absence of takesValue, so a key set to false would fail here as
    // well.
    EXPECT_FALSE(no_launch.contains("takesValue"));
    EXPECT_FALSE(no_launch.contains("required"));
    const auto& profile = def["subcommands"]["launch"]["args"][0];
    EXPECT_EQ(profile["short"], "p");
    EXPECT_EQ(profile["required"], true);
}

// Builds a parse result by hand, so the readers are tested without the parser and also get
// combinations it would refuse, such as launch without a profile.
cli::SubcommandMatches matches(std::string name, Json args) { return {std::move(name), std::move(args)}; }

// arg_list splits at commas, trims each piece and drops the empty ones: " /a/one.jar, ,/b/mods ,"
// has four pieces, of which the second and the last are blank, so two paths remain. arg_words
// splits at runs of white space instead, so commas mean nothing to it.
TEST(CommandLine, ReadersOfTheParseResult) {
    // A blank, a first path, a comma, a blank, a comma, a second path, a blank and a comma.
    EXPECT_EQ(cli::arg_list(matches("launch", {{"mods", " /a/one.jar, ,/b/mods ,"}})),
              (std::vector<std::string>{"/a/one.jar", "/b/mods"}));
    // Two leading blanks, two words separated by three blanks, a trailing blank.
    EXPECT_EQ(cli::arg_words(matches("launch", {{"jvm-args", "  -Xmx4G   -XX:+UseG1GC "}})),
              (std::vector<std::string>{"-Xmx4G", "-XX:+UseG1GC"}));
    // Unicode white space counts (no-break space, ideographic space, line separator).
    EXPECT_EQ(cli::arg_words(matches("launch", {{"jvm-args", "\u00a0-Da=1\u3000-Db=2\u2028"}})),
              (std::vector<std::string>{"-Da=1", "-Db=2"}));
    // The trimming knows Unicode white space too: the em space and the no-break space go, and the
    // piece after the comma is empty.
    EXPECT_EQ(cli::arg_list(matches("launch", {{"mods", "\u2003x.jar\u00a0,"}})), (std::vector<std::string>{"x.jar"}));
    // No quoting: a quoted value with a space becomes two words.
    EXPECT_EQ(cli::arg_words(matches("launch", {{"jvm-args", "\"-Da=b c\""}})),
              (std::vector<std::string>{"\"-Da=b", "c\""}));
    // An argument that was not given reads as an empty list, so callers need no check of their
    // own.
    EXPECT_TRUE(cli::arg_list(matches("launch", Json::object())).empty());
    EXPECT_TRUE(cli::arg_words(matches("launch", Json::object())).empty());
    // arg_str only gives texts.
    EXPECT_EQ(cli::arg_str(matches("modpack", {{"id", "x"}, {"no-launch", true}}), "id"), "x");
    // The value is the boolean true, not a text, so a flag cannot be read this way; it gives the
    // same answer as a missing key.
    EXPECT_FALSE(cli::arg_str(matches("modpack", {{"no-launch", true}}), "no-launch"));
    EXPECT_FALSE(cli::arg_str(matches("modpack", Json::object()), "id"));
}

TEST(CommandLine, LaunchArgsReader) {
    struct Case {
        const char* name;
        Json args;
        std::optional<std::string> error;
    };
    // The second row breaks both rules and expects the profile message, which fixes the order of
    // the two checks. The third has a profile, so the conflict between world and server is what
    // remains.
    const std::vector<Case> cases = {
        {"profile missing", {{"mc", "1.21"}}, "--profile is required"},
        {"profile missing wins over world and server", {{"world", "w"}, {"server", "s"}}, "--profile is required"},
        {"world and server", {{"profile", "p"}, {"world", "w"}, {"server", "s"}},
         "--world and --server are mutually exclusive"},
        {"world alone", {{"profile", "p"}, {"world", "w"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = cli::LaunchArgs::from_matches(matches("launch", c.args));
        if (c.error) {
            ASSERT_FALSE(r);
            // Compared in full, unlike the parser errors above.
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
        }
    }

    // The whole way from the argument list through the parser to the typed arguments, with long,
    // short and = forms mixed.
    const auto parsed = cli::parse_args({"x", "launch", "-p", "Survival", "--mc", "1.21.11", "--loader", "fabric",
                                         "--loader-version", "0.16.0", "--pack", "tandel-prod", "-s", "play.example.net",
                                         "--mods", "a.jar, b", "--jvm-args=-Xmx4G -Dx=1", "-a", "Steve"});
    // Guards the dereference of subcommand in the next line.
    ASSERT_TRUE(parsed) << parsed.error().message;
    const auto a = cli::LaunchArgs::from_matches(*parsed->subcommand);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->profile, "Survival");
    EXPECT_EQ(a->game_version, "1.21.11");
    EXPECT_EQ(a->loader, "fabric");
    EXPECT_EQ(a->loader_version, "0.16.0");
    EXPECT_EQ(a->pack, "tandel-prod");
    // world was not given and stays empty; with both set the reader would have refused.
    EXPECT_FALSE(a->quick_play.world);
    EXPECT_EQ(a->quick_play.server, "play.example.net");
    // The blank after the comma is trimmed. The test creates neither file, so reading the
    // arguments does not depend on them.
    EXPECT_EQ(a->local_mods, (std::vector<std::string>{"a.jar", "b"}));
    EXPECT_EQ(a->account, "Steve");
    // Just the first = ends the option name, so the one inside -Dx=1 survives and the text is
    // split into two words.
    EXPECT_EQ(a->jvm_args, (std::vector<std::string>{"-Xmx4G", "-Dx=1"}));
}

TEST(CommandLine, ReadActionBySubcommand) {
    auto launch = cli::read_action(matches("launch", {{"profile", "p"}}));
    // Two layers are checked before the variant is reached with **. The outer one is what turns
    // false for version at the end; the inner one must hold as well.
    ASSERT_TRUE(launch && *launch);
    EXPECT_TRUE(std::holds_alternative<cli::LaunchArgs>(**launch));
    auto temp = cli::read_action(matches("temp", {{"mc", "1.21"}, {"loader", "fabric"}}));
    ASSERT_TRUE(temp && *temp);
    // std::get throws when another alternative is held, so a wrong dispatch fails here even before
    // the value is compared.
    EXPECT_EQ(std::get<cli::TempLaunchArgs>(**temp).game_version, "1.21");
    auto modpack = cli::read_action(matches("modpack", {{"id", "x"}}));
    ASSERT_TRUE(modpack && *modpack);
    EXPECT_EQ(std::get<cli::ModpackArgs>(**modpack).id, "x");
    // version has no action to read; terminal_answer deals with it.
    EXPECT_FALSE(cli::read_action(matches("version", Json::object())));
}

}  // namespace
