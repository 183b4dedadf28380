#pragma once
// A fake Discord desktop client for tests: listens on "<dir>/discord-ipc-0", answers the
// handshake with READY and SET_ACTIVITY with its echo, and records every frame received.
// drop_connections() cuts the open connections from the server side (Discord restarting);
// stop() removes the socket (Discord quit). Stops at end of scope.
//
//   fakes::FakeDiscord discord(runtime_dir);
//   ... discord.handshakes(), discord.activities(), discord.wait_for_activities(2) ...

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakes {

struct DiscordFrame {
    std::uint32_t opcode = 0;
    nlohmann::json body;  // null when the payload was not JSON
};

class FakeDiscord {
public:
    explicit FakeDiscord(std::filesystem::path dir);
    ~FakeDiscord();
    FakeDiscord(const FakeDiscord&) = delete;
    FakeDiscord& operator=(const FakeDiscord&) = delete;

    const std::filesystem::path& socket_path() const { return path_; }

    std::vector<DiscordFrame> frames() const;
    // The handshake payloads, and the `activity` of every SET_ACTIVITY command, in order.
    std::vector<nlohmann::json> handshakes() const;
    std::vector<nlohmann::json> activities() const;
    // Waits (real time, bounded) until at least n activities arrived.
    bool wait_for_activities(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_frames(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Answers every following SET_ACTIVITY with an ERROR event carrying this message.
    void refuse_activities(std::string message);
    void drop_connections();
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    std::filesystem::path path_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<DiscordFrame> frames_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::string refusal_;
};

}  // namespace fakes
