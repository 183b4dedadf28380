#pragma once
// A client of the Discord desktop client's local IPC interface, enough for Rich Presence.
//
// Discord listens on a Unix socket "discord-ipc-N" (N = 0..9) in the runtime folder
// (XDG_RUNTIME_DIR, else TMPDIR, TMP, TEMP, else /tmp). Every message is a frame: opcode and
// payload length as little-endian 32-bit numbers, then the payload as JSON text.
//
//   connect        opens the first socket that accepts, sends the handshake
//                  (opcode 0, {"v":1,"client_id":...}) and waits for the READY dispatch
//   set_activity   SET_ACTIVITY command (opcode 1) with our pid, waits for its answer
//   reconnect      close + connect
//   close          CLOSE frame (opcode 2), then the socket is shut
//
// Each operation fails with a short error text. Reads and writes have a time limit so a
// Discord client that stops answering cannot hold the caller forever.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace integrations::discord_ipc {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

struct Frame {
    Opcode opcode = Opcode::Frame;
    std::string payload;  // JSON text
};

// The 8-byte header and payload of one frame.
std::string encode_frame(Opcode opcode, std::string_view payload);

// The folders searched for "discord-ipc-N", in order, from the process environment.
std::vector<std::filesystem::path> default_socket_dirs();

template <class T>
using IpcResult = std::expected<T, std::string>;

class DiscordIpcClient {
public:
    // `socket_dirs` empty: default_socket_dirs() at connect time.
    explicit DiscordIpcClient(std::string application_id, std::vector<std::filesystem::path> socket_dirs = {},
                              std::chrono::milliseconds io_timeout = std::chrono::seconds(5));
    ~DiscordIpcClient();
    DiscordIpcClient(const DiscordIpcClient&) = delete;
    DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

    IpcResult<void> connect();
    IpcResult<void> reconnect();
    IpcResult<void> set_activity(const nlohmann::json& activity);
    IpcResult<void> close();
    bool is_connected() const { return fd_ >= 0; }

private:
    IpcResult<void> send_frame(Opcode opcode, const std::string& payload);
    IpcResult<Frame> read_frame();
    // Reads frames until one that is not a ping (pings are answered).
    IpcResult<nlohmann::json> read_answer();
    void shut();

    std::string application_id_;
    std::vector<std::filesystem::path> socket_dirs_;
    std::chrono::milliseconds io_timeout_;
    int fd_ = -1;
};

}  // namespace integrations::discord_ipc
