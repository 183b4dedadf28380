// The capture supervisor (its queue read back with try_recv), the engine configuration built
// from the clip settings, the engine runtime's lookup and state, and game watch turns.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "state/processes/capture_state.hpp"
#include "state/state_test_support.hpp"
#include "utils/capture_runtime.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/game_watch.hpp"

namespace {

namespace fs = std::filesystem;
namespace ipc = tandel_ipc;
namespace rt = utils::capture_runtime;
using state::LauncherToCapture;

// No start() comes first, so there is no running engine behind this supervisor. A send still
// succeeds: it updates what remembered() gives and leaves the message in the queue for a later
// receiver.
TEST(CaptureSupervisor, RemembersWhatItQueues) {
    state::CaptureSupervisor s;
    ipc::CaptureConfig config;
    config.width = 1280;
    ASSERT_TRUE(s.send(LauncherToCapture{LauncherToCapture::Configure{config}}));
    EXPECT_EQ(s.remembered().config, config);
    EXPECT_FALSE(s.is_running());

    ASSERT_TRUE(s.send(LauncherToCapture{LauncherToCapture::ScreenChosen{"HDMI-1"}}));
    EXPECT_EQ(s.remembered().screen, "HDMI-1");
    // Attaching a game drops the remembered screen, so the supervisor holds one target at a time,
    // a game or a screen.
    ASSERT_TRUE(s.send(LauncherToCapture{LauncherToCapture::GameStarted{4242}}));
    EXPECT_EQ(s.attached(), 4242u);
    EXPECT_EQ(s.remembered().screen, std::nullopt);
    // set_target changes only what is remembered and queues nothing: the list below has five
    // entries, for the four sends and the detach.
    s.set_target("Minecraft", std::chrono::steady_clock::now());
    ASSERT_TRUE(s.send(LauncherToCapture{LauncherToCapture::FlagValue{true}}));
    EXPECT_EQ(s.remembered().flag, true);
    ASSERT_TRUE(s.detach());
    EXPECT_EQ(s.attached(), std::nullopt);
    EXPECT_EQ(s.remembered().target_name, std::nullopt);

    // Everything stays queued, in order; the receiving half is still there.
    std::vector<std::size_t> kinds;
    while (auto m = s.try_recv()) kinds.push_back(m->value.index());
    // Each number is the position of the message's alternative in the variant: 0 Configure, 2
    // ScreenChosen, 1 GameStarted, 9 FlagValue, and 3 the TargetCleared that detach() queues by
    // itself. Inserting or reordering alternatives changes these numbers.
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 2, 1, 9, 3}));
    // The receiving half can be taken once. Reading with try_recv above does not take it; a second
    // take gives nothing.
    EXPECT_TRUE(s.take_receiver().has_value());
    EXPECT_FALSE(s.take_receiver().has_value());
}

TEST(CaptureSupervisor, MismatchRefusesWithoutRememberingAndStopSendsNothing) {
    state::CaptureSupervisor s;
    ASSERT_TRUE(s.send(LauncherToCapture{LauncherToCapture::GameStarted{7}}));
    (void)s.try_recv();
    s.set_engine_mismatch(true);
    auto refused = s.send(LauncherToCapture{LauncherToCapture::GameStarted{8}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Other error: the capture engine does not match this launcher; update or reinstall the launcher");
    // The refusal comes before anything is remembered or queued: game 7 stays attached, not 8, and
    // the queue is empty.
    EXPECT_EQ(s.attached(), 7u);
    EXPECT_FALSE(s.try_recv());

    s.set_engine_mismatch(false);
    s.stop();
    EXPECT_FALSE(s.try_recv());
    EXPECT_FALSE(s.is_running());
    // start() reports success here although nothing runs afterwards, so its result alone does not
    // tell that an engine is up; is_running() does.
    ASSERT_TRUE(s.start("/nowhere/tandel-capture.exe"));
    EXPECT_FALSE(s.is_running());
}

TEST(CaptureConfigBuilder, PresetsAndClamps) {
    struct Case {
        std::optional<state::QualityPreset> quality;
        std::uint32_t width, height, fps, bitrate;
        std::uint32_t w, h, f, b;
    };
    using Q = state::QualityPreset;
    // The first four numbers are the settings, the last four what the engine is given. Custom
    // values are held within 160 to 3840 by 120 to 2160, 10 to 240 frames and 500 to 200000 kbps,
    // and an odd size goes down to the even one below, 1281x721 to 1280x720. A named preset
    // ignores the numbers given: Low turns 1, 1, 1, 1 into 640, 360, 24, 2000.
    for (const auto& c : std::vector<Case>{
             {Q::Custom, 100, 50, 5, 100, 160, 120, 10, 500},
             {Q::Custom, 4000, 3000, 300, 300000, 3840, 2160, 240, 200000},
             {Q::Custom, 1281, 721, 30, 5000, 1280, 720, 30, 5000},
             {std::nullopt, 1920, 1080, 60, 12000, 1920, 1080, 60, 12000},  // matches high
             {std::nullopt, 1920, 1080, 59, 12000, 1920, 1080, 59, 12000},  // custom, unchanged
             {Q::Low, 1, 1, 1, 1, 640, 360, 24, 2000},
             {Q::Standard, 1, 1, 1, 1, 1280, 720, 60, 7000},
         }) {
        state::ClipConfig clips;
        clips.quality = c.quality;
        clips.width = c.width;
        clips.height = c.height;
        clips.fps = c.fps;
        clips.bitrate_kbps = c.bitrate;
        const auto built = state::build_capture_config(clips);
        EXPECT_EQ(std::tuple(built.width, built.height, built.fps, built.bitrate_kbps), std::tuple(c.w, c.h, c.f, c.b))
            << c.width << "x" << c.height << "@" << c.fps;
        EXPECT_EQ(built.engine_constant, 2.0f);
    }
    // The buffer is the pre-roll plus 5 seconds, at most 125: 30 gives 35, 200 gives 125. The
    // largest 32-bit value guards the order of the steps, as adding 5 to it in 32 bits before the
    // limit is applied would wrap round to 4.
    for (const auto& [pre_roll, buffer] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {30, 35}, {200, 125}, {0, 5}, {0xFFFFFFFFu, 125}}) {
        state::ClipConfig clips;
        clips.pre_roll_seconds = pre_roll;
        EXPECT_EQ(state::build_capture_config(clips).buffer_seconds, buffer) << pre_roll;
    }
    state::ClipConfig clips;
    // An encoder name spelled this way gives Auto rather than an error; the folder, codec and
    // audio device pass through unchanged.
    clips.encoder = "Nvenc";
    clips.output_dir = fs::path("/videos");
    clips.codec = ipc::ClipCodec::Av1;
    clips.audio_device_id = "spk";
    const auto built = state::build_capture_config(clips);
    EXPECT_EQ(built.encoder, ipc::EncoderPreference::Auto);
    EXPECT_EQ(built.output_dir, fs::path("/videos"));
    EXPECT_EQ(built.codec, ipc::ClipCodec::Av1);
    EXPECT_EQ(built.audio_device_id, "spk");
}

TEST(CaptureRuntime, EngineLookupAndState) {
    fs_fixture::TempDir tmp;
    const fs::path exe_dir = tmp / "out" / "bin";
    fs::create_directories(exe_dir);
    EXPECT_EQ(rt::installed_engine(exe_dir), std::nullopt);
    EXPECT_EQ(rt::installed_engine(std::nullopt), std::nullopt);
    fs_fixture::write_file(tmp / "binaries" / "tandel-capture.exe", "");
    // The expected path keeps its ".." parts because the lookup returns the path as it joined it,
    // two folders above the executable's, without normalising it.
    EXPECT_EQ(rt::installed_engine(exe_dir), exe_dir / ".." / ".." / "binaries" / "tandel-capture.exe");
    fs_fixture::write_file(exe_dir / "tandel-capture-x86_64-pc-windows-msvc.exe", "");
    // An engine beside the executable wins over the one in "binaries", which is still there at
    // this point.
    EXPECT_EQ(rt::installed_engine(exe_dir), exe_dir / "tandel-capture-x86_64-pc-windows-msvc.exe");
    fs::create_directories(exe_dir / "tandel-capture.exe");  // a folder is no engine
    EXPECT_EQ(rt::engine_in(exe_dir), exe_dir / "tandel-capture-x86_64-pc-windows-msvc.exe");

    const std::string sha(64, 'a');
    // The folder is named by the first 16 characters of the 64-character hash; the next check
    // shows that a shorter text, here 10 characters, comes back whole.
    EXPECT_EQ(rt::runtime_dir("/root", sha), fs::path("/root/capture") / std::string(16, 'a'));
    EXPECT_EQ(rt::short_name("0123456789"), "0123456789");

    // This holds only where the tests run on neither Windows nor macOS.
    auto engine = rt::ensure_engine();
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().message(), "Other error: Clips are supported on Windows and macOS only");

    rt::RuntimeCell cell;
    // A new cell starts as missing. An unknown download size is written as null below, not left
    // out.
    EXPECT_EQ(jr::dump(rt::to_json(cell.get())), R"({"state":"missing"})");
    cell.set(rt::Downloading{10, std::nullopt});
    EXPECT_EQ(jr::dump(rt::to_json(cell.get())), R"({"state":"downloading","downloaded":10,"total":null})");
    cell.set(rt::Failed{"boom"});
    EXPECT_EQ(jr::dump(rt::to_json(cell.get())), R"({"state":"failed","message":"boom"})");
}

// A game watch over a supervisor with the clip settings' switch and chosen screen.
struct WatchRig {
    state::CaptureSupervisor supervisor;
    bool enabled = false;
    std::optional<std::string> chosen;
    // The functions hold a pointer to the rig, so the rig must outlive them, and a later change to
    // `enabled` or `chosen` is seen by the next turn without building new sources.
    utils::game_watch::WatchSources sources() {
        utils::game_watch::WatchSources s;
        s.clips_enabled = [this]() -> Result<bool> { return enabled; };
        s.attached = [this] { return supervisor.attached(); };
        s.remembered_screen = [this] { return supervisor.remembered().screen; };
        s.chosen_screen = [this] { return chosen; };
        s.detach = [this] { (void)supervisor.detach(); };
        return s;
    }
};

TEST(GameWatch, TurnsDetachGoneProgramsAndDroppedScreens) {
    auto logs = fs_fixture::LogCapture::install();
    WatchRig rig;
    ASSERT_TRUE(rig.supervisor.send(LauncherToCapture{LauncherToCapture::GameStarted{4242}}));
    (void)rig.supervisor.try_recv();

    utils::game_watch::turn(rig.sources());  // clips off: nothing
    EXPECT_EQ(rig.supervisor.attached(), 4242u);
    EXPECT_FALSE(rig.supervisor.try_recv());

    rig.enabled = true;
    utils::game_watch::turn(rig.sources());
    EXPECT_EQ(rig.supervisor.attached(), std::nullopt);
    ASSERT_EQ(logs->matching("The recorded program (pid 4242) is gone; detaching").size(), 1u);
    EXPECT_EQ(logs->matching("The recorded program").front().level, tandel_logging::Level::Info);
    EXPECT_EQ(rig.supervisor.try_recv()->value.index(), 3u);  // TargetCleared

    ASSERT_TRUE(rig.supervisor.send(LauncherToCapture{LauncherToCapture::ScreenChosen{"DP-1"}}));
    (void)rig.supervisor.try_recv();
    rig.chosen = "DP-1";  // chosen, but no screen is listed on this platform
    utils::game_watch::turn(rig.sources());
    EXPECT_EQ(rig.supervisor.remembered().screen, std::nullopt);
    EXPECT_EQ(logs->matching("No screen is chosen any more; stopping its recording").size(), 1u);

    auto failing = rig.sources();
    // A failing settings lookup ends the turn with one log line; nothing is thrown to the caller.
    failing.clips_enabled = []() -> Result<bool> { return Err(AppError::other("no state")); };
    utils::game_watch::turn(failing);
    EXPECT_EQ(logs->matching("Game watch skipped a turn: Other error: no state").size(), 1u);
    // Takes the capture out as the logger, so that it does not collect what later tests in this
    // process log.
    tandel_logging::set_logger(nullptr);
}

TEST(GameWatch, SpawnedLoopRunsTurnsOnItsInterval) {
    WatchRig rig;
    rig.enabled = true;
    ASSERT_TRUE(rig.supervisor.send(LauncherToCapture{LauncherToCapture::GameStarted{1}}));
    std::promise<void> detached;
    std::atomic<bool> once{false};
    auto sources = rig.sources();
    sources.detach = [&] {
        (void)rig.supervisor.detach();
        // The loop may call detach again on a later turn, and setting a promise twice throws, so
        // only the first call sets it.
        if (!once.exchange(true)) detached.set_value();
    };
    state::ClipShared shared("/nowhere");
    state::start_game_watch(shared, sources);
    state::start_game_watch(shared, sources);  // the second start does nothing
    EXPECT_TRUE(shared.watch_running.load());
    // Thirty seconds is an upper limit for a slow machine; the wait ends as soon as the loop has
    // detached.
    EXPECT_EQ(detached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The loop calls functions that refer to this test's locals, so it is stopped before they go
    // out of scope and before the supervisor is read again.
    shared.watch_job.stop();
    EXPECT_EQ(rig.supervisor.attached(), std::nullopt);
}

}  // namespace
