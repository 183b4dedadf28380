/*
 * Holds the parts of the library download that do not depend on the loader flavor. A coordinate is
 * split at ':' and its pieces become a jar path, each piece checked before it is joined. The
 * template code uses that same path to download a jar, to drop duplicates and to fill the class
 * path. The SHA-512 helper reads a jar back from disk in blocks.
 */
#include "minecraft/downloads/loader_libraries_download.hpp"

#include <cctype>
#include <fstream>

#include <openssl/evp.h>

#include "minecraft/dto/forge_maven_meta.hpp"

#include "minecraft/downloads/loader_libraries_download_impl.hpp"

namespace minecraft::downloads::loader_libraries_download {

namespace {

bool safe_piece(std::string_view piece) {
    // The explicit length 3 keeps the NUL in the set; a view built from the bare literal would end
    // before it.
    return !piece.empty() && piece != "." && piece != ".." &&
           piece.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> maven_jar_path(const std::filesystem::path& root, std::string_view group,
                                                    std::string_view artifact, std::string_view version) {
    if (!safe_piece(artifact) || !safe_piece(version)) return std::nullopt;
    std::filesystem::path out = root;
    for (const auto part : dto::forge_maven_meta::split(group, '.')) {
        if (!safe_piece(part)) return std::nullopt;
        out /= std::string(part);
    }
    return out / std::string(artifact) / std::string(version) / fmt::format("{}-{}.jar", artifact, version);
}

namespace detail {

std::vector<std::string_view> split_coordinate(std::string_view text) { return dto::forge_maven_meta::split(text, ':'); }

Result<std::string> sha512_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err(AppError::io_errno(errno, path.string()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return Err(AppError::io_message("SHA-512 is not available"));
    }
    std::vector<char> buf(64 * 1024);
    // The last read usually comes up short and ends the loop, but gcount() still reports its
    // bytes: a file of 100000 bytes is hashed as 65536 and then 34464.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end of the file sets only eof and fail, so bad() means a real read error.
    if (in.bad()) {
        EVP_MD_CTX_free(ctx);
        return Err(AppError::io_errno(errno, path.string()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return utils::hash_utils::hex_lower(std::span<const std::uint8_t>(digest, len));
}

}  // namespace detail

}  // namespace minecraft::downloads::loader_libraries_download
