#pragma once
// The profiles the store benchmarks write (a Fabric profile with `mods` Modrinth mods), and a
// database of them in a fresh folder under the temporary one.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "bench_timing.hpp"
#include "config/config.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"

namespace bench_profiles {

inline state::profile_state::Profile make_profile(int n, int mods) {
    namespace ps = state::profile_state;
    ps::Profile p;
    p.name = fmt::format("Profile {}", n);
    p.path = fmt::format("profile-{}", n);
    p.game_version = "1.20.1";
    p.loader = ps::ModLoader::Fabric;
    p.loader_version = "0.15.11";
    for (int i = 0; i < mods; ++i) {
        ps::Mod m;
        m.source.value = ps::ModSource::Modrinth{fmt::format("proj{}", i), fmt::format("ver{}", i),
                                                 fmt::format("mod-{}.jar", i),
                                                 fmt::format("https://cdn.example/mod-{}.jar", i), std::nullopt};
        m.display_name = fmt::format("Mod {}", i);
        m.version = "1.0.0";
        m.game_versions = std::vector<std::string>{"1.20.1"};
        m.associated_loader = ps::ModLoader::Fabric;
        p.mods.push_back(std::move(m));
    }
    return p;
}

struct ProfileDatabase {
    std::filesystem::path dir;  // holds "app.db"; the game-data folder is its "gamedata"
    std::shared_ptr<state::db::Db> db;
};

// "<temp>/<name>-<uuid>" with "app.db" holding `profiles` profiles of `mods` mods each.
inline ProfileDatabase database_of_profiles(std::string_view name, int profiles, int mods) {
    ProfileDatabase out;
    out.dir = std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, base::Uuid::new_v4().to_simple_string());
    std::filesystem::create_directories(out.dir);
    config::update_custom_game_dir(out.dir / "gamedata");
    out.db = std::make_shared<state::db::Db>();
    bench_timing::check(state::db::open_or_reopen_at(*out.db, out.dir / "app.db").has_value(), "open the database");
    std::vector<state::profile_state::Profile> all;
    for (int i = 0; i < profiles; ++i) all.push_back(make_profile(i, mods));
    bench_timing::check(state::profile_store::ProfileStore(out.db).upsert_many(all).has_value(), "write the profiles");
    return out;
}

}  // namespace bench_profiles
