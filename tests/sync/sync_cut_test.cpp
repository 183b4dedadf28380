// The sync packs killed at their N-th file-system write, for a spread of N, then a new start
// and the same step again (support/crash_cut.hpp): a release that keeps a copy, a pack
// deletion (also of links no profile lists), a seed followed by the first sync, and an
// adoption across file systems. After every retry the player's files are whole below the
// launcher's folders, no link dangles, the database agrees with the disk (each profile's links
// are recorded and lead to the masters of the packs it lists, no adoption row outlives its
// link, no pack folder outlives its pack, no temporary leftover stays, the record of releases
// under way names none that ended, and an entry of the record of links the operation does not
// touch is still there) and the end state is the uncut run's.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/sync_pack_command.hpp"
#include "config/config.hpp"
#include "state/launcher_identity.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "support/crash_cut.hpp"
#include "support/started_state.hpp"
#include "sync/engine.hpp"
#include "sync/handlers/handler.hpp"
#include "sync/releases_under_way.hpp"
#include "sync/sync_world.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace sync_cut {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace model = sync_packs::model;
using json = nlohmann::json;
using sync_packs::engine::SyncEngine;
using sync_packs::engine::SyncMode;

const base::Uuid kPack = *base::Uuid::parse("0b6c2a4e-1f3d-4b5a-9c8e-7d6f5e4a3b21");
const base::Uuid kTarget = *base::Uuid::parse("5e0d1c2b-3a49-4f8e-8d7c-6b5a49382716");
// A second pack, linked into a profile no operation here touches.
const base::Uuid kOtherPack = *base::Uuid::parse("7a1e9c3d-2b4f-4d6a-8e5c-9f0b1a2c3d4e");
const base::Uuid kOtherTarget = *base::Uuid::parse("3c5d7e9f-0a1b-4c2d-9e3f-4a5b6c7d8e9f");

fs::path launcher(const fs::path& root) { return root / "launcher"; }
fs::path game(const fs::path& root) { return launcher(root) / "game"; }
fs::path instance(const fs::path& root, const std::string& profile) { return game(root) / "profiles" / profile; }
fs::path pack_folder(const fs::path& root) { return game(root) / "sync_packs" / kPack.to_string(); }
fs::path master(const fs::path& root) { return pack_folder(root) / "master" / "saves"; }

// The player's worlds: two worlds, one with its region files and data.
std::map<std::string, std::string> worlds() {
    return {
        {"World 0/level.dat", std::string(3000, 'L')},
        {"World 0/data/raids.dat", std::string(700, 'd')},
        {"World 0/region/r.0.0.mca", std::string(30'000, 'a')},
        {"World 0/region/r.1.0.mca", std::string(30'007, 'b')},
        {"World 1/level.dat", std::string(3001, 'M')},
    };
}

void write_worlds(const fs::path& folder) {
    for (const auto& [rel, bytes] : worlds()) state_test::write_file(folder / rel, bytes);
}

// A State on the launcher's folder, as the launcher's start makes it (its sweeps included).
state::InitOptions launcher_options(const fs::path& root) {
    state::InitOptions options;
    options.root = launcher(root);
    options.sync_hooks = sync_packs::engine::state_hooks();
    return options;
}

void reset_rename_hook() { sync_packs::handlers::testing::set_rename_hook({}); }

std::shared_ptr<state::State> start_state(const fs::path& root, std::string& why) {
    return state_test::start_state(launcher_options(root), why);
}

void stop_state(std::shared_ptr<state::State>& state) {
    state_test::stop_state(state);
    reset_rename_hook();
}

// Runs `body` on a State of its own (the layout before the operation), then lets it go.
void with_state(const fs::path& root, const std::function<void(state::State&)>& body) {
    std::string why;
    auto state = start_state(root, why);
    if (!state) {
        ADD_FAILURE() << why;
        return;
    }
    body(*state);
    stop_state(state);
}

void lay_out_launcher(const fs::path& root) {
    fs::create_directories(game(root) / "profiles");
    state_test::write_file(launcher(root) / "launcher_config.json",
                           "{\"custom_game_directory\": \"" + game(root).string() + "\"}");
}

model::SyncTarget saves_target(const base::Uuid& id = kTarget) {
    return {id, "saves", true, model::SyncTargetKind{model::SyncTargetKind::DirLink{model::AdoptStrategy::BackupLocal}},
            std::nullopt};
}

void make_pack(state::State& state, bool with_target) {
    auto made = state.sync_pack_manager->create_pack_with_id(kPack, "Worlds", std::nullopt, std::nullopt);
    ASSERT_TRUE(made) << made.error().message();
    if (with_target) {
        ASSERT_TRUE(state.sync_pack_manager->upsert_target(kPack, saves_target()));
    }
}

std::optional<ps::Profile> profile_named(state::State& state, const std::string& name) {
    for (auto& p : state.profile_manager->list_profiles().value_or(std::vector<ps::Profile>{}))
        if (p.name == name) return p;
    return std::nullopt;
}

// Why a sync left a target or pack undone, if it did.
std::optional<std::string> trouble_of(const Result<sync_packs::report::SyncReport>& report) {
    if (!report) return report.error().message();
    for (const auto& pack : report->packs) {
        if (pack.skipped) return "pack '" + pack.pack_name + "' skipped";
        for (const auto& target : pack.targets)
            if (target.error) return "'" + target.target_path + "': " + *target.error;
    }
    return std::nullopt;
}

std::optional<std::string> sync_profile(state::State& state, const std::string& name, const base::Uuid& pack = kPack) {
    const auto profile = profile_named(state, name);
    if (!profile) return "no profile '" + name + "'";
    return trouble_of(SyncEngine::run_for_profile(profile->id, std::vector<base::Uuid>{pack}, SyncMode::pre_launch()));
}

std::optional<std::string> failure_of(const Result<json>& answer) {
    if (!answer) return answer.error().message();
    return std::nullopt;
}

// ---- what the checks look at ----

std::string tree_text(const fs::path& folder, const std::string& indent) {
    std::map<std::string, std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).string();
        if (it->is_symlink()) lines[rel] = "link";
        else if (it->is_regular_file()) {
            const std::string bytes = state_test::read_file(it->path());
            lines[rel] = std::to_string(bytes.size()) + " " + utils::hash_utils::calculate_sha1_from_bytes(bytes);
        }
    }
    std::string out;
    for (const auto& [rel, line] : lines) out += indent + rel + " " + line + "\n";
    return out;
}

// The profile's "saves" in words: a link to the master, a folder with its files, or nothing.
std::string saves_text(const fs::path& root, const std::string& name) {
    const fs::path place = instance(root, name) / "saves";
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) return "  saves: none\n";
    if (S_ISLNK(st.st_mode)) {
        std::error_code ea, eb;
        const fs::path to = fs::canonical(place, ea);
        const bool to_master = !ea && to == fs::canonical(master(root), eb) && !eb;
        return std::string("  saves: a link") + (to_master ? " to the master" : " elsewhere") + "\n";
    }
    return "  saves: a folder\n" + tree_text(place, "    ");
}

std::string profiles_text(state::State& state, const fs::path& root) {
    std::string out;
    for (const auto& name : {std::string("A"), std::string("B")}) {
        const auto p = profile_named(state, name);
        if (!p) continue;
        out += "profile " + name + ", packs:";
        for (const auto& id : p->sync_pack_ids) out += " " + id.to_string();
        out += "\n" + saves_text(root, name);
        for (const auto& e : fs::directory_iterator(instance(root, name)))
            if (e.path().filename().string().starts_with("saves.local-")) out += "  a backup folder of saves\n";
    }
    return out;
}

// The items in the trash category (an entry the trash made but a cut left empty holds none).
std::size_t trashed(const fs::path& root, const std::string& category) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(game(root) / "trash" / category, ec); !ec && it != fs::directory_iterator(); ++it)
        for (const auto& item : fs::directory_iterator(it->path()))
            if (item.path().filename() != ".trashed_at") {
                ++n;
                break;
            }
    return n;
}

// A release crosses itself out of the record of releases under way after its last write: once
// an operation has ended, the record (read as it is on disk) names none.
std::optional<std::string> releases_still_named() {
    const fs::path file = sync_packs::releases_under_way::file();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    const json record = json::parse(state_test::read_file(file), nullptr, false);
    if (!record.is_object()) return "the record of releases under way does not read: " + file.string();
    std::string named;
    for (const auto& entry : record.value("links", json::array())) named += " " + entry.value("link", std::string("?"));
    if (named.empty()) return std::nullopt;
    return "the record of releases under way still names releases that ended:" + named;
}

// The database against the disk, for every operation.
std::vector<std::string> consistency(const fs::path& root) {
    std::vector<std::string> faults;
    auto state = state::State::try_get();
    if (!state) return {"no State after the retry"};
    if (auto named = releases_still_named()) faults.push_back(*named);
    // The snapshot the retry's changes asked for is taken now, as at an exit: one under way is
    // no leftover of a writer cut short.
    state->profile_manager->snapshot_pending_changes();
    auto& store = *state->sync_pack_manager;
    const auto packs = store.list_packs();
    if (!packs) return {"the packs do not list: " + packs.error().message()};
    std::map<base::Uuid, model::SyncPack> by_id;
    for (const auto& p : *packs) by_id.emplace(p.id, p);
    const auto profiles = state->profile_manager->list_profiles();
    if (!profiles) return {"the profiles do not list: " + profiles.error().message()};

    auto link_to_master = [&](const fs::path& place, const fs::path& wanted) -> std::optional<std::string> {
        struct stat st {};
        if (::lstat(place.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return place.string() + " is no link";
        std::error_code ec;
        const fs::path real = fs::canonical(wanted, ec);
        if (ec || fs::canonical(place, ec) != real) return place.string() + " does not lead to " + wanted.string();
        if (state->linked_folders->target_of(place) != real) return "the link " + place.string() + " is not recorded";
        return std::nullopt;
    };
    std::map<base::Uuid, std::string> paths_of;
    for (const auto& profile : *profiles) {
        paths_of[profile.id] = profile.path;
        for (const auto& id : profile.sync_pack_ids) {
            const auto pack = by_id.find(id);
            if (pack == by_id.end()) {
                faults.push_back("profile '" + profile.name + "' lists the pack " + id.to_string() + ", which does not exist");
                continue;
            }
            for (const auto& target : pack->second.targets)
                if (auto fault = link_to_master(instance(root, profile.path) / target.path,
                                                *sync_packs::paths::master_path_for(id, target.path)))
                    faults.push_back("profile '" + profile.name + "': " + *fault);
        }
    }
    // An adoption row says the profile's folder is the pack's link.
    auto pool = store.pool();
    if (!pool) return {"no database"};
    auto conn = (*pool)->acquire();
    auto stmt = (*conn)->prepare("SELECT pack_id, target_path, profile_id FROM sync_pack_adoptions");
    while (stmt && stmt->step().value_or(false)) {
        const auto pack = base::Uuid::parse(stmt->column_text(0));
        const std::string target = stmt->column_text(1);
        const auto profile = base::Uuid::parse(stmt->column_text(2));
        if (!pack || !by_id.contains(*pack) || !profile || !paths_of.contains(*profile)) {
            faults.push_back("an adoption row of a pack or profile that does not exist");
            continue;
        }
        if (auto fault = link_to_master(instance(root, paths_of[*profile]) / target,
                                        *sync_packs::paths::master_path_for(*pack, target)))
            faults.push_back("an adoption row without its link: " + *fault);
    }
    for (const auto& e : fs::directory_iterator(game(root) / "sync_packs")) {
        const auto id = base::Uuid::parse(e.path().filename().string());
        if (id && e.is_directory() && !by_id.contains(*id)) faults.push_back("the folder of a deleted pack stays: " + e.path().string());
    }
    // The record of links lists only links that lead where it says.
    for (const auto& target : state->linked_folders->targets()) {
        std::error_code ec;
        if (!fs::is_directory(target, ec)) faults.push_back("a recorded link leads to a folder that is gone: " + target.string());
    }
    const json record = json::parse(state_test::read_file(state->linked_folders->path()), nullptr, false);
    if (record.is_object() && record.contains("links"))
        for (const auto& entry : record.at("links")) {
            const fs::path place = entry.value("link", std::string());
            const auto target = state->linked_folders->target_of(place);
            if (!target) continue;  // dropped as the record was read
            struct stat st {};
            std::error_code ec;
            if (::lstat(place.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || fs::canonical(place, ec) != *target)
                faults.push_back("a record of a link that is not there: " + place.string());
        }
    // No leftover of a writer cut short, anywhere but in the trash.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(launcher(root), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == "trash" && it.depth() == 1) {
            it.disable_recursion_pending();
            continue;
        }
        if (sync_packs::paths::is_temp_sibling_name(name) || utils::file_utils::is_atomic_temp_name(name))
            faults.push_back("a leftover stays: " + it->path().string());
    }
    return faults;
}

// The operation's step, bound to a new State on the launcher's folder. A step that ended, in
// the uncut child as in the retry, has crossed each of its releases out of the record (the
// next start would cross out one it left, so only here does a forgotten one show).
crash_cut::Started bind(const fs::path& root, const std::function<std::optional<std::string>(state::State&)>& step,
                        const std::function<void()>& before = {}) {
    if (before) before();
    return state_test::bind_state(
        launcher_options(root),
        [step](state::State& state) -> std::optional<std::string> {
            if (auto failed = step(state)) return failed;
            return releases_still_named();
        },
        reset_rename_hook);
}

// ---- the operations ----

// "A" adopted its worlds into the pack's master and links to it; "B" (when asked) links too.
void lay_out_linked(const fs::path& root, bool with_b) {
    lay_out_launcher(root);
    write_worlds(instance(root, "A") / "saves");
    with_state(root, [&](state::State& state) {
        make_pack(state, true);
        sync_test::new_profile(state, "A", {kPack});
        if (with_b) sync_test::new_profile(state, "B", {kPack});
        ASSERT_EQ(sync_profile(state, "A"), std::nullopt);
        if (with_b) {
            ASSERT_EQ(sync_profile(state, "B"), std::nullopt);
        }
    });
}

// "A" keeps its worlds in a folder of its own and lists the pack (with its target or without).
void lay_out_unlinked(const fs::path& root, bool with_target) {
    lay_out_launcher(root);
    write_worlds(instance(root, "A") / "saves");
    with_state(root, [&](state::State& state) {
        make_pack(state, with_target);
        sync_test::new_profile(state, "A", {kPack});
    });
}

// An operation on the launcher's folder whose player's files are below `player_files`, with
// the common checks.
crash_cut::Operation operation(std::string name, const fs::path& player_files) {
    crash_cut::Operation op;
    op.name = std::move(name);
    op.player_files = {player_files};
    op.launcher_folders = {"launcher"};
    op.uncounted = {"launcher/meta/backups/db"};
    op.check = consistency;
    return op;
}

const fs::path kMasterFiles = fs::path("launcher/game/sync_packs") / kPack.to_string() / "master";
const fs::path kInstanceFiles = "launcher/game/profiles/A/saves";

// "C" lists another pack and links to its master: an entry of the record of links that no
// operation here touches.
void lay_out_bystander(const fs::path& root) {
    write_worlds(instance(root, "C") / "saves");
    with_state(root, [&](state::State& state) {
        auto made = state.sync_pack_manager->create_pack_with_id(kOtherPack, "Other worlds", std::nullopt, std::nullopt);
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(state.sync_pack_manager->upsert_target(kOtherPack, saves_target(kOtherTarget)));
        sync_test::new_profile(state, "C", {kOtherPack});
        ASSERT_EQ(sync_profile(state, "C", kOtherPack), std::nullopt);
    });
}

// The bystander's entry, read from the record of links as it is on disk: a record rewritten in
// place and cut short loses it, though the operation never meant to touch it.
std::vector<std::string> bystander_kept(const fs::path& root) {
    const fs::path link = instance(root, "C") / "saves";
    const json record = json::parse(state_test::read_file(launcher(root) / "linked_folders.json"), nullptr, false);
    if (!record.is_object() || !record.contains("links") || !record.at("links").is_array())
        return {"the record of links does not read"};
    std::error_code ec;
    const fs::path master_of_c = fs::canonical(game(root) / "sync_packs" / kOtherPack.to_string() / "master" / "saves", ec);
    for (const auto& entry : record.at("links"))
        if (entry.is_object() && fs::path(entry.value("link", std::string())).lexically_normal() == link.lexically_normal()) {
            if (fs::canonical(link, ec) != master_of_c || ec) return {"C's link no longer leads to its pack's master"};
            return {};
        }
    return {"the record of links lost C's link, which the operation does not touch: " + link.string()};
}

crash_cut::Operation kept_copy_release() {
    crash_cut::Operation op = operation("sync-kept-copy-release", kMasterFiles);
    op.prepare = [](const fs::path& root) {
        lay_out_linked(root, false);
        lay_out_bystander(root);
    };
    op.check = [](const fs::path& root) {
        auto faults = consistency(root);
        for (auto& fault : bystander_kept(root)) faults.push_back(std::move(fault));
        return faults;
    };
    op.start = [](const fs::path& root) {
        return bind(root, [](state::State& state) -> std::optional<std::string> {
            const auto a = profile_named(state, "A");
            if (!a) return "no profile A";
            return failure_of(commands::sync_pack_command::set_profile_sync_packs(
                json{{"params", {{"profile_id", a->id.to_string()}, {"pack_ids", json::array()}, {"detach_mode", "keep_copy"}}}}));
        });
    };
    op.outcome = [](const fs::path& root) {
        auto state = state::State::try_get();
        if (!state) return std::string();
        return profiles_text(*state, root) + "master:\n" + tree_text(master(root), "  ");
    };
    return op;
}

crash_cut::Operation pack_deletion() {
    crash_cut::Operation op = operation("sync-pack-deletion", kMasterFiles);
    op.prepare = [](const fs::path& root) { lay_out_linked(root, true); };
    op.start = [](const fs::path& root) {
        return bind(root, [](state::State& state) -> std::optional<std::string> {
            // What a player does again after a crash: delete the pack, unless it is gone from
            // the list already (its folder is then the start's to sweep).
            const auto pack = state.sync_pack_manager->get_pack(kPack);
            if (!pack) return pack.error().message();
            if (!*pack) return std::nullopt;
            return failure_of(commands::sync_pack_command::delete_sync_pack(
                json{{"params", {{"pack_id", kPack.to_string()}, {"detach_mode", "keep_copy"}}}}));
        });
    };
    op.outcome = [](const fs::path& root) {
        auto state = state::State::try_get();
        if (!state) return std::string();
        auto pack = state->sync_pack_manager->get_pack(kPack);
        return profiles_text(*state, root) + "pack " + (pack && *pack ? "stays" : "deleted") + ", its folder " +
               (fs::exists(pack_folder(root)) ? "stays" : "gone") + ", " + std::to_string(trashed(root, "sync_packs")) +
               " pack folder(s) in the trash\n";
    };
    return op;
}

// A's and B's links into the pack's folder, which no profile lists any more (the subscriptions
// went without a release, as with a reset database): the deletion finds them in the record of
// the launcher's links or, with that record garbled too, by its look through the profiles'
// folders alone, and releases each by a copy made beside it and swapped for it. A kill leaves
// the part of a copy, or the link moved aside, beside a link no subscription names.
crash_cut::Operation unlisted_links_deletion(bool record_garbled) {
    crash_cut::Operation op = pack_deletion();
    op.name = record_garbled ? "sync-deletion-of-links-only-the-look-finds" : "sync-deletion-of-links-only-recorded";
    op.prepare = [record_garbled](const fs::path& root) {
        lay_out_linked(root, true);
        with_state(root, [&](state::State& state) {
            for (const std::string name : {"A", "B"}) {
                const auto profile = profile_named(state, name);
                ASSERT_TRUE(profile) << name;
                ASSERT_TRUE(state.profile_manager->set_profile_sync_packs(profile->id, {}));
            }
        });
        if (record_garbled) state_test::write_file(launcher(root) / "linked_folders.json", "{\"links\": [{\"link\": ");
    };
    return op;
}

crash_cut::Operation seed_then_first_sync() {
    crash_cut::Operation op = operation("sync-seed", kInstanceFiles);
    op.prepare = [](const fs::path& root) { lay_out_unlinked(root, false); };
    op.start = [](const fs::path& root) {
        return bind(root, [root](state::State& state) -> std::optional<std::string> {
            // The target seeded from A's own worlds (unless the pack shows it already: the
            // seed then finds A's folder linked to the master), then A's first sync.
            const auto pack = state.sync_pack_manager->require_pack(kPack);
            if (!pack) return pack.error().message();
            if (!pack->targets.empty()) return sync_profile(state, "A");
            const json params = {{"pack_id", kPack.to_string()},
                                 {"target_id", kTarget.to_string()},
                                 {"path", "saves"},
                                 {"kind", {{"type", "dir_link"}, {"adopt", "backup_local"}}},
                                 {"seed_from", (instance(root, "A") / "saves").string()}};
            if (auto failed = failure_of(commands::sync_pack_command::add_sync_pack_target(json{{"params", params}})))
                return failed;
            return sync_profile(state, "A");
        });
    };
    op.outcome = [](const fs::path& root) {
        auto state = state::State::try_get();
        if (!state) return std::string();
        return profiles_text(*state, root) + "master:\n" + tree_text(master(root), "  ") +
               std::to_string(trashed(root, "sync")) + " local cop(y/ies) in the trash\n";
    };
    return op;
}

// Renames between the instances and the sync packs' folder fail as across file systems.
void cross_device_renames(const fs::path& root) {
    const std::string profiles = (game(root) / "profiles").string();
    const std::string packs = (game(root) / "sync_packs").string();
    sync_packs::handlers::testing::set_rename_hook([profiles, packs](const fs::path& from, const fs::path& to) {
        const bool a = from.string().starts_with(profiles) || to.string().starts_with(profiles);
        const bool b = from.string().starts_with(packs) || to.string().starts_with(packs);
        if (a && b) return std::make_error_code(std::errc::cross_device_link);
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    });
}

crash_cut::Operation adoption_across_file_systems() {
    crash_cut::Operation op = operation("sync-adoption-across-file-systems", kInstanceFiles);
    op.prepare = [](const fs::path& root) { lay_out_unlinked(root, true); };
    op.start = [](const fs::path& root) {
        return bind(root, [](state::State& state) { return sync_profile(state, "A"); },
                    [root] { cross_device_renames(root); });
    };
    // The trash is left out: a move cut between its whole copy and the original's removal
    // leaves two same copies, and the retry puts the instance's in the trash.
    op.outcome = [](const fs::path& root) {
        auto state = state::State::try_get();
        if (!state) return std::string();
        return profiles_text(*state, root) + "master:\n" + tree_text(master(root), "  ");
    };
    return op;
}

// A pack made with its folder and the folder's mark ("create it unless it is there" is the
// retry). A cut inside the mark's atomic write leaves its temporary in the pack's folder, which
// the next start must take away like every other writer's.
crash_cut::Operation pack_creation() {
    crash_cut::Operation op = operation("sync-pack-creation", kInstanceFiles);
    op.prepare = [](const fs::path& root) {
        lay_out_launcher(root);
        write_worlds(instance(root, "A") / "saves");
        with_state(root, [&](state::State& state) { sync_test::new_profile(state, "A", {}); });
    };
    op.start = [](const fs::path& root) {
        return bind(root, [](state::State& state) -> std::optional<std::string> {
            const auto pack = state.sync_pack_manager->get_pack(kPack);
            if (!pack) return pack.error().message();
            if (*pack) return std::nullopt;
            auto made = state.sync_pack_manager->create_pack_with_id(kPack, "Worlds", std::nullopt, std::nullopt);
            if (!made) return made.error().message();
            return std::nullopt;
        });
    };
    op.outcome = [](const fs::path& root) {
        auto state = state::State::try_get();
        if (!state) return std::string();
        auto pack = state->sync_pack_manager->get_pack(kPack);
        // A cut before the folder was made leaves the pack without one until it is used; a
        // folder there is marked as this launcher folder's.
        const auto marker = state::launcher_identity::read_marker(pack_folder(root));
        const bool own = marker && state::launcher_identity::parse_marker(*marker) == state->identity.id;
        const bool made = fs::exists(fs::symlink_status(pack_folder(root)));
        return profiles_text(*state, root) + "pack " + (pack && *pack ? "stays" : "missing") + ", its folder " +
               (!made || own ? "(where made) marked as this launcher folder's" : "not marked as this launcher folder's") +
               "\n";
    };
    return op;
}

void expect_cut(const crash_cut::Report& report) {
    EXPECT_GT(report.writes, 20u) << "the operation's writes were not counted";
    std::size_t killed = 0;
    for (const auto& run : report.runs) killed += run.killed;
    EXPECT_GE(4 * killed, 3 * (report.runs.size() - 1)) << "most cut points must cut";
}

TEST(SyncReleaseCut, Child) {
    if (!crash_cut::child_main(kept_copy_release())) GTEST_SKIP() << "runs only as a child of SyncReleaseCut.Cuts";
}
// Every write is a cut point: the record of links is written by a few of them only.
TEST(SyncReleaseCut, Cuts) {
    const auto report = crash_cut::run_cuts(kept_copy_release(), {.child_test = "SyncReleaseCut.Child", .cuts = 500});
    expect_cut(report);
    EXPECT_EQ(report.runs.size(), report.writes + 1) << "every write a cut point";
}

TEST(SyncDeletionCut, Child) {
    if (!crash_cut::child_main(pack_deletion())) GTEST_SKIP() << "runs only as a child of SyncDeletionCut.Cuts";
}
// More cut points than the others: between the rows' removal and the folder's move to the
// trash lie only three of its writes.
TEST(SyncDeletionCut, Cuts) {
    expect_cut(crash_cut::run_cuts(pack_deletion(), {.child_test = "SyncDeletionCut.Child", .cuts = 30}));
}

TEST(SyncUnlistedLinksCut, RecordChild) {
    if (!crash_cut::child_main(unlisted_links_deletion(false))) GTEST_SKIP() << "runs only as a child of SyncUnlistedLinksCut.Cuts";
}
TEST(SyncUnlistedLinksCut, LookChild) {
    if (!crash_cut::child_main(unlisted_links_deletion(true))) GTEST_SKIP() << "runs only as a child of SyncUnlistedLinksCut.Cuts";
}
// Most writes are the two copies' (each file of the worlds a cut point or more), so most cuts
// land in a release: what it leaves beside a link no profile lists goes at the next start.
TEST(SyncUnlistedLinksCut, Cuts) {
    struct Case {
        bool record_garbled;
        std::string child;
    };
    for (const auto& c : {Case{false, "SyncUnlistedLinksCut.RecordChild"}, Case{true, "SyncUnlistedLinksCut.LookChild"}}) {
        SCOPED_TRACE(c.child);
        expect_cut(crash_cut::run_cuts(unlisted_links_deletion(c.record_garbled), {.child_test = c.child, .cuts = 30}));
    }
}

TEST(SyncSeedCut, Child) {
    if (!crash_cut::child_main(seed_then_first_sync())) GTEST_SKIP() << "runs only as a child of SyncSeedCut.Cuts";
}
TEST(SyncSeedCut, Cuts) { expect_cut(crash_cut::run_cuts(seed_then_first_sync(), {.child_test = "SyncSeedCut.Child"})); }

TEST(SyncAdoptionCut, Child) {
    if (!crash_cut::child_main(adoption_across_file_systems())) GTEST_SKIP() << "runs only as a child of SyncAdoptionCut.Cuts";
}
TEST(SyncAdoptionCut, Cuts) {
    expect_cut(crash_cut::run_cuts(adoption_across_file_systems(), {.child_test = "SyncAdoptionCut.Child"}));
}

TEST(SyncPackCreationCut, Child) {
    if (!crash_cut::child_main(pack_creation())) GTEST_SKIP() << "runs only as a child of SyncPackCreationCut.Cuts";
}
// Every write is a cut point: the mark's temporary lives for two of them only.
TEST(SyncPackCreationCut, Cuts) {
    const auto report = crash_cut::run_cuts(pack_creation(), {.child_test = "SyncPackCreationCut.Child", .cuts = 200});
    EXPECT_GE(report.writes, 8u) << "the operation's writes were not counted";
    ASSERT_EQ(report.runs.size(), report.writes + 1);
    for (const auto& run : report.runs)
        if (run.cut_at != 0) {
            EXPECT_TRUE(run.killed) << "cut point " << run.cut_at;
        }
}

}  // namespace sync_cut
}  // namespace
