// Skin pictures against fakes of the session service and a texture host: UUID forms, the
// vanilla skin cache (what is cached, where, and that a cached skin is not fetched again),
// and the checks of file and address sources.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/mc_utils.hpp"
#include "state/state_manager.hpp"

namespace {

namespace fs = std::filesystem;
namespace mc = utils::mc_utils;

// A real skin: a PNG of 64x64 pixels.
const std::string kPng = *utils::image_preview::encode_png(
    utils::image_preview::Image{64, 64, 4, utils::image_preview::Layout::Rgba8, std::string(64 * 64 * 4, '\x20')});

struct SkinServices {
    // The textures lie on the loopback fake, which address fetches may reach only in tests.
    SkinServices() {
        config::update_custom_game_dir(game.path());
        utils::Endpoints::set("mojang_session", server.base_url());
        utils::Endpoints::set_loopback_fetches_allowed(true);
    }
    ~SkinServices() {
        utils::Endpoints::set_loopback_fetches_allowed(false);
        utils::Endpoints::reset();
        config::update_custom_game_dir(std::nullopt);
    }
    // The session service answers the profile of `id` with a SKIN at `texture_path`.
    void profile(const std::string& id, const std::string& texture_path, const std::string& model) {
        const nlohmann::json textures{{"timestamp", 1},
                                      {"profileId", id},
                                      {"profileName", "Steve"},
                                      {"textures", {{"SKIN", {{"url", server.url(texture_path)}, {"metadata", {{"model", model}}}}}}}};
        const nlohmann::json body{{"id", id},
                                  {"name", "Steve"},
                                  {"properties", {{{"name", "textures"}, {"value", utils::hash_utils::base64_encode(textures.dump())}}}}};
        server.route("GET", "/session/minecraft/profile/" + id, fakes::Response::json(body.dump()));
    }
    state_test::TempDir game;
    fakes::FakeServer server;
};

TEST(SkinPictures, FetchesOnceThenServesTheCache) {
    SkinServices s;
    const std::string id = "0123456789abcdef0123456789abcdef";
    s.profile(id, "/texture/a", "SLIM");
    s.server.route("GET", "/texture/a", fakes::Response::bytes(kPng, "image/png"));

    auto first = mc::fetch_skin_base64_for_uuid("01234567-89AB-CDEF-0123-456789ABCDEF");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->base64, utils::hash_utils::base64_encode(kPng));
    EXPECT_EQ(first->variant, "slim");
    // Key "a" as UTF-16LE is the two bytes 61 00.
    const std::string hash = utils::hash_utils::calculate_sha1_from_bytes(std::string("a\0", 2));
    const fs::path cached = s.game.path() / "assets" / "skins" / hash.substr(0, 2) / hash;
    EXPECT_EQ(state_test::read_file(cached), kPng);

    auto second = mc::fetch_skin_base64_for_uuid(id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->base64, first->base64);
    EXPECT_EQ(s.server.requests_to("/texture/a").size(), 1u);
    EXPECT_EQ(s.server.requests_to("/session/minecraft/profile/" + id).size(), 2u);
}

// The start-up reconcile with the real skin fetch: the active account's skin is stored and
// announced, where the earlier stand-in fetch made every reconcile fail.
TEST(SkinPictures, TheStartUpReconcileStoresTheFetchedSkin) {
    SkinServices s;
    const auto player = base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
    const std::string id = "0f8fad5bd9cb469fa16570867728950e";
    s.profile(id, "/texture/r", "classic");
    s.server.route("GET", "/texture/r", fakes::Response::bytes(kPng, "image/png"));
    state_test::TempDir dir;
    state::ActiveSkinManager skins(dir / "active_skins.json");
    auto sink = std::make_shared<fakes::RecordingSink>();
    state::EventState events(sink);
    const state::SkinReconcileSources sources{
        [&]() -> Result<std::optional<state::Credentials>> { return std::optional(state::Credentials{player, "Steve"}); },
        [](const std::string& uuid) { return mc::fetch_skin_base64_for_uuid(uuid); },
    };
    state_test::ScopedCapture log;
    state::reconcile_skin(sources, skins, events);
    EXPECT_FALSE(log->has("Startup skin reconcile failed"));
    ASSERT_EQ(sink->size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sink->events()[0].json)["event_type"], "minecraft_skin_changed");
    // A second start with the same skin changes nothing and announces nothing.
    state::reconcile_skin(sources, skins, events);
    EXPECT_EQ(sink->size(), 1u);
}

// The profile's texture address is fetched with the checks of any picture: what is no skin is
// refused, and nothing is cached.
TEST(SkinPictures, ANonPngIsRefusedAndNotCached) {
    SkinServices s;
    const std::string id = "ffffffffffffffffffffffffffffffff";
    s.profile(id, "/texture/notpng", "classic");
    s.server.route("GET", "/texture/notpng", fakes::Response::bytes("GIF89a...", "image/gif"));
    auto r = mc::fetch_skin_base64_for_uuid(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    const auto path = mc::vanilla_skin_cache_path(s.server.url("/texture/notpng"));
    ASSERT_TRUE(path);
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_FALSE(mc::fetch_skin_base64_for_uuid(id));
    EXPECT_EQ(s.server.requests_to("/texture/notpng").size(), 2u);
    EXPECT_FALSE(mc::vanilla_skin_cache_path("https://textures.example/"));
}

TEST(SkinPictures, SourcesAreCheckedBeforeTheyAreRead) {
    SkinServices s;
    state_test::write_file(s.game / "skin.png", kPng);
    state_test::write_file(s.game / "skin.txt", "not a picture");
    using Src = mc::SkinSource;
    auto png = mc::get_base64_from_skin_source(Src{Src::FilePath{(s.game / "skin.png").string()}});
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, utils::hash_utils::base64_encode(kPng));
    for (const fs::path& p : {s.game / "skin.txt", s.game.path(), s.game / "missing.png"}) {
        auto r = mc::get_base64_from_skin_source(Src{Src::FilePath{p.string()}});
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(r.error().text(), "Not a PNG skin file: " + p.string());
    }
    // Base64 text is checked as the file is.
    EXPECT_EQ(mc::get_base64_from_skin_source(Src{Src::Base64{"not base64 at all"}}).error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(*mc::get_base64_from_skin_source(Src{Src::Base64{utils::hash_utils::base64_encode(kPng)}}),
              utils::hash_utils::base64_encode(kPng));

    utils::Endpoints::set_loopback_fetches_allowed(false);
    s.server.route("GET", "/skin.png", fakes::Response::bytes(kPng, "image/png"));
    s.server.route("GET", "/page.html", fakes::Response::text("<html>"));
    EXPECT_FALSE(mc::get_base64_from_skin_source(Src{Src::Url{s.server.url("/skin.png")}}));  // loopback, switch off
    EXPECT_EQ(s.server.request_count(), 0u);
    utils::Endpoints::set_loopback_fetches_allowed(true);
    EXPECT_EQ(*mc::get_base64_from_skin_source(Src{Src::Url{s.server.url("/skin.png")}}), utils::hash_utils::base64_encode(kPng));
    EXPECT_FALSE(mc::get_base64_from_skin_source(Src{Src::Url{s.server.url("/page.html")}}));
    utils::Endpoints::set_loopback_fetches_allowed(false);
    EXPECT_FALSE(mc::get_base64_from_skin_source(Src{Src::Url{"file:///etc/passwd"}}));
}

}  // namespace
