#pragma once
// A whole launcher State in a temporary root for the profile command tests: the real
// settings file (with the game folder inside the root, so profiles and the trash stay
// there), the real "app.db", and an optional standard-profile catalogue file.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/command_args.hpp"
#include "commands/profile_command.hpp"
#include "config/config.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/sqlite.hpp"

namespace profile_test {

namespace fs = std::filesystem;

class Launcher {
public:
    // `catalogue`: the text of "tandel_versions.json"; none leaves the file out.
    // `sink`: where the State's events go (none: dropped).
    explicit Launcher(std::optional<std::string> catalogue = std::nullopt, bool experimental = false,
                      std::shared_ptr<desktop::EventSink> sink = nullptr) {
        state::testing::reset_state();
        state_test::write_file(root_ / "launcher_config.json",
                               std::string("{\"custom_game_directory\": \"") + game().string() +
                                   "\", \"is_experimental\": " + (experimental ? "true" : "false") + "}");
        if (catalogue)
            state_test::write_file(root_ / (experimental ? "tandel_versions_exp.json" : "tandel_versions.json"),
                                   *catalogue);
        state::InitOptions options;
        options.root = root_.path();
        options.event_sink = std::move(sink);
        auto s = state::State::init(nullptr, options);
        if (!s) ADD_FAILURE() << "State::init failed: " << s.error().message();
        else state_ = *s;
    }
    ~Launcher() {
        state_.reset();
        state::testing::reset_state();
        // A task the test started (a launch still failing, the skin reconcile) may hold the
        // State longer than the reset waits; it ends before the folders and settings go.
        EXPECT_TRUE(state_test::background_settled(std::chrono::seconds(60)))
            << "a job of the shared runtime still runs after the launcher was let go";
        config::update_custom_game_dir(std::nullopt);
    }

    const fs::path& root() const { return root_.path(); }
    fs::path game() const { return root_.path() / "game"; }
    fs::path profiles() const { return game() / "profiles"; }
    fs::path trash() const { return game() / "trash"; }
    state::State& state() { return *state_; }
    state::ProfileManager& manager() { return *state_->profile_manager; }

    // Runs SQL on the launcher database.
    void sql(const std::string& text) {
        auto pool = state::db::pool_of(state_->db);
        ASSERT_NE(pool, nullptr);
        auto conn = pool->acquire();
        ASSERT_TRUE(conn) << conn.error().message();
        auto r = (*conn)->exec(text);
        ASSERT_TRUE(r) << r.error().message();
    }

    // How many entries the trash category holds.
    std::size_t trashed(const std::string& category) const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(trash() / category, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    }

private:
    state_test::TempDir root_;
    std::shared_ptr<state::State> state_;
};

// A command's answer as plain JSON (answers that keep their key order arrive as bytes).
inline Result<nlohmann::json> plain(Result<nlohmann::json> r) {
    if (!r) return r;
    return nlohmann::json::parse(commands::answer_text(*r));
}

// The answer's text exactly as the page receives it.
inline std::string answer_text(const Result<nlohmann::json>& r) { return commands::answer_text(*r); }

// The profile commands, with their answers as plain JSON.
namespace cmd {
inline Result<nlohmann::json> create_profile(const nlohmann::json& a) { return plain(commands::profile_command::create_profile(a)); }
inline Result<nlohmann::json> get_profile(const nlohmann::json& a) { return plain(commands::profile_command::get_profile(a)); }
inline Result<nlohmann::json> list_profiles(const nlohmann::json& a) { return plain(commands::profile_command::list_profiles(a)); }
inline Result<nlohmann::json> search_profiles(const nlohmann::json& a) { return plain(commands::profile_command::search_profiles(a)); }
inline Result<nlohmann::json> get_profile_instance_path(const nlohmann::json& a) { return plain(commands::profile_command::get_profile_instance_path(a)); }
inline Result<nlohmann::json> get_default_profile_path(const nlohmann::json& a) { return plain(commands::profile_command::get_default_profile_path(a)); }
inline Result<nlohmann::json> update_profile(const nlohmann::json& a) { return plain(commands::profile_command::update_profile(a)); }
inline Result<nlohmann::json> check_for_group_migration_command(const nlohmann::json& a) { return plain(commands::profile_command::check_for_group_migration_command(a)); }
inline Result<nlohmann::json> delete_profile(const nlohmann::json& a) { return plain(commands::profile_command::delete_profile(a)); }
inline Result<nlohmann::json> refresh_standard_versions(const nlohmann::json& a) { return plain(commands::profile_command::refresh_standard_versions(a)); }
inline Result<nlohmann::json> resolve_loader_version(const nlohmann::json& a) { return plain(commands::profile_command::resolve_loader_version(a)); }
inline Result<nlohmann::json> get_all_profiles_and_last_played(const nlohmann::json& a) { return plain(commands::profile_command::get_all_profiles_and_last_played(a)); }
inline Result<nlohmann::json> get_system_ram_mb(const nlohmann::json& a) { return plain(commands::profile_command::get_system_ram_mb(a)); }
inline Result<nlohmann::json> get_default_memory_max_mb(const nlohmann::json& a) { return plain(commands::profile_command::get_default_memory_max_mb(a)); }
}  // namespace cmd

}  // namespace profile_test
