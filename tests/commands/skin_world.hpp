#pragma once
// A launcher State in a temporary root for the skin and cosmetic command tests: every service
// (the Mojang and Minecraft services, the maker's API in production and staging) on loopback
// fakes, a seeded "accounts.json" with two players and a manual clock.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/mc_utils.hpp"

namespace skin_test {

// A real skin picture (a PNG of 64x64 pixels) of one colour.
inline std::string skin_png(std::uint8_t shade, std::uint32_t width = 64, std::uint32_t height = 64) {
    utils::image_preview::Image image{width, height, 4, utils::image_preview::Layout::Rgba8,
                                      std::string(std::size_t{width} * height * 4, static_cast<char>(shade))};
    return *utils::image_preview::encode_png(image);
}
inline const std::string kSkinPng = skin_png(0x40);
inline const std::string kNewPng = skin_png(0x80);
inline constexpr const char* kPlayer = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kPlain = "0f8fad5bd9cb469fa16570867728950e";
inline constexpr const char* kOther = "1a2b3c4d-1a2b-4c3d-8e9f-0a1b2c3d4e5f";  // holds no maker token
inline constexpr const char* kAnnounce = "/api/v1/cosmetics/user/skin/announce";
// 2024-05-01T20:30:00Z: already the 2nd of May in a zone ten hours east.
inline const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1714595400));

// Both accounts hold Minecraft tokens valid for years, so no token refresh reaches for the
// sign-in services (which no fake stands in for).
inline std::string accounts_json(bool any) {
    if (!any) return R"({"accounts": []})";
    return std::string(R"({"accounts": [)") + R"({"id": ")" + kPlayer +
           R"(", "username": "Steve", "access_token": "mc-token", "refresh_token": "r", "expires": "2099-01-01T00:00:00Z", )"
           R"("mc_access_token_expires": "2099-01-01T00:00:00Z", )"
           R"("tandel_credentials": {"production": {"value": "maker-prod"}, "experimental": {"value": "maker-staging"}}, "active": true}, )"
           R"({"id": ")" + kOther +
           R"(", "username": "Alex", "access_token": "mc-token-2", "refresh_token": "r2", "expires": "2099-01-01T00:00:00Z", )"
           R"("mc_access_token_expires": "2099-01-01T00:00:00Z", )"
           R"("tandel_credentials": {}, "active": false}]})";
}

// The public profile of a player whose skin lies at `texture`.
inline std::string profile_json(const std::string& id, const std::string& name, const std::string& texture) {
    const nlohmann::json textures{{"timestamp", 1},
                                  {"profileId", id},
                                  {"profileName", name},
                                  {"textures", {{"SKIN", {{"url", texture}, {"metadata", {{"model", "slim"}}}}}}}};
    return nlohmann::json{{"id", id},
                          {"name", name},
                          {"properties",
                           {{{"name", "textures"},
                             {"value", utils::hash_utils::base64_encode(textures.dump())},
                             {"signature", nullptr}}}}}
        .dump();
}

struct Options {
    bool experimental = false;
    bool accounts = true;
};

// A launcher State in a temporary root with every service on loopback fakes.
class SkinWorld {
public:
    explicit SkinWorld(Options o = {}) : clock(kNow) {
        state::testing::reset_state();
        // The skins lie on the loopback fake, which address fetches may reach only in tests.
        utils::Endpoints::set_loopback_fetches_allowed(true);
        for (const char* name : {"mojang_session", "mojang_api", "minecraft_services"})
            utils::Endpoints::set(name, mojang.base_url());
        utils::Endpoints::set("maker_api", maker.base_url());
        utils::Endpoints::set("maker_api_staging", staging.base_url());
        wear(kPlayer, "Steve", "/texture/current", kSkinPng);
        wear(kOther, "Alex", "/texture/current", kSkinPng);
        mojang.route("GET", "/users/profiles/minecraft/Steve",
                     fakes::Response::json(nlohmann::json{{"id", kPlain}, {"name", "Steve"}}.dump()));
        mojang.route("GET", "/users/profiles/minecraft/Nobody", fakes::Response::text("", 404));
        mojang.route("POST", "/minecraft/profile/skins",
                     fakes::Response::json(R"({"skins": [{"id": "1", "state": "INACTIVE", "url": "old"}, )"
                                           R"({"id": "2", "state": "active", "url": "https://textures.example/new"}]})"));
        mojang.route("DELETE", std::string("/user/profile/") + kPlayer + "/skin", fakes::Response::text(""));
        maker.route("POST", kAnnounce, fakes::Response::json("{}"));
        staging.route("POST", kAnnounce, fakes::Response::json("{}"));

        state_test::write_file(root / "launcher_config.json",
                               nlohmann::json{{"custom_game_directory", (root / "game").string()},
                                              {"is_experimental", o.experimental}}
                                   .dump());
        state_test::write_file(root / "accounts.json", accounts_json(o.accounts));
        state::InitOptions options;
        options.root = root.path();
        options.event_sink = sink;
        options.clock = &clock;
        auto s = state::State::init(nullptr, options);
        if (!s) ADD_FAILURE() << "State::init failed: " << s.error().message();
        else state = *s;
        // The start-up reconcile of the active account has run before a test begins.
        if (state) { EXPECT_TRUE(state->background().wait_idle(std::chrono::seconds(30))); }
    }
    ~SkinWorld() {
        commands::minecraft_command::background_tasks().wait_idle();
        if (state) {
            EXPECT_TRUE(state->background().wait_idle(std::chrono::seconds(30)));
            state->content_cache_manager->background().wait_idle();
        }
        state.reset();
        state::testing::reset_state();
        utils::Endpoints::reset();
        utils::Endpoints::set_loopback_fetches_allowed(false);
        config::update_custom_game_dir(std::nullopt);
    }

    // The session service answers `id`'s profile (asked by the plain or the hyphenated UUID)
    // with its skin at `path`, which holds `png`.
    void wear(const std::string& id, const std::string& name, const std::string& path, const std::string& png) {
        const std::string plain = utils::mc_utils::normalize_uuid(id);
        const std::string hyphenated = base::Uuid::parse(id)->to_string();
        for (const auto& form : {plain, hyphenated})
            mojang.route("GET", "/session/minecraft/profile/" + form,
                         fakes::Response::json(profile_json(plain, name, mojang.url(path))));
        mojang.route("GET", path, fakes::Response::bytes(png, "image/png"));
    }
    std::vector<std::string> event_types() const {
        std::vector<std::string> out;
        for (const auto& e : sink->events()) out.push_back(nlohmann::json::parse(e.json).value("event_type", ""));
        return out;
    }

    fakes::FakeServer mojang;
    fakes::FakeServer maker;
    fakes::FakeServer staging;
    state_test::TempDir root;
    utils::ManualClock clock;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    std::shared_ptr<state::State> state;
};

}  // namespace skin_test
