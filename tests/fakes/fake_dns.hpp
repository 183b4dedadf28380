#pragma once
// A small DNS responder on 127.0.0.1 for tests, over UDP and TCP on one ephemeral port:
// SRV, A and AAAA records the test lays out; a name it knows without records of the asked
// kind answers with no records, an unknown name with NXDOMAIN. A name can be marked so that
// its UDP answers come truncated, which sends the client to TCP. Stops at end of scope.
//
//   fakes::FakeDns dns;
//   dns.add_srv("_minecraft._tcp.play.test", {.priority = 5, .weight = 10, .port = 25570, .target = "mc.test"});
//   dns.add_a("mc.test", "127.0.0.1");
//   settings.name_servers = {dns.server()};

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakeDns {
public:
    struct Srv {
        std::uint16_t priority = 0;
        std::uint16_t weight = 0;
        std::uint16_t port = 0;
        std::string target;
    };

    FakeDns();
    ~FakeDns();
    FakeDns(const FakeDns&) = delete;
    FakeDns& operator=(const FakeDns&) = delete;

    bool listening() const { return udp_fd_ >= 0 && tcp_fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>", as a resolver takes its name servers.
    std::string server() const;

    void add_srv(const std::string& name, Srv record);
    void add_a(const std::string& name, const std::string& ip);
    void add_aaaa(const std::string& name, const std::string& ip);
    // A name that exists without any record.
    void add_name(const std::string& name);
    void truncate_udp(const std::string& name);

    int udp_queries() const { return udp_queries_.load(); }
    int tcp_queries() const { return tcp_queries_.load(); }

private:
    struct Records {
        std::vector<Srv> srv;
        std::vector<std::string> a, aaaa;
    };

    void loop();
    void serve_tcp(int fd);
    // The answer to one query message; `udp` marks truncation where asked for.
    std::string answer(const std::string& query, bool udp);

    int udp_fd_ = -1;
    int tcp_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> udp_queries_{0};
    std::atomic<int> tcp_queries_{0};
    mutable std::mutex mu_;
    std::map<std::string, Records> names_;
    std::set<std::string> truncated_;
    std::vector<std::thread> tcp_workers_;
    std::thread thread_;
};

}  // namespace fakes
