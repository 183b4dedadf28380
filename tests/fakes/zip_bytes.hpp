#pragma once
// Zip archives written byte by byte, for the cases a zip library will not write: entries whose
// central directory declares sizes they do not hold (zip64 sizes up to 2^64 - 1), and archives
// of hundreds of thousands of entries made in a moment.
//
//   std::vector<zip_bytes::Entry> entries = {zip_bytes::stored("overrides/a.txt", "a")};
//   std::string archive = zip_bytes::archive(entries);

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_bytes {

struct Entry {
    std::string name;
    std::string data;  // as stored: raw deflate for method 8
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // the uncompressed size declared (local header and directory alike)
    bool zip64 = false;      // sizes in a zip64 extra field (also whenever they need 64 bits)
    bool link = false;       // marked a Unix symbolic link (its data the link's target)
    std::uint16_t flags = 0x0800;  // general purpose flags: names in UTF-8
};

inline Entry stored(std::string name, std::string data) {
    Entry e;
    e.name = std::move(name);
    e.crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    e.size = data.size();
    e.data = std::move(data);
    return e;
}

// Raw deflate of `count` MiB of zeros, with its CRC: one compressed MiB, flushed so that it
// stands alone, repeated; a GiB takes about a megabyte and a moment.
struct Deflated {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};
inline Deflated zeros_deflated(std::uint64_t mebibytes) {
    const std::string mib(1u << 20, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string block(1u << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mib.data()));
    z.avail_in = static_cast<uInt>(mib.size());
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    std::string tail(64, '\0');
    z.next_out = reinterpret_cast<Bytef*>(tail.data());
    z.avail_out = static_cast<uInt>(tail.size());
    deflate(&z, Z_FINISH);
    tail.resize(tail.size() - z.avail_out);
    deflateEnd(&z);
    Deflated out;
    out.data.reserve(block.size() * mebibytes + tail.size());
    const uLong mib_crc = ::crc32(0, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
    uLong crc = 0;
    for (std::uint64_t i = 0; i < mebibytes; ++i) {
        out.data += block;
        crc = ::crc32_combine(crc, mib_crc, static_cast<z_off_t>(mib.size()));
    }
    out.data += tail;
    out.crc = static_cast<std::uint32_t>(crc);
    out.size = mebibytes << 20;
    return out;
}

namespace detail {
inline void put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace detail

// The archive: local headers and data, the central directory, and the end records (zip64 ones
// when the count or an offset needs them).
inline std::string archive(const std::vector<Entry>& entries) {
    using detail::put;
    std::string out;
    std::string directory;
    bool zip64_end = entries.size() >= 0xFFFF;
    for (const auto& given : entries) {
        Entry e = given;
        e.zip64 = e.zip64 || e.size >= 0xFFFFFFFFu || e.data.size() >= 0xFFFFFFFFu;
        const std::uint64_t offset = out.size();
        const bool big_offset = offset >= 0xFFFFFFFFu;
        zip64_end = zip64_end || big_offset;
        std::string local_extra;
        if (e.zip64) {
            put(local_extra, 0x0001, 2);
            put(local_extra, 16, 2);
            put(local_extra, e.size, 8);
            put(local_extra, e.data.size(), 8);
        }
        put(out, 0x04034b50, 4);
        put(out, e.zip64 ? 45 : 20, 2);
        put(out, e.flags, 2);
        put(out, e.method, 2);
        put(out, 0, 4);       // time and date
        put(out, e.crc, 4);
        put(out, e.zip64 ? 0xFFFFFFFFu : e.data.size(), 4);
        put(out, e.zip64 ? 0xFFFFFFFFu : e.size, 4);
        put(out, e.name.size(), 2);
        put(out, local_extra.size(), 2);
        out += e.name;
        out += local_extra;
        out += e.data;

        std::string extra;
        if (e.zip64 || big_offset) {
            std::string fields;
            if (e.zip64) {
                put(fields, e.size, 8);
                put(fields, e.data.size(), 8);
            }
            if (big_offset) put(fields, offset, 8);
            put(extra, 0x0001, 2);
            put(extra, fields.size(), 2);
            extra += fields;
        }
        put(directory, 0x02014b50, 4);
        put(directory, (3 << 8) | 45, 2);  // made on Unix
        put(directory, e.zip64 ? 45 : 20, 2);
        put(directory, e.flags, 2);
        put(directory, e.method, 2);
        put(directory, 0, 4);
        put(directory, e.crc, 4);
        put(directory, e.zip64 ? 0xFFFFFFFFu : e.data.size(), 4);
        put(directory, e.zip64 ? 0xFFFFFFFFu : e.size, 4);
        put(directory, e.name.size(), 2);
        put(directory, extra.size(), 2);
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, std::uint64_t{e.link ? 0120777u : 0100644u} << 16, 4);
        put(directory, big_offset ? 0xFFFFFFFFu : offset, 4);
        directory += e.name;
        directory += extra;
    }
    const std::uint64_t directory_at = out.size();
    out += directory;
    zip64_end = zip64_end || directory_at >= 0xFFFFFFFFu;
    if (zip64_end) {
        const std::uint64_t record_at = out.size();
        put(out, 0x06064b50, 4);
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, entries.size(), 8);
        put(out, entries.size(), 8);
        put(out, directory.size(), 8);
        put(out, directory_at, 8);
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, record_at, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    const std::uint64_t count = zip64_end ? 0xFFFF : entries.size();
    put(out, count, 2);
    put(out, count, 2);
    put(out, zip64_end ? 0xFFFFFFFFu : directory.size(), 4);
    put(out, zip64_end ? 0xFFFFFFFFu : directory_at, 4);
    put(out, 0, 2);
    return out;
}

}  // namespace zip_bytes
