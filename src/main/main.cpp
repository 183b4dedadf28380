// Program entry: answers "version" and a help request on standard output and ends, before
// anything else starts (no display is needed for them); otherwise prepares the process, takes
// the locks of the launcher folder and its game folders (or hands the start over, or ends, when
// another launcher holds one), sets up logging, applies the endpoint overrides of TDX_ENDPOINTS_FILE, reads the cold start's command
// line, assembles the window shell with its nine plug-ins, builds the generated context on an
// 8 MiB-stack thread and runs the GTK main loop on the main thread. The process ends when the
// shell ends it.

#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/actions.hpp"
#include "cli/command_line.hpp"
#include "config/config.hpp"
#include "integrations/curseforge.hpp"
#include "error/try.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/composition.hpp"
#include "main/context_thread.hpp"
#include "main/embedded_assets.hpp"
#include "main/setup_step.hpp"
#include "main/startup.hpp"
#include "main/window_handlers.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance_names.hpp"
#include "state/config_state.hpp"
#include "tandel_logging/log.hpp"
#include "tandel_logging/setup.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/folder_lock.hpp"
#include "utils/self_updater.hpp"
#include "utils/utf8_utils.hpp"
#ifdef TDX_TEST_BUILD
#include "utils/http_client.hpp"
#endif
#ifdef TDX_DEV_BUILD
#include "shell/app_origin.hpp"
#endif

// The version in a section of its own, where the front program reads it from this file
// without running it (after a self-update it is this file that changed).
[[gnu::used, gnu::section(".tdx_version")]] const char kVersionSection[] = TDX_APP_VERSION;

namespace {

constexpr std::string_view kTarget = "main";

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// "logs" in the launcher root, "launcher.log", 4,800,000 bytes, 10 archives, the level of
// TDX_LOG_LEVEL or debug, the quiet targets, console on. A failure prints the German line
// and the program runs on without logs.
void setup_logging() { tandel_logging::initialize_for_root(config::root_dir()); }

#ifdef TDX_TEST_BUILD
// Test builds only: whole-process tests answer the start-up dialogs through
// TDX_TEST_DIALOG_ANSWERS, a comma-separated list of button indexes or "none" (dismissed),
// used in order. Each dialog is logged with its title, text and buttons.
app::SetupEnv test_setup_env() {
    app::SetupEnv env = app::default_setup_env();
    const char* answers = std::getenv("TDX_TEST_DIALOG_ANSWERS");
    if (!answers) return env;
    auto queue = std::make_shared<std::deque<std::optional<std::size_t>>>();
    std::string list = answers;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        std::size_t index = 0;
        if (item == "none") queue->push_back(std::nullopt);
        else if (std::from_chars(item.data(), item.data() + item.size(), index).ec == std::errc()) queue->push_back(index);
        start = comma + 1;
    }
    env.spawn_startup_task = [queue](const state::AppHandle& app) {
        auto startup_env = app::startup::default_env();
        startup_env.show_dialog = [queue](desktop::AppHandle&, const desktop::MessageDialog& d)
            -> Result<std::optional<std::size_t>> {
            std::optional<std::size_t> answer;
            if (!queue->empty()) {
                answer = queue->front();
                queue->pop_front();
            }
            std::string buttons;
            for (const auto& b : d.buttons) buttons += (buttons.empty() ? "" : "|") + b;
            LOG_INFO(kTarget, "Test build: dialog '{}' [{}] answered {}:\n{}", d.title, buttons,
                     answer ? std::to_string(*answer) : std::string("none"), d.message);
            return answer;
        };
        app::startup::spawn_startup_task(app, std::move(startup_env));
    };
    return env;
}
#endif

app::SetupEnv setup_env() {
#ifdef TDX_TEST_BUILD
    return test_setup_env();
#else
    return app::default_setup_env();
#endif
}

#ifdef TDX_TEST_BUILD
// Test builds only: whole-process tests of the self-update name a PEM file of their loopback
// server's certificate in TDX_TEST_TRUSTED_CA and the public key their packages are signed
// with in TDX_TEST_UPDATE_PUBLIC_KEY; TDX_TEST_LOOPBACK_FETCHES=1 lets fetches of outside
// addresses reach the check's fakes on 127.0.0.1; TDX_TEST_MICROSOFT_CLIENT_ID is the client id
// the browser sign-in sends to the check's Microsoft fake (a test build carries the placeholder,
// with which sign-in refuses to start).
void apply_test_update_seams() {
    if (const char* ca = std::getenv("TDX_TEST_TRUSTED_CA"); ca && *ca) {
        std::ifstream in(ca, std::ios::binary);
        std::string pem((std::istreambuf_iterator<char>(in)), {});
        if (pem.empty()) fatal(fmt::format("TDX_TEST_TRUSTED_CA names no readable certificate: {}", ca));
        utils::http_client::HttpClient::add_trusted_ca_pem(std::move(pem));
    }
    if (const char* key = std::getenv("TDX_TEST_UPDATE_PUBLIC_KEY"); key && *key) utils::self_updater::set_public_key(key);
    // The real-program check serves its skin pictures from 127.0.0.1, which addresses from outside
    // input may otherwise not reach.
    if (const char* loopback = std::getenv("TDX_TEST_LOOPBACK_FETCHES"); loopback && std::string_view(loopback) == "1")
        utils::Endpoints::set_loopback_fetches_allowed(true);
    if (const char* client = std::getenv("TDX_TEST_MICROSOFT_CLIENT_ID"); client && *client)
        utils::Endpoints::set("microsoft_client_id", client);
}
#endif

// How long a start that finds a folder locked keeps asking the session bus for the launcher
// that holds it: that one may still be starting, before it owns its bus name.
constexpr auto kBusOwnerWait = std::chrono::seconds(10);

// Says why this start ends without changing anything: on standard error, and in a dialog where
// a window can show (test builds answering dialogs print it on standard error instead).
void tell_start_refused(std::string title, std::string message) {
    desktop::MessageDialog d;
    d.title = std::move(title);
    d.kind = desktop::MessageKind::Warning;
    d.message = std::move(message);
    d.buttons = {"OK"};
    std::fprintf(stderr, "%s\n", d.message.c_str());
    std::fflush(stderr);
#ifdef TDX_TEST_BUILD
    if (std::getenv("TDX_TEST_DIALOG_ANSWERS")) {
        std::fprintf(stderr, "Test build: dialog '%s' [OK]\n", d.title.c_str());
        return;
    }
#endif
    (void)shell::standalone_message_dialog(d);
}

// Another launcher uses `folder` (this launcher folder, or a game folder that both name).
void tell_folder_in_use(const std::filesystem::path& folder, std::string_view why) {
    tell_start_refused("RivedOvuzod Launcher - Already Running",
                       fmt::format("{}.\n\nIt {}, so this start ends without changing anything. Close the other "
                                   "launcher first, or start this one from the same desktop session as the other.",
                                   utils::folder_in_use_text(folder), why));
}

// The launcher folder's lock cannot be taken for another reason than another launcher (its
// lock file is a link, a folder, a FIFO or a socket, or cannot be opened).
void tell_folder_unusable(const std::filesystem::path& root, const AppError& why) {
    tell_start_refused("RivedOvuzod Launcher - Cannot Start",
                       fmt::format("Cannot use the launcher folder {}: {}\n\nThis start ends without changing "
                                   "anything. Mend the folder and start again.",
                                   utils::path_text(root), why.message()));
}

// The locks of one start (the custom game directory's apart: the settings' owner takes it
// over), or the folder another launcher holds (then none is kept).
struct FolderClaim {
    std::vector<utils::FolderLock> locks;
    std::optional<utils::FolderLock> custom_game_folder;
    std::optional<std::filesystem::path> in_use;
};

// Takes the locks of every folder the start's sweeps and recoveries work in: the launcher root,
// the custom game directory its settings name (read, never written, here) and its standard
// game-data folder, and last the root's lock file, which may have to be made: a start that
// finds a folder held has made nothing in a folder that existed. `wait` tries each for that
// long while another process holds it. An error only for the root: a game folder that cannot be
// locked for another reason than another launcher is left to the State, which logs it.
Result<FolderClaim> take_folders(std::optional<std::chrono::milliseconds> wait) {
    FolderClaim claim;
    auto take = [&](const std::filesystem::path& folder, utils::LockFile lock_file) -> Result<bool> {
        auto taken = TRY(wait ? utils::FolderLock::take_waiting(folder, *wait, lock_file)
                              : utils::FolderLock::try_take(folder, lock_file));
        if (!taken) {
            claim = FolderClaim{};
            claim.in_use = folder;
            return false;
        }
        claim.locks.push_back(std::move(*taken));
        return true;
    };
    const std::filesystem::path root = config::root_dir();
    if (!TRY(take(root, utils::LockFile::Without))) return claim;
    if (auto custom = state::peek_custom_game_directory(root / "launcher_config.json")) {
        if (auto taken = take(*custom, utils::LockFile::Without); taken && !*taken) return claim;
        else if (taken) {
            claim.custom_game_folder = std::move(claim.locks.back());
            claim.locks.pop_back();
        }
    }
    if (auto taken = take(config::standard_meta_dir(), utils::LockFile::Without); taken && !*taken) return claim;
    (void)TRY(take(root, utils::LockFile::With));
    return claim;
}

// One launcher per launcher folder and per game folder: the locks above, taken before anything
// is written (the log included) and held until the process ends. A start that finds one taken
// hands its arguments over to the running launcher when the session bus answers (exit code 0,
// or 1 with the reason when that launcher does not take them); otherwise it says that another
// launcher uses the folder and ends with exit code 1, having written nothing. A launcher folder
// whose lock cannot be taken ends the start the same way, with the reason.
std::vector<utils::FolderLock> claim_launcher_folders(const std::vector<std::string>& args) {
    const std::filesystem::path root = config::root_dir();
    // Started by a restart: the process that restarted holds the locks until it has ended.
    std::optional<std::chrono::milliseconds> wait;
    if (const char* marker = std::getenv(std::string(utils::kRestartVariable).c_str()); marker && *marker) {
        wait = utils::kRestartLockWait;
        ::unsetenv(std::string(utils::kRestartVariable).c_str());
    }
    const auto deadline = std::chrono::steady_clock::now() + kBusOwnerWait;
    std::string why = "does not answer on this desktop session's bus";
    std::filesystem::path in_use = root;
    for (;;) {
        auto taken = take_folders(wait);
        wait.reset();
        if (!taken) {
            tell_folder_unusable(root, taken.error());
            std::_Exit(1);
        }
        if (!taken->in_use) {
            if (taken->custom_game_folder) state::keep_start_game_folder_lock(std::move(*taken->custom_game_folder));
            return std::move(taken->locks);
        }
        in_use = *taken->in_use;
        const auto handed = shell::hand_over_start(app::kIdentifier, args);
        if (!handed) {
            std::fprintf(stderr, "%s\n", shell::hand_over_failed_text(handed.error()).c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        if (*handed == shell::HandOver::Done) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        }
        if (*handed == shell::HandOver::NoBus) {
            why = "cannot be reached (no session bus answers)";
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tell_folder_in_use(in_use, why);
    std::_Exit(1);
}

// Ends the process with `code` after a failure before the shell started, its message on
// standard error and in the log.
[[noreturn]] void stop_early(int code, const std::string& message) {
    LOG_ERROR(kTarget, "{}", message);
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // A person at a terminal asking for the version or the help gets it at once, with no log
    // line before it and no display needed.
    if (auto answer = cli::terminal_answer(args)) {
        std::fputs(answer->c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }

    // Secrets handed over by variables leave the environment before any thread or child
    // starts: the web views' processes, the game and every helper inherit what is left.
    integrations::curseforge::take_api_key_from_environment();
    // The executable's path as it is now: an update renames a new file over it later, and the
    // restart and the next update need the path, not the replaced file.
    (void)utils::self_updater::running_executable();
    (void)utils::self_updater::front_executable();
    setenv("__NV_DISABLE_EXPLICIT_SYNC", "1", 1);
    // Before the log: a start that loses a folder to another launcher must not rotate its log.
    const std::vector<utils::FolderLock> folder_locks = claim_launcher_folders(args);
    setup_logging();
    LOG_INFO(kTarget, "Starting RivedOvuzod Launcher...");
    // Before the first request: the update check and the page policy read the table.
    if (auto r = utils::Endpoints::load_override_from_env(); !r) stop_early(1, r.error().message());
#ifdef TDX_TEST_BUILD
    apply_test_update_seams();
#endif
#ifdef TDX_DEV_BUILD
    // A development build takes the pages from the UI's development server when one is named;
    // a release build has no such branch and never reads the variable.
    std::optional<std::string> dev_url;
    if (const char* named = std::getenv("TDX_DEV_URL"); named && *named) {
        auto origin = shell::dev_server_origin(named);
        if (!origin) stop_early(1, "TDX_DEV_URL: " + origin.error().message());
        dev_url = *origin;
        LOG_INFO(kTarget, "Development build: the pages come from {}", *dev_url);
    }
#endif
    app::SetupEnv env = setup_env();
    env.cold_action = cli::read_cold_start(args);

    shell::Builder builder;
    for (auto& plugin : app::shell_plugins()) builder.plugin(std::move(plugin));
    builder.args(args);
#ifdef TDX_TEST_BUILD
    if (const char* tray = std::getenv("TDX_TEST_TRAY_LIBRARY")) builder.tray_libraries({tray});
#endif
    builder.setup([env = std::move(env)](desktop::AppHandle& app) { return app::setup_step(app, env); });
    auto dispatcher = app::CommandDispatcher::with_launcher_commands();
#ifdef TDX_TEST_BUILD
    dispatcher->add_test_commands();
#endif
    builder.dispatcher(dispatcher);
    builder.asset_deny_list(app::asset_deny_list);

    std::optional<Result<shell::AppContext>> context;
    const bool started = app::run_on_big_stack_thread("tdx-context", [&] {
        context = [&]() -> Result<shell::AppContext> {
            shell::AppContext ctx;
            ctx.config = app::application_config();
#ifdef TDX_DEV_BUILD
            ctx.config.dev_url = dev_url;
#endif
            ctx.assets = TRY(shell::AssetTable::from_blob(app::embedded_asset_blob()));
            ctx.access = app::window_access_table();
#ifdef TDX_TEST_BUILD
            ctx.access.own_commands.push_back(
                {app::launcher_window_patterns(), {std::string(app::CommandDispatcher::kAlwaysFailsCommand)}});
#endif
            return ctx;
        }();
    });
    if (!started) fatal("unable to create thread with 8MiB stack");
    if (!context || !*context) fatal(fmt::format("error while building the application context: {}",
                                                 context ? (*context).error().message() : "no context"));

    auto application = builder.build(std::move(**context));
    if (!application) fatal(fmt::format("error while building the application: {}", application.error().message()));
    const int code = (*application)->run();
    app::startup::before_exit();
    // Downloads whose flush is still running: waited for, so that the next start does not
    // have to check their files by hash.
    if (!utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(30)))
        LOG_WARN(kTarget, "Exiting before the downloaded files were flushed; the next start checks them");
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Running tasks are not awaited and nothing is torn down.
    std::_Exit(code);
}
