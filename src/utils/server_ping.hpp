#pragma once
// The status exchange of the game's server list ping over TCP (handshake, status request,
// status response, ping, pong), its VarInt codec, the records of the status JSON, and the
// DNS resolver the ping locates servers with. Every ping builds its own resolver and its
// own connection: nothing is shared between pings.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace utils::server_ping {

// ---- status JSON ----

// An absolute URL as the favicon gives it: its scheme (lower case) and, for a URL without an
// authority ("data:..."), its path.
struct FaviconUrl {
    std::string scheme;
    std::string path;
};

}  // namespace utils::server_ping

namespace utils::json_record {
// A string that must be an absolute URL; written back as the scheme and path it holds.
template <>
struct Codec<utils::server_ping::FaviconUrl> {
    static Result<utils::server_ping::FaviconUrl> read(const Json& v, ReadContext& ctx);
    static Json write(const utils::server_ping::FaviconUrl& v) { return Json(v.scheme + ":" + v.path); }
};
}  // namespace utils::json_record

namespace utils::server_ping {

struct ServerVersion {
    std::string name;
    std::int32_t protocol = 0;

    static constexpr std::string_view json_name = "ServerVersion";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("name", &ServerVersion::name), jr::required("protocol", &ServerVersion::protocol)};
    }
};

struct ServerGameProfile {
    std::string name;
    std::string id;

    static constexpr std::string_view json_name = "ServerGameProfile";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("name", &ServerGameProfile::name), jr::required("id", &ServerGameProfile::id)};
    }
};

struct ServerPlayers {
    std::int32_t max = 0;
    std::int32_t online = 0;
    std::vector<ServerGameProfile> sample;

    static constexpr std::string_view json_name = "ServerPlayers";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("max", &ServerPlayers::max), jr::required("online", &ServerPlayers::online),
                          jr::optional("sample", &ServerPlayers::sample)};
    }
};

// The URL read the way browsers read one (leading and trailing blanks and control characters
// dropped, tabs and line breaks removed); none when it is not an absolute URL.
std::optional<FaviconUrl> parse_url(std::string_view text);

struct ServerStatus {
    std::optional<jr::Json> description;  // any JSON value
    std::optional<ServerPlayers> players;
    std::optional<ServerVersion> version;
    std::optional<FaviconUrl> favicon;
    bool enforces_secure_chat = false;
    std::optional<std::int64_t> ping;

    static constexpr std::string_view json_name = "ServerStatus";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("description", &ServerStatus::description),
                          jr::optional("players", &ServerStatus::players),
                          jr::optional("version", &ServerStatus::version),
                          jr::optional("favicon", &ServerStatus::favicon),
                          jr::optional("enforcesSecureChat", &ServerStatus::enforces_secure_chat),
                          jr::optional("ping", &ServerStatus::ping)};
    }
};

// The status JSON: one object, nothing but white space after it; Json errors otherwise.
Result<ServerStatus> parse_status(std::string_view text);

// ---- wire format ----

namespace modern::varint {

// Reads one byte; none at the end of the stream; an error from the source passes through.
using ByteSource = std::function<Result<std::optional<std::uint8_t>>()>;

// 1 to 5: the bytes `value` (taken as unsigned 32-bit) is written in.
std::size_t get_byte_size(std::int32_t value);
// Appends the VarInt form of `value`.
void write(std::string& buffer, std::int32_t value);
// Reads one VarInt: Io "VarInt too big" after a sixth byte, an unexpected-end Io error when the
// stream ends first.
Result<std::int32_t> read(const ByteSource& source);

}  // namespace modern::varint

namespace modern {

// The handshake packet (protocol version -1, next state 1), built in one buffer of its exact size.
std::string handshake_packet(std::string_view host, std::uint16_t port);

// The largest status packet accepted; a longer declared length is refused like a negative one.
inline constexpr std::int32_t kMaxStatusPacketBytes = 1024 * 1024;

}  // namespace modern

// ---- locating the server ----

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    // "IP:port", an IPv6 address in brackets.
    std::string to_string() const;
    static std::optional<SocketAddress> from_ip(std::string_view ip, std::uint16_t port);
};

struct SrvRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target;  // absolute, with a trailing dot
};

// The record a ping uses: the lowest priority, then the highest weight, then the first of the
// answer. None for an empty list.
std::optional<SrvRecord> choose_srv_record(const std::vector<SrvRecord>& records);

// What a resolver is built from. The defaults are the public name servers the launcher asks
// and the system hosts file; tests point them at a responder on 127.0.0.1 and a file of their own.
struct ResolverSettings {
    std::vector<std::string> name_servers;  // "ip:port", an IPv6 address in brackets
    std::filesystem::path hosts_file;
    std::chrono::milliseconds query_timeout{5000};
    int attempts = 2;

    static ResolverSettings defaults();
};

// One resolver, built for one ping: the hosts file is read when it is built.
class Resolver {
public:
    static Result<Resolver> build(const ResolverSettings& settings);
    Resolver(Resolver&&) noexcept;
    Resolver& operator=(Resolver&&) noexcept;
    ~Resolver();

    enum class Outcome { Records, NoRecords, Failed };
    struct SrvAnswer {
        Outcome outcome = Outcome::Failed;
        std::vector<SrvRecord> records;
        std::string error;  // the resolver's text when Failed
    };
    SrvAnswer lookup_srv(std::string_view name);

    // The addresses of `host` (an IP literal is taken as it is, a name of the hosts file is
    // answered from it), IPv4 first and IPv6 only when there is no IPv4 address. Failed
    // carries the resolver's text; NoRecords means the name exists without addresses.
    struct IpAnswer {
        Outcome outcome = Outcome::Failed;
        std::vector<std::string> addresses;
        std::string error;
    };
    IpAnswer lookup_ip(std::string_view host);

private:
    struct Impl;
    explicit Resolver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---- the exchange ----

struct StatusResult {
    ServerStatus status;
    std::optional<std::uint64_t> latency_ms;
};

// How long a status query may take from connecting to the pong.
inline constexpr std::chrono::milliseconds kStatusTimeLimit{30000};

// The exchange under a time limit: Other "Ping of <host>:<port> timed out" when it passes.
Result<StatusResult> get_server_status(const SocketAddress& address, std::string_view host, std::uint16_t port,
                                       std::chrono::milliseconds limit = kStatusTimeLimit);

namespace modern {
// The exchange itself, ending at `deadline` with the time-out error.
Result<StatusResult> status(const SocketAddress& address, std::string_view host, std::uint16_t port,
                            std::chrono::steady_clock::time_point deadline);
}  // namespace modern

}  // namespace utils::server_ping
