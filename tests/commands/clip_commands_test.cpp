// The capture and clip commands over a whole launcher State in a temporary root, a clip folder
// made by each test, and a recording window shell: the capture status and settings, the
// overlay, the library commands, the editor window and the jobs in the supervisor's queue.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <set>
#include <thread>

#include "commands/capture_permissions.hpp"
#include "commands/clip_commands.hpp"
#include "fakes/recording_app_handle.hpp"
#include "launcher_fixture.hpp"
#include "utils/capture_runtime.hpp"
#include "utils/clip_library.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace clipcmd = commands::clip_commands;
namespace lib = utils::clip_library;
namespace ipc = tandel_ipc;
using Json = nlohmann::json;
using state::LauncherToCapture;
using profile_test::plain;

// Fixture for calling the clip commands directly, without a dispatcher. The commands take no state
// argument; they work on the launcher built here, so a test changes its configuration or files,
// calls a command and then looks at the answer, the disk, the log, the window shell or the
// supervisor's queue.
class ClipCommands : public ::testing::Test {
protected:
    // The clip folder is only configured, not created, so tests can see how commands treat a
    // folder that does not exist yet. The executable folder is moved into the temporary root, so a
    // test decides whether an engine lies there.
    void SetUp() override {
        logs = fs_fixture::LogCapture::install();
        configure([&](state::ClipConfig& c) { c.output_dir = folder; });
        launcher.state().clips->exe_dir_override = launcher.root() / "bin";
    }
    // The rename hook and the logger are set for the whole process. The hook may also hold
    // references to this test's objects, so it must be gone before they are.
    void TearDown() override {
        lib::testing::set_before_rename(nullptr);
        tandel_logging::set_logger(nullptr);
    }

    // Works on the configuration it gets, then stores the whole of it again, so the other settings
    // keep their values. A failed assertion in here leaves only this helper, not the calling test.
    template <class F>
    void configure(F change) {
        auto config = launcher.state().config_manager->get_config();
        change(config.clips);
        ASSERT_TRUE(launcher.state().config_manager->set_config(config));
    }

    // The default content is just three bytes and no real video: the library commands tested here
    // do not need a playable file. Usage tests pass their own bytes to control the size.
    fs::path clip(const std::string& name, const std::string& bytes = "mp4") {
        fs_fixture::write_file(folder / name, bytes);
        return folder / name;
    }
    // Details and stills are kept here under the launcher root, apart from the clips, so a rename
    // or deletion has to take care of two places.
    fs::path meta() { return launcher.root() / "clip-meta"; }
    // A clip-like file outside the clip folder.
    std::string outside_clip() {
        fs_fixture::write_file(launcher.root() / "elsewhere" / "o.mp4", "x");
        return (launcher.root() / "elsewhere" / "o.mp4").string();
    }
    state::CaptureSupervisor& supervisor() { return *launcher.state().capture_supervisor; }
    // Empties the queue as it reads. A second call returns only what was queued since, which lets
    // a test check one step at a time.
    std::vector<LauncherToCapture> queued() {
        std::vector<LauncherToCapture> out;
        while (auto m = supervisor().try_recv()) out.push_back(std::move(*m));
        return out;
    }

    // A command's answer as compact JSON text, or its error's display text.
    static std::string text(const Result<Json>& r) { return r ? commands::answer_text(*r) : r.error().message(); }

    commands::CommandContext context(std::string_view label = "main") { return {"", label, &app}; }

    profile_test::Launcher launcher;
    // Built from launcher.root(), so `launcher` has to be declared before it. The root is made
    // canonical because answers are compared as text, and a symbolic link in the temporary path
    // would make equal paths differ.
    fs::path folder = fs::weakly_canonical(launcher.root()) / "my clips";
    fakes::RecordingAppHandle app;
    std::shared_ptr<fs_fixture::LogCapture> logs;
};

// ---- capture ----

TEST_F(ClipCommands, StatusReportsAnIdleEngineAndTheRuntime) {
    // The complete answer is compared as text, so the order of the keys and the form of numbers,
    // such as 0.0, are part of the check.
    const std::string idle =
        R"({"running":false,"state":"idle","blocked_by_fullscreen":false,"engine_version":null,"adapter":null,)"
        R"("available_encoders":[],"capabilities":[],"active_codec":null,"active_encoder":null,"capture_method":null,)"
        R"("capture_fps":0.0,"dropped_frames":0,"retry_in_seconds":null,"last_error":null,"audio_devices":[],)"
        R"("microphones":[],"supports_game_only_audio":false,"runtime":{"state":"missing"}})";
    EXPECT_EQ(text(clipcmd::capture_status(Json::object())), idle);
    EXPECT_EQ(text(clipcmd::capture_encoder_capabilities(Json::object())), "[]");
    // Without a runtime the command gives up at once and says why in the log. The answer is the
    // same empty list as below, so only the log line tells the two cases apart.
    EXPECT_EQ(logs->matching("Capture runtime is not installed yet; encoder capabilities come after enabling clips").size(), 1u);

    // An engine beside the executable makes the runtime ready, and it stays so.
    fs_fixture::write_file(launcher.root() / "bin" / "tandel-capture.exe", "");
    // Cuts the idle text before "runtime" and adds a new ending, so the check also shows that no
    // other field changed.
    const std::string ready = idle.substr(0, idle.find("\"runtime\"")) + R"("runtime":{"state":"ready"}})";
    EXPECT_EQ(text(clipcmd::capture_status(Json::object())), ready);
    // With an engine to start, no engine runs here to report its encoders.
    EXPECT_EQ(text(clipcmd::capture_encoder_capabilities(Json::object())), "[]");
    EXPECT_EQ(logs->matching("The capture engine did not report its encoder capabilities in time").size(), 1u);
    // Asking for the status or the encoders must not leave a message for an engine behind.
    EXPECT_TRUE(queued().empty());
    fs::remove(launcher.root() / "bin" / "tandel-capture.exe");
    // The engine file is gone, yet the runtime stays ready: once found, it is not looked for again
    // in a way that would undo the state.
    EXPECT_EQ(text(clipcmd::capture_status(Json::object())), ready);
}

TEST_F(ClipCommands, ApplySettingsAnswersByTheClipSwitch) {
    // With clips switched off the command answers an empty list even when a restart is asked for;
    // the platform is not held against the caller until clips are on.
    EXPECT_EQ(text(clipcmd::capture_apply_settings(Json{{"restart", true}}, context())), "[]");
    configure([](state::ClipConfig& c) { c.enabled = true; });
    EXPECT_EQ(text(clipcmd::capture_apply_settings(Json::object(), context())),
              "Other error: Clips are supported on Windows and macOS only");
    // The supervisor has the window shell by now, although the refusal left no message, no folder
    // watch and no running engine.
    EXPECT_EQ(supervisor().app(), &app);
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(launcher.state().clips->watch_running.load());
    EXPECT_FALSE(supervisor().is_running());
}

TEST_F(ClipCommands, PermissionArgumentsAreReadAndNothingElseHappens) {
    namespace cp = commands::capture_permissions;
    // The refusal comes from reading the argument. A known permission, or none at all, is accepted
    // and answers null, as there is nothing to ask for here.
    const auto camera = cp::capture_permissions(Json{{"request", "camera"}});
    ASSERT_FALSE(camera);
    EXPECT_NE(camera.error().text().find(
                  "unknown variant `camera`, expected one of `screen_recording`, `microphone`, `input_monitoring`"),
              std::string::npos)
        << camera.error().text();
    EXPECT_EQ(text(cp::capture_permissions(Json{{"request", "microphone"}})), "null");
    EXPECT_EQ(text(cp::capture_permissions(Json::object())), "null");
    EXPECT_EQ(text(cp::capture_release_hotkeys(Json::object())), "null");
    EXPECT_EQ(text(cp::capture_supported(Json::object())), "false");
}

TEST_F(ClipCommands, OverlayIsPlacedOnItsMonitorThenShown) {
    // A missing overlay window is worth a warning but is no error for the caller.
    EXPECT_EQ(text(clipcmd::capture_show_overlay(Json::object(), context())), "null");
    EXPECT_EQ(logs->matching("Asked to show the clip overlay, but the window does not exist").size(), 1u);
    EXPECT_EQ(logs->matching("Asked to show").front().level, tandel_logging::Level::Warn);

    ASSERT_TRUE(app.create_window({.label = "clip-overlay", .visible = false}));
    struct Case {
        std::optional<desktop::Monitor> monitor;
        std::optional<std::pair<double, double>> position;
    };
    // The position is the monitor's corner divided by its scale, plus a fixed margin of 24 and
    // 110. For the second monitor that is 3840 / 2.0 + 24 = 1944 across and 0 / 2.0 + 110 = 110
    // down.
    for (const auto& c : std::vector<Case>{{desktop::Monitor{0, 0, 1.0}, std::pair{24.0, 110.0}},
                                           {desktop::Monitor{3840, 0, 2.0}, std::pair{1944.0, 110.0}}}) {
        app.set_monitor(c.monitor);
        EXPECT_EQ(text(clipcmd::capture_show_overlay(Json::object(), context())), "null");
        EXPECT_EQ(app.position("clip-overlay"), c.position);
        // The shell records calls over the whole test, so only the last two belong to this round.
        // The move has to come before the show, or the overlay would appear briefly at its old
        // place.
        const auto calls = app.calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_TRUE(calls[calls.size() - 2].starts_with("move clip-overlay ")) << calls[calls.size() - 2];
        EXPECT_EQ(calls.back(), "show clip-overlay");
        EXPECT_TRUE(app.window_state("clip-overlay")->visible);
    }
    EXPECT_EQ(text(clipcmd::capture_hide_overlay(Json::object(), context())), "null");
    EXPECT_FALSE(app.window_state("clip-overlay")->visible);
    // A failing move is ignored: the window is still shown.
    app.set_monitor(std::nullopt);
    EXPECT_EQ(text(clipcmd::capture_show_overlay(Json::object(), context())), "null");
    EXPECT_TRUE(app.window_state("clip-overlay")->visible);
}

// ---- the library ----

TEST_F(ClipCommands, ListUsageDeleteRevealAndFolder) {
    // The clip folder does not exist yet. Listing and measuring treat that as an empty library
    // instead of failing; the limit shown is 20 * 1024 * 1024 * 1024 bytes.
    EXPECT_EQ(text(clipcmd::clip_list(Json::object())), "[]");
    EXPECT_EQ(text(clipcmd::clip_storage_usage(Json::object())), R"({"usedBytes":0,"limitBytes":21474836480,"clipCount":0})");
    EXPECT_EQ(text(clipcmd::clip_open_folder(Json::object(), context())), "null");
    // Opening the folder creates it first, so the file manager is never sent to a missing path
    // here.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(app.recording_opener().calls().back(), "path " + folder.string());

    const fs::path a = clip("a.mp4", "12345");
    clip("b.mp4", "123");
    // 5 and 3 bytes make the 8 reported.
    EXPECT_EQ(text(clipcmd::clip_storage_usage(Json::object())), R"({"usedBytes":8,"limitBytes":21474836480,"clipCount":2})");
    EXPECT_EQ(plain(clipcmd::clip_list(Json::object()))->size(), 2u);

    fs_fixture::TempDir outside;
    fs_fixture::write_file(outside / "keep.mp4", "x");
    // The path comes from the page, so it is checked against the clip folder before anything is
    // done. The file must still exist afterwards, not merely produce the right message.
    EXPECT_EQ(text(clipcmd::clip_delete(Json{{"path", (outside / "keep.mp4").string()}})),
              "Other error: refusing to touch a file outside the clip folder");
    EXPECT_TRUE(fs::exists(outside / "keep.mp4"));
    EXPECT_EQ(text(clipcmd::clip_reveal(Json{{"path", (outside / "keep.mp4").string()}}, context())),
              "Other error: refusing to reveal a file outside the clip folder");

    // Marking a favourite writes a details file, which gives the deletion below something to clean
    // up besides the clip.
    ASSERT_EQ(text(clipcmd::clip_set_favourite(Json{{"path", a.string()}, {"favourite", true}})), R"({"favourite":true})");
    ASSERT_TRUE(fs::exists(lib::details_path(meta(), a)));
    EXPECT_EQ(text(clipcmd::clip_delete(Json{{"path", a.string()}})), "null");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(lib::details_path(meta(), a)));
    EXPECT_EQ(logs->matching("Deleted clip " + a.string()).size(), 1u);

    // The clip folder itself may be revealed, not just files within it.
    EXPECT_EQ(text(clipcmd::clip_reveal(Json{{"path", folder.string()}}, context())), "null");
    EXPECT_EQ(app.recording_opener().calls().back(), "reveal " + folder.string());
    EXPECT_EQ(text(clipcmd::clip_open_apps(Json::object())), "[]");
    EXPECT_EQ(text(clipcmd::clip_list_screens(Json::object())), "[]");
}

TEST_F(ClipCommands, RenameRules) {
    const fs::path a = clip("a.mp4");
    struct Case {
        std::string name;
        std::string answer;
    };
    const std::string ok_prefix = "\"" + folder.string() + "/";
    // Spaces and dots at the ends are dropped before the other rules apply, so "..." is left
    // empty. The form feed in ". .\f" goes with the white space and is not reported as a control
    // character, while the tab inside "a\tb" is. Reserved names match in any letter case and on
    // the part before the first dot, so con.backup fails as con does.
    for (const auto& c : std::vector<Case>{
             {"...", "Other error: a clip needs a name"},
             {". .\f", "Other error: a clip needs a name"},
             {"con.backup", "Other error: con.backup is a name Windows reserves"},
             {"LPT9", "Other error: LPT9 is a name Windows reserves"},
             {"a:b", "Other error: a name cannot contain :"},
             {"a\tb", "Other error: a name cannot contain control characters"},
             {std::string(81, 'x'), "Other error: that name is longer than 80 characters"},
         }) {
        EXPECT_EQ(text(clipcmd::clip_rename(Json{{"path", a.string()}, {"name", c.name}})), c.answer) << c.name;
        // A refused name must leave the clip where it was.
        EXPECT_TRUE(fs::exists(a)) << c.name;
    }
    // The still is stored under a path derived from the clip's path, so a rename that moved only
    // the clip would lose it.
    fs_fixture::write_file(lib::thumbnail_path(meta(), a), "\xFF\xD8");
    // "  My clip.  " loses its outer spaces and the final dot, keeps the inner space, and gets the
    // extension back: My clip.mp4.
    const std::string renamed = text(clipcmd::clip_rename(Json{{"path", a.string()}, {"name", "  My clip.  "}}));
    EXPECT_EQ(renamed, ok_prefix + "My clip.mp4\"");
    EXPECT_TRUE(fs::exists(folder / "My clip.mp4"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(lib::thumbnail_path(meta(), folder / "My clip.mp4")));  // the still followed
    EXPECT_FALSE(fs::exists(lib::thumbnail_path(meta(), a)));

    // Exactly at the limit: 80 characters pass and 81 fail above. The extension is not counted.
    const std::string long_name(80, 'y');
    EXPECT_EQ(text(clipcmd::clip_rename(Json{{"path", (folder / "My clip.mp4").string()}, {"name", long_name}})),
              ok_prefix + long_name + ".mp4\"");
    // The same name again changes nothing.
    EXPECT_EQ(text(clipcmd::clip_rename(Json{{"path", (folder / (long_name + ".mp4")).string()}, {"name", long_name}})),
              ok_prefix + long_name + ".mp4\"");
    clip("taken.mp4", "other");
    EXPECT_EQ(text(clipcmd::clip_rename(Json{{"path", (folder / (long_name + ".mp4")).string()}, {"name", "taken"}})),
              "Other error: a clip called taken already exists");
}

TEST_F(ClipCommands, RenameNeverReplacesAClipMadeAfterTheFreeTest) {
    const fs::path a = clip("a.mp4", "source");
    // The hook runs after the name was found free and before the file is moved, which makes the
    // race happen on every run. The earlier test cannot catch this file, so the move itself has to
    // refuse an existing target.
    lib::testing::set_before_rename([&] { fs_fixture::write_file(folder / "late.mp4", "made meanwhile"); });
    EXPECT_EQ(text(clipcmd::clip_rename(Json{{"path", a.string()}, {"name", "late"}})),
              "Other error: a clip called late already exists");
    // Both contents are read, since an error message alone would not show that neither file was
    // overwritten or lost.
    EXPECT_EQ(fs_fixture::read_file(folder / "late.mp4"), "made meanwhile");
    EXPECT_EQ(fs_fixture::read_file(a), "source");
}

TEST_F(ClipCommands, FavouritesAndDetails) {
    const fs::path a = clip("a.mp4");
    const fs::path details = lib::details_path(meta(), a);
    // Taking away a mark that was never set writes no file, so clips without details stay without
    // them.
    EXPECT_EQ(text(clipcmd::clip_set_favourite(Json{{"path", a.string()}, {"favourite", false}})), R"({"favourite":false})");
    EXPECT_FALSE(fs::exists(details));
    EXPECT_EQ(text(clipcmd::clip_details(Json{{"path", a.string()}})), "null");

    // With no measured values to keep, the new details hold zeros, an empty track list and a null
    // game beside the mark.
    const std::string zero =
        R"({"durationSeconds":0.0,"width":0,"height":0,"fps":0,"peakStepMs":0,"audioTracks":[],"game":null,"favourite":true})";
    EXPECT_EQ(text(clipcmd::clip_set_favourite(Json{{"path", a.string()}, {"favourite", true}})), R"({"favourite":true})");
    EXPECT_EQ(fs_fixture::read_file(details), zero);
    EXPECT_EQ(text(clipcmd::clip_details(Json{{"path", a.string()}})), zero);
    const auto listed = plain(clipcmd::clip_list(Json::object()));
    // The list reads the mark from the details file. Being a favourite does not make the clip a
    // managed one.
    EXPECT_EQ((*listed)[0]["favourite"], true);
    EXPECT_EQ((*listed)[0]["managed"], false);

    // Broken details do not block the mark: they are reported in the log and replaced by fresh
    // ones, at the cost of whatever the file held.
    fs_fixture::write_file(details, "{not json");
    EXPECT_EQ(text(clipcmd::clip_set_favourite(Json{{"path", a.string()}, {"favourite", true}})), R"({"favourite":true})");
    EXPECT_EQ(fs_fixture::read_file(details), zero);
    EXPECT_FALSE(logs->matching("Ignoring an unreadable " + details.string()).empty());

    // Readable details are kept and only the mark is changed. Writing them back also puts them in
    // standard form: 2 becomes 2.0, the absent game becomes null and the unknown key "x" is
    // dropped.
    fs_fixture::write_file(details, R"({"durationSeconds":2,"width":1,"height":1,"fps":30,"peakStepMs":10,)"
                                    R"("audioTracks":[{"label":"Game","stream":1,"adjustable":true,"peaks":[0,255]}],"x":1})");
    EXPECT_EQ(text(clipcmd::clip_set_favourite(Json{{"path", a.string()}, {"favourite", true}})), R"({"favourite":true})");
    EXPECT_EQ(fs_fixture::read_file(details),
              R"({"durationSeconds":2.0,"width":1,"height":1,"fps":30,"peakStepMs":10,)"
              R"("audioTracks":[{"label":"Game","stream":1,"adjustable":true,"peaks":[0,255]}],"game":null,"favourite":true})");
}

TEST_F(ClipCommands, ThumbnailSizeIsCheckedBeforeTheMarker) {
    const fs::path a = clip("a.mp4");
    // 2 * 1024 * 1024 bytes, a size that is still accepted. 0xFF 0xD8 is how a JPEG starts; the
    // rest is zeros, so the check does not decode the picture.
    std::vector<std::uint8_t> bytes(2'097'152, 0);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    const std::string sidecar = lib::thumbnail_path(meta(), a).string();
    EXPECT_EQ(text(clipcmd::clip_save_thumbnail(Json{{"path", a.string()}, {"jpeg", bytes}})), "\"" + sidecar + "\"");
    EXPECT_EQ(fs::file_size(sidecar), 2'097'152u);
    // These bytes are too many and also lack the marker, so the answer shows which check comes
    // first. 3,000,000 / 1024 is 2929.6, cut down to 2929.
    EXPECT_EQ(text(clipcmd::clip_save_thumbnail(Json{{"path", a.string()}, {"jpeg", std::vector<std::uint8_t>(3'000'000, 0)}})),
              "Other error: that still is 2929 KB, which is more than a thumbnail should ever be");
    // With no bytes at all there is no marker to read, and the answer is the same as for a wrong
    // one.
    EXPECT_EQ(text(clipcmd::clip_save_thumbnail(Json{{"path", a.string()}, {"jpeg", Json::array()}})),
              "Other error: that is not a JPEG");
    // Neither refusal touched the still saved before.
    EXPECT_EQ(fs::file_size(sidecar), 2'097'152u);
}

// ---- the editor ----

TEST_F(ClipCommands, EditorOpensOneHiddenWindowAndHandsItLaterClips) {
    // Before any clip was opened there is no current one, which is answered with null and not with
    // an error.
    EXPECT_EQ(text(clipcmd::clip_editor_current(Json::object())), "null");
    const fs::path a = clip("a.mp4");
    const fs::path b = clip("b.mp4");

    // The first opening stores the clip and creates the window hidden. Its page has no listener
    // yet, so the clip is fetched through clip_editor_current instead of being sent as an event.
    EXPECT_EQ(text(clipcmd::clip_open_editor(Json{{"path", a.string()}, {"name", "First"}}, context())), "null");
    const auto state = app.window_state("clip_editor");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->visible);
    EXPECT_FALSE(state->decorated);
    EXPECT_EQ(std::pair(state->width, state->height), std::pair(1400, 860));
    const auto config = clipcmd::clip_editor_window_config();
    EXPECT_EQ(config.title, "Clip Editor");
    EXPECT_EQ(config.url, "clip-editor-window.html");
    EXPECT_EQ(std::pair(*config.min_width, *config.min_height), std::pair(1024, 640));
    EXPECT_TRUE(app.emitted().empty());  // the new page asks for its clip
    const std::string first = R"({"path":")" + a.string() + R"(","name":"First"})";
    EXPECT_EQ(text(clipcmd::clip_editor_current(Json::object())), first);

    // The window exists now, so the clip is sent to it as an event, and the window is shown and
    // focused. A second window is not created.
    EXPECT_EQ(text(clipcmd::clip_open_editor(Json{{"path", b.string()}, {"name", "Second"}}, context())), "null");
    const auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].target, "clip_editor");
    EXPECT_EQ(emitted[0].event, "clip_editor_open");
    EXPECT_EQ(emitted[0].json, R"({"path":")" + b.string() + R"(","name":"Second"})");
    const auto calls = app.calls();
    // Counted over all recorded calls, so a window that was closed and created again would be
    // noticed too.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("create clip_editor"); }), 1);
    EXPECT_EQ(calls.back(), "set_focus clip_editor");
    EXPECT_TRUE(app.window_state("clip_editor")->visible);

    // A refused path keeps the current clip.
    EXPECT_EQ(text(clipcmd::clip_open_editor(Json{{"path", outside_clip()}, {"name", "x"}}, context())),
              "Other error: refusing to touch a file outside the clip folder");
    EXPECT_EQ(text(clipcmd::clip_editor_current(Json::object())), R"({"path":")" + b.string() + R"(","name":"Second"})");

    // The command goes by the label of the calling window: the main window is refused and the
    // editor stays open.
    EXPECT_EQ(text(clipcmd::clip_editor_close(Json::object(), context("main"))),
              "Other error: only the clip editor can close itself here");
    EXPECT_TRUE(app.has_window("clip_editor"));
    EXPECT_EQ(text(clipcmd::clip_editor_close(Json::object(), context("clip_editor"))), "null");
    EXPECT_FALSE(app.has_window("clip_editor"));
    // The clip outlives the window.
    EXPECT_EQ(text(clipcmd::clip_editor_current(Json::object())), R"({"path":")" + b.string() + R"(","name":"Second"})");
}

TEST_F(ClipCommands, TwoOpensAtOnceMakeOneWindow) {
    const fs::path a = clip("a.mp4");
    // Sized before the threads start. Each thread writes its own element, so the answers need no
    // lock.
    std::vector<std::string> answers(2);
    std::thread one([&] { answers[0] = text(clipcmd::clip_open_editor(Json{{"path", a.string()}, {"name", "1"}}, context())); });
    std::thread two([&] { answers[1] = text(clipcmd::clip_open_editor(Json{{"path", a.string()}, {"name", "2"}}, context())); });
    one.join();
    two.join();
    EXPECT_EQ(answers, (std::vector<std::string>{"null", "null"}));
    const auto calls = app.calls();
    // Whichever thread comes first creates the window; the other has to find it and send its clip
    // as an event. One creation and one event therefore hold for either order, but only if looking
    // for the window and creating it are not interleaved.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("create "); }), 1);
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].target, "clip_editor");
}

// ---- jobs ----

// This platform has no capture engine: a job is refused as the capture settings are, and
// reserves, queues and keeps nothing; the library goes on working.
TEST_F(ClipCommands, WithoutAnEngineTheJobsAreRefusedAndReserveNothing) {
    const fs::path run = clip("Run.mp4");
    const std::string refusal = "Other error: Clips are supported on Windows and macOS only";
    // The jobs are stored as functions, so they can be run again below, and they refer to `run`,
    // which outlives them.
    const std::vector<std::pair<const char*, std::function<Result<Json>()>>> jobs = {
        {"trim", [&] { return clipcmd::clip_trim(Json{{"path", run.string()}, {"startSeconds", 1}, {"endSeconds", 2}}); }},
        {"shape export", [&] { return clipcmd::clip_export_vertical(Json{{"path", run.string()}}); }},
        {"gif", [&] { return clipcmd::clip_export_gif(Json{{"path", run.string()}}); }},
        {"preview", [&] { return clipcmd::clip_prepare_preview(Json{{"path", run.string()}}); }},
    };
    for (const auto& [name, job] : jobs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(job()), refusal);
    }
    // Past the thousand names a trim could reserve: each is refused the same way.
    for (int n = 0; n < 1000; ++n) ASSERT_EQ(text(jobs[0].second()), refusal) << n;
    EXPECT_TRUE(queued().empty());
    {
        // The reserved names are shared between commands, so they are read under their mutex.
        std::lock_guard lock(launcher.state().clips->pending.mutex);
        EXPECT_TRUE(launcher.state().clips->pending.keys.empty());
    }
    EXPECT_FALSE(fs::exists(folder / "Run_trimmed.mp4"));

    // Renaming and listing need no engine, so they must still work after all the refusals.
    EXPECT_EQ(text(clipcmd::clip_rename(Json{{"path", run.string()}, {"name", "Walk"}})),
              "\"" + (folder / "Walk.mp4").string() + "\"");
    EXPECT_NE(text(clipcmd::clip_list(Json::object())).find("Walk.mp4"), std::string::npos);
}

// The jobs as the platforms with an engine hand them over.
class ClipJobs : public ClipCommands {
protected:
    // The base fixture is set up first, then the platform switch is turned on, so the commands
    // take the path that queues jobs. No engine runs; the queue is read by the tests.
    void SetUp() override {
        ClipCommands::SetUp();
        utils::capture_runtime::testing::act_as_engine_platform(true);
    }
    // Undone in reverse order. The switch holds for the whole process, and left on it would make
    // the refusal tests above fail if they ran later.
    void TearDown() override {
        utils::capture_runtime::testing::act_as_engine_platform(false);
        ClipCommands::TearDown();
    }
};

TEST_F(ClipJobs, TrimReservesNamesAndQueuesItsJob) {
    // An end equal to the start is refused like an earlier one. The path does not exist, yet the
    // times are what is reported, so they are checked before the file.
    for (const auto& [start, end] : std::vector<std::pair<double, double>>{{5, 5}, {6, 5}})
        EXPECT_EQ(text(clipcmd::clip_trim(Json{{"path", "/no/such/clip.mp4"}, {"startSeconds", start}, {"endSeconds", end}})),
                  "Other error: the end of a clip has to come after its start");

    const fs::path run = clip("Run.mp4");
    const Json levels = Json::array({Json{{"stream", 1}, {"volume", 50}}});
    const Json args{{"path", run.string()}, {"startSeconds", 1.5}, {"endSeconds", 9}, {"videoEndSeconds", 99}, {"levels", levels}};
    // The first free name has no number and the second gets 2. No output file is written, as
    // checked below, so only the reservation keeps the two jobs from sharing a name.
    EXPECT_EQ(text(clipcmd::clip_trim(args)), "\"" + (folder / "Run_trimmed.mp4").string() + "\"");
    EXPECT_EQ(text(clipcmd::clip_trim(args)), "\"" + (folder / "Run_trimmed2.mp4").string() + "\"");
    EXPECT_FALSE(fs::exists(folder / "Run_trimmed.mp4"));
    const auto jobs = queued();
    ASSERT_EQ(jobs.size(), 2u);
    // The start of the video was not given and stays nullopt. The given video end of 99 is passed
    // on as it is, although it lies beyond the trim's end of 9.
    const ipc::TrimJob expected{run, folder / "Run_trimmed.mp4", 1.5, 9, std::nullopt, 99, {ipc::TrackLevel{1, 50}}};
    EXPECT_EQ(jobs[0].value, LauncherToCapture::Value(LauncherToCapture::Trim{expected}));

    // A refused hand-over gives the name back.
    supervisor().set_engine_mismatch(true);
    EXPECT_EQ(text(clipcmd::clip_trim(args)),
              "Other error: the capture engine does not match this launcher; update or reinstall the launcher");
    supervisor().set_engine_mismatch(false);
    // Had the refused trim kept its name, this one would be called Run_trimmed4.
    EXPECT_EQ(text(clipcmd::clip_trim(args)), "\"" + (folder / "Run_trimmed3.mp4").string() + "\"");

    // Three names are in use, and 4 to 1000 are 997 more, which makes a thousand. The next trim
    // finds none free and is refused rather than given a higher number.
    for (int n = 4; n <= 1000; ++n) ASSERT_TRUE(clipcmd::clip_trim(args)) << n;
    EXPECT_EQ(text(clipcmd::clip_trim(args)), "Other error: there are already a thousand trimmed versions of this clip");
    EXPECT_EQ(text(clipcmd::clip_trim(Json{{"path", outside_clip()}, {"startSeconds", 0}, {"endSeconds", 1}})),
              "Other error: refusing to touch a file outside the clip folder");
}

TEST_F(ClipJobs, ShapeExportNormalisesWhatTheEngineGets) {
    const fs::path run = clip("Run.mp4");
    const fs::path walk = clip("Walk.mp4");
    // The stored duration of 42.5 seconds is the upper bound that the times below are cut to.
    lib::ClipDetails details;
    details.duration_seconds = 42.5f;
    details.width = details.height = 1;
    ASSERT_TRUE(lib::write_details(meta(), run, details));

    // Every overlay runs from -1 to 500 seconds, outside the clip at both ends, so each relies on
    // its times being cut.
    auto overlay = [](std::string kind, double left, double width) {
        return Json{{"kind", kind}, {"left", left}, {"top", 0}, {"width", width}, {"height", 1}, {"startSeconds", -1},
                    {"endSeconds", 500}};
    };
    // From 0.75 a width of 0.5 would reach 1.25, past the right edge at 1, so the width is cut to
    // 0.25. A strength of 0 is raised to 1.
    Json blur = overlay("blur", 0.75, 0.5);
    blur["strength"] = 0;
    // 1e39 is more than a float can hold (about 3.4e38), so it is no usable position and ends up
    // as 0. The thickness of 100 is cut to 32.
    Json arrow = overlay("arrow", 1e39, 0.5);
    arrow["colour"] = 1;
    arrow["thickness"] = 100;
    arrow["towards"] = "left";
    // Text sizes are held between 8 and 240: this 4 becomes 8, and the 500 of its copy becomes
    // 240.
    Json small = overlay("text", 0, 1);
    small["content"] = "a";
    small["size"] = 4;
    small["colour"] = 0;
    Json big = small;
    big["size"] = 500;
    // The requested span of -3 to 1000 becomes 0 to 42.5. No shape is named, which gives the
    // vertical one and the "_vertical" ending.
    const Json args{{"path", run.string()}, {"startSeconds", -3}, {"endSeconds", 1000},
                    {"overlays", Json::array({blur, arrow, small, big})}, {"removed", Json::array({Json::array({1, 2})})}};
    EXPECT_EQ(text(clipcmd::clip_export_vertical(args)), "\"" + (folder / "Run_vertical.mp4").string() + "\"");
    auto jobs = queued();
    ASSERT_EQ(jobs.size(), 1u);
    // Refers into `jobs`, so it must not be used once `jobs` is filled again further down.
    const auto& job = std::get<LauncherToCapture::ExportVertical>(jobs[0].value).job;
    EXPECT_EQ(job.start_seconds, 0.0);
    EXPECT_EQ(job.end_seconds, 42.5);
    EXPECT_EQ(job.video_start_seconds, std::nullopt);
    EXPECT_EQ(job.shape, ipc::ClipShape::Vertical);
    EXPECT_EQ(job.source, run);
    EXPECT_EQ(job.removed, (std::vector<ipc::Span>{{1, 2}}));
    ASSERT_EQ(job.overlays.size(), 4u);
    EXPECT_FLOAT_EQ(job.overlays[0].width, 0.25f);
    EXPECT_EQ(job.overlays[0].strength, 1u);
    EXPECT_EQ(job.overlays[0].start_seconds, 0.0);
    EXPECT_EQ(job.overlays[0].end_seconds, 42.5);
    EXPECT_EQ(job.overlays[1].left, 0.0f);
    EXPECT_EQ(job.overlays[1].thickness, 32u);
    EXPECT_EQ(job.overlays[1].towards, ipc::Corner::Left);
    EXPECT_EQ(job.overlays[2].size, 8u);
    EXPECT_EQ(job.overlays[3].size, 240u);

    // Without details the duration is unknown; shape original is "_edited".
    EXPECT_EQ(text(clipcmd::clip_export_vertical(Json{{"path", walk.string()}, {"shape", "original"}, {"startSeconds", -3},
                                                 {"endSeconds", 1000}})),
              "\"" + (folder / "Walk_edited.mp4").string() + "\"");
    jobs = queued();
    ASSERT_EQ(jobs.size(), 1u);
    const auto& edited = std::get<LauncherToCapture::ExportVertical>(jobs[0].value).job;
    EXPECT_EQ(edited.start_seconds, 0.0);
    // With no duration known there is nothing to cut the end to, so 1000 is passed on; the start
    // is still raised to 0.
    EXPECT_EQ(edited.end_seconds, 1000.0);
    EXPECT_EQ(edited.shape, ipc::ClipShape::Original);
}

TEST_F(ClipJobs, GifAndPreviewJobs) {
    const fs::path run = clip("Run.mp4");
    // A GIF takes the clip's own name without an ending, as the different extension already keeps
    // the two apart.
    EXPECT_EQ(text(clipcmd::clip_export_gif(Json{{"path", run.string()}})), "\"" + (folder / "Run.gif").string() + "\"");
    // Run.gif is only reserved and Run2.gif only lies on the disk. The next export has to avoid
    // both, which leads to Run3.gif.
    clip("Run2.gif");
    EXPECT_EQ(text(clipcmd::clip_export_gif(Json{{"path", run.string()}})), "\"" + (folder / "Run3.gif").string() + "\"");
    // A preview answers null because it has no output name to report.
    EXPECT_EQ(text(clipcmd::clip_prepare_preview(Json{{"path", run.string()}})), "null");
    const auto jobs = queued();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].value, LauncherToCapture::Value(LauncherToCapture::ExportGif{ipc::GifJob{run, folder / "Run.gif"}}));
    EXPECT_EQ(jobs[2].value, LauncherToCapture::Value(LauncherToCapture::PreparePreview{run}));
    // The preview reserved nothing.
    std::lock_guard lock(launcher.state().clips->pending.mutex);
    // The two are the names of the GIF jobs. They are still held although the queue was emptied:
    // taking a job out does not release its name.
    EXPECT_EQ(launcher.state().clips->pending.keys.size(), 2u);
}

}  // namespace
