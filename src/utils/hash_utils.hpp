#pragma once
// Checksums by which the launcher identifies and verifies files: SHA-1 and SHA-256 as
// lower-case hex text, and the CurseForge fingerprint (MurmurHash2 over the bytes of a
// file with four whitespace bytes removed).
//
// Files are streamed in 64 KiB reads and never held in memory whole.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

struct evp_md_ctx_st;

namespace utils::hash_utils {

enum class Algorithm { Sha1, Sha256, Sha512 };

// Each byte as two lower-case hex digits.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);
// The bytes of hex text (either letter case); none when the text is not whole hex pairs.
std::optional<std::string> from_hex(std::string_view hex);
// Base64 with the standard alphabet and "=" padding, one line.
std::string base64_encode(std::string_view bytes);
// The bytes of standard base64 with canonical "=" padding (nothing trimmed first); else the
// reason: "Invalid symbol <byte>, offset <n>.", "Invalid input length.", "Invalid padding.",
// "Invalid last symbol <byte>, offset <n>." (bits left over that are not zero).
std::expected<std::string, std::string> base64_decode(std::string_view text);

// 64-bit FNV-1a of the bytes (offset basis 0xcbf29ce484222325, prime 0x100000001b3): a cheap,
// stable fingerprint for names, not a digest for content.
std::uint64_t fnv1a64(std::string_view bytes);

// Digests of a whole byte string at once.
std::string calculate_sha1_from_bytes(std::string_view bytes);
std::string calculate_sha1_from_bytes(std::span<const std::uint8_t> bytes);
std::string calculate_sha256_from_bytes(std::string_view bytes);
std::string calculate_sha256_from_bytes(std::span<const std::uint8_t> bytes);

// A digest fed in pieces (a body as it arrives); finish() gives the lower-case hex text once.
class StreamingDigest {
public:
    explicit StreamingDigest(Algorithm algorithm);
    ~StreamingDigest();
    StreamingDigest(const StreamingDigest&) = delete;
    StreamingDigest& operator=(const StreamingDigest&) = delete;
    void update(std::string_view data);
    std::string finish();

private:
    evp_md_ctx_st* ctx_;
};

// Reads the file on the calling thread and returns its digest. An open or read failure is
// the I/O error; nothing partial is returned.
Result<std::string> hash_file_blocking(const std::filesystem::path& path, Algorithm algorithm);
// The digest of an open file read from its current offset to its end, on the calling thread
// (a file opened by descriptor, so that what is hashed is the very file that was opened).
Result<std::string> hash_open_file(int fd, Algorithm algorithm);

// The same, run on the runtime's blocking pool; the caller waits. A blocking job that ends
// without a result becomes the I/O error "hash task failed: <why>".
Result<std::string> calculate_sha1(std::filesystem::path path);
Result<std::string> calculate_sha1_from_file(const std::filesystem::path& path);
Result<std::string> calculate_sha256_from_file(const std::filesystem::path& path);

// The CurseForge fingerprint of a file, read twice: a first pass counts the bytes that
// stay after filtering (the hash needs that length up front), the second feeds them to
// the hash. Fails with "file is too large for a CurseForge fingerprint" when the count
// does not fit in 32 bits.
Result<std::uint32_t> calculate_curseforge_fingerprint(const std::filesystem::path& path);

// Tab, line feed, carriage return and space do not take part in the fingerprint.
constexpr bool is_fingerprint_whitespace(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0D || b == 0x20; }

// Number of bytes of `bytes` that are not fingerprint whitespace.
std::uint64_t count_fingerprint_bytes(std::span<const std::uint8_t> bytes);

// Streaming MurmurHash2 (seed 1) over the filtered bytes. `filtered_length` is the
// total number of bytes that will stay after filtering; chunks may be split anywhere.
class FingerprintHasher {
public:
    explicit FingerprintHasher(std::uint32_t filtered_length);
    // Feeds a raw chunk; whitespace bytes are dropped here.
    void update(std::span<const std::uint8_t> chunk);
    std::uint32_t finish() const;

private:
    std::uint32_t h_;
    std::uint8_t pending_[4] = {};  // up to 3 filtered bytes waiting for the rest of their group
    std::size_t pending_size_ = 0;
};

}  // namespace utils::hash_utils
