// Old game versions of the version list, installed from the fake and started as the real Java
// child: documents without "complianceLevel" and "javaVersion", "minecraftArguments" with the
// session variable, and asset indexes that lay their objects out by name (old_versions.hpp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "commands/process_command.hpp"
#include "config/config.hpp"
#include "e2e_world.hpp"
#include "old_versions.hpp"
#include "tandel_logging/log.hpp"
#include "utils/hash_utils.hpp"

namespace e2e {
namespace {

namespace pc = commands::process_command;

struct OldVersionCase {
    const char* version;
    const char* index_id;
    // Where the index lays its objects out by name, which "${game_assets}" names.
    std::function<fs::path(const fs::path& instance)> named_folder;
    bool hard_links;  // the launcher's own folder: links to the stored objects
    // The arguments around the session: the flag before it, or none when it is the second bare word.
    const char* session_flag;
};

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileId&) const = default;
};
FileId file_id(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

const install_fixture::ShapedVersion& shape_of(const std::string& version) {
    for (const auto& s : world().game->shaped_versions)
        if (s.id == version) return s;
    throw std::runtime_error("no shaped version " + version);
}

// Lets the waiting game of the profile go and waits until the profile has no game left.
void release_and_wait_gone(const base::Uuid& profile_id) {
    state_test::write_file(instance_dir(profile_id) / "release", "go");
    EXPECT_TRUE(wait_until([&] { return world().st->process_manager->get_process_metadata_by_profile(profile_id).empty(); }));
    std::error_code ec;
    fs::remove(instance_dir(profile_id) / "release", ec);
}

TEST(OldVersions, InstallAndStartWithEveryVariableFilledAndTheNamedLayoutInPlace) {
    World& w = world();
    const std::string session = "token:" + w.account.access_token + ":" + w.account.id.to_simple_string();
    const std::vector<OldVersionCase> cases = {
        {kVirtualVersion, "legacy", [&](const fs::path&) { return w.meta() / "assets" / "virtual" / "legacy"; }, true,
         "--session"},
        {kResourcesVersion, "pre-1.6", [](const fs::path& instance) { return instance / "resources"; }, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto p = make_profile(std::string("Old ") + c.version, "wait", c.version);
        const fs::path instance = instance_dir(p.id);
        const fs::path folder = c.named_folder(instance);

        // Installed from the fake and started.
        auto game = launch_game(p.id);
        ASSERT_TRUE(game);
        ASSERT_TRUE(game->wait_output("WAITING")) << game->output();
        EXPECT_EQ(game->line_value("LIBRARY"), "library-ok");
        EXPECT_EQ(game->line_value("NATIVE"), "42");

        // Every variable of the command filled, the session as those versions expect it.
        const auto args = game->args();
        for (const auto& a : args) EXPECT_EQ(a.find("${"), std::string::npos) << a;
        auto arg_after = [&](const std::string& name) -> std::string {
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i] == name) return args[i + 1];
            return "<absent>";
        };
        if (c.session_flag) {
            EXPECT_EQ(arg_after(c.session_flag), session);
            EXPECT_EQ(arg_after("--username"), "E2ePlayer");
            EXPECT_EQ(arg_after("--version"), c.version);
        } else {
            ASSERT_GE(args.size(), 2u);
            EXPECT_EQ(args[0], "E2ePlayer");
            EXPECT_EQ(args[1], session);
            EXPECT_EQ(arg_after("--tweakClass"), "net.minecraft.launchwrapper.AlphaVanillaTweaker");
        }
        EXPECT_EQ(arg_after("--gameDir"), instance.string());
        EXPECT_EQ(arg_after("--assetsDir"), folder.string());

        // The version without "javaVersion" runs on the legacy runtime, as the one that names it.
        bool java8 = false;
        for (const auto& e : events_for(p.id.to_string(), "installing_java")) java8 = java8 || e.message == "Installing Java 8...";
        EXPECT_TRUE(java8);
        EXPECT_TRUE(fs::exists(config::standard_meta_dir() / "java" / "zulu_8" / "bin" / "java"));

        // The named layout: every object under its name, whole; in the launcher's own folder the
        // very file of the store.
        const auto& shape = shape_of(c.version);
        std::map<std::string, FileId> placed;
        for (const auto& [name, content] : shape.assets) {
            SCOPED_TRACE(name);
            const fs::path file = folder / name;
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
            EXPECT_EQ(state_test::read_file(file), content);
            const std::string hash = utils::hash_utils::calculate_sha1_from_bytes(content);
            const fs::path stored = w.meta() / "assets" / "objects" / hash.substr(0, 2) / hash;
            EXPECT_EQ(state_test::read_file(stored), content);
            EXPECT_EQ(file_id(file).ino == file_id(stored).ino, c.hard_links);
            placed[name] = file_id(file);
        }
        EXPECT_TRUE(fs::exists(w.meta() / "assets" / "indexes" / (std::string(c.index_id) + ".json")));

        // The access token reaches neither the log viewer nor the launcher's log.
        auto cursor = pc::get_process_log_cursor({{"sessionId", *game->record.log_session_id}, {"cursor", 0}});
        ASSERT_TRUE(cursor) << cursor.error().message();
        const std::string shown = nlohmann::json::parse(commands::answer_text(*cursor))["output"];
        EXPECT_NE(shown.find("MODE wait"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(w.account.access_token), std::string::npos) << shown;
        if (auto logger = tandel_logging::current_logger()) logger->flush();
        const std::string launcher_log = state_test::read_file(w.launcher_log());
        EXPECT_EQ(launcher_log.find(w.account.access_token), std::string::npos);
        EXPECT_NE(launcher_log.find("token:*****"), std::string::npos);
        release_and_wait_gone(p.id);

        // A second start finds the layout whole and copies nothing again.
        auto again = launch_and_wait(p.id);
        ASSERT_TRUE(again && again->type == "launch_successful") << (again ? again->message : "no outcome");
        for (const auto& [name, id] : placed) EXPECT_EQ(file_id(folder / name), id) << name;
        EXPECT_TRUE(wait_until([&] { return !w.st->process_manager->get_process_metadata_by_profile(p.id).empty(); }));
        release_and_wait_gone(p.id);
    }
}

}  // namespace
}  // namespace e2e
