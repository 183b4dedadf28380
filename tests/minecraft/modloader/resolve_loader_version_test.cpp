// Loader-version resolution: one row per rule, in the order of precedence.

#include <gtest/gtest.h>

#include "minecraft/modloader/modloader_installer.hpp"

namespace {

using integrations::tandel_packs::LoaderPolicy;
using integrations::tandel_packs::LoaderSpec;
using integrations::tandel_packs::TandelModpacksConfig;
using integrations::tandel_packs::TandelPackDefinition;
using minecraft::modloader::LoaderVersionReason;
using minecraft::modloader::ModloaderFactory;
using minecraft::modloader::ResolvedLoaderVersion;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

// A table of rows is turned into profiles and pack catalogues, each is passed to
// `resolve_loader_version`, and both the version and the reason are compared. The remaining tests
// check the JSON and display forms, the vanilla installer's empty result, and how an install
// result is merged into launch parameters. Small builders keep the rows short. This one fills only
// the version of a LoaderSpec, so passing nullopt gives an entry that exists but names no version.
LoaderSpec spec(std::optional<std::string> version) { return LoaderSpec{std::move(version), std::nullopt, std::nullopt}; }

// The common starting profile. The table test overwrites its loader, override settings, pack id
// and own version for each row, while the vanilla installer test uses it as it stands.
Profile fabric_profile() {
    Profile p;
    p.name = "p";
    p.game_version = "1.21.4";
    p.loader = ModLoader::Fabric;
    return p;
}

// One pack "pack" with the given policy.
TandelModpacksConfig catalogue(std::optional<LoaderPolicy> policy) {
    // The pack is present even when the policy is nullopt, which keeps "pack without policy"
    // distinct from a pack id that is not found.
    TandelModpacksConfig c;
    c.packs["pack"] = TandelPackDefinition{std::move(policy)};
    return c;
}

// Rows use designated initializers, which must follow the order of these fields, so a new field
// belongs where the rows can name it in sequence. A row states only what its rule needs, and the
// rest keeps the defaults: overrides off, no pack, catalogue passed, Minecraft 1.21.4.
struct Row {
    const char* name;
    ModLoader loader;
    // overrides
    bool use_overrides = false;
    // Keyed by the loader's lowercase name. Whether this map is empty matters, not just whether it
    // has the wanted key: any entry at all, even for another loader, hides the single override.
    std::map<std::string, std::string> overrides;
    std::optional<std::string> single_override;
    // pack
    std::optional<std::string> pack_id;
    std::optional<LoaderPolicy> policy;
    // When false, the resolver gets a null pointer in place of the catalogue, although the profile
    // still selects a pack.
    bool pass_catalogue = true;
    std::optional<std::string> own_version;
    std::string mc = "1.21.4";
    ResolvedLoaderVersion expected;
};

// The per-version map comes first here, while LoaderPolicy itself takes the defaults first.
// `by_mc({}, {...})` therefore makes a policy with defaults only, and a single argument makes one
// without defaults.
LoaderPolicy by_mc(std::map<std::string, std::map<std::string, LoaderSpec>> m,
                   std::map<std::string, LoaderSpec> defaults = {}) {
    return LoaderPolicy{std::move(defaults), std::move(m)};
}

TEST(ResolveLoaderVersion, EachRuleInOrderOfPrecedence) {
    using R = LoaderVersionReason;
    // Most rows also fill in lower-ranking sources with different values, so a rule applied out of
    // turn shows up as a wrong version. For Fabric on 1.21.4 with overrides off, the pack is
    // searched by the exact key "1.21.4", then "1.21.*", then "1.21", then the defaults, and the
    // profile's own version comes last. A step whose entry lacks the loader, or has no version for
    // it, passes on to the next.
    const std::vector<Row> rows = {
        {.name = "vanilla ignores overrides", .loader = ModLoader::Vanilla, .use_overrides = true,
         .overrides = {{"vanilla", "x"}}, .single_override = "y", .own_version = "z",
         .expected = {std::nullopt, R::ProfileDefault}},
        {.name = "override map entry", .loader = ModLoader::Fabric, .use_overrides = true,
         .overrides = {{"fabric", "0.15.0"}}, .single_override = "9", .pack_id = "pack",
         .policy = by_mc({}, {{"fabric", spec("0.1")}}), .own_version = "0.2",
         .expected = {"0.15.0", R::UserOverwrite}},
        {.name = "overrides switched off", .loader = ModLoader::Fabric, .use_overrides = false,
         .overrides = {{"fabric", "0.15.0"}}, .own_version = "0.2", .expected = {"0.2", R::ProfileDefault}},
        {.name = "empty entry goes on to the pack, not the single override", .loader = ModLoader::Fabric,
         .use_overrides = true, .overrides = {{"fabric", ""}}, .single_override = "9", .pack_id = "pack",
         .policy = by_mc({}, {{"fabric", spec("0.1")}}), .expected = {"0.1", R::TandelPack}},
        {.name = "empty map takes the single override", .loader = ModLoader::Fabric, .use_overrides = true,
         .single_override = "0.14.9", .own_version = "0.2", .expected = {"0.14.9", R::UserOverwrite}},
        {.name = "empty map, empty single override", .loader = ModLoader::Fabric, .use_overrides = true,
         .single_override = "", .own_version = "0.2", .expected = {"0.2", R::ProfileDefault}},
        {.name = "map of other loaders hides the single override", .loader = ModLoader::Fabric,
         .use_overrides = true, .overrides = {{"forge", "47.2.0"}}, .single_override = "9", .own_version = "0.2",
         .expected = {"0.2", R::ProfileDefault}},
        {.name = "pack exact key", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.21.4", {{"fabric", spec("exact")}}}, {"1.21.*", {{"fabric", spec("pattern")}}},
                          {"1.21", {{"fabric", spec("plain")}}}},
                         {{"fabric", spec("default")}}),
         .own_version = "own", .expected = {"exact", R::TandelPack}},
        {.name = "pack pattern key", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.21.*", {{"fabric", spec("pattern")}}}, {"1.21", {{"fabric", spec("plain")}}}},
                         {{"fabric", spec("default")}}),
         .expected = {"pattern", R::TandelPack}},
        {.name = "pack plain key", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.21", {{"fabric", spec("plain")}}}}, {{"fabric", spec("default")}}),
         .expected = {"plain", R::TandelPack}},
        {.name = "pack default", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.21.4", {{"forge", spec("other loader")}}}}, {{"fabric", spec("default")}}),
         .expected = {"default", R::TandelPack}},
        {.name = "entry without version counts as none", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.21.4", {{"fabric", spec(std::nullopt)}}}}, {{"fabric", spec(std::nullopt)}}),
         .own_version = "own", .expected = {"own", R::ProfileDefault}},
        {.name = "pack lookup error is skipped", .loader = ModLoader::Fabric, .pack_id = "missing",
         .policy = by_mc({}, {{"fabric", spec("default")}}), .own_version = "own",
         .expected = {"own", R::ProfileDefault}},
        {.name = "pack without policy", .loader = ModLoader::Fabric, .pack_id = "pack", .own_version = "own",
         .expected = {"own", R::ProfileDefault}},
        {.name = "no catalogue passed", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({}, {{"fabric", spec("default")}}), .pass_catalogue = false, .own_version = "own",
         .expected = {"own", R::ProfileDefault}},
        {.name = "own version", .loader = ModLoader::Quilt, .own_version = "0.26.0",
         .expected = {"0.26.0", R::ProfileDefault}},
        // Whole dot-separated components, the longest key of a step first.
        {.name = "1.2.* does not cover 1.20.1", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.2.*", {{"fabric", spec("wrong")}}}, {"1.2", {{"fabric", spec("wrong")}}}}),
         .own_version = "own", .mc = "1.20.1", .expected = {"own", R::ProfileDefault}},
        {.name = "1.21.* covers 1.21", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.21.*", {{"fabric", spec("p")}}}}), .mc = "1.21", .expected = {"p", R::TandelPack}},
        {.name = "1.21.* covers 1.21.4", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.21.*", {{"fabric", spec("p")}}}}), .mc = "1.21.4", .expected = {"p", R::TandelPack}},
        {.name = "longest pattern wins", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1.*", {{"fabric", spec("short")}}}, {"1.21.*", {{"fabric", spec("long")}}},
                          {"1.21.4.*", {{"forge", spec("other loader")}}}}),
         .mc = "1.21.4", .expected = {"long", R::TandelPack}},
        {.name = "longest plain key wins", .loader = ModLoader::Fabric, .pack_id = "pack",
         .policy = by_mc({{"1", {{"fabric", spec("short")}}}, {"1.21", {{"fabric", spec("long")}}}}),
         .mc = "1.21.4", .expected = {"long", R::TandelPack}},
    };
    for (const auto& row : rows) {
        // Names the row in the failure output, since all rows share the same two expectations.
        SCOPED_TRACE(row.name);
        Profile p = fabric_profile();
        p.loader = row.loader;
        p.settings.use_overwrite_loader_version = row.use_overrides;
        p.settings.overwrite_loader_versions = row.overrides;
        p.settings.overwrite_loader_version = row.single_override;
        // The catalogue holds the single id "pack", so the row that selects "missing" exercises a
        // failed lookup, which must fall through to the profile's own version and not stop the
        // resolution.
        p.selected_tandel_pack_id = row.pack_id;
        p.loader_version = row.own_version;
        // Kept in a named local because the resolver receives its address, so it has to live
        // through the call.
        const TandelModpacksConfig packs = catalogue(row.policy);
        // The Minecraft version is a separate argument. The profile's `game_version` stays 1.21.4
        // even in rows that resolve for 1.20.1 or 1.21.
        const auto got = ModloaderFactory::resolve_loader_version(p, row.mc, row.pass_catalogue ? &packs : nullptr);
        EXPECT_EQ(got.version, row.expected.version);
        // The version alone would not show which source supplied it, so the reason is checked as
        // well.
        EXPECT_EQ(got.reason, row.expected.reason);
    }
}

TEST(ResolveLoaderVersion, JsonForm) {
    // The whole dump is compared as text, which pins the key names, their order and the spelling
    // of the reason.
    EXPECT_EQ(ResolvedLoaderVersion({"0.16.10", LoaderVersionReason::TandelPack}).to_json().dump(),
              R"({"reason":"tandel_pack","version":"0.16.10"})");
    // An unresolved version is written as null; the key is not left out.
    EXPECT_EQ(ResolvedLoaderVersion({std::nullopt, LoaderVersionReason::NotResolved}).to_json().dump(),
              R"({"reason":"not_resolved","version":null})");
    EXPECT_EQ(minecraft::modloader::display_text(LoaderVersionReason::TandelPack), "Tandel pack policy");
    EXPECT_EQ(minecraft::modloader::display_text(LoaderVersionReason::UserOverwrite), "user overwrite");
}

TEST(VanillaInstaller, GivesAnEmptyResult) {
    // The loader given here selects the installer. The profile passed to `install` below is a
    // Fabric one and does not turn the result into a Fabric install.
    const auto installer = minecraft::modloader::make_installer(ModLoader::Vanilla, "/usr/bin/java", 4);
    ASSERT_TRUE(installer.has_value());
    const auto result = (*installer)->install("1.21.4", fabric_profile());
    ASSERT_TRUE(result.has_value());
    // Equality with a default-constructed result means no libraries, main class or arguments are
    // set. The next test shows what applying such a result does to launch parameters.
    EXPECT_EQ(*result, minecraft::modloader::LoaderInstallResult{});
}

}  // namespace

#include "minecraft/launch/launcher.hpp"

namespace {

// Three merges cover the rules: an empty result, a partly filled one and a full one. The main
// class is always replaced, by the result's or else by the fallback argument; the libraries only
// when the result's list is not empty; the other fields only when they hold a value.
TEST(ApplyInstallResult, EachFieldByItsRule) {
    using minecraft::launch::launcher::MinecraftLaunchParameters;
    using minecraft::modloader::LoaderInstallResult;
    // Gives every field a recognisable old value, and each merge starts from a new copy, so
    // nothing replaced in one step can hide a mistake in the next.
    auto base = [] {
        MinecraftLaunchParameters p;
        p.main_class = "old";
        p.additional_libraries = {"/old.jar"};
        p.jvm_args = {"-Xold"};
        p.game_args = {"--old"};
        p.minecraft_arguments = "${old}";
        p.custom_client_path = "/old-client.jar";
        return p;
    };
    // Vanilla: the version record's main class; everything else kept.
    auto p = base();
    // The result has no main class, so the third argument must take the place of "old".
    minecraft::modloader::apply_install_result(p, LoaderInstallResult{}, "net.minecraft.client.main.Main");
    EXPECT_EQ(p.main_class, "net.minecraft.client.main.Main");
    EXPECT_EQ(p.additional_libraries, std::vector<std::filesystem::path>{"/old.jar"});
    EXPECT_EQ(p.jvm_args, std::vector<std::string>{"-Xold"});
    EXPECT_EQ(p.game_args, std::vector<std::string>{"--old"});
    EXPECT_EQ(p.minecraft_arguments, "${old}");
    EXPECT_EQ(p.custom_client_path, std::filesystem::path("/old-client.jar"));

    // Empty libraries keep the list; a present, empty jvm_args empties it.
    p = base();
    LoaderInstallResult r;
    r.main_class = "Knot";
    // An optional that holds an empty vector differs from an unset one: it means "no JVM
    // arguments", so "-Xold" must go. `game_args` is left unset in the same result and keeps
    // "--old".
    r.jvm_args = std::vector<std::string>{};
    // The result names its own main class here, so the fallback text must not appear in the
    // parameters.
    minecraft::modloader::apply_install_result(p, r, "unused");
    EXPECT_EQ(p.main_class, "Knot");
    EXPECT_EQ(p.additional_libraries, std::vector<std::filesystem::path>{"/old.jar"});
    EXPECT_TRUE(p.jvm_args.empty());
    EXPECT_EQ(p.game_args, std::vector<std::string>{"--old"});

    // Every field present replaces.
    p = base();
    // The values follow the field order of the struct: libraries, main class, JVM arguments, game
    // arguments, the legacy argument string and the client path. Reordering those fields would
    // break this line or change its meaning.
    r = LoaderInstallResult{{"/a.jar", "/b.jar"}, "M", std::vector<std::string>{"-Xa"}, std::vector<std::string>{"--a"},
                            "${a}", std::filesystem::path("/patched.jar")};
    minecraft::modloader::apply_install_result(p, r, "unused");
    // The list holds just the two new jars; "/old.jar" is gone, so libraries are replaced and not
    // appended. The argument lists below follow the same rule.
    EXPECT_EQ(p.additional_libraries, (std::vector<std::filesystem::path>{"/a.jar", "/b.jar"}));
    EXPECT_EQ(p.jvm_args, std::vector<std::string>{"-Xa"});
    EXPECT_EQ(p.game_args, std::vector<std::string>{"--a"});
    EXPECT_EQ(p.minecraft_arguments, "${a}");
    EXPECT_EQ(p.custom_client_path, std::filesystem::path("/patched.jar"));
}

}  // namespace
