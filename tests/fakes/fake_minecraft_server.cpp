#include "fakes/fake_minecraft_server.hpp"

#include <fcntl.h>

#include "fakes/loopback_socket.hpp"

namespace fakes {

namespace {

// One VarInt read from the connection; none at the end or on stop.
std::optional<std::int32_t> read_varint(int fd, int stop_fd, std::string* raw = nullptr) {
    std::uint32_t value = 0;
    for (int k = 0; k < 5; ++k) {
        const auto byte = loopback::read_exact(fd, stop_fd, 1);
        if (!byte) return std::nullopt;
        if (raw) raw->append(*byte);
        const auto b = static_cast<std::uint8_t>((*byte)[0]);
        value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

// One whole packet (length prefix included); none at the end or on stop.
std::optional<std::string> read_packet(int fd, int stop_fd) {
    std::string raw;
    const auto length = read_varint(fd, stop_fd, &raw);
    if (!length || *length < 0 || *length > 1 << 20) return std::nullopt;
    const auto body = loopback::read_exact(fd, stop_fd, static_cast<std::size_t>(*length));
    if (!body) return std::nullopt;
    return raw + *body;
}

}  // namespace

std::string FakeMinecraftServer::varint(std::int32_t value) {
    std::string out;
    auto v = static_cast<std::uint32_t>(value);
    while (v > 127) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

std::string FakeMinecraftServer::status_packet(const std::string& json) {
    const std::string body = varint(0) + varint(static_cast<std::int32_t>(json.size())) + json;
    return varint(static_cast<std::int32_t>(body.size())) + body;
}

FakeMinecraftServer::FakeMinecraftServer() : FakeMinecraftServer(Script{}) {}

FakeMinecraftServer::FakeMinecraftServer(Script script, bool ipv6) : script_(std::move(script)) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    listen_fd_ = loopback::bind_socket(SOCK_STREAM, ipv6);
    if (listen_fd_ < 0) return;
    port_ = loopback::local_port(listen_fd_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeMinecraftServer::~FakeMinecraftServer() {
    if (stop_pipe_[1] >= 0) (void)::write(stop_pipe_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& w : workers_) w.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
}

std::vector<std::string> FakeMinecraftServer::handshakes() const {
    std::lock_guard lock(mu_);
    return handshakes_;
}

void FakeMinecraftServer::accept_loop() {
    while (loopback::wait_readable(listen_fd_, stop_pipe_[0])) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        workers_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeMinecraftServer::serve(int fd) {
    const int stop = stop_pipe_[0];
    const auto handshake = read_packet(fd, stop);
    if (!handshake) return;
    {
        std::lock_guard lock(mu_);
        handshakes_.push_back(*handshake);
    }
    if (!read_packet(fd, stop)) return;  // the status request
    if (script_.silent) {
        // Holds the connection until the client gives up or the server stops.
        while (loopback::read_exact(fd, stop, 1)) {
        }
        return;
    }
    if (script_.delay.count() > 0) {
        pollfd p{stop, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(script_.delay.count())) > 0) return;
    }
    if (script_.raw_response) {
        loopback::write_all(fd, *script_.raw_response);
        return;
    }
    if (!loopback::write_all(fd, status_packet(script_.status_json))) return;
    const auto ping = loopback::read_exact(fd, stop, 10);
    if (!ping) return;
    switch (script_.pong) {
        case Pong::Echo: loopback::write_all(fd, *ping); break;
        case Pong::Wrong: {
            std::string wrong = *ping;
            wrong[9] = static_cast<char>(wrong[9] + 1);
            loopback::write_all(fd, wrong);
            break;
        }
        case Pong::None: break;
    }
}

}  // namespace fakes
