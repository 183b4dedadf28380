// The screening of profile records from archives: what is dropped, reset and reported.
#include "state/profiles/profile_screening.hpp"

#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace {
namespace screening_test {

namespace ps = state::profile_state;
namespace sc = state::profile_screening;

// Builds profiles in memory, turns them into JSON text and sends them through
// parse_untrusted_profile, which returns the screened profile together with a report. The tests
// compare both halves, since a value can be removed, reported, or kept and merely counted. mod_of
// and base_profile supply the input, and screen makes the round trip. Pictures are also tested
// directly through strip_unsafe_banner, and unreadable text goes straight to the parser.
template <class S>
ps::Mod mod_of(S value, std::optional<std::string> display = std::nullopt) {
    ps::Mod m;
    m.source.value = std::move(value);
    m.display_name = std::move(display);
    return m;
}

// Nothing in this profile draws a remark, so each finding in a report comes from what the test
// adds.
ps::Profile base_profile() {
    ps::Profile p;
    p.name = "Pack";
    p.path = "pack";
    p.game_version = "1.20.1";
    p.loader = ps::ModLoader::Fabric;
    return p;
}

// Going through text makes the test take the same way as a record read from outside. It suits only
// records that parse; tests of broken text call the parser themselves.
std::pair<ps::Profile, sc::ImportSecurityReport> screen(const ps::Profile& p) {
    auto r = sc::parse_untrusted_profile(jr::to_text(p));
    EXPECT_TRUE(r) << r.error().message();
    return std::move(*r);
}

// Two URLs on hosts accepted for Modrinth and CurseForge mods, and a hash of 40 hex digits, the
// length of a SHA-1. Together they make mods that pass without a remark.
const std::string kMr = "https://cdn.modrinth.com/data/a/versions/b/x.jar";
const std::string kCf = "https://edge.forgecdn.net/files/1/2/x.jar";
const std::string kSha = std::string(40, 'a');

TEST(ProfileScreening, ACleanRecordStaysClean) {
    auto p = base_profile();
    p.mods.push_back(mod_of(ps::ModSource::Modrinth{"a", "b", "x.jar", kMr, kSha}));
    p.mods.push_back(mod_of(ps::ModSource::CurseForge{"1", "2", "y.jar", kCf, kSha, 7}));
    // A local mod has neither URL nor hash, yet it does not count as unverified.
    p.mods.push_back(mod_of(ps::ModSource::Local{"z.jar"}));
    auto [out, report] = screen(p);
    EXPECT_TRUE(report.is_clean()) << report.debug();
    EXPECT_EQ(out.mods.size(), 3u);
}

TEST(ProfileScreening, EveryReportFieldIsFilled) {
    auto p = base_profile();
    // The flag is set with no path beside it, so the report shows a placeholder text instead of a
    // path.
    p.settings.use_custom_java_path = true;
    p.settings.custom_jvm_args = "-Xmx1G -javaagent:evil.jar";
    p.settings.extra_game_args = {"--demo"};
    p.settings.quick_play_path = "qp.json";
    p.settings.overwrite_loader_version = "0.15;rm -rf";
    p.settings.use_overwrite_loader_version = true;
    // The map is screened entry by entry: "a b" is dropped for its space while the fabric entry
    // stays.
    p.settings.overwrite_loader_versions = {{"fabric", "0.15.11"}, {"forge", "a b"}};
    p.settings.fullscreen = true;
    // This host and the next differ only in case and must appear once, in lower case, in the
    // report.
    p.mods.push_back(mod_of(ps::ModSource::Url{"https://Files.Example.org/a.jar", "a.jar"}));
    p.mods.push_back(mod_of(ps::ModSource::Url{"https://files.example.org/b.jar", "b.jar"}));
    p.mods.push_back(mod_of(ps::ModSource::Maven{"group:artifact:1.0", "https://maven.example.net/repo"}));
    // A missing hash does not reject the mod; it stays and adds to the unverified count.
    p.mods.push_back(mod_of(ps::ModSource::Modrinth{"a", "b", "nohash.jar", kMr, std::nullopt}));
    // The hash is present, but a mod that claims to be from Modrinth must also download from its
    // CDN.
    p.mods.push_back(mod_of(ps::ModSource::Modrinth{"a", "b", "far.jar", "https://evil.example/far.jar", kSha}));
    p.mods.push_back(mod_of(ps::ModSource::Maven{"group::1.0", std::nullopt}, "Broken Maven"));
    p.mods.push_back(mod_of(ps::ModSource::Maven{"group:art ifact:1.0", std::nullopt}));
    p.mods.push_back(mod_of(ps::ModSource::Local{"../evil.jar"}));
    p.mods.push_back(mod_of(ps::ModSource::Local{"readme.txt"}));
    p.mods.push_back(mod_of(ps::ModSource::Url{"http://plain.example/c.jar", "c.jar"}));
    p.is_standard_version = true;
    p.use_shared_minecraft_folder = true;
    p.preferred_account_id = base::Uuid::new_v4();
    p.sync_pack_ids = {base::Uuid::new_v4()};
    p.playtime_seconds = 99;
    // A plain http address is enough to lose the banner.
    p.banner = ps::ProfileBanner{ps::ImageSource{ps::ImageSource::Url{"http://pic.example/a.png"}}};
    p.background = ps::ProfileBanner{ps::ImageSource{ps::ImageSource::AbsolutePath{"/etc/passwd"}}};

    auto [out, r] = screen(p);
    EXPECT_EQ(r.strippedJavaPath, "<enabled without a path>");
    EXPECT_EQ(r.strippedJvmArgs, "-Xmx1G -javaagent:evil.jar");
    EXPECT_EQ(r.strippedGameArgs, std::vector<std::string>{"--demo"});
    EXPECT_EQ(r.strippedQuickPlayPath, "qp.json");
    EXPECT_EQ(r.strippedLoaderVersion, "0.15;rm -rf");
    // Hosts of rejected mods are not listed here, only those of mods that stay.
    EXPECT_EQ(r.thirdPartyDownloadHosts, (std::vector<std::string>{"files.example.org", "maven.example.net"}));
    EXPECT_EQ(r.unverifiedModCount, 3u);  // two url mods, one modrinth mod without hash
    // The play time is reset as well, but it does not appear among these flags.
    EXPECT_EQ(r.strippedProfileFlags, (std::vector<std::string>{"is_standard_version", "use_shared_minecraft_folder",
                                                                "preferred_account_id", "sync_pack_ids", "banner",
                                                                "background"}));
    // Ten mods go in, six are rejected and four stay: two from URLs, one from Maven and the
    // Modrinth one without a hash. The rejected ones keep their input order, which the indexes
    // below rely on.
    ASSERT_EQ(r.rejectedMods.size(), 6u);
    // Without a display name the file name is shown; the next entry has one and uses it.
    EXPECT_EQ(r.rejectedMods[0].displayName, "far.jar");
    EXPECT_EQ(r.rejectedMods[0].reason, "Modrinth mod claims to download from 'evil.example', which is not a Modrinth CDN");
    EXPECT_EQ(r.rejectedMods[1].displayName, "Broken Maven");
    EXPECT_EQ(r.rejectedMods[1].reason, "Maven coordinates 'group::1.0' are malformed");
    EXPECT_EQ(r.rejectedMods[2].reason, "Maven coordinates 'group:art ifact:1.0' are malformed");
    EXPECT_EQ(r.rejectedMods[3].reason, "Other error: Unsafe file name '../evil.jar': contains a path separator");
    EXPECT_EQ(r.rejectedMods[4].reason, "'readme.txt' is not a .jar or .zip file");
    EXPECT_EQ(r.rejectedMods[5].reason, "'http://plain.example/c.jar' does not use https");
    EXPECT_FALSE(r.is_clean());

    EXPECT_EQ(out.mods.size(), 4u);
    EXPECT_FALSE(out.settings.use_custom_java_path);
    EXPECT_FALSE(out.settings.custom_jvm_args);
    EXPECT_TRUE(out.settings.extra_game_args.empty());
    EXPECT_FALSE(out.settings.quick_play_path);
    EXPECT_FALSE(out.settings.overwrite_loader_version);
    EXPECT_FALSE(out.settings.use_overwrite_loader_version);
    EXPECT_EQ(out.settings.overwrite_loader_versions, (std::map<std::string, std::string>{{"fabric", "0.15.11"}}));
    // A harmless setting must survive, so the settings are not simply reset as a whole.
    EXPECT_TRUE(out.settings.fullscreen);
    EXPECT_FALSE(out.is_standard_version || out.use_shared_minecraft_folder || out.preferred_account_id);
    EXPECT_TRUE(out.sync_pack_ids.empty());
    EXPECT_EQ(out.playtime_seconds, 0u);
    EXPECT_FALSE(out.banner || out.background);
}

TEST(ProfileScreening, Pictures) {
    using IS = ps::ImageSource;
    struct Case {
        IS source;
        bool kept;
    };
    // The https prefix is matched in lower case only. A path relative to the profile must be
    // non-empty and free of "..", a leading slash and backslashes. Base64 pictures carry their own
    // data and stay.
    const std::vector<Case> cases = {
        {IS{IS::Url{"https://a/b.png"}}, true},     {IS{IS::Url{"HTTPS://a/b.png"}}, false},
        {IS{IS::RelativePath{"a.png"}}, false},     {IS{IS::AbsolutePath{"/a.png"}}, false},
        {IS{IS::RelativeProfile{"icons/a.png"}}, true}, {IS{IS::RelativeProfile{"../a.png"}}, false},
        {IS{IS::RelativeProfile{"/a.png"}}, false}, {IS{IS::RelativeProfile{"a\\b.png"}}, false},
        {IS{IS::RelativeProfile{""}}, false},       {IS{IS::Base64{"AAAA", std::nullopt}}, true},
    };
    for (const auto& c : cases) {
        std::optional<ps::ProfileBanner> picture = ps::ProfileBanner{c.source};
        // True means that the picture was dropped, in which case the optional is emptied in place.
        EXPECT_EQ(sc::strip_unsafe_banner(picture), !c.kept);
        EXPECT_EQ(picture.has_value(), c.kept);
    }
}

TEST(ProfileScreening, UnreadableRecordIsAJsonError) {
    // The path, game version and loader are missing, so the record cannot be read as a profile.
    auto r = sc::parse_untrusted_profile(R"({"name":"A"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    // The object itself is complete; the text left after its closing brace is what makes the parse
    // fail.
    EXPECT_FALSE(sc::parse_untrusted_profile(R"({"name":"A","path":"a","game_version":"1","loader":"forge"} x)"));
}

}  // namespace screening_test
}  // namespace
