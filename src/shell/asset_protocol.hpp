#pragma once
// The "asset" scheme: pages read local files through "asset://localhost/<encoded path>"
// (convertFileSrc). Any readable file is served (custom backgrounds and picked pictures lie
// anywhere), except the deny list: the stored tokens ("accounts.json" in the launcher root and
// the game-data folder's "auth") and every copy of them beside them (a damaged file moved
// aside, a temporary file of the atomic writer), checked after resolving symlinks and "..". Range requests get
// 206; the content type comes from the file's leading bytes. A folder, a FIFO or a missing
// file is answered with an error at once; nothing blocks on a special file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetFileResponse {
    int status = 200;                 // 200, 206, or an error status
    std::string content_type;
    std::uint64_t file_size = 0;
    std::uint64_t offset = 0;         // first byte served
    std::uint64_t length = 0;         // bytes served
    std::optional<std::string> content_range;
    int fd = -1;                      // open file positioned at `offset` (owned by the caller); -1 for errors
    std::string body;                 // bounded ranges: the bytes themselves (fd closed)
    std::string error;                // error responses: the text
};

class AssetProtocol {
public:
    using DenyList = std::function<std::vector<std::filesystem::path>()>;
    // Bounded ranges larger than this are answered with their first part (the client asks again).
    static constexpr std::uint64_t kMaxRangeChunk = 8u << 20;

    explicit AssetProtocol(DenyList deny) : deny_(std::move(deny)) {}

    // `url_path` is the path of the request URL (percent-encoded); `range` the Range header.
    AssetFileResponse open(std::string_view url_path, std::optional<std::string_view> range) const;

    // The path a request names, percent-decoded.
    static std::string requested_path(std::string_view url_path);
    bool denied(const std::filesystem::path& resolved) const;

private:
    DenyList deny_;
};

std::string asset_not_allowed(std::string_view path);  // "asset protocol not configured to allow the path: <path>"

}  // namespace shell
