/*
 * Asks a server for its status over TCP with VarInt-framed packets, times one ping, and supplies
 * the DNS lookups, address conversions and favicon URL checks around that. get_server_status turns
 * a time limit into one deadline; modern::status then runs a Connection through connect,
 * handshake, status request, response and ping. The order matters, because the response packet has
 * to be read to its last byte before the pong can be found on the same stream. Resolver stands
 * apart: it keeps a c-ares channel and a hosts table read at build time, while the exchange takes
 * a ready SocketAddress and does no lookup itself.
 */
#include "utils/server_ping.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "error/try.hpp"
#include "utils/text_case.hpp"
#include "utils/url_text.hpp"

namespace utils::json_record {

// Every refusal by parse_url gets the same message here, so a bad port or an empty host is also
// reported as a relative URL. A value that is not a string gets the type error instead.
Result<utils::server_ping::FaviconUrl> Codec<utils::server_ping::FaviconUrl>::read(const Json& v, ReadContext& ctx) {
    if (!v.is_string()) return Err(ctx.invalid_type(v, "a string"));
    auto url = utils::server_ping::parse_url(v.get_ref<const std::string&>());
    if (!url) return Err(ctx.error("relative URL without a base"));
    return std::move(*url);
}

}  // namespace utils::json_record

namespace utils::server_ping {

namespace {

using utils::url_text::is_ascii_digit;

// The authority of a special URL must name a host, with a numeric port if any.
bool valid_authority(std::string_view rest) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host holds colons of its own, so the port is looked for only after the "]".
    // Without brackets the first colon splits, which refuses a bare "::1": its host part is empty.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
        if (!port.empty() && port.front() != ':') return false;
        if (!port.empty()) port.remove_prefix(1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return false;
    if (host.front() != '[' && host.find_first_of(" #%/:<>?@[\\]^|") != std::string_view::npos) return false;
    // An empty port, as in "example.org:", passes both port checks. The digit check has to come
    // first and the length check before std::stoul, so that the conversion sees one to five digits
    // and can neither throw nor overflow; 65535 passes, 65536 does not.
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return false;
    if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return false;
    return true;
}

// Shared by the VarInt reader, Connection and PacketReader, so a length that overruns its packet
// gives the same error text as a peer that closed the connection.
constexpr auto kEndOfStream = "early eof";

}  // namespace

// Gives nothing when the text has no scheme or when a special scheme other than "file" lacks a
// valid authority. The path is filled in only for an opaque URL such as "data:"; for special and
// hierarchical URLs the result carries the scheme with the path left untouched.
std::optional<FaviconUrl> parse_url(std::string_view text) {
    auto start = utils::url_text::read_scheme(text);
    if (!start) return std::nullopt;
    FaviconUrl url;
    url.scheme = std::move(start->scheme);
    const std::string_view rest = start->rest;
    if (utils::url_text::is_special_scheme(url.scheme)) {
        if (url.scheme != "file" && !valid_authority(rest)) return std::nullopt;
        return url;
    }
    if (rest.starts_with("/")) return url;  // a hierarchical URL; its path is not needed here
    // An opaque path ends at the query or fragment; controls and non-ASCII bytes are
    // percent-encoded.
    const std::string_view opaque = rest.substr(0, rest.find_first_of("?#"));
    // The cast to unsigned char is needed for the range test and the hex digits, since a plain
    // char may be negative for bytes above 0x7F. The bytes C3 A9 become "%C3%A9"; a space (0x20)
    // is kept as it is.
    for (char c : opaque) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E) url.path += fmt::format("%{:02X}", b);
        else url.path.push_back(c);
    }
    return url;
}

Result<ServerStatus> parse_status(std::string_view text) { return jr::from_text<ServerStatus>(text); }

// ---- VarInt ----

namespace modern::varint {

// Counts the groups of seven bits up to the highest set one: for 300, 300 >> 7 is 2 and 300 >> 14
// is 0, so the answer is 2. Zero takes one byte, and a negative value takes five because its top
// bit is set once it is unsigned. It must agree with write(), as handshake_packet computes its
// length prefix from it.
std::size_t get_byte_size(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t n = 1; n < 5; ++n)
        if ((v >> (7 * n)) == 0) return n;
    return 5;
}

// Writes the low seven bits first and sets the high bit on every byte but the last: 300 becomes AC
// 02. The shift works on the unsigned value so that zeros come in from the left; with a signed -1
// the loop would not end.
void write(std::string& buffer, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    while (v > 127) {
        buffer.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    buffer.push_back(static_cast<char>(v));
}

// Takes bytes from the source until one has its high bit clear, and leaves whatever follows
// unread. AC 02 gives 0x2C | (2 << 7) = 300. Five bytes are the most a value may use: a sixth is
// still fetched, then refused. An end of the source in the middle of a value is an error, not a
// short value.
Result<std::int32_t> read(const ByteSource& source) {
    std::uint32_t result = 0;
    for (int k = 0;; ++k) {
        const auto byte = TRY(source());
        if (!byte) return Err(AppError::io_message(kEndOfStream));
        if (k == 5) return Err(AppError::io_message("VarInt too big"));
        if (7 * k < 32) result |= static_cast<std::uint32_t>(*byte & 0x7F) << (7 * k);
        if ((*byte & 0x80) == 0) return static_cast<std::int32_t>(result);
    }
}

}  // namespace modern::varint

namespace modern {

std::string handshake_packet(std::string_view host, std::uint16_t port) {
    const auto host_len = static_cast<std::int32_t>(host.size());
    // The length prefix counts what follows it: packet id (1), the VarInt of -1 (5), the host's
    // length prefix, the host, the port (2) and the next state (1). For "localhost" that is 1 + 5
    // + 1 + 9 + 2 + 1 = 19. A field added below must be added here too, or the receiver will cut
    // the packet in the wrong place.
    const std::int32_t body = 1 + 5 + static_cast<std::int32_t>(varint::get_byte_size(host_len)) + host_len + 2 + 1;
    std::string packet;
    packet.reserve(varint::get_byte_size(body) + static_cast<std::size_t>(body));
    varint::write(packet, body);
    varint::write(packet, 0);   // packet id: handshake
    varint::write(packet, -1);  // protocol version: any
    varint::write(packet, host_len);
    packet.append(host);
    // The port goes out high byte first, unlike the VarInts around it: 25565 is 63 DD.
    packet.push_back(static_cast<char>(port >> 8));
    packet.push_back(static_cast<char>(port & 0xFF));
    varint::write(packet, 1);  // next state: status
    return packet;
}

}  // namespace modern

// ---- addresses ----

std::string SocketAddress::to_string() const {
    char ip[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof(ip));
        return fmt::format("{}:{}", ip, ntohs(a->sin_port));
    }
    // Any family other than AF_INET is read as IPv6, so the storage must hold one of the two. The
    // brackets keep the port apart from the address's own colons.
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof(ip));
    return fmt::format("[{}]:{}", ip, ntohs(a->sin6_port));
}

// Accepts literal addresses only and never asks DNS, which lets lookup_ip use it to recognise a
// literal. The copy into a string is needed because inet_pton wants a terminated text and a view
// need not end in one. The length is set to the family's own structure size, which connect() is
// later given.
std::optional<SocketAddress> SocketAddress::from_ip(std::string_view ip, std::uint16_t port) {
    const std::string text(ip);
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
        return out;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.length = sizeof(sockaddr_in6);
        return out;
    }
    return std::nullopt;
}

// The lowest priority wins, then the highest weight; on a full tie the earlier record stays. Of
// (priority 10, weight 50), (5, 1) and (5, 20) the third is chosen. The choice is fixed for a
// given list, with no random spread by weight. An empty list gives nothing.
std::optional<SrvRecord> choose_srv_record(const std::vector<SrvRecord>& records) {
    const SrvRecord* best = nullptr;
    for (const auto& r : records)
        if (!best || r.priority < best->priority || (r.priority == best->priority && r.weight > best->weight)) best = &r;
    if (!best) return std::nullopt;
    return *best;
}

// ---- resolver ----

ResolverSettings ResolverSettings::defaults() {
    ResolverSettings s;
    // The public resolver's two IPv4 and two IPv6 name servers.
    s.name_servers = {"8.8.8.8:53", "8.8.4.4:53", "[2001:4860:4860::8888]:53", "[2001:4860:4860::8844]:53"};
    s.hosts_file = "/etc/hosts";
    return s;
}

namespace {

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kTypeAaaa = 28;
constexpr int kTypeSrv = 33;

// The library's global set-up must run before the first channel is made, and call_once keeps two
// resolvers built at the same time from running it twice.
void init_ares_library() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// The name as the hosts file and the queries compare it: lower case, without the final dot.
std::string normal_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return utils::to_lowercase(name);
}

// Keys are names in the form normal_name gives; values are the addresses as text, in file order. A
// name found on several lines collects all their addresses.
struct HostsTable {
    std::unordered_map<std::string, std::vector<std::string>> v4, v6;
};

// Lines of "address name [aliases...]"; "#" starts a comment. A missing file is an empty table.
HostsTable read_hosts_file(const std::filesystem::path& path) {
    HostsTable table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream fields(line);
        std::string ip;
        if (!(fields >> ip)) continue;
        // The probe only tells whether the text is an address and of which family; its bytes are
        // not used. An in6_addr is large enough for both forms. A line that does not start with an
        // address is skipped.
        in6_addr probe{};
        const bool is_v4 = ::inet_pton(AF_INET, ip.c_str(), &probe) == 1;
        const bool is_v6 = !is_v4 && ::inet_pton(AF_INET6, ip.c_str(), &probe) == 1;
        if (!is_v4 && !is_v6) continue;
        std::string name;
        while (fields >> name) (is_v4 ? table.v4 : table.v6)[normal_name(name)].push_back(ip);
    }
    return table;
}

struct QueryAnswer {
    int status = ARES_ETIMEOUT;
    std::string bytes;
};

}  // namespace

// Owns the c-ares channel. The null test in the destructor covers an object whose channel was
// never set up, since build() creates the object first.
struct Resolver::Impl {
    ares_channel channel = nullptr;
    HostsTable hosts;

    ~Impl() {
        if (channel) ares_destroy(channel);
    }

    // One query, answered or given up by the channel's own time-outs and attempts.
    QueryAnswer query(std::string_view name, int type) {
        QueryAnswer answer;
        bool done = false;
        // The callback gets a plain pointer to these locals, so query() must not return while the
        // request is pending. The loop below therefore leaves only after the callback has run or
        // after ares_cancel has made it run. The reply is copied because c-ares owns the buffer
        // only for the length of the callback.
        struct Slot {
            QueryAnswer* answer;
            bool* done;
        } slot{&answer, &done};
        const std::string text(name);
        ares_query(
            channel, text.c_str(), kClassIn, type,
            [](void* arg, int status, int, unsigned char* abuf, int alen) {
                auto* s = static_cast<Slot*>(arg);
                s->answer->status = status;
                if (abuf && alen > 0) s->answer->bytes.assign(reinterpret_cast<const char*>(abuf), alen);
                *s->done = true;
            },
            &slot);
        // The callback may already have run inside ares_query, in which case the loop is skipped.
        // Otherwise each round asks c-ares again for its sockets and next time-out, because both
        // can change whenever it processes something.
        while (!done) {
            ares_socket_t socks[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
            std::vector<pollfd> fds;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
                if (events) fds.push_back({socks[i], events, 0});
            }
            timeval tv{};
            const timeval* wait = ares_timeout(channel, nullptr, &tv);
            if (fds.empty() && !wait) {
                ares_cancel(channel);  // nothing left to wait for: ends the query with ECANCELLED
                break;
            }
            // Microseconds are rounded up, so 1500 µs wait 2 ms; rounding down would wake poll
            // before the time-out is due and spin. The one second applies when there are sockets
            // but no time-out.
            const int ms = wait ? static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000) : 1000;
            const int n = ::poll(fds.data(), fds.size(), ms);
            if (n <= 0) {
                // With no socket ready, this call lets c-ares handle its expired time-outs, which
                // is how retries are sent and how a query is finally given up.
                ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            for (const auto& p : fds) {
                if (!p.revents) continue;
                const bool readable = p.revents & (POLLIN | POLLERR | POLLHUP);
                const bool writable = p.revents & POLLOUT;
                ares_process_fd(channel, readable ? p.fd : ARES_SOCKET_BAD, writable ? p.fd : ARES_SOCKET_BAD);
            }
        }
        return answer;
    }
};

// These members are defined here because destroying or moving the unique_ptr may need the complete
// Impl, which the header's users do not see.
Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
Resolver::~Resolver() = default;

// Fails when the channel cannot be made or the server list is not accepted; the unique_ptr then
// releases what was set up. The hosts file is read once, so later edits to it are seen only by a
// newly built resolver.
Result<Resolver> Resolver::build(const ResolverSettings& settings) {
    init_ares_library();
    auto impl = std::make_unique<Impl>();
    ares_options options{};
    options.flags = ARES_FLAG_NOSEARCH;
    options.timeout = static_cast<int>(settings.query_timeout.count());
    options.tries = settings.attempts;
    options.ndomains = 0;
    options.domains = nullptr;
    char lookups[] = "b";  // DNS only: the hosts file is consulted here, read once
    options.lookups = lookups;
    // c-ares looks only at the option fields whose bits are in this mask, so an option set above
    // without its bit would be ignored. The empty domain list and NOSEARCH keep names from being
    // tried with the machine's search suffixes.
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS | ARES_OPT_LOOKUPS;
    if (const int rc = ares_init_options(&impl->channel, &options, mask); rc != ARES_SUCCESS)
        return Err(AppError::other(fmt::format("DNS resolver could not be built: {}", ares_strerror(rc))));
    std::string servers;
    for (const auto& s : settings.name_servers) servers += (servers.empty() ? "" : ",") + s;
    if (const int rc = ares_set_servers_ports_csv(impl->channel, servers.c_str()); rc != ARES_SUCCESS)
        return Err(AppError::other(fmt::format("DNS resolver could not use its name servers: {}", ares_strerror(rc))));
    impl->hosts = read_hosts_file(settings.hosts_file);
    return Resolver(std::move(impl));
}

// An answer without SRV data is NoRecords, whether the query or the parser reports it. Other
// failures, a name that does not exist among them, come back as text in `error` with the outcome
// left at its initial value.
Resolver::SrvAnswer Resolver::lookup_srv(std::string_view name) {
    SrvAnswer out;
    const auto answer = impl_->query(name, kTypeSrv);
    if (answer.status == ARES_ENODATA) {
        out.outcome = Outcome::NoRecords;
        return out;
    }
    if (answer.status != ARES_SUCCESS) {
        out.error = ares_strerror(answer.status);
        return out;
    }
    ares_srv_reply* replies = nullptr;
    const int rc = ares_parse_srv_reply(reinterpret_cast<const unsigned char*>(answer.bytes.data()),
                                        static_cast<int>(answer.bytes.size()), &replies);
    if (rc == ARES_ENODATA) {
        out.outcome = Outcome::NoRecords;
        return out;
    }
    if (rc != ARES_SUCCESS) {
        out.error = ares_strerror(rc);
        return out;
    }
    // Targets are copied out before ares_free_data releases the list, and are given a final dot if
    // they lack one, so callers see one form: "mc.example.org" becomes "mc.example.org.".
    for (auto* r = replies; r; r = r->next) {
        std::string target = r->host ? r->host : "";
        if (!target.ends_with('.')) target.push_back('.');
        out.records.push_back({r->priority, r->weight, r->port, std::move(target)});
    }
    ares_free_data(replies);
    out.outcome = out.records.empty() ? Outcome::NoRecords : Outcome::Records;
    return out;
}

// Tries the cheapest source first and stops at the first that answers: a literal address, the
// hosts table, then DNS. IPv4 comes before IPv6 in both the table and the queries, so AAAA is
// asked only when the A query held no addresses, and a name with both kinds yields the IPv4 ones.
// A failed A query ends the lookup with its error.
Resolver::IpAnswer Resolver::lookup_ip(std::string_view host) {
    IpAnswer out;
    if (SocketAddress::from_ip(host, 0)) {
        out.outcome = Outcome::Records;
        out.addresses.emplace_back(host);
        return out;
    }
    const std::string key = normal_name(host);
    for (const auto* table : {&impl_->hosts.v4, &impl_->hosts.v6})
        if (auto it = table->find(key); it != table->end()) {
            out.outcome = Outcome::Records;
            out.addresses = it->second;
            return out;
        }
    for (const int type : {kTypeA, kTypeAaaa}) {
        const auto answer = impl_->query(host, type);
        if (answer.status == ARES_ENODATA) continue;
        if (answer.status != ARES_SUCCESS) {
            out.error = ares_strerror(answer.status);
            return out;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(answer.bytes.data());
        const int len = static_cast<int>(answer.bytes.size());
        char ip[INET6_ADDRSTRLEN] = {};
        if (type == kTypeA) {
            ares_addrttl ttls[64];
            // On the way in, n is the room in the array; on the way out, the number of entries
            // filled. At most 64 addresses are therefore taken from one reply.
            int n = 64;
            const int rc = ares_parse_a_reply(bytes, len, nullptr, ttls, &n);
            if (rc == ARES_ENODATA) continue;
            if (rc != ARES_SUCCESS) {
                out.error = ares_strerror(rc);
                return out;
            }
            for (int i = 0; i < n; ++i)
                out.addresses.emplace_back(::inet_ntop(AF_INET, &ttls[i].ipaddr, ip, sizeof(ip)));
        } else {
            ares_addr6ttl ttls[64];
            int n = 64;
            const int rc = ares_parse_aaaa_reply(bytes, len, nullptr, ttls, &n);
            if (rc == ARES_ENODATA) continue;
            if (rc != ARES_SUCCESS) {
                out.error = ares_strerror(rc);
                return out;
            }
            for (int i = 0; i < n; ++i)
                out.addresses.emplace_back(::inet_ntop(AF_INET6, &ttls[i].ip6addr, ip, sizeof(ip)));
        }
        if (!out.addresses.empty()) {
            out.outcome = Outcome::Records;
            return out;
        }
    }
    out.outcome = Outcome::NoRecords;
    return out;
}

// ---- the exchange ----

namespace {

// One TCP connection whose every wait ends at the deadline.
class Connection {
public:
    Connection(std::chrono::steady_clock::time_point deadline, std::string_view host, std::uint16_t port)
        : deadline_(deadline), host_(host), port_(port) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool timed_out() const { return timed_out_; }

    // Call this once per object, before any read or write: it stores the new socket over fd_. The
    // socket is non-blocking, so a connect normally reports EINPROGRESS and is finished under the
    // deadline by wait().
    Result<void> connect(const SocketAddress& address) {
        fd_ = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return Err(AppError::io_errno(errno));
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return {};
        if (errno != EINPROGRESS) return Err(AppError::io_errno(errno));
        TRY(wait(POLLOUT));
        // Becoming writable only means that the attempt has ended, not that it succeeded; SO_ERROR
        // holds the result, such as a refused connection.
        int err = 0;
        socklen_t len = sizeof(err);
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Err(AppError::io_errno(errno));
        if (err != 0) return Err(AppError::io_errno(err));
        return {};
    }

    Result<void> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE would by default end the whole program. A partial send is normal, and the
            // loop goes on with the remainder.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n == 0) {
                return Err(AppError::io_message("failed to write whole buffer"));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                TRY(wait(POLLOUT));
            } else if (errno != EINTR) {
                return Err(AppError::io_errno(errno));
            }
        }
        return {};
    }

    // Up to `size` bytes; 0 only at the end of the stream.
    Result<std::size_t> read_some(char* into, std::size_t size) {
        for (;;) {
            const ssize_t n = ::recv(fd_, into, size, 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EAGAIN || errno == EWOULDBLOCK) TRY(wait(POLLIN));
            else if (errno != EINTR) return Err(AppError::io_errno(errno));
        }
    }

    Result<std::optional<std::uint8_t>> read_byte() {
        char c = 0;
        if (TRY(read_some(&c, 1)) == 0) return std::optional<std::uint8_t>();
        return std::optional<std::uint8_t>(static_cast<std::uint8_t>(c));
    }

    Result<void> read_exact(char* into, std::size_t size) {
        while (size > 0) {
            const auto n = TRY(read_some(into, size));
            if (n == 0) return Err(AppError::io_message(kEndOfStream));
            into += n;
            size -= n;
        }
        return {};
    }

    AppError timeout_error() const { return AppError::other(fmt::format("Ping of {}:{} timed out", host_, port_)); }

private:
    // Any event ends the wait, including an error or a hang-up, which the following socket call
    // then reports. timed_out_ is set here alone and lets measure_latency tell a passed deadline
    // from other failures.
    Result<void> wait(short events) {
        for (;;) {
            // Rounding up keeps a remainder of 0.4 ms from becoming a zero time-out that polls in
            // a tight loop. One poll is capped at 60 seconds so the value fits an int; after it
            // the deadline is looked at again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out_ = true;
                return Err(timeout_error());
            }
            pollfd p{fd_, events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (n > 0) return {};
            if (n < 0 && errno != EINTR) return Err(AppError::io_errno(errno));
        }
    }

    int fd_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    std::string host_;
    std::uint16_t port_;
    bool timed_out_ = false;
};

// The rest of one packet: reads past its end see the end of the stream.
class PacketReader {
public:
    PacketReader(Connection& conn, std::size_t length) : conn_(conn), left_(length) {}

    std::size_t left() const { return left_; }

    // The end of the packet looks like the end of the stream to varint::read, so a VarInt cannot
    // run on into the next packet's bytes.
    Result<std::optional<std::uint8_t>> read_byte() {
        if (left_ == 0) return std::optional<std::uint8_t>();
        auto b = TRY(conn_.read_byte());
        if (b) --left_;
        return b;
    }

    Result<std::string> read_exact(std::size_t size) {
        // Checked before the string is allocated, so a length claimed inside the packet cannot
        // reserve more memory than the packet itself has left.
        if (size > left_) return Err(AppError::io_message(kEndOfStream));
        std::string out(size, '\0');
        TRY(conn_.read_exact(out.data(), size));
        left_ -= size;
        return out;
    }

    Result<void> skip_rest() {
        char buf[4096];
        while (left_ > 0) {
            const auto want = std::min(left_, sizeof(buf));
            TRY(conn_.read_exact(buf, want));
            left_ -= want;
        }
        return {};
    }

private:
    Connection& conn_;
    std::size_t left_;
};

// The first length comes straight from the connection, the later fields through the packet. A
// packet of length 203 may hold the id (1 byte), the JSON length 200 (2 bytes) and 200 bytes of
// JSON. Negative lengths must be refused before the casts to size_t, which would make them huge.
Result<ServerStatus> read_status_response(Connection& conn) {
    const auto length = TRY(modern::varint::read([&] { return conn.read_byte(); }));
    if (length < 0 || length > modern::kMaxStatusPacketBytes)
        return Err(AppError::other("Invalid status response packet length"));
    PacketReader packet(conn, static_cast<std::size_t>(length));
    const modern::varint::ByteSource from_packet = [&] { return packet.read_byte(); };
    if (TRY(modern::varint::read(from_packet)) != 0) return Err(AppError::other("Unexpected status response"));
    const auto json_length = TRY(modern::varint::read(from_packet));
    if (json_length < 0) return Err(AppError::other("Invalid status response JSON length"));
    // Never more than what is left of the packet.
    const std::string json = TRY(packet.read_exact(static_cast<std::size_t>(json_length)));
    // Bytes after the JSON are dropped here; left in the stream, they would be read as the start
    // of the pong.
    TRY(packet.skip_rest());
    return parse_status(json);
}

// The round trip of one ping packet in whole milliseconds; none when the pong is missing or wrong.
Result<std::optional<std::uint64_t>> measure_latency(Connection& conn) {
    const auto start = std::chrono::steady_clock::now();
    const auto payload = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // The 9 is the packet's length, one byte of id and eight of payload, and the 1 is the packet
    // id. The payload follows high byte first, and the pong must repeat all ten bytes.
    std::string ping = {'\x09', '\x01'};
    for (int shift = 56; shift >= 0; shift -= 8)
        ping.push_back(static_cast<char>((static_cast<std::uint64_t>(payload) >> shift) & 0xFF));
    auto exchange = [&]() -> Result<void> {
        TRY(conn.write_all(ping));
        char head[2];
        char body[8];
        TRY(conn.read_exact(head, 2));
        TRY(conn.read_exact(body, 8));
        if (head[0] != '\x09' || head[1] != '\x01' || std::memcmp(body, ping.data() + 2, 8) != 0)
            return Err(AppError::other("Unexpected ping response"));
        return {};
    };
    // Only a passed deadline makes the whole status fail. A server that closes the connection or
    // sends a wrong pong still gives a usable status, just without a latency.
    if (auto done = exchange(); !done) {
        if (conn.timed_out()) return Err(std::move(done).error());
        return std::optional<std::uint64_t>();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::optional<std::uint64_t>(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

}  // namespace

namespace modern {

// The socket goes to `address`, while `host` and `port` are what the handshake tells the server
// and what the time-out message names, so they may differ from the address, for example after an
// SRV lookup.
Result<StatusResult> status(const SocketAddress& address, std::string_view host, std::uint16_t port,
                            std::chrono::steady_clock::time_point deadline) {
    Connection conn(deadline, host, port);
    TRY(conn.connect(address));
    TRY(conn.write_all(handshake_packet(host, port)));
    // The status request is a packet of length 1 with id 0. The explicit size 2 is needed because
    // a view made from the literal alone would stop at the zero byte.
    TRY(conn.write_all(std::string_view("\x01\x00", 2)));
    StatusResult result;
    result.status = TRY(read_status_response(conn));
    result.latency_ms = TRY(measure_latency(conn));
    return result;
}

}  // namespace modern

Result<StatusResult> get_server_status(const SocketAddress& address, std::string_view host, std::uint16_t port,
                                       std::chrono::milliseconds limit) {
    // The limit becomes one fixed point in time, shared by connect, status and ping: with 5 s, a
    // connect that takes 3 s leaves 2 s for the rest.
    return modern::status(address, host, port, std::chrono::steady_clock::now() + limit);
}

}  // namespace utils::server_ping
