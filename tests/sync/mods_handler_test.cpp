// The mods handler: what a pack hands to the launch after the profile's exclusions, and a jar
// folder that cannot be read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/handlers/handler.hpp"
#include "sync/sync_world.hpp"

namespace {

using namespace sync_test;
using sync_packs::handlers::handler_for;
using state_test::write_file;

// Runs the mods target's pre-launch step on packs in a World and checks which stored mods, local
// jars, warnings and messages come out. One test excludes a mod and a jar for pack A, then runs A
// and B in turn, so an exclusion must follow its pack. The other runs an empty pack and then
// breaks its jar folder.
ps::Mod url_mod(const std::string& name) {
    ps::Mod m;
    m.display_name = name;
    m.source.value = ps::ModSource::Url{"http://127.0.0.1:1/" + name + ".jar", name + ".jar", std::nullopt, std::nullopt};
    return m;
}

// A mod whose source names a platform project and version; the test expects it to end as a warning
// instead of being delivered.
ps::Mod modrinth_mod(const std::string& name) {
    ps::Mod m;
    m.display_name = name;
    ps::ModSource::Modrinth src;
    src.project_id = "proj-" + name;
    src.version_id = "v1";
    src.file_name = name + ".jar";
    src.download_url = "http://127.0.0.1:1/" + name + ".jar";
    m.source.value = src;
    return m;
}

TEST(ModsHandler, ExclusionsArePerPack) {
    World world;
    const auto a = world.pack("A", {});
    const auto b = world.pack("B", {});
    const auto keep = url_mod("keep");
    const auto drop = url_mod("drop");
    auto off = url_mod("off");
    off.enabled = false;
    ASSERT_TRUE(world.store().add_mods(a.id, {keep, drop, off, modrinth_mod("online")}));
    for (const auto& pack : {a, b}) {
        write_file(sync_packs::paths::pack_mods_dir(pack.id) / "Same.jar", "jar");
        write_file(sync_packs::paths::pack_mods_dir(pack.id) / "Other.jar", "jar");
    }
    const auto me = world.profile("me");
    // An exclusion pairs a pack id with a key: the mod's id for a stored mod, "jar:" plus the file
    // name for a jar in the folder.
    ASSERT_TRUE(world.store().set_profile_exclusions(me.id, {{a.id, drop.id.to_string()}, {a.id, "jar:Same.jar"}}, true));

    // `a` was copied before add_mods ran and lists no mods, so the pack is read again from the
    // store.
    const auto pack_a = *world.store().require_pack(a.id);
    auto out = handler_for(mods_target().kind).apply_pre_launch(world.call(pack_a, mods_target(), me).ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    // Of four stored mods only `keep` is left: `drop` is excluded, `off` is disabled, and `online`
    // becomes the one warning.
    ASSERT_EQ(out->mods.size(), 1u);
    EXPECT_EQ(out->mods[0].id, keep.id);
    EXPECT_EQ(out->jars, (std::vector<fs::path>{sync_packs::paths::pack_mods_dir(a.id) / "Other.jar"}));
    EXPECT_EQ(out->warnings.size(), 1u) << "the platform mod could not be resolved";
    EXPECT_EQ(out->messages, (std::vector<std::string>{"1 mod(s) and 1 local jar(s) from 'A'"}));
    EXPECT_FALSE(out->changed);

    const auto pack_b = *world.store().require_pack(b.id);
    out = handler_for(mods_target().kind).apply_pre_launch(world.call(pack_b, mods_target(), me).ctx(world));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->jars.size(), 2u) << "the same jar name in another pack is delivered";
}

TEST(ModsHandler, NothingToDeliverAndAnUnreadableJarFolder) {
    World world;
    const auto pack = world.pack("Empty", {});
    const auto me = world.profile("me");
    auto out = handler_for(mods_target().kind).apply_pre_launch(world.call(pack, mods_target(), me).ctx(world));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->mods.empty() && out->jars.empty() && out->messages.empty() && out->warnings.empty());

    // A file where the jar folder should be cannot be listed.
    const fs::path jars = sync_packs::paths::pack_mods_dir(pack.id);
    // The path must be free first, since a file cannot be written over a folder.
    fs::remove_all(jars);
    write_file(jars, "not a folder");
    EXPECT_FALSE(handler_for(mods_target().kind).apply_pre_launch(world.call(pack, mods_target(), me).ctx(world)));
}

}  // namespace
