// Which folders are a player's, as players meet it on their desktops: each layout made on disk
// (in a scratch folder where it allows; at its real absolute place where that is the point, made
// and taken away here by its exact path), and a launcher started on it as the program starts
// (its folders from HOME and the XDG variables of its own process), every place that takes a
// player's path answering through the command dispatcher: shared folders, seeds, drops, pack
// pictures and profile links (of folders, and of files where a row names one, which is then
// also tried as the custom game directory). A system laid out otherwise than this machine (an
// image-based one, "/mnt" a link to "/var/mnt") is shown to the child alone, in a root of its
// own. Then the custom game directory: what it refuses, that a refused one writes nothing, and
// a start on a folder of the player's that held a "trash" of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "fakes/command_call.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/self_child.hpp"
#include "main/command_dispatcher.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "support/started_state.hpp"
#include "utils/trash_utils.hpp"

namespace player_folders_test {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPlanVar = "TDX_PLAYER_FOLDERS_PLAN";
constexpr const char* kAnswersVar = "TDX_PLAYER_FOLDERS_ANSWERS";
constexpr const char* kProfile = "Alpha";  // the profile whose folder a row may name
constexpr const char* kPlaces[] = {"shared folder", "seed", "drop", "picture", "link"};
// Where a row that names a file is tried as well.
constexpr const char* kFilePlaces[] = {"file link", "game directory"};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- what a folder tree holds, to tell what a step wrote or took away ----

struct Seen {
    char kind = 'f';  // f(ile), d(irectory), l(ink), o(ther)
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const Seen&) const = default;
};
using Tree = std::map<std::string, Seen>;

Tree tree_of(const fs::path& root) {
    Tree out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) break;
        Seen seen;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0) seen.modified = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
        if (fs::is_symlink(status)) seen.kind = 'l';
        else if (fs::is_directory(status)) seen.kind = 'd', seen.modified = 0;  // a folder's time moves with what it holds
        else if (fs::is_regular_file(status)) seen.kind = 'f', seen.size = static_cast<std::uintmax_t>(st.st_size);
        else seen.kind = 'o';
        out[fs::relative(it->path(), root).native()] = seen;
    }
    return out;
}

// What changed from `before` to `after`: {"added": [...], "removed": [...], "changed": [...]}.
json tree_change(const Tree& before, const Tree& after) {
    json out = {{"added", json::array()}, {"removed", json::array()}, {"changed", json::array()}};
    for (const auto& [path, seen] : before) {
        auto it = after.find(path);
        if (it == after.end()) out["removed"].push_back(path);
        else if (!(it->second == seen)) out["changed"].push_back(path);
    }
    for (const auto& [path, seen] : after)
        if (!before.contains(path)) out["added"].push_back(path);
    return out;
}

// ---- a system laid out otherwise, for the child alone ----

// A root of the child's own (a mount namespace; the child is its only user): this machine's
// root entries bound in it, but for the links and folders a layout names in their place. So a
// test shows an image-based system ("/mnt" a link to "/var/mnt", drives mounted there) on a
// machine with a plain "/mnt", without changing this machine's "/".
// Whether `child` lies strictly inside `parent` (both absolute, as typed).
bool lies_in(const fs::path& child, const fs::path& parent) {
    const auto rel = child.lexically_relative(parent);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

struct SystemLayout {
    std::map<std::string, std::string> links;  // a name in "/" -> the link's text ("mnt" -> "var/mnt")
    std::map<fs::path, fs::path> folders;      // an absolute path in the root -> the folder of this test shown there

    // Where a path of that root is in this process: through the links, then the folders.
    fs::path outside(const fs::path& in_root) const {
        fs::path p = in_root;
        for (int hops = 0; hops < 8; ++hops) {
            const auto parts = std::vector<fs::path>(p.begin(), p.end());
            if (parts.size() < 2) break;
            const auto link = links.find(parts[1].native());
            if (link == links.end()) break;
            fs::path next = fs::path("/") / link->second;
            for (std::size_t i = 2; i < parts.size(); ++i) next /= parts[i];
            p = next;
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            if (p == it->first) return it->second;
            if (lies_in(p, it->first)) return it->second / p.lexically_relative(it->first);
        }
        return p;
    }
    json plan(const fs::path& mount_point) const {
        json folders_json = json::object();
        for (const auto& [in_root, from] : folders) folders_json[in_root.native()] = from.native();
        return {{"dir", mount_point.native()}, {"links", links}, {"folders", folders_json}};
    }
};

// Makes `dir` show `real`'s entries: each bound there (a link copied), but where `root` names a
// link or a folder, and a folder that holds a named one is made anew the same way.
bool compose(const fs::path& real, const fs::path& dir, const fs::path& in_root, const json& root, std::string& why) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(real, ec)) {
        const fs::path name = entry.path().filename();
        const fs::path here = in_root / name, there = dir / name;
        if (in_root == "/" && root["links"].contains(name.native())) continue;
        if (root["folders"].contains(here.native())) continue;
        const auto status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            fs::create_symlink(fs::read_symlink(entry.path()), there, ec);
            if (ec) return why = "cannot copy the link " + entry.path().native() + ": " + ec.message(), false;
            continue;
        }
        bool holds_named = false;
        for (const auto& [folder, from] : root["folders"].items()) holds_named = holds_named || lies_in(folder, here);
        if (fs::is_directory(status)) {
            if (::mkdir(there.c_str(), 0755) != 0) return why = "cannot make " + there.native() + ": " + std::strerror(errno), false;
            if (holds_named) {
                if (!compose(entry.path(), there, here, root, why)) return false;
                continue;
            }
        } else {
            const int fd = ::open(there.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return why = "cannot make " + there.native() + ": " + std::strerror(errno), false;
            ::close(fd);
        }
        if (::mount(entry.path().c_str(), there.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return why = "cannot bind " + entry.path().native() + ": " + std::strerror(errno), false;
    }
    if (ec) return why = "cannot list " + real.native() + ": " + ec.message(), false;
    return true;
}

bool write_text(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// Moves this process into a root laid out as `root` says (SystemLayout::plan). Only while it
// runs no other thread (the root is the whole process's); the mounts are made private before
// the first one, so none reaches this machine's own.
bool enter_root(const json& root, std::string& why) {
    std::error_code ec;
    const auto tasks = std::distance(fs::directory_iterator("/proc/self/task", ec), fs::directory_iterator());
    if (ec || tasks != 1) return why = "the child runs other threads already", false;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return why = std::string("no mount namespace: ") + std::strerror(errno), false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return why = std::string("no user and mount namespace: ") + std::strerror(errno), false;
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
            !write_text("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)))
            return why = "cannot map the user into the namespace", false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return why = std::string("cannot make the mounts private: ") + std::strerror(errno), false;
    const fs::path top = root["dir"].get<std::string>();
    if (::mount("tmpfs", top.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
        return why = std::string("cannot mount the new root: ") + std::strerror(errno), false;
    if (!compose("/", top, "/", root, why)) return false;
    for (const auto& [name, text] : root["links"].items()) {
        fs::create_symlink(text.get<std::string>(), top / name, ec);
        if (ec) return why = "cannot make the link /" + name + ": " + ec.message(), false;
    }
    for (const auto& [folder, from] : root["folders"].items()) {
        const fs::path there = top / fs::path(folder).relative_path();
        fs::create_directories(there, ec);
        if (ec || ::mount(from.get<std::string>().c_str(), there.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return why = "cannot show " + from.get<std::string>() + " as " + folder, false;
    }
    if (::chroot(top.c_str()) != 0 || ::chdir("/") != 0) return why = std::string("cannot enter the root: ") + std::strerror(errno), false;
    return true;
}

// ---- the child: a launcher started on the layout's environment ----

json answer_of(const fakes::CommandAnswer& a) { return {{"ok", a.ok}, {"text", a.text}}; }

// Only as the child of the tests below: the plan (a JSON file) names the rows; the answers go
// to a JSON file the parent reads.
TEST(PlayerFoldersChild, AnswersThePlan) {
    const char* plan_file = std::getenv(kPlanVar);
    const char* answers_file = std::getenv(kAnswersVar);
    if (!plan_file || !answers_file) GTEST_SKIP() << "runs only as the child of PlayerFolders";
    const json plan = json::parse(slurp(plan_file));
    json out = {{"rows", json::array()}, {"game_dirs", json::array()}, {"starts", json::array()}};
    const auto save = [&] { std::ofstream(answers_file, std::ios::binary | std::ios::trunc) << out.dump(2); };
    if (plan.contains("root")) {
        std::string unmade;
        if (!enter_root(plan["root"], unmade)) {
            out["skipped"] = unmade;
            return save();
        }
        // What the root's links are, as the launcher sees them.
        out["links"] = json::object();
        for (const auto& [name, text] : plan["root"]["links"].items()) {
            std::error_code ec;
            out["links"][name] = fs::read_symlink(fs::path("/") / name, ec).native();
        }
    }

    std::string why;
    auto state = state_test::start_state(state::InitOptions{}, why);
    ASSERT_TRUE(state) << why;
    ASSERT_TRUE(state_test::settle_start(*state, why)) << why;
    auto dispatcher = app::CommandDispatcher::with_launcher_commands();
    fakes::RecordingAppHandle app;
    const auto call = [&](const std::string& cmd, json args) {
        return fakes::dispatch_and_wait(*dispatcher, cmd, std::move(args), "main", &app);
    };
    const auto set_game_dir = [&](const json& dir) {
        auto config = call("get_launcher_config", json::object()).json();
        config["custom_game_directory"] = dir;
        return call("set_launcher_config", {{"config", config}});
    };
    const fs::path watched = plan.value("watched", std::string());

    if (plan.contains("custom_game_dir")) {
        const auto set = set_game_dir(plan["custom_game_dir"]);
        out["custom_game_dir"] = answer_of(set);
        if (!set.ok) return save();
    }
    for (const auto& dir : plan.value("game_dirs", json::array())) {
        const Tree before = tree_of(watched);
        const auto set = set_game_dir(dir);
        json row = answer_of(set);
        row["change"] = tree_change(before, tree_of(watched));
        if (set.ok) set_game_dir(nullptr);
        out["game_dirs"].push_back(row);
    }

    if (plan.contains("rows")) {
        auto& profiles = *state->profile_manager;
        const auto make_profile = [&](const std::string& name) {
            state::profile_state::Profile p;
            p.name = name;
            p.path = name;
            p.game_version = "1.20.1";
            p.loader = state::profile_state::ModLoader::Fabric;
            return profiles.create_profile(p).value();
        };
        (void)make_profile(kProfile);
        const auto links = make_profile("Links");
        int n = 0;
        for (const auto& row : plan["rows"]) {
            const std::string path = row["path"].get<std::string>();
            const auto made = call("create_sync_pack", {{"params", {{"name", "P" + std::to_string(++n)}}}});
            ASSERT_TRUE(made.ok) << made.text;
            const std::string pack = made.json()["id"];
            // A master with content is never seeded over: the seed's answer is the guard's alone.
            state_test::write_file(sync_packs::paths::pack_master_dir(base::Uuid::parse(pack).value()) / "seeded" / "keep", "k");
            const json dir_link = {{"type", "dir_link"}};
            json answers;
            answers["shared folder"] = answer_of(call(
                "add_sync_pack_target",
                {{"params", {{"pack_id", pack}, {"path", "shared"}, {"kind", dir_link}, {"external_path", path}}}}));
            answers["seed"] = answer_of(call(
                "add_sync_pack_target", {{"params", {{"pack_id", pack}, {"path", "seeded"}, {"kind", dir_link}, {"seed_from", path}}}}));
            answers["drop"] = answer_of(call("add_dropped_sync_target", {{"packId", pack}, {"sourcePath", path}}));
            answers["picture"] = answer_of(call("import_sync_pack_icon", {{"params", {{"packId", pack}, {"path", path}}}}));
            answers["link"] = answer_of(call("add_profile_symlink", {{"params", {{"profile_id", links.to_string()},
                                                                                   {"relative_path", "link-" + std::to_string(n)},
                                                                                   {"external_path", path}}}}));
            if (row.contains("file"))
                answers["file link"] = answer_of(call(
                    "add_profile_symlink", {{"params", {{"profile_id", links.to_string()},
                                                        {"relative_path", "file-link-" + std::to_string(n)},
                                                        {"external_path", row["file"].get<std::string>()}}}}));
            out["rows"].push_back(answers);
        }
        // Last, as the game directory: each one taken is let go again for the layout's own.
        const json own = plan.value("custom_game_dir", json());
        for (std::size_t i = 0; i < plan["rows"].size(); ++i) {
            if (!plan["rows"][i].contains("file")) continue;
            const auto set = set_game_dir(plan["rows"][i]["path"]);
            out["rows"][i]["game directory"] = answer_of(set);
            if (set.ok) set_game_dir(own);
        }
    }

    // Starts on a game directory: set, the launcher started again on it (its start-up sweeps
    // run and end), then let go of.
    for (const auto& dir : plan.value("starts", json::array())) {
        const Tree before = tree_of(watched);
        const auto set = set_game_dir(dir);
        json row = answer_of(set);
        if (set.ok) {
            state_test::stop_state(state);
            state = state_test::start_state(state::InitOptions{}, why);
            ASSERT_TRUE(state) << why;
            ASSERT_TRUE(state_test::settle_start(*state, why)) << why;
            row["change"] = tree_change(before, tree_of(watched));
            set_game_dir(nullptr);
        } else {
            row["change"] = tree_change(before, tree_of(watched));
        }
        out["starts"].push_back(row);
    }
    save();
    state_test::stop_state(state);
}

// ---- the parent ----

// Folders made at their exact places outside the scratch folder, each taken away again by the
// path it was made at: what a folder made for a row holds is this test's alone (its name is
// unique, or it was missing before), and each parent this test had to make goes only when it is
// empty again (another run may have made its own folder there meanwhile).
class ExactPlaces {
public:
    ExactPlaces() = default;
    ExactPlaces(const ExactPlaces&) = delete;
    ExactPlaces& operator=(const ExactPlaces&) = delete;
    ~ExactPlaces() {
        for (auto chain = made_.rbegin(); chain != made_.rend(); ++chain) {
            std::error_code ec;
            fs::remove_all(chain->back(), ec);
            for (auto parent = std::next(chain->rbegin()); parent != chain->rend(); ++parent)
                if (::rmdir(parent->c_str()) != 0) break;
        }
    }
    // Makes `path` with its missing parents; false, with the reason, when something is there
    // already (not this test's to use) or it cannot be made.
    bool make(const fs::path& path, std::string& why) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) {
            why = path.native() + " exists already";
            return false;
        }
        std::vector<fs::path> chain;  // the folders made, outermost first
        for (fs::path p = path; !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) chain.insert(chain.begin(), p);
        for (const auto& folder : chain)
            if (::mkdir(folder.c_str(), 0777) != 0) {
                why = "cannot make " + folder.native() + ": " + std::strerror(errno);
                made_.push_back(std::vector<fs::path>(chain.begin(), std::find(chain.begin(), chain.end(), folder)));
                if (made_.back().empty()) made_.pop_back();
                return false;
            }
        made_.push_back(std::move(chain));
        return true;
    }

private:
    std::vector<std::vector<fs::path>> made_;
};

struct Row {
    std::string what;
    fs::path path;
    bool accepted;
    // A file in the row's folder: the row is then also tried as a profile's linked file (this
    // file) and as the custom game directory (the folder).
    std::optional<fs::path> file = std::nullopt;
};

// A launcher's folders on a layout, as the program works them out from its environment, and
// the user's folders the XDG rules give.
struct Launcher {
    std::map<std::string, std::string> env;  // HOME and the XDG folders ("" for unset)
    config::LauncherDirectory dirs;
    fs::path home, config_home, data_home;

    static Launcher of(std::map<std::string, std::string> env) {
        const auto var = [&env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end() || it->second.empty()) return std::nullopt;
            return it->second;
        };
        auto dirs = config::LauncherDirectory::build(config::DirectoryEnvironment{var, [] { return std::nullopt; }});
        EXPECT_TRUE(dirs);
        Launcher out{env, dirs.value_or(config::LauncherDirectory{}), fs::path(var("HOME").value_or("")), {}, {}};
        out.config_home = var("XDG_CONFIG_HOME") ? fs::path(*var("XDG_CONFIG_HOME")) : out.home / ".config";
        out.data_home = var("XDG_DATA_HOME") ? fs::path(*var("XDG_DATA_HOME")) : out.home / ".local" / "share";
        return out;
    }
    fs::path root() const { return dirs.data_dir; }
    fs::path cache() const { return dirs.cache_dir; }
    std::vector<std::string> vars() const {
        std::vector<std::string> out;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            auto it = env.find(name);
            out.push_back(std::string(name) + "=" + (it == env.end() ? std::string() : it->second));
        }
        return out;
    }
};

// Runs the child on `launcher`'s environment with `plan`; its answers, or a failure that
// names what the child wrote.
std::optional<json> run_child(const Launcher& launcher, const json& plan, const fs::path& scratch) {
    const fs::path plan_file = scratch / "plan.json", answers_file = scratch / "answers.json",
                   output_file = scratch / "child-output.txt";
    std::ofstream(plan_file) << plan.dump(2);
    fs::remove(answers_file);
    const int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(output, 0);
    auto vars = launcher.vars();
    vars.push_back(std::string(kPlanVar) + "=" + plan_file.native());
    vars.push_back(std::string(kAnswersVar) + "=" + answers_file.native());
    const pid_t child = self_child::spawn("PlayerFoldersChild.AnswersThePlan", vars, {{output, 1}, {output, 2}});
    ::close(output);
    EXPECT_GT(child, 0) << std::strerror(errno);
    if (child <= 0) return std::nullopt;
    // A generous bound: it only turns a hang into a failure.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the child did not end within 240 s:\n" << slurp(output_file);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(answers_file)) {
        ADD_FAILURE() << "the child failed (" << status << "):\n" << slurp(output_file);
        return std::nullopt;
    }
    return json::parse(slurp(answers_file));
}

bool refused_by_guard(const json& answer) {
    return !answer["ok"].get<bool>() && answer["text"].get<std::string>().find(" cannot be used as ") != std::string::npos;
}

// A layout: the launcher's environment and the rows a player tries there.
struct Layout {
    std::string name;
    std::map<std::string, std::string> env;
    // Makes the layout's folders (the launcher's own are made by run_layout); false with the
    // reason when its real places cannot be made here.
    std::function<bool(const Launcher&, ExactPlaces&, std::string& why)> make;
    std::function<std::vector<Row>(const Launcher&)> rows;
    std::optional<std::string> custom_game_dir = std::nullopt;
    // The system the child sees, when not this machine's.
    std::optional<SystemLayout> system = std::nullopt;
    fs::path outside(const fs::path& p) const { return system ? system->outside(p) : p; }
};

// An empty folder of its own for a child's root to be mounted on: in this process it stays
// empty (the child's mounts are its own), so it goes with rmdir alone.
class MountPoint {
public:
    MountPoint() {
        std::string pattern = (fs::temp_directory_path() / "tdx-root-XXXXXX").native();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    MountPoint(const MountPoint&) = delete;
    MountPoint& operator=(const MountPoint&) = delete;
    ~MountPoint() {
        if (!path_.empty()) {
            EXPECT_EQ(::rmdir(path_.c_str()), 0) << path_ << ": " << std::strerror(errno);
        }
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Each row through the five places; answers how many rows had at least one place answer
// otherwise than the row says, so that a run on another version can be compared (none when the
// layout's real places cannot be made here).
std::optional<std::size_t> run_layout(const Layout& layout, const fs::path& scratch, std::string& skipped) {
    SCOPED_TRACE(layout.name);
    const Launcher launcher = Launcher::of(layout.env);
    ExactPlaces exact;
    std::string why;
    if (!layout.make(launcher, exact, why)) {
        skipped += "\n  " + layout.name + ": " + why;
        return std::nullopt;
    }
    // The launcher's own folders, as a running launcher has them.
    const fs::path game = layout.custom_game_dir ? fs::path(*layout.custom_game_dir) : launcher.root() / "meta";
    const fs::path profiles = (layout.custom_game_dir ? game : launcher.root()) / "profiles";
    for (const fs::path& p : {launcher.root() / "logs", launcher.root() / "exports", launcher.root() / "meta" / "assets",
                              launcher.root() / "meta" / "sync_packs", launcher.cache(), game / "auth", game / "trash",
                              game / "backups", game / "replacements", game / "sync_packs"})
        fs::create_directories(layout.outside(p));
    state_test::write_file(layout.outside(profiles / kProfile / "saves" / "World" / "level.dat"), "w");

    const auto rows = layout.rows(launcher);
    json plan = {{"rows", json::array()}};
    if (layout.custom_game_dir) plan["custom_game_dir"] = *layout.custom_game_dir;
    for (const auto& row : rows) {
        json entry = {{"path", row.path.native()}};
        if (row.file) entry["file"] = row.file->native();
        plan["rows"].push_back(entry);
        std::error_code ec;
        if (row.accepted && !fs::exists(layout.outside(row.path), ec)) fs::create_directories(layout.outside(row.path));
        if (row.accepted && row.file && !fs::exists(layout.outside(*row.file), ec))
            state_test::write_file(layout.outside(*row.file), "the player's");
    }
    std::optional<MountPoint> mount_point;
    if (layout.system) {
        mount_point.emplace();
        if (mount_point->path().empty()) {
            skipped += "\n  " + layout.name + ": no folder to mount its root on";
            return std::nullopt;
        }
        plan["root"] = layout.system->plan(mount_point->path());
    }
    const auto answers = run_child(launcher, plan, scratch);
    if (!answers) return rows.size();
    if (answers->contains("skipped")) {
        skipped += "\n  " + layout.name + ": " + (*answers)["skipped"].get<std::string>();
        return std::nullopt;
    }
    if (layout.system) {
        EXPECT_EQ((*answers)["links"], json(layout.system->links)) << "the child's root is not laid out as the layout says";
    }
    if (layout.custom_game_dir) {
        EXPECT_TRUE((*answers)["custom_game_dir"]["ok"].get<bool>()) << (*answers)["custom_game_dir"];
    }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < rows.size() && i < (*answers)["rows"].size(); ++i) {
        const auto& row = rows[i];
        const auto& got = (*answers)["rows"][i];
        bool right = true;
        std::vector<std::string> places(std::begin(kPlaces), std::end(kPlaces));
        if (row.file) places.insert(places.end(), std::begin(kFilePlaces), std::end(kFilePlaces));
        for (const std::string& place : places) {
            if (!got.contains(place)) {
                ADD_FAILURE() << row.what << ": no answer as a " << place;
                right = false;
                continue;
            }
            const json& a = got[place];
            const bool refused = refused_by_guard(a);
            EXPECT_EQ(refused, !row.accepted) << row.what << " (" << row.path.native() << ") as a " << place << ": " << a;
            right = right && refused == !row.accepted;
            // A folder the guard lets through is used: the command itself succeeds (a folder is
            // no picture).
            if (row.accepted && !refused) {
                if (place == "picture") {
                    EXPECT_NE(a["text"].get<std::string>().find("is not a file"), std::string::npos) << row.what << ": " << a;
                } else {
                    EXPECT_TRUE(a["ok"].get<bool>()) << row.what << " as a " << place << ": " << a;
                }
            }
        }
        if (!right) ++wrong;
    }
    EXPECT_EQ((*answers)["rows"].size(), rows.size());
    std::cout << "[layouts] " << layout.name << ": " << wrong << " of " << rows.size() << " rows answered otherwise\n";
    return wrong;
}

// The folders that stay refused in every layout, as the program's own folders and the user's
// are on that layout.
std::vector<Row> always_refused(const Launcher& l) {
    const fs::path home = l.home;
    const fs::path config = l.config_home;
    return {
        {"the file-system root", "/", false},
        {"/etc", "/etc", false},
        {"/usr", "/usr", false},
        {"/var/lib", "/var/lib", false},
        {"/var itself", "/var", false},
        {"the user's runtime folder", "/run/user/" + std::to_string(::getuid()), false},
        {"the home", home, false},
        {"/home", "/home", false},
        {"~/.ssh", home / ".ssh", false},
        {"~/.gnupg", home / ".gnupg", false},
        {"the config folder", config, false},
        {"what the config folder holds", config / "launcher-x", false},
        {"~/.local/share as a whole", home / ".local" / "share", false},
        {"the launcher root", l.root(), false},
        {"meta", l.root() / "meta", false},
        {"sync_packs", l.root() / "meta" / "sync_packs", false},
        {"assets", l.root() / "meta" / "assets", false},
        {"profiles as a whole", l.root() / "profiles", false},
        {"logs", l.root() / "logs", false},
        {"exports", l.root() / "exports", false},
        {"the launcher's cache folder", l.cache(), false},
    };
}

std::vector<Row> joined(std::vector<Row> a, std::vector<Row> b) {
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    return a;
}

// A home as a player's desktop has it, its stores of secrets among its folders (made where
// `at` says the home's paths are).
bool make_home(const fs::path& home, ExactPlaces* exact, std::string& why,
               const std::function<fs::path(const fs::path&)>& at = [](const fs::path& p) { return p; }) {
    if (exact && !exact->make(home, why)) return false;
    for (const char* p : {".ssh", ".gnupg", ".config/launcher-x", "Games/x"}) fs::create_directories(at(home / p));
    state_test::write_file(at(home / ".ssh" / "id_ed25519"), "secret");
    state_test::write_file(at(home / ".config" / "launcher-x" / "token"), "secret");
    state_test::write_file(at(home / ".aws" / "credentials"), "[default]\naws_secret_access_key = secret\n");
    state_test::write_file(at(home / ".mozilla" / "firefox" / "profiles.ini"), "[Profile0]\nPath=x.default\n");
    state_test::write_file(at(home / ".mozilla" / "firefox" / "x.default" / "logins.json"), "{}");
    return true;
}

// The stores of credentials and browser profiles in the home, refused in every place that takes
// a player's folder, and a file each holds as a linked file.
std::vector<Row> home_secrets(const Launcher& l) {
    return {{"~/.aws", l.home / ".aws", false, l.home / ".aws" / "credentials"},
            {"~/.mozilla", l.home / ".mozilla", false, l.home / ".mozilla" / "firefox" / "profiles.ini"},
            {"a Firefox profile", l.home / ".mozilla" / "firefox" / "x.default", false}};
}

TEST(PlayerFolders, EveryPlaceJudgesEachLayoutAlike) {
    state_test::TempDir dir;
    const fs::path s = fs::canonical(dir.path());
    const std::string uid = std::to_string(::getuid());
    const std::string tag = "tdx-guard-" + std::to_string(::getpid());
    const auto scratch_home = [&](const char* name) { return (s / name / "home" / "ana").native(); };
    const auto in_home = [](const Launcher& l, const char* p) { return l.home / p; };
    // Systems the child alone sees, their folders in the scratch folder.
    const SystemLayout image_based{{{"home", "var/home"}, {"mnt", "var/mnt"}, {"media", "run/media"}},
                                   {{"/var/home", s / "image" / "var-home"},
                                    {"/var/mnt", s / "image" / "var-mnt"},
                                    {"/Library", s / "image" / "Library"},
                                    {"/libretro", s / "image" / "libretro"}}};
    const SystemLayout var_mnt{{},
                               {{"/var/mnt", s / "plain" / "var-mnt"},
                                {"/Library", s / "plain" / "Library"},
                                {"/libretro", s / "plain" / "libretro"}}};
    for (const auto* system : {&image_based, &var_mnt})
        for (const auto& [in_root, folder] : system->folders) fs::create_directories(folder);

    const std::vector<Layout> layouts = {
        {"a usual home, the XDG folders unset",
         {{"HOME", scratch_home("usual")}},
         [](const Launcher& l, ExactPlaces&, std::string& why) { return make_home(l.home, nullptr, why); },
         [&](const Launcher& l) {
             return joined(
                 {{"a folder of the home", in_home(l, "Games/x"), true},
                  {"the official launcher's worlds", in_home(l, ".minecraft/saves"), true},
                  {"another launcher's instance", in_home(l, ".local/share/PrismLauncher/instances/Pack/.minecraft"), true},
                  {"a Flathub launcher's data", in_home(l, ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances/i"), true},
                  {"this launcher's own profile folder", l.root() / "profiles" / kProfile, true},
                  {"the keyrings", in_home(l, ".local/share/keyrings"), false},
                  {"~/.pki", in_home(l, ".pki/nssdb"), false},
                  {"a folder of the home as a file's place", in_home(l, "Games/x"), true, in_home(l, "Games/x/options.txt")}},
                 joined(home_secrets(l), always_refused(l)));
         }},
        {"a home under /var/home (image-based systems)",
         {{"HOME", "/var/home/" + tag}},
         [](const Launcher& l, ExactPlaces& exact, std::string& why) { return make_home(l.home, &exact, why); },
         [&](const Launcher& l) {
             return joined({{"a folder of the home", in_home(l, "Games/x"), true},
                            {"the official launcher's worlds", in_home(l, ".minecraft/saves"), true},
                            {"this launcher's own profile folder", l.root() / "profiles" / kProfile, true},
                            {"another user's home there", "/var/home", false}},
                           always_refused(l));
         }},
        {"drives, the SD card, the portal and network mounts",
         {{"HOME", scratch_home("mounts")}},
         [&](const Launcher& l, ExactPlaces& exact, std::string& why) {
             if (!make_home(l.home, nullptr, why)) return false;
             for (const fs::path& p : {fs::path("/run/media") / tag / "Games Drive" / "Minecraft",
                                      fs::path("/run/media/mmcblk0p1/Minecraft"), fs::path("/run/media/deck") / tag,
                                      fs::path("/run/user") / uid / "doc" / tag / "Worlds",
                                      fs::path("/run/user") / uid / "gvfs" / ("smb-share:server=nas,share=" + tag) / "mc"})
                 if (!exact.make(p, why)) return false;
             return true;
         },
         [&](const Launcher& l) {
             return joined({{"a drive in /run/media/<user>", fs::path("/run/media") / tag / "Games Drive" / "Minecraft", true},
                            {"the Steam Deck's SD card", "/run/media/mmcblk0p1/Minecraft", true},
                            {"a labelled card of the deck user", fs::path("/run/media/deck") / tag, true},
                            {"what a Flatpak file chooser hands over", fs::path("/run/user") / uid / "doc" / tag / "Worlds", true},
                            {"a share the file manager mounted",
                             fs::path("/run/user") / uid / "gvfs" / ("smb-share:server=nas,share=" + tag) / "mc", true},
                            {"/run/media itself", "/run/media", false}},
                           always_refused(l));
         }},
        {"the XDG folders moved out of the home",
         {{"HOME", scratch_home("moved")},
          {"XDG_CONFIG_HOME", (s / "moved" / "cfg").native()},
          {"XDG_DATA_HOME", (s / "moved" / "data").native()},
          {"XDG_CACHE_HOME", (s / "moved" / "cache").native()}},
         [](const Launcher& l, ExactPlaces&, std::string& why) {
             if (!make_home(l.home, nullptr, why)) return false;
             fs::create_directories(l.config_home / "launcher-x");
             state_test::write_file(l.config_home / "launcher-x" / "token", "secret");
             fs::create_directories(l.data_home / "keyrings");
             return true;
         },
         [&](const Launcher& l) {
             return joined({{"the moved config folder", l.config_home, false},
                            {"a folder in the moved config folder", l.config_home / "launcher-x", false},
                            {"the moved keyrings", l.data_home / "keyrings", false},
                            {"the KDE wallet in the moved data folder", l.data_home / "kwalletd", false},
                            {"~/.config, unused now", in_home(l, ".config"), false},
                            {"another launcher in the moved data folder", l.data_home / "PrismLauncher/instances/i", true},
                            {"another launcher in ~/.local/share", in_home(l, ".local/share/PrismLauncher/instances/i"), true},
                            {"this launcher's own profile folder", l.root() / "profiles" / kProfile, true}},
                           always_refused(l));
         }},
        {"an image-based system: /home, /mnt and /media links into /var and /run",
         {{"HOME", "/var/home/ana"}},
         [&](const Launcher& l, ExactPlaces&, std::string& why) {
             return make_home(l.home, nullptr, why, [&](const fs::path& p) { return image_based.outside(p); });
         },
         [&](const Launcher& l) {
             return joined({{"a folder of the home", in_home(l, "Games/x"), true},
                            {"the home reached through /home", "/home/ana/Games/x", true},
                            {"a folder named Library", "/Library/Games", true, "/Library/Games/options.txt"},
                            {"a folder whose name begins with lib", "/libretro/saves", true, "/libretro/saves/options.txt"},
                            {"a drive under /var/mnt reached through /mnt", "/mnt/Games Drive/Minecraft", true,
                             "/mnt/Games Drive/Minecraft/options.txt"},
                            {"the same drive as /var/mnt names it", "/var/mnt/Games Drive/Minecraft", true},
                            {"this launcher's own profile folder", l.root() / "profiles" / kProfile, true},
                            {"another user's home there", "/var/home", false}},
                           joined(home_secrets(l), always_refused(l)));
         },
         std::nullopt, image_based},
        {"a plain /mnt, the drives mounted in /var/mnt",
         {{"HOME", scratch_home("var-mnt")}},
         [](const Launcher& l, ExactPlaces&, std::string& why) { return make_home(l.home, nullptr, why); },
         [&](const Launcher& l) {
             return joined({{"a drive in /var/mnt", "/var/mnt/Games Drive/Minecraft", true, "/var/mnt/Games Drive/Minecraft/options.txt"},
                            {"a folder named Library", "/Library/Games", true, "/Library/Games/options.txt"},
                            {"a folder whose name begins with lib", "/libretro/saves", true, "/libretro/saves/options.txt"},
                            {"/var/mnt itself", "/var/mnt", false}},
                           joined(home_secrets(l), always_refused(l)));
         },
         std::nullopt, var_mnt},
        {"a custom game directory of the player's",
         {{"HOME", scratch_home("custom")}, {"XDG_DATA_HOME", (s / "custom" / "data").native()}},
         [](const Launcher& l, ExactPlaces&, std::string& why) {
             if (!make_home(l.home, nullptr, why)) return false;
             fs::create_directories(l.home / "Games" / "mc" / "My Worlds");
             return true;
         },
         [&](const Launcher& l) {
             const fs::path g = l.home / "Games" / "mc";
             return joined({{"the game directory itself", g, false},
                            {"its auth", g / "auth", false},
                            {"its trash", g / "trash", false},
                            {"its backups", g / "backups", false},
                            {"its profiles", g / "profiles", false},
                            {"its replacements", g / "replacements", false},
                            {"its sync_packs", g / "sync_packs", false},
                            {"a folder of the player's beside them", g / "My Worlds", true},
                            {"a profile's folder in it", g / "profiles" / kProfile, true},
                            {"a folder holding it", l.home / "Games", false}},
                           always_refused(l));
         },
         (s / "custom" / "home" / "ana" / "Games" / "mc").native()},
    };
    std::size_t wrong = 0, total = 0;
    std::string skipped;
    for (const auto& layout : layouts)
        if (const auto answered = run_layout(layout, s, skipped)) {
            wrong += *answered;
            total += layout.rows(Launcher::of(layout.env)).size();
        }
    std::cout << "[layouts] " << wrong << " of " << total << " rows answered otherwise\n";
    if (!skipped.empty()) GTEST_SKIP() << "layouts whose real places cannot be made here:" << skipped;
}

// The custom game directory takes only a folder of the player's: each refusal leaves the home
// as it was (the launcher's folders kept outside it here, so any write shows); a folder of the
// player's that holds files is taken and nothing of theirs changes; a folder that is missing is
// made when the setting is saved.
TEST(PlayerFolders, TheCustomGameDirectoryIsAFolderOfThePlayers) {
    state_test::TempDir dir;
    const fs::path s = fs::canonical(dir.path());
    const Launcher l = Launcher::of({{"HOME", (s / "home" / "ana").native()},
                                     {"XDG_DATA_HOME", (s / "data").native()},
                                     {"XDG_CACHE_HOME", (s / "cache").native()}});
    const fs::path home = l.home;
    std::string why;
    ASSERT_TRUE(make_home(home, nullptr, why)) << why;
    // A folder of the player's with a "trash" and "backups" of their own.
    state_test::write_file(home / "Games" / "notes.txt", "mine");
    state_test::write_file(home / "Games" / "trash" / "notes" / "2023-taxes" / "receipt.txt", "receipt");
    state_test::write_file(home / "Games" / "backups" / "old.zip", "zip");
    for (const fs::path& p : {l.root() / "logs", l.root() / "profiles" / kProfile, l.cache()}) fs::create_directories(p);

    struct Case {
        std::string what;
        fs::path dir;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"the home", home, false},
        {"the home as typed with a trailing separator", home.native() + "/", false},
        {"the file-system root", "/", false},
        {"/etc", "/etc", false},
        {"~/.ssh", home / ".ssh", false},
        {"the config folder", home / ".config", false},
        {"a folder holding the home", s / "home", false},
        {"the launcher root", l.root(), false},
        {"the launcher's meta", l.root() / "meta", false},
        {"the launcher's logs", l.root() / "logs", false},
        {"a profile's folder", l.root() / "profiles" / kProfile, false},
        {"the launcher's cache folder", l.cache(), false},
        {"a folder of the player's with files", home / "Games", true},
        {"a folder not made yet", home / "New Games", true},
    };
    json plan = {{"watched", home.native()}, {"game_dirs", json::array()}};
    for (const auto& c : cases) plan["game_dirs"].push_back(c.dir.native());
    const auto answers = run_child(l, plan, s);
    ASSERT_TRUE(answers);
    ASSERT_EQ((*answers)["game_dirs"].size(), cases.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& got = (*answers)["game_dirs"][i];
        const bool refused = !got["ok"].get<bool>() &&
                             got["text"].get<std::string>().find(" cannot be used as the custom game directory: ") != std::string::npos;
        EXPECT_EQ(refused, !c.accepted) << c.what << ": " << got;
        const auto& change = got["change"];
        // Nothing of the player's is removed or changed, whatever the answer.
        EXPECT_TRUE(change["removed"].empty() && change["changed"].empty()) << c.what << ": " << change;
        if (c.accepted) {
            EXPECT_TRUE(got["ok"].get<bool>()) << c.what << ": " << got;
        } else {
            EXPECT_TRUE(change["added"].empty()) << c.what << " wrote into the home: " << change;
        }
        if (refused != !c.accepted) ++wrong;
    }
    // The missing folder was made with the save; none of the refused ones was.
    EXPECT_TRUE(fs::is_directory(home / "New Games"));
    EXPECT_EQ(state_test::read_file(home / "Games" / "trash" / "notes" / "2023-taxes" / "receipt.txt"), "receipt");
    std::cout << "[game directories] " << wrong << " of " << cases.size() << " rows answered otherwise\n";
}

// A start on a game directory that held a "trash" of the player's: a month-old folder of theirs
// stays; an entry the launcher trashed there more than 30 days ago goes. The home itself as the
// game directory is refused, and a start finds nothing of the launcher's written there.
TEST(PlayerFolders, AStartTakesOnlyTheLaunchersOwnTrash) {
    state_test::TempDir dir;
    const fs::path s = fs::canonical(dir.path());
    const Launcher l = Launcher::of({{"HOME", (s / "home" / "ana").native()}, {"XDG_DATA_HOME", (s / "data").native()}});
    const fs::path home = l.home;
    const fs::path games = home / "Games";
    std::string why;
    ASSERT_TRUE(make_home(home, nullptr, why)) << why;
    const auto month_ago = std::chrono::system_clock::now() - std::chrono::hours(24 * 40);
    const auto age = [&](const fs::path& p) {
        const timespec ts[2] = {{std::chrono::system_clock::to_time_t(month_ago), 0},
                                {std::chrono::system_clock::to_time_t(month_ago), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    // The player's own, in both folders a start may look at.
    for (const fs::path& base : {games, home}) {
        state_test::write_file(base / "trash" / "a" / "b" / "file", "mine");
        for (const fs::path& p : {base / "trash" / "a" / "b" / "file", base / "trash" / "a" / "b", base / "trash" / "a"}) age(p);
        state_test::write_file(base / "trash" / "notes" / "2023-taxes" / "receipt.txt", "receipt");
        age(base / "trash" / "notes" / "2023-taxes");
    }
    // The launcher's own entry, trashed there 40 days ago, as the trash names and marks it.
    const std::string stamp = utils::trash_utils::format_trash_stamp(month_ago);
    const fs::path own = games / "trash" / "files" / (stamp + "__0123456789abcdef0123456789abcdef__old.jar");
    state_test::write_file(own / "old.jar", "jar");
    state_test::write_file(own / ".trashed_at", stamp);
    age(own);

    json plan = {{"watched", home.native()}, {"starts", {home.native(), games.native()}}};
    const auto answers = run_child(l, plan, s);
    ASSERT_TRUE(answers);
    ASSERT_EQ((*answers)["starts"].size(), 2u);
    const auto& on_home = (*answers)["starts"][0];
    EXPECT_FALSE(on_home["ok"].get<bool>()) << on_home;
    EXPECT_TRUE(on_home["change"]["added"].empty() && on_home["change"]["removed"].empty()) << on_home["change"];
    EXPECT_TRUE(fs::exists(home / "trash" / "notes" / "2023-taxes" / "receipt.txt"));
    EXPECT_FALSE(fs::exists(home / "profiles")) << "the home became a game directory";

    const auto& on_games = (*answers)["starts"][1];
    EXPECT_TRUE(on_games["ok"].get<bool>()) << on_games;
    EXPECT_EQ(state_test::read_file(games / "trash" / "a" / "b" / "file"), "mine");
    EXPECT_EQ(state_test::read_file(games / "trash" / "notes" / "2023-taxes" / "receipt.txt"), "receipt");
    EXPECT_FALSE(fs::exists(own)) << "the launcher's own month-old entry stays";
    std::cout << "[starts] home as game directory: " << (on_home["ok"].get<bool>() ? "accepted" : "refused")
              << "; the player's month-old trash/a/b/file " << (fs::exists(games / "trash/a/b/file") ? "kept" : "deleted")
              << "; ~/trash/notes/2023-taxes/receipt.txt " << (fs::exists(home / "trash/notes/2023-taxes/receipt.txt") ? "kept" : "deleted")
              << "\n";
}

}  // namespace player_folders_test
