/*
 * Fixes the one origin that app pages have and tests or builds addresses against it.
 * dev_server_origin reduces a development server's address to a canonical origin, app_origin picks
 * between that and the built-in one, and on_origin and page_url work on the result.
 */
#include "shell/app_origin.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace shell {

Result<std::string> dev_server_origin(std::string_view address) {
    static constexpr std::string_view kPrefix = "http://127.0.0.1:";
    auto refused = [&] {
        return Err(AppError::config(fmt::format(
            "the development server must be on this machine, at http://127.0.0.1:<port>, not '{}'", address)));
    };
    if (!address.starts_with(kPrefix)) return refused();
    std::string_view port = address.substr(kPrefix.size());
    if (port.ends_with('/')) port.remove_suffix(1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Leading zeros, port 0, signs and trailing text are refused, so a port has one spelling;
    // 65535 passes and 65536 does not.
    if (port.empty() || port.front() == '0' || ec != std::errc() || end != port.data() + port.size() || value > 65535 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return refused();
    return fmt::format("{}{}", kPrefix, value);
}

std::string app_origin(const AppConfig& config) { return config.dev_url ? *config.dev_url : std::string(kAppOrigin); }

bool on_origin(std::string_view uri, std::string_view origin) {
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string page_url(std::string_view origin, std::string_view page) {
    return fmt::format("{}{}{}", origin, page.starts_with('/') ? "" : "/", page);
}

}  // namespace shell
