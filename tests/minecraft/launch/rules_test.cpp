/*
 * Checks how launch templates are filled in and how rule lists decide which libraries and
 * arguments are kept. The tests are tables: each row pairs an input with the expected result, a
 * loop feeds it to the function under test, and a mismatch prints the row's text or index. The
 * helpers at the top build the rules and game arguments for the rows. Libraries, JVM arguments and
 * game arguments are decided by separate functions that can disagree on the same rule list, so
 * each has its own table. The os rows expect a 64-bit Linux host: linux and x64 match, while osx
 * and x86 do not.
 */
#include <gtest/gtest.h>

#include "minecraft/launch/game_arguments.hpp"
#include "minecraft/launch/jvm_arguments.hpp"
#include "minecraft/launch/rules.hpp"

namespace {

using minecraft::dto::Features;
using minecraft::dto::OsRule;
using minecraft::dto::Rule;
using minecraft::launch::GameArguments;
using minecraft::launch::JvmArguments;
using minecraft::launch::LaunchAccount;
using minecraft::launch::RuleProcessor;

// Takes os before features, the reverse of the order in which Rule's braces take them, because
// most rows set only the os.
Rule rule(const char* action, std::optional<OsRule> os = std::nullopt, std::optional<Features> features = std::nullopt) {
    return Rule{action, std::move(features), std::move(os)};
}
// Restricts by name alone. The two empty members are the version pattern and the architecture,
// which rows needing them spell out in full.
OsRule os_name(const char* name) { return OsRule{name, std::nullopt, std::nullopt}; }

// The account alone separates an anonymous launch from a signed-in one. game_assets stays unset
// here, so its variable falls back to a path under game_data_dir: "/data/meta" gives
// "/data/meta/assets".
GameArguments game_args(std::optional<LaunchAccount> account) {
    GameArguments g;
    g.version_name = "1.20.4";
    g.game_directory = "/games/inst";
    g.version_type = "release";
    g.asset_index_name = "12";
    g.credentials = std::move(account);
    g.game_data_dir = "/data/meta";
    return g;
}

TEST(ArgumentTemplates, GameVariables) {
    const auto anonymous = game_args(std::nullopt);
    struct Case {
        const char* in;
        const char* out;
    };
    // With no account the name becomes Player, the id all zeros and the token 0. Variables that
    // the game side does not know, such as the classpath, must come through unchanged, and a
    // variable that occurs twice is replaced in both places.
    const Case cases[] = {
        {"--username ${auth_player_name} --uuid ${auth_uuid} --accessToken ${auth_access_token}",
         "--username Player --uuid 00000000-0000-0000-0000-000000000000 --accessToken 0"},
        {"${version_name}/${version_name}", "1.20.4/1.20.4"},
        {"${game_directory}|${assets_root}|${game_assets}|${assets_index_name}",
         "/games/inst|/data/meta/assets|/data/meta/assets|12"},
        {"${clientid}|${auth_xuid}|${user_type}|${version_type}|${user_properties}",
         "5c9a7f1e-3b2d-4e8a-9f6c-1d0b7a2e4c39|0|msa|release|{}"},
        {"${classpath} ${resolution_width}", "${classpath} ${resolution_width}"},
        // Without credentials the session carries what the token and id variables get.
        {"${auth_player_name} ${auth_session}", "Player token:0:00000000000000000000000000000000"},
        {"no variables", "no variables"},
    };
    for (const auto& c : cases) EXPECT_EQ(anonymous.replace_variables(c.in), c.out) << c.in;

    // Parsed from upper case on purpose: the expected texts below are lower case, with hyphens for
    // the id variable and without them inside the session.
    const auto uuid = *base::Uuid::parse("0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0");
    const auto signed_in = game_args(LaunchAccount{"Steve", uuid, "tok"});
    EXPECT_EQ(signed_in.replace_variables("${auth_player_name}:${auth_uuid}:${auth_access_token}"),
              "Steve:0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0:tok");
    // The session of the versions before 1.6: the access token and the player's id.
    EXPECT_EQ(signed_in.replace_variables("--session ${auth_session}"),
              "--session token:tok:0b1c2d3e4f5061728394a5b6c7d8e9f0");
    // "${game_assets}" names the folder of the named layout when there is one; "${assets_root}"
    // stays the store.
    auto named = game_args(std::nullopt);
    named.game_assets = "/games/inst/resources";
    EXPECT_EQ(named.replace_variables("${assets_root}|${game_assets}"), "/data/meta/assets|/games/inst/resources");
    // A value inserted earlier is searched by the later steps.
    const auto tricky = game_args(LaunchAccount{"${version_name}", uuid, "t"});
    // The player name is inserted first as "${version_name}", and the later pass for that variable
    // turns it into 1.20.4. Reordering the passes would change this result.
    EXPECT_EQ(tricky.replace_variables("${auth_player_name}"), "1.20.4");
}

TEST(ArgumentTemplates, JvmVariables) {
    // Backslashes in the natives directory come out as forward slashes, while the classpath is
    // inserted untouched and keeps the one in "/b\c.jar".
    JvmArguments j{"C:\\games\\natives", "tdx", "1.2.3", "/a.jar:/b\\c.jar"};
    EXPECT_EQ(j.replace_variables("-Djava.library.path=${natives_directory} -cp ${classpath}"),
              "-Djava.library.path=C:/games/natives -cp /a.jar:/b\\c.jar");
    EXPECT_EQ(j.replace_variables("-Dn=${launcher_name} -Dv=${launcher_version} ${launcher_name}"),
              "-Dn=tdx -Dv=1.2.3 tdx");
    // Game variables are unknown on the JVM side and stay as written, just like a name that exists
    // nowhere.
    EXPECT_EQ(j.replace_variables("${auth_player_name} ${unknown}"), "${auth_player_name} ${unknown}");
}

// Only the conditions are examined here, not the action: the "disallow" row with empty features
// holds like an "allow" would.
TEST(Rules, ConditionTable) {
    struct Case {
        Rule r;
        bool holds;
    };
    // Names are compared case-sensitively, so "Linux" fails. A feature asked for as false holds
    // and one asked for as true fails, as if the feature were off.
    const Case cases[] = {
        {rule("allow"), true},
        {rule("allow", os_name("osx")), false},
        {rule("allow", os_name("linux")), true},
        {rule("allow", os_name("Linux")), false},
        {rule("allow", OsRule{"linux", std::nullopt, "x86"}), false},
        {rule("allow", OsRule{"linux", std::nullopt, "x64"}), true},
        {rule("allow", OsRule{std::nullopt, "^10\\.", std::nullopt}), true},  // the version is not examined
        {rule("allow", std::nullopt, Features{.has_custom_resolution = false}), true},
        {rule("allow", std::nullopt, Features{.is_demo_user = true}), false},
        {rule("disallow", std::nullopt, Features{}), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(RuleProcessor::check_rule_conditions(cases[i].r), cases[i].holds) << i;
}

// A missing list and an empty one both include the library. A matching disallow excludes it even
// when an allow follows, as in the last row. Once an allow rule is present, one of them has to
// match: osx alone excludes, osx and then linux includes.
TEST(Rules, LibraryDecisions) {
    using Rules = std::optional<std::vector<Rule>>;
    struct Case {
        Rules rules;
        bool included;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {std::vector<Rule>{}, true},
        {std::vector<Rule>{rule("allow"), rule("disallow", os_name("osx"))}, true},
        {std::vector<Rule>{rule("allow", os_name("osx"))}, false},
        {std::vector<Rule>{rule("disallow", os_name("linux"))}, false},
        {std::vector<Rule>{rule("disallow", os_name("osx"))}, true},  // no allow rule seen
        {std::vector<Rule>{rule("frobnicate", os_name("linux"))}, true},  // unknown actions are skipped
        {std::vector<Rule>{rule("allow", os_name("osx")), rule("allow", os_name("linux"))}, true},
        {std::vector<Rule>{rule("disallow", os_name("linux")), rule("allow")}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(RuleProcessor::library_allowed(cases[i].rules), cases[i].included) << i;
}

// Differs from the library decision on unknown actions: "frobnicate" rejects the argument here but
// is skipped there. No row holds more than one rule, so the table fixes nothing for mixed lists.
TEST(Rules, JvmArgumentDecisions) {
    struct Case {
        std::vector<Rule> rules;
        bool kept;
    };
    const Case cases[] = {
        {{}, true},
        {{rule("allow", os_name("linux"))}, true},
        {{rule("allow", os_name("windows"))}, false},
        {{rule("disallow", os_name("linux"))}, false},
        {{rule("disallow", os_name("osx"))}, true},
        {{rule("allow", OsRule{std::nullopt, std::nullopt, "x86"})}, false},  // the 32-bit -Xss argument
        {{rule("frobnicate")}, false},                                     // unknown actions reject
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(RuleProcessor::jvm_argument_allowed(cases[i].rules), cases[i].kept) << i;
    // Both forms of an argument value come back as a list, so callers need not tell a single
    // string from several.
    EXPECT_EQ(RuleProcessor::argument_values(minecraft::dto::ArgumentValue::multiple({"-a", "-b"})),
              (std::vector<std::string>{"-a", "-b"}));
    EXPECT_EQ(RuleProcessor::argument_values(minecraft::dto::ArgumentValue::single("-x")),
              std::vector<std::string>{"-x"});
}

// The defaults are the reverse of the JVM side: an empty list drops the argument, and it takes an
// allow rule whose features hold to keep it. The os is ignored, which is why the windows row is
// kept.
TEST(Rules, GameArgumentDecisions) {
    struct Case {
        std::vector<Rule> rules;
        bool kept;
    };
    const Case cases[] = {
        {{}, false},
        {{rule("disallow")}, false},
        {{rule("allow", os_name("windows"))}, true},  // only features count
        {{rule("allow", std::nullopt, Features{.is_demo_user = true})}, false},
        {{rule("allow", std::nullopt, Features{.has_custom_resolution = true})}, false},
        {{rule("allow", std::nullopt, Features{.is_quick_play_realms = false})}, true},
        {{rule("disallow"), rule("allow", std::nullopt, Features{.has_quick_plays_support = true})}, false},
        {{rule("allow"), rule("allow", std::nullopt, Features{.is_demo_user = true})}, true},  // later rules ignored
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(RuleProcessor::game_argument_allowed(cases[i].rules), cases[i].kept) << i;
}

}  // namespace
