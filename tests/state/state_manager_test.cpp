/*
 * Tests how the process-wide State starts, is waited for and ends. Init first publishes the State
 * (phase 1) and then runs named steps on it (phase 2); a step's error ends the start, yet the
 * published State stays and passes the same error to those who wait on it. Tests steer this
 * through InitOptions, whose before_step hook sees a step's name before the step runs and can fail
 * it. Because the State is shared, tests that start one reset it before and after, and must drop
 * their own references for it to really end. The last tests cover the database reset decision and
 * the skin reconcile.
 */
#include "state/state_manager.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "config/config.hpp"
#include "fakes/lock_holder.hpp"
#include "fakes/recording_sink.hpp"
#include "state_test_support.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::State;
using state_test::ScopedCapture;
using state_test::TempDir;

// Resets on both sides, so a test neither inherits a State nor leaves one behind. Declare it
// first: locals are destroyed in reverse order, so its destructor then runs after the test's own
// pointers to the State are gone.
struct FreshState {
    FreshState() { state::testing::reset_state(); }
    ~FreshState() { state::testing::reset_state(); }
};

TEST(State, PhaseTwoRunsItsStepsInOrderAndLogsEachReadyStep) {
    FreshState fresh;
    TempDir root;
    ScopedCapture log;
    std::vector<std::string> order;
    state::InitOptions options;
    options.root = root.path();
    // Returning an empty success lets the step go on, so the hook records the order without
    // changing the start.
    options.before_step = [&](std::string_view name) -> Result<void> {
        order.emplace_back(name);
        return {};
    };
    auto s = State::init(nullptr, options);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(order, (std::vector<std::string>{"ConfigManager", "Database", "ContentCacheManager", "DiscordManager",
                                               "TandelVersionManager", "TandelPackManager", "ProfileManager",
                                               "SyncPackManager", "ProcessManager", "TokenHandback", "SkinManager",
                                               "ActiveSkinManager", "SkinReconcile"}));
    // These are nine of the thirteen steps above; nothing is asserted about a ready line for the
    // other four.
    for (const char* name : {"ConfigManager", "ContentCacheManager", "TandelVersionManager", "TandelPackManager",
                             "ProfileManager", "SyncPackManager", "ProcessManager", "SkinManager", "ActiveSkinManager"})
    {
        int n = 0;
        // The match is anchored at the start of the message. A plain search for "SkinManager ready
        // (" would also find "ActiveSkinManager ready (" and count two.
        for (const auto& m : log->messages(tandel_logging::Level::Info))
            if (m.rfind(std::string(name) + " ready (", 0) == 0) ++n;
        EXPECT_EQ(n, 1) << name;
    }
    // No settings file was written beforehand, so these are the defaults, and the start then
    // leaves a launcher_config.json in the root.
    EXPECT_TRUE(log->has("Launcher config: experimental=false, discord=true, concurrent_downloads=5"));
    EXPECT_TRUE(log->has("State ready in "));
    EXPECT_TRUE(fs::exists(root / "launcher_config.json"));
    EXPECT_TRUE(fs::exists(root / "meta" / "app.db"));
    EXPECT_EQ(State::get(), *s);
    EXPECT_TRUE((*s)->wait_ready().has_value());
    EXPECT_TRUE((*s)->discord_manager->is_enabled());
    EXPECT_NE(state::db::pool_of((*s)->db), nullptr);
    EXPECT_EQ((*s)->io_semaphore->available_permits(), 10u);
}

TEST(State, TheFirstFailingStepEndsPhaseTwoWithItsError) {
    FreshState fresh;
    TempDir root;
    ScopedCapture log;
    state::InitOptions options;
    options.root = root.path();
    // The hook's error stands in for a failure of the step itself: TandelPackManager never begins,
    // so the last ready line belongs to the step before it, TandelVersionManager.
    options.before_step = [](std::string_view name) -> Result<void> {
        if (name == "TandelPackManager") return Err(AppError::other("pack catalogue broken"));
        return {};
    };
    auto s = State::init(nullptr, options);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "Other error: pack catalogue broken");
    EXPECT_TRUE(log->has("TandelVersionManager ready ("));
    EXPECT_FALSE(log->has("TandelPackManager ready"));
    EXPECT_FALSE(log->has("ProfileManager ready"));
    EXPECT_FALSE(log->has("State ready in"));
    auto published = State::try_get();
    ASSERT_NE(published, nullptr);  // phase 1 stays published
    // The wait returns the stored error instead of blocking, so code that took the State from
    // phase 1 learns why the start ended.
    auto waited = published->wait_ready();
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().message(), "Other error: pack catalogue broken");
}

TEST(State, ReadyStepLogsTheDurationOnTheGivenClock) {
    utils::ManualClock clock;
    ScopedCapture log;
    // The body moves the manual clock by 1500 ms while it runs, so the logged duration is exact
    // and the test spends no real time on it.
    auto ok = state::ready_step("X", [&]() -> Result<void> {
        clock.advance(1500ms);
        return {};
    }, clock);
    EXPECT_TRUE(ok.has_value());
    EXPECT_EQ(log->count("X ready (1500ms)"), 1);
}

TEST(State, GetWaitsWarnsEveryTenAttemptsAndEveryWaiterGetsTheOneState) {
    FreshState fresh;
    TempDir root;
    utils::ManualClock clock;
    ScopedCapture log;
    constexpr std::size_t kWaiters = 100;
    // The vector has its full size before the threads start, so each thread writes its own slot
    // and needs no lock. The counter is shared by all of them and is therefore atomic.
    std::vector<std::shared_ptr<State>> got(kWaiters);
    std::vector<std::thread> waiters;
    std::atomic<std::size_t> returned{0};
    for (std::size_t i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, i] {
            got[i] = State::get(clock);
            ++returned;
        });
    // Time moves in 100 ms steps until every waiter has warned after its 20th attempt.
    const std::string after10 = "Still waiting for state initialization in State::get() after 10 attempts...";
    const std::string after20 = "Still waiting for state initialization in State::get() after 20 attempts...";
    // Time moves once the waiters are asked for as sleepers; moving it earlier could pass by a
    // thread that is not asleep yet. The guard ends the loop after 10000 rounds, so a missing
    // warning shows up as a failed count below and not as a hang.
    for (int guard = 0; log->count(after20) < static_cast<int>(kWaiters) && guard < 10000; ++guard) {
        clock.wait_for_sleepers(kWaiters, 100ms);
        clock.advance(100ms);
    }
    // Exactly 100 means one warning from each waiter at attempt 20, and likewise at attempt 10;
    // attempt 1 stays silent.
    EXPECT_EQ(log->count(after20), 100);
    EXPECT_EQ(log->count(after10), 100);
    EXPECT_EQ(log->count("Still waiting for state initialization in State::get() after 1 attempts..."), 0);

    state::InitOptions options;
    options.root = root.path();
    auto s = State::init(nullptr, options);
    ASSERT_TRUE(s.has_value());
    // Waiters now return at different moments, so waiting for all 100 sleepers would no longer
    // work. The loop keeps moving the clock and sleeps 1 ms of real time to let the threads run.
    for (int guard = 0; returned < kWaiters && guard < 1000; ++guard) {
        clock.advance(100ms);
        std::this_thread::sleep_for(1ms);
    }
    // Joining comes before the slots are read, which makes the threads' writes visible here.
    for (auto& t : waiters) t.join();
    for (const auto& g : got) EXPECT_EQ(g, *s);
}

TEST(State, AFailedPhaseOnePublishesNothingAndRunsAgainNextTime) {
    FreshState fresh;
    TempDir dir;
    const auto root = dir / "root";
    // A regular file sits at the root's path, so the launcher cannot make its folders below it and
    // phase 1 fails with an Io error.
    state_test::write_file(root, "a file where the launcher root should be");
    state::InitOptions options;
    options.root = root;
    auto first = State::init(nullptr, options);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind(), ErrorKind::Io);
    EXPECT_EQ(State::try_get(), nullptr);

    fs::remove(root);
    // The capture begins after the failed attempt, so the line checked below can come only from
    // the second init, which shows that phase 1 really ran again.
    ScopedCapture log;
    auto second = State::init(nullptr, options);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_TRUE(log->has("Successfully initialized EventState."));
}

// The State locks every game folder its start-up sweeps and recoveries work in: the standard
// one ("meta" in the root) and the custom game directory its settings name. One that another
// launcher folder's launcher holds (a flock on the folder, as this launcher takes it) fails the
// start naming it, and nothing there or in its profiles is touched; once let go, the start
// takes it and holds it.
TEST(State, AGameFolderAnotherLauncherHoldsFailsTheStartAndNothingThereIsTouched) {
    struct Case {
        const char* name;
        bool custom;  // the settings name a custom game directory, which the other holds
    };
    for (const Case c : {Case{"the standard game-data folder", false}, Case{"the custom game directory", true}}) {
        SCOPED_TRACE(c.name);
        FreshState fresh;
        TempDir dir;
        const fs::path root = dir / "root";
        // The two layouts differ: a custom directory holds its profiles inside itself
        // ("games/profiles"), while the standard one keeps them beside it ("root/meta" and
        // "root/profiles"). That is why the profiles are compared separately from the game folder.
        const fs::path game = c.custom ? dir / "games" : root / "meta";
        const fs::path profiles = c.custom ? game / "profiles" : root / "profiles";
        if (c.custom)
            state_test::write_file(root / "launcher_config.json",
                                   R"({"custom_game_directory": ")" + game.string() + R"("})");
        // What a cut-short import leaves, which a start that ran would sweep into the trash.
        fs::create_directories(profiles / ".import-0f8fad5b-d9cb-469f-a165-70867728950e");
        state_test::write_file(game / "sync_packs" / "saves" / "level.dat", "world");
        // The listing is taken after the last file of the setup and before the start, so a
        // difference can come only from the refused start.
        const std::string before = fs_fixture::tree_listing(dir.path());
        {
            // The other launcher's lock lives as long as this block; the start after the closing
            // brace finds the folder free.
            auto other = fakes::LockHolder::flock(game);
            ASSERT_TRUE(other.holding()) << other.failure();
            state::InitOptions options;
            options.root = root;
            auto refused = State::init(nullptr, options);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().message(), "Other error: Another launcher is using the folder " + game.string());
            if (c.custom) {
                EXPECT_TRUE(fs::exists(root / "launcher_config.json"));
            }
            // Nothing in the held folder or in the profiles changed; outside them the start may
            // have begun (its own root and settings).
            const std::string after = fs_fixture::tree_listing(dir.path());
            // Keeps the listing's lines below one folder, relying on lines that begin with the
            // path relative to the test folder. The slash at the end of the prefix matters:
            // "root/meta/" does not match a neighbour such as "root/metadata".
            auto lines_below = [&](const std::string& listing, const fs::path& folder) {
                std::string out, line;
                std::istringstream in(listing);
                const std::string prefix = fs::relative(folder, dir.path()).string() + "/";
                while (std::getline(in, line))
                    if (line.starts_with(prefix)) out += line + "\n";
                return out;
            };
            EXPECT_EQ(lines_below(after, game), lines_below(before, game));
            EXPECT_EQ(lines_below(after, profiles), lines_below(before, profiles));
            (void)State::try_get();
            // Drops the State that the refused start may have left published, since the next init
            // must begin anew.
            state::testing::reset_state();
            // The custom directory is kept by config and not by the State object, so it is cleared
            // separately; otherwise a later start could begin with this case's folder.
            config::update_custom_game_dir(std::nullopt);
        }
        state::InitOptions options;
        options.root = root;
        // Failing at the last step lets the earlier ones run, with the folders already locked, but
        // keeps the skin reconcile out. Init then returns an error, so the State is fetched with
        // try_get, as phase 1 stays published.
        options.before_step = [](std::string_view step) -> Result<void> {
            if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
            return {};
        };
        auto started = State::init(nullptr, options);
        auto s = State::try_get();
        ASSERT_NE(s, nullptr) << started.error().message();
        // A second holder is refused, which shows that the started State has taken the lock and
        // keeps it after its start.
        EXPECT_FALSE(fakes::LockHolder::flock(game).holding());
        // This reference must go first: a shared pointer still held here would keep the State, and
        // with it the folder lock, alive past the reset.
        s.reset();
        state::testing::reset_state();
        config::update_custom_game_dir(std::nullopt);
    }
}

TEST(State, ResetCanHelpOnlyForAnUnusableDatabaseOfThisLauncher) {
    struct Case {
        AppError error;
        bool helps;
    };
    // The kind of the error is not enough to decide. The third and fourth cases are both
    // database_unavailable, but the fourth carries the marker of a database from a newer launcher,
    // where a reset must not be offered. Errors about folders, accounts or settings give false as
    // well, since the database is not at fault.
    const std::vector<Case> cases = {
        {AppError::database_unavailable("Its database could not be opened:\n/x/app.db\nfile is not a database"), true},
        {AppError::database("disk I/O error"), true},
        {AppError::database_unavailable("Its database could not be opened:\n/x/app.db\nOther error: SQLite migration "
                                        "failed: migration 2 was previously applied but has been modified"),
         true},
        {AppError::database_unavailable(
             std::string("Its database could not be opened:\n/x/app.db\nOther error: SQLite migration failed: migration 6 ") +
             std::string(state::db::kNewerDatabaseMarker)),
         false},
        {AppError::other("Could not create the database directory /x: Not a directory"), false},
        {AppError::io_message("accounts.json unreadable"), false},
        {AppError::config("The launcher settings could not be loaded"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(state::reset_can_help(c.error), c.helps) << c.error.message();

    // The migration runner words a newer database with that marker.
    TempDir dir;
    {
        // Opening creates the migration table, and the row for version 6 then stands for a
        // migration this launcher does not know. The block closes the connection and the pool
        // before the file is opened again.
        auto pool = state::db::open(dir / "app.db", true).value();
        auto conn = pool->acquire().value();
        ASSERT_TRUE(conn->exec("INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
                               "VALUES (6, 'newer', TRUE, x'00', 1)").has_value());
    }
    // This ties the hand-written message above to the real one: if the runner's wording lost the
    // marker, reset_can_help would turn true here.
    auto newer = state::db::init_at(dir / "app.db");
    ASSERT_FALSE(newer.has_value());
    EXPECT_FALSE(state::reset_can_help(newer.error()));
}

// A capturing logger that holds the first thread logging a line with `needle` until the test
// releases it.
class GateLogger : public state_test::CaptureLogger {
public:
    explicit GateLogger(const std::string& needle) : gate(needle), needle_(needle) {}
    void log(const tandel_logging::Record& r) override {
        // The record is stored before the thread is held, so a test can already see the line while
        // the gate is closed.
        CaptureLogger::log(r);
        if (r.message.find(needle_) != std::string_view::npos) gate.hook(needle_);
    }
    state_test::Gate gate;

private:
    std::string needle_;
};

TEST(State, AStateLetGoBeforeItsSkinReconcileRunsEndsWithAllItsJobs) {
    FreshState fresh;
    TempDir root;
    auto logger = std::make_shared<GateLogger>("Starting get_active_account process");
    // The level is opened fully so that the line the gate waits for is not filtered out, whatever
    // level it is logged at.
    tandel_logging::set_max_level(tandel_logging::Level::Trace);
    tandel_logging::set_logger(logger);
    // A destructor removes the logger even when an ASSERT leaves the test early, so later tests do
    // not log into this gate.
    struct Uninstall {
        ~Uninstall() { tandel_logging::set_logger(nullptr); }
    } uninstall;
    state::InitOptions options;
    options.root = root.path();
    // A weak pointer watches the State without keeping it alive. The strong one stays in the block
    // below, so after it only the shared State and its running tasks hold references.
    std::weak_ptr<State> weak;
    {
        auto s = State::init(nullptr, options);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        weak = *s;
    }
    // The reconcile task is about to look up the active account when the State is let go.
    logger->gate.wait_reached();
    // The order matters: the task has to be held first, then the State is let go, and only then
    // may the task go on. Releasing earlier could let the lookup finish while the shared State was
    // still there.
    state::testing::reset_state();
    logger->gate.release();
    // It looks it up on its own State instead of waiting for a shared one that never comes
    // back, so it ends, the State goes with it and so do the State's periodic jobs.
    EXPECT_TRUE(state_test::background_settled());
    // Checked after the background work has settled, because a running task may itself hold the
    // State.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(logger->has("State::init - No active account, skipping skin reconcile."));
}

// Runs reconcile_skin with hand-made sources. It hands back no result to check, so each case is
// judged by three traces: how often the skin was looked up, how many events went out and what was
// logged.
TEST(State, SkinReconcile) {
    const auto player = base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
    struct Case {
        const char* name;
        Result<std::optional<state::Credentials>> account;
        std::optional<std::string> stored;  // skin already applied
        Result<utils::mc_utils::SkinData> skin;
        int lookups;
        std::size_t events;
        const char* log;
    };
    // Without an account, or with an error in finding one, the skin is never looked up. With
    // stored skin "A", a fetched "A" sends no event and a fetched "B" sends one; both log the same
    // line, so the event count is what tells them apart.
    const std::vector<Case> cases = {
        {"no account", std::optional<state::Credentials>(), std::nullopt, utils::mc_utils::SkinData{"A", "classic"},
         0, 0, "State::init - No active account, skipping skin reconcile."},
        {"account lookup error", Err(AppError::account("token expired")), std::nullopt,
         utils::mc_utils::SkinData{"A", "classic"}, 0, 0,
         "State::init - Could not get active account for skin reconcile: Account error: token expired"},
        {"skin lookup error", std::optional(state::Credentials{player, "Steve"}), std::nullopt,
         Err(AppError::request("offline")), 1, 0,
         "State::init - Startup skin reconcile failed for 0f8fad5b-d9cb-469f-a165-70867728950e: Request error: offline"},
        {"same skin", std::optional(state::Credentials{player, "Steve"}), std::string("A"),
         utils::mc_utils::SkinData{"A", "classic"}, 1, 0, "ActiveSkinManager: reconciling skin for UUID"},
        {"new skin", std::optional(state::Credentials{player, "Steve"}), std::string("A"),
         utils::mc_utils::SkinData{"B", "slim"}, 1, 1, "ActiveSkinManager: reconciling skin for UUID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        state::ActiveSkinManager skins(dir / "active_skins.json");
        // Puts the earlier skin in place through the manager itself; set returns true here because
        // the new file holds no skin for this player yet.
        if (c.stored) { ASSERT_TRUE(skins.set(player.to_string(), *c.stored, "classic", "test").value()); }
        auto sink = std::make_shared<fakes::RecordingSink>();
        state::EventState events(sink);
        int lookups = 0;
        // The first function answers for the account and the second for the skin. Both capture
        // this round's locals by reference, so the sources must not be used after the round ends.
        state::SkinReconcileSources sources{
            [&] { return c.account; },
            [&](const std::string& uuid) {
                ++lookups;
                EXPECT_EQ(uuid, player.to_string());
                return c.skin;
            },
        };
        ScopedCapture log;
        state::reconcile_skin(sources, skins, events);
        EXPECT_EQ(lookups, c.lookups);
        // A wrong count ends the test here, before the first event is read from a list that may be
        // empty.
        ASSERT_EQ(sink->size(), c.events);
        if (c.events) {
            auto json = nlohmann::json::parse(sink->events()[0].json);
            EXPECT_EQ(json["event_type"], "minecraft_skin_changed");
            // The event names the player by UUID, the same text the skin lookup received.
            EXPECT_EQ(json["target_id"], player.to_string());
        }
        EXPECT_TRUE(log->has(c.log));
    }
}

}  // namespace
