#pragma once
// A whole launcher State in a temporary root for the benchmarks that drive the managers: the
// game-data folder is "<root>/game".

#include <filesystem>
#include <fstream>
#include <memory>

#include "bench_timing.hpp"
#include "state/state_manager.hpp"

namespace bench_state {

inline std::shared_ptr<state::State> launcher_state(const std::filesystem::path& root) {
    {
        std::ofstream(root / "launcher_config.json") << "{\"custom_game_directory\": \"" << (root / "game").string() << "\"}";
    }
    state::InitOptions options;
    options.root = root;
    auto state = state::State::init(nullptr, options);
    bench_timing::check(state.has_value(), "State::init");
    return *state;
}

}  // namespace bench_state
