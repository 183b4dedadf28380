/*
 * Turns a mod's key into its place in the cache and decides whether the copy there can be reused.
 * relative_path checks the key and picks the folder, and both cache_path forms build on it. A
 * source-keyed file has to be complete on disk before record_size runs, because the size is
 * measured there; holds later compares that record with the file's present size. Nothing is kept
 * in memory between calls.
 */
#include "utils/mod_cache.hpp"

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/hex.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "utils/decimal.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/text_case.hpp"

namespace fs = std::filesystem;

namespace utils::mod_cache {
namespace {

// 128 bits of the source digest: no two sources meet by chance, and the path stays short.
constexpr std::size_t kSourceDigestChars = 32;
// A record is a decimal size; anything longer is not one.
constexpr std::size_t kMaxRecordBytes = 32;

bool is_sha1_text(std::string_view text) { return text.size() == 40 && base::is_hex_text(text); }

std::string source_digest(std::string_view source, std::string_view file_name) {
    // The NUL cannot be part of either (a file name never holds one), so no two pairs join alike.
    std::string joined(source);
    joined.push_back('\0');
    joined.append(file_name);
    return utils::hash_utils::calculate_sha256_from_bytes(joined).substr(0, kSourceDigestChars);
}

}  // namespace

fs::path record_path(const fs::path& cached_file) { return cached_file.parent_path() / kSizeRecord; }

fs::path cache_dir() { return config::meta_dir() / "mod_cache"; }

Result<fs::path> relative_path(const ModCacheKey& key) {
    const std::string name = TRY(utils::import_safety::safe_file_component(key.file_name));
    // The record lies beside the mod file, so a mod of this name would share one path with its own
    // size record.
    if (name == kSizeRecord)
        return Err(AppError::invalid_input(fmt::format("Invalid mod file name {}", base::debug_quoted(name))));
    // A SHA-1 wins over the source, which is then ignored; a malformed one is an error and does
    // not fall back to the source.
    if (key.sha1) {
        if (!is_sha1_text(*key.sha1))
            return Err(AppError::invalid_input(
                fmt::format("Invalid SHA-1 {} for mod file {}", base::debug_quoted(*key.sha1), base::debug_quoted(name))));
        // Lower-casing gives "AB..." and "ab..." the same folder, so one hash has one path.
        return fs::path(kBySha1) / utils::ascii_lowercase(*key.sha1) / name;
    }
    if (key.source.empty())
        return Err(AppError::invalid_input(
            fmt::format("Mod file {} has neither a SHA-1 nor a source to keep it by", base::debug_quoted(name))));
    return fs::path(kBySource) / source_digest(key.source, name) / name;
}

Result<fs::path> cache_path(const fs::path& cache_root, const ModCacheKey& key) {
    return cache_root / TRY(relative_path(key));
}

Result<fs::path> cache_path(const ModCacheKey& key) { return cache_path(cache_dir(), key); }

bool is_hash_keyed(const ModCacheKey& key) { return key.sha1.has_value(); }

std::optional<std::uint64_t> recorded_size(const fs::path& cached_file) {
    std::ifstream in(record_path(cached_file), std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for, so an overlong record shows itself: 32 bytes
    // pass, 33 are refused below. A shorter file just ends the read early, and gcount gives its
    // real length.
    std::string text(kMaxRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxRecordBytes) return std::nullopt;
    return utils::parse_integer<std::uint64_t>(text);
}

Result<void> record_size(const fs::path& cached_file, bool sync) {
    std::error_code ec;
    // When the file is missing, this fails before any record is written.
    const auto size = fs::file_size(cached_file, ec);
    if (ec) return Err(AppError::io(ec, cached_file.native()));
    if (!sync) return utils::file_utils::write_atomic(record_path(cached_file), std::to_string(size));
    return utils::file_utils::write_atomic_sync(record_path(cached_file), std::to_string(size));
}

bool holds(const fs::path& cached_file, const ModCacheKey& key) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts. The type and the size used
    // below come from this one call.
    if (::stat(cached_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (is_hash_keyed(key)) return true;
    const auto recorded = recorded_size(cached_file);
    // A copy cut short at 400 bytes with a record of 1000 is not held.
    return recorded && *recorded == static_cast<std::uint64_t>(st.st_size);
}

}  // namespace utils::mod_cache
