// get_face_avatar of another player on a launcher State, the Mojang services on a loopback fake:
// a hit (a fresh file answered), a stale hit (a day-old file answered while its redraw waits
// 500 ms on the fake) and a render at 64 (no file: the skin fetched from the fake, the face
// drawn and written atomically).
//
//   bench_face_avatar_bench [rounds]
//
// A hit should cost under 10 % of a render at 64, a stale hit within 2 times of a hit: the
// stale file is answered without waiting for the redraw. Hits are the mean of 200 calls per
// round; each figure is the best of the rounds (default 10).

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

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
namespace fs = std::filesystem;
namespace image = utils::image_preview;

namespace {

constexpr const char* kPlayer = "1a2b3c4d1a2b4c3d8e9f0a1b2c3d4e5f";

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        exit(1);
    }
}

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
std::string profile_json(const std::string& texture) {
    const nlohmann::json textures{{"timestamp", 1},
                                  {"profileId", kPlayer},
                                  {"profileName", "Alex"},
                                  {"textures", {{"SKIN", {{"url", texture}}}}}};
    return nlohmann::json{{"id", kPlayer},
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
    const std::string profile_path = std::string("/session/minecraft/profile/") + kPlayer;
    const auto fast_profile = fakes::Response::json(profile_json(mojang.url("/texture/alex")));
    auto slow_profile = fast_profile;
    slow_profile.stall = std::chrono::milliseconds(500);
    mojang.route("GET", profile_path, fast_profile);
    mojang.route("GET", "/texture/alex", fakes::Response::bytes(skin_png(), "image/png"));

    state::InitOptions options;
    options.root = root;
    auto st = state::State::init(nullptr, options);
    check(st.has_value(), "State::init");
    check((*st)->wait_ready().has_value(), "phase 2");

    const nlohmann::json args{{"uuid", kPlayer}, {"size", 64}};
    fs::path file;
    auto call = [&] {
        auto answer = commands::minecraft_command::get_face_avatar(args);
        check(answer.has_value(), "get_face_avatar");
        file = answer->get<std::string>();
    };
    auto& background = commands::minecraft_command::background_tasks();

    double render = 1e9;
    double hit = 1e9;
    double stale = 1e9;
    constexpr int kHits = 200;
    for (int round = 0; round < rounds; ++round) {
        if (!file.empty()) fs::remove(file);
        render = std::min(render, best_seconds(call, 1));
        check(fs_fixture::set_mtime(file, std::chrono::system_clock::now()), "mtime");
        hit = std::min(hit, best_seconds(
                                [&] {
                                    for (int i = 0; i < kHits; ++i) call();
                                },
                                1) / kHits);
        // The redraw the stale hit starts waits 500 ms on the fake, outside the timing.
        mojang.route("GET", profile_path, slow_profile);
        check(fs_fixture::set_mtime(file, std::chrono::system_clock::now() - std::chrono::hours(48)), "mtime");
        stale = std::min(stale, best_seconds(call, 1));
        background.wait_idle();
        mojang.route("GET", profile_path, fast_profile);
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
