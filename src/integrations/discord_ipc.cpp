/*
 * Talks to a running Discord client over its local Unix socket and sends it Rich Presence
 * commands, one request and one answer at a time. connect finds a socket and does the handshake;
 * set_activity then writes a command through send_frame and waits in read_answer, which takes
 * frames from read_frame. They share the one descriptor fd_, where -1 means not connected. A
 * failed read or write closes it, so after such an error the caller has to connect again before
 * the next command. Nothing here locks, so calls on one client must not overlap.
 */
#include "integrations/discord_ipc.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/uuid.hpp"

namespace integrations::discord_ipc {

namespace fs = std::filesystem;

namespace {

// A frame larger than this is no presence answer; reading it would only waste memory.
constexpr std::uint32_t kMaxPayload = 1u << 20;

// Pushes the lowest byte first whatever the host's own byte order: 258 (0x0102) becomes the bytes
// 02 01 00 00.
void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Takes unsigned bytes because a signed char of 0x80 or more would be sign-extended and fill the
// higher bits with ones.
std::uint32_t get_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string errno_text(int err) { return std::strerror(err); }

// The text under `key` of an answer, or `fallback`.
std::string text_of(const nlohmann::json& body, const char* key, std::string fallback) {
    // An array, a null or a discarded parse result has no keys to look up, so each gives the
    // fallback.
    if (!body.is_object()) return fallback;
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Connects to one socket path; -1 and the reason on failure.
int connect_unix(const fs::path& path, std::chrono::milliseconds timeout, std::string& why) {
    const std::string p = path.string();
    sockaddr_un addr{};
    // The copy below includes the closing zero byte, so a path exactly as long as sun_path no
    // longer fits.
    if (p.size() >= sizeof(addr.sun_path)) {
        why = "socket path too long: " + p;
        return -1;
    }
    // Close-on-exec keeps programs started by this process from inheriting the socket and holding
    // the connection open.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = errno_text(errno);
        return -1;
    }
    // Whole seconds and the rest in microseconds: 1500 ms gives 1 and 500000. Zero in both would
    // mean no time limit to the socket.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // The reason is read before close, which may overwrite errno.
        why = errno_text(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string encode_frame(Opcode opcode, std::string_view payload) {
    std::string out;
    // The length field counts the payload alone: "{}" is sent as 10 bytes with a length of 2.
    out.reserve(8 + payload.size());
    put_le32(out, static_cast<std::uint32_t>(opcode));
    put_le32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::vector<fs::path> default_socket_dirs() {
    std::vector<fs::path> out;
    // The first variable that is set and not empty wins; the later ones are then not looked at.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            out.emplace_back(v);
            break;
        }
    }
    if (out.empty()) out.emplace_back("/tmp");
    // Sandboxed Discord packages put their socket one level down.
    const fs::path base = out.front();
    // base is a copy, since push_back may move the elements and leave a reference to the first one
    // dangling.
    out.push_back(base / "app" / "com.discordapp.Discord");
    out.push_back(base / "snap.discord");
    return out;
}

DiscordIpcClient::DiscordIpcClient(std::string application_id, std::vector<fs::path> socket_dirs,
                                   std::chrono::milliseconds io_timeout)
    : application_id_(std::move(application_id)), socket_dirs_(std::move(socket_dirs)), io_timeout_(io_timeout) {}

DiscordIpcClient::~DiscordIpcClient() { shut(); }

// May be called again at any time: fd_ is reset, so a descriptor is not closed twice.
void DiscordIpcClient::shut() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

IpcResult<void> DiscordIpcClient::connect() {
    shut();
    const auto dirs = socket_dirs_.empty() ? default_socket_dirs() : socket_dirs_;
    std::string last = "no Discord IPC socket found";
    for (const auto& dir : dirs) {
        for (int n = 0; n < 10; ++n) {
            const fs::path path = dir / fmt::format("discord-ipc-{}", n);
            std::error_code ec;
            // With the error code overload a folder that cannot be read counts as having no socket
            // instead of throwing.
            if (!fs::exists(path, ec)) continue;
            std::string why;
            const int fd = connect_unix(path, io_timeout_, why);
            if (fd < 0) {
                // A socket file can outlive its listener, so a refusal only moves the search on;
                // the last reason is reported if no socket accepts.
                last = fmt::format("could not connect to {}: {}", path.string(), why);
                continue;
            }
            // send_frame and read_answer work on fd_, so it is set before the handshake. From here
            // a failure ends the search and the remaining sockets are not tried.
            fd_ = fd;
            const nlohmann::json hello = {{"v", 1}, {"client_id", application_id_}};
            auto sent = send_frame(Opcode::Handshake, hello.dump());
            if (!sent) return sent;
            auto ready = read_answer();
            if (!ready) {
                shut();
                return std::unexpected(ready.error());
            }
            if (text_of(*ready, "evt", "") != "READY") {
                shut();
                return std::unexpected("unexpected handshake answer: " + ready->dump());
            }
            return {};
        }
    }
    return std::unexpected(last);
}

IpcResult<void> DiscordIpcClient::reconnect() {
    (void)close();
    // Whether the CLOSE frame got through does not matter, as close has given up the old socket
    // either way.
    return connect();
}

IpcResult<void> DiscordIpcClient::set_activity(const nlohmann::json& activity) {
    if (fd_ < 0) return std::unexpected("not connected");
    const nlohmann::json command = {{"cmd", "SET_ACTIVITY"},
                                    {"args", {{"pid", static_cast<int>(::getpid())}, {"activity", activity}}},
                                    {"nonce", base::Uuid::new_v4().to_string()}};
    // Activity texts may hold invalid UTF-8; the replace handler substitutes such bytes where the
    // default one would throw.
    auto sent = send_frame(Opcode::Frame, command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!sent) return sent;
    auto answer = read_answer();
    if (!answer) return std::unexpected(answer.error());
    // A refusal is a complete answer, so the connection stays open and another activity can be
    // sent.
    if (text_of(*answer, "evt", "") == "ERROR") {
        const auto it = answer->find("data");
        const nlohmann::json data = it != answer->end() ? *it : nlohmann::json();
        return std::unexpected("Discord refused the activity: " + text_of(data, "message", data.dump()));
    }
    return {};
}

IpcResult<void> DiscordIpcClient::close() {
    if (fd_ < 0) return {};
    auto sent = send_frame(Opcode::Close, "{}");
    shut();
    return sent;
}

IpcResult<void> DiscordIpcClient::send_frame(Opcode opcode, const std::string& payload) {
    const std::string bytes = encode_frame(opcode, payload);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            shut();
            return std::unexpected("write failed: " + errno_text(err));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

IpcResult<Frame> DiscordIpcClient::read_frame() {
    auto read_exact = [&](char* into, std::size_t size) -> IpcResult<void> {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::recv(fd_, into + done, size - done, 0);
            if (n == 0) return std::unexpected("connection closed by Discord");
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("read failed: " + errno_text(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    };
    unsigned char header[8];
    // After a partial read the next byte is no longer the start of a header, so a failure gives up
    // the connection.
    if (auto r = read_exact(reinterpret_cast<char*>(header), 8); !r) {
        shut();
        return std::unexpected(r.error());
    }
    Frame frame;
    frame.opcode = static_cast<Opcode>(get_le32(header));
    const std::uint32_t size = get_le32(header + 4);
    // Checked before the resize, because the length comes from the other side and decides how much
    // is allocated.
    if (size > kMaxPayload) {
        shut();
        return std::unexpected(fmt::format("frame of {} bytes is too large", size));
    }
    frame.payload.resize(size);
    if (auto r = read_exact(frame.payload.data(), size); !r) {
        shut();
        return std::unexpected(r.error());
    }
    return frame;
}

IpcResult<nlohmann::json> DiscordIpcClient::read_answer() {
    for (;;) {
        auto frame = read_frame();
        if (!frame) return std::unexpected(frame.error());
        if (frame->opcode == Opcode::Ping) {
            if (auto r = send_frame(Opcode::Pong, frame->payload); !r) return std::unexpected(r.error());
            continue;
        }
        // Parsing without exceptions gives a discarded value for bad JSON. The Close case comes
        // before that check, so a closing text that is not JSON is still reported as it stands.
        nlohmann::json body = nlohmann::json::parse(frame->payload, nullptr, false);
        if (frame->opcode == Opcode::Close) {
            shut();
            const std::string why = text_of(body, "message", frame->payload);
            return std::unexpected("Discord closed the connection: " + why);
        }
        if (body.is_discarded() || !body.is_object()) {
            shut();
            return std::unexpected("unreadable answer from Discord");
        }
        return body;
    }
}

}  // namespace integrations::discord_ipc
