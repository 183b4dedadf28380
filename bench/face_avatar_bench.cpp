// get_face_avatar of other players on a launcher State, the Mojang services on a loopback fake:
// a hit (a fresh file answered), a stale hit (a day-old file answered while its redraw waits
// 500 ms on the fake) and a render at 64 (no file: the skin fetched from the fake, the face
// drawn and written atomically).
//
//   bench_face_avatar_bench [rounds]
//
// A hit should cost under 10 % of a render at 64, a stale hit within 2 times of a hit: the
// stale file is answered without waiting for the redraw. Hits and stale hits are timed alike:
// one call for each of 16 players in a row, the mean per call; every stale hit starts its
// player's redraw. Each figure is the best of the rounds (default 10).

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.hpp"
#include "base/uuid.hpp"
#include "commands/face_avatar.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "state/state_manager.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/image_preview.hpp"

using bench_timing::best_seconds;
using bench_timing::check;
namespace fs = std::filesystem;
namespace image = utils::image_preview;

namespace {

// As many players as the fake answers at once, so the stale hits' redraws wait side by side.
constexpr int kPlayers = 16;

std::string player(int i) { return fmt::format("1a2b3c4d1a2b4c3d8e9f0a1b2c3d{:04x}", i); }

// A 64x64 skin with a coloured face and a half-transparent hat.
std::string skin_png() {
    image::Image img{64, 64, 4, image::Layout::Rgba8, std::string(64 * 64 * 4, '\0')};
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            char* p = img.pixels.data() + (y * 64 + x) * 4;
            p[0] = static_cast<char>(x * 4);
            p[1] = static_cast<char>(y * 16);
            p[2] = 7;
            p[3] = static_cast<char>(x >= 40 ? 128 : 255);
        }
    auto png = image::encode_png(img);
    check(png.has_value(), "encode skin");
    return *png;
}

// The session profile of the player, its skin at `texture`.
std::string profile_json(const std::string& uuid, const std::string& texture) {
    const nlohmann::json textures{{"timestamp", 1},
                                  {"profileId", uuid},
                                  {"profileName", "Alex"},
                                  {"textures", {{"SKIN", {{"url", texture}}}}}};
    return nlohmann::json{{"id", uuid},
                          {"name", "Alex"},
                          {"properties", {{{"name", "textures"}, {"value", utils::hash_utils::base64_encode(textures.dump())}}}}}
        .dump();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const fs_fixture::TempDir tmp;
    const fs::path root = tmp.path();
    fs_fixture::write_file(root / "launcher_config.json",
                           nlohmann::json{{"custom_game_directory", (root / "game").string()}}.dump());

    fakes::FakeServer mojang;
    for (const char* name : {"mojang_session", "mojang_api", "minecraft_services"}) utils::Endpoints::set(name, mojang.base_url());
    mojang.route("GET", "/texture/alex", fakes::Response::bytes(skin_png(), "image/png"));
    // Each player's profile answers at once or, while the stale hits are timed, after 500 ms.
    auto route_profiles = [&](std::chrono::milliseconds stall) {
        for (int i = 0; i < kPlayers; ++i) {
            auto profile = fakes::Response::json(profile_json(player(i), mojang.url("/texture/alex")));
            profile.stall = stall;
            mojang.route("GET", "/session/minecraft/profile/" + player(i), profile);
        }
    };
    route_profiles(std::chrono::milliseconds(0));

    state::InitOptions options;
    options.root = root;
    auto st = state::State::init(nullptr, options);
    check(st.has_value(), "State::init");
    check((*st)->wait_ready().has_value(), "phase 2");

    std::vector<fs::path> files(kPlayers);
    auto call = [&](int i) {
        auto answer = commands::minecraft_command::get_face_avatar(nlohmann::json{{"uuid", player(i)}, {"size", 64}});
        check(answer.has_value(), "get_face_avatar");
        files[i] = answer->get<std::string>();
    };
    for (int i = 0; i < kPlayers; ++i) call(i);
    auto set_all_mtimes = [&](std::chrono::system_clock::time_point t) {
        for (const auto& file : files) check(fs_fixture::set_mtime(file, t), "mtime");
    };
    // One call for each player, in a row; the mean per call.
    auto each_player_once = [&] {
        return best_seconds(
                   [&] {
                       for (int i = 0; i < kPlayers; ++i) call(i);
                   },
                   1) /
               kPlayers;
    };
    auto& background = commands::minecraft_command::background_tasks();

    double render = 1e9;
    double hit = 1e9;
    double stale = 1e9;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(files[0]);
        render = std::min(render, best_seconds([&] { call(0); }, 1));
        set_all_mtimes(std::chrono::system_clock::now());
        hit = std::min(hit, each_player_once());
        // The redraws the stale hits start wait 500 ms on the fake, outside the timing.
        route_profiles(std::chrono::milliseconds(500));
        set_all_mtimes(std::chrono::system_clock::now() - std::chrono::hours(48));
        stale = std::min(stale, each_player_once());
        background.wait_idle();
        route_profiles(std::chrono::milliseconds(0));
    }
    printf("%-16s %12s\n", "get_face_avatar", "best us");
    printf("%-16s %12.1f\n", "hit", hit * 1e6);
    printf("%-16s %12.1f\n", "stale hit", stale * 1e6);
    printf("%-16s %12.1f\n", "render at 64", render * 1e6);
    printf("hit / render  = %.3f (target under 0.10)\n", hit / render);
    printf("stale / hit   = %.2f (target within 2)\n", stale / hit);
    st->reset();
    state::testing::reset_state();
    config::update_custom_game_dir(std::nullopt);
    return 0;
}
