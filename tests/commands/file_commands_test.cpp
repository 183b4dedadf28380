// The file commands on a whole launcher in a temporary root: the path rule, switching and
// trashing files in either form, symbolic links, screenshots, previews and profile pictures
// (local files and downloads from a fake picture host).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>

#include <future>
#include <map>

#include <memory>

#include <fmt/format.h>

#include "commands/file_command.hpp"
#include "commands/launcher_fixture.hpp"
#include "commands/path_commands.hpp"
#include "commands/profile_files_command.hpp"
#include "config/config.hpp"
#include "fakes/command_call.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/picture_bytes.hpp"
#include "fakes/png_bytes.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/command_dispatcher.hpp"
#include "state/profiles/profile_links.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/mod_cache.hpp"
#include "integrations/tandel_packs.hpp"
#include "utils/profile_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace fc = commands::file_command;
namespace pc = commands::profile_command;
namespace pathc = commands::path_commands;
using nlohmann::json;
using profile_test::Launcher;
using profile_test::plain;

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        launcher = std::make_unique<Launcher>();
        auto r = plain(pc::create_profile(json{{"params", {{"name", "Alpha"}, {"game_version", "1.20.1"}, {"loader", "vanilla"}}}}));
        ASSERT_TRUE(r) << r.error().message();
        id = *base::Uuid::parse(r->get<std::string>());
        dir = *launcher->manager().get_profile_instance_path(id);
        fs::create_directories(dir);
    }
    void TearDown() override { launcher.reset(); }
    state::launcher_files::LauncherFolders folders() const {
        return {launcher->profiles(), launcher->root() / "logs", launcher->state().linked_folders->targets()};
    }
    Result<json> enable(const fs::path& p, bool on) {
        return fc::set_file_enabled_in(folders(), json{{"filePath", p.string()}, {"enabled", on}});
    }
    Result<json> remove(const fs::path& p) { return fc::delete_file_in(folders(), json{{"filePath", p.string()}}); }
    std::unique_ptr<Launcher> launcher;
    base::Uuid id;
    fs::path dir;
};

TEST_F(FileCommands, ThePathRuleAdmitsOnlyInstanceFilesAndLauncherLogs) {
    state_test::write_file(dir / "screenshots" / "shot.png", "png");
    state_test::write_file(dir / "logs" / "latest.log", "log");
    state_test::write_file(dir / "mods" / "x.jar", "jar");
    state_test::write_file(launcher->root() / "outside.txt", "secret");
    fakes::RecordingOpener opener;

    // A screenshot opens; a jar, an outside file, a climbing path and the account store do not.
    ASSERT_TRUE(fc::open_file_in(folders(), json{{"filePath", (dir / "screenshots" / "shot.png").string()}}, opener));
    const std::vector<std::pair<fs::path, std::string>> refused = {
        {dir / "mods" / "x.jar", "Not allowed to open this file: "},
        {launcher->root() / "outside.txt", "Path is outside the launcher's folders: "},
        {launcher->profiles() / "a" / ".." / ".." / "outside.txt", "Path is outside the launcher's folders: "},
        {launcher->root() / "accounts.json", "Path is outside the launcher's folders: "},
        {launcher->profiles(), "Path is outside the launcher's folders: "},
    };
    for (const auto& [p, text] : refused) {
        auto r = fc::open_file_in(folders(), json{{"filePath", p.string()}}, opener);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput) << p;
        EXPECT_TRUE(r.error().text().starts_with(text)) << r.error().text();
        auto bytes = fc::read_file_bytes_in(folders(), json{{"filePath", p.string()}});
        if (p != dir / "mods" / "x.jar") {
            EXPECT_FALSE(bytes) << p;
        }
    }
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{"path " + (dir / "screenshots" / "shot.png").string()}));

    // An executable file is not handed to the desktop either.
    state_test::write_file(dir / "run.sh", "#!/bin/sh\n");
    ::chmod((dir / "run.sh").c_str(), 0755);
    EXPECT_FALSE(fc::open_file_in(folders(), json{{"filePath", (dir / "run.sh").string()}}, opener));

    // Bytes of a plain file; logs only through the log reader.
    auto bytes = plain(fc::read_file_bytes_in(folders(), json{{"filePath", (dir / "screenshots" / "shot.png").string()}}));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, json::array({'p', 'n', 'g'}));
    auto log = fc::read_file_bytes_in(folders(), json{{"filePath", (dir / "logs" / "latest.log").string()}});
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().kind(), ErrorKind::InvalidInput);

    // The folder of a file opens.
    ASSERT_TRUE(fc::open_file_directory_in(folders(), json{{"filePath", (dir / "mods" / "x.jar").string()}}, opener));
    EXPECT_EQ(opener.calls().back(), "path " + (dir / "mods").string());
}

// Every file below the folder by relative path with its bytes ("<dir>", "<link>" for others).
std::map<std::string, std::string> tree_snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), dir).string();
        if (it->is_symlink()) out[rel] = "<link>";
        else out[rel] = it->is_regular_file() ? state_test::read_file(it->path()) : std::string("<dir>");
    }
    return out;
}

// A path of a page that runs through a link: where the link leads decides. Each row places a
// file behind one kind of link and calls one command on it; refused rows change nothing in the
// folder outside (compared whole before and after).
TEST_F(FileCommands, PathsThroughLinksAreCheckedByWhereTheyLead) {
    state_test::TempDir outside;     // a folder of the user's, no launcher folder
    state_test::TempDir shared;      // a folder the user links in with the launcher
    auto r = plain(pc::create_profile(json{{"params", {{"name", "Beta"}, {"game_version", "1.20.1"}, {"loader", "vanilla"}}}}));
    ASSERT_TRUE(r) << r.error().message();
    const fs::path other = *launcher->manager().get_profile_instance_path(*base::Uuid::parse(r->get<std::string>()));
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "icon";
    const std::string archive = install_fixture::make_zip({{"pack.png", png}});

    enum class Via { FolderOutside, FileOutside, Chain, OtherInstance, LauncherLink, LauncherFileLink };
    enum class Cmd { Delete, Disable, ReadBytes, LogContent, Open, ArchiveIcon };
    struct Row {
        Via via;
        Cmd cmd;
        bool allowed;
    };
    std::vector<Row> rows;
    for (Cmd cmd : {Cmd::Delete, Cmd::Disable, Cmd::ReadBytes, Cmd::LogContent, Cmd::Open, Cmd::ArchiveIcon}) {
        rows.push_back({Via::FolderOutside, cmd, false});
        rows.push_back({Via::FileOutside, cmd, false});
        rows.push_back({Via::Chain, cmd, false});
        rows.push_back({Via::OtherInstance, cmd, true});
        rows.push_back({Via::LauncherLink, cmd, true});
        rows.push_back({Via::LauncherFileLink, cmd, true});
    }
    fakes::RecordingOpener opener;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string tag = "r" + std::to_string(i);
        SCOPED_TRACE(tag);
        // The folder the file lies in (a log lies directly in a "logs" folder) and its content.
        const std::string sub = row.cmd == Cmd::LogContent ? "logs" : "things";
        const std::string name = row.cmd == Cmd::LogContent ? "game.log" : row.cmd == Cmd::ArchiveIcon ? "pack.zip" : "shot.png";
        const std::string bytes = row.cmd == Cmd::ArchiveIcon ? archive : "secret of " + tag;
        const fs::path folder = dir / tag / sub;
        const fs::path file = folder / name;
        fs::create_directories(dir / tag);
        switch (row.via) {
        case Via::FolderOutside:
            state_test::write_file(outside / tag / sub / name, bytes);
            fs::create_directory_symlink(outside / tag / sub, folder);
            break;
        case Via::FileOutside:
            state_test::write_file(outside / tag / name, bytes);
            fs::create_directories(folder);
            fs::create_symlink(outside / tag / name, file);
            break;
        case Via::Chain:
            state_test::write_file(outside / tag / name, bytes);
            fs::create_directories(folder);
            fs::create_symlink(outside / tag / name, folder / "hop");
            fs::create_symlink("hop", file);
            break;
        case Via::OtherInstance:
            state_test::write_file(other / tag / sub / name, bytes);
            fs::create_directories(folder);
            fs::create_symlink(other / tag / sub / name, file);
            break;
        case Via::LauncherLink: {
            state_test::write_file(shared / tag / sub / name, bytes);
            auto linked = pc::add_profile_symlink(json{{"params", {{"profile_id", id.to_string()},
                                                                   {"relative_path", tag + "/" + sub},
                                                                   {"external_path", (shared / tag / sub).string()}}}});
            ASSERT_TRUE(linked) << linked.error().message();
            break;
        }
        case Via::LauncherFileLink: {
            state_test::write_file(shared / tag / name, bytes);
            auto linked = pc::add_profile_symlink(json{{"params", {{"profile_id", id.to_string()},
                                                                   {"relative_path", tag + "/" + sub + "/" + name},
                                                                   {"external_path", (shared / tag / name).string()}}}});
            ASSERT_TRUE(linked) << linked.error().message();
            break;
        }
        }
        const auto outside_before = tree_snapshot(outside.path());
        const json path_arg{{"filePath", file.string()}};
        Result<json> answer = json();
        switch (row.cmd) {
        case Cmd::Delete: answer = fc::delete_file_in(folders(), path_arg); break;
        case Cmd::Disable: answer = fc::set_file_enabled_in(folders(), json{{"filePath", file.string()}, {"enabled", false}}); break;
        case Cmd::ReadBytes: answer = plain(fc::read_file_bytes_in(folders(), path_arg)); break;
        case Cmd::LogContent: answer = pc::get_log_file_content_in(folders(), json{{"logFilePath", file.string()}}); break;
        case Cmd::Open: answer = fc::open_file_in(folders(), path_arg, opener); break;
        case Cmd::ArchiveIcon:
            answer = fc::get_icons_for_archives_in(folders(), json{{"archivePaths", {file.string()}}});
            break;
        }
        if (row.cmd == Cmd::ArchiveIcon) {
            // An archive a page may not reach maps to null, like an unreadable one.
            ASSERT_TRUE(answer) << answer.error().message();
            EXPECT_EQ((*answer)[file.string()], row.allowed ? json(utils::hash_utils::base64_encode(png)) : json());
        } else if (!row.allowed) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), ErrorKind::InvalidInput);
            const std::string text = row.cmd == Cmd::LogContent ? "Not a launcher or game log: " : "Path is outside the launcher's folders: ";
            EXPECT_EQ(answer.error().text(), text + file.string());
        } else {
            ASSERT_TRUE(answer) << answer.error().message();
            if (row.cmd == Cmd::ReadBytes) {
                EXPECT_EQ(answer->size(), bytes.size());
            }
            if (row.cmd == Cmd::LogContent) {
                EXPECT_EQ(*answer, bytes);
            }
        }
        EXPECT_EQ(tree_snapshot(outside.path()), outside_before);
        if (row.allowed && row.cmd == Cmd::Delete) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        }
    }
    // Only what a page may reach was handed to the desktop: the other instance's file, the one
    // in the linked folder and the linked file, each by its real path.
    EXPECT_EQ(opener.calls().size(), 3u);
    for (const auto& call : opener.calls()) EXPECT_EQ(call.find(outside.path().string()), std::string::npos) << call;
}

// A FIFO in a file's place answers an error at once; nothing waits for a writer.
TEST_F(FileCommands, AFifoInAFilesPlaceAnswersAtOnce) {
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "screenshots");
    ASSERT_EQ(::mkfifo((dir / "logs" / "latest.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "screenshots" / "shot.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "resourcepacks.zip").c_str(), 0600), 0);
    fakes::RecordingAppHandle app;
    const commands::CommandContext context{"open_profile_latest_log", "main", &app};
    struct Call {
        const char* name;
        std::function<Result<json>()> run;
    };
    const std::vector<Call> calls = {
        {"log content", [&] { return pc::get_log_file_content_in(folders(), json{{"logFilePath", (dir / "logs" / "latest.log").string()}}); }},
        {"open latest log", [&] { return pc::open_profile_latest_log(json{{"profileId", id.to_string()}}, context); }},
        {"bytes", [&] { return fc::read_file_bytes_in(folders(), json{{"filePath", (dir / "screenshots" / "shot.png").string()}}); }},
        {"preview", [&] { return fc::get_image_preview_in(folders(), json{{"payload", {{"path", (dir / "screenshots" / "shot.png").string()}}}}); }},
        {"icon", [&] { return fc::get_icons_for_archives_in(folders(), json{{"archivePaths", {(dir / "resourcepacks.zip").string()}}}); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        auto running = std::async(std::launch::async, call.run);
        if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Release the reader so the test can end, then fail.
            for (const char* f : {"logs/latest.log", "screenshots/shot.png", "resourcepacks.zip"}) {
                const int fd = ::open((dir / f).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
            ADD_FAILURE() << "the command waited on a FIFO";
            running.wait();
            continue;
        }
        const auto answer = running.get();
        if (std::string(call.name) == "icon") {
            EXPECT_TRUE((*answer)[(dir / "resourcepacks.zip").string()].is_null());
        } else {
            EXPECT_FALSE(answer);
        }
    }
    EXPECT_TRUE(app.recording_opener().calls().empty());
}

TEST_F(FileCommands, SwitchesEitherFormBothWaysAndNeverOverwrites) {
    const fs::path pack = dir / "resourcepacks" / "pack.zip";
    const fs::path off = dir / "resourcepacks" / "pack.zip.disabled";
    state_test::write_file(pack, "pack");
    ASSERT_TRUE(enable(pack, false));
    EXPECT_TRUE(fs::exists(off));
    EXPECT_FALSE(fs::exists(pack));
    ASSERT_TRUE(enable(off, false));  // already so: nothing changes
    EXPECT_TRUE(fs::exists(off));
    ASSERT_TRUE(enable(off, true));
    EXPECT_TRUE(fs::exists(pack));
    ASSERT_TRUE(enable(off, false));  // named by the other form
    ASSERT_TRUE(enable(pack, true));
    EXPECT_TRUE(fs::exists(pack));

    // Both forms present: disabling fails and keeps both.
    state_test::write_file(off, "older copy");
    auto both = enable(pack, false);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind(), ErrorKind::Io);
    EXPECT_EQ(state_test::read_file(pack), "pack");
    EXPECT_EQ(state_test::read_file(off), "older copy");

    // ".disabled" alone names no file.
    auto bare = enable(dir / "resourcepacks" / ".disabled", true);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind(), ErrorKind::InvalidInput);
    auto missing = enable(dir / "resourcepacks" / "none.zip", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Other);

    // Delete: the enabled form goes to the trash, the disabled one stays; a folder under "directories".
    ASSERT_TRUE(remove(off));
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_TRUE(fs::exists(off));
    EXPECT_EQ(launcher->trashed("files"), 1u);
    fs::create_directories(dir / "resourcepacks" / "unpacked" / "assets");
    ASSERT_TRUE(remove(dir / "resourcepacks" / "unpacked.disabled"));
    EXPECT_EQ(launcher->trashed("directories"), 1u);
    EXPECT_FALSE(fs::exists(dir / "resourcepacks" / "unpacked"));

    // Refused paths change nothing.
    state_test::write_file(launcher->root() / "keep.zip", "k");
    EXPECT_FALSE(enable(launcher->root() / "keep.zip", false));
    EXPECT_FALSE(remove(launcher->root() / "keep.zip"));
    EXPECT_TRUE(fs::exists(launcher->root() / "keep.zip"));
}

// A folder or a file is linked in; what lay at its place moves aside to a backup name that no
// earlier backup holds, and comes back when the link is removed.
TEST_F(FileCommands, LinksBackUpWhatLiesThereAndStayInsideTheProfile) {
    state_test::TempDir outside;
    state_test::write_file(outside / "shared" / "big.bin", std::string(4096, 'x'));
    state_test::write_file(outside / "options.txt", "shared options");
    state_test::write_file(dir / "options.txt", "own options");
    state_test::write_file(dir / "saves" / "w" / "level.dat", "12345");
    auto add = [&](const std::string& rel, const fs::path& target) {
        return pc::add_profile_symlink(json{{"params", {{"profile_id", id.to_string()}, {"relative_path", rel}, {"external_path", target.string()}}}});
    };
    auto unlink = [&](const std::string& rel) {
        return pc::remove_profile_symlink(json{{"profileId", id.to_string()}, {"relativePath", rel}});
    };
    auto recorded = [&] {
        auto targets = launcher->state().linked_folders->targets();
        std::sort(targets.begin(), targets.end());
        return targets;
    };

    // A regular file is linked in: the game reads and writes the outside file through it.
    ASSERT_TRUE(add("options.txt", outside / "options.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "options.txt"));
    EXPECT_EQ(state_test::read_file(dir / "options.txt"), "shared options");
    EXPECT_EQ(state_test::read_file(dir / "options.backup"), "own options");
    EXPECT_EQ(recorded(), std::vector<fs::path>{fs::canonical(outside / "options.txt")});
    ASSERT_TRUE(unlink("options.txt"));
    EXPECT_FALSE(fs::is_symlink(dir / "options.txt"));
    EXPECT_EQ(state_test::read_file(dir / "options.txt"), "own options");
    EXPECT_FALSE(fs::exists(dir / "options.backup"));
    EXPECT_EQ(state_test::read_file(outside / "options.txt"), "shared options");
    EXPECT_TRUE(recorded().empty());

    // A FIFO is no file to link: the game would wait on it. Nothing moves.
    ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
    auto fifo = add("options.txt", outside / "pipe");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(fifo.error().text(), "Target path is not a folder or a regular file: " + (outside / "pipe").string());
    EXPECT_EQ(state_test::read_file(dir / "options.txt"), "own options");
    EXPECT_FALSE(fs::exists(dir / "options.backup"));

    // A backup the player keeps is never replaced: the folder moves to the next free name, and
    // comes back from there, also after an older link at its place was replaced by a new one.
    fs::create_directories(outside / "cfg");
    fs::create_directories(outside / "cfg2");
    state_test::write_file(dir / "config" / "own.txt", "own config");
    state_test::write_file(dir / "config.backup" / "keep.txt", "kept by the player");
    ASSERT_TRUE(add("config", outside / "cfg"));
    EXPECT_EQ(state_test::read_file(dir / "config.backup.1" / "own.txt"), "own config");
    EXPECT_EQ(recorded(), std::vector<fs::path>{fs::canonical(outside / "cfg")});
    ASSERT_TRUE(add("config", outside / "cfg2"));
    EXPECT_EQ(fs::read_symlink(dir / "config"), fs::canonical(outside / "cfg2"));
    EXPECT_EQ(recorded(), std::vector<fs::path>{fs::canonical(outside / "cfg2")});
    ASSERT_TRUE(unlink("config"));
    EXPECT_EQ(state_test::read_file(dir / "config" / "own.txt"), "own config");
    EXPECT_FALSE(fs::exists(dir / "config.backup.1"));
    EXPECT_EQ(state_test::read_file(dir / "config.backup" / "keep.txt"), "kept by the player");

    // A record that names anything but the link's own backup moves nothing into the profile.
    state_test::write_file(outside / "elsewhere.txt", "not the profile's");
    ASSERT_TRUE(add("servers.dat", outside / "options.txt"));
    ASSERT_TRUE(launcher->state().linked_folders->record(dir / "servers.dat", outside / "options.txt", outside / "elsewhere.txt"));
    ASSERT_TRUE(unlink("servers.dat"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "servers.dat")));
    EXPECT_EQ(state_test::read_file(outside / "elsewhere.txt"), "not the profile's");

    for (const char* bad : {"../escape", "a/../../escape"}) {
        EXPECT_FALSE(add(bad, outside / "shared")) << bad;
        EXPECT_FALSE(unlink(bad)) << bad;
    }
    EXPECT_FALSE(fs::exists(launcher->profiles() / "escape"));

    // Listed, each marked by what it leads to; a dangling link too. Neither linked folder nor
    // linked file adds to the disk size.
    ASSERT_TRUE(add("shared", outside / "shared"));
    ASSERT_TRUE(add("options.txt", outside / "options.txt"));
    fs::create_symlink(outside / "gone", dir / "dangling");
    auto links = plain(pc::get_profile_symlinks(json{{"profileId", id.to_string()}}));
    ASSERT_TRUE(links) << links.error().message();
    std::map<std::string, bool> listed;
    for (const auto& l : *links) {
        EXPECT_EQ(l["link_type"], "symlink");
        listed[l["link_path"].get<std::string>()] = l["is_directory"].get<bool>();
    }
    EXPECT_EQ(listed, (std::map<std::string, bool>{{"dangling", false}, {"options.txt", false}, {"shared", true}}));

    auto size = pc::get_profile_disk_size(json{{"profileId", id.to_string()}});
    ASSERT_TRUE(size);
    EXPECT_EQ(size->get<std::uint64_t>(), std::string("own options").size() + std::string("own config").size() +
                                              std::string("kept by the player").size() + 5);
}

// A link the launcher made whose shared file is gone, deleted or on a drive that is not mounted
// (a tmpfs taken away, where the test may mount one), goes like any other: the player's own options
// come back, the record forgets the link, and the answer says both. A dangling link the
// launcher did not make is left alone.
TEST_F(FileCommands, ALinkWhoseSharedFileIsGoneIsRemovedAndThePlayersFileComesBack) {
    const fs::path options = dir / "options.txt";
    auto unlink = [&](const std::string& rel) {
        return pc::remove_profile_symlink(json{{"profileId", id.to_string()}, {"relativePath", rel}});
    };
    struct Mounted {
        fs::path at;
        ~Mounted() {
            if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);  // not mounted any more: nothing to do
        }
    };
    struct Case {
        const char* name;
        bool mounted;  // the shared file lies on a drive of its own (a tmpfs)
        std::function<void(const fs::path& drive)> take_away;
    };
    const std::vector<Case> cases = {
        {"the shared file deleted", false, [](const fs::path& drive) { fs::remove(drive / "options.txt"); }},
        {"its drive not mounted", true,
         [](const fs::path& drive) { ASSERT_EQ(::umount2(drive.c_str(), 0), 0) << std::strerror(errno); }},
    };
    // Why a case could not run here (a tmpfs is mounted only as root or with the right to mount).
    std::string not_run;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_test::TempDir outside;
        const fs::path drive = outside / "drive";
        fs::create_directories(drive);
        if (c.mounted && ::mount("tmpfs", drive.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) {
            const int err = errno;
            ASSERT_TRUE(err == EPERM || err == EACCES) << "the tmpfs could not be mounted: " << std::strerror(err);
            not_run = std::string("\"") + c.name + "\" did not run: mounting a tmpfs needs root: " + std::strerror(err);
            continue;
        }
        const Mounted mounted{c.mounted ? drive : fs::path()};
        state_test::write_file(drive / "options.txt", "shared options");
        state_test::write_file(options, "own options");
        ASSERT_TRUE(pc::add_profile_symlink(json{{"params", {{"profile_id", id.to_string()}, {"relative_path", "options.txt"},
                                                             {"external_path", (drive / "options.txt").string()}}}}));
        c.take_away(drive);
        ASSERT_TRUE(fs::is_symlink(options));
        ASSERT_FALSE(fs::exists(options));

        auto removed = unlink("options.txt");
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(*removed, (json{{"removed", "options.txt"}, {"restored", true}}));
        EXPECT_FALSE(fs::is_symlink(options));
        EXPECT_EQ(state_test::read_file(options), "own options");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "options.backup")));
        EXPECT_EQ(*launcher->state().linked_folders->record_of(options), std::nullopt);
        fs::remove(options);
    }

    fs::create_symlink(dir / "gone", dir / "dangling");
    auto unrecorded = unlink("dangling");
    ASSERT_FALSE(unrecorded);
    EXPECT_EQ(unrecorded.error().text(), "Symlink does not exist: dangling");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

    // At a recorded place, a dangling link of another text than the record's (one the player or
    // a program put there in place of the launcher's) is not the recorded link: it stays, and so
    // does the backup the record keeps.
    state_test::TempDir shared;
    state_test::write_file(shared / "options.txt", "shared options");
    state_test::write_file(options, "own options");
    ASSERT_TRUE(pc::add_profile_symlink(json{{"params", {{"profile_id", id.to_string()}, {"relative_path", "options.txt"},
                                                         {"external_path", (shared / "options.txt").string()}}}}));
    fs::remove(options);
    fs::create_symlink(shared / "elsewhere.txt", options);
    ASSERT_FALSE(fs::exists(options));
    auto other = unlink("options.txt");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "Symlink does not exist: options.txt");
    EXPECT_EQ(fs::read_symlink(options), shared / "elsewhere.txt");
    EXPECT_EQ(state_test::read_file(dir / "options.backup"), "own options");
    if (!not_run.empty()) GTEST_SKIP() << not_run;
}

// Where a link cannot do as asked, the player's file is never stranded: a link that fails after
// the player's options moved aside puts them back; a removal whose place the game took again
// meanwhile answers a failure naming where the options are, and the record keeps them until they
// are back; a replacement the record cannot hold (a target whose name is not UTF-8) changes
// nothing.
TEST_F(FileCommands, AFailedLinkOrRemovalLeavesThePlayersFileFoundAndNamed) {
    state_test::TempDir outside;
    state_test::write_file(outside / "options.txt", "shared options");
    const fs::path options = dir / "options.txt";
    const fs::path backup = dir / "options.backup";
    auto add = [&](const fs::path& target) {
        return pc::add_profile_symlink(json{{"params", {{"profile_id", id.to_string()}, {"relative_path", "options.txt"},
                                                        {"external_path", target.string()}}}});
    };
    auto unlink = [&] {
        return pc::remove_profile_symlink(json{{"profileId", id.to_string()}, {"relativePath", "options.txt"}});
    };
    auto record = [&] { return *launcher->state().linked_folders->record_of(options); };
    struct Hook {
        ~Hook() { state::profile_links::testing::set_step_hook({}); }
    } hook_reset;

    // The shared file is swapped for another once the player's options are aside: the link
    // would lead to what was not judged, so it is undone and the options come back.
    state_test::write_file(options, "own options");
    state::profile_links::testing::set_step_hook([&](std::string_view step, const fs::path&) {
        if (step != "moved aside") return;
        fs::rename(outside / "options.txt", outside / "judged.txt");
        state_test::write_file(outside / "options.txt", "put in its place");
    });
    auto swapped = add(outside / "options.txt");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text(), "Target path changed while it was linked: " + fs::canonical(outside / "options.txt").string());
    EXPECT_FALSE(fs::is_symlink(options));
    EXPECT_EQ(state_test::read_file(options), "own options");
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
    EXPECT_EQ(record(), std::nullopt);
    state::profile_links::testing::set_step_hook({});
    fs::remove(outside / "options.txt");
    fs::rename(outside / "judged.txt", outside / "options.txt");

    // The game writes its options anew while the link is gone, before the player's come back.
    ASSERT_TRUE(add(outside / "options.txt"));
    state::profile_links::testing::set_step_hook([&](std::string_view step, const fs::path& link) {
        if (step == "unlinked") state_test::write_file(link, "the game's new options");
    });
    auto taken = unlink();
    state::profile_links::testing::set_step_hook({});
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().text().find("what lay there is kept at " + backup.string()), std::string::npos)
        << taken.error().text();
    EXPECT_EQ(state_test::read_file(options), "the game's new options");
    EXPECT_EQ(state_test::read_file(backup), "own options");
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->backup, backup.string());
    EXPECT_EQ(record()->pending, std::string(state::kPendingPutBack));
    // Waiting to be put back, the record lets no page reach the shared file any more, and no
    // new link takes the place while the player's options wait.
    EXPECT_TRUE(launcher->state().linked_folders->targets().empty());
    auto over = add(outside / "options.txt");
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().text().find("waits at " + backup.string()), std::string::npos) << over.error().text();
    EXPECT_EQ(state_test::read_file(options), "the game's new options");
    // Asked again with the place still taken: the same answer; once it is free, they come back.
    EXPECT_FALSE(unlink());
    fs::remove(options);
    ASSERT_TRUE(unlink());
    EXPECT_EQ(state_test::read_file(options), "own options");
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
    EXPECT_EQ(record(), std::nullopt);

    // A replacement the record cannot hold leaves the link, its record and the backup as they were.
    ASSERT_TRUE(add(outside / "options.txt"));
    const fs::path odd = outside / "opt\xff.txt";
    state_test::write_file(odd, "odd");
    auto relinked = add(odd);
    ASSERT_FALSE(relinked);
    EXPECT_EQ(relinked.error().kind(), ErrorKind::InvalidInput) << relinked.error().text();
    EXPECT_TRUE(relinked.error().text().starts_with("A linked folder's path must be UTF-8")) << relinked.error().text();
    EXPECT_EQ(fs::read_symlink(options), fs::canonical(outside / "options.txt"));
    EXPECT_EQ(state_test::read_file(backup), "own options");
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->target, fs::canonical(outside / "options.txt").string());
    EXPECT_EQ(record()->backup, backup.string());
    EXPECT_EQ(record()->pending, std::nullopt);
    ASSERT_TRUE(unlink());
    EXPECT_EQ(state_test::read_file(options), "own options");
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
}

// The page's file commands read and trash what a linked folder holds and what a linked file
// is: a link to the root, to the home folder as a whole, to a system folder or to the launcher's
// own folders, or to a file in one of them, is refused as a shared folder would be, with the
// guard's reason, and nothing is linked.
TEST_F(FileCommands, LinksToSystemHomeAndLauncherFoldersAreRefused) {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    state_test::write_file(dir / "music" / "own.ogg", "own");
    state_test::write_file(launcher->game() / "auth" / "kept.txt", "the launcher's");
    struct Row {
        fs::path target;
        bool file;
    };
    for (const auto& [target, file] : {Row{"/", false}, Row{home, false}, Row{"/etc", false}, Row{launcher->root(), false},
                                       Row{"/etc/passwd", true}, Row{launcher->game() / "auth" / "kept.txt", true}}) {
        SCOPED_TRACE(target.string());
        const auto guard = file ? sync_packs::paths::validate_outside_path(target.string(), "a linked file")
                                : sync_packs::paths::validate_external_master(target.string());
        ASSERT_FALSE(guard);
        auto r = pc::add_profile_symlink(
            json{{"params", {{"profile_id", id.to_string()}, {"relative_path", "music"}, {"external_path", target.string()}}}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), guard.error().message());
        const std::string what = file ? " cannot be used as a linked file: " : " cannot be used as a shared folder: ";
        EXPECT_NE(r.error().message().find(what), std::string::npos) << r.error().message();
        EXPECT_FALSE(fs::is_symlink(dir / "music"));
        EXPECT_EQ(state_test::read_file(dir / "music" / "own.ogg"), "own");
        EXPECT_TRUE(launcher->state().linked_folders->targets().empty());
    }
}

TEST_F(FileCommands, ScreenshotsBelowTheFolderNewestFirstWithoutLoops) {
    state_test::write_file(dir / "screenshots" / "2024" / "Shot.PNG", "a");
    state_test::write_file(dir / "screenshots" / "shot.jpg", "b");
    state_test::write_file(dir / "screenshots" / "a.png", "c");
    fs::create_directory_symlink(dir / "screenshots", dir / "screenshots" / "2024" / "loop");
    fs::create_directory_symlink(dir, dir / "screenshots" / "up");
    auto r = plain(pc::list_profile_screenshots(json{{"profileId", id.to_string()}}));
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> names;
    for (const auto& s : *r) names.push_back(s["filename"].get<std::string>());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Shot.PNG", "a.png"}));
    for (const auto& s : *r) EXPECT_TRUE(s["modified"].is_string());
}

TEST_F(FileCommands, PreviewsPicturesInsideTheLauncherFolders) {
    utils::image_preview::Image img;
    img.width = 30;
    img.height = 20;
    img.channels = 3;
    img.layout = utils::image_preview::Layout::Rgb8;
    img.pixels.assign(30 * 20 * 3, '\x40');
    state_test::write_file(dir / "screenshots" / "picture.png", *utils::image_preview::encode_jpeg(img, 80));
    fs::create_directories(dir / "screenshots" / "folder.png");
    auto preview = [&](const fs::path& p, json extra = json::object()) {
        json payload{{"path", p.string()}};
        payload.update(extra);
        return plain(fc::get_image_preview_in(folders(), json{{"payload", payload}}));
    };
    auto r = preview(dir / "screenshots" / "picture.png", json{{"width", 400}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["preview_width"], 400);
    EXPECT_EQ((*r)["preview_height"], 200);
    EXPECT_EQ((*r)["original_width"], 30);
    EXPECT_TRUE((*r)["base64_image"].get<std::string>().starts_with("/9j/"));  // JPEG bytes

    auto folder = preview(dir / "screenshots" / "folder.png");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "Path is not a file: " + (dir / "screenshots" / "folder.png").string());
    EXPECT_EQ(preview(dir / "screenshots" / "missing.png").error().kind(), ErrorKind::FileNotFound);
    EXPECT_EQ(preview(launcher->root() / "launcher_config.json").error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(preview(dir / "screenshots" / "picture.png", json{{"width", 5000}}).error().kind(), ErrorKind::InvalidInput);
}

// A screenshot of 64x64 pixels whose data inflates to 1.9 GB of zeros (a pack can bring eight):
// the page asks for every preview at once; each is refused without the memory.
TEST_F(FileCommands, ADataBombInTheScreenshotsIsRefusedWithoutItsMemory) {
    const std::string bomb = png_bytes::data_bomb(1900);
    for (int i = 0; i < 8; ++i) state_test::write_file(dir / "screenshots" / fmt::format("bomb{}.png", i), bomb);
    const peak_memory::Growth growth;
    std::vector<std::future<Result<json>>> previews;
    for (int i = 0; i < 8; ++i)
        previews.push_back(std::async(std::launch::async, [&, i] {
            const json payload{{"path", (dir / "screenshots" / fmt::format("bomb{}.png", i)).string()}};
            return plain(fc::get_image_preview_in(folders(), json{{"payload", payload}}));
        }));
    for (auto& p : previews) {
        auto r = p.get();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("a damaged picture: its data unpacks to more than the 16448 bytes"), std::string::npos)
            << r.error().message();
    }
    EXPECT_LT(growth.kib(), 50 * 1024);
}

// Four screenshots that are Radiance HDR headers of 8000x8000 pixels (51 bytes, named ".png"),
// asked for at once: each is refused by its content, whatever its name, without the memory
// its header asks for; a real screenshot beside them still previews.
TEST_F(FileCommands, OtherPictureKindsNamedAsScreenshotsAreRefusedAtOnce) {
    const std::string hdr = picture_bytes::hdr_header(8000, 8000);
    ASSERT_EQ(hdr.size(), 51u);
    for (int i = 0; i < 4; ++i) state_test::write_file(dir / "screenshots" / fmt::format("hdr{}.png", i), hdr);
    state_test::write_file(dir / "screenshots" / "real.png", picture_bytes::png_of_zeros(1920, 1080, 8, 6, 0));
    const peak_memory::Growth growth;
    const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
    auto preview = [&](const std::string& name) {
        const json payload{{"path", (dir / "screenshots" / name).string()}, {"width", 480}, {"height", 270}};
        return plain(fc::get_image_preview_in(folders(), json{{"payload", payload}}));
    };
    std::vector<std::future<Result<json>>> previews;
    for (int i = 0; i < 4; ++i) previews.push_back(std::async(std::launch::async, [&, i] { return preview(fmt::format("hdr{}.png", i)); }));
    for (auto& p : previews) {
        auto r = p.get();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("a Radiance HDR picture, not a picture this launcher shows (PNG, JPEG, GIF or WebP)"),
                  std::string::npos)
            << r.error().message();
    }
    EXPECT_LT(growth.kib(), 512 * 1024);
    EXPECT_LT(cpu.seconds(), 2.0);
    auto real = preview("real.png");
    ASSERT_TRUE(real) << real.error().message();
    EXPECT_EQ((*real)["original_width"], 1920);
}

// The page asks for every screenshot's preview at once: 64 previews of a 1920x1080 screenshot
// all answer, made a few at a time by the preview workers, and the process grows by no more than
// a few previews take (none is made, nor its file read, on the 64 threads that asked).
TEST_F(FileCommands, SixtyFourPreviewsAskedAtOnceTakeTheMemoryOfAFew) {
    state_test::write_file(dir / "screenshots" / "shot.png", picture_bytes::screenshot_png(1920, 1080));
    const long start = peak_memory::rss_kib();
    const peak_memory::Growth growth;
    std::vector<std::future<Result<json>>> previews;
    for (int i = 0; i < 64; ++i)
        previews.push_back(std::async(std::launch::async, [&] {
            const json payload{{"path", (dir / "screenshots" / "shot.png").string()}};
            return plain(fc::get_image_preview_in(folders(), json{{"payload", payload}}));
        }));
    for (auto& p : previews) {
        auto r = p.get();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ((*r)["original_width"], 1920);
    }
    EXPECT_LT(growth.kib(), 256 * 1024);
    EXPECT_LT(peak_memory::rss_kib() - start, 256 * 1024);
}

// Screenshots whose cost is in their data, not their header: a GIF of 4 MB of codes after its
// one pixel and a PNG of 64 MiB in data chunks of a byte each. Each previews within two seconds
// of processor time; four of each asked at once take less than 512 MiB together, and a 64x64
// PNG asked after them answers.
TEST_F(FileCommands, PicturesThatCostTheirDataPreviewWithinTheirBounds) {
    state_test::write_file(dir / "screenshots" / "codes.gif", picture_bytes::gif_of_long_codes(1, 1, 4u << 20));
    state_test::write_file(dir / "screenshots" / "chunks.png", picture_bytes::png_of_one_byte_chunks(2264, 2264));
    ASSERT_GT(fs::file_size(dir / "screenshots" / "chunks.png"), 63u << 20);  // under the 64 MiB a preview reads
    state_test::write_file(dir / "screenshots" / "icon.png", picture_bytes::screenshot_png(64, 64));
    auto preview = [&](const char* name) {
        const json payload{{"path", (dir / "screenshots" / name).string()}};
        return plain(fc::get_image_preview_in(folders(), json{{"payload", payload}}));
    };
    for (const char* name : {"codes.gif", "chunks.png"}) {
        SCOPED_TRACE(name);
        const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
        auto r = preview(name);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_LT(cpu.seconds(), 2.0);
    }
    const peak_memory::Growth growth;
    std::vector<std::future<Result<json>>> previews;
    for (int i = 0; i < 8; ++i) previews.push_back(std::async(std::launch::async, [&, i] { return preview(i % 2 ? "codes.gif" : "chunks.png"); }));
    auto icon = preview("icon.png");
    ASSERT_TRUE(icon) << icon.error().message();
    EXPECT_EQ((*icon)["original_width"], 64);
    for (auto& p : previews) {
        auto r = p.get();
        ASSERT_TRUE(r) << r.error().message();
    }
    EXPECT_LT(growth.kib(), 512 * 1024);
}

// ---------------------------------------------------------------------------------------
// Profile pictures

// The picture commands the pages call, through the launcher's own dispatcher: a picture
// chosen for a profile, its source resolved for the page, and the launcher root.
TEST_F(FileCommands, PictureAndRootCommandsAnswerThroughTheDispatcher) {
    state_test::TempDir source;
    state_test::write_file(source / "logo.png", "png bytes");
    auto dispatcher = app::CommandDispatcher::with_launcher_commands();
    auto uploaded = fakes::dispatch_and_wait(*dispatcher, "upload_profile_images",
                                             json{{"payload", {{"path", (source / "logo.png").string()},
                                                               {"profileId", id.to_string()},
                                                               {"imageType", "icon"}}}});
    ASSERT_TRUE(uploaded.ok) << uploaded.text;
    EXPECT_EQ(uploaded.json(), "TandelClientLauncher/icon.png");
    const auto banner = launcher->manager().get_profile(id)->banner;
    ASSERT_TRUE(banner);
    const json source_json = json::parse(jr::to_text(banner->source));
    auto resolved = fakes::dispatch_and_wait(*dispatcher, "resolve_image_path",
                                             json{{"imageSource", source_json}, {"profileId", id.to_string()}});
    ASSERT_TRUE(resolved.ok) << resolved.text;
    EXPECT_EQ(resolved.json(), (dir / "TandelClientLauncher" / "icon.png").string());
    EXPECT_EQ(state_test::read_file(resolved.json().get<std::string>()), "png bytes");
    auto missing = fakes::dispatch_and_wait(*dispatcher, "resolve_image_path",
                                            json{{"imageSource", {{"type", "relativeProfile"}, {"path", "gone.png"}}},
                                                 {"profileId", id.to_string()}});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.json()["message"].get<std::string>().starts_with("Other error: Image file does not exist: "))
        << missing.text;
    auto root = fakes::dispatch_and_wait(*dispatcher, "get_launcher_directory");
    ASSERT_TRUE(root.ok) << root.text;
    EXPECT_EQ(root.json(), utils::path_text(config::root_dir()));
}


std::size_t temp_pictures() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(config::LAUNCHER_DIRECTORY().cache_dir, ec); !ec && it != fs::directory_iterator(); ++it)
        if (it->path().extension() == ".tmp_image") ++n;
    return n;
}

struct LoopbackFetches {
    LoopbackFetches() { utils::Endpoints::set_loopback_fetches_allowed(true); }
    ~LoopbackFetches() { utils::Endpoints::set_loopback_fetches_allowed(false); }
};

TEST_F(FileCommands, PicturesFromFilesAndAddresses) {
    state_test::TempDir source;
    state_test::write_file(source / "logo.webp", "RIFF....WEBP");
    auto upload = [&](json payload) {
        payload["profileId"] = id.to_string();
        return plain(pathc::upload_profile_images(json{{"payload", payload}}, commands::CommandContext{}));
    };
    auto r = upload(json{{"path", (source / "logo.webp").string()}, {"imageType", "icon"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "TandelClientLauncher/icon.webp");
    EXPECT_EQ(state_test::read_file(dir / "TandelClientLauncher" / "icon.webp"), "RIFF....WEBP");
    auto profile = launcher->manager().get_profile(id);
    ASSERT_TRUE(profile->banner);
    EXPECT_EQ(std::get<state::profile_state::ImageSource::RelativeProfile>(profile->banner->source.value).path,
              "TandelClientLauncher/icon.webp");

    fakes::FakeServer host;
    host.route("GET", "/img/pack.jpeg", fakes::Response::bytes("jpeg bytes", "image/jpeg"));
    host.route("GET", "/gone.png", fakes::Response::status_only(404));
    const std::size_t temps = temp_pictures();
    {
        LoopbackFetches allow;
        auto got = upload(json{{"iconUrl", host.url("/img/pack.jpeg?size=64")}, {"imageType", "icon"}});
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, "TandelClientLauncher/icon.jpeg");
        EXPECT_EQ(state_test::read_file(dir / "TandelClientLauncher" / "icon.jpeg"), "jpeg bytes");
        auto gone = upload(json{{"iconUrl", host.url("/gone.png")}, {"imageType", "background"}});
        ASSERT_FALSE(gone);
        EXPECT_TRUE(gone.error().message().ends_with("HTTP 404 Not Found")) << gone.error().message();
        EXPECT_FALSE(launcher->manager().get_profile(id)->background);
    }
    // Without the test switch the loopback host is not reached; an unsafe kind is refused first.
    const std::size_t requests = host.request_count();
    EXPECT_FALSE(upload(json{{"iconUrl", host.url("/img/pack.jpeg")}, {"imageType", "background"}}));
    auto climbing = upload(json{{"path", (source / "logo.webp").string()}, {"imageType", "../x"}});
    ASSERT_FALSE(climbing);
    EXPECT_FALSE(upload(json{{"iconUrl", "file:///etc/passwd"}, {"imageType", "icon"}}));
    EXPECT_EQ(host.request_count(), requests);
    EXPECT_FALSE(fs::exists(dir / "x.webp"));
    EXPECT_FALSE(fs::exists(dir / "TandelClientLauncher" / "background.jpeg"));
    EXPECT_EQ(temp_pictures(), temps);
}

// A block picked as a profile's icon is stored from the window's own pages: the picture of that
// name, written whole as the profile's icon file, with no request to any host; a name the
// pages do not hold, or that is not a plain name, is refused and changes nothing.
TEST_F(FileCommands, ABlockIconIsStoredFromTheWindowsOwnPictures) {
    fakes::RecordingAppHandle app;
    const auto px = picture_bytes::gradient(16, 16, 4);
    const std::string diamond = *utils::image_preview::encode_png({16, 16, 4, utils::image_preview::Layout::Rgba8,
                                                                   std::string(px.begin(), px.end())});
    app.set_page_file("/blocks/diamond_block.png", diamond);
    app.set_page_file("/blocks/broken.png", "not a picture");
    app.set_page_file("/index.html", "<html></html>");
    fakes::FakeServer host;
    host.route("GET", "/diamond_block.png", fakes::Response::bytes("from the web", "image/png"));
    utils::Endpoints::set("github_raw", host.url(""));
    const commands::CommandContext context{"upload_profile_images", "main", &app};
    auto upload = [&](json payload) {
        payload["profileId"] = id.to_string();
        payload["imageType"] = "icon";
        return plain(pathc::upload_profile_images(json{{"payload", payload}}, context));
    };
    auto stored = upload(json{{"block", "diamond_block"}});
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, "TandelClientLauncher/icon.png");
    EXPECT_EQ(state_test::read_file(dir / "TandelClientLauncher" / "icon.png"), diamond);
    const auto banner = launcher->manager().get_profile(id)->banner;
    ASSERT_TRUE(banner);
    EXPECT_EQ(std::get<state::profile_state::ImageSource::RelativeProfile>(banner->source.value).path,
              "TandelClientLauncher/icon.png");
    for (const std::string name : {"missing_block", "Diamond_Block", "../blocks/diamond_block", "diamond_block.png", "",
                                   "index", "broken"}) {
        SCOPED_TRACE(name);
        const auto refused = upload(json{{"block", name}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), name == "broken" ? ErrorKind::Other : ErrorKind::InvalidInput) << refused.error().message();
    }
    EXPECT_EQ(state_test::read_file(dir / "TandelClientLauncher" / "icon.png"), diamond);
    EXPECT_EQ(host.request_count(), 0u);
    // Without a window shell there are no pages to take it from.
    EXPECT_FALSE(plain(pathc::upload_profile_images(
        json{{"payload", {{"profileId", id.to_string()}, {"imageType", "icon"}, {"block", "diamond_block"}}}},
        commands::CommandContext{})));
    utils::Endpoints::reset();
}

TEST_F(FileCommands, ImageSourcesResolveInsideTheirFolders) {
    using state::profile_state::ImageSource;
    state_test::write_file(dir / "TandelClientLauncher" / "icon.png", "i");
    auto resolve = [&](json source, std::optional<std::string> profile) {
        json args{{"imageSource", source}};
        if (profile) args["profileId"] = *profile;
        return pathc::resolve_image_path(args);
    };
    EXPECT_EQ(*resolve(json{{"type", "url"}, {"url", "not-a-url"}}, std::nullopt), "not-a-url");
    EXPECT_EQ(*resolve(json{{"type", "base64"}, {"data", "QUJD\nREVG\r\n"}}, std::nullopt), "data:image/png;base64,QUJDREVG");
    EXPECT_EQ(*resolve(json{{"type", "relativeProfile"}, {"path", "TandelClientLauncher/icon.png"}}, id.to_string()),
              (dir / "TandelClientLauncher" / "icon.png").string());
    EXPECT_EQ(*resolve(json{{"type", "absolutePath"}, {"path", dir.string()}}, std::nullopt), dir.string());
    EXPECT_FALSE(resolve(json{{"type", "relativeProfile"}, {"path", "../a.png"}}, id.to_string()));
    EXPECT_FALSE(resolve(json{{"type", "relativePath"}, {"path", "../a.png"}}, std::nullopt));
    auto no_id = resolve(json{{"type", "relativeProfile"}, {"path", "a.png"}}, std::nullopt);
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error().text(), "Profile ID is required for relativeProfile image source");
    auto bad_id = resolve(json{{"type", "relativeProfile"}, {"path", "a.png"}}, "nope");
    ASSERT_FALSE(bad_id);
    EXPECT_TRUE(bad_id.error().text().starts_with("Failed to parse profile UUID: ")) << bad_id.error().text();
}

}  // namespace

namespace {

TEST_F(FileCommands, EachArchiveMapsToItsIconOrNull) {
    state_test::TempDir outside;
    const fs::path tmp = dir / "resourcepacks";
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "icon";
    state_test::write_file(tmp / "pack.zip", install_fixture::make_zip({{"pack.png", png}, {"pack.mcmeta", "{}"}}));
    state_test::write_file(tmp / "plain.zip", install_fixture::make_zip({{"readme.txt", "no pictures"}}));
    state_test::write_file(tmp / "not-a-zip.zip", "just text");
    state_test::write_file(outside / "elsewhere.zip", install_fixture::make_zip({{"pack.png", png}}));
    const std::vector<std::string> paths = {(tmp / "pack.zip").string(), (tmp / "plain.zip").string(),
                                            (tmp / "not-a-zip.zip").string(), (tmp / "missing.zip").string(),
                                            (outside / "elsewhere.zip").string(), (tmp / "pack.zip").string()};
    auto r = fc::get_icons_for_archives_in(folders(), nlohmann::json{{"archivePaths", paths}});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 5u);
    EXPECT_EQ((*r)[paths[0]], utils::hash_utils::base64_encode(png));
    for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE((*r)[paths[i]].is_null()) << paths[i];
    EXPECT_TRUE(fc::get_icons_for_archives_in(folders(), nlohmann::json{{"archivePaths", nlohmann::json::array()}})->empty());
}

}  // namespace

namespace {

// Curated mods through the real dispatcher: each id maps to the icon of its jar in the shared
// mod cache, or to null, with the line the outcome logs.
TEST(TandelModIcons, EachModMapsToTheIconOfItsCachedJarOrNull) {
    using tandel_logging::Level;
    state_test::TempDir tmp;
    config::update_custom_game_dir(tmp / "game");
    // Where the cache keeps a url mod's file (the url names its source).
    const auto at = [&](const std::string& file) {
        namespace tp = integrations::tandel_packs;
        const auto key = tp::get_tandel_pack_mod_cache_key({tp::TandelModSourceDefinition::Url{}},
                                                          tp::CompatibilityTarget{"https://x.invalid/" + file, file, std::nullopt}, "m");
        return *utils::mod_cache::cache_path(tmp / "game" / "mod_cache", *key);
    };
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "icon";
    const std::string other_png = std::string("\x89PNG\r\n\x1a\n", 8) + "other";
    state_test::write_file(at("iconic-1.0.jar"), install_fixture::make_zip({{"assets/iconic/icon.png", png}}));
    state_test::write_file(at("old-1.0.jar"), install_fixture::make_zip({{"icon.png", other_png}}));
    state_test::write_file(at("plain-1.0.jar"), install_fixture::make_zip({{"fabric.mod.json", "{}"}}));
    state_test::write_file(at("broken-1.0.jar"), "not a zip");
    state_test::write_file(at("dup-a.jar"), install_fixture::make_zip({{"a.png", png}}));
    // A mod whose file for the asked version and loader is `file`, from a url source.
    auto mod = [](std::string id, std::string file, std::string version = "1.21.1") {
        return json{{"id", id},
                    {"source", {{"type", "url"}}},
                    {"compatibility", {{version, {{"fabric", {{"identifier", "https://x.invalid/" + file}, {"filename", file}}}}}}}};
    };
    const json mods = json::array({
        mod("iconic", "iconic-1.0.jar"),
        mod("old-only", "old-1.0.jar", "1.20.1"),  // its jar is cached, but for another game version
        mod("not-cached", "absent-1.0.jar"),
        mod("plain", "plain-1.0.jar"),
        mod("broken", "broken-1.0.jar"),
        mod("dup", "dup-a.jar"),                   // both entries reach the archives: the later one holds
        mod("dup", "dup-missing.jar"),
        mod("dup2", "dup-a.jar"),                  // the later entry fails before any archive is read
        mod("dup2", "dup-a.jar", "1.19"),
    });
    state_test::ScopedCapture logs;
    auto dispatcher = app::CommandDispatcher::with_launcher_commands();
    const auto answer = fakes::dispatch_and_wait(
        *dispatcher, "get_icons_for_tandel_mods", json{{"mods", mods}, {"minecraftVersion", "1.21.1"}, {"loader", "fabric"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const json icons = answer.json();
    const std::string icon = utils::hash_utils::base64_encode(png);
    EXPECT_EQ(icons, (json{{"iconic", icon}, {"old-only", nullptr}, {"not-cached", nullptr}, {"plain", nullptr},
                           {"broken", nullptr}, {"dup", nullptr}, {"dup2", icon}}));

    auto has = [&](Level level, const std::string& start) {
        for (const auto& m : logs->messages(level))
            if (m.starts_with(start)) return true;
        return false;
    };
    EXPECT_TRUE(has(Level::Info, "Fetching icons for 9 Tandel Pack mods..."));
    EXPECT_TRUE(has(Level::Warn, "Could not get cache path for mod old-only: "));
    EXPECT_FALSE(logs->has("archive for mod old-only"));  // no archive opened for it
    EXPECT_TRUE(has(Level::Warn, "Archive file not found for mod not-cached: " + at("absent-1.0.jar").string()));
    EXPECT_TRUE(has(Level::Debug, "No PNG icon found in archive for mod plain"));
    EXPECT_TRUE(has(Level::Error, "Error processing archive for mod broken: "));
    EXPECT_TRUE(has(Level::Debug, "Icon found for mod iconic"));
    EXPECT_TRUE(has(Level::Info, "Finished fetching Tandel mod icons. Returning 7 results."));

    const auto empty = fakes::dispatch_and_wait(
        *dispatcher, "get_icons_for_tandel_mods", json{{"mods", json::array()}, {"minecraftVersion", "1.21.1"}, {"loader", "fabric"}});
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(empty.json(), json::object());
    // A mod entry that is not one fails the call before anything is read.
    const auto bad = fakes::dispatch_and_wait(
        *dispatcher, "get_icons_for_tandel_mods", json{{"mods", json::array({{{"id", "x"}}})}, {"minecraftVersion", "1.21.1"}, {"loader", "fabric"}});
    EXPECT_FALSE(bad.ok);
    config::update_custom_game_dir(std::nullopt);
}

}  // namespace
