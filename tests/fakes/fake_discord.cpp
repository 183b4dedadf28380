/*
 * Plays the Discord side of the IPC protocol on a Unix socket. One thread accepts connections, and
 * each connection gets a worker that reads frames, records them and answers. The mutex guards the
 * recorded frames, the open descriptors, the worker list and the refusal text, and waiting tests
 * are woken after each recorded frame. Stopping ends the accepting first, then shuts the
 * connections down so that blocked reads return, and joins the workers last.
 */
#include "fakes/fake_discord.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "integrations/discord_ipc.hpp"

namespace fakes {

namespace ipc = integrations::discord_ipc;

namespace {

// recv may deliver fewer bytes than asked for, so it is repeated until the size is reached. A
// closed connection or an error gives false even after part of the data; size 0 succeeds without
// reading.
bool read_exact(int fd, char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, into + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void send_frame(int fd, std::uint32_t opcode, const nlohmann::json& body) {
    const std::string bytes = ipc::encode_frame(static_cast<ipc::Opcode>(opcode), body.dump());
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

FakeDiscord::FakeDiscord(std::filesystem::path dir) : path_(dir / "discord-ipc-0") {
    std::filesystem::create_directories(dir);
    // A socket file left at this path would make bind fail.
    std::filesystem::remove(path_);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path_.string();
    // sun_path also has to hold the terminating zero, so a path as long as the array is already
    // too long.
    if (listen_fd_ < 0 || p.size() >= sizeof(addr.sun_path)) throw std::runtime_error("fake Discord: no socket");
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 8) != 0)
        throw std::runtime_error("fake Discord: cannot listen on " + p);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDiscord::~FakeDiscord() { stop(); }

void FakeDiscord::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stopping_ when no client connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lk(mu_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeDiscord::serve(int fd) {
    for (;;) {
        unsigned char header[8];
        if (!read_exact(fd, reinterpret_cast<char*>(header), 8)) break;
        std::uint32_t opcode = 0, size = 0;
        // The header is two little-endian 32-bit numbers, opcode and payload size, so the bytes
        // are taken from the highest down. Size bytes 2C 01 00 00 give 300.
        for (int i = 3; i >= 0; --i) opcode = (opcode << 8) | header[i];
        for (int i = 7; i >= 4; --i) size = (size << 8) | header[i];
        std::string payload(size, '\0');
        if (!read_exact(fd, payload.data(), size)) break;
        // With exceptions off, a malformed payload parses to a discarded value. It is recorded as
        // null, so the frame still counts.
        DiscordFrame frame{opcode, nlohmann::json::parse(payload, nullptr, false)};
        if (frame.body.is_discarded()) frame.body = nullptr;
        std::string refusal;
        {
            std::lock_guard lk(mu_);
            frames_.push_back(frame);
            refusal = refusal_;
        }
        cv_.notify_all();
        // Opcode 0 is the handshake and gets READY, 1 is a command and gets its activity or the
        // refusal back, and 2 ends the connection. Other opcodes are recorded without an answer.
        if (opcode == 0) {
            send_frame(fd, 1, {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
        } else if (opcode == 1) {
            // The client matches a reply to its command by the nonce, so it is sent back
            // unchanged, or as null when there was none.
            const auto nonce = frame.body.is_object() ? frame.body.value("nonce", nlohmann::json()) : nlohmann::json();
            if (!refusal.empty())
                send_frame(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"}, {"data", {{"code", 4000}, {"message", refusal}}}, {"nonce", nonce}});
            else
                send_frame(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"data", frame.body["args"]["activity"]}, {"nonce", nonce}});
        } else if (opcode == 2) {
            break;
        }
    }
    // Removing and closing under one lock keeps drop_connections from shutting down a descriptor
    // number that has since been reused.
    std::lock_guard lk(mu_);
    if (std::erase(open_fds_, fd) > 0) ::close(fd);
}

std::vector<DiscordFrame> FakeDiscord::frames() const {
    std::lock_guard lk(mu_);
    return frames_;
}

std::vector<nlohmann::json> FakeDiscord::handshakes() const {
    std::vector<nlohmann::json> out;
    for (const auto& f : frames())
        if (f.opcode == 0) out.push_back(f.body);
    return out;
}

std::vector<nlohmann::json> FakeDiscord::activities() const {
    std::vector<nlohmann::json> out;
    for (const auto& f : frames())
        if (f.opcode == 1 && f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY")
            out.push_back(f.body.at("args").at("activity"));
    return out;
}

bool FakeDiscord::wait_for_activities(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    // Counts in frames_ directly, since the predicate runs with the mutex held and frames() would
    // lock it again.
    return cv_.wait_for(lk, limit, [&] {
        std::size_t k = 0;
        for (const auto& f : frames_)
            k += f.opcode == 1 && f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY";
        return k >= n;
    });
}

bool FakeDiscord::wait_for_frames(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    // Handshakes count too: a handshake and one activity make n = 2.
    return cv_.wait_for(lk, limit, [&] { return frames_.size() >= n; });
}

// An empty message makes the fake accept activities again.
void FakeDiscord::refuse_activities(std::string message) {
    std::lock_guard lk(mu_);
    refusal_ = std::move(message);
}

// Only shuts the sockets down; each worker then sees its read end and closes its own descriptor.
// The listener stays open, so a client can reconnect.
void FakeDiscord::drop_connections() {
    std::lock_guard lk(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

void FakeDiscord::stop() {
    // Makes a second call return at once, such as the destructor's after an explicit stop().
    if (stopping_.exchange(true)) return;
    // Once the acceptor has ended no connection or worker can be added, so the steps below reach
    // them all.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    drop_connections();
    // Workers lock the mutex on their way out, so they are moved out and joined without it;
    // joining under the lock would deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

}  // namespace fakes
