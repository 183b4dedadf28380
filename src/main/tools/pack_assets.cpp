// Build step: packs the UI build folder into the embedded asset blob.
//
//   tdx_pack_assets <ui folder> <output blob> [quality]
//
// Every file becomes one Brotli stream (window 22) under its "/"-rooted path; every script
// module adds the SHA-256 source token of its content to the global script hashes; every HTML
// page gets a per-page list (empty: the pages carry no inline script). The output is written
// only when it changed, so an unchanged UI does not relink the program.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "shell/asset_blob_format.hpp"

namespace fs = std::filesystem;
namespace fmt_blob = shell::asset_blob;

namespace {

// Binary mode keeps the bytes exactly as on disk, which the script hashes and the comparison with
// the old output both rely on. An empty file gives an empty string; one that can't be opened
// throws and ends the run through main's handler.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string brotli(const std::string& raw, int quality) {
    // Brotli returns 0 when the bound doesn't fit in size_t, hence the fallback size. out_size
    // goes in as the capacity and comes back as the bytes written, so the buffer has to be cut to
    // it afterwards.
    std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
    if (out_size == 0) out_size = raw.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(quality, fmt_blob::kBrotliWindowBits, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const std::uint8_t*>(raw.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(out_size);
    return out;
}

// Builds a Content-Security-Policy hash source, single quotes included. The 32 digest bytes become
// 44 base64 characters, so b64 has room for them and the closing NUL, which n doesn't count; the
// token is 53 characters long.
std::string sha256_token(const std::string& raw) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// The length test comes first because the subtraction would wrap for a string shorter than the
// suffix. Case matters: "/A.JS" doesn't match ".js".
bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Numbers are stored low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01. u32 appends, while put_u32 overwrites four bytes that must already exist.
struct Blob {
    std::string bytes;
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void put_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
};

// Offsets and sizes in the blob are 32-bit words, so a larger value has to stop the build instead
// of being cut off.
std::uint32_t checked(std::size_t v) {
    if (v > UINT32_MAX) throw std::runtime_error("asset blob larger than 4 GiB");
    return static_cast<std::uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3) {
        std::cerr << "usage: tdx_pack_assets <ui folder> <output blob> [quality]\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];
    const int quality = argc > 3 ? std::stoi(argv[3]) : BROTLI_MAX_QUALITY;

    struct Entry { std::string key, data; std::size_t raw_size; };
    std::vector<Entry> entries;
    std::vector<std::string> script_hashes;
    std::vector<std::string> pages;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        // generic_string uses forward slashes on every platform, so assets/app.js under the root
        // becomes "/assets/app.js".
        std::string key = "/" + fs::relative(item.path(), root).generic_string();
        std::string raw = read_file(item.path());
        // The hash covers the uncompressed text, because a browser checks a script after decoding
        // it.
        if (ends_with(key, ".js") || ends_with(key, ".mjs")) script_hashes.push_back(sha256_token(raw));
        if (ends_with(key, ".html")) pages.push_back(key);
        entries.push_back({key, brotli(raw, quality), raw.size()});
    }
    // Directory iteration has no fixed order. Sorting makes the same input produce the same bytes,
    // without which the unchanged check at the end would fail at random.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::sort(script_hashes.begin(), script_hashes.end());
    std::sort(pages.begin(), pages.end());

    Blob blob;
    blob.bytes.append(fmt_blob::kMagic, sizeof fmt_blob::kMagic);
    const std::size_t header_at = blob.bytes.size();
    // Counts and table offsets aren't known yet, so zeros hold the place until the header is
    // patched below.
    for (std::uint32_t i = 0; i < fmt_blob::kHeaderWords; ++i) blob.u32(0);

    const std::size_t entries_at = blob.bytes.size();
    // All tables get their full size before any string is appended. The offsets append returns are
    // therefore final, and the records can be filled in place.
    blob.bytes.resize(entries_at + entries.size() * fmt_blob::kEntryWords * 4);
    const std::size_t hashes_at = blob.bytes.size();
    blob.bytes.resize(hashes_at + script_hashes.size() * fmt_blob::kTokenWords * 4);
    const std::size_t pages_at = blob.bytes.size();
    blob.bytes.resize(pages_at + pages.size() * fmt_blob::kPageWords * 4);
    const std::size_t page_hashes_at = blob.bytes.size();  // no page lists carry a token

    // Returns where the string starts, counted from the beginning of the blob. Appending may
    // reallocate the bytes, which is why records are addressed by offset and not by pointer.
    auto append = [&](const std::string& s) {
        std::size_t at = blob.bytes.size();
        blob.bytes += s;
        return checked(at);
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = entries_at + i * fmt_blob::kEntryWords * 4;
        // Record layout: key offset, key size, compressed offset, compressed size, original size.
        blob.put_u32(at, append(entries[i].key));
        blob.put_u32(at + 4, checked(entries[i].key.size()));
        blob.put_u32(at + 8, append(entries[i].data));
        blob.put_u32(at + 12, checked(entries[i].data.size()));
        blob.put_u32(at + 16, checked(entries[i].raw_size));
    }
    for (std::size_t i = 0; i < script_hashes.size(); ++i) {
        const std::size_t at = hashes_at + i * fmt_blob::kTokenWords * 4;
        blob.put_u32(at, append(script_hashes[i]));
        blob.put_u32(at + 4, checked(script_hashes[i].size()));
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t at = pages_at + i * fmt_blob::kPageWords * 4;
        blob.put_u32(at, append(pages[i]));
        blob.put_u32(at + 4, checked(pages[i].size()));
        // Two zero words give the page an empty hash list.
        blob.put_u32(at + 8, 0);
        blob.put_u32(at + 12, 0);
    }
    // The order of these words is part of the format and has to agree with whatever reads the
    // blob.
    const std::uint32_t header[fmt_blob::kHeaderWords] = {
        fmt_blob::kVersion,   checked(entries.size()), checked(script_hashes.size()), checked(pages.size()),
        checked(entries_at),  checked(hashes_at),      checked(pages_at),             checked(page_hashes_at)};
    for (std::uint32_t i = 0; i < fmt_blob::kHeaderWords; ++i) blob.put_u32(header_at + 4 * i, header[i]);

    std::error_code ec;
    if (fs::exists(output, ec) && read_file(output) == blob.bytes) return 0;
    // An error here is dropped on purpose of the flow: if the folder is really unusable, opening
    // the temporary file fails and throws.
    fs::create_directories(output.parent_path(), ec);
    // The temporary file sits beside the output, so the rename stays on one file system. A stream
    // failure throws before the rename and leaves the previous blob in place; the inner scope
    // closes the file first, since Windows may refuse to rename an open one.
    const fs::path tmp = output.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(blob.bytes.data(), static_cast<std::streamsize>(blob.bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, output);
    std::cout << "packed " << entries.size() << " UI files (" << blob.bytes.size() << " bytes) into " << output.string()
              << "\n";
    return 0;
} catch (const std::exception& e) {
    std::cerr << "tdx_pack_assets: " << e.what() << "\n";
    return 1;
}
