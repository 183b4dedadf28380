/*
 * Turns an HTTP answer into its text, into nothing, or into an AppError. The two functions that
 * take a whole answer log the status first and then branch on is_success: a failed answer goes to
 * api_error_from_response, which reads and logs the body, and on to api_error_from_body, which
 * picks the kind of error. parse_failure stands apart: the JSON template in the header calls it
 * when a success body does not parse. No state is kept between calls.
 */
#include "utils/api_utils.hpp"

#include <fmt/format.h>

#include "tandel_logging/log.hpp"
#include "tandel_logging/redact.hpp"

namespace utils::api_utils {
namespace {

constexpr const char* kTarget = "utils::api_utils";

using tandel_logging::redact::mask_sensitive_data;
using utils::http_client::status_text;

// The result is a view into the caller's bytes, so it lives no longer than they do; text of
// whitespace alone gives an empty view.
std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

void log_status(const Response& response, std::string_view request_name) {
    LOG_TRACE(kTarget, "[API Utils] {} response status: {}", request_name, status_text(response.status));
}

}  // namespace

Result<std::string> parse_text_response_with_logging(const Response& response, std::string_view request_name) {
    log_status(response, request_name);
    if (!response.is_success()) return Err(api_error_from_response(response, request_name));
    auto text = response.text();
    // A success status does not promise readable text: a body that fails here becomes a parse
    // error, not a request error.
    if (!text) {
        LOG_ERROR(kTarget, "[API Utils] Failed to read {} response text: {}", request_name, text.error());
        return Err(AppError::parse(fmt::format("Failed to read {} response: {}", request_name, text.error())));
    }
    return std::move(*text);
}

Result<void> expect_success_with_logging(const Response& response, std::string_view request_name) {
    log_status(response, request_name);
    if (!response.is_success()) return Err(api_error_from_response(response, request_name));
    return {};
}

AppError api_error_from_response(const Response& response, std::string_view request_name) {
    auto text = response.text();
    // An unreadable body is replaced by a fixed text, so the status still reaches the caller. That
    // text is not JSON, so api_error_from_body answers a request error for it.
    const std::string body = text ? std::move(*text) : std::string("Failed to read error body");
    LOG_ERROR(kTarget, "[API Utils] {} error response: {} - {}", request_name, status_text(response.status),
              mask_sensitive_data(body));
    // The body goes on unmasked because the key and its arguments are read from it;
    // api_error_from_body masks it before quoting it.
    return api_error_from_body(response.status, body);
}

AppError api_error_from_body(int status, std::string_view body) {
    // The maker's error form: {"translatableKey": text, "args": [text...]?}, nothing after it.
    try {
        // JSON itself allows only space, tab, line feed and carriage return around a value; the
        // trim also takes off form feeds and vertical tabs, which would make the parse throw.
        const auto value = nlohmann::json::parse(trim_ws(body));
        if (value.is_object()) {
            const auto key = value.find("translatableKey");
            if (key != value.end() && key->is_string()) {
                std::vector<std::string> args;
                const auto a = value.find("args");
                // Missing or null args mean an empty list. One item that is not text refuses the
                // whole form: args of ["a", 1] ends in the request error below, not in an API
                // error with one argument.
                bool ok = true;
                if (a != value.end() && !a->is_null()) {
                    if (!a->is_array()) ok = false;
                    else
                        for (const auto& item : *a) {
                            if (!item.is_string()) {
                                ok = false;
                                break;
                            }
                            args.push_back(item.get<std::string>());
                        }
                }
                if (ok) return AppError::api(static_cast<std::uint16_t>(status), key->get<std::string>(), std::move(args));
            }
        }
    } catch (const std::exception&) {
    }
    return AppError::request(
        fmt::format("Request failed with status {}: {}", status_text(status), mask_sensitive_data(body)));
}

AppError parse_failure(std::string_view request_name, std::string_view json_error, std::string_view text) {
    // Masked once, and the same masked text goes to the log and into the error.
    const std::string masked = mask_sensitive_data(text);
    LOG_ERROR(kTarget, "[API Utils] Failed to parse {} response: {}", request_name, json_error);
    LOG_ERROR(kTarget, "[API Utils] Full {} response body: {}", request_name, masked);
    return AppError::parse(fmt::format("Failed to parse {}: {}. Response: {}", request_name, json_error, masked));
}

}  // namespace utils::api_utils
