#pragma once
// Reading answers of JSON services: status logging, the maker's error bodies as ApiError
// (so the UI can show a translated message), and unreadable answers. Every body that is
// logged or quoted in an error is masked first.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/http_client.hpp"

namespace utils::api_utils {

using utils::http_client::Response;

// The body as text for a 2xx answer; the error of api_error_from_response otherwise.
Result<std::string> parse_text_response_with_logging(const Response& response, std::string_view request_name);
// Nothing for a 2xx answer (the body is not read); the error of api_error_from_response otherwise.
Result<void> expect_success_with_logging(const Response& response, std::string_view request_name);
// The error for an answer with an error status (logged with the masked body).
AppError api_error_from_response(const Response& response, std::string_view request_name);
// ApiError for a body of the maker's error form {"translatableKey", "args"?}; RequestError
// naming the status and the masked body for anything else.
AppError api_error_from_body(int status, std::string_view body);
// ParseError for a success body that is not the expected JSON (logged in full, masked).
AppError parse_failure(std::string_view request_name, std::string_view json_error, std::string_view text);

// The answer parsed from JSON into T (nlohmann::json itself, or a type with from_json).
template <class T>
Result<T> parse_response_with_logging(const Response& response, std::string_view request_name) {
    auto text = parse_text_response_with_logging(response, request_name);
    if (!text) return Err(text.error());
    try {
        auto value = nlohmann::json::parse(*text);
        if constexpr (std::is_same_v<T, nlohmann::json>) {
            return value;
        } else {
            return value.template get<T>();
        }
    } catch (const std::exception& e) {
        return Err(parse_failure(request_name, e.what(), *text));
    }
}

}  // namespace utils::api_utils

template <class T>
Result<T> utils::http_client::TdxRequest::json(std::string_view request_name) && {
    auto response = std::move(*this).send(request_name);
    if (!response) return Err(response.error());
    return utils::api_utils::parse_response_with_logging<T>(*response, request_name);
}
