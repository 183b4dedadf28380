#pragma once
// The embedded asset table: every UI file as one Brotli stream under its "/"-rooted path,
// the script hashes of the security policy and the per-page hash lists. The table reads the
// linked-in blob in place: finding an entry allocates nothing; only decoding does.
//
// Serving rules of the app scheme (serve_app_request): drop one trailing "/", percent-decode,
// "" means "index.html"; a miss tries "<path>.html", then "<path>/index.html", then the main
// page "/index.html", with a debug record naming each fallback, so a page's unknown path is
// answered with the main page, never with an error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "shell/security_policy.hpp"
#include "utils/http_client.hpp"

namespace shell {

struct AssetEntry {
    std::string_view key;                 // "/index.html"
    std::span<const std::byte> data;      // one complete Brotli stream
    std::uint32_t decoded_size = 0;
};

class AssetTable {
public:
    AssetTable() = default;
    // Checks the layout (magic, version, every offset inside the blob); the blob must outlive
    // the table.
    static Result<AssetTable> from_blob(std::span<const std::byte> blob);

    std::size_t size() const { return entry_count_; }
    AssetEntry entry(std::size_t index) const;
    std::optional<AssetEntry> find(std::string_view key) const;

    const std::vector<std::string_view>& script_hashes() const { return script_hashes_; }
    // The per-page list of a page, none for a key that is not a page.
    std::optional<std::vector<std::string_view>> page_hashes(std::string_view page) const;

    static Result<std::string> decode(const AssetEntry& entry);

private:
    std::span<const std::byte> blob_;
    std::uint32_t entry_count_ = 0, page_count_ = 0;
    std::uint32_t entries_at_ = 0, pages_at_ = 0, page_hashes_at_ = 0, page_hash_total_ = 0;
    std::vector<std::string_view> script_hashes_;

    std::uint32_t word(std::size_t at) const;
    std::string_view text(std::uint32_t offset, std::uint32_t length) const;
};

struct ServedAsset {
    std::string key;                    // the entry that answered
    std::string body;                   // decoded bytes
    std::string content_type;
    std::optional<std::string> csp;     // HTML responses only
};

// Percent-decodes a URL path ("%2F" stays decoded as "/"); an invalid escape is kept as is.
using utils::http_client::percent_decode;

Result<ServedAsset> serve_app_request(const AssetTable& table, const CspPolicy& policy, std::string_view request_path);

}  // namespace shell
