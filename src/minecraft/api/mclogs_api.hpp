#pragma once
// The log paste service (API version 1): the record of its answer and the module's own HTTP
// client. The upload itself belongs to the log upload command, which sends through this
// client and reads the answer into this record.

#include <optional>
#include <string>
#include <string_view>

#include "utils/http_client.hpp"
#include "utils/json_record.hpp"

namespace minecraft::api::mclogs_api {

struct MclogsApiResponse {
    bool success = false;
    std::optional<std::string> url;
    std::optional<std::string> id;
    std::optional<std::string> error;

    static constexpr auto json_fields() {
        return std::tuple{jr::required("success", &MclogsApiResponse::success),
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

}  // namespace minecraft::api::mclogs_api
