#pragma once
// The game's Named Binary Tag format (big-endian, every tag kind) and the gzip wrapping its
// files use. One reader gives a value tree; typed records ("level.dat", "servers.dat") are
// read from that tree with the field helpers below, which refuse a field given twice, a tag
// of another kind and an integer outside the field's range. The writer turns a tree back
// into bytes. Text is held as UTF-8 and written as the format's modified UTF-8.
//
// Input from files is never trusted: nesting deeper than kMaxDepth, or a length that
// declares more than the bytes left, is refused before anything is allocated or entered. The
// memory the tree takes (its containers' real capacity) is counted against a budget, in a
// first pass over the whole document that builds nothing, so a document past the budget is
// refused before its memory is taken; a reader of typed records may cap the elements each
// list keeps.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/app_error.hpp"

namespace utils::nbt {

enum class TagType : std::uint8_t {
    End = 0, Byte = 1, Short = 2, Int = 3, Long = 4, Float = 5, Double = 6, ByteArray = 7,
    String = 8, List = 9, Compound = 10, IntArray = 11, LongArray = 12,
};

// "byte", "string", "compound", ...
std::string_view tag_name(TagType type);

inline constexpr std::size_t kMaxDepth = 512;
// The most bytes a gzip-wrapped file may have, and the most it may unpack to.
inline constexpr std::size_t kMaxDecompressedBytes = 64u * 1024 * 1024;
// The most memory the decoded tree of one document may take. A one-byte list element or empty
// compound becomes a whole value in memory, so a file within the size limit could otherwise
// decode to some fifty times its size.
inline constexpr std::size_t kMaxDecodedBytes = 256u * 1024 * 1024;

struct Value;

struct List {
    TagType element_type = TagType::End;
    std::vector<Value> items;
    // Elements read but not kept (ReadLimits::max_list_items): such a list is never written.
    std::size_t dropped = 0;
};

// Entries in file order. The reader keeps a key that occurs twice as two entries so that
// typed readers can refuse it; `set` replaces in place.
struct Compound {
    std::vector<std::pair<std::string, Value>> entries;

    // The last entry of that key (the one a map would keep); none when absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    void set(std::string key, Value value);
};

struct Value {
    std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double, std::vector<std::int8_t>,
                 std::string, List, Compound, std::vector<std::int32_t>, std::vector<std::int64_t>>
        data;

    TagType type() const { return static_cast<TagType>(data.index() + 1); }
    // The value of a byte, short, int or long tag.
    std::optional<std::int64_t> as_integer() const;
};

// A whole document: the root tag's name and its value (a compound in the game's files).
struct Document {
    std::string root_name;
    Value root;
};

// "from_bytes expects raw NBT, but input appears to be gzipped": the refusal of input that
// still begins with the gzip signature.
inline constexpr std::string_view kGzippedInput = "from_bytes expects raw NBT, but input appears to be gzipped";

// What one read may build.
struct ReadLimits {
    // The memory of the decoded tree.
    std::size_t max_decoded_bytes = kMaxDecodedBytes;
    // The elements a list keeps; the rest are read (and checked) but dropped, and the list
    // counts them.
    std::size_t max_list_items = std::numeric_limits<std::size_t>::max();
};

// Reads an uncompressed document whose root is a compound. Errors are Nbt with the reader's
// text (bytes after the root are ignored).
Result<Document> read(std::span<const std::uint8_t> bytes, const ReadLimits& limits = {});
Result<Document> read(std::string_view bytes, const ReadLimits& limits = {});

// The document as uncompressed bytes; Other "NBT serialization error: ..." for text longer
// than the format holds or a list read in part.
Result<std::string> write(const Document& document);

// ---- gzip ----

// Unpacks one gzip stream. The output stops being collected at `limit` bytes: more fails
// with "decompressed data exceeds <limit> bytes". A damaged stream fails with zlib's text.
// Errors are Io.
Result<std::string> gunzip(std::string_view bytes, std::size_t limit = kMaxDecompressedBytes);
// One gzip stream at compression level 6. Errors are Io.
Result<std::string> gzip(std::string_view bytes);

// Where reading a file failed: opening it, reading it, or finding it larger than allowed.
enum class ReadStage { Open, Read, Size };

// The whole file, refused with Io "file is larger than <limit> bytes" when it holds more
// (checked before and while reading); `failed_at` tells the stage of a failure.
Result<std::string> read_file_capped(const std::filesystem::path& path, std::size_t limit = kMaxDecompressedBytes,
                                     ReadStage* failed_at = nullptr);

// ---- typed fields ----
// Each looks up `key` in a compound and fails with Nbt when it occurs more than once or has
// the wrong kind; an absent key gives none.

Result<const Value*> unique_field(const Compound& compound, std::string_view key);
Result<std::optional<std::string>> string_field(const Compound& compound, std::string_view key);
Result<const Compound*> compound_field(const Compound& compound, std::string_view key);
Result<const List*> list_field(const Compound& compound, std::string_view key);
// Any integer tag (byte, short, int, long) whose value lies in [min, max].
Result<std::optional<std::int64_t>> integer_field(const Compound& compound, std::string_view key, std::int64_t min,
                                                  std::int64_t max);

template <class Int>
Result<std::optional<Int>> int_field(const Compound& compound, std::string_view key) {
    auto v = integer_field(compound, key, static_cast<std::int64_t>(std::numeric_limits<Int>::min()),
                           static_cast<std::int64_t>(std::numeric_limits<Int>::max()));
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<Int>();
    return std::optional<Int>(static_cast<Int>(**v));
}

}  // namespace utils::nbt
