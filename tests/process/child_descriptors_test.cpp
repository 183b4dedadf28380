// The descriptors a child of the launcher holds: its standard streams and nothing else. A
// socket or a file the launcher (or a library in it) holds open without close-on-exec reaches
// no game, no hook, no Java probe and no installer step.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "minecraft/installer.hpp"
#include "process_fixture.hpp"
#include "utils/subprocess.hpp"

namespace child_descriptors_test {

using process_test::ProcessFixture;
using process_test::wait_until;
namespace sp = utils::subprocess;
namespace fs = std::filesystem;

// Names each descriptor the shell running it holds, but the one it reads the script through,
// one a line, in the file its first argument names (moved there whole at the end).
constexpr const char* kLister = R"(: >> "$1.part"
for f in /proc/$$/fd/*; do
  [ -e "$f" ] || continue
  [ "$f" -ef "$0" ] && continue
  echo "${f##*/}" >> "$1.part"
done
mv "$1.part" "$1"
)";

std::set<int> listed(const fs::path& file) {
    std::set<int> out;
    std::ifstream in(file);
    for (int fd = 0; in >> fd;) out.insert(fd);
    return out;
}

// The descriptor moved above the standard streams, without close-on-exec.
int inheritable(int fd) {
    if (fd < 0) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 20);
    ::close(fd);
    return moved;
}

TEST(ChildDescriptors, EveryChildHoldsOnlyItsStandardStreams) {
    ProcessFixture f;
    const int socket = inheritable(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(socket, 3);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(socket, 1), 0);
    const fs::path held = f.dir / "held.txt";
    state_test::write_file(held, "held");
    const int file = inheritable(::open(held.c_str(), O_RDONLY));
    ASSERT_GE(file, 3);
    ASSERT_EQ(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(::fcntl(file, F_GETFD) & FD_CLOEXEC, 0);

    const fs::path lister = f.dir / "list-fds.sh";
    state_test::write_file(lister, kLister);
    const fs::path game = f.dir / "game.fds", exit_hook = f.dir / "exit-hook.fds", pre_hook = f.dir / "pre-hook.fds",
                   probe = f.dir / "probe.fds";

    // The game (and the companion client), as the process manager starts it, with its exit hook.
    auto request = f.shell_game("");
    request.command.args = {lister.string(), game.string()};
    request.post_exit_hook = "/bin/sh " + lister.string() + " " + exit_hook.string();
    auto started = f.manager->start_process(request);
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(f.wait_exit(*started));
    ASSERT_TRUE(wait_until([&] { return fs::exists(exit_hook); }));
    // The pre-launch hook of an installation.
    ASSERT_TRUE(minecraft::installer::run_pre_launch_hook("/bin/sh " + lister.string() + " " + pre_hook.string(),
                                                          f.dir.path()));
    // Java probes, loader processors and the companion's preparer.
    sp::Command command;
    command.program = "/bin/sh";
    command.args = {lister.string(), probe.string()};
    auto ran = sp::run_captured(command, std::chrono::minutes(1));
    ASSERT_TRUE(ran && *ran);
    EXPECT_TRUE((*ran)->success()) << (*ran)->err;

    const std::vector<std::pair<std::string, fs::path>> seen = {
        {"game", game}, {"post-exit hook", exit_hook}, {"pre-launch hook", pre_hook}, {"captured run", probe}};
    for (const auto& [way, list] : seen) {
        SCOPED_TRACE(way);
        const std::set<int> fds = listed(list);
        ASSERT_FALSE(fds.empty());
        EXPECT_TRUE(fds.contains(1) && fds.contains(2)) << ::testing::PrintToString(fds);
        EXPECT_LT(*fds.rbegin(), 3) << ::testing::PrintToString(fds);
    }
    ::close(socket);
    ::close(file);
}

}  // namespace child_descriptors_test
