// The records of the import from other launchers: loader names, the two spellings of a
// launcher, the folder-group selection in both its JSON forms, and the cancel registry.
#include <gtest/gtest.h>

#include "state/launcher_import/control.hpp"
#include "state/launcher_import/loader_map.hpp"
#include "state/launcher_import/model.hpp"

namespace {
namespace li_records {

namespace li = state::launcher_import;
using L = state::profile_state::ModLoader;

TEST(LauncherImportRecords, LoaderNamesOfOtherLaunchers) {
    const struct {
        const char* name;
        std::optional<L> loader;
    } cases[] = {
        {"", L::Vanilla},          {"  Vanilla ", L::Vanilla},   {"none", L::Vanilla},       {"MINECRAFT", L::Vanilla},
        {"forge", L::Forge},       {"Fabric", L::Fabric},        {"legacyfabric", L::Fabric}, {" Legacy Fabric ", L::Fabric},
        {"fabricmc", L::Fabric},   {"Quilt", L::Quilt},          {"quiltmc", L::Quilt},      {"NeoForged", L::NeoForge},
        {"neoforge", L::NeoForge}, {"liteloader", std::nullopt}, {"rift", std::nullopt},     {"forge-47", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(li::loader_from_name(c.name), c.loader) << '"' << c.name << '"';
}

TEST(LauncherImportRecords, ALauncherHasASerialisedNameAndAnIdentifier) {
    const struct {
        li::ExternalLauncher launcher;
        const char* serialised;
        const char* id;
        const char* display;
    } cases[] = {
        {li::ExternalLauncher::PrismLauncher, "prism_launcher", "prism_launcher", "Prism Launcher"},
        {li::ExternalLauncher::MultiMc, "multi_mc", "multimc", "MultiMC"},
        {li::ExternalLauncher::AtLauncher, "at_launcher", "atlauncher", "ATLauncher"},
        {li::ExternalLauncher::GdLauncher, "gd_launcher", "gdlauncher", "GDLauncher"},
        {li::ExternalLauncher::CurseForge, "curse_forge", "curseforge", "CurseForge App"},
        {li::ExternalLauncher::VanillaLauncher, "vanilla_launcher", "vanilla_launcher", "Minecraft Launcher"},
        {li::ExternalLauncher::ModrinthApp, "modrinth_app", "modrinth_app", "Modrinth App"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jr::to_text(c.launcher), std::string("\"") + c.serialised + "\"");
        auto read = jr::from_text<li::ExternalLauncher>(std::string("\"") + c.serialised + "\"");
        ASSERT_TRUE(read) << c.serialised;
        EXPECT_EQ(*read, c.launcher);
        EXPECT_EQ(li::as_str(c.launcher), c.id);
        EXPECT_EQ(li::display_name(c.launcher), c.display);
    }
    // The identifier of the provenance record is no argument value.
    auto refused = jr::from_text<li::ExternalLauncher>("\"multimc\"");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("unknown variant `multimc`, expected one of `prism_launcher`, `multi_mc`"),
              std::string::npos)
        << refused.error().message();
}

TEST(LauncherImportRecords, ASelectionFromAnObjectOrAnArray) {
    const struct {
        const char* json;
        std::optional<std::array<bool, 8>> flags;  // none: refused
    } cases[] = {
        {"{}", std::array{true, true, true, true, true, true, false, false}},
        {R"({"screenshots": true, "mods": false, "unknown": 5})", std::array{false, true, true, true, true, true, true, false}},
        {R"({"saves": null})", std::array{true, true, true, true, true, true, false, false}},
        {"[]", std::array{true, true, true, true, true, true, false, false}},
        {"[false, false]", std::array{false, false, true, true, true, true, false, false}},
        {"[true, true, true, true, true, true, true, true]", std::array{true, true, true, true, true, true, true, true}},
        {"[true, true, true, true, true, true, true, true, true]", std::nullopt},
        {R"({"mods": "yes"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = jr::from_text<li::ImportSelection>(c.json);
        ASSERT_EQ(s.has_value(), c.flags.has_value()) << c.json;
        if (!s) continue;
        const std::array<bool, 8> got{s->mods,          s->config,      s->options,     s->saves,
                                      s->resourcepacks, s->shaderpacks, s->screenshots, s->allowExecutableContent};
        EXPECT_EQ(got, *c.flags) << c.json;
    }
}

TEST(LauncherImportRecords, ANewListingRecordAndItsLoader) {
    const li::LauncherRoot root{"/l/Prism", "/l/Prism/instances", li::ExternalLauncher::MultiMc};
    auto ref = li::ExternalInstanceRef::make(root, "/l/Prism/instances/Pack/", "Pack One");
    EXPECT_EQ(jr::to_text(ref),
              R"({"launcher":"multi_mc","root":"/l/Prism","instanceDir":"/l/Prism/instances/Pack/","folderName":"Pack",)"
              R"("name":"Pack One","gameVersion":null,"loader":"vanilla","loaderVersion":null,"lastPlayed":null,)"
              R"("modCount":null,"iconPath":null,"unsupported":null})");
    ref.loader = "Fabric";
    EXPECT_EQ(ref.loader_kind(), L::Fabric);
    ref.loader = "rift";
    EXPECT_EQ(ref.loader_kind(), L::Vanilla);
    ref.set_loader(L::NeoForge, "21.1.77");
    EXPECT_EQ(ref.loader, "neoforge");
    ref.mark_unsupported(li::UnsupportedReason::UnknownLoader);
    ref.mark_unsupported(li::UnsupportedReason::NoGameVersion);
    EXPECT_EQ(ref.unsupported, li::UnsupportedReason::UnknownLoader);
    EXPECT_EQ(li::folder_name("/"), "");
    EXPECT_EQ(li::folder_name("/a/b\xff"), "b\xEF\xBF\xBD");
}

TEST(LauncherImportRecords, CancelFlagsLiveAsLongAsTheirImport) {
    auto cancels = std::make_shared<li::ImportCancels>();
    const auto id = base::Uuid::new_v4();
    EXPECT_FALSE(cancels->cancel(id));
    {
        li::CancelGuard guard(cancels, id);
        EXPECT_TRUE(li::ensure_not_cancelled(*guard.flag()));
        EXPECT_TRUE(cancels->cancel(id));
        auto stopped = li::ensure_not_cancelled(*guard.flag());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().message(), "Other error: Import cancelled");
        // A second import under the same id takes a fresh flag; the first one's end leaves it.
        li::CancelGuard second(cancels, id);
        EXPECT_FALSE(second.flag()->load());
    }
    EXPECT_FALSE(cancels->contains(id));
    EXPECT_FALSE(cancels->cancel(id));
    // Without an event id nothing is registered and nobody can set the flag.
    li::CancelGuard anonymous(cancels, std::nullopt);
    EXPECT_FALSE(anonymous.flag()->load());
}

}  // namespace li_records
}  // namespace
