/*
 * Runs HTTP transfers over libcurl and supplies the URL, proxy and encoding helpers they need.
 * TdxRequest builds a Request step by step and hands it to the shared HttpClient, whose send and
 * send_streaming both go through HttpClient::run. That method follows redirects itself, one
 * transfer per hop, so that the scheme, credential and proxy rules are applied again to every new
 * URL; the libcurl callbacks pass head and body to a BodySink through a Transfer. Each thread
 * reuses its own easy handle, while DNS entries and TLS sessions are shared per client under
 * mutexes. Idle limit, default request limit and extra certificates are process-wide, and the
 * public-address restriction belongs to the thread that calls run.
 */
#include "utils/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/text_case.hpp"

namespace utils::http_client {
namespace {

constexpr const char* kTarget = "utils::http_client";
// Used when the request names no connect timeout of its own. It covers one hop, since run sets it
// again for each transfer.
constexpr long kConnectTimeoutMs = 10'000;
// Hop 0 is the original request, so ten redirects are followed with up to eleven transfers; a
// redirect answered to the eleventh ends in an error.
constexpr int kMaxRedirects = 10;
// Connections each thread keeps open: one per host it alternates between (metadata,
// libraries, assets), and at least as many as the most parallel downloads of a step.
constexpr long kMaxConnectsPerThread = 10;
// Headers that carry a credential whatever the request says.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "proxy-authorization", "cookie", "x-api-key",
                                                   "api-key"};

// Seconds a transfer may stay below one byte per second before libcurl gives it up. It is read at
// the start of each hop, so a change does not touch a transfer already running.
std::atomic<long> g_idle_seconds{30};

// Extra trusted CA certificates (PEM), added to every TLS context; empty in the program.
std::mutex g_extra_ca_mutex;
std::vector<std::string> g_extra_ca;
// Lets run skip the TLS callback without taking the mutex while no certificate has been added.
std::atomic<bool> g_has_extra_ca{false};

// libcurl calls this for a new TLS context before the handshake, possibly on several threads at
// once, hence the lock around the list. The certificates join those already in the store and
// replace none.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void*) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    std::lock_guard lock(g_extra_ca_mutex);
    for (const auto& pem : g_extra_ca) {
        // The BIO only reads the string's memory, so the list must stay locked until the BIO is
        // freed.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (!bio) continue;
        // One PEM text may hold several certificates; the loop ends when no further one can be
        // read.
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);  // a certificate already present is kept as it is
            // The store takes its own reference, so the one that came from reading must be
            // released here.
            X509_free(cert);
        }
        BIO_free(bio);
    }
    return CURLE_OK;
}
// Default limit in milliseconds for requests made through TdxRequest, copied into each when it is
// constructed.
std::atomic<long long> g_request_limit_ms{30'000};

std::optional<std::string> url_part(std::string_view url, CURLUPart part, unsigned int flags = 0) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    // libcurl needs a null-terminated string, which a string_view does not promise.
    const std::string copy(url);
    if (curl_url_set(u, CURLUPART_URL, copy.c_str(), 0) == CURLUE_OK) {
        char* value = nullptr;
        if (curl_url_get(u, part, &value, flags) == CURLUE_OK && value) {
            // The value belongs to libcurl's allocator: it is copied out, then released with
            // curl_free.
            out = value;
            curl_free(value);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// Strips spaces and tabs at both ends and line ends only at the back, because libcurl hands over a
// header line together with its CRLF.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

// Only the statuses that name a new address to go to; 300 and 304 reach the sink like any other
// response.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The state of one transfer: collects the last header block, hands the head to the sink
// when the first body byte (or the end) arrives, and swallows the body of a redirect.
struct Transfer {
    // Not owned: the handle belongs to the thread and the sink to the caller, and both must
    // outlive the transfer.
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    std::vector<std::pair<std::string, std::string>> headers;
    Response head;
    // Set once per hop, so the sink gets its head at most once and before any data.
    bool head_delivered = false;
    bool redirecting = false;
    // Tells a stop asked for by the sink apart from a network failure; libcurl reports an error
    // code for both.
    bool aborted = false;
    bool follow = true;

    // Must run after the header block is complete, since status, headers and URL are copied as
    // they stand at that moment. For a redirect the sink hears nothing, so it sees only the final
    // response.
    void deliver_head() {
        head_delivered = true;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<int>(code);
        head.headers = headers;
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
        // A redirect status without a Location header cannot be followed, so it goes to the sink
        // as an ordinary response.
        if (follow && is_redirect(head.status) && head.header("location")) {
            redirecting = true;
            return;
        }
        if (!sink->on_head(head)) aborted = true;
    }
};

// libcurl calls this once per header line. Returning anything but the full size would abort the
// transfer, so lines that fit neither form are accepted and ignored.
std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();  // a new response (after 100 Continue)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * n;
}

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->head_delivered) t->deliver_head();
    // Returning less than was offered makes libcurl stop the transfer with a write error; run
    // looks at the aborted flag first and reports Aborted.
    if (t->aborted) return 0;
    // Claims the redirect's body as consumed, so the transfer ends normally and its connection can
    // be reused for a later hop.
    if (t->redirecting) return size * n;
    if (!t->sink->on_data(std::string_view(data, size * n))) {
        t->aborted = true;
        return 0;
    }
    return size * n;
}

// Collects a whole body for HttpClient::send.
struct BufferSink : BodySink {
    std::string body;
    bool on_head(const Response&) override { return true; }
    bool on_data(std::string_view chunk) override {
        body.append(chunk);
        return true;
    }
};

// Kept as a thread_local in run, so the handle and the connections it holds open are released when
// the thread ends.
struct EasyHandle {
    CURL* easy = curl_easy_init();
    ~EasyHandle() {
        if (easy) curl_easy_cleanup(easy);
    }
};

}  // namespace

// ---- shared client ----

struct HttpClient::Shared {
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, as libcurl may hold the lock of one kind while it asks
    // for another.
    std::mutex locks[CURL_LOCK_DATA_LAST];

    // The access mode is ignored, so readers exclude one another too. The user pointer is the
    // Shared set through CURLSHOPT_USERDATA.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient(const ClientOptions& options) : options_(options) {
    // Without libcurl no request can work, so a failure here prints the caller's text and ends the
    // process instead of leaving a half-made client.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(options.build_failure.size()), options.build_failure.data());
        std::abort();
    }
    auto* shared = new Shared();
    shared->share = curl_share_init();
    // Without a share handle the client still works: run then leaves CURLOPT_SHARE unset and each
    // handle keeps its own caches.
    if (shared->share) {
        // Locks and user data are in place before any transfer can use the share, because several
        // threads reach it at once.
        curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared);
        curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Connections are not shared: libcurl's connection cache must not be used by two
        // threads at once (a connection closed by one thread while another still returned it
        // wrote into freed memory). Each thread's handle keeps its own.
    }
    shared_ = shared;
    if (options_.launcher_user_agent) {
        // An endpoint that has no valid host leaves that place in the agent string empty and does
        // not stop the client from being made.
        const auto api_host = url_host(utils::Endpoints::get("tandel_api")).value_or("");
        user_agent_ = fmt::format("tandelclient-launcher-v3/{} (RivedOvuzod, {})", TDX_APP_VERSION, api_host);
    }
}

HttpClient& HttpClient::shared() {
    static HttpClient* client = new HttpClient(ClientOptions{});  // never destroyed: used until the process ends
    return *client;
}

// Makes a separate client with its own options and share. Nothing here deletes it, so the
// reference can be kept.
HttpClient& HttpClient::create(const ClientOptions& options) { return *new HttpClient(options); }

// A limit of zero switches the idle check off, as libcurl takes a zero low-speed time to mean no
// check.
void HttpClient::set_idle_timeout(std::chrono::seconds limit) { g_idle_seconds = static_cast<long>(limit.count()); }
std::chrono::seconds HttpClient::idle_timeout() { return std::chrono::seconds(g_idle_seconds.load()); }

// Applies to TLS contexts set up afterwards. The text is not parsed here but at each handshake
// setup.
void HttpClient::add_trusted_ca_pem(std::string pem) {
    std::lock_guard lock(g_extra_ca_mutex);
    g_extra_ca.push_back(std::move(pem));
    // Set after the text is in the list, so whoever sees the flag also finds the certificate.
    g_has_extra_ca = true;
}

// Tells whether an address lies outside the local, private and reserved networks listed here. A
// null pointer and address families other than IPv4 and IPv6 count as not public.
bool is_public_address(const ::sockaddr* sa) {
    if (!sa) return false;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        // Host byte order puts the first octet in the top bits, which the prefix comparison relies
        // on.
        const std::uint32_t a = ntohl(in->sin_addr.s_addr);
        auto in_net = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
        return !(in_net(0x00000000, 8) || in_net(0x0A000000, 8) || in_net(0x64400000, 10) || in_net(0x7F000000, 8) ||
                 in_net(0xA9FE0000, 16) || in_net(0xAC100000, 12) || in_net(0xC0000000, 24) ||
                 in_net(0xC0A80000, 16) || in_net(0xC6120000, 15) || in_net(0xE0000000, 3));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const std::uint8_t* b = in6->sin6_addr.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) || IN6_IS_ADDR_V4COMPAT(&in6->sin6_addr)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr.s_addr, b + 12, 4);
            return is_public_address(reinterpret_cast<const sockaddr*>(&v4));
        }
        if (IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return false;
        if ((b[0] & 0xFE) == 0xFC) return false;                   // unique local fc00::/7
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;   // link-local fe80::/10
        if (b[0] == 0xFF) return false;                            // multicast
        if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
        return true;
    }
    return false;
}

namespace {
// Per thread, so a restriction set around one request leaves requests on other threads alone.
thread_local bool g_public_only = false;
}  // namespace

// Remembers the outer state so that guards can nest: the end of an inner guard does not lift the
// outer one. A guard must end on the thread that made it, in reverse order of creation.
PublicAddressesOnly::PublicAddressesOnly() : outer_(g_public_only) { g_public_only = true; }
PublicAddressesOnly::~PublicAddressesOnly() { g_public_only = outer_; }
bool PublicAddressesOnly::active() { return g_public_only; }

namespace {

bool is_loopback_address(const struct sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return false;
}

// Opens the socket only for an address the request may reach.
curl_socket_t open_public_socket(void*, curlsocktype, struct curl_sockaddr* address) {
    // The check sees the address libcurl is about to connect to, after name resolution, so a
    // public-looking name that resolves to a private address is refused as well.
    const auto* sa = &address->addr;
    const bool allowed =
        is_public_address(sa) || (utils::Endpoints::loopback_fetches_allowed() && is_loopback_address(sa));
    // Fails this address only; libcurl may go on to another address of the same host, which is
    // checked in turn.
    if (!allowed) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

// Adds the transfer's own detail to the generic text when libcurl wrote one; the buffer stays
// empty for errors without detail.
std::string curl_error_text(CURLcode code, const char* errbuf) {
    if (errbuf && *errbuf) return fmt::format("{} ({})", curl_easy_strerror(code), errbuf);
    return curl_easy_strerror(code);
}

}  // namespace

// Performs the request hop by hop until a response that is not a redirect, a refusal or an error.
// Returns nullopt on success, whatever the HTTP status: a 404 is a response, not an error. The
// head is filled once the final response has reached the sink, even if its body breaks off later.
std::optional<TransferError> HttpClient::run(const Request& request, BodySink& sink, Response& head) {
    // One handle per thread, shared by all clients, so connections survive between requests. A
    // sink must therefore not start another request on the same thread from within its callbacks.
    thread_local EasyHandle handle;
    if (!handle.easy) return TransferError{TransferError::Phase::Send, "failed to create a transfer handle"};
    CURL* easy = handle.easy;

    // Working copies, because a redirect can change method, body and URL while the caller's
    // request stays as it was.
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    // A plain body wins: when both are set, the form is ignored.
    std::optional<std::vector<FormPart>> form = body ? std::nullopt : request.form;
    std::string url = request.url;
    const std::optional<std::string> first_origin = url_origin(url);
    // Judged once on the original request, so the refusal of a step from https to http still holds
    // after the credentials were dropped.
    const bool credentialed = carries_credential(request);
    // Once a hop leaves the first origin, the credentials stay behind for every later hop.
    bool credentials_dropped = false;
    std::string previous_scheme;
    for (int hop = 0;; ++hop) {
        const auto scheme = url_scheme(url);
        const auto host = url_host(url);
        if (!scheme || !host) return TransferError{TransferError::Phase::Send, fmt::format("invalid URL: {}", url)};
        // Checked on every hop, so a redirect cannot lead an https-only request to plain http,
        // except on this machine.
        if (request.https_only && *scheme != "https" && !is_loopback_host(*host))
            return TransferError{TransferError::Phase::Send, fmt::format("refusing a non-https URL: {}", url)};
        if (hop > 0) {
            if (credentialed && previous_scheme == "https" && *scheme == "http")
                return TransferError{TransferError::Phase::Send,
                                     fmt::format("refusing a redirect from https to http for a request with credentials: {}", url)};
            // Origins include the port, so a move from port 443 to 8443 on the same host also
            // drops the credentials.
            if (!credentials_dropped && url_origin(url) != first_origin) credentials_dropped = true;
        }
        previous_scheme = *scheme;

        // Clears all options of the previous hop or request but keeps open connections and caches,
        // so everything needed must be set again below.
        curl_easy_reset(easy);
        char errbuf[CURL_ERROR_SIZE] = {0};
        Transfer t;
        t.easy = easy;
        t.sink = &sink;
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // Keeps libcurl from using signals for timeouts, which would not work in a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Shuts out the other protocols libcurl may have been built with, such as file or ftp.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        if (shared_->share) curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         request.connect_timeout ? static_cast<long>(request.connect_timeout->count()) : kConnectTimeoutMs);
        if (g_has_extra_ca) curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        // Together with the next option this ends a stalled transfer, while a slow one that keeps
        // moving may go on.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, g_idle_seconds.load());
        // The request's own limit comes before the client's; with neither there is no overall
        // limit. It is counted anew for each hop.
        if (const auto limit = request.time_limit ? request.time_limit : options_.request_time_limit)
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
        // The proxy rule replaces every proxy setting of the environment ("" = no proxy).
        if (options_.proxy_rule) {
            const auto proxy = block_tandel(url);
            curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
        }
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kMaxConnectsPerThread);
        if (PublicAddressesOnly::active()) {
            // A kept connection was opened without this check: never reuse one, never keep this one.
            curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_public_socket);
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
            // Through a proxy the socket would go to the proxy's address and the check would never
            // see the target's. This must come after the proxy rule, as the later setting wins.
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        }

        curl_slist* headers = nullptr;
        bool own_agent = false;
        for (const auto& [name, value] : request.headers) {
            // The values are skipped on every hop once they are dropped, while the other headers
            // still go along.
            if (credentials_dropped && is_credential_header(request, name)) continue;
            if (utils::iequals_ascii(name, "user-agent")) own_agent = true;
            // "Name:" alone would tell libcurl to remove the header; "Name;" sends it empty.
            const std::string line = value.empty() ? name + ";" : fmt::format("{}: {}", name, value);
            headers = curl_slist_append(headers, line.c_str());
        }
        if (!own_agent && !user_agent_.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
        // Removes the "Expect: 100-continue" libcurl may add for larger bodies, so an upload does
        // not wait for an interim answer.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

        if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            // Tells libcurl that no body follows; with only the method name changed it would wait
            // for the announced length.
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        // Declared before the transfer and freed at the end of the hop, because libcurl reads the
        // parts while it sends.
        std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
        if (body) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            // libcurl keeps only the pointer, so the body must live until the transfer is done;
            // the size set before lets it contain zero bytes.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        } else if (form) {
            mime.reset(curl_mime_init(easy));
            if (!mime) {
                // The header list is a plain pointer, so each early return from here on has to
                // free it itself.
                curl_slist_free_all(headers);
                return TransferError{TransferError::Phase::Send, "failed to create a multipart form"};
            }
            for (const auto& p : *form) {
                curl_mimepart* part = curl_mime_addpart(mime.get());
                CURLcode rc = part ? curl_mime_name(part, p.name.c_str()) : CURLE_OUT_OF_MEMORY;
                // Copies the data with its explicit length, so a part may hold zero bytes. The
                // first failing step skips the remaining ones and is reported with the part's
                // name.
                if (rc == CURLE_OK) rc = curl_mime_data(part, p.data.data(), p.data.size());
                if (rc == CURLE_OK && p.file_name) rc = curl_mime_filename(part, p.file_name->c_str());
                if (rc == CURLE_OK && p.content_type) rc = curl_mime_type(part, p.content_type->c_str());
                if (rc != CURLE_OK) {
                    curl_slist_free_all(headers);
                    return TransferError{TransferError::Phase::Send,
                                         fmt::format("invalid form part {}: {}", p.name, curl_easy_strerror(rc))};
                }
            }
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
        } else if (method == "POST" || method == "PUT" || method == "PATCH") {
            // An empty body still says so: servers refuse these methods without a length (411).
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_cb);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_cb);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

        const CURLcode code = curl_easy_perform(easy);
        // Safe only now: libcurl reads the list during the transfer and does not copy it.
        curl_slist_free_all(headers);
        if (code == CURLE_OK && !t.head_delivered) t.deliver_head();  // an empty body
        // Also done when the transfer failed halfway, so that send can return the head together
        // with the part of the body that came.
        if (t.head_delivered && !t.redirecting) head = t.head;
        // Comes before the libcurl code, which in this case is only the write error that the
        // callback provoked.
        if (t.aborted) return TransferError{TransferError::Phase::Aborted, "stopped by the receiver"};
        // Body means the sink already has a head; a failure before that, or while a redirect was
        // being read, counts as Send.
        if (code != CURLE_OK)
            return TransferError{t.head_delivered && !t.redirecting ? TransferError::Phase::Body : TransferError::Phase::Send,
                                 curl_error_text(code, errbuf)};
        if (!t.redirecting) return std::nullopt;

        if (hop >= kMaxRedirects) return TransferError{TransferError::Phase::Send, "too many redirects"};
        char* next = nullptr;
        // libcurl resolves a relative Location against the current URL, so the result can be used
        // as the next URL directly.
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            return TransferError{TransferError::Phase::Send, "redirect without a usable location"};
        // A 307 or 308 would carry the method and the body along: credentials stay with
        // their origin, so such a hop away from it is refused, not followed without them.
        const bool keeps_body = t.head.status == 307 || t.head.status == 308;
        if (keeps_body && credentialed && !credentials_dropped && url_origin(next) != first_origin)
            return TransferError{TransferError::Phase::Send,
                                 fmt::format("refusing a {} redirect to another origin for a request with credentials: {}",
                                             status_text(t.head.status), next)};
        // Copies the text, which belongs to the handle and would not survive the next reset.
        url = next;
        // A 303, or a 301 or 302 in answer to a POST, continues as a GET without body; a POST
        // answered with 307 is sent again as a POST with its body.
        if (t.head.status == 303 || ((t.head.status == 301 || t.head.status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
            form.reset();
        }
    }
}

// Unlike send, this returns an error when the body breaks off, though the sink may already have
// received the head and part of the data.
std::expected<Response, TransferError> HttpClient::send_streaming(const Request& request, BodySink& sink) {
    Response head;
    if (auto error = run(request, sink, head)) return std::unexpected(std::move(*error));
    return head;
}

std::expected<Response, TransferError> HttpClient::send(const Request& request) {
    BufferSink sink;
    Response head;
    if (auto error = run(request, sink, head)) {
        // Only a broken body is kept as a response; the other phases have no usable head to
        // return.
        if (error->phase != TransferError::Phase::Body) return std::unexpected(std::move(*error));
        head.body_error = error->message;  // the head arrived; the body broke off
    }
    head.body = std::move(sink.body);
    return head;
}

// ---- URLs and the proxy rule ----

std::optional<std::string> url_host(std::string_view url) {
    // Lowercased, so that callers can compare hosts directly. An IPv6 host keeps its brackets.
    auto host = url_part(url, CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    return utils::ascii_lowercase(*host);
}

// Gives the path still percent-encoded, or libcurl's description of why the URL did not parse. A
// URL without a path yields "/".
std::expected<std::string, std::string> url_path(std::string_view url) {
    CURLU* u = curl_url();
    if (!u) return std::unexpected(std::string("out of memory"));
    const std::string copy(url);
    std::expected<std::string, std::string> out = std::unexpected(std::string());
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, copy.c_str(), 0);
    char* value = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_PATH, &value, 0);
    if (rc == CURLUE_OK && value) out = std::string(value);
    else out = std::unexpected(std::string(curl_url_strerror(rc)));
    if (value) curl_free(value);
    curl_url_cleanup(u);
    return out;
}

std::optional<std::string> url_scheme(std::string_view url) {
    auto scheme = url_part(url, CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    return utils::ascii_lowercase(*scheme);
}

std::optional<std::string> url_origin(std::string_view url) {
    const auto scheme = url_scheme(url);
    const auto host = url_host(url);
    const auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) return std::nullopt;
    return fmt::format("{}://{}:{}", *scheme, *host, port.value_or(""));
}

// Decides by name, ignoring case: first the fixed list, then the names the request itself marks as
// credentials.
bool is_credential_header(const Request& request, std::string_view name) {
    for (const auto known : kCredentialHeaders)
        if (utils::iequals_ascii(name, known)) return true;
    for (const auto& marked : request.credential_headers)
        if (utils::iequals_ascii(name, marked)) return true;
    return false;
}

bool carries_credential(const Request& request) {
    // The secret mark counts only when there is something to send.
    if (request.secret_body && (request.body || request.form)) return true;
    for (const auto& [name, value] : request.headers)
        if (is_credential_header(request, name)) return true;
    return false;
}

bool is_loopback_host(std::string_view host) {
    // Both spellings of ::1 are needed, since url_host returns it in brackets. Case is not folded
    // here, so the host should already be lowercase.
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Returns a loopback proxy address for the "maker_web" host and its subdomains, so requests to
// them are sent there and not to the host. For other URLs, and those that do not parse, it returns
// nullopt, which run turns into no proxy.
std::optional<std::string> block_tandel(std::string_view url) {
    const auto host = url_host(url);
    if (!host) return std::nullopt;
    const auto domain = url_host(utils::Endpoints::get("maker_web"));
    if (!domain) return std::nullopt;
    // The added dot keeps the match on whole labels: with the domain "example.com",
    // "cdn.example.com" matches and "notexample.com" does not.
    if (*host == *domain || host->ends_with("." + *domain)) return std::string("http://127.0.0.1:9");
    return std::nullopt;
}

// ---- responses ----

std::optional<std::string_view> canonical_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

std::string status_text(int status) {
    // An unlisted status still gives a readable text: 299 becomes "299 <unknown status code>".
    return fmt::format("{} {}", status, canonical_reason(status).value_or("<unknown status code>"));
}

std::optional<std::string> Response::header(std::string_view name) const {
    // The first of several headers with the same name wins.
    for (const auto& [n, v] : headers)
        if (utils::iequals_ascii(n, name)) return v;
    return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
    const auto value = header("content-length");
    // Digits are checked first because stoull would also accept a sign, leading spaces or trailing
    // text, such as "-1" or "12abc".
    if (!value || value->empty() || value->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        // Throws for a number beyond 64 bits, for example twenty nines, which then counts as no
        // length.
        return std::stoull(*value);
    } catch (...) {
        return std::nullopt;
    }
}

std::expected<std::string, std::string> Response::text() const {
    // A body that broke off is reported as an error, so a caller cannot mistake the part that
    // arrived for the whole.
    if (body_error) return std::unexpected(*body_error);
    return body;
}

// ---- TdxRequest ----

void set_request_time_limit(std::chrono::milliseconds limit) { g_request_limit_ms = limit.count(); }
std::chrono::milliseconds request_time_limit() { return std::chrono::milliseconds(g_request_limit_ms.load()); }

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The character must be unsigned, as isalnum is undefined for negative values. Bytes are
    // encoded one by one: "a b&c" becomes "a+b%26c".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
        else if (c == ' ') out.push_back('+');
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Decodes "%41" to "A" and leaves malformed sequences such as "%zz" or a final "%" as they are. A
// plus sign stays a plus, so this does not undo form_urlencode for spaces. The result may contain
// any byte, including zero.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the percent sign, so the reads below stay inside the
        // text.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = base::hex_value(text[i + 1]), lo = base::hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string encode_path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Dots stay as they are ("1.21.4"), as servers expect; only a whole segment of "." or ".." is
    // encoded, so that no client or proxy on the way can read it as a step up the path.
    const bool dot_segment = text == "." || text == "..";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Explicit ranges, independent of the locale. A slash is not kept, so the text remains one
        // segment: "a/b c" becomes "a%2Fb%20c" and ".." becomes "%2E%2E".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '~' || (c == '.' && !dot_segment);
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// A URL without a valid host is only noted here; the builder calls can still be chained, and send
// reports the error without touching the network.
TdxRequest::TdxRequest(std::string method, std::string url) {
    request_.method = std::move(method);
    request_.url = std::move(url);
    request_.time_limit = request_time_limit();
    if (!url_host(request_.url)) error_ = fmt::format("builder error: invalid URL: {}", request_.url);
}

TdxRequest TdxRequest::header(std::string_view name, std::string_view value) && {
    // A line break in a value would start another header line, and a colon or space would split
    // the name. Such a header is left out and the whole request fails at send.
    if (value.find_first_of("\r\n") != std::string_view::npos || name.find_first_of(":\r\n ") != std::string_view::npos) {
        // The first error is kept, as later ones may only follow from it.
        if (!error_) error_ = "builder error: invalid header value";
    } else {
        request_.headers.emplace_back(std::string(name), std::string(value));
    }
    return std::move(*this);
}

TdxRequest TdxRequest::bearer(std::string_view token) && {
    return std::move(*this).header("Authorization", fmt::format("Bearer {}", token));
}

TdxRequest TdxRequest::query(const std::vector<std::pair<std::string, std::string>>& pairs) && {
    // With nothing to add, the URL stays exactly as it was, without a trailing "?".
    if (pairs.empty() || error_) return std::move(*this);
    std::string encoded;
    for (const auto& [k, v] : pairs) {
        if (!encoded.empty()) encoded.push_back('&');
        encoded += form_urlencode(k) + "=" + form_urlencode(v);
    }
    // Before any fragment; after a query the URL already has.
    std::string& url = request_.url;
    const auto hash = url.find('#');
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    std::string base = hash == std::string::npos ? url : url.substr(0, hash);
    const auto q = base.find('?');
    if (q == std::string::npos) base += "?" + encoded;
    else if (q + 1 == base.size() || base.back() == '&') base += encoded;
    else base += "&" + encoded;
    url = base + fragment;
    return std::move(*this);
}

TdxRequest TdxRequest::query(const std::map<std::string, std::string>& pairs) && {
    // The pairs come out in the map's key order, not in the order they were added.
    return std::move(*this).query(std::vector<std::pair<std::string, std::string>>(pairs.begin(), pairs.end()));
}

TdxRequest TdxRequest::json_body(const nlohmann::json& body) && {
    // The dump throws if a string in the value is not valid UTF-8, so the error comes from here
    // and not from send.
    request_.body = body.dump();
    request_.headers.emplace_back("Content-Type", "application/json");
    return std::move(*this);
}

TdxRequest TdxRequest::json_text_body(std::string text) && {
    request_.body = std::move(text);
    // A content type set by an earlier header call is kept; the JSON type is only the fallback.
    const bool named = std::any_of(request_.headers.begin(), request_.headers.end(),
                                   [](const auto& h) { return utils::iequals_ascii(h.first, "content-type"); });
    if (!named) request_.headers.emplace_back("Content-Type", "application/json");
    return std::move(*this);
}

// Uses up the builder and sends through the shared client. A response with an error status is
// returned as a success, and so is one whose body broke off, which Response::text then reports.
Result<Response> TdxRequest::send(std::string_view request_name) && {
    // The label shows method and path only: neither host nor query reach the log.
    std::string label = "request";
    if (!error_) label = fmt::format("{} {}", request_.method, url_part(request_.url, CURLUPART_PATH).value_or("/"));
    const auto started = std::chrono::steady_clock::now();
    auto fail = [&](const std::string& why) -> Result<Response> {
        LOG_ERROR(kTarget, "[HTTP] {} request failed: {}", request_name, why);
        return Err(AppError::request(fmt::format("Failed to send {} request: {}", request_name, why)));
    };
    if (error_) return fail(*error_);
    auto response = HttpClient::shared().send(request_);
    if (!response) return fail(response.error().message);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    LOG_DEBUG(kTarget, "[HTTP] {} -> {} ({}ms, {})", label, response->status, ms.count(), request_name);
    return std::move(*response);
}

// Transport failures are passed on as they are; the status is judged only when a response arrived.
Result<void> TdxRequest::expect_success(std::string_view request_name) && {
    auto response = std::move(*this).send(request_name);
    if (!response) return Err(response.error());
    return utils::api_utils::expect_success_with_logging(*response, request_name);
}

TdxRequest tdx_get(std::string url) { return TdxRequest("GET", std::move(url)); }
TdxRequest tdx_post(std::string url) { return TdxRequest("POST", std::move(url)); }

}  // namespace utils::http_client
