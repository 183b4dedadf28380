// The command line's "modpack" action through cli::run_action, with Modrinth, a CDN and
// CurseForge faked on 127.0.0.1; standard output and the launch are recorded.
#include "commands/modpack_command.hpp"

#include <gtest/gtest.h>

#include "cli/actions.hpp"
#include "commands/pack_world.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"

namespace {
namespace modpackaction {

namespace mc = commands::modpack_command;
using namespace pack_world;

TEST(ModpackArgsFromMatches, Table) {
    struct Case {
        Json args;
        std::optional<mc::ModpackSource> source;  // none: refused
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"id", "x"}}, mc::ModpackSource::Modrinth, ""},
        {{{"id", "x"}, {"source", "MR"}}, mc::ModpackSource::Modrinth, ""},
        {{{"id", "x"}, {"source", "Modrinth"}}, mc::ModpackSource::Modrinth, ""},
        {{{"id", "x"}, {"source", "cf"}}, mc::ModpackSource::CurseForge, ""},
        {{{"id", "x"}, {"source", "GitHub"}}, std::nullopt, "unknown source 'github' (modrinth or curseforge)"},
        {{{"id", "x"}, {"source", ""}}, std::nullopt, "unknown source '' (modrinth or curseforge)"},
        {{{"source", "GitHub"}}, std::nullopt, "--id is required"},
        {{{"id", 5}}, std::nullopt, "--id is required"},
        {{{"id", "x"}, {"source", "cf"}, {"loader", "forge"}}, std::nullopt,
         "--loader is not supported with the curseforge source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto a = mc::ModpackArgs::from_matches(c.args);
        if (c.source) {
            ASSERT_TRUE(a) << a.error();
            EXPECT_EQ(a->source, *c.source);
        } else {
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error(), c.error);
        }
    }
    auto full = mc::ModpackArgs::from_matches(
        {{"id", "x"}, {"pack-version", " V 1 "}, {"mc", "1.20.1"}, {"loader", "Fabric"}, {"no-launch", "yes"}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pack_version, " V 1 ");
    EXPECT_EQ(full->loader, "Fabric");
    EXPECT_TRUE(full->no_launch);
    EXPECT_FALSE(mc::ModpackArgs::from_matches({{"id", "x"}, {"no-launch", false}})->no_launch);
}

// The world with a recorded action: lines printed and profiles launched.
struct ActionWorld : MrWorld {
    fakes::FakeCurseForge cf;
    std::vector<std::string> printed;
    std::vector<std::string> launched;
    std::optional<AppError> launch_failure;

    // A pack version of "packproj" whose file is a real ".mrpack" on the CDN.
    void add_pack_version(const std::string& id, integrations::modrinth::ModrinthVersionType type) {
        const std::string zip = mrpack("Pack " + id, Json::array(), {{"overrides/a.txt", id}});
        auto v = fakes::FakeModrinth::version(id, "packproj", sha1(zip), {"fabric"}, {"1.20.1", "1.20.2"});
        v.version_type = type;
        v.files[0].url = cdn.url("/packs/" + id + ".mrpack");
        v.files[0].filename = id + ".mrpack";
        v.files[0].hashes.sha512 = sha512(zip);
        v.files[0].size = zip.size();
        modrinth.add_version(v);
        cdn.route("GET", "/packs/" + id + ".mrpack", fakes::Response::bytes(zip));
    }

    void run(const Json& matches) {
        auto args = mc::ModpackArgs::from_matches(matches);
        ASSERT_TRUE(args) << args.error();
        mc::ModpackOps mops;
        mops.print_line = [this](const std::string& l) { printed.push_back(l); };
        mops.launch = [this](const std::string& ref) -> Result<void> {
            launched.push_back(ref);
            if (launch_failure) return Err(*launch_failure);
            return {};
        };
        cli::ActionOps ops;
        ops.install_modpack = [mops](const cli::ModpackArgs& a) { return mc::install_and_launch(a, mops); };
        ops.print_line = mops.print_line;
        cli::run_action(*args, "cold", ops);
    }
};

TEST(ModpackAction, ModrinthChoosesTheFirstReleaseOrThePin) {
    using VT = integrations::modrinth::ModrinthVersionType;
    struct Case {
        Json extra;
        std::string installed;  // the version whose file is installed; empty: failure
        std::string failure;
    };
    const std::vector<Case> cases = {
        {Json::object(), "rel1", ""},
        {{{"pack-version", "beta1"}}, "beta1", ""},
        {{{"pack-version", "1.0.rel2"}}, "rel2", ""},
        {{{"pack-version", "REL1"}}, "", "[modpack] FAILED: version 'REL1' not found for 'packproj'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        ActionWorld w;
        w.add_pack_version("beta1", VT::Beta);
        w.add_pack_version("rel1", VT::Release);
        w.add_pack_version("rel2", VT::Release);
        Json m = {{"id", "packproj"}, {"no-launch", true}};
        m.update(c.extra);
        w.run(m);
        if (c.installed.empty()) {
            EXPECT_EQ(w.printed, std::vector<std::string>{c.failure});
            EXPECT_TRUE(w.profiles_list().empty());
            continue;
        }
        ASSERT_EQ(w.printed.size(), 3u) << (w.printed.empty() ? "" : w.printed.back());
        const std::string type = c.installed.starts_with("beta") ? "Beta" : "Release";
        EXPECT_EQ(w.printed[0], fmt::format("[modpack] installing {0}.mrpack (1.0.{0}, {1}) for MC 1.20.1/1.20.2",
                                            c.installed, type));
        EXPECT_EQ(w.printed[1], "[modpack] installed, not launching (--no-launch)");
        const auto profiles = w.profiles_list();
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(w.printed[2], "[modpack] profile " + profiles[0].id.to_string());
        EXPECT_EQ(state_test::read_file(w.profiles() / profiles[0].path / "a.txt"), c.installed);
        EXPECT_TRUE(w.launched.empty());
    }
}

TEST(ModpackAction, OnlyBetasMeansNoMatchingVersion) {
    ActionWorld w;
    w.add_pack_version("beta1", integrations::modrinth::ModrinthVersionType::Beta);
    w.run({{"id", "packproj"}});
    EXPECT_EQ(w.printed, std::vector<std::string>{"[modpack] FAILED: no matching version for 'packproj'"});
}

TEST(ModpackAction, LaunchAndAFailedLaunch) {
    ActionWorld w;
    w.add_pack_version("rel1", integrations::modrinth::ModrinthVersionType::Release);
    w.run({{"id", "packproj"}});
    ASSERT_EQ(w.launched.size(), 1u);
    ASSERT_EQ(w.printed.size(), 3u);
    EXPECT_EQ(w.printed[1], "[modpack] launching " + w.launched[0]);
    EXPECT_EQ(w.printed[2], "[modpack] profile " + w.launched[0]);

    w.printed.clear();
    w.launch_failure = AppError::other("no java");
    w.run({{"id", "packproj"}});
    ASSERT_EQ(w.printed.size(), 3u);
    EXPECT_TRUE(w.printed[2].starts_with("[modpack] FAILED: launch failed: ")) << w.printed[2];
    EXPECT_EQ(w.profiles_list().size(), 2u);  // the profile stays
}

Json cf_file(std::uint32_t id, const std::string& date, const std::string& url = "https://edge.forgecdn.net/p.zip") {
    Json f = fakes::curseforge::file_value(id, 1272598, 1);
    f["fileDate"] = date;
    f["fileName"] = fmt::format("pack-{}.zip", id);
    f["displayName"] = fmt::format("Pack {}", id);
    f["downloadUrl"] = url;
    f["gameVersions"] = Json::array({"1.20.1", "Forge"});
    return f;
}

Json files_page(Json files) {
    return {{"data", std::move(files)}, {"pagination", {{"index", 0}, {"pageSize", 50}, {"resultCount", 1}, {"totalCount", 1}}}};
}

TEST(ModpackAction, CurseForgeChoices) {
    struct Case {
        const char* name;
        Json matches;
        std::function<void(ActionWorld&)> setup;
        std::string first_line;
    };
    const std::vector<Case> cases = {
        {"id used directly, latest date, tie to the later",
         {{"id", "1272598"}, {"source", "cf"}},
         [](ActionWorld& w) {
             w.cf.set_mod_files(1272598, files_page(Json::array({cf_file(1, "2024-01-01"), cf_file(2, "2024-03-01"),
                                                                 cf_file(3, "2024-03-01"), cf_file(4, "2023-12-31")}))
                                             .dump());
         },
         "[modpack] installing pack-3.zip (3) for MC 1.20.1/Forge"},
        {"pinned by display name",
         {{"id", "1272598"}, {"source", "cf"}, {"pack-version", "Pack 1"}},
         [](ActionWorld& w) {
             w.cf.set_mod_files(1272598, files_page(Json::array({cf_file(1, "2024-01-01"), cf_file(2, "2024-03-01")})).dump());
         },
         "[modpack] installing pack-1.zip (1) for MC 1.20.1/Forge"},
        {"a slug",
         {{"id", "Fabulously-Optimized"}, {"source", "curseforge"}},
         [](ActionWorld& w) {
             Json mod = fakes::curseforge::mod_value(1272598);
             mod["slug"] = "fabulously-optimized";
             w.cf.answer("GET", "/v1/mods/search",
                         {fakes::Response::json(Json{{"data", Json::array({mod})},
                                                     {"pagination", {{"index", 0}, {"pageSize", 50}, {"resultCount", 1}, {"totalCount", 1}}}}
                                                    .dump())});
             w.cf.set_mod_files(1272598, files_page(Json::array({cf_file(5, "2024-01-01")})).dump());
         },
         "[modpack] installing pack-5.zip (5) for MC 1.20.1/Forge"},
        {"a number too large is a slug",
         {{"id", "4294967296"}, {"source", "cf"}},
         [](ActionWorld& w) {
             w.cf.answer("GET", "/v1/mods/search",
                         {fakes::Response::json(R"({"data":[],"pagination":{"index":0,"pageSize":50,"resultCount":0,"totalCount":0}})")});
         },
         "[modpack] FAILED: no CurseForge modpack with slug '4294967296'"},
        {"no download address",
         {{"id", "1272598"}, {"source", "cf"}},
         [](ActionWorld& w) { w.cf.set_mod_files(1272598, files_page(Json::array({cf_file(6, "2024-01-01", "  ")})).dump()); },
         "[modpack] FAILED: 'pack-6.zip' does not allow third-party downloads"},
        {"no files",
         {{"id", "1272598"}, {"source", "cf"}},
         [](ActionWorld& w) { w.cf.set_mod_files(1272598, files_page(Json::array()).dump()); },
         "[modpack] FAILED: no files for '1272598'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActionWorld w;
        c.setup(w);
        w.run(c.matches);
        ASSERT_FALSE(w.printed.empty());
        EXPECT_EQ(w.printed[0], c.first_line);
        if (std::string(c.name) == "a slug") {
            const auto searches = w.cf.requests_to("/v1/mods/search");
            ASSERT_EQ(searches.size(), 1u);
            EXPECT_NE(searches[0].target.find("slug=fabulously-optimized"), std::string::npos) << searches[0].target;
            EXPECT_NE(searches[0].target.find("classId=4471"), std::string::npos);
        }
        EXPECT_TRUE(w.launched.empty());
    }
}

}  // namespace modpackaction
}  // namespace
