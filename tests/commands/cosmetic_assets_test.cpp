// Cosmetic pack indexes (local file, fetch, memory), object addressing, local emotes and the
// 3D asset models, in a launcher State with the maker's API and CDN on a loopback fake.

#include <gtest/gtest.h>

#include "commands/assets_command.hpp"
#include "commands/cosmetic_command.hpp"
#include "commands/cosmetic_fixture.hpp"
#include "commands/skin_world.hpp"
#include "minecraft/api/cosmetic_pack_api.hpp"

namespace {

namespace pack_api = minecraft::api::cosmetic_pack_api;
namespace assets = commands::assets_command;
using nlohmann::json;

constexpr const char* kIndexPath = "/api/v1/launcher/pack/tandel-prod";

// On-disk place of the tandel-prod index. A test writes here before the pack is first asked for,
// since a pack already in memory would hide the file.
std::filesystem::path index_file() { return state::tandelclient_dir() / "indexes" / "tandel-prod.json"; }

// Each part uses its own pack name, so a pack kept in memory by one part cannot answer for the
// next.
TEST(CosmeticPackIndex, LocalFileFetchAndMemory) {
    skin_test::SkinWorld w;
    // Drops whatever was recorded while the world was set up, so that the zero count below covers
    // this test's calls only.
    w.maker.clear_requests();
    auto& packs = *w.state->cosmetic_pack_manager;

    // A JSON file that is no index: an empty pack, nothing fetched.
    state_test::write_file(index_file(), "[]");
    // The array parses as JSON but has no objects, and that counts as a successful load of an
    // empty pack, not as a reason to ask the server.
    const auto empty = packs.get_or_load("tandel-prod");
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->names.empty());
    EXPECT_EQ(w.maker.request_count(), 0u);

    // Invalid JSON: fetched; a failed fetch fails the call and leaves nothing, so the next
    // call reads the file and fetches again.
    state_test::write_file(state::tandelclient_dir() / "indexes" / "other.json", "{not json");
    // The two responses are served in turn: the first call meets the 503, the second gets a real
    // index.
    w.maker.route("GET", "/api/v1/launcher/pack/other",
                  std::vector<fakes::Response>{fakes::Response::text("down", 503),
                                               fakes::Response::json(R"({"objects": {"a/b.png": {"hash": "ab12"}}})")});
    EXPECT_FALSE(packs.get_or_load("other"));
    const auto fetched = packs.get_or_load("other");
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ((*fetched)->name_to_hash.at("a/b.png"), "ab12");
    // Two requests prove that the failure was not remembered; a cached error or a cached empty
    // pack would have left the count at one.
    EXPECT_EQ(w.maker.requests_to("/api/v1/launcher/pack/other").size(), 2u);

    // A valid local index: no request, and the second call keeps the first pack even when the
    // file is gone.
    state_test::write_file(state::tandelclient_dir() / "indexes" / "kept.json",
                           R"({"objects": {"z/last.json": {"uuid": "u1"}, "a/first.json": {"uuid": "u1", "hash": 5},)"
                           R"( "m/mid.json": "not an entry"}, "other": 1})");
    const auto kept = packs.get_or_load("kept");
    ASSERT_TRUE(kept);
    std::filesystem::remove(state::tandelclient_dir() / "indexes" / "kept.json");
    // Compares the raw pointers, so it must be the very same pack object and not an equal one
    // parsed again.
    EXPECT_EQ(packs.get_or_load("kept")->get(), kept->get());
    // Two entries carry u1 and z/last.json has to win; it stands first in the text but last in
    // name order.
    EXPECT_EQ((*kept)->uuid_to_name.at("u1"), "z/last.json");
    // The name of m/mid.json counts although its value is a string, while the key "other" lies
    // outside "objects" and adds nothing.
    EXPECT_EQ((*kept)->names.size(), 3u);
    // The only hash in the file is the number 5, and a hash that is not a string is not recorded.
    EXPECT_TRUE((*kept)->name_to_hash.empty());
    EXPECT_TRUE(w.maker.requests_to("/api/v1/launcher/pack/kept").empty());
}

TEST(CosmeticPackIndex, ObjectAddressing) {
    skin_test::SkinWorld w;
    // The second value of an entry tells whether the object is put in the local store, and the
    // fourth replaces its hash. That is how one/char.json gets the hash "a" and evil/x.json gets
    // "../../x".
    cosmetic_test::PackFixture p;
    p.add("hats/top/particle/a.png", {"a"})
        .add("hats/top/particle/b.png", {"b", false})
        .add("hats/top/particle/sub/c.png", {"c"})
        .add("hats/top/particles/d.png", {"d"})
        .add("one/char.json", {"{}", true, std::nullopt, "a"})
        .add("evil/x.json", {"{}", false, std::nullopt, "../../x"})
        .add("a b/c d.png", {"x", false});
    p.install(w.maker);
    // Parsed straight from the fixture's index, so the checks below do not depend on the pack
    // manager or its memory.
    const state::ParsedPack pack = state::parse_index(p.index());
    const std::string cdn = w.maker.base_url() + "/assets/tandel-prod/assets/";

    // The result holds names relative to the prefix and only direct children: sub/c.png is one
    // level too deep, and particles/d.png fails on the slash that ends the prefix. b.png is listed
    // although it is not stored locally.
    auto files = pack_api::particle_entries_for(pack, "hats/top/particle/");
    // Sorted because the order of the entries is not part of what is checked.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.png", "b.png"}));

    // A hash becomes part of a file path, so it is checked first: one character is too short, dots
    // and slashes are refused, and the length limit lies between 128 and 129. Upper-case letters
    // pass.
    EXPECT_FALSE(pack_api::local_object_path("tandel-prod", "a"));
    EXPECT_FALSE(pack_api::local_object_path("tandel-prod", "../../x"));
    EXPECT_FALSE(pack_api::local_object_path("tandel-prod", std::string(129, 'a')));
    EXPECT_TRUE(pack_api::local_object_path("tandel-prod", std::string(128, 'A')));
    struct Case {
        const char* name;
        std::string ref;
    };
    // A stored object with a usable hash gives its local path; everything else gives a CDN URL.
    // one/char.json is marked as stored, but its hash "a" has no local path, so it goes to the
    // CDN. The hash is escaped as a query value, a name missing from the index gets no v at all,
    // and spaces are escaped while the slashes between segments stay.
    const std::vector<Case> cases = {
        {"hats/top/particle/a.png", utils::path_text(p.object_path("hats/top/particle/a.png"))},
        {"hats/top/particle/b.png", cdn + "hats/top/particle/b.png?v=" + p.hash_of("hats/top/particle/b.png")},
        {"one/char.json", cdn + "one/char.json?v=a"},
        {"evil/x.json", cdn + "evil/x.json?v=..%2F..%2Fx"},
        {"not/listed.png", cdn + "not/listed.png"},
        {"a b/c d.png", cdn + "a%20b/c%20d.png?v=" + p.hash_of("a b/c d.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack_api::asset_ref("tandel-prod", pack, c.name), c.ref);
    }
    // A name with a space stays one segment on the CDN, and the object is read from there.
    EXPECT_EQ(pack_api::read_object_or_cdn("tandel-prod", pack, "one/char.json"), json::object());
    // The route is given without the query, although the reference that is read carries ?v= with
    // the escaped hash.
    w.maker.route("GET", "/assets/tandel-prod/assets/evil/x.json", fakes::Response::json(R"({"from": "cdn"})"));
    EXPECT_EQ(pack_api::read_object_or_cdn("tandel-prod", pack, "evil/x.json"), (json{{"from", "cdn"}}));
    // The body is valid JSON on purpose: the status alone must make the read fail, and the earlier
    // good answer must not be returned again.
    w.maker.route("GET", "/assets/tandel-prod/assets/evil/x.json", fakes::Response::text("{}", 500));
    EXPECT_FALSE(pack_api::read_object_or_cdn("tandel-prod", pack, "evil/x.json"));
}

TEST(LocalEmotes, TheFourCasesAndTheChoice) {
    skin_test::SkinWorld w;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> objects;  // name, stored locally
        // Index that the chooser returns. It is also the last candidate in each case that expects
        // an emote, which the check on the offered count relies on.
        std::size_t pick;
        std::optional<std::string> animation;  // the chosen animation name
        std::vector<std::string> siblings;     // geo, texture, mcmeta names ("" = none)
    };
    const std::vector<Case> cases = {
        {"no animation stored", {{"a/emotes/wave/wave.animation.json", false}}, 0, std::nullopt, {}},
        {"nested form",
         {{"a/emotes/wave/wave.animation.json", true}, {"a/emotes/wave/wave.geo.json", false}},
         0,
         "a/emotes/wave/wave.animation.json",
         {"a/emotes/wave/wave.geo.json", "", ""}},
        {"no name of the lookup forms", {{"a/emotes/wave/extra.animation.json", true}}, 0, std::nullopt, {}},
        {"emotes at the start", {{"emotes/x.animation.json", true}}, 0, std::nullopt, {}},
        {"the chosen of two ids",
         {{"a/emotes/wave/wave.animation.json", true},
          {"b/emotes/zap.animation.json", true},
          {"b/emotes/zap.png", false},
          {"b/emotes/zap.png.mcmeta", true}},
         1,
         "b/emotes/zap.animation.json",
         {"", "b/emotes/zap.png", "b/emotes/zap.png.mcmeta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cosmetic_test::PackFixture p;
        for (const auto& [name, stored] : c.objects) p.add(name, {name, stored});
        // Has to come before install, which stores this case's objects; objects left by the case
        // before would count as stored.
        std::filesystem::remove_all(state::tandelclient_dir());
        p.install(w.maker);
        const auto pack = state::parse_index(p.index());
        std::size_t offered = 0;
        // The callback takes the place of the random choice: it gets the number of candidates and
        // returns the index to use, which makes the result predictable.
        const auto emote = commands::cosmetic_command::pick_local_emote("tandel-prod", pack, [&](std::size_t n) {
            offered = n;
            return c.pick;
        });
        // These cases have no siblings listed, so the loop must move on before siblings is
        // indexed.
        if (!c.animation) {
            EXPECT_FALSE(emote);
            continue;
        }
        ASSERT_TRUE(emote);
        const auto ref = [&](const std::string& name) { return name.empty() ? name : pack_api::asset_ref("tandel-prod", pack, name); };
        EXPECT_EQ(emote->animation, utils::path_text(p.object_path(*c.animation)));
        EXPECT_EQ(emote->geo, ref(c.siblings[0]));
        EXPECT_EQ(emote->texture, ref(c.siblings[1]));
        // A missing mcmeta is an empty optional, whereas a missing geo or texture is an empty
        // string. The command's answer further down shows the same: geo and texture are "", and
        // mcmeta has no key.
        EXPECT_EQ(emote->mcmeta, c.siblings[2].empty() ? std::nullopt : std::optional(ref(c.siblings[2])));
        EXPECT_EQ(offered, c.pick + 1);
    }

    // The command on the pack of the game-data folder.
    cosmetic_test::PackFixture p;
    // With a single emote in the pack the random pick has one possible result, so the whole answer
    // can be compared as text.
    p.add("a/emotes/wave/wave.animation.json", {"{}", true});
    std::filesystem::remove_all(state::tandelclient_dir());
    p.install(w.maker);
    const auto answer = commands::cosmetic_command::get_random_local_emote({});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(commands::answer_text(*answer),
              R"({"animation":")" + utils::path_text(p.object_path("a/emotes/wave/wave.animation.json")) +
                  R"(","geo":"","texture":""})");
}

TEST(AssetModels, PathsAndRefusals) {
    skin_test::SkinWorld w;
    utils::Endpoints::set("maker_cdn", w.maker.base_url());
    // The asset host (the player icons) on another port of the same address.
    utils::Endpoints::set("maker_assets", "http://127.0.0.1:" + std::to_string(w.maker.port() + 1) + "/any/base");
    w.maker.clear_requests();
    const auto dir = assets::asset_models_dir();
    const std::string base = w.maker.base_url();
    const std::string icons = "http://127.0.0.1:" + std::to_string(w.maker.port() + 1);
    struct Case {
        std::string url;
        std::string outcome;  // the local path below the folder, or the error text
    };
    const std::vector<Case> cases = {
        {base + "/asset-models/hats/top.geo.json", "hats/top.geo.json"},
        {base + "/models/top.geo.json", "models/top.geo.json"},
        {base + "/asset-models/hats/top.geo.json?v=3#f", "hats/top.geo.json"},
        {base + "/asset-models/a%20b.json", "a%20b.json"},
        {icons + "/assets/tandel-prod/iconfont/default_icons.png", "assets/tandel-prod/iconfont/default_icons.png"},
        {icons + "/a/..%2f../x.png", "Invalid Input: Not an asset-model URL: " + icons + "/a/..%2f../x.png"},
        {"http://cdn.rivedovuzod.net/asset-models/a.json", "Invalid Input: Not an asset-model URL: http://cdn.rivedovuzod.net/asset-models/a.json"},
        {"http://127.0.0.2:" + std::to_string(w.maker.port()) + "/asset-models/a.json",
         "Invalid Input: Not an asset-model URL: http://127.0.0.2:" + std::to_string(w.maker.port()) + "/asset-models/a.json"},
        {base + "/asset-models/%2e%2e/x.json", "Invalid Input: Not an asset-model URL: " + base + "/asset-models/%2e%2e/x.json"},
        {base + "/asset-models/a%2Fb.json", "Invalid Input: Not an asset-model URL: " + base + "/asset-models/a%2Fb.json"},
        {base + "/asset-models/a%5Cb.json", "Invalid Input: Not an asset-model URL: " + base + "/asset-models/a%5Cb.json"},
        {base + "/asset-models/a%00.json", "Invalid Input: Not an asset-model URL: " + base + "/asset-models/a%00.json"},
        {base + "/asset-models/", "Invalid Input: Not an asset-model URL: " + base + "/asset-models/"},
        {base + "/asset-models", "Invalid Input: Not an asset-model URL: " + base + "/asset-models"},
        {base + "/a//b.json", "Invalid Input: Not an asset-model URL: " + base + "/a//b.json"},
        {"not a url", "Invalid Input: Invalid URL: Bad scheme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto path = assets::asset_model_path(c.url);
        // One comparison serves both outcomes. lexically_relative works on the path text alone, so
        // the file does not have to exist.
        EXPECT_EQ(path ? utils::path_text(path->lexically_relative(dir)) : path.error().message(), c.outcome);
        // The download is tried only for refused URLs; an accepted one would send a request and
        // spoil the zero count after the loop.
        if (!path) {
            EXPECT_FALSE(assets::get_or_download_asset_model({{"url", c.url}}));
        }
    }
    EXPECT_EQ(w.maker.request_count(), 0u);
    // Working out a path must not create the folder, and neither may a refused download.
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(AssetModels, DownloadThenAnswerAtOnceAndRefresh) {
    skin_test::SkinWorld w;
    utils::Endpoints::set("maker_cdn", w.maker.base_url());
    const std::string url = w.maker.url("/asset-models/hats/top.geo.json?v=1");
    w.maker.route("GET", "/asset-models/hats/top.geo.json", fakes::Response::json(R"({"v": 1})"));

    const auto first = assets::get_or_download_asset_model({{"url", url}});
    ASSERT_TRUE(first) << first.error().message();
    const auto file = assets::asset_models_dir() / "hats" / "top.geo.json";
    EXPECT_EQ(first->get<std::string>(), utils::path_text(file));
    EXPECT_EQ(state_test::read_file(file), R"({"v": 1})");
    // The query is sent to the server although it is no part of the local file name.
    EXPECT_EQ(w.maker.requests_to("/asset-models/hats/top.geo.json").at(0).query, "v=1");

    // On disk: answered while the refresh is still held at the server.
    auto gate = w.maker.gate();
    // The new content differs from the first, so the file itself shows whether the refresh has
    // been written.
    w.maker.route("GET", "/asset-models/hats/top.geo.json", fakes::Response::json(R"({"v": 2})").held_by(gate));
    const auto second = assets::get_or_download_asset_model({{"url", url}});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(state_test::read_file(file), R"({"v": 1})");
    // Proves that the second call did start a refresh, and that its request is at the server
    // before the gate opens.
    ASSERT_TRUE(gate->wait_arrivals(1));
    gate->open();
    // Must follow the opening of the gate, since the refresh cannot finish while its response is
    // held. Without this wait the read below could still see the old content.
    assets::asset_model_refreshes().wait_idle();
    EXPECT_EQ(state_test::read_file(file), R"({"v": 2})");

    // A model the CDN does not have.
    w.maker.route("GET", "/asset-models/gone.json", fakes::Response::text("no", 404));
    const auto gone = assets::get_or_download_asset_model({{"url", w.maker.url("/asset-models/gone.json")}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ErrorKind::Download);
    // rfind with position 0 is a starts-with test; the rest of the message depends on the cause
    // and is left open.
    EXPECT_EQ(gone.error().message().rfind("Download error: Failed to download asset model: ", 0), 0u) << gone.error().message();
}

}  // namespace
