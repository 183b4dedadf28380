#pragma once
// Which addresses code the game runs (jars, natives, runtimes, modpacks) may be fetched from.

#include <string_view>

#include "utils/http_client.hpp"

namespace utils::url_policy {

// https, or plain http to a loopback host (where test fakes listen).
inline bool is_secure_or_loopback_url(std::string_view url) {
    const auto scheme = utils::http_client::url_scheme(url);
    const auto host = utils::http_client::url_host(url);
    if (!scheme || !host) return false;
    return *scheme == "https" || (*scheme == "http" && utils::http_client::is_loopback_host(*host));
}

}  // namespace utils::url_policy
