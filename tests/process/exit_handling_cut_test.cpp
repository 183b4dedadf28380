// The handling of a game's end killed at its N-th file-system write, for every N, then a new
// start (support/crash_cut.hpp). The game, a shell that waits to be released, changed the
// player's settings while it ran and fails as it ends (exit code 3); its end is handled by the
// launcher that started it, which is killed part way. The next start finishes what the kill
// left, once: the play time is the session's (its recorded start to its recorded end), the
// session ended as a failure with the game's exit code, the account's settings hold what the
// player set, the process file is empty; the end state is the uncut run's. The game itself
// writes nothing in the launcher's folders (it inherits the write counter): every cut falls
// after its exit, which only the launcher that started it could read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "state/processes/process_state.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "support/crash_cut.hpp"
#include "support/started_state.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "utils/instant.hpp"
#include "utils/log_archive.hpp"
#include "utils/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace ps = state::profile_state;

constexpr std::string_view kBefore = "version:3465\nfov:0.0\nkey_key.jump:key.keyboard.space\n";
constexpr std::string_view kSet = "version:3465\nfov:0.75\nkey_key.jump:key.keyboard.j\n";

fs::path launcher(const fs::path& root) { return root / "launcher"; }
fs::path game_folder(const fs::path& root) { return launcher(root) / "game"; }
fs::path instance(const fs::path& root) { return game_folder(root) / "profiles" / "Played"; }
// Outside the launcher's folders: releasing the game is no write of the launcher's.
fs::path release_file(const fs::path& root) { return root / "signal" / "release"; }
fs::path started_mark(const fs::path& root) { return root / "signal" / "game-started"; }

state::InitOptions options_of(const fs::path& root) {
    state::InitOptions options;
    options.root = launcher(root);
    options.sync_hooks = sync_packs::engine::state_hooks();
    return options;
}

// The one session of the run, from its folder in the log archive.
std::optional<Json> session_record() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(utils::log_archive::archive_root(), ec)) {
        const fs::path file = entry.path() / "session.json";
        if (fs::exists(file)) return Json::parse(state_test::read_file(file), nullptr, false);
    }
    return std::nullopt;
}

// What a start finds on the disk before it begins, of the game's exit handling: whether the
// game's record is in the process file, whether it holds the game's end, and whether anything
// else of the handling is there already (the play time's count, the session's end).
struct FoundAtStart {
    bool record = false;
    bool end = false;
    bool other_effects = false;
};
FoundAtStart g_found;

FoundAtStart found_on_disk(const fs::path& root) {
    FoundAtStart found;
    const auto records = Json::parse(state_test::read_file(launcher(root) / "processes.json"), nullptr, false);
    if (records.is_array() && !records.empty()) {
        found.record = true;
        found.end = records[0].contains("ended");
    }
    if (const auto session = session_record(); session && !session->is_discarded() && session->contains("end_time"))
        found.other_effects = true;
    if (auto db = utils::sqlite::Connection::open(launcher(root) / "meta" / "app.db", utils::sqlite::Connection::Mode::ReadWrite)) {
        auto counted = db->query_int64("SELECT count(*) FROM app_meta WHERE key LIKE 'session_playtime:%'");
        if (counted && counted->value_or(0) > 0) found.other_effects = true;
    }
    return found;
}

std::optional<ps::Profile> played_profile(state::State& state) {
    auto profiles = state.profile_manager->list_profiles();
    if (!profiles) return std::nullopt;
    for (const auto& p : *profiles)
        if (p.name == "Played") return p;
    return std::nullopt;
}

std::int64_t whole_seconds(const utils::Instant& from, const utils::Instant& to) {
    return to.seconds - from.seconds - (to.nanos < from.nanos ? 1 : 0);
}

crash_cut::Operation exit_handling() {
    crash_cut::Operation op;
    op.name = "exit-handling";
    op.launcher_folders = {"launcher", utils::log_archive::archive_root()};
    op.uncounted = {"launcher/meta/backups/db", "launcher/game/backups/db"};
    op.prepare = [](const fs::path& root) {
        std::error_code ec;
        fs::remove_all(utils::log_archive::archive_root(), ec);
        fs::create_directories(utils::log_archive::archive_root());
        fs::create_directories(release_file(root).parent_path());
        fs::create_directories(game_folder(root) / "profiles");
        state_test::write_file(launcher(root) / "launcher_config.json",
                               "{\"custom_game_directory\": \"" + game_folder(root).string() + "\"}");
        std::string why;
        auto state = state_test::start_state(options_of(root), why);
        ASSERT_TRUE(state) << why;
        ps::Profile p;
        p.name = "Played";
        p.path = "Played";
        p.game_version = "1.20.1";
        p.loader = ps::ModLoader::Vanilla;
        ASSERT_TRUE(state->profile_manager->create_profile(p));
        // The account's settings before the session, as the last launch left them.
        state_test::write_file(instance(root) / "options.txt", std::string(kBefore));
        auto prepared = sync_packs::engine::SyncEngine::prepare_for_launch(p, std::nullopt);
        ASSERT_TRUE(prepared) << prepared.error().message();
        state_test::stop_state(state);
    };
    op.start = [](const fs::path& root) {
        g_found = found_on_disk(root);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        crash_cut::Started started = state_test::bind_state(
            options_of(root), [root, ended](state::State& state) -> std::optional<std::string> {
                const auto p = played_profile(state);
                if (!p) return "no profile";
                const auto left = [&] { return !state.process_manager->get_process_metadata_by_profile(p->id).empty(); };
                const bool running = left();
                state_test::write_file(release_file(root), "1");
                // A game whose end this start handled already leaves nothing to wait for. One this
                // start took back may have ended before the listener was set: its handling is over
                // once its entry is gone and the process file, written last, holds nothing.
                const auto handled = [&] {
                    return ended->load() ||
                           (!left() && state_test::read_file(launcher(root) / "processes.json") == "[]");
                };
                if (running && !state_test::eventually(handled, 60s)) return "the game's end was not handled";
                return std::nullopt;
            });
        auto state = state::State::try_get();
        if (!state) return started;
        state->process_manager->set_exit_listener([ended](const base::Uuid&) { ended->store(true); });
        if (fs::exists(started_mark(root))) return started;
        // The first start plays the session: the game runs, the player changes settings; it plays at least 1 s.
        const auto p = played_profile(*state);
        if (!p) return started;
        state::StartProcessRequest r;
        r.profile_id = p->id;
        r.command.program = "/bin/sh";
        r.command.args = {"-c", "while [ ! -e '" + release_file(root).string() + "' ]; do sleep 0.02; done; exit 3"};
        r.command.working_dir = instance(root);
        r.profile_name = p->name;
        r.minecraft_version = "1.20.1";
        r.memory_max_mb = 512;
        auto id = state->process_manager->start_process(r);
        if (!id) return started;
        state_test::write_file(started_mark(root), id->to_string());
        state_test::write_file(instance(root) / "options.txt", std::string(kSet));
        const auto from = utils::Instant::now();
        state_test::eventually([&] { return whole_seconds(from, utils::Instant::now()) >= 1; }, 20s);
        return started;
    };
    op.check = [](const fs::path&) {
        std::vector<std::string> faults;
        auto state = state::State::try_get();
        if (!state) return std::vector<std::string>{"no State"};
        const auto p = played_profile(*state);
        const auto session = session_record();
        if (!p || !session || session->is_discarded()) return std::vector<std::string>{"no profile or no session"};
        if (!session->contains("end_time")) return std::vector<std::string>{"the session has no end"};
        const auto start = utils::parse_rfc3339((*session)["start_time"].get<std::string>());
        const auto end = utils::parse_rfc3339((*session)["end_time"].get<std::string>());
        if (!start || !end) return std::vector<std::string>{"the session's times cannot be read"};
        const std::int64_t expected = whole_seconds(*start, *end);
        const bool known = !g_found.record || g_found.end;
        // A game that ended unseen (see below) ends at its last sign of life: this one left none
        // after its start.
        if (known && expected < 1)
            faults.push_back("the session ended before the game did: " + std::to_string(expected) + " s");
        const auto stored = state->profile_manager->get_profile(p->id);
        if (!stored || static_cast<std::int64_t>(stored->playtime_seconds) != expected)
            faults.push_back("play time " + std::to_string(stored ? stored->playtime_seconds : 0) + " s, the session " +
                             std::to_string(expected) + " s");
        // How the game ended (its exit code) only the launcher that started it could read. Once
        // anything of its handling is on disk, its end is there first, and the session ends as
        // the game did: a failure with its code. A cut before that (the record without its end
        // and nothing else written) leaves the next start a game that ended unseen: no code, and
        // no crash report, so no failure.
        if (g_found.record && !g_found.end && g_found.other_effects)
            faults.push_back("the handling wrote to the disk before the game's end was recorded");
        const Json want_success = !known;
        const Json want_code = known ? Json(3) : Json(nullptr);
        if ((*session)["success"] != want_success || session->value("exit_code", Json()) != want_code)
            faults.push_back("the session ended with success " + (*session)["success"].dump() + ", exit code " +
                             session->value("exit_code", Json()).dump() + "; the game ended with code 3" +
                             (known ? "" : ", which the kill left no start to know"));
        return faults;
    };
    op.outcome = [](const fs::path& root) {
        namespace ap = sync_packs::account_pack;
        const auto session = session_record();
        const bool ended = session && !session->is_discarded() && session->contains("end_time");
        // (How it ended, and its play time, the check judges, by what the cut left.)
        return std::string("session ") + (ended ? "ended" : "open") + "\nprocess file " +
               state_test::read_file(launcher(root) / "processes.json") + "\naccount's options " +
               state_test::read_file(ap::account_dir(ap::account_key(std::nullopt)) / "options.txt") +
               "profile's options " + state_test::read_file(instance(root) / "options.txt");
    };
    return op;
}

TEST(ExitHandlingCut, Child) {
    if (!crash_cut::child_main(exit_handling())) GTEST_SKIP() << "runs only as a child of ExitHandlingCut.Cuts";
}

// Every write of the exit handling a cut point.
TEST(ExitHandlingCut, EveryCutThenAStartEndsAsTheUncutRun) {
    const auto report = crash_cut::run_cuts(exit_handling(), {.child_test = "ExitHandlingCut.Child", .cuts = 200});
    EXPECT_GE(report.writes, 5u) << "the exit handling's writes were not counted";
    EXPECT_EQ(report.runs.size(), report.writes + 1) << "every write a cut point";
}

}  // namespace
