#include "fakes/fake_dns.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "fakes/loopback_socket.hpp"

namespace fakes {

namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kTypeSrv = 33;

std::string normal(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

std::uint16_t get16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(s[at]) << 8) | static_cast<std::uint8_t>(s[at + 1]));
}

std::string encode_name(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    const std::string n = normal(name);
    while (start < n.size()) {
        auto dot = n.find('.', start);
        if (dot == std::string::npos) dot = n.size();
        out.push_back(static_cast<char>(dot - start));
        out.append(n, start, dot - start);
        start = dot + 1;
    }
    out.push_back('\0');
    return out;
}

struct Question {
    std::string name;
    std::uint16_t type = 0;
    std::size_t end = 0;  // offset after the question
};

std::optional<Question> parse_question(const std::string& msg) {
    if (msg.size() < 12) return std::nullopt;
    Question q;
    std::size_t at = 12;
    while (at < msg.size()) {
        const auto len = static_cast<std::uint8_t>(msg[at++]);
        if (len == 0) break;
        if (at + len > msg.size()) return std::nullopt;
        if (!q.name.empty()) q.name.push_back('.');
        q.name.append(msg, at, len);
        at += len;
    }
    if (at + 4 > msg.size()) return std::nullopt;
    q.type = get16(msg, at);
    q.end = at + 4;
    q.name = normal(q.name);
    return q;
}

std::optional<std::string> ip_bytes(int family, const std::string& ip) {
    unsigned char buf[16];
    if (::inet_pton(family, ip.c_str(), buf) != 1) return std::nullopt;
    return std::string(reinterpret_cast<char*>(buf), family == AF_INET ? 4 : 16);
}

}  // namespace

FakeDns::FakeDns() {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    // One port for both transports: take a free UDP port and listen on TCP beside it.
    for (int attempt = 0; attempt < 20 && tcp_fd_ < 0; ++attempt) {
        if (udp_fd_ >= 0) ::close(udp_fd_);
        udp_fd_ = loopback::bind_socket(SOCK_DGRAM, false);
        if (udp_fd_ < 0) return;
        port_ = loopback::local_port(udp_fd_);
        tcp_fd_ = loopback::bind_socket(SOCK_STREAM, false, port_);
    }
    if (tcp_fd_ < 0) return;
    thread_ = std::thread([this] { loop(); });
}

FakeDns::~FakeDns() {
    if (stop_pipe_[1] >= 0) (void)::write(stop_pipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (auto& t : tcp_workers_) t.join();
    for (int fd : {udp_fd_, tcp_fd_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0) ::close(fd);
}

std::string FakeDns::server() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeDns::add_srv(const std::string& name, Srv record) {
    std::lock_guard lock(mu_);
    names_[normal(name)].srv.push_back(std::move(record));
}
void FakeDns::add_a(const std::string& name, const std::string& ip) {
    std::lock_guard lock(mu_);
    names_[normal(name)].a.push_back(ip);
}
void FakeDns::add_aaaa(const std::string& name, const std::string& ip) {
    std::lock_guard lock(mu_);
    names_[normal(name)].aaaa.push_back(ip);
}
void FakeDns::add_name(const std::string& name) {
    std::lock_guard lock(mu_);
    names_[normal(name)];
}
void FakeDns::truncate_udp(const std::string& name) {
    std::lock_guard lock(mu_);
    truncated_.insert(normal(name));
}

std::string FakeDns::answer(const std::string& query, bool udp) {
    const auto q = parse_question(query);
    if (!q) return {};
    std::string out = query.substr(0, 2);  // the id
    std::vector<std::string> records;
    std::uint16_t rcode = 0;
    bool truncated = false;
    {
        std::lock_guard lock(mu_);
        const auto it = names_.find(q->name);
        if (it == names_.end()) {
            rcode = 3;  // NXDOMAIN
        } else if (udp && truncated_.contains(q->name)) {
            truncated = true;
        } else {
            auto rr = [&](std::uint16_t type, const std::string& rdata) {
                std::string r;
                put16(r, 0xC00C);  // the question's name
                put16(r, type);
                put16(r, 1);  // IN
                r.append("\0\0\0\x3c", 4);  // TTL 60
                put16(r, static_cast<std::uint16_t>(rdata.size()));
                records.push_back(r + rdata);
            };
            if (q->type == kTypeSrv)
                for (const auto& s : it->second.srv) {
                    std::string rdata;
                    put16(rdata, s.priority);
                    put16(rdata, s.weight);
                    put16(rdata, s.port);
                    rr(kTypeSrv, rdata + encode_name(s.target));
                }
            if (q->type == kTypeA)
                for (const auto& ip : it->second.a)
                    if (auto b = ip_bytes(AF_INET, ip)) rr(kTypeA, *b);
            if (q->type == kTypeAaaa)
                for (const auto& ip : it->second.aaaa)
                    if (auto b = ip_bytes(AF_INET6, ip)) rr(kTypeAaaa, *b);
        }
    }
    const auto rd = static_cast<std::uint16_t>(get16(query, 2) & 0x0100);
    put16(out, static_cast<std::uint16_t>(0x8080 | rd | (truncated ? 0x0200 : 0) | rcode));
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(records.size()));
    put16(out, 0);
    put16(out, 0);
    out += query.substr(12, q->end - 12);
    for (const auto& r : records) out += r;
    return out;
}

void FakeDns::loop() {
    for (;;) {
        pollfd p[3] = {{udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[2].revents) return;
        if (p[0].revents) {
            char buf[4096];
            sockaddr_storage from{};
            socklen_t len = sizeof(from);
            const ssize_t n = ::recvfrom(udp_fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) {
                ++udp_queries_;
                const std::string reply = answer(std::string(buf, static_cast<std::size_t>(n)), true);
                if (!reply.empty())
                    ::sendto(udp_fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
        if (p[1].revents) {
            const int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                tcp_workers_.emplace_back([this, fd] {
                    serve_tcp(fd);
                    ::close(fd);
                });
        }
    }
}

void FakeDns::serve_tcp(int fd) {
    for (;;) {
        const auto head = loopback::read_exact(fd, stop_pipe_[0], 2);
        if (!head) return;
        const auto msg = loopback::read_exact(fd, stop_pipe_[0], get16(*head, 0));
        if (!msg) return;
        ++tcp_queries_;
        const std::string reply = answer(*msg, false);
        std::string framed;
        put16(framed, static_cast<std::uint16_t>(reply.size()));
        if (!loopback::write_all(fd, framed + reply)) return;
    }
}

}  // namespace fakes
