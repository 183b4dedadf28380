#pragma once
// An HTTP/1.1 server on 127.0.0.1 written on a bare socket, for what FakeServer's HTTP library
// cannot do: it answers every request with the same status line, the given headers and body
// (and nothing else: no Content-Type unless given), one request per connection, and keeps
// each request head exactly as it arrived (the library drops request headers whose value is
// empty). Stops at end of scope.
//
//   fakes::BareHttpServer bare(R"({"data":[]})");
//   utils::Endpoints::set("curseforge_api", bare.base());
//   ... bare.heads() ...

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

class BareHttpServer {
public:
    explicit BareHttpServer(std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
    ~BareHttpServer();
    BareHttpServer(const BareHttpServer&) = delete;
    BareHttpServer& operator=(const BareHttpServer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request heads (request line and headers, through the empty line), in arrival order.
    std::vector<std::string> heads() const;

private:
    void serve(const std::string& answer);

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> heads_;
};

}  // namespace fakes
