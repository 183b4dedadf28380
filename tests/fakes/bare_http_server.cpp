/*
 * Builds one fixed response up front and lets a single background thread accept connections,
 * record each request head under the mutex and write that response back. The constructor binds
 * before it starts the thread, so the port is known as soon as it returns. The destructor shuts
 * the listening socket down, joins the thread and only then closes the descriptor.
 */
#include "fakes/bare_http_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "fakes/loopback_socket.hpp"

namespace fakes {

BareHttpServer::BareHttpServer(std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    fd_ = loopback::bind_socket(SOCK_STREAM, false);
    if (fd_ < 0) throw std::runtime_error("bare HTTP server: cannot bind 127.0.0.1");
    port_ = loopback::local_port(fd_);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) answer += name + ": " + value + "\r\n";
    answer += "\r\n" + body;
    thread_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
}

BareHttpServer::~BareHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(fd_);
}

std::vector<std::string> BareHttpServer::heads() const {
    std::lock_guard lock(mu_);
    return heads_;
}

void BareHttpServer::serve(const std::string& answer) {
    for (;;) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(conn, &c, 1, 0) == 1) head.push_back(c);
        // A request body follows the head; it is read by its length and dropped.
        std::size_t left = 0;
        // The 16 skipped characters are the length of "Content-Length: ". Without that header left
        // stays 0 and nothing more is read.
        if (const auto at = head.find("Content-Length: "); at != std::string::npos) left = std::stoul(head.substr(at + 16));
        while (left > 0 && ::recv(conn, &c, 1, 0) == 1) --left;
        {
            // Stored before the answer goes out, so a client that has its answer finds its request
            // in heads().
            std::lock_guard lock(mu_);
            heads_.push_back(head);
        }
        loopback::write_all(conn, answer);
        ::close(conn);
    }
}

}  // namespace fakes
