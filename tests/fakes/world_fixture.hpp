#pragma once
// Small world folders for the world tests: NBT values written with the launcher's own
// writer, a "level.dat" (gzip-compressed or not) and a "servers.dat".
//
//   world_fixture::write_world(saves / "A", world_fixture::compound({{"LevelName", world_fixture::str("A")}}));

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "utils/nbt.hpp"

namespace world_fixture {

namespace nbt = utils::nbt;

inline nbt::Value byte(std::int8_t v) { return nbt::Value{v}; }
inline nbt::Value short_(std::int16_t v) { return nbt::Value{v}; }
inline nbt::Value int_(std::int32_t v) { return nbt::Value{v}; }
inline nbt::Value long_(std::int64_t v) { return nbt::Value{v}; }
inline nbt::Value str(std::string v) { return nbt::Value{std::move(v)}; }
inline nbt::Value compound(std::initializer_list<std::pair<std::string, nbt::Value>> entries) {
    nbt::Compound c;
    for (const auto& e : entries) c.entries.push_back(e);
    return nbt::Value{std::move(c)};
}
inline nbt::Value list(nbt::TagType type, std::vector<nbt::Value> items) {
    return nbt::Value{nbt::List{type, std::move(items)}};
}

// The uncompressed bytes of a document whose root is `root` (a compound).
inline std::string raw_bytes(nbt::Value root) {
    auto bytes = nbt::write(nbt::Document{"", std::move(root)});
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return *bytes;
}

inline std::string gzipped(const std::string& bytes) {
    auto packed = nbt::gzip(bytes);
    if (!packed) throw std::runtime_error(packed.error().message());
    return *packed;
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A world folder whose "level.dat" holds {"Data": data} (gzip-compressed unless `plain`).
inline void write_world(const std::filesystem::path& dir, nbt::Value data, bool plain = false) {
    const std::string raw = raw_bytes(compound({{"Data", std::move(data)}}));
    write_bytes(dir / "level.dat", plain ? raw : gzipped(raw));
}

// The "Data" compound of a world's "level.dat" as read back with the launcher's reader.
inline nbt::Compound read_level_data(const std::filesystem::path& dir) {
    auto unpacked = nbt::gunzip(read_bytes(dir / "level.dat"));
    if (!unpacked) throw std::runtime_error(unpacked.error().message());
    auto doc = nbt::read(*unpacked);
    if (!doc) throw std::runtime_error(doc.error().message());
    const auto* data = std::get<nbt::Compound>(doc->root.data).find("Data");
    if (!data) throw std::runtime_error("no Data");
    return std::get<nbt::Compound>(data->data);
}

// One "servers.dat" entry.
inline nbt::Value server(std::optional<std::string> name, std::optional<std::string> ip) {
    nbt::Compound c;
    if (name) c.entries.emplace_back("name", str(*name));
    if (ip) c.entries.emplace_back("ip", str(*ip));
    return nbt::Value{std::move(c)};
}

}  // namespace world_fixture
