#pragma once
// The loopback server that receives the browser's sign-in redirect, and its two answer pages.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace integrations::minecraft_auth {

// The receiving end of the callback's one-shot channel: a code, an error, or closed when the
// server stopped before delivering.
class OneShot {
public:
    struct Inner {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Result<std::string>> value;
        bool closed = false;
    };
    explicit OneShot(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

    enum class Poll { Empty, Value, Closed };
    // Waits at most `limit` for a value or the close.
    Poll wait_for(std::chrono::milliseconds limit, std::optional<Result<std::string>>& out) const;

private:
    std::shared_ptr<Inner> inner_;
};

extern const std::string_view kSuccessPage;
extern const std::string_view kFailurePage;

struct CallbackShared;

struct OAuthCallbackServer {
    utils::Task<void> task;  // serves until cancelled; cancelling stops the server
    OneShot receiver;
    std::shared_ptr<CallbackShared> shared;

    // The sign-in's `state`: only a redirect that carries it delivers anything.
    void expect_state(std::string state) const;
};

Result<OAuthCallbackServer> start_oauth_callback_server(std::uint16_t port, std::string_view success_page,
                                                        std::string_view failure_page);

}  // namespace integrations::minecraft_auth
