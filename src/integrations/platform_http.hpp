#pragma once
// How the platform clients (Modrinth, CurseForge) send a request: through the shared HTTP
// client, with their rate limits in mind. An answer 429 ("Too Many Requests") is asked again
// once, after the time its Retry-After names (seconds or an HTTP date, held to at most
// kMaxRetryWait; kDefaultRetryWait when it names none); a second 429 is answered as it is.
// A profile of a few hundred mods asks more than a platform allows in a burst: one wait is
// what lets it through.

#include <chrono>
#include <expected>
#include <string_view>

#include "utils/http_client.hpp"

namespace integrations::platform_http {

inline constexpr std::chrono::seconds kMaxRetryWait{30};
inline constexpr std::chrono::seconds kDefaultRetryWait{2};

std::expected<utils::http_client::Response, utils::http_client::TransferError> send(
    const utils::http_client::Request& request);

// The wait a 429 answer asks for at `now`, held to [0, kMaxRetryWait].
std::chrono::milliseconds retry_wait(const utils::http_client::Response& response,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace integrations::platform_http
