// Equipped cosmetics of a whole launcher State: the outfit from the cosmetics fake (or the
// content cache), resolved against a pack made by the test in the game-data folder and the CDN
// fake: selection, order, placement merging, texture choice and custom textures.

#include <gtest/gtest.h>

#include "commands/cosmetic_command.hpp"
#include "commands/cosmetic_fixture.hpp"
#include "commands/skin_world.hpp"
#include "minecraft/api/cosmetic_pack_api.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace cos = commands::cosmetic_command;
namespace pack_api = minecraft::api::cosmetic_pack_api;
using nlohmann::json;

// The ids differ only in their last digit. A JSON object keyed by them is sorted by key, so kNil
// comes first, then kHat, then kCape.
constexpr const char* kHat = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kCape = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kNoGeo = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr const char* kNoTexture = "aaaaaaaa-0000-4000-8000-000000000004";
constexpr const char* kShortName = "aaaaaaaa-0000-4000-8000-000000000005";
constexpr const char* kSplitName = "aaaaaaaa-0000-4000-8000-000000000006";
// No file of the fixture pack carries this id. The selection test gives it settings and ownership,
// so the pack lookup alone can drop it.
constexpr const char* kNotInPack = "aaaaaaaa-0000-4000-8000-000000000007";
constexpr const char* kNotOwned = "aaaaaaaa-0000-4000-8000-000000000008";
constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";
const std::string kOutfitPath = std::string("/api/v1/cosmetics/user/") + skin_test::kPlayer + "/outfit";

cosmetic_test::PackFixture fixture_pack() {
    cosmetic_test::PackFixture p;
    // The range 0 to 2 belongs to the SCALABLE feature and limits the player's value, not the
    // result. A player scale of 0.5 is added to the default 1.0 and gives 1.5.
    const json hat_meta{{"name", "Top hat"},
                        {"type", "HAT"},
                        {"defaultSettings", {{"scale", 1.0}, {"color", "blue"}, {"keep", true}}},
                        {"features", {{{"range", {{"start", 0}, {"endInclusive", 2}}}, {"type", "SCALABLE"}}}}};
    // The braces hold the content, whether the object is on disk, and the cosmetic id. Entries
    // that leave out the second value count as local: the expectations below want disk paths for
    // the geometry, texture and mcmeta files.
    p.add("hats/top/top.config.json", {hat_meta.dump(), true, kHat})
        .add("hats/top/top.geo.json", {"{}"})
        .add("hats/top/top.png", {"png"})
        // Content of its own: an object stored under the same hash as a local one would be local too.
        .add("hats/top/top.animation.json", {R"({"animations":{}})", false})
        .add("hats/top/top.png.mcmeta", {"{}"})
        .add("hats/top/textures/red.png", {"red"})
        .add("hats/top/particle/spark.png", {"s"})
        .add("hats/top/particle/sub/deep.png", {"d"})
        .add("hats/top/fx/spark.particle.json", {"{}"})
        .add("hats/tops/particle/other.png", {"o"});
    // A cape whose metadata only the CDN has.
    p.add("capes/wing/wing.config.json", {json{{"type", "cape"}}.dump(), false, kCape})
        .add("capes/wing/wing.png", {"wing"});
    // Two incomplete cosmetics: "bare" has a texture but no .geo.json, and "var" has geometry and
    // a variant under textures/ but no var.png of its own. Both are listed in the pack, so they
    // test the file checks and not the id lookup.
    p.add("hats/bare/bare.config.json", {json{{"name", "bare"}}.dump(), true, kNoGeo}).add("hats/bare/bare.png", {"b"});
    p.add("hats/var/var.config.json", {"{}", true, kNoTexture})
        .add("hats/var/var.geo.json", {"{}"})
        .add("hats/var/textures/red.png", {"r"});
    // The whole name is 12 bytes long, exactly as long as ".config.json". Taking that many bytes
    // off the end leaves an empty string.
    p.add("s/short.json", {"{}", true, kShortName});
    // The name has 15 bytes: "x/", two bytes for the accented letter and eleven plain letters.
    // Taking 12 bytes off the end would cut at byte 3, between the two bytes of the accented
    // letter. The literal is in two parts because the hex escape would otherwise swallow the
    // following "abcdef" as further hex digits.
    p.add("x/\xc3\xa9" "abcdefghijk", {"{}", true, kSplitName});
    return p;
}

// Braces become JSON by shape: a list made only of pairs that start with a string is an object,
// and other lists are arrays. So {{kHat, ...}} passes settings as an object, while {kHat} passes a
// list of one owned id. Without a cape the customCapeHash key is left out entirely, and the answer
// must then show null.
json outfit_with(json settings, json owned, json cape = nullptr) {
    json outfit{{"cosmeticSettings", std::move(settings)}};
    if (!cape.is_null()) outfit["customCapeHash"] = cape;
    return {{"outfit", outfit}, {"ownedCosmetics", std::move(owned)}};
}

// A failed build comes back as an object with an "error" key, so callers can test for that key or
// compare whole answers. Parsing the dumped text again gives plain JSON with sorted keys. The
// order in which the answer writes its keys is therefore lost here and has to be checked on the
// dumped text.
json build(skin_test::SkinWorld& w, const json& outfit) {
    const auto r = cos::build_equipped_cosmetics(jr::Json(outfit), *w.state);
    if (!r) return json{{"error", r.error().message()}};
    return json::parse(jr::to_value(*r).dump());
}

// The text expected in an answer when the object is on disk: a file path, where a CDN answer has a
// URL ending in "?v=" and the object's hash.
std::string local(const cosmetic_test::PackFixture& p, const std::string& name) {
    return utils::path_text(p.object_path(name));
}

TEST(EquippedCosmetics, SelectionOrderAndReferencesOnTheFixturePack) {
    skin_test::SkinWorld w;
    const auto pack = fixture_pack();
    pack.install(w.maker);
    const std::string cdn = w.maker.base_url() + "/assets/tandel-prod/assets/";

    // Settings in byte order differ from the owned list's order; only owned, resolvable ids stay.
    const json settings{{kNotOwned, json::object()}, {kCape, json::object()},   {kHat, {{"scale", 0.5}}},
                        {kNil, json::object()},      {kNoGeo, json::object()},  {kNoTexture, json::object()},
                        {kShortName, json::object()}, {kSplitName, json::object()}, {kNotInPack, json::object()}};
    // kNotOwned is the one id with settings that is missing here. The other eight have both
    // settings and ownership, so whatever drops six of them comes from resolving against the pack.
    const json owned = {kSplitName, kShortName, kNotInPack, kNoTexture, kNoGeo, kNil, kHat, kCape};
    const json answer = build(w, outfit_with(settings, owned, "cape-hash"));
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["customCapeHash"], "cape-hash");
    // Hat and cape remain. kNil and kNotInPack have no entry in the pack, the short and split
    // names are no usable config paths, and kNoGeo and kNoTexture each lack a file. A failed id is
    // left out without failing the build.
    ASSERT_EQ(answer["cosmetics"].size(), 2u) << answer.dump();

    const json hat = answer["cosmetics"][0];
    EXPECT_EQ(hat["cosmeticId"], kHat);
    EXPECT_EQ(hat["name"], "Top hat");
    EXPECT_EQ(hat["type"], "HAT");
    EXPECT_EQ(hat["urls"]["geo"], local(pack, "hats/top/top.geo.json"));
    EXPECT_EQ(hat["urls"]["texture"], local(pack, "hats/top/top.png"));
    EXPECT_EQ(hat["urls"]["animation"],
              cdn + "hats/top/top.animation.json?v=" + pack.hash_of("hats/top/top.animation.json"));
    EXPECT_EQ(hat["urls"]["mcmeta"], local(pack, "hats/top/top.png.mcmeta"));
    // The scale is 1.0 from the metadata plus 0.5 from the player. The colour stays blue because
    // the player set none, "keep" passes through untouched, and the absent offset is filled in
    // with zeros.
    EXPECT_EQ(hat["urls"]["metadataJson"]["defaultSettings"],
              (json{{"color", "blue"}, {"keep", true}, {"offset", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}}, {"scale", 1.5}}));
    ASSERT_EQ(hat["urls"]["particleData"].size(), 1u);
    const json particle = hat["urls"]["particleData"][0];
    // The particle JSON is expected as a CDN URL although it is added like the geometry file,
    // which resolves to a disk path. Its directory is a CDN URL too.
    EXPECT_EQ(particle["jsonUrl"], cdn + "hats/top/fx/spark.particle.json?v=" + pack.hash_of("hats/top/fx/spark.particle.json"));
    EXPECT_EQ(particle["dir"], cdn + "hats/top/");
    // Just the files directly in the cosmetic's own particle folder count. sub/deep.png lies one
    // folder too deep, and other.png belongs to hats/tops, whose path merely begins with the same
    // text as hats/top.
    EXPECT_EQ(particle["particleFiles"], json::array({"spark.png"}));

    const json cape = answer["cosmetics"][1];
    EXPECT_EQ(cape["cosmeticId"], kCape);
    // The type keeps the spelling of the metadata: "cape" here, "HAT" above.
    EXPECT_EQ(cape["type"], "cape");
    EXPECT_EQ(cape["name"], "");
    // Missing geometry is no reason to drop a cape, unlike kNoGeo, whose metadata names no type.
    // The geo key stays in the answer as an empty string, while the other optional files have no
    // key at all when absent.
    EXPECT_EQ(cape["urls"]["geo"], "");
    EXPECT_FALSE(cape["urls"].contains("animation") || cape["urls"].contains("mcmeta") ||
                 cape["urls"].contains("particleData"));
    // No settings of the player's own: the metadata comes as the CDN gave it, plus defaults.
    EXPECT_EQ(cape["urls"]["metadataJson"]["type"], "cape");

    // The answer's keys: in the record's order, the metadata's in byte order.
    const auto text = jr::to_value(*cos::build_equipped_cosmetics(jr::Json(outfit_with(settings, owned)), *w.state)).dump();
    EXPECT_LT(text.find("\"cosmetics\""), text.find("\"customCapeHash\":null"));
    EXPECT_LT(text.find("\"cosmeticId\""), text.find("\"urls\""));
    EXPECT_LT(text.find("\"color\""), text.find("\"keep\""));
}

TEST(EquippedCosmetics, NothingSelectedLoadsNoPack) {
    skin_test::SkinWorld w;  // no index on disk: a pack load would ask the maker's API
    // The count at the end must cover the builds below alone, so requests recorded up to here are
    // dropped.
    w.maker.clear_requests();
    struct Case {
        const char* what;
        json outfit;
    };
    // Each case reaches an empty selection another way. In the first the hat is both owned and
    // set, and only the text in place of a number takes it out. The last is not even an object,
    // and still gives the empty answer and no error.
    const std::vector<Case> cases = {
        {"non-numeric scale", outfit_with({{kHat, {{"scale", "big"}}}}, {kHat})},
        {"owned without settings", json{{"ownedCosmetics", {kHat}}}},
        {"settings not owned", outfit_with({{kHat, json::object()}}, json::array())},
        {"nil id owned", outfit_with({{kNil, json::object()}}, {kNil})},
        {"not an outfit", json::array({1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build(w, c.outfit), (json{{"cosmetics", json::array()}, {"customCapeHash", nullptr}}));
    }
    EXPECT_EQ(w.maker.request_count(), 0u);

    // One selected id: the index fetch fails, and so does the build.
    w.maker.route("GET", "/api/v1/launcher/pack/tandel-prod", fakes::Response::text("down", 503));
    // The hat is now both owned and set, so the pack is needed. The 503 must come out as an error
    // and not as an empty list, which would look like a player wearing nothing.
    const json failed = build(w, outfit_with({{kHat, json::object()}}, {kHat}));
    EXPECT_TRUE(failed.contains("error"));
}

TEST(EquippedCosmetics, TextureVariantsAndCustomTextures) {
    skin_test::SkinWorld w;
    const auto pack = fixture_pack();
    pack.install(w.maker);
    struct Case {
        const char* what;
        json settings;
        std::string texture;
    };
    const std::string hash_url = w.maker.base_url() + "/cosmetic-textures/prod/abcdef01.png";
    // The skin URL of the fake begins with "http". substr(4) cuts off those four letters and keeps
    // the rest from "://" on, so the expected text differs from the fake's URL in the scheme
    // alone. It is compared, not requested.
    const std::string steve_skin = "https" + w.mojang.url("/texture/current").substr(4);
    // A selected variant decides before a custom texture is looked at. "ReD" finds red.png
    // although a custom URL is set too, and "blue", which does not exist, falls back to top.png
    // and not to that URL. Custom textures that cannot be used, such as an empty URL, a hash that
    // is not hex or an unknown player, also fall back to top.png. Bare base64 text gets a PNG data
    // prefix, while a complete data URL passes unchanged.
    const std::vector<Case> cases = {
        {"variant in mixed case", {{"selectedTexture", "ReD"}, {"customTexture", {{"type", "url"}, {"url", "u"}}}},
         local(pack, "hats/top/textures/red.png")},
        {"missing variant", {{"selectedTexture", "blue"}, {"customTexture", {{"type", "url"}, {"url", "u"}}}},
         local(pack, "hats/top/top.png")},
        {"url", {{"customTexture", {{"type", "url"}, {"url", "https://x/y.png"}}}}, "https://x/y.png"},
        {"empty url", {{"customTexture", {{"type", "url"}, {"url", ""}}}}, local(pack, "hats/top/top.png")},
        {"hash lowered", {{"customTexture", {{"type", "hash"}, {"hash", "ABCDEF01"}}}}, hash_url},
        {"hash not hex", {{"customTexture", {{"type", "hash"}, {"hash", "../x"}}}}, local(pack, "hats/top/top.png")},
        {"base64 text", {{"customTexture", {{"type", "base64"}, {"data", "QUJD"}}}}, "data:image/png;base64,QUJD"},
        {"data url", {{"customTexture", {{"type", "base64"}, {"data", "data:image/gif;base64,R0"}}}},
         "data:image/gif;base64,R0"},
        {"player name, http made https", {{"customTexture", {{"type", "playerName"}, {"name", "Steve"}}}}, steve_skin},
        {"unknown player", {{"customTexture", {{"type", "playerName"}, {"name", "Nobody"}}}},
         local(pack, "hats/top/top.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const json answer = build(w, outfit_with({{kHat, c.settings}}, {kHat}));
        // A texture that cannot be resolved changes the texture only: the hat itself must stay in
        // the answer.
        ASSERT_EQ(answer["cosmetics"].size(), 1u) << answer.dump();
        EXPECT_EQ(answer["cosmetics"][0]["urls"]["texture"], c.texture);
    }
}

TEST(EquippedCosmetics, PlacementMerging) {
    const json range02 = {{"start", 0}, {"endInclusive", 2}};
    // A feature allows one kind of change and bounds it. Without such a feature, a scale or offset
    // from the player has no effect on the metadata.
    const json scalable = {{"range", range02}, {"type", "SCALABLE"}};
    struct Case {
        const char* what;
        json metadata;
        json settings;
        json defaults;  // "defaultSettings" after the merge
    };
    // The merge writes a full offset even when neither side gives one, so most of the results
    // below contain this value.
    const json zero = {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}};
    // A value in range is added once for each matching feature: 1.0 + 0.5 is 1.5, and with two
    // features 2.0. The value 3 exceeds the bound 2 and is ignored, not clamped. With an
    // additional type Z_AXIS the feature moves z and leaves x at 0. A default scale that is text
    // becomes 1.0, and an offset with only x becomes all zeros. Features lacking a range or a type
    // are skipped, so the third one still gives 1.0 + 1 = 2.0.
    const std::vector<Case> cases = {
        {"in range", {{"defaultSettings", {{"scale", 1.0}}}, {"features", {scalable}}}, {{"scale", 0.5}},
         {{"offset", zero}, {"scale", 1.5}}},
        {"out of range", {{"defaultSettings", {{"scale", 1.0}}}, {"features", {scalable}}}, {{"scale", 3}},
         {{"offset", zero}, {"scale", 1.0}}},
        {"two features", {{"defaultSettings", {{"scale", 1.0}}}, {"features", {scalable, scalable}}}, {{"scale", 0.5}},
         {{"offset", zero}, {"scale", 2.0}}},
        {"additional type wins",
         {{"features", {{{"range", range02}, {"type", "X_AXIS"}, {"additionalType", "Z_AXIS"}}}}},
         {{"offset", {{"x", 1.0}, {"z", 1.0}}}},
         {{"offset", {{"x", 0.0}, {"y", 0.0}, {"z", 1.0}}}, {"scale", 1.0}}},
        {"no defaults, colour", json::object(), {{"color", "red"}}, {{"color", "red"}, {"offset", zero}, {"scale", 1.0}}},
        {"string scale",
         {{"defaultSettings", {{"scale", "big"}, {"offset", {{"x", 4}}}, {"other", 1}}}},
         json::object(),
         {{"offset", zero}, {"other", 1}, {"scale", 1.0}}},
        {"colour replaced", {{"defaultSettings", {{"color", "blue"}}}}, {{"color", {{"r", 1}}}},
         {{"color", {{"r", 1}}}, {"offset", zero}, {"scale", 1.0}}},
        {"unreadable feature skipped",
         {{"features", {{{"type", "SCALABLE"}}, {{"range", range02}}, scalable}}},
         {{"scale", 1}},
         {{"offset", zero}, {"scale", 2.0}}},
        {"defaults not an object", {{"defaultSettings", 5}}, {{"scale", 1}}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // merge_settings changes its first argument in place, and the cases are const, so each run
        // works on a copy.
        json metadata = c.metadata;
        const auto settings = jr::from_value<minecraft::dto::CosmeticSettings>(jr::Json(c.settings));
        ASSERT_TRUE(settings);
        pack_api::merge_settings(metadata, *settings);
        EXPECT_EQ(metadata["defaultSettings"], c.defaults);
    }
}

TEST(EquippedCosmetics, TheCommandsFetchCacheAndFallBack) {
    skin_test::SkinWorld w;
    const auto pack = fixture_pack();
    pack.install(w.maker);
    const json outfit = outfit_with({{kHat, json::object()}}, {kHat});
    w.maker.route("GET", kOutfitPath, fakes::Response::json(outfit.dump()));

    // The player is given by name here. The single request to the path built from kPlayer shows
    // that the name was turned into the UUID before the outfit was asked for.
    const auto first = cos::get_equipped_cosmetics({{"playerIdentifier", "Steve"}});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(json::parse(commands::answer_text(*first))["cosmetics"][0]["cosmeticId"], kHat);
    const auto sent = w.maker.requests_to(kOutfitPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer maker-prod");
    const auto row = w.state->content_cache_manager->get_player_outfit(*base::Uuid::parse(skin_test::kPlayer));
    ASSERT_TRUE(row);
    // The cache holds the outfit as the service sent it, not the resolved answer, so a later
    // fallback resolves it against the pack again.
    EXPECT_EQ(json(*row), outfit);

    // The cosmetics service refuses connections: the cached outfit, with a warning.
    auto log = fs_fixture::LogCapture::install();
    std::string refused_base;
    {
        // The server exists only inside this block. Its address is kept, but once it is destroyed
        // nothing listens there, so a connection is refused at once and the test need not wait for
        // a timeout.
        fakes::FakeServer dead;
        refused_base = dead.base_url();
    }
    utils::Endpoints::set("maker_api", refused_base);
    const auto cached = cos::get_equipped_cosmetics({{"playerIdentifier", skin_test::kPlayer}});
    ASSERT_TRUE(cached) << cached.error().message();
    // The page gets the same text as from a fresh fetch. The fallback shows in the log alone,
    // which is why the single warning is checked next.
    EXPECT_EQ(commands::answer_text(*cached), commands::answer_text(*first));
    const auto warned = log->matching("Outfit request for ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, tandel_logging::Level::Warn);
    EXPECT_NE(warned[0].message.find("serving cached outfit"), std::string::npos);

    // No cached outfit for the other player: the request's error.
    const auto none = cos::get_equipped_cosmetics({{"playerIdentifier", skin_test::kOther}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::RequestError);
    // The logger is global. It is taken out here so that later tests do not write into this test's
    // capture.
    tandel_logging::set_logger(nullptr);
}

TEST(EquippedCosmetics, TheCachedCommandNeverFetches) {
    // With no accounts signed in, the cached command has to work without a token.
    skin_test::SkinWorld w({.accounts = false});
    const auto pack = fixture_pack();
    pack.install(w.maker);
    // An outfit that was never cached is a null answer and not an error, so the page can tell
    // "nothing known yet" from a failure.
    EXPECT_EQ(commands::answer_text(*cos::get_equipped_cosmetics_cached({{"playerIdentifier", skin_test::kOther}})), "null");

    // A row written 45 days ago (expired 15 days ago, not yet swept) is still served.
    const auto now = w.clock.now();
    // The row is stamped with the time of this clock, so moving it back 45 days makes the row old.
    // With a lifetime of 30 days it ran out 15 days before now.
    w.clock.set_now(now - std::chrono::hours(24 * 45));
    w.state->content_cache_manager->put_entry<jr::Json>(state::kPlayerOutfitType,
                                                         utils::mc_utils::normalize_uuid(skin_test::kOther), std::nullopt,
                                                         jr::Json(outfit_with({{kCape, json::object()}}, {kCape})),
                                                         cos::kOutfitTtlMs);
    // The clock has to return to the present before the read. Otherwise the row would still be
    // within its lifetime and the test would not reach the expired case.
    w.clock.set_now(now);
    const auto answer = cos::get_equipped_cosmetics_cached({{"playerIdentifier", skin_test::kOther}});
    ASSERT_TRUE(answer) << answer.error().message();
    // The cape's metadata is not among the local objects, so resolving it still needs the CDN. It
    // is the outfit that must come from the cache alone.
    EXPECT_EQ(json::parse(commands::answer_text(*answer))["cosmetics"][0]["cosmeticId"], kCape);
    EXPECT_TRUE(w.maker.requests_to(kOutfitPath).empty());
}

TEST(EquippedCosmetics, ForgettingAPlayerDropsOnlyThatPlayersRows) {
    skin_test::SkinWorld w;
    const auto& cache = *w.state->content_cache_manager;
    const auto player = *base::Uuid::parse(skin_test::kPlayer);
    const auto other = *base::Uuid::parse(skin_test::kOther);
    for (const auto* id : {skin_test::kPlayer, skin_test::kOther}) {
        // Rows are written under the normalized id and looked up below by to_simple_string(). Both
        // must give the same text, or the lookups would miss rows that are still there and the
        // check for the forgotten player would prove nothing.
        const std::string plain = utils::mc_utils::normalize_uuid(id);
        cache.put_entry<jr::Json>(state::kPlayerOutfitType, plain, std::nullopt, jr::Json{{"outfit", id}}, cos::kOutfitTtlMs);
        // A second kind of row for the same player shows that forgetting goes by player and not by
        // entry type.
        cache.put_entry<jr::Json>("player_icon", plain, std::nullopt, jr::Json{{"plus", false}}, cos::kOutfitTtlMs);
    }
    cache.forget_player(player);
    EXPECT_FALSE(cache.get_player_outfit(player));
    EXPECT_FALSE(cache.get_entry<jr::Json>("player_icon", player.to_simple_string()));
    // The other player's rows must survive with their contents, so the value is compared here and
    // not just its presence.
    EXPECT_EQ(json(*cache.get_player_outfit(other)), (json{{"outfit", skin_test::kOther}}));
    EXPECT_TRUE(cache.get_entry<jr::Json>("player_icon", other.to_simple_string()));
}

}  // namespace
