/*
 * Sends a request through the shared client and repeats it at most once, when the first answer is
 * a 429. Transfer errors and other statuses go straight back to the caller. For a 429, retry_wait
 * tries Retry-After as seconds, then as a date, then falls back to the default.
 */
#include "integrations/platform_http.hpp"

#include <ctime>
#include <string>
#include <thread>

#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"

namespace integrations::platform_http {

namespace {

namespace http = utils::http_client;
constexpr std::string_view kTarget = "integrations::platform_http";
constexpr int kTooManyRequests = 429;

// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT") as a time; none for anything else.
std::optional<std::chrono::system_clock::time_point> http_date(const std::string& text) {
    std::tm tm{};
    // The end pointer must reach the terminator, so text after "GMT" is refused.
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0') return std::nullopt;
    // Reads the fields as UTC; mktime would take them as local time and shift the wait by the zone
    // offset.
    const std::time_t t = ::timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

std::chrono::milliseconds retry_wait(const http::Response& response, std::chrono::system_clock::time_point now) {
    using std::chrono::milliseconds;
    const milliseconds longest = kMaxRetryWait;
    const auto value = response.header("retry-after");
    if (!value) return kDefaultRetryWait;
    std::string text = *value;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    // "5" gives 5000 ms, while "120" is held to 30000 ms.
    if (const auto seconds = utils::parse_u32(text))
        return std::min<milliseconds>(std::chrono::seconds(*seconds), longest);
    if (const auto when = http_date(text)) {
        // A date already past means no wait, not a negative one.
        if (*when <= now) return milliseconds(0);
        return std::min<milliseconds>(std::chrono::duration_cast<milliseconds>(*when - now), longest);
    }
    return kDefaultRetryWait;
}

std::expected<http::Response, http::TransferError> send(const http::Request& request) {
    auto sent = http::HttpClient::shared().send(request);
    if (!sent || sent->status != kTooManyRequests) return sent;
    const auto wait = retry_wait(*sent);
    LOG_WARN(kTarget, "{} answered 429 Too Many Requests; asking again in {} ms", request.url, wait.count());
    // Blocks the calling thread, for up to 30 s.
    std::this_thread::sleep_for(wait);
    return http::HttpClient::shared().send(request);
}

}  // namespace integrations::platform_http
