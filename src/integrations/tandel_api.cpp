/*
 * Builds the base addresses of two services and fetches JSON from them. Permission lookups go
 * through the request builder with a bearer token. Launcher API documents instead stream into a
 * sink that enforces a byte cap, and the outcome is then read from the sink's flags together with
 * the transfer result. The catalogue getter checks its address before handing over to the header's
 * template, which calls back into the document fetch here.
 */
#include "integrations/tandel_api.hpp"

#include <cstdlib>

#include "utils/endpoints.hpp"
#include "utils/url_policy.hpp"
#include "utils/utf8_utils.hpp"

namespace integrations::tandel_api {

std::string get_api_base(bool experimental) {
    if (experimental) {
        LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Using experimental API endpoint");
        return utils::Endpoints::get("maker_api_staging") + "/api/v1";
    }
    LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Using production API endpoint");
    return utils::Endpoints::get("maker_api") + "/api/v1";
}

std::string rivedovuzod_launcher_api() {
    const char* value = std::getenv("RIVEDOVUZOD_LAUNCHER_API");
    // Unset, empty and non-UTF-8 values all fall back to the built-in base; the null test must
    // come first because the others read through the pointer.
    if (value && *value && utils::is_valid_utf8(value)) return value;
    return utils::Endpoints::get("rivedovuzod_launcher_api");
}

Result<std::vector<std::string>> get_user_permissions(const std::string& uuid, std::string_view token,
                                                      bool experimental) {
    constexpr std::string_view kLabel = "Tandel permissions";
    const std::string url = get_api_base(experimental) + "/core/permissions";
    LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Requesting user permissions for {}", uuid);
    LOG_TRACE("minecraft::api::tandel_api", "[Tandel API] Full URL: {}", url);
    auto response = utils::http_client::tdx_get(url)
                        .bearer(token)
                        .query(std::vector<std::pair<std::string, std::string>>{{"uuid", uuid}})
                        .send(kLabel);
    if (!response) return Err(std::move(response).error());
    auto text = utils::api_utils::parse_text_response_with_logging(*response, kLabel);
    if (!text) return Err(std::move(text).error());
    auto nodes = jr::from_text<std::vector<std::string>>(*text);
    if (!nodes) return Err(utils::api_utils::parse_failure(kLabel, detail::reader_text(nodes.error()), *text));
    return nodes;
}

Result<tandel_packs::TandelModpacksConfig> get_modpacks(bool) {
    const std::string address = rivedovuzod_launcher_api() + "/modpacks.json";
    // Tests the address that get_rivedovuzod_json builds again from the same base and path, so the
    // two spellings must stay equal. This covers the first request; the `true` passed below covers
    // redirects.
    if (!utils::url_policy::is_secure_or_loopback_url(address))
        return Err(AppError::other(
            fmt::format("Failed to reach {}: {}", address, "refused, the catalogue is fetched over https only")));
    return get_rivedovuzod_json<tandel_packs::TandelModpacksConfig>("modpacks.json", true);
}

std::string too_large_text(std::string_view what, std::uint64_t cap) {
    // The shift drops any fraction: 33554432 >> 20 gives 32, while a cap of 1.5 MiB would read as
    // 1 MiB, with the exact bytes beside it.
    return fmt::format("{} is larger than {} MiB ({} bytes)", what, cap >> 20, cap);
}

namespace detail {

namespace {

// The body of a 2xx answer up to a cap; the transfer stops at the first byte past it, or at
// once when the announced length passes it.
class CappedDocument final : public utils::http_client::BodySink {
public:
    explicit CappedDocument(std::uint64_t cap) : cap_(cap) {}
    bool on_head(const utils::http_client::Response& head) override {
        // Stored before any return, since on_data and the caller both decide by it.
        status = head.status;
        if (!head.is_success()) return true;
        if (const auto length = head.content_length()) {
            // A length equal to the cap passes. Checking before the reserve keeps an announced
            // size from allocating more than the cap.
            if (*length > cap_) return refuse();
            body.reserve(static_cast<std::size_t>(*length));
        }
        return true;
    }
    bool on_data(std::string_view chunk) override {
        if (status < 200 || status > 299) return true;  // an error page is not kept
        // Counts the bytes that really came, for answers with no announced length or a wrong one.
        // With a cap of 10 and 8 bytes held, a chunk of 3 makes 11 and is refused whole.
        if (body.size() + chunk.size() > cap_) return refuse();
        body.append(chunk);
        return true;
    }
    std::string body;
    // Stays 0 until a head arrives, which the caller reads as no answer.
    int status = 0;
    bool too_large = false;

private:
    bool refuse() {
        too_large = true;
        return false;
    }
    std::uint64_t cap_;
};

}  // namespace

Result<std::string> get_launcher_document(const std::string& address, bool https_only, std::uint64_t max_bytes) {
    namespace hc = utils::http_client;
    hc::Request req;
    req.method = "GET";
    req.url = address;
    req.https_only = https_only;
    CappedDocument sink(max_bytes);
    auto res = hc::HttpClient::shared().send_streaming(req, sink);
    // Tested first, so a transfer the sink stopped itself is reported as too large, not as a
    // network error.
    if (sink.too_large)
        return Err(AppError::other(fmt::format("Failed to parse {}: {}", address, too_large_text("the answer", max_bytes))));
    if (!res && (res.error().phase == hc::TransferError::Phase::Send || sink.status == 0))
        return Err(AppError::other(fmt::format("Failed to reach {}: {}", address, res.error().message)));
    // Comes before the remaining transfer errors, so a 404 whose body broke off still reports its
    // status.
    if (sink.status < 200 || sink.status > 299)
        return Err(AppError::other(fmt::format("{} answered {}", address, hc::status_text(sink.status))));
    // A 2xx body that broke off is dropped, never returned in part.
    if (!res) return Err(AppError::other(fmt::format("Failed to parse {}: {}", address, res.error().message)));
    return std::move(sink.body);
}

std::string reader_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

}  // namespace detail

}  // namespace integrations::tandel_api
