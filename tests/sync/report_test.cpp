// The report records' JSON, where a target's master lies, and which copies of other profiles
// a target sees.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sync/account_pack.hpp"
#include "sync/context.hpp"
#include "sync/report.hpp"
#include "sync/sync_world.hpp"
#include "utils/json_record.hpp"

namespace {

using namespace sync_test;
using sync_packs::context::InstanceEntry;
using sync_packs::context::SyncContext;
namespace report = sync_packs::report;

// Both tests fill report records and a SyncContext by hand, run no sync, and compare the result
// with literal JSON or with paths built from the same helpers. The context takes the pack, target,
// profile, subscribers and store as arguments, so each expectation depends on those values alone.
// A World supplies the store and a root folder for the paths that must exist on disk.
TEST(SyncReports, JsonForms) {
    const auto id = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
    report::SyncReport empty;
    empty.profile_id = id;
    EXPECT_EQ(jr::to_text(empty),
              R"({"profile_id":"11111111-2222-4333-8444-555555555555","packs":[],"conflicts":[],"warnings":[]})");

    // The target gives changed, messages and an empty warnings list in that order; an empty list
    // is written as [] and a missing error as null, so no key drops out.
    report::SyncPackResult pack{id, "P", true, {{"config", "dir_link", true, {"m"}, {}, std::nullopt}}};
    EXPECT_EQ(jr::to_text(pack),
              R"({"pack_id":"11111111-2222-4333-8444-555555555555","pack_name":"P","skipped":true,"targets":[)"
              R"({"target_path":"config","kind":"dir_link","changed":true,"messages":["m"],"warnings":[],"error":null}]})");

    model::SyncPack p;
    p.id = id;
    p.name = "P";
    const auto target = file_copy("servers.dat");
    ps::Profile profile;
    std::vector<InstanceEntry> none;
    std::set<std::string> linked;
    World world;
    // With no account key, subscribers or linked paths, the preview has nothing to count: moves
    // and collisions stay 0 and the hint is null.
    const SyncContext ctx{std::nullopt, p, target, profile, "/x", none, linked, world.store(), nullptr};
    EXPECT_EQ(jr::to_text(ctx.preview_entry(report::SyncPreviewAction::Replace)),
              R"({"pack_id":"11111111-2222-4333-8444-555555555555","pack_name":"P","target_path":"servers.dat",)"
              R"("kind":"file_copy","action":"replace","moves":0,"collisions":0,"backup_hint":null})");

    // Nothing changed and no messages, so there is nothing to report; the single warning added
    // below is enough to turn the answer, with changed still false.
    report::SyncTargetResult quiet{"a", "mods", false, {}, {}, std::nullopt};
    EXPECT_FALSE(quiet.reports_anything());
    quiet.warnings.push_back("w");
    EXPECT_TRUE(quiet.reports_anything());
    // Counts targets, not packs: one changed target in the first pack and none in the second give
    // 1 + 0 = 1. The first counts although its pack is marked skipped.
    EXPECT_EQ(report::SyncReport::changed_targets({pack, {id, "S", true, {}}}), 1u);
}

TEST(SyncReports, MasterPathAndSubscriberCopies) {
    World world;
    // The target's path has two parts, so the expected paths show that the whole relative path is
    // appended and not just its last name.
    const auto target_of = [](std::optional<std::string> external) {
        auto t = dir_link("config/sub");
        t.external_path = std::move(external);
        return t;
    };
    model::SyncPack account;
    account.id = sync_packs::account_pack::ACCOUNT_PACK_ID;
    model::SyncPack own;
    own.id = base::Uuid::new_v4();
    // The folder has to be made before the table below is built, because fs::canonical fails on a
    // path that does not exist.
    const fs::path outside = world.root() / "shared";
    fs::create_directories(outside);

    ps::Profile profile;
    // The profile itself is among the subscribers, and its own copy is expected in the answer like
    // the other one.
    const std::vector<InstanceEntry> subscribers = {{base::Uuid::new_v4(), world.root() / "i1"},
                                                    {profile.id, world.root() / "i2"}};
    std::set<std::string> linked;
    struct Case {
        const char* name;
        // A reference, so that the loop can tell the account pack by its address; a copy would
        // never equal &account.
        const model::SyncPack& pack;
        std::optional<std::string> account_key;
        std::optional<std::string> external;
        std::string want;  // a path, or "error: <text>"
    };
    const std::vector<Case> cases = {
        {"account pack without key", account, std::nullopt, std::string("/ignored"),
         (sync_packs::account_pack::account_dir("offline") / "config" / "sub").string()},
        {"account pack with key", account, std::string("0123abcd"), std::nullopt,
         (sync_packs::account_pack::account_dir("0123abcd") / "config" / "sub").string()},
        {"empty external path", own, std::nullopt, std::string(""), world.master(own, "config/sub").string()},
        {"no external path", own, std::nullopt, std::nullopt, world.master(own, "config/sub").string()},
        {"valid external path", own, std::nullopt, outside.string(), fs::canonical(outside).string()},
        {"invalid external path", own, std::nullopt, std::string("relative/place"),
         "error: " + sync_packs::paths::validate_external_master("relative/place").error().message()},
    };
    // The external path counts only for a pack of one's own: the account pack ignores "/ignored",
    // and without a key it uses the "offline" folder.
    for (const auto& c : cases) {
        const auto target = target_of(c.external);
        const SyncContext ctx{c.account_key, c.pack, target, profile, world.root(), subscribers, linked, world.store(),
                              nullptr};
        const auto got = ctx.master_path();
        EXPECT_EQ(got ? got->string() : "error: " + got.error().message(), c.want) << c.name;
        const auto copies = ctx.subscriber_target_paths();
        if (&c.pack == &account) {
            EXPECT_TRUE(copies.empty()) << c.name;
        } else {
            // Each copy is the subscriber's instance folder plus the target path, in the
            // subscribers' order. The external path has no influence, not even the invalid one
            // that makes master_path fail.
            EXPECT_EQ(copies, (std::vector<InstanceEntry>{{subscribers[0].first, world.root() / "i1" / "config" / "sub"},
                                                          {profile.id, world.root() / "i2" / "config" / "sub"}}))
                << c.name;
        }
    }
}

}  // namespace
