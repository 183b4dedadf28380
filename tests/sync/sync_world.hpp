#pragma once
// A whole launcher State in a temporary root for the sync engine tests: the real settings file
// (game folder inside the root), the real "app.db", the real profile manager and the engine's
// hooks; with helpers to make profiles, packs and targets, and to set a path's own time.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "state/launcher_identity.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/context.hpp"
#include "sync/engine.hpp"
#include "sync/handlers/handler.hpp"

namespace sync_test {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace model = sync_packs::model;

// Sets the path's own modification time (a link's own time, not its target's) in seconds.
inline void set_time(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline model::SyncTarget dir_link(std::string path, model::AdoptStrategy adopt = model::AdoptStrategy::BackupLocal) {
    return {base::Uuid::new_v4(), std::move(path), true, model::SyncTargetKind{model::SyncTargetKind::DirLink{adopt}},
            std::nullopt};
}
inline model::SyncTarget file_merge(std::string path) {
    return {base::Uuid::new_v4(), std::move(path), true, model::SyncTargetKind{model::SyncTargetKind::FileMerge{}},
            std::nullopt};
}
inline model::SyncTarget file_copy(std::string path) {
    return {base::Uuid::new_v4(), std::move(path), true, model::SyncTargetKind{model::SyncTargetKind::FileCopy{}},
            std::nullopt};
}
inline model::SyncTarget mods_target() {
    return {base::Uuid::new_v4(), "mods", true, model::SyncTargetKind{model::SyncTargetKind::Mods{}}, std::nullopt};
}

// A Fabric 1.20.1 profile named `name` in the folder `name`, subscribed to `packs`.
inline ps::Profile new_profile(state::State& state, const std::string& name, std::vector<base::Uuid> packs = {}) {
    ps::Profile p;
    p.name = name;
    p.path = name;
    p.game_version = "1.20.1";
    p.loader = ps::ModLoader::Fabric;
    p.sync_pack_ids = std::move(packs);
    auto id = state.profile_manager->create_profile(p);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    return p;
}

class World;

// One handler call's inputs, kept alive while its context is used.
struct Call {
    model::SyncPack pack;
    model::SyncTarget target;
    ps::Profile profile;
    fs::path instance_dir;
    std::vector<sync_packs::context::InstanceEntry> subscribers;
    std::set<std::string> linked;
    std::optional<std::string> account_key;
    bool shares = false;
    inline sync_packs::context::SyncContext ctx(World& world) const;
};

class World {
public:
    World() : World([](const fs::path& root) { return root / "game"; }) {}
    // A launcher folder whose settings name the game folder `game_of` gives for its root: one
    // shared with another World, or the root's own "meta" (the standard game folder).
    explicit World(const std::function<fs::path(const fs::path& root)>& game_of) : game_(game_of(root_.path())) {
        state::testing::reset_state();
        sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(5000));
        name_game_folder();
        start();
    }
    // The settings name `game` as the game folder from the next start on, as the player
    // changes it while the launcher is not running.
    void name_game_folder(const fs::path& game) {
        game_ = game;
        name_game_folder();
    }
    // Lets the State go and starts a new one on the same folder, as the launcher's next start
    // does (its start-up sweeps run).
    void restart() { restart([] {}); }
    // The same with `while_stopped` run once the State is gone, before the next start.
    void restart(const std::function<void()>& while_stopped) {
        stop();
        while_stopped();
        start();
    }
    // Lets the State go, as the launcher's exit does; start() starts it again.
    void stop() {
        state_.reset();
        state::testing::reset_state();
        EXPECT_TRUE(state_test::background_settled(std::chrono::seconds(60)));
    }
    void start() {
        state::InitOptions options;
        options.root = root_.path();
        options.sync_hooks = sync_packs::engine::state_hooks();
        auto s = state::State::init(nullptr, options);
        if (!s) ADD_FAILURE() << "State::init failed: " << s.error().message();
        else state_ = *s;
    }
    ~World() {
        sync_packs::handlers::testing::set_rename_hook({});
        sync_packs::handlers::testing::set_trash_hook({});
        sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(5000));
        state_.reset();
        state::testing::reset_state();
        EXPECT_TRUE(state_test::background_settled(std::chrono::seconds(60)));
        config::update_custom_game_dir(std::nullopt);
    }

    fs::path root() const { return root_.path(); }
    fs::path game() const { return game_; }
    fs::path trash() const { return game() / "trash"; }
    // This launcher folder's identity, as its first start made it.
    base::Uuid launcher_id() const {
        return state::launcher_identity::parse_marker(state_test::read_file(root() / "launcher_id")).value_or(base::Uuid());
    }
    // Gives a pack folder laid out by hand the mark of this launcher folder, as the launcher
    // marks the folders it makes.
    void mark_own(const fs::path& pack_folder) const {
        state_test::write_file(pack_folder / std::string(state::launcher_identity::kMarkerName),
                               state::launcher_identity::marker_text(launcher_id()));
    }
    state::State& state() { return *state_; }
    state::SyncPackManager& store() { return *state_->sync_pack_manager; }
    // Takes the launcher database away, as when it could not be opened.
    void drop_database() {
        if (auto pool = state_->db->take()) pool->close();
    }

    ps::Profile profile(const std::string& name, std::vector<base::Uuid> packs = {}) {
        return new_profile(*state_, name, std::move(packs));
    }
    void subscribe(ps::Profile& p, std::vector<base::Uuid> packs) {
        p.sync_pack_ids = std::move(packs);
        auto r = state_->profile_manager->update_profile(p.id, p);
        ASSERT_TRUE(r) << r.error().message();
    }
    fs::path instance(const ps::Profile& p) { return *ps::ProfileManager::calculate_instance_path_for_profile(p); }

    model::SyncPack pack(const std::string& name, std::vector<model::SyncTarget> targets) {
        auto made = store().create_pack(name, std::nullopt, std::nullopt);
        EXPECT_TRUE(made) << made.error().message();
        for (auto& t : targets) {
            auto stored = store().upsert_target(made->id, t);
            EXPECT_TRUE(stored) << stored.error().message();
        }
        return *store().require_pack(made->id);
    }
    fs::path master(const model::SyncPack& p, const std::string& path) {
        return *sync_packs::paths::master_path_for(p.id, path);
    }
    std::size_t trashed(const std::string& category) const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(trash() / category, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    }

    // A call for the profile's own instance, with the pack's subscribers as the engine lists them.
    Call call(const model::SyncPack& pack, const model::SyncTarget& target, const ps::Profile& profile) {
        Call c{pack, target, profile, instance(profile), {}, {}, std::nullopt, false};
        std::error_code ec;
        fs::create_directories(c.instance_dir, ec);
        return c;
    }

private:
    void name_game_folder() {
        state_test::write_file(root_ / "launcher_config.json",
                               std::string("{\"custom_game_directory\": \"") + game().string() + "\"}");
    }

    state_test::TempDir root_;
    fs::path game_;
    std::shared_ptr<state::State> state_;
};

sync_packs::context::SyncContext Call::ctx(World& world) const {
    return sync_packs::context::SyncContext{account_key,
                                            pack,
                                            target,
                                            profile,
                                            instance_dir,
                                            subscribers,
                                            linked,
                                            world.store(),
                                            world.state().io_semaphore,
                                            shares,
                                            world.state().linked_folders.get()};
}

}  // namespace sync_test
