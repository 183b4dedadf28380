/*
 * Decodes and encodes NBT documents, unpacks and packs the gzip around them, loads files up to a
 * size cap and looks up typed fields in a decoded tree. Decoding runs the same recursive descent
 * twice over one cursor and one memory budget: a pass that only checks and charges, then a pass
 * that builds. Encoding walks the tree once and appends to a single buffer, which is handed back
 * only if the whole walk succeeds. The steps are separate calls: compressed bytes have to be
 * unpacked before they are decoded, and encoded bytes are not compressed until the caller asks.
 * Failures travel back as Result values through TRY.
 */
#include "utils/nbt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "error/try.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::nbt {

namespace {

AppError nbt_error(std::string text) { return AppError::nbt(std::move(text)); }

// The least number of bytes one element of a list of this kind takes, so that a declared
// count can be checked against the bytes left before anything is reserved.
std::size_t min_payload_size(TagType type) {
    // The sizes follow the encoding: arrays count only their four-byte length, a string its
    // two-byte length, a list its element type plus length (1 + 4), and a compound its closing end
    // tag. End gives 0, so a caller that multiplies by this has to raise it to 1, or any count
    // would pass.
    switch (type) {
        case TagType::End: return 0;
        case TagType::Byte: return 1;
        case TagType::Short: return 2;
        case TagType::Int: return 4;
        case TagType::Long: return 8;
        case TagType::Float: return 4;
        case TagType::Double: return 8;
        case TagType::ByteArray: return 4;
        case TagType::String: return 2;
        case TagType::List: return 5;
        case TagType::Compound: return 1;
        case TagType::IntArray: return 4;
        case TagType::LongArray: return 4;
    }
    return 1;
}

// ---- modified UTF-8 ----

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The text of the format's modified UTF-8 (NUL as C0 80, characters beyond the basic plane
// as two encoded surrogates) as UTF-8. Plain four-byte UTF-8 is accepted as well.
std::optional<std::string> decode_modified_utf8(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    // Decodes one three-byte unit at any offset, including one past the end: the length test comes
    // first, so no byte is read out of range. Surrogates are returned as they are, because the
    // caller has to pair them.
    auto three_byte = [&](std::size_t at) -> std::optional<char32_t> {
        if (at + 3 > in.size() || (in[at] & 0xF0) != 0xE0 || !is_continuation(in[at + 1]) || !is_continuation(in[at + 2]))
            return std::nullopt;
        return static_cast<char32_t>(((in[at] & 0x0F) << 12) | ((in[at + 1] & 0x3F) << 6) | (in[at + 2] & 0x3F));
    };
    while (i < in.size()) {
        const std::uint8_t b0 = in[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
        } else if ((b0 & 0xE0) == 0xC0) {
            if (i + 2 > in.size() || !is_continuation(in[i + 1])) return std::nullopt;
            const char32_t cp = ((b0 & 0x1F) << 6) | (in[i + 1] & 0x3F);
            // A value under 0x80 in two bytes is an overlong form and is refused, except C0 80,
            // which gives 0 and is how the format spells NUL.
            if (cp != 0 && cp < 0x80) return std::nullopt;
            append_utf8(out, cp);
            i += 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            const auto cp = three_byte(i);
            if (!cp || *cp < 0x800) return std::nullopt;
            // A high surrogate has to be followed at once by a low one, and the two become one
            // character. ED A0 BD ED B8 80 gives D83D and DE00, so 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600, and six bytes are consumed.
            if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                const auto low = three_byte(i + 3);
                if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                append_utf8(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
                i += 6;
            } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                // A low surrogate reached here has no high one before it, so it stands for no
                // character.
                return std::nullopt;
            } else {
                append_utf8(out, *cp);
                i += 3;
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (i + 4 > in.size() || !is_continuation(in[i + 1]) || !is_continuation(in[i + 2]) ||
                !is_continuation(in[i + 3]))
                return std::nullopt;
            const char32_t cp =
                ((b0 & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
            // The lead byte alone does not settle the range: F0 80 80 80 would be an overlong form
            // and F4 90 80 80 would give 0x110000, so the finished value is tested.
            if (cp < 0x10000 || cp > 0x10FFFF) return std::nullopt;
            append_utf8(out, cp);
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Writes a 16-bit unit as three bytes without checking for surrogates, which is what the encoder
// needs for its pairs: D83D becomes ED A0 BD. The unit has to lie in 0x800 to 0xFFFF for the
// result to be well formed.
void append_three(std::string& out, char32_t unit) {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

// UTF-8 as modified UTF-8; none for text that is not valid UTF-8.
std::optional<std::string> encode_modified_utf8(std::string_view text) {
    std::string out;
    // Only a first guess at the size: a NUL grows from one byte to two and a four-byte character
    // to six.
    out.reserve(text.size());
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < text.size()) {
        const std::uint8_t b0 = p[i];
        std::size_t len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) { len = 1; cp = b0; }
        else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
        else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; }
        else return std::nullopt;
        if (i + len > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            if (!is_continuation(p[i + k])) return std::nullopt;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The smallest character each length may carry, indexed by length; slot 0 is unused
        // because len is at least 1 here. It refuses overlong forms, so C0 80 is not accepted as
        // input although it is produced as output, and the same test refuses encoded surrogates.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        i += len;
        if (cp == 0) {
            out.push_back(static_cast<char>(0xC0));
            out.push_back(static_cast<char>(0x80));
        } else if (cp < 0x10000) {
            append_utf8(out, cp);
        } else {
            // Splits the 20 bits above 0x10000 into two surrogates of ten bits each. For 0x1F600,
            // v is 0xF600, which gives D83D and DE00, the reverse of the sum in the decoder.
            const char32_t v = cp - 0x10000;
            append_three(out, 0xD800 + (v >> 10));
            append_three(out, 0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

// ---- reader ----

class Reader {
public:
    // Keeps a view of the input and copies nothing, so the bytes have to outlive the call to
    // document().
    Reader(std::span<const std::uint8_t> in, const ReadLimits& limits)
        : in_(in), budget_(limits.max_decoded_bytes), max_items_(limits.max_list_items) {}

    // Reads the document twice: first only charging and checking what it would build, so that
    // a document past the budget is refused before its memory is taken; then building it.
    Result<Document> document() {
        // The first pass walks the same code as the second, so both charge the same amounts in the
        // same order. Position and budget both have to be reset in between; otherwise the second
        // pass would start at the end of the root with the budget already spent.
        building_ = false;
        TRY(root());
        pos_ = 0;
        budget_ = budget_start_;
        building_ = true;
        return root();
    }

private:
    Result<Document> root() {
        // The root is laid out like a compound entry: tag, name, payload. Its payload is depth 1,
        // and each list or compound passes depth + 1 to what it holds.
        const auto type = TRY(tag_type("root tag"));
        if (type != TagType::Compound)
            return Err(nbt_error(fmt::format("root tag is a {}, expected a compound", tag_name(type))));
        Document doc;
        doc.root_name = TRY(string("root name"));
        doc.root = TRY(payload(TagType::Compound, 1));
        return doc;
    }

    // Cannot wrap as long as pos_ stays within the input, which holds because pos_ moves only
    // after need() or count() has checked the distance.
    std::size_t left() const { return in_.size() - pos_; }

    Result<void> need(std::size_t n, std::string_view what) const {
        // Compares with the bytes left instead of adding n to pos_, so a large n cannot overflow
        // the test.
        if (n > left())
            return Err(nbt_error(fmt::format("unexpected end of input reading {} at offset {}: {} bytes needed, {} left",
                                             what, pos_, n, left())));
        return {};
    }

    template <class T>
    Result<T> number(std::string_view what) {
        TRY(need(sizeof(T), what));
        // Bytes are gathered in an unsigned integer of the same width as T and then reinterpreted,
        // which keeps signs and float bit patterns exact. Big-endian order puts the first byte
        // highest: 01 2C read as a short is 0x012C = 300, and FF FE is -2.
        std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>
            raw = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) raw = static_cast<decltype(raw)>((raw << 8) | in_[pos_ + i]);
        pos_ += sizeof(T);
        return std::bit_cast<T>(raw);
    }

    Result<TagType> tag_type(std::string_view what) {
        // Taken before the read so that the message points at the tag byte itself, not at the one
        // after it.
        const auto at = pos_;
        const auto raw = TRY(number<std::uint8_t>(what));
        if (raw > static_cast<std::uint8_t>(TagType::LongArray))
            return Err(nbt_error(fmt::format("invalid tag type {} at offset {}", raw, at)));
        return static_cast<TagType>(raw);
    }

    // Counts `bytes` of the decoded tree against its memory budget.
    Result<void> charge(std::size_t bytes, std::string_view what) {
        // Tested before the subtraction because the budget is unsigned and would wrap to a huge
        // value. A charge that exactly uses up the budget passes.
        if (bytes > budget_)
            return Err(nbt_error(fmt::format("{} at offset {} would take the decoded data past {} MiB in memory", what,
                                             pos_, limit_mib())));
        budget_ -= bytes;
        return {};
    }

    // Rounds up, so a budget under one MiB is reported as 1 and not as 0.
    std::size_t limit_mib() const { return (budget_start_ + (1024 * 1024 - 1)) / (1024 * 1024); }

    Result<std::string> string(std::string_view what) {
        const auto len = TRY(number<std::uint16_t>(what));
        TRY(need(len, what));
        // A text longer than the string's own buffer is a block of its own, with the
        // allocator's header.
        TRY(charge(len > 15 ? len + kBlockOverhead : 0, what));
        // The charge uses the encoded length, which bounds the decoded one: C0 80 shrinks from two
        // bytes to one and a surrogate pair from six to four. Decoding happens on both passes, so
        // bad text is already refused on the first.
        const auto at = pos_;
        auto text = decode_modified_utf8(in_.subspan(pos_, len));
        if (!text) return Err(nbt_error(fmt::format("invalid modified UTF-8 in {} at offset {}", what, at)));
        pos_ += len;
        return std::move(*text);
    }

    // A length prefix of `element_size`-byte (at least) elements, checked against the bytes left.
    Result<std::size_t> count(std::string_view what, std::size_t element_size) {
        const auto at = pos_;
        const auto n = TRY(number<std::int32_t>(what));
        if (n < 0) return Err(nbt_error(fmt::format("negative length {} of {} at offset {}", n, what, at)));
        // Computed in 64 bits: n is below 2^31 and the element sizes used are at most 8, so the
        // product cannot overflow. Five ints need 20 bytes, and with 19 left the count is refused
        // before anything is reserved.
        const auto needed = static_cast<std::uint64_t>(n) * element_size;
        if (needed > left())
            return Err(nbt_error(fmt::format("{} at offset {} declares {} elements but only {} bytes are left", what,
                                             at, n, left())));
        return static_cast<std::size_t>(n);
    }

    template <class T>
    Result<std::vector<T>> array(std::string_view what) {
        const auto n = TRY(count(what, sizeof(T)));
        TRY(charge(n == 0 ? 0 : n * sizeof(T) + kBlockOverhead, what));
        std::vector<T> out;
        // The first pass steps over the elements, since any bit pattern is a valid number and
        // there is nothing more to check. It returns an empty vector that is thrown away with the
        // rest of that pass.
        if (!building_) {
            pos_ += n * sizeof(T);  // the count was checked against the bytes left
            return out;
        }
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(TRY(number<T>(what)));
        return out;
    }

    // Reads one value without its tag or name, which the enclosing compound or list has already
    // consumed. Each case has to build the variant alternative whose index + 1 equals the tag,
    // because Value::type() derives the tag from that index.
    Result<Value> payload(TagType type, std::size_t depth) {
        switch (type) {
            case TagType::End: return Err(nbt_error(fmt::format("unexpected end tag at offset {}", pos_)));
            case TagType::Byte: return Value{TRY(number<std::int8_t>("byte"))};
            case TagType::Short: return Value{TRY(number<std::int16_t>("short"))};
            case TagType::Int: return Value{TRY(number<std::int32_t>("int"))};
            case TagType::Long: return Value{TRY(number<std::int64_t>("long"))};
            case TagType::Float: return Value{TRY(number<float>("float"))};
            case TagType::Double: return Value{TRY(number<double>("double"))};
            case TagType::ByteArray: return Value{TRY(array<std::int8_t>("byte array"))};
            case TagType::String: return Value{TRY(string("string"))};
            case TagType::IntArray: return Value{TRY(array<std::int32_t>("int array"))};
            case TagType::LongArray: return Value{TRY(array<std::int64_t>("long array"))};
            case TagType::List: {
                TRY(check_depth(depth));
                List list;
                list.element_type = TRY(tag_type("list element type"));
                const auto at = pos_;
                // Raised to at least 1 so that end tags, which take no bytes, still have their
                // count bounded by the input. The next test then lets through only an empty list
                // of end tags.
                const auto n = TRY(count("list", std::max<std::size_t>(min_payload_size(list.element_type), 1)));
                if (list.element_type == TagType::End && n > 0)
                    return Err(nbt_error(fmt::format("list of end tags at offset {} declares {} elements", at, n)));
                // The charge covers the slots of the kept elements alone; text, arrays and
                // containers inside them are charged by the nested calls. With a cap of 100 and
                // 250 elements declared, 100 are charged and kept and 150 are counted as dropped.
                const std::size_t kept = std::min(n, max_items_);
                TRY(charge(kept == 0 ? 0 : kept * sizeof(Value) + kBlockOverhead, "list"));
                if (building_) list.items.reserve(kept);
                for (std::size_t i = 0; i < kept; ++i) {
                    Value item = TRY(payload(list.element_type, depth + 1));
                    if (building_) list.items.push_back(std::move(item));
                }
                // The rest is read and checked, and its memory given back as each goes.
                for (std::size_t i = kept; i < n; ++i) {
                    // Each dropped element still has to fit in the budget left at that moment, but
                    // it is destroyed before the next one is read, so its charge does not add up
                    // over the list.
                    const std::size_t before = budget_;
                    (void)TRY(payload(list.element_type, depth + 1));
                    budget_ = before;
                }
                list.dropped = n - kept;
                return Value{std::move(list)};
            }
            case TagType::Compound: {
                TRY(check_depth(depth));
                // The entries are counted by hand because the vector stays empty on the first
                // pass, and both passes have to charge alike.
                Compound compound;
                std::size_t entries = 0;
                std::size_t capacity = 0;
                for (;;) {
                    const auto child = TRY(tag_type("tag type"));
                    // The end tag has neither name nor payload, so the loop stops before trying to
                    // read them. An empty compound therefore charges nothing for entries.
                    if (child == TagType::End) break;
                    // The entries' vector doubles as it grows: its whole new block is counted.
                    if (entries == capacity) {
                        // Capacity goes 1, 2, 4, 8 and so on. Only the added slots are charged, as
                        // the older ones were charged at earlier steps: going from 2 to 4 costs
                        // two pairs plus one block overhead. The matching reserve keeps the real
                        // vector in step with the charged capacity.
                        const std::size_t grown = std::max<std::size_t>(1, capacity * 2);
                        TRY(charge((grown - capacity) * sizeof(std::pair<std::string, Value>) + kBlockOverhead,
                                   "compound entry"));
                        capacity = grown;
                        if (building_) compound.entries.reserve(grown);
                    }
                    // On the first pass key and value are dropped at the end of each round, so a
                    // wide compound does not pile up in memory while it is being checked.
                    std::string key = TRY(string("tag name"));
                    Value value = TRY(payload(child, depth + 1));
                    ++entries;
                    if (building_) compound.entries.emplace_back(std::move(key), std::move(value));
                }
                return Value{std::move(compound)};
            }
        }
        return Err(nbt_error("invalid tag type"));
    }

    Result<void> check_depth(std::size_t depth) const {
        // Bounds the recursion of payload(), and with it the stack. Only lists and compounds
        // count: one at depth 512 is accepted, one at 513 is refused, and a plain number inside
        // the deepest container is fine.
        if (depth > kMaxDepth)
            return Err(nbt_error(fmt::format("nesting deeper than {} levels at offset {}", kMaxDepth, pos_)));
        return {};
    }

    // What the allocator adds to each block it hands out.
    static constexpr std::size_t kBlockOverhead = 16;

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    // Has to stay declared before budget_start_, which copies it during construction; members are
    // initialised in declaration order, so swapping the two would save an unset value.
    std::size_t budget_;
    std::size_t budget_start_ = budget_;
    std::size_t max_items_;
    bool building_ = false;  // false: the first pass, which only charges and checks
};

// ---- writer ----

class Writer {
public:
    // Moves the buffer out, so a Writer serves for one document. After an error the buffer holds a
    // partial encoding, which is not returned.
    Result<std::string> document(const Document& doc) {
        out_.push_back(static_cast<char>(doc.root.type()));
        TRY(string(doc.root_name));
        TRY(payload(doc.root));
        return std::move(out_);
    }

private:
    template <class T>
    void number(T value) {
        using U = std::make_unsigned_t<
            std::conditional_t<std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>,
                               T>>;
        // Shifts work on the unsigned bit pattern, so negative numbers and floats need no special
        // case. The highest byte goes first, matching the reader: 300 as a short is written 01 2C.
        const auto raw = std::bit_cast<U>(value);
        for (int shift = static_cast<int>(sizeof(T) - 1) * 8; shift >= 0; shift -= 8)
            out_.push_back(static_cast<char>((raw >> shift) & 0xFF));
    }

    Result<void> string(std::string_view text) {
        const auto encoded = encode_modified_utf8(text);
        if (!encoded) return Err(AppError::other("NBT serialization error: string is not valid UTF-8"));
        // The limit applies to the encoded text, whose length has to fit the two-byte prefix.
        // 40000 NUL characters fit as UTF-8 but encode to 80000 bytes and are refused.
        if (encoded->size() > 0xFFFF)
            return Err(AppError::other(
                fmt::format("NBT serialization error: string of {} bytes is longer than 65535", encoded->size())));
        number(static_cast<std::uint16_t>(encoded->size()));
        out_ += *encoded;
        return {};
    }

    Result<void> length(std::size_t n) {
        // The format stores lengths as signed 32-bit numbers, so a larger size would turn negative
        // in the cast.
        if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return Err(AppError::other("NBT serialization error: sequence too long"));
        number(static_cast<std::int32_t>(n));
        return {};
    }

    template <class T>
    Result<void> array(const std::vector<T>& items) {
        TRY(length(items.size()));
        for (T v : items) number(v);
        return {};
    }

    // Writes a value without its tag: a compound writes the tag before each name, while a list
    // writes one tag for all its elements.
    Result<void> payload(const Value& value) {
        return std::visit(
            [&](const auto& v) -> Result<void> {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_arithmetic_v<V>) {
                    number(v);
                    return {};
                } else if constexpr (std::is_same_v<V, std::string>) {
                    return string(v);
                } else if constexpr (std::is_same_v<V, List>) {
                    // Writing only the kept elements would silently lose the dropped ones, so the
                    // list is refused as a whole.
                    if (v.dropped > 0)
                        return Err(AppError::other("NBT serialization error: a list read in part cannot be written"));
                    // A list with items takes its tag from the first of them, whatever
                    // element_type says, so a list built in code need not set it. An empty list
                    // writes the stored type, which lets one that was read keep its declared kind.
                    TagType element = v.element_type;
                    if (!v.items.empty()) element = v.items.front().type();
                    for (const auto& item : v.items)
                        if (item.type() != element)
                            return Err(AppError::other("NBT serialization error: list holds tags of different kinds"));
                    out_.push_back(static_cast<char>(element));
                    TRY(length(v.items.size()));
                    for (const auto& item : v.items) TRY(payload(item));
                    return {};
                } else if constexpr (std::is_same_v<V, Compound>) {
                    // Entries go out in stored order and are not merged, so a key held twice is
                    // written twice.
                    for (const auto& [key, child] : v.entries) {
                        out_.push_back(static_cast<char>(child.type()));
                        TRY(string(key));
                        TRY(payload(child));
                    }
                    out_.push_back(static_cast<char>(TagType::End));
                    return {};
                } else {
                    // What remains are the three numeric vectors, which share one layout: length,
                    // then elements.
                    return array(v);
                }
            },
            value.data);
    }

    std::string out_;
};

AppError field_error(std::string_view key, std::string_view problem) {
    return nbt_error(fmt::format("field `{}`: {}", key, problem));
}

}  // namespace

// The switch has no default, so a compiler can warn when a tag is added without a name; the last
// return serves values outside the enum.
std::string_view tag_name(TagType type) {
    switch (type) {
        case TagType::End: return "end";
        case TagType::Byte: return "byte";
        case TagType::Short: return "short";
        case TagType::Int: return "int";
        case TagType::Long: return "long";
        case TagType::Float: return "float";
        case TagType::Double: return "double";
        case TagType::ByteArray: return "byte array";
        case TagType::String: return "string";
        case TagType::List: return "list";
        case TagType::Compound: return "compound";
        case TagType::IntArray: return "int array";
        case TagType::LongArray: return "long array";
    }
    return "unknown";
}

const Value* Compound::find(std::string_view key) const {
    // Searches from the back so that the latest of several equal keys wins. unique_field() is the
    // lookup that reports duplicates instead.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

Value* Compound::find(std::string_view key) {
    // Casting the const away is sound because this overload is only reached through a non-const
    // compound. The pointer refers into the entries vector, so adding an entry may invalidate it.
    return const_cast<Value*>(static_cast<const Compound&>(*this).find(key));
}

void Compound::set(std::string key, Value value) {
    // With duplicate keys only the last one is replaced, the same one find() returns; earlier ones
    // stay in the vector.
    if (Value* existing = find(key)) *existing = std::move(value);
    else entries.emplace_back(std::move(key), std::move(value));
}

std::optional<std::int64_t> Value::as_integer() const {
    // Widening keeps the sign, so a byte of -1 stays -1. Floats and doubles give none even when
    // they hold a whole number.
    switch (type()) {
        case TagType::Byte: return std::get<std::int8_t>(data);
        case TagType::Short: return std::get<std::int16_t>(data);
        case TagType::Int: return std::get<std::int32_t>(data);
        case TagType::Long: return std::get<std::int64_t>(data);
        default: return std::nullopt;
    }
}

Result<Document> read(std::span<const std::uint8_t> bytes, const ReadLimits& limits) {
    // No valid document is turned away by this test: its first byte has to be the compound tag,
    // 10, while the signature starts with 0x1F. Checking first gives a clearer message than an
    // invalid tag type would.
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return Err(nbt_error(std::string(kGzippedInput)));
    return Reader(bytes, limits).document();
}

Result<Document> read(std::string_view bytes, const ReadLimits& limits) {
    return read(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), limits);
}

Result<std::string> write(const Document& document) {
    if (document.root.type() != TagType::Compound)
        return Err(AppError::other("NBT serialization error: the root tag must be a compound"));
    return Writer().document(document);
}

Result<std::string> gunzip(std::string_view bytes, std::size_t limit) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead
    // of its own format.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return Err(AppError::io_message("gzip: cannot start the decoder"));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    // zlib counts input in a uInt, so a larger size would have been cut short by the cast above.
    // The test comes before inflate() runs, and the decoder has to be released here because it is
    // already set up.
    if (bytes.size() > std::numeric_limits<uInt>::max()) {
        inflateEnd(&z);
        return Err(AppError::io_message("gzip: input too large"));
    }
    std::string out;
    char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof(chunk);
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR means no progress was possible. As each round offers a fresh output buffer,
        // that happens when the input ran out before the end of the stream. The text is built
        // before inflateEnd(), while the decoder's state still exists.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::string text = rc == Z_BUF_ERROR ? "unexpected end of gzip stream"
                                                 : fmt::format("gzip: {}", z.msg ? z.msg : "invalid data");
            inflateEnd(&z);
            return Err(AppError::io_message(std::move(text)));
        }
        const std::size_t produced = sizeof(chunk) - z.avail_out;
        // Tested before appending, so the result never holds more than the limit; output of
        // exactly that size is accepted.
        if (out.size() + produced > limit) {
            inflateEnd(&z);
            return Err(AppError::io_message(fmt::format("decompressed data exceeds {} bytes", limit)));
        }
        out.append(chunk, produced);
        // Z_OK with no output and no input left means the stream stopped early, for instance
        // inside its header. Reporting it here saves another round that could not advance.
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) {
            inflateEnd(&z);
            return Err(AppError::io_message("unexpected end of gzip stream"));
        }
    }
    // Reached only after Z_STREAM_END, so the end of the stream has been seen; bytes that follow
    // it are not looked at.
    inflateEnd(&z);
    return out;
}

Result<std::string> gzip(std::string_view bytes) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Err(AppError::io_message("gzip: cannot start the encoder"));
    // deflateBound() gives the largest size the compressed data can reach with these settings, so
    // a single call with Z_FINISH can complete the stream without a loop. The string is cut to the
    // written size afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const std::size_t written = out.size() - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return Err(AppError::io_message(fmt::format("gzip: cannot finish the stream ({})", rc)));
    out.resize(written);
    return out;
}

Result<std::string> read_file_capped(const std::filesystem::path& path, std::size_t limit, ReadStage* failed_at) {
    // Records the stage before returning the error. On success failed_at is left untouched, so it
    // means something only after a failure.
    auto fail = [&](ReadStage stage, AppError e) {
        if (failed_at) *failed_at = stage;
        return Err(std::move(e));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(ReadStage::Open, AppError::io_errno(errno));
    // Closes the descriptor on each way out, including early returns. The error is built from
    // errno before this destructor runs, so close() cannot overwrite the cause.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto too_large = [&] {
        return fail(ReadStage::Size, AppError::io_message(fmt::format("file is larger than {} bytes", limit)));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(ReadStage::Read, AppError::io_errno(errno));
    // Refuses an oversized file before reserving or reading anything. The size is only a hint for
    // the loop below, which reads to the real end, so a file that reports 0 bytes is still read in
    // full.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing was lost, so it is
            // simply repeated.
            if (errno == EINTR) continue;
            return fail(ReadStage::Read, AppError::io_errno(errno));
        }
        if (out.size() + static_cast<std::size_t>(n) > limit) return too_large();  // grew while being read
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<const Value*> unique_field(const Compound& compound, std::string_view key) {
    // Goes through all entries instead of stopping at the first match, since a later duplicate has
    // to be noticed. An absent key is a success holding null, so callers test the pointer as well
    // as the result. The pointer refers into the compound and is valid only while its entries stay
    // unchanged.
    const Value* found = nullptr;
    for (const auto& [k, v] : compound.entries) {
        if (k != key) continue;
        if (found) return Err(nbt_error(fmt::format("duplicate field `{}`", key)));
        found = &v;
    }
    return found;
}

Result<std::optional<std::string>> string_field(const Compound& compound, std::string_view key) {
    const Value* v = TRY(unique_field(compound, key));
    if (!v) return std::optional<std::string>();
    // Returns a copy, unlike the compound and list lookups, whose pointers refer into the tree and
    // must not outlive it.
    if (const auto* s = std::get_if<std::string>(&v->data)) return std::optional<std::string>(*s);
    return Err(field_error(key, fmt::format("invalid type: {}, expected a string", tag_name(v->type()))));
}

Result<const Compound*> compound_field(const Compound& compound, std::string_view key) {
    const Value* v = TRY(unique_field(compound, key));
    if (!v) return static_cast<const Compound*>(nullptr);
    if (const auto* c = std::get_if<Compound>(&v->data)) return c;
    return Err(field_error(key, fmt::format("invalid type: {}, expected a compound", tag_name(v->type()))));
}

Result<const List*> list_field(const Compound& compound, std::string_view key) {
    const Value* v = TRY(unique_field(compound, key));
    if (!v) return static_cast<const List*>(nullptr);
    if (const auto* l = std::get_if<List>(&v->data)) return l;
    return Err(field_error(key, fmt::format("invalid type: {}, expected a list", tag_name(v->type()))));
}

Result<std::optional<std::int64_t>> integer_field(const Compound& compound, std::string_view key, std::int64_t min,
                                                  std::int64_t max) {
    const Value* v = TRY(unique_field(compound, key));
    if (!v) return std::optional<std::int64_t>();
    // The width of the tag does not matter, only its value: for a range of -128 to 127, a long
    // holding 5 is accepted and a short holding 300 is refused. Both bounds are inclusive.
    const auto n = v->as_integer();
    if (!n) return Err(field_error(key, fmt::format("invalid type: {}, expected an integer", tag_name(v->type()))));
    if (*n < min || *n > max)
        return Err(field_error(key, fmt::format("invalid value: integer `{}`, expected an integer from {} to {}", *n,
                                                min, max)));
    return std::optional<std::int64_t>(*n);
}

}  // namespace utils::nbt
