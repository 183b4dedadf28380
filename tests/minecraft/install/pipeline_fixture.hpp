#pragma once
// A launcher State in a temporary root, its events recorded, with the game fixture served by
// a fake on 127.0.0.1 and the endpoints pointing there: the common ground of the pipeline
// tests. The skin reconcile step is left out of the start-up (it would reach other services).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "fakes/recording_sink.hpp"
#include "minecraft/installer.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"

namespace pipeline_test {

// The State over `root` with its events recorded in `sink`; the skin reconcile step is left
// out of the start-up.
inline std::shared_ptr<state::State> init_state(const std::filesystem::path& root,
                                                std::shared_ptr<fakes::RecordingSink> sink) {
    state::InitOptions o;
    o.root = root;
    o.event_sink = std::move(sink);
    o.before_step = [](std::string_view step) -> Result<void> {
        if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
        return {};
    };
    (void)state::State::init(nullptr, o);
    return state::State::try_get();
}

class InstallStateTest : public ::testing::Test {
protected:
    // `asset_objects`: how many asset objects the fixture game has; `game_in_root`: the settings
    // put the game folder (profiles, meta data) at "<root>/game".
    InstallStateTest(int asset_objects, bool game_in_root) : game{server, asset_objects}, game_in_root_(game_in_root) {}

    void SetUp() override {
        state::testing::reset_state();
        if (game_in_root_)
            state_test::write_file(root / "launcher_config.json",
                                   "{\"custom_game_directory\": \"" + game_dir().string() + "\"}");
        st = init_state(root.path(), sink);
        ASSERT_NE(st, nullptr);
        game.use_endpoints();
        game.serve();
    }
    void TearDown() override {
        utils::Endpoints::reset();
        st.reset();
        state::testing::reset_state();
        config::update_custom_game_dir(std::nullopt);
    }

    std::filesystem::path game_dir() const { return root.path() / "game"; }

    // A vanilla-style request for `profile`.
    static minecraft::installer::InstallRequest request_for(const state::profile_state::Profile& profile,
                                                            std::string version, std::string loader = "vanilla") {
        minecraft::installer::InstallRequest r;
        r.version_id = std::move(version);
        r.modloader = std::move(loader);
        r.profile = profile;
        return r;
    }

    // The events sent so far, parsed.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : sink->events()) out.push_back(nlohmann::json::parse(e.json));
        return out;
    }

    state_test::TempDir root;
    fakes::FakeServer server;
    install_fixture::GameFixture game;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    std::shared_ptr<state::State> st;
    state_test::ScopedCapture log;

private:
    bool game_in_root_;
};

}  // namespace pipeline_test
