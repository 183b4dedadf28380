// The claim plan: one row per rule of who runs which path, and the detach plan that releases
// disabled packs and targets too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "sync/sync_world.hpp"

namespace {

using namespace sync_test;
using sync_packs::engine::build_plan;
using sync_packs::engine::Plan;

// Builds packs in memory, hands them to build_plan and compares the result with expected rows of
// text. planned and conflicts flatten a Plan into short strings, so a failed row shows the whole
// outcome, and the order of packs, targets and conflicts counts. Further tests cover a detach
// plan, where nobody loses a claim, and the place of the account pack in a list of ids.
model::SyncPack pack_of(const std::string& name, std::vector<model::SyncTarget> targets, bool enabled = true) {
    model::SyncPack p;
    p.id = base::Uuid::new_v4();
    p.name = name;
    p.enabled = enabled;
    p.targets = std::move(targets);
    return p;
}

// Takes the target by value, so a call can wrap a fresh one inside pack_of's target list.
model::SyncTarget disabled(model::SyncTarget t) {
    t.enabled = false;
    return t;
}

// "<pack>:<path>[*]" per planned target (* = implicit), packs in order.
std::vector<std::string> planned(const Plan& plan) {
    std::vector<std::string> out;
    for (const auto& p : plan.packs) {
        // A pack left without targets prints as "A:-", which tells a pack that lost every claim
        // from one that is not in the plan.
        if (p.targets.empty()) out.push_back(p.pack.name + ":-");
        for (const auto& t : p.targets) out.push_back(p.pack.name + ":" + t.target.path + (t.implicit ? "*" : ""));
    }
    return out;
}

// "<path> <winner>/<kind> over <loser>/<kind>".
std::vector<std::string> conflicts(const Plan& plan) {
    std::vector<std::string> out;
    for (const auto& c : plan.conflicts)
        out.push_back(c.path + " " + c.winner_pack_name + "/" + c.winner_kind + " over " + c.loser_pack_name + "/" +
                      c.loser_kind);
    return out;
}

TEST(ClaimPlan, EveryRuleOfWhoRunsWhichPath) {
    const auto a_config = dir_link("config");
    const auto b_config = dir_link("config");
    const auto copy_inside = file_copy("config/x.json");
    const auto a_pack = pack_of("A", {a_config});
    const auto b_pack = pack_of("B", {b_config});
    const auto b_copy = pack_of("B", {copy_inside});
    struct Case {
        const char* name;
        std::vector<model::SyncPack> packs;
        bool before_launch;
        std::vector<std::string> planned;
        std::vector<std::string> conflicts;
    };
    // Two rules decide a clash: between claims on the same path the later pack wins, while a
    // linked folder beats a file inside it in either order. "config" and "configuration" share a
    // prefix but no folder, so both stay. With three claimants each loss is recorded against the
    // pack that took the path at that step: B over A, then C over B.
    const std::vector<Case> cases = {
        {"empty list", {}, true, {}, {}},
        {"disabled pack takes no part even where it would win",
         {a_pack, pack_of("D", {dir_link("config")}, false)}, false, {"A:config"}, {}},
        {"disabled target claims nothing; the implicit mods target stands in for a disabled one",
         {pack_of("A", {disabled(dir_link("config")), disabled(mods_target())})}, true, {"A:mods*"}, {}},
        {"two links on one folder: the later wins", {a_pack, b_pack}, false, {"A:-", "B:config"},
         {"config B/dir_link over A/dir_link"}},
        {"a file inside a linked folder loses (link first)", {a_pack, b_copy}, false, {"A:config", "B:-"},
         {"config/x.json A/dir_link over B/file_copy"}},
        {"a file inside a linked folder loses (link last)", {b_copy, a_pack}, false, {"B:-", "A:config"},
         {"config/x.json A/dir_link over B/file_copy"}},
        {"config and configuration do not clash", {a_pack, pack_of("B", {dir_link("configuration")})}, false,
         {"A:config", "B:configuration"}, {}},
        {"before launch a link pack gets the implicit mods target", {a_pack}, true, {"A:config", "A:mods*"}, {}},
        {"a pack that lost everything is still listed", {a_pack, b_pack}, true, {"A:mods*", "B:config", "B:mods*"},
         {"config B/dir_link over A/dir_link"}},
        {"the same pack twice is planned twice", {a_pack, a_pack}, false, {"A:-", "A:config"},
         {"config A/dir_link over A/dir_link"}},
        {"mods targets never clash", {pack_of("A", {mods_target()}), pack_of("B", {mods_target()})}, true,
         {"A:mods", "B:mods"}, {}},
        {"three claimants: B over A, C over B", {a_pack, b_pack, pack_of("C", {file_copy("config")})}, false,
         {"A:-", "B:-", "C:config"}, {"config B/dir_link over A/dir_link", "config C/file_copy over B/dir_link"}},
    };
    for (const auto& c : cases) {
        const Plan plan = build_plan(c.packs, c.before_launch);
        EXPECT_EQ(planned(plan), c.planned) << c.name;
        EXPECT_EQ(conflicts(plan), c.conflicts) << c.name;
    }
    // A link that won its path is listed; B's copy inside the folder adds nothing.
    EXPECT_EQ(build_plan({a_pack, b_copy}, false).linked_paths, std::set<std::string>{"config"});
    // C's later copy takes "config" from A's link, so no linked path remains.
    EXPECT_TRUE(build_plan({a_pack, pack_of("C", {file_copy("config")})}, false).linked_paths.empty());
}

TEST(ClaimPlan, ADetachPlanReleasesDisabledPacksAndTargetsAndEveryLoser) {
    const auto off = pack_of("Off", {disabled(dir_link("config")), file_copy("servers.dat")}, false);
    const auto b = pack_of("B", {dir_link("config"), disabled(file_merge("options.txt"))});
    // Both packs claim "config" and both keep it, because each may have something to release. The
    // second argument is false, so no implicit mods target is added.
    const Plan plan = build_plan({off, b}, false, /*detach=*/true);
    EXPECT_EQ(planned(plan), (std::vector<std::string>{"Off:config", "Off:servers.dat", "B:config", "B:options.txt"}));
    // The same list in an ordinary run: the disabled pack and target take no part.
    EXPECT_EQ(planned(build_plan({off, b}, false)), (std::vector<std::string>{"B:config"}));
}

TEST(ClaimPlan, TheAccountPackComesFirstOnce) {
    const auto account = sync_packs::account_pack::ACCOUNT_PACK_ID;
    const auto a = base::Uuid::new_v4();
    // The account id moves to the front, while other repeated ids stay: {a, account, a} becomes
    // {account, a, a}.
    EXPECT_EQ(sync_packs::engine::with_account_pack({a, account, a}), (std::vector<base::Uuid>{account, a, a}));
    // An empty list still gets the account pack.
    EXPECT_EQ(sync_packs::engine::with_account_pack({}), (std::vector<base::Uuid>{account}));
}

}  // namespace
