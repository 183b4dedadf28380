#pragma once
// Addresses of the maker's API (production or staging by mode) and of the product's launcher
// API, and the getter of the launcher API's JSON documents.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "integrations/tandel_packs.hpp"
#include "tandel_logging/log.hpp"
#include "utils/http_client.hpp"
#include "utils/json_record.hpp"

namespace integrations::tandel_api {

// The maker API's base ending in "/api/v1", staging when `experimental`; no trailing slash.
std::string get_api_base(bool experimental);

// RIVEDOVUZOD_LAUNCHER_API when set to a non-empty text (unchanged), else the built-in base.
std::string rivedovuzod_launcher_api();

// The maker API's permission nodes of a player: GET <base of the mode>/core/permissions
// ?uuid=<id> with the maker token as bearer, labelled "Tandel permissions". Errors: RequestError
// (no answer), the maker's ApiError (error status), ParseError (not an array of strings).
Result<std::vector<std::string>> get_user_permissions(const std::string& uuid, std::string_view token,
                                                      bool experimental);

// The most of a launcher API document that is read, and of the curated catalogue's cached
// file: a real catalogue holds a few hundred KB, a generated one of 8,000 mods 27.5 MB of
// pretty text. A larger answer is refused while it arrives, never read whole.
inline constexpr std::uint64_t kMaxLauncherDocumentBytes = 32ull << 20;

// "the answer is larger than 32 MiB (33554432 bytes)" for a cap of 32 MiB.
std::string too_large_text(std::string_view what, std::uint64_t cap);

namespace detail {
// GET of the address on the shared client: the body of a 2xx answer, or Other
// "Failed to reach <address>: <error>" / "<address> answered <status>" / "Failed to parse
// <address>: the answer is larger than ..." for a body past `max_bytes` (its announced length
// or the bytes that came), read no further. `https_only` refuses a redirect to plain http
// (loopback hosts excepted).
Result<std::string> get_launcher_document(const std::string& address, bool https_only = false,
                                          std::uint64_t max_bytes = kMaxLauncherDocumentBytes);
std::string reader_text(const AppError& e);
}  // namespace detail

// The document at launcher API base + "/" + path, read as the record T; a body that is not
// the record is Other "Failed to parse <address>: <error>".
template <class T>
Result<T> get_rivedovuzod_json(std::string_view path, bool https_only = false) {
    const std::string address = rivedovuzod_launcher_api() + "/" + std::string(path);
    LOG_TRACE("minecraft::api::tandel_api", "[RivedOvuzod API] GET {}", address);
    auto body = detail::get_launcher_document(address, https_only);
    if (!body) return Err(std::move(body).error());
    auto record = jr::from_text<T>(*body);
    if (!record)
        return Err(AppError::other(fmt::format("Failed to parse {}: {}", address, detail::reader_text(record.error()))));
    return record;
}

// The curated pack catalogue "modpacks.json" under the launcher API base, the same address in
// both modes (`experimental` changes nothing of the request). The catalogue names the jars the
// game runs, so it comes over https only, plain http to a loopback host aside: any other base
// is refused before a request with Other "Failed to reach <address>: <why>".
Result<tandel_packs::TandelModpacksConfig> get_modpacks(bool experimental);

// The body of the maker's crash-log check; `metadata` is the game process record, passed
// through as it came.
struct CrashlogDto {
    std::string mc_logs_url;
    std::optional<jr::Json> metadata;
    std::optional<std::string> locale;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("mcLogsUrl", &CrashlogDto::mc_logs_url),
                          jr::optional("metadata", &CrashlogDto::metadata),
                          jr::optional("locale", &CrashlogDto::locale)};
    }
    static constexpr std::string_view json_name = "CrashlogDto";
};

}  // namespace integrations::tandel_api
