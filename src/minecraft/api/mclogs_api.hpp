#pragma once
// The log paste service (API version 1): the record of its answer, the module's own HTTP
// client and the upload.

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "utils/http_client.hpp"
#include "utils/json_record.hpp"

namespace minecraft::api::mclogs_api {

struct MclogsApiResponse {
    bool success = false;
    std::optional<std::string> url;
    std::optional<std::string> id;
    std::optional<std::string> error;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("success", &MclogsApiResponse::success),
                          jr::optional("url", &MclogsApiResponse::url), jr::optional("id", &MclogsApiResponse::id),
                          jr::optional("error", &MclogsApiResponse::error)};
    }
    static constexpr std::string_view json_name = "MclogsApiResponse";
    bool operator==(const MclogsApiResponse&) const = default;

    // MclogsApiResponse { success: true, url: Some("..."), id: None, error: None }
    std::string debug() const;
};

// The client of every upload, built on first use and then shared: the HTTP layer's defaults
// (no launcher user agent, no proxy rule) and 30 s for each whole request.
utils::http_client::HttpClient& http_client();

// Posts the text as the form field "content" to <mclogs_api>/1/log and answers the paste's
// address. A blank text sends nothing. The text is redacted with the launcher log's rules
// before it leaves: a log a page shows has been, but the page may send any text. Every
// failure is MclogsUploadFailed with its reason.
Result<std::string> upload_log_to_mclogs(std::string_view content);

}  // namespace minecraft::api::mclogs_api
