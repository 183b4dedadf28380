#include "integrations/minecraft_auth_callback.hpp"

#include "base/hex.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <tandel_logging/log.hpp>

#include "utils/json_record.hpp"
#include "utils/utf8_utils.hpp"

namespace integrations::minecraft_auth {

namespace {

using base::hex_value;

constexpr const char* kTarget = "minecraft::auth::minecraft_auth";

// CRYPTO_memcmp takes the same time wherever the first difference lies, so the reply time does not
// tell how much of a guessed state was right. It reads the same number of bytes from both sides,
// hence the length check first.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The two answer pages of the loopback callback

namespace {
// Joins adjacent string literals at compile time, so each argument must itself be a literal. The
// head stops inside an open <style> element: a page using it adds its own rules and then has to
// close style and head.
#define TDX_PAGE_HEAD(TITLE, GLOW, CARD_WIDTH, GRADIENT)                                                          \
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"                                     \
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" TITLE "</title>\n"         \
    "<style>\n@import url('https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600&display=swap');\n"      \
    "*{box-sizing:border-box;margin:0;padding:0}\n"                                                               \
    "body{min-height:100vh;display:flex;align-items:center;justify-content:center;"                               \
    "font-family:'Inter',-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;color:#e5e7eb;"            \
    "background:" GRADIENT ";position:relative;overflow:hidden}\n"                                                \
    "body::before,body::after{content:'';position:absolute;width:480px;height:480px;border-radius:50%;"           \
    "background:radial-gradient(circle," GLOW " 0%,transparent 70%);pointer-events:none}\n"                       \
    "body::before{top:-160px;left:-160px}body::after{bottom:-160px;right:-160px}\n"                               \
    ".card{position:relative;z-index:1;width:100%;max-width:" CARD_WIDTH ";margin:24px;padding:40px 32px;"         \
    "text-align:center;background:rgba(255,255,255,0.04);backdrop-filter:blur(16px);"                             \
    "-webkit-backdrop-filter:blur(16px);border:1px solid rgba(255,255,255,0.08);border-radius:16px;"              \
    "box-shadow:0 10px 30px rgba(0,0,0,0.35);transition:box-shadow .3s ease}\n"                                   \
    ".card:hover{box-shadow:0 16px 48px rgba(0,0,0,0.5)}\n"                                                       \
    ".brand{display:flex;align-items:center;justify-content:center;gap:8px;font-size:13px;font-weight:600;"       \
    "letter-spacing:.12em;text-transform:uppercase;color:#9ca3af;margin-bottom:28px}\n"                           \
    ".brand .bolt{color:#4f8eff}\n"                                                                               \
    ".badge{width:64px;height:64px;margin:0 auto 20px;border-radius:50%;display:flex;align-items:center;"         \
    "justify-content:center;font-size:30px;font-weight:600}\n"                                                    \
    "h1{font-size:22px;font-weight:600;margin-bottom:12px;color:#f9fafb}\n"                                       \
    "p{font-size:15px;font-weight:400;line-height:1.6;color:#d1d5db}\n"                                           \
    ".hint{margin-top:24px;padding-top:18px;border-top:1px solid rgba(255,255,255,0.08);font-size:13px;"          \
    "font-weight:500;color:#9ca3af}\n"

constexpr const char kSuccessHtml[] =
    TDX_PAGE_HEAD("Login Successful", "rgba(79,142,255,0.18)", "420px",
                  "linear-gradient(135deg,#0b1020 0%,#111827 50%,#0b1020 100%)")
    ".badge{background:rgba(34,197,94,0.12);border:1px solid rgba(34,197,94,0.35);color:#22c55e}\n"
    "</style>\n</head>\n<body>\n<div class=\"card\">\n"
    "<div class=\"brand\"><span>TANDEL</span><span class=\"bolt\">\u26A1</span><span>CLIENT</span></div>\n"
    "<div class=\"badge\">&#10003;</div>\n<h1>Login Successful</h1>\n"
    "<p>Your account has been authenticated successfully.</p>\n"
    "<p class=\"hint\">You can close this window now.</p>\n</div>\n</body>\n</html>\n";

// The page text is fixed; its script reads error and error_description from the browser's own
// address, so the server inserts nothing into it. The message is set through textContent, which
// shows markup in those parameters as plain text. With neither parameter the default sentence
// stays.
constexpr const char kFailureHtml[] =
    TDX_PAGE_HEAD("Login Failed", "rgba(239,68,68,0.16)", "480px",
                  "linear-gradient(135deg,#140b10 0%,#1a1114 50%,#140b10 100%)")
    ".badge{background:rgba(239,68,68,0.12);border:1px solid rgba(239,68,68,0.35);color:#ef4444}\n"
    "#error-message{margin-top:8px;padding:12px 14px;border-radius:10px;background:rgba(239,68,68,0.08);"
    "border:1px solid rgba(239,68,68,0.25);color:#fca5a5;font-size:14px;word-break:break-word;"
    "overflow-wrap:anywhere}\n"
    "</style>\n</head>\n<body>\n<div class=\"card\">\n"
    "<div class=\"brand\"><span>TANDEL</span><span class=\"bolt\">\u26A1</span><span>CLIENT</span></div>\n"
    "<div class=\"badge\">!</div>\n<h1>Login Failed</h1>\n"
    "<div id=\"error-message\">An error occurred during login.</div>\n"
    "<p class=\"hint\">You can close this window.</p>\n</div>\n"
    "<script>\n(function(){var p=new URLSearchParams(window.location.search);"
    "var e=p.get('error'),d=p.get('error_description');var m=null;"
    "if(e&&d){m=e+': '+d;}else if(e){m=e;}else if(d){m=d;}"
    "if(m){document.getElementById('error-message').textContent=m;}})();\n</script>\n"
    "</body>\n</html>\n";
#undef TDX_PAGE_HEAD
}  // namespace

// The view points at a static array, so it stays valid for the whole run, and it is built at
// compile time.
const std::string_view kSuccessPage = kSuccessHtml;
const std::string_view kFailurePage = kFailureHtml;

// ---------------------------------------------------------------------------------------------
// Loopback callback server

OneShot::Poll OneShot::wait_for(std::chrono::milliseconds limit, std::optional<Result<std::string>>& out) const {
    // The predicate is tested under the lock before any sleep, so a value delivered before this
    // call is returned at once. Empty means the limit ran out with the channel still open, and the
    // caller may poll again.
    std::unique_lock lock(inner_->mu);
    inner_->cv.wait_for(lock, limit, [&] { return inner_->value.has_value() || inner_->closed; });
    // The value is looked at before the closed flag, so a result that has arrived wins over a
    // closed channel. Taking it closes the channel: the next poll reports Closed instead of
    // waiting for a second value that cannot come.
    if (inner_->value) {
        out = std::move(inner_->value);
        inner_->value.reset();
        inner_->closed = true;  // one value at most
        return Poll::Value;
    }
    return inner_->closed ? Poll::Closed : Poll::Empty;
}

// State shared by the request handlers, the listener task and the returned handle. The mutex
// guards the sender and the expected state; the pages are filled in before the listener starts and
// are read without it.
struct CallbackShared {
    std::mutex mu;
    std::shared_ptr<OneShot::Inner> sender;  // taken by the first request that delivers
    std::optional<std::string> expected_state;
    std::string success_page;
    std::string failure_page;

    // Swapping in null under the lock lets one request win when two arrive together. The loser
    // gets null, which deliver ignores.
    std::shared_ptr<OneShot::Inner> take_sender() {
        std::lock_guard lock(mu);
        return std::exchange(sender, nullptr);
    }
    // Works on the channel's own mutex, after take_sender has released the shared one, so the two
    // locks are not held together. A null sender or a closed channel drops the value silently.
    static void deliver(const std::shared_ptr<OneShot::Inner>& s, Result<std::string> value) {
        if (!s) return;
        {
            std::lock_guard lock(s->mu);
            if (s->closed) return;
            s->value.emplace(std::move(value));
        }
        // Notified after the lock is released, so the woken receiver does not run straight into a
        // held mutex.
        s->cv.notify_all();
    }
    // The server is gone: a receiver still waiting sees the channel closed.
    void drop_sender() {
        // After a delivery the sender is already gone and this does nothing, so a value not yet
        // collected stays readable.
        auto s = take_sender();
        if (!s) return;
        {
            std::lock_guard lock(s->mu);
            s->closed = true;
        }
        s->cv.notify_all();
    }
};

// Until this is called every readable callback gets the failure page, so call it before opening
// the sign-in address. A later call replaces the earlier state. It can be const because the state
// lives behind the shared pointer.
void OAuthCallbackServer::expect_state(std::string state) const {
    std::lock_guard lock(shared->mu);
    shared->expected_state = std::move(state);
}

namespace {

// Decodes one form-encoded name or value: "a%2Bb+c" becomes "a+b c", since %2B is 2 * 16 + 11 =
// 43, the plus sign. A cut-off escape such as "%4", a non-hex digit, or decoded bytes that are not
// valid UTF-8 give nothing.
std::optional<std::string> form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    if (!utils::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// The query's parameters (a repeated name keeps its last value), or nothing when it does not read.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    // Each round moves one past the separator, so the last one leaves pos at size + 1 and ends the
    // loop. A trailing or doubled '&' gives an empty pair, which is skipped.
    while (pos <= query.size() && !query.empty()) {
        auto end = query.find('&', pos);
        if (end == std::string_view::npos) end = query.size();
        auto pair = query.substr(pos, end - pos);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            auto key = form_decode(pair.substr(0, eq));
            // Splits at the first '=', so "a=b=c" gives the value "b=c"; a name without '=' gets
            // an empty value.
            auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
            if (!key || !value) return std::nullopt;
            out[*key] = *value;
        }
        pos = end + 1;
    }
    return out;
}

void handle_callback(const std::shared_ptr<CallbackShared>& shared, const httplib::Request& req, httplib::Response& res) {
    // Reads the raw request target so that the strict decoding above applies. For
    // "/?code=ab&state=xy" the query is "code=ab&state=xy"; without a '?' it is empty and fails
    // the state check below.
    const auto q = req.target.find('?');
    const std::string_view query = q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1);
    auto params = parse_query(query);
    // An unreadable query leaves the sender in place, so the real callback can still arrive
    // afterwards.
    if (!params) {
        res.status = 400;
        res.set_content("Failed to deserialize query string", "text/plain; charset=utf-8");
        return;
    }
    auto page = [&](bool ok) {
        res.status = 200;
        res.set_content(ok ? shared->success_page : shared->failure_page, "text/html; charset=utf-8");
    };
    std::optional<std::string> expected;
    {
        // Copied under the lock, so the comparison and the reply run without holding it.
        std::lock_guard lock(shared->mu);
        expected = shared->expected_state;
    }
    auto state = params->find("state");
    // Checked before code and error are looked at, so a stray request can neither deliver a code
    // nor end the sign-in with an error. The sender is not taken here and the receiver goes on
    // waiting.
    if (!expected || state == params->end() || !constant_time_equal(state->second, *expected)) {
        LOG_ERROR(kTarget, "[OAuth Server] Rejected callback with a missing or mismatched state");
        page(false);
        return;
    }
    // A code takes precedence when an error is present as well. A repeated callback with the right
    // state still sees the success page, but its code is dropped because the sender has gone.
    if (auto code = params->find("code"); code != params->end()) {
        LOG_INFO(kTarget, "[OAuth Server] Received authorization code");
        CallbackShared::deliver(shared->take_sender(), code->second);
        page(true);
        return;
    }
    if (auto err = params->find("error"); err != params->end()) {
        auto d = params->find("error_description");
        const std::string description = d == params->end() ? "Unknown error" : d->second;
        LOG_ERROR(kTarget, "[OAuth Server] Received error: {} - {}", err->second, description);
        CallbackShared::deliver(shared->take_sender(),
                                Err(AppError::account(fmt::format("OAuth error: {} - {}", err->second, description))));
        page(false);
        return;
    }
    LOG_ERROR(kTarget, "[OAuth Server] Received callback without code or error");
    // The state matched, so this is the awaited answer although it holds nothing usable;
    // delivering an error ends the wait.
    CallbackShared::deliver(shared->take_sender(), Err(AppError::account("No authorization code received")));
    page(false);
}

}  // namespace

Result<OAuthCallbackServer> start_oauth_callback_server(std::uint16_t port, std::string_view success_page,
                                                        std::string_view failure_page) {
    auto inner = std::make_shared<OneShot::Inner>();
    auto shared = std::make_shared<CallbackShared>();
    shared->sender = inner;
    shared->success_page = std::string(success_page);
    shared->failure_page = std::string(failure_page);
    LOG_INFO(kTarget, "[OAuth Server] Starting callback server on port {}", port);

    auto server = std::make_shared<httplib::Server>();
    // The listener's default options let any process of this user bind the same port and take a share of its
    // connections, sign-in codes included. The callback port is ours alone: only a socket left in TIME_WAIT may
    // be reused.
    server->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // One request per connection, so a browser's idle keep-alive connection does not hold a worker
    // thread.
    server->set_keep_alive_max_count(1);
    // The handler holds its own reference to the shared state, which therefore lives at least as
    // long as the server.
    server->Get("/", [shared](const httplib::Request& req, httplib::Response& res) { handle_callback(shared, req, res); });
    auto not_allowed = [](const httplib::Request&, httplib::Response& res) { res.status = 405; };
    server->Post("/", not_allowed);
    server->Put("/", not_allowed);
    server->Delete("/", not_allowed);
    server->Patch("/", not_allowed);
    server->Options("/", not_allowed);

    const std::string address = fmt::format("127.0.0.1:{}", port);
    // Cleared first, so that a failure which sets no errno is reported as "bind failed" and not
    // with a stale code.
    errno = 0;
    // Binding happens here, before the task is spawned, so a port already in use is returned to
    // the caller directly.
    if (!server->bind_to_port("127.0.0.1", port)) {
        const int err = errno;
        return Err(AppError::other(fmt::format("Failed to bind to {}: {}", address, err ? std::strerror(err) : "bind failed")));
    }
    LOG_INFO(kTarget, "[OAuth Server] Listening on http://{}", address);

    // The task owns references to the server and the shared state, so both outlive this function.
    // Cancelling its token stops the listener, and a listener that ends through cancellation
    // counts as success.
    auto task = utils::Runtime::global().spawn([server, shared](utils::CancellationToken token) -> Result<void> {
        const auto id = token.on_cancel([server] { server->stop(); });
        bool ok = true;
        if (!token.is_cancelled()) ok = server->listen_after_bind();
        // Removed once listening has ended, which also releases the callback's reference to the
        // server.
        token.remove_callback(id);
        shared->drop_sender();
        if (!ok && !token.is_cancelled()) return Err(AppError::other("Server error: the listener failed"));
        return {};
    });
    // Hand out the handle only once the server runs, so that a stop always reaches it.
    while (!server->is_running() && !task.is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The task ended before the server ran. Its own error is passed on if it has one; a clean
    // early end, such as a cancellation, is still an error here because there is no listener to
    // hand out.
    if (!server->is_running() && task.is_finished()) {
        auto r = task.join();
        return Err(r ? AppError::other("Server error: the listener ended at once") : r.error());
    }
    // The receiver shares the channel that the sender was set to above. Delivering a result does
    // not stop the listener; cancelling the task does.
    return OAuthCallbackServer{std::move(task), OneShot(inner), shared};
}

}  // namespace integrations::minecraft_auth
