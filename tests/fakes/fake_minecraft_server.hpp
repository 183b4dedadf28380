#pragma once
// A scripted game server for the status exchange, on 127.0.0.1 (or ::1): an ephemeral port,
// one thread per connection, and an answer the test lays out (a status JSON, raw bytes in
// place of the status packet, silence, a delay, how the pong is sent). Every handshake
// packet is recorded. Stops at end of scope.
//
//   fakes::FakeMinecraftServer server({.status_json = R"({"description":"hi"})"});
//   ... ping "127.0.0.1:" + std::to_string(server.port()) ...

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakeMinecraftServer {
public:
    enum class Pong { Echo, None, Wrong };

    struct Script {
        std::string status_json = R"({"version":{"name":"1.20.4","protocol":765},"players":{"max":20,"online":3},)"
                                  R"("description":{"text":"A Fake Server"}})";
        // Sent after the status request in place of the status packet (then the connection is
        // closed); none sends the packet built from status_json.
        std::optional<std::string> raw_response;
        Pong pong = Pong::Echo;
        // Reads the requests and never answers.
        bool silent = false;
        // Waits this long before the status packet.
        std::chrono::milliseconds delay{0};
    };

    FakeMinecraftServer();
    explicit FakeMinecraftServer(Script script, bool ipv6 = false);
    ~FakeMinecraftServer();
    FakeMinecraftServer(const FakeMinecraftServer&) = delete;
    FakeMinecraftServer& operator=(const FakeMinecraftServer&) = delete;

    // False when the socket could not be opened (no IPv6 on the machine).
    bool listening() const { return listen_fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // The handshake packets received, length prefix included.
    std::vector<std::string> handshakes() const;
    int connections() const { return connections_.load(); }

    // The status packet for a JSON text: length, packet id 0, JSON length, JSON.
    static std::string status_packet(const std::string& json);
    static std::string varint(std::int32_t value);

private:
    void accept_loop();
    void serve(int fd);

    Script script_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mu_;
    std::vector<std::string> handshakes_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace fakes
