#pragma once
// The program's one shared HTTP client (libcurl) and TdxRequest, the small request builder
// for the maker's API and similar JSON services.
//
// The shared client is created on first use: user agent "tandelclient-launcher-v3/<version>
// (RivedOvuzod, <host of the product's API>)", a 10 s connect time-out, no overall limit,
// and the proxy rule `block_tandel` on every request (so proxies from the environment never
// apply). DNS answers and TLS sessions are shared by all requests; connections are kept per
// thread (libcurl does not support one connection cache used by concurrent threads), each
// thread reusing its own. A transfer that moves less than 1 byte/s for the idle limit (30 s)
// fails, so a stalled server can never hang a caller.
//
// Redirects are followed by hand. Credentials never follow a hop to another origin (scheme,
// host or port): Authorization, Cookie, API-key headers and the headers a request marks as
// credentials are dropped from then on, and a credentialed request is not followed from
// https to http at all. A 307 or 308 keeps the method and the body, so a request carrying
// credentials (in its headers, or in a body it marks as secret) is not followed by one to
// another origin: it fails, naming the redirect, before anything reaches that origin.
//
// A module that must not look like the launcher (no launcher user agent, no proxy rule) builds
// its own client with HttpClient::create(ClientOptions) and keeps it for the process's life.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

struct sockaddr;

namespace utils::http_client {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;     // sent as the part's filename
    std::optional<std::string> content_type;  // the part's Content-Type
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // replace the client's of the same name
    std::optional<std::string> body;
    // A multipart/form-data body with these parts in order (the boundary is the client's);
    // used when `body` is none.
    std::optional<std::vector<FormPart>> form;
    std::optional<std::chrono::milliseconds> time_limit;  // whole request; none by default
    std::optional<std::chrono::milliseconds> connect_timeout;  // the client's 10 s when none
    bool https_only = false;  // refuse plain http on every hop (loopback hosts excepted)
    // Further header names (any letter case) that carry a credential, besides Authorization,
    // Cookie and the API-key headers.
    std::vector<std::string> credential_headers;
    // The body holds a token (a sign-in step, a token refresh): it is a credential too.
    bool secret_body = false;
};

// Whether the header carries a credential for this request: Authorization, Proxy-Authorization,
// Cookie, an API-key header, or one the request names in `credential_headers`.
bool is_credential_header(const Request& request, std::string_view name);
// Whether the request sends any credential header or a secret body.
bool carries_credential(const Request& request);
// "scheme://host:port" with the scheme's default port filled in; none for a URL without host.
std::optional<std::string> url_origin(std::string_view url);

// The standard reason phrase of a status code ("Bad Gateway"), if it has one.
std::optional<std::string_view> canonical_reason(int status);
// "502 Bad Gateway", or "599 <unknown status code>".
std::string status_text(int status);

class Response {
public:
    int status = 0;
    std::string url;  // after redirects
    std::vector<std::pair<std::string, std::string>> headers;

    bool is_success() const { return status >= 200 && status <= 299; }
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
    std::optional<std::uint64_t> content_length() const;

    // The body of a buffered send, or the client's error when the body broke off.
    std::expected<std::string, std::string> text() const;

    std::string body;
    std::optional<std::string> body_error;
};

// Why a transfer failed: before any response head arrived, while the body was read, or
// because the caller's sink stopped it.
struct TransferError {
    enum class Phase { Send, Body, Aborted } phase = Phase::Send;
    std::string message;  // the client's error text
};

// Receives a streamed response: the head once, then the body in pieces as it arrives.
// Returning false stops the transfer (TransferError::Phase::Aborted).
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual bool on_head(const Response& head) = 0;
    virtual bool on_data(std::string_view chunk) = 0;
};

// How a client is configured; the defaults are the shared client's.
struct ClientOptions {
    bool launcher_user_agent = true;  // false: no User-Agent header unless a request sets one
    bool proxy_rule = true;           // false: the environment's proxy settings apply
    // Limit of a whole request that sets none itself; none by default.
    std::optional<std::chrono::milliseconds> request_time_limit;
    // Printed before the process stops when the client cannot be built.
    std::string_view build_failure = "fatal: the HTTP client cannot be initialised";
};

class HttpClient {
public:
    // The shared client, built once even when many threads ask at the same moment.
    static HttpClient& shared();
    // A further client of its own configuration (own connection pool), never destroyed.
    static HttpClient& create(const ClientOptions& options);

    // Sends and reads the whole body. A failure before the head is an error; a body that
    // breaks off gives the response with `body_error` set.
    std::expected<Response, TransferError> send(const Request& request);
    // Sends and hands the head and the body to the sink; the response carries no body.
    std::expected<Response, TransferError> send_streaming(const Request& request, BodySink& sink);

    // Empty when the client sends no launcher user agent.
    const std::string& user_agent() const { return user_agent_; }
    const ClientOptions& options() const { return options_; }

    // The idle limit (default 30 s); tests shorten it.
    static void set_idle_timeout(std::chrono::seconds limit);
    static std::chrono::seconds idle_timeout();

    // Test seam: also trust this CA certificate (PEM text) besides the system's, for loopback
    // HTTPS fakes with a certificate the test made.
    static void add_trusted_ca_pem(std::string pem);

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    explicit HttpClient(const ClientOptions& options);
    struct Shared;
    // One transfer with redirects followed (the proxy rule and https rule checked per hop);
    // `head` receives the final response head once it has arrived.
    std::optional<TransferError> run(const Request& request, BodySink& sink, Response& head);
    Shared* shared_ = nullptr;  // lives as long as the process
    ClientOptions options_;
    std::string user_agent_;
};

// The proxy rule: a dead proxy on 127.0.0.1:9 for the maker's web domain and its
// subdomains (so every request there fails to connect), no proxy for everything else
// and for URLs without a host.
std::optional<std::string> block_tandel(std::string_view url);
// The host of a URL (lower case, IPv6 in brackets); nothing when it has none.
std::optional<std::string> url_host(std::string_view url);
std::optional<std::string> url_scheme(std::string_view url);
// The path of an absolute URL as it stands in it (still percent-encoded, dot segments
// resolved), without query and fragment; else the parser's reason.
std::expected<std::string, std::string> url_path(std::string_view url);
bool is_loopback_host(std::string_view host);
// Whether a connection to this address may carry a fetch of an address from outside input:
// not loopback, private, link-local, shared, multicast, reserved or unspecified.
bool is_public_address(const ::sockaddr* address);

// While one lives, this thread's requests connect only to public addresses, checked on the
// resolved address of every hop (an address a page or a pack names must not reach the
// machine or its local network), each on a fresh connection. Loopback passes only while
// Endpoints::set_loopback_fetches_allowed(true) (tests).
class PublicAddressesOnly {
public:
    PublicAddressesOnly();
    ~PublicAddressesOnly();
    PublicAddressesOnly(const PublicAddressesOnly&) = delete;
    PublicAddressesOnly& operator=(const PublicAddressesOnly&) = delete;
    static bool active();

private:
    bool outer_;
};

// ---- TdxRequest ----

// A request under construction on the shared client, with a 30 s limit for the whole
// request. A building error (invalid URL, invalid header value) is carried along and
// reported when the request is sent. Builders take the request by value and return it.
class TdxRequest {
public:
    TdxRequest(std::string method, std::string url);

    TdxRequest bearer(std::string_view token) &&;
    TdxRequest header(std::string_view name, std::string_view value) &&;
    TdxRequest query(const std::vector<std::pair<std::string, std::string>>& pairs) &&;
    TdxRequest query(const std::map<std::string, std::string>& pairs) &&;
    TdxRequest json_body(const nlohmann::json& body) &&;
    // A JSON text written by the caller (its key order kept), with "Content-Type:
    // application/json" unless the request already names a Content-Type.
    TdxRequest json_text_body(std::string text) &&;

    // The response, whatever its status, or RequestError.
    Result<Response> send(std::string_view request_name) &&;
    // The answer parsed into T (nlohmann's from_json), or the api_utils errors.
    template <class T>
    Result<T> json(std::string_view request_name) &&;
    // Nothing for a 2xx answer (its body unread), else the api_utils error.
    Result<void> expect_success(std::string_view request_name) &&;

    const Request& request() const { return request_; }
    const std::optional<std::string>& building_error() const { return error_; }

private:
    Request request_;
    std::optional<std::string> error_;
};

TdxRequest tdx_get(std::string url);
TdxRequest tdx_post(std::string url);

// The time limit of every TdxRequest (default 30 s); tests shorten it.
void set_request_time_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds request_time_limit();

// application/x-www-form-urlencoded (space as "+", other reserved bytes percent-encoded).
std::string form_urlencode(std::string_view text);
// Percent-encodes a text as one path segment: only letters, digits, "-", "_" and "~" stay.
std::string encode_path_segment(std::string_view text);
// Percent-decodes a URL path or segment ("%2F" gives "/"); an invalid escape is kept as is.
std::string percent_decode(std::string_view text);

}  // namespace utils::http_client

// TdxRequest::json is defined with the readers it uses.
#include "utils/api_utils.hpp"
