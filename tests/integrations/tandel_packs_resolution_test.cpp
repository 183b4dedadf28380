// Resolving a curated pack: inheritance in parent order, own entries, exclusions, cycles and
// missing packs with one error line, loader policies merged per loader, the pack's own values
// kept; and the file names of catalogue mods, unsafe ones refused.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fakes/pack_catalogues.hpp"
#include "fakes/peak_memory.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace tp = integrations::tandel_packs;
using tandel_logging::Level;

// A catalogue from compact pack texts: {"A": R"("inheritsFrom":["B"],"mods":[...])"}.
tp::TandelModpacksConfig catalogue(const std::vector<std::pair<std::string, std::string>>& packs) {
    std::string text = R"({"packs":{)";
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (i) text += ",";
        // The pack body is spliced in as raw JSON after the two fixed fields, so it must be bare
        // fields joined by commas, without outer braces or a trailing comma. An empty body adds no
        // comma, so {"A", ""} is still valid JSON.
        text += "\"" + packs[i].first + R"(":{"displayName":")" + packs[i].first + R"(","description":"")";
        if (!packs[i].second.empty()) text += "," + packs[i].second;
        text += "}";
    }
    text += "}}";
    auto c = jr::from_text<tp::TandelModpacksConfig>(text);
    // This helper returns a value, so a fatal ASSERT, which returns void, would not compile here.
    // A bad text is reported together with its JSON, and an empty catalogue goes back so that the
    // caller can go on.
    EXPECT_TRUE(c) << c.error().message() << "\n" << text;
    return c ? *c : tp::TandelModpacksConfig{};
}

// A mod entry of id `id` whose Modrinth slug tells which pack it came from.
std::string mod(const std::string& id, const std::string& from) {
    // Only the mod id and the slug vary. Since entries are merged by id, the slug is what shows
    // which of several entries with one id has won.
    return R"({"id":")" + id + R"(","source":{"type":"modrinth","projectId":"P","projectSlug":")" + from +
           R"("},"compatibility":{}})";
}
std::string mods(std::initializer_list<std::pair<const char*, const char*>> list) {
    // The result is a bare "mods" field for catalogue(). Any field written before it must bring
    // its own comma, as in R"("inheritsFrom":["B"],)" + mods(...).
    std::string out = R"("mods":[)";
    bool first = true;
    for (const auto& [id, from] : list) {
        if (!first) out += ",";
        first = false;
        out += mod(id, from);
    }
    return out + "]";
}

// "id<-slug" of each resolved mod, sorted.
std::set<std::string> entries(const tp::TandelPackDefinition& pack) {
    // A set makes the comparison independent of the order in which mods are resolved. Each mod
    // must have a Modrinth source, as std::get throws for another alternative.
    std::set<std::string> out;
    for (const auto& m : pack.mods)
        out.insert(m.id + "<-" + std::get<tp::TandelModSourceDefinition::Modrinth>(m.source.kind).project_slug);
    return out;
}

TEST(TandelPackResolution, ModsTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> packs;
        std::string ask;
        std::set<std::string> mods;  // when it resolves
        std::optional<std::string> error;
        std::vector<std::string> warnings;
    };
    // The rows fix the order of the steps: parents in listed order, then own mods, then own
    // exclusions. With x and y in D and x excluded by B, a plain child A gets only y<-D. If A
    // lists x itself, x<-A stays, because B's exclusion ran before A's entries were added. A's own
    // exclusion runs after them, so it removes A's own m and leaves n<-A.
    const std::vector<Case> cases{
        {"own mods, the later of one id", {{"A", mods({{"m", "first"}, {"n", "A"}, {"m", "second"}})}}, "A",
         {"m<-second", "n<-A"}, std::nullopt, {}},
        {"the later parent wins",
         {{"A", R"("inheritsFrom":["B","C"])"}, {"B", mods({{"m", "B"}, {"b", "B"}})}, {"C", mods({{"m", "C"}})}}, "A",
         {"m<-C", "b<-B"}, std::nullopt, {}},
        {"the own entry wins",
         {{"A", R"("inheritsFrom":["B","C"],)" + mods({{"m", "A"}})}, {"B", mods({{"m", "B"}})}, {"C", mods({{"m", "C"}})}},
         "A", {"m<-A"}, std::nullopt, {}},
        {"an inherited exclusion holds",
         {{"A", R"("inheritsFrom":["B"])"}, {"B", R"("inheritsFrom":["D"],"excludeMods":["x"])"},
          {"D", mods({{"x", "D"}, {"y", "D"}})}},
         "A", {"y<-D"}, std::nullopt, {}},
        {"a child lists an excluded mod again",
         {{"A", R"("inheritsFrom":["B"],)" + mods({{"x", "A"}})}, {"B", R"("inheritsFrom":["D"],"excludeMods":["x"])"},
          {"D", mods({{"x", "D"}})}},
         "A", {"x<-A"}, std::nullopt, {}},
        {"an exclusion removes an own mod too", {{"A", R"("excludeMods":["m"],)" + mods({{"m", "A"}, {"n", "A"}})}}, "A",
         {"n<-A"}, std::nullopt, {}},
        {"an unknown exclusion warns once", {{"A", R"("excludeMods":["ghost"],)" + mods({{"m", "A"}})}}, "A", {"m<-A"},
         std::nullopt, {"Pack 'A': Exclusion requested for mod 'ghost', but it was not found in the resolved list."}},
        {"a diamond", {{"A", R"("inheritsFrom":["B","C"])"}, {"B", R"("inheritsFrom":["D"])"},
                       {"C", R"("inheritsFrom":["D"],)" + mods({{"c", "C"}})}, {"D", mods({{"d", "D"}})}},
         "A", {"c<-C", "d<-D"}, std::nullopt, {}},
        {"a shared pack warns once",
         {{"A", R"("inheritsFrom":["B","C"])"}, {"B", R"("inheritsFrom":["D"])"}, {"C", R"("inheritsFrom":["D"])"},
          {"D", R"("excludeMods":["ghost"],)" + mods({{"d", "D"}})}},
         "A", {"d<-D"}, std::nullopt,
         {"Pack 'D': Exclusion requested for mod 'ghost', but it was not found in the resolved list."}},
        {"a parent named twice", {{"A", R"("inheritsFrom":["B","B"])"}, {"B", mods({{"b", "B"}})}}, "A", {"b<-B"},
         std::nullopt, {}},
        {"A inherits from A", {{"A", R"("inheritsFrom":["A"])"}}, "A", {},
         "Circular inheritance detected involving pack ID: A", {}},
        {"A to B to C to A", {{"A", R"("inheritsFrom":["B"])"}, {"B", R"("inheritsFrom":["C"])"}, {"C", R"("inheritsFrom":["A"])"}},
         "A", {}, "Circular inheritance detected involving pack ID: A", {}},
        {"a missing parent", {{"A", R"("inheritsFrom":["B"])"}, {"B", R"("inheritsFrom":["Z"])"}}, "A", {},
         "Pack ID 'Z' not found", {}},
        {"a missing pack", {{"A", ""}}, "Q", {}, "Pack ID 'Q' not found", {}},
    };
    for (const auto& c : cases) {
        const auto config = catalogue(c.packs);
        // Each case has its own capture, opened after the catalogue is parsed, so that only lines
        // logged by this resolution are compared.
        state_test::ScopedCapture log;
        auto r = config.get_resolved_pack_definition(c.ask);
        const auto errors = log->messages(Level::Error);
        // Warnings are compared before the branch, so failing cases are held to their list as
        // well, which is empty for each of them. Comparing whole vectors also catches a warning
        // given twice, as when D is reached through both B and C.
        EXPECT_EQ(log->messages(Level::Warn), c.warnings) << c.name;
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            // message() puts "Other error: " before the text, while the logged line has no such
            // prefix. For a missing pack the log also ends in " in configuration.", so Z gives
            // "Other error: Pack ID 'Z' not found" here and "Pack ID 'Z' not found in
            // configuration." in the log.
            EXPECT_EQ(r.error().message(), "Other error: " + *c.error) << c.name;
            // One failed resolution, one error line.
            const std::string line = c.error->starts_with("Pack ID") ? *c.error + " in configuration." : *c.error;
            // In the missing parent case the failure passes from Z through B up to A. Comparing
            // the full vector makes sure that no level on the way logs it a second time.
            EXPECT_EQ(errors, std::vector<std::string>{line}) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(entries(*r), c.mods) << c.name;
        EXPECT_TRUE(errors.empty()) << c.name;
    }
}

TEST(TandelPackResolution, TheChainIsLeftAsGivenAndTheCatalogueUnchanged) {
    const auto config = catalogue({{"A", R"("inheritsFrom":["B"])"}, {"B", mods({{"b", "B"}})}});
    const auto before = config;
    // The chain is passed by reference and names the packs now being resolved. "outer" is in no
    // pack here, so it cannot cause a cycle and must survive the call, while anything the walk
    // adds for A or B must be gone afterwards.
    std::set<std::string> chain{"outer"};
    auto r = config.resolve_pack_mods("A", chain);
    ASSERT_TRUE(r);
    EXPECT_EQ(chain, std::set<std::string>{"outer"});
    EXPECT_EQ(config, before);
    // A pack already on the chain is a cycle.
    std::set<std::string> looping{"B"};
    // A is not on this chain, but its parent B is, so the cycle is found one level down.
    ASSERT_FALSE(config.resolve_pack_mods("A", looping));
    // The loader policy is resolved by a walk with its own chain and its own cycle message. The
    // check uses text(), which carries no "Other error: " prefix.
    std::set<std::string> policy{"B"};
    auto p = config.resolve_loader_policy_for_pack("A", policy);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "Circular inheritance detected while resolving loader policy for pack ID: B");
}

// A ladder of diamonds (each rung inherits from two packs that both inherit from the next)
// has 2^rungs paths to its bottom; a shared pack is walked once, so 60 rungs resolve at once.
TEST(TandelPackResolution, ALadderOfDiamondsResolvesInTimeLinearInItsPacks) {
    constexpr int kRungs = 60;
    std::vector<std::pair<std::string, std::string>> packs;
    for (int i = 0; i < kRungs; ++i) {
        // The quotes are part of the value, so it can be put straight into a JSON array. Pack r0
        // inherits from L0 and R0, and both of those inherit from r1.
        const std::string next = "\"r" + std::to_string(i + 1) + "\"";
        // Every rung repeats the ids "r" and "l", which therefore collapse to one mod each in the
        // result, while the right side adds a new id, x0 to x59.
        packs.push_back({"r" + std::to_string(i), R"("inheritsFrom":["L)" + std::to_string(i) + R"(","R)" +
                                                      std::to_string(i) + R"("],)" + mods({{"r", "top"}})});
        packs.push_back({"L" + std::to_string(i), R"("inheritsFrom":[)" + next + "]," + mods({{"l", "left"}})});
        // The pointer from c_str() belongs to a temporary string that lives until the end of the
        // whole push_back statement. mods() has copied the text by then, so the call must not be
        // split with the pointer kept in a variable.
        packs.push_back({"R" + std::to_string(i), R"("inheritsFrom":[)" + next + "]," +
                                                      mods({{("x" + std::to_string(i)).c_str(), "right"}})});
    }
    // Only the lowest pack has a loader policy, so finding it in r0 shows that the policy also
    // comes up through all 60 rungs without walking every path.
    packs.push_back({"r" + std::to_string(kRungs), R"("loaderPolicy":{"default":{"fabric":{"version":"1"}}},)" +
                                                       mods({{"bottom", "bottom"}})});
    const auto config = catalogue(packs);
    auto r = config.get_resolved_pack_definition("r0");
    ASSERT_TRUE(r) << r.error().message();
    // With 60 rungs this is 63 mods: 60 different x ids and the three shared ones.
    EXPECT_EQ(r->mods.size(), static_cast<std::size_t>(kRungs + 3));  // r, l, bottom and one x per rung
    EXPECT_EQ(r->loader_policy->default_specs.at("fabric").version, "1");
}

// A chain of 400 packs (1.2 MB of catalogue), each inheriting from the next: only results asked
// for again are kept, so the memory is that of the result, not of every link's partial result
// (which held all the mods above it: a gigabyte).
TEST(TandelPackResolution, ALongChainResolvesInMemoryLinearInTheCatalogue) {
    const auto config = pack_catalogues::chain_catalogue(400, 4);
    // Measuring starts once the catalogue exists, so the cost of building it is not charged to the
    // resolution.
    peak_memory::Growth growth;
    auto r = config.get_resolved_pack_definition("chain-0");
    ASSERT_TRUE(r) << r.error().message();
    // 400 packs with 4 mods each give 1600, so no link of the chain has lost its entries.
    EXPECT_EQ(r->mods.size(), 1600u);
    // The limit is 50 MiB, written in KiB. It lies far above what the result needs and far below
    // the gigabyte that keeping every partial result would take.
    EXPECT_LT(growth.kib(), 50 * 1024);
    EXPECT_GT(jr::to_text(config).size(), 1'000'000u);  // after: the freed text would hide growth
}

TEST(TandelPackResolution, LoaderPoliciesMergePerLoaderAndOwnValuesStay) {
    const auto config = catalogue({
        {"A", R"("inheritsFrom":["B"],"excludeMods":["none"],"assets":["a"],"isExperimental":true,)"
              R"("listing":{"category":"child","weight":2},"dovadedAdezur":{"additional_paths":["x"]},)"
              R"("loaderPolicy":{"default":{"forge":{"version":"47"}},)"
              R"("byMinecraft":{"1.21":{"fabric":{"version":"0.16"}},"1.20.*":{"neoforge":{"version":"20"}}}})"},
        {"B", R"("assets":["b"],"listing":{"category":"parent","hidden":true},)"
              R"("loaderPolicy":{"default":{"fabric":{"version":"0.15","min":"0.14","strategy":"exact"}},)"
              R"("byMinecraft":{"1.21":{"quilt":{"version":"0.26"},"fabric":{"version":"0.1","strategy":"latest_compatible"}}}})"},
        {"C", R"("inheritsFrom":["B"])"},
        {"N", ""},
    });
    state_test::ScopedCapture log;
    auto a = config.get_resolved_pack_definition("A");
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(a->loader_policy);
    const auto& policy = *a->loader_policy;
    // A's default names only forge, so B's fabric spec comes through whole, with its minimum and
    // strategy, and stands beside A's forge.
    EXPECT_EQ(policy.default_specs.at("fabric"), (tp::LoaderSpec{"0.15", "0.14", tp::LoaderStrategy::Exact}));
    EXPECT_EQ(policy.default_specs.at("forge"), (tp::LoaderSpec{"47", std::nullopt, std::nullopt}));
    // Within one Minecraft key the merge is again per loader: A's "1.21" has only fabric, so B's
    // quilt stays.
    EXPECT_EQ(policy.by_minecraft.at("1.21").at("quilt").version, "0.26");
    // The child's spec replaces the parent's whole: no strategy of the parent's is left.
    EXPECT_EQ(policy.by_minecraft.at("1.21").at("fabric"), (tp::LoaderSpec{"0.16", std::nullopt, std::nullopt}));
    EXPECT_EQ(policy.by_minecraft.at("1.20.*").at("neoforge").version, "20");
    // Own values, not the parent's; parents and exclusions still named.
    EXPECT_EQ(a->assets, std::vector<std::string>{"a"});
    // A listing is not merged field by field. B sets hidden to true, but A's listing does not
    // mention it and so keeps false.
    EXPECT_EQ(a->listing, (tp::PackListing{"child", 2, false}));
    EXPECT_TRUE(a->is_experimental);
    EXPECT_EQ(a->dovaded_adezur->additional_paths, std::vector<std::string>{"x"});
    EXPECT_EQ(a->inherits_from, std::vector<std::string>{"B"});
    EXPECT_EQ(a->exclude_mods, std::vector<std::string>{"none"});

    auto c = config.get_resolved_pack_definition("C");
    ASSERT_TRUE(c);
    // C has no policy of its own and gets one equal to B's. Its assets stay empty all the same,
    // since B's "b" is not inherited.
    EXPECT_EQ(c->loader_policy, config.packs.at("B").loader_policy);
    EXPECT_TRUE(c->assets.empty());
    // Without a policy in the pack or a parent the optional stays empty; it does not become an
    // empty policy.
    EXPECT_FALSE(config.get_resolved_pack_definition("N")->loader_policy);
}

TEST(TandelPackFileNames, Table) {
    using Src = tp::TandelModSourceDefinition;
    struct Case {
        const char* name;
        Src source;
        std::string identifier;
        std::optional<std::string> filename;
        std::string answer;  // the name, or the error's text
        bool ok;
    };
    const Src modrinth{Src::Modrinth{"AANobbMI", "sodium"}};
    const Src maven{Src::Maven{"main", "net.fabricmc.fabric-api", "fabric-api"}};
    const Src url{Src::Url{}};
    // A given filename wins, and otherwise the name is the slug or artifact, a dash, the
    // identifier and ".jar", as in sodium-0.6.0.jar. The check covers derived names too:
    // identifier "1/../x" becomes "sodium-1/../x.jar" and is refused for its separator. The name
    // ".." has no separator and is caught by the rule on plain path components.
    const std::vector<Case> cases{
        {"modrinth", modrinth, "0.6.0", std::nullopt, "sodium-0.6.0.jar", true},
        {"maven", maven, "0.92.0", std::nullopt, "fabric-api-0.92.0.jar", true},
        {"a given name, any source", url, "https://x/y", "given.jar", "given.jar", true},
        {"a given name over a derived one", modrinth, "0.6.0", "other.jar", "other.jar", true},
        {"a url without a name", url, "https://x/y", std::nullopt,
         "Filename missing in pack definition compatibility target for URL mod 'm'", false},
        {"a name leaving the folder", modrinth, "1", "../x.jar", "Unsafe file name '../x.jar': contains a path separator", false},
        {"a name with a folder", modrinth, "1", "a/b.jar", "Unsafe file name 'a/b.jar': contains a path separator", false},
        {"an identifier with a folder", modrinth, "1/../x", std::nullopt,
         "Unsafe file name 'sodium-1/../x.jar': contains a path separator", false},
        {"dot dot", url, "u", "..", "Unsafe file name '..': is not a single plain path component", false},
    };
    for (const auto& c : cases) {
        const tp::CompatibilityTarget target{c.identifier, c.filename, std::nullopt};
        auto r = tp::get_tandel_pack_mod_filename(c.source, target, "m");
        // This has to be fatal, because the next line reads the value or the error according to
        // c.ok, and reading the wrong one is not allowed.
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *r : r.error().text(), c.answer) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error().kind(), error::ErrorKind::Other) << c.name;
        }
    }
}

}  // namespace
