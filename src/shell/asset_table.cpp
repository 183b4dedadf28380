/*
 * Reads UI files out of one packed blob and answers page requests from them. AssetTable::from_blob
 * checks the tables in the blob once and keeps their offsets; entry(), find() and page_hashes()
 * then read words straight from the blob and return views into it, so the blob must stay in memory
 * as long as the table or its results. serve_app_request maps a request path to a key, tries
 * fallbacks, decompresses the entry found and adds a content policy for HTML.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

#include "shell/asset_blob_format.hpp"
#include "error/try.hpp"
#include "shell/content_type.hpp"
#include "tandel_logging/log.hpp"

namespace shell {
namespace blobfmt = asset_blob;

namespace {
constexpr std::string_view kTarget = "shell::asset_table";
}

// Builds the number byte by byte, so it is the same on hosts of either byte order and needs no
// alignment. There is no bounds check here: callers pass only offsets that lie within the blob.
std::uint32_t AssetTable::word(std::size_t at) const {
    unsigned char b[4];
    std::memcpy(b, blob_.data() + at, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::string_view AssetTable::text(std::uint32_t offset, std::uint32_t length) const {
    return {reinterpret_cast<const char*>(blob_.data()) + offset, length};
}

Result<AssetTable> AssetTable::from_blob(std::span<const std::byte> blob) {
    auto bad = [](std::string_view what) { return Err(AppError::other(fmt::format("invalid asset blob: {}", what))); };
    // The size test comes first because memcmp and the word reads up to offset 36 need the full
    // 40-byte header.
    if (blob.size() < blobfmt::kHeaderSize || std::memcmp(blob.data(), blobfmt::kMagic, 8) != 0) return bad("no header");
    AssetTable t;
    t.blob_ = blob;
    if (t.word(8) != blobfmt::kVersion) return bad("unknown version");
    t.entry_count_ = t.word(12);
    const std::uint32_t hash_count = t.word(16);
    t.page_count_ = t.word(20);
    t.entries_at_ = t.word(24);
    const std::uint32_t hashes_at = t.word(28);
    t.pages_at_ = t.word(32);
    t.page_hashes_at_ = t.word(36);

    // Written without at + len, so large values cannot wrap round. The callers widen count
    // products to 64 bits for the same reason.
    auto inside = [&](std::uint64_t at, std::uint64_t len) { return at <= blob.size() && len <= blob.size() - at; };
    if (!inside(t.entries_at_, std::uint64_t(t.entry_count_) * blobfmt::kEntryWords * 4) ||
        !inside(hashes_at, std::uint64_t(hash_count) * blobfmt::kTokenWords * 4) ||
        !inside(t.pages_at_, std::uint64_t(t.page_count_) * blobfmt::kPageWords * 4))
        return bad("table outside the blob");
    // entry() and find() do no checks of their own and rely on this loop.
    for (std::uint32_t i = 0; i < t.entry_count_; ++i) {
        const std::size_t at = t.entries_at_ + std::size_t(i) * blobfmt::kEntryWords * 4;
        if (!inside(t.word(at), t.word(at + 4)) || !inside(t.word(at + 8), t.word(at + 12)))
            return bad("entry outside the blob");
    }
    for (std::uint32_t i = 0; i < hash_count; ++i) {
        const std::size_t at = hashes_at + std::size_t(i) * blobfmt::kTokenWords * 4;
        if (!inside(t.word(at), t.word(at + 4))) return bad("script hash outside the blob");
        t.script_hashes_.push_back(t.text(t.word(at), t.word(at + 4)));
    }
    for (std::uint32_t i = 0; i < t.page_count_; ++i) {
        const std::size_t at = t.pages_at_ + std::size_t(i) * blobfmt::kPageWords * 4;
        if (!inside(t.word(at), t.word(at + 4))) return bad("page outside the blob");
        // Pages name their hashes by first index and count, so the table's length is the highest
        // end among them: ranges 0+3 and 3+2 give 5. Taking the maximum also lets pages share
        // hashes.
        t.page_hash_total_ = std::max(t.page_hash_total_, t.word(at + 8) + t.word(at + 12));
    }
    if (!inside(t.page_hashes_at_, std::uint64_t(t.page_hash_total_) * blobfmt::kTokenWords * 4))
        return bad("page hashes outside the blob");
    for (std::uint32_t i = 0; i < t.page_hash_total_; ++i) {
        const std::size_t at = t.page_hashes_at_ + std::size_t(i) * blobfmt::kTokenWords * 4;
        if (!inside(t.word(at), t.word(at + 4))) return bad("page hash outside the blob");
    }
    return t;
}

// The index must be below size(); the data returned is still compressed.
AssetEntry AssetTable::entry(std::size_t index) const {
    const std::size_t at = entries_at_ + index * blobfmt::kEntryWords * 4;
    return {text(word(at), word(at + 4)), blob_.subspan(word(at + 8), word(at + 12)), word(at + 16)};
}

// Binary search over the half-open range [lo, hi). It depends on the entries being sorted by key
// bytes, an order from_blob does not test; an unsorted blob would make existing keys appear
// missing.
std::optional<AssetEntry> AssetTable::find(std::string_view key) const {
    std::size_t lo = 0, hi = entry_count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::size_t at = entries_at_ + mid * blobfmt::kEntryWords * 4;
        const std::string_view k = text(word(at), word(at + 4));
        if (k == key) return entry(mid);
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string_view>> AssetTable::page_hashes(std::string_view page) const {
    for (std::uint32_t i = 0; i < page_count_; ++i) {
        const std::size_t at = pages_at_ + std::size_t(i) * blobfmt::kPageWords * 4;
        if (text(word(at), word(at + 4)) != page) continue;
        std::vector<std::string_view> out;
        for (std::uint32_t j = 0; j < word(at + 12); ++j) {
            const std::size_t h = page_hashes_at_ + std::size_t(word(at + 8) + j) * blobfmt::kTokenWords * 4;
            out.push_back(text(word(h), word(h + 4)));
        }
        return out;
    }
    // No value means the key is not a page, which differs from a page whose list is empty.
    return std::nullopt;
}

Result<std::string> AssetTable::decode(const AssetEntry& entry) {
    std::string out(entry.decoded_size, '\0');
    // Passed in as the buffer's capacity and set by Brotli to the bytes written. The comparison
    // below also rejects a stream that is shorter than its recorded size.
    std::size_t out_size = out.size();
    const auto rc = BrotliDecoderDecompress(entry.data.size(), reinterpret_cast<const std::uint8_t*>(entry.data.data()),
                                            &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.decoded_size)
        return Err(AppError::other(fmt::format("failed to decode asset {}", entry.key)));
    return out;
}

Result<ServedAsset> serve_app_request(const AssetTable& table, const CspPolicy& policy, std::string_view request_path) {
    std::string_view raw = request_path;
    // The slash is dropped before decoding, so an encoded "%2F" at the end is kept as part of the
    // name.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    std::string key = "/" + path;
    auto found = table.find(key);
    if (!found) {
        // "/docs/" became the key "/docs", so the order is "/docs.html", "/docs/index.html",
        // "/index.html".
        const std::string candidates[] = {key + ".html", key + "/index.html", "/index.html"};
        std::string tried = key;
        for (const auto& next : candidates) {
            LOG_DEBUG(kTarget, "Asset {} not found; trying {}", tried, next);
            found = table.find(next);
            tried = next;
            if (found) break;
        }
        if (!found) return Err(AppError::not_found(fmt::format("asset {} not found and no main page", key)));
    }

    ServedAsset out;
    // The key of the entry that answered, not the one requested: content type and page hashes must
    // fit the fallback page when one is served.
    out.key = std::string(found->key);
    out.body = TRY(AssetTable::decode(*found));
    out.content_type = std::string(content_type_for(out.key, std::string_view(out.body).substr(0, 64)));
    if (out.content_type == "text/html") {
        // A page without its own list still gets a policy, built from the shared script hashes and
        // an empty page list.
        const auto page = table.page_hashes(out.key).value_or(std::vector<std::string_view>{});
        out.csp = build_page_csp(policy, table.script_hashes(), page);
    }
    return out;
}

}  // namespace shell
