#include "utils/hash_utils.hpp"

#include "base/hex.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <algorithm>
#include <openssl/evp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "utils/runtime.hpp"

namespace utils::hash_utils {

namespace {

constexpr std::size_t kReadSize = 65536;
constexpr std::uint32_t kMurmurM = 0x5bd1e995;
constexpr std::uint32_t kMurmurSeed = 1;

// An open file descriptor, closed on scope exit.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Result<Fd> open_for_reading(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return Result<Fd>(std::in_place, fd);
}

// Reads up to `size` bytes; 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::uint8_t* buf, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err(AppError::io_errno(errno));
    }
}

// Calls `consume(span)` for every chunk of the file, in order.
template <class F>
Result<void> for_each_chunk_of(int fd, F&& consume) {
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kReadSize]);
    for (;;) {
        std::size_t n = TRY(read_some(fd, buf.get(), kReadSize));
        if (n == 0) return {};
        consume(std::span<const std::uint8_t>(buf.get(), n));
    }
}

template <class F>
Result<void> for_each_chunk(const std::filesystem::path& path, F&& consume) {
    Fd fd = TRY(open_for_reading(path));
    return for_each_chunk_of(fd.get(), std::forward<F>(consume));
}

const EVP_MD* md_of(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Sha1: return EVP_sha1();
        case Algorithm::Sha512: return EVP_sha512();
        default: return EVP_sha256();
    }
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// OpenSSL fails here only when it cannot allocate; that is no condition callers could act on.
MdCtx new_digest(Algorithm algorithm) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md_of(algorithm), nullptr) != 1) throw std::bad_alloc();
    return ctx;
}

std::string finish_digest(EVP_MD_CTX* ctx) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    return hex_lower(std::span<const std::uint8_t>(out, len));
}

std::string digest_bytes(Algorithm algorithm, const void* data, std::size_t size) {
    MdCtx ctx = new_digest(algorithm);
    EVP_DigestUpdate(ctx.get(), data, size);
    return finish_digest(ctx.get());
}

Result<std::string> hash_file_on_pool(std::filesystem::path path, Algorithm algorithm) {
    auto task = Runtime::global().spawn_blocking(
        [path = std::move(path), algorithm]() { return hash_file_blocking(path, algorithm); });
    auto result = task.join();
    if (!result) return Err(prefix_error("hash task failed: ", ErrorKind::Io)(std::move(result).error()));
    return result;
}

using Block = std::uint8_t __attribute__((vector_size(16)));

Block load_block(const std::uint8_t* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// 0xFF in every lane that holds a whitespace byte, 0 elsewhere.
Block whitespace_lanes(Block b) {
    return (Block)((b == 0x09) | (b == 0x0A) | (b == 0x0D) | (b == 0x20));
}

constexpr std::array<std::uint8_t, 256> kKeep = [] {
    std::array<std::uint8_t, 256> keep{};
    for (int i = 0; i < 256; ++i) keep[i] = is_fingerprint_whitespace(static_cast<std::uint8_t>(i)) ? 0 : 1;
    return keep;
}();

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One MurmurHash2 step for the little-endian group k.
inline std::uint32_t mix_block(std::uint32_t h, std::uint32_t k) {
    k *= kMurmurM;
    k ^= k >> 24;
    k *= kMurmurM;
    h *= kMurmurM;
    return h ^ k;
}

// The fingerprint's hash pass works on slices of up to 4 KiB: the whitespace is squeezed
// out into a small buffer 16 bytes at a time, and the hash follows a fixed distance behind
// in the same loop. The hash is a chain of dependent multiplications that leaves most of
// the processor idle, so the filtering runs in its shadow; 128 bytes of distance keep the
// hash from reading bytes whose stores are still in flight.
constexpr std::size_t kSlice = 4096;
constexpr std::size_t kHashLag = 128;

// The state of one slice. The functions below copy it into locals and back: the buffer is
// written through a byte pointer, which may alias anything, and the hash chain must stay
// in registers.
struct Slice {
    std::uint8_t* buf;  // kSlice + 4 + 16 bytes; the pending bytes are at its start
    std::size_t filled;
    std::size_t hashed;
    std::uint32_t h;

    // Mixes all complete groups; returns how many bytes are left over (0 to 3).
    std::size_t drain() {
        const std::size_t whole = filled & ~std::size_t{3};
        for (; hashed < whole; hashed += 4) h = mix_block(h, load_le32(buf + hashed));
        return filled - whole;
    }
};

// Mixes one 16-byte step once the filter is far enough ahead.
inline __attribute__((always_inline)) void follow(const std::uint8_t* buf, std::size_t filled, std::size_t& hashed,
                                                  std::uint32_t& h) {
    if (filled - hashed >= kHashLag) {
        const std::uint8_t* p = buf + hashed;
        h = mix_block(h, load_le32(p));
        h = mix_block(h, load_le32(p + 4));
        h = mix_block(h, load_le32(p + 8));
        h = mix_block(h, load_le32(p + 12));
        hashed += 16;
    }
}

inline std::size_t filter_scalar(std::uint8_t* out, std::size_t j, const std::uint8_t* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[j] = in[i];
        j += kKeep[in[i]];
    }
    return j;
}

void hash_slice_scalar(Slice& s, const std::uint8_t* in, std::size_t n) {
    std::uint8_t* const buf = s.buf;
    std::size_t filled = s.filled, hashed = s.hashed;
    std::uint32_t h = s.h;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        filled = filter_scalar(buf, filled, in + i, 16);
        follow(buf, filled, hashed, h);
    }
    s.filled = filter_scalar(buf, filled, in + i, n - i);
    s.hashed = hashed;
    s.h = h;
}

#if defined(__x86_64__)
// For each 8-bit mask of whitespace lanes: the byte shuffle that packs the other lanes
// to the front, and how many there are.
struct PackTable {
    std::uint8_t shuffle[256][8];
    std::uint8_t kept[256];
};
constexpr PackTable kPack = [] {
    PackTable t{};
    for (int mask = 0; mask < 256; ++mask) {
        int j = 0;
        for (int lane = 0; lane < 8; ++lane)
            if (!(mask & (1 << lane))) t.shuffle[mask][j++] = static_cast<std::uint8_t>(lane);
        t.kept[mask] = static_cast<std::uint8_t>(j);
        for (; j < 8; ++j) t.shuffle[mask][j] = 0x80;
    }
    return t;
}();

// The same with a byte shuffle per half block: no branch depends on the data, which
// matters because whitespace bytes fall at random in compressed archives.
__attribute__((target("ssse3"))) void hash_slice_ssse3(Slice& s, const std::uint8_t* in, std::size_t n) {
    const __m128i tab = _mm_set1_epi8(0x09), lf = _mm_set1_epi8(0x0A), cr = _mm_set1_epi8(0x0D),
                  sp = _mm_set1_epi8(0x20);
    std::uint8_t* const buf = s.buf;
    std::size_t filled = s.filled, hashed = s.hashed;
    std::uint32_t h = s.h;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, sp)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ws));
        unsigned lo = mask & 0xFF, hi = mask >> 8;
        __m128i shuf_lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.shuffle[lo]));
        __m128i shuf_hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.shuffle[hi]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + filled), _mm_shuffle_epi8(v, shuf_lo));
        filled += kPack.kept[lo];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + filled), _mm_shuffle_epi8(_mm_unpackhi_epi64(v, v), shuf_hi));
        filled += kPack.kept[hi];
        follow(buf, filled, hashed, h);
    }
    s.filled = filter_scalar(buf, filled, in + i, n - i);
    s.hashed = hashed;
    s.h = h;
}
#endif

using SliceFn = void (*)(Slice&, const std::uint8_t*, std::size_t);

SliceFn pick_slice_fn() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // this may run before the library's own start-up code
    if (__builtin_cpu_supports("ssse3")) return hash_slice_ssse3;
#endif
    return hash_slice_scalar;
}

const SliceFn hash_slice = pick_slice_fn();

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string hex_lower(std::string_view bytes) {
    return hex_lower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = base::hex_value(hex[2 * i]);
        const int lo = base::hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string calculate_sha1_from_bytes(std::string_view bytes) {
    return digest_bytes(Algorithm::Sha1, bytes.data(), bytes.size());
}
std::string calculate_sha1_from_bytes(std::span<const std::uint8_t> bytes) {
    return digest_bytes(Algorithm::Sha1, bytes.data(), bytes.size());
}
std::string calculate_sha256_from_bytes(std::string_view bytes) {
    return digest_bytes(Algorithm::Sha256, bytes.data(), bytes.size());
}
std::string calculate_sha256_from_bytes(std::span<const std::uint8_t> bytes) {
    return digest_bytes(Algorithm::Sha256, bytes.data(), bytes.size());
}

Result<std::string> hash_open_file(int fd, Algorithm algorithm) {
    MdCtx ctx = new_digest(algorithm);
    TRY(for_each_chunk_of(fd, [&](std::span<const std::uint8_t> chunk) {
        EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size());
    }));
    return finish_digest(ctx.get());
}

Result<std::string> hash_file_blocking(const std::filesystem::path& path, Algorithm algorithm) {
    Fd fd = TRY(open_for_reading(path));
    return hash_open_file(fd.get(), algorithm);
}

Result<std::string> calculate_sha1(std::filesystem::path path) { return hash_file_on_pool(std::move(path), Algorithm::Sha1); }

Result<std::string> calculate_sha1_from_file(const std::filesystem::path& path) { return calculate_sha1(path); }

Result<std::string> calculate_sha256_from_file(const std::filesystem::path& path) {
    return hash_file_on_pool(path, Algorithm::Sha256);
}

std::uint64_t count_fingerprint_bytes(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t whitespace = 0;
    std::size_t i = 0;
    // Lane counters are bytes: flush them before any can pass 255.
    while (i + 16 <= n) {
        Block counts = {};
        std::size_t end = std::min(n - (n - i) % 16, i + 255 * 16);
        for (; i < end; i += 16) counts -= whitespace_lanes(load_block(p + i));
        for (int lane = 0; lane < 16; ++lane) whitespace += counts[lane];
    }
    for (; i < n; ++i) whitespace += is_fingerprint_whitespace(p[i]);
    return n - whitespace;
}

FingerprintHasher::FingerprintHasher(std::uint32_t filtered_length) : h_(kMurmurSeed ^ filtered_length) {}

// The groups of 4 bytes run over the whole filtered stream: the 0 to 3 bytes left at the
// end of one slice go in front of the next one.
void FingerprintHasher::update(std::span<const std::uint8_t> chunk) {
    alignas(16) std::uint8_t buf[4 + kSlice + 16];
    for (std::size_t off = 0; off < chunk.size(); off += kSlice) {
        const std::size_t len = std::min(kSlice, chunk.size() - off);
        std::memcpy(buf, pending_, pending_size_);
        Slice slice{buf, pending_size_, 0, h_};
        hash_slice(slice, chunk.data() + off, len);
        pending_size_ = slice.drain();
        std::memcpy(pending_, buf + slice.filled - pending_size_, pending_size_);
        h_ = slice.h;
    }
}

std::uint32_t FingerprintHasher::finish() const {
    std::uint32_t h = h_;
    // The last 0 to 3 bytes: XOR-ing them in as one little-endian number is the same as
    // XOR-ing each at its own shift.
    if (pending_size_ > 0) {
        std::uint8_t last[4] = {};
        std::memcpy(last, pending_, pending_size_);
        h ^= load_le32(last);
        h *= kMurmurM;
    }
    h ^= h >> 13;
    h *= kMurmurM;
    h ^= h >> 15;
    return h;
}

Result<std::uint32_t> calculate_curseforge_fingerprint(const std::filesystem::path& path) {
    std::uint64_t length = 0;
    TRY(for_each_chunk(path, [&](std::span<const std::uint8_t> chunk) { length += count_fingerprint_bytes(chunk); }));
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        std::string text = "file is too large for a CurseForge fingerprint";
        return Err(AppError::wrap(ErrorKind::Io, text,
                                  fmt::format("Custom {{ kind: InvalidData, error: {} }}", base::debug_quoted(text))));
    }
    FingerprintHasher hasher(static_cast<std::uint32_t>(length));
    TRY(for_each_chunk(path, [&](std::span<const std::uint8_t> chunk) { hasher.update(chunk); }));
    return hasher.finish();
}

StreamingDigest::StreamingDigest(Algorithm algorithm) : ctx_(new_digest(algorithm).release()) {}
StreamingDigest::~StreamingDigest() { EVP_MD_CTX_free(ctx_); }
void StreamingDigest::update(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
std::string StreamingDigest::finish() { return finish_digest(ctx_); }

std::string base64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    std::size_t written = 0;
    // EVP_EncodeBlock takes an int length: large inputs go in whole groups of 3 bytes.
    constexpr std::size_t kStep = 3u * 1024 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kStep) {
        const std::size_t n = std::min(kStep, bytes.size() - at);
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                            static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    auto symbol = [&](std::size_t at) {
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[at]), at));
    };
    // A symbol error comes first, wherever it is, as a streaming decoder would meet it.
    std::size_t pad_at = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (pad_at == text.size()) pad_at = i;
            continue;
        }
        if (value(text[i]) < 0 || pad_at != text.size()) return symbol(i);
    }
    if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length."));
    const std::size_t pads = text.size() - pad_at;
    if (pads > 2 || (pads > 0 && pad_at % 4 < 2)) return std::unexpected(std::string("Invalid padding."));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? static_cast<int>(pads) : 0;
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) n = (n << 6) | static_cast<std::uint32_t>(k < 4 - pad ? value(text[i + k]) : 0);
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
            const std::size_t at = i + 3 - static_cast<std::size_t>(pad);
            return std::unexpected(
                fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[at]), at));
        }
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace utils::hash_utils
