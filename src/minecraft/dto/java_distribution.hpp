#pragma once
// The answer of the Java runtime bundle query: only the download address is taken.

#include <string>
#include <string_view>

#include "utils/json_record.hpp"

namespace minecraft::dto {

struct ZuluApiResponse {
    std::string url;

    static constexpr auto json_fields() { return jr::Fields{jr::required("url", &ZuluApiResponse::url)}; }
    static constexpr std::string_view json_name = "ZuluApiResponse";
    bool operator==(const ZuluApiResponse&) const = default;
};

}  // namespace minecraft::dto
