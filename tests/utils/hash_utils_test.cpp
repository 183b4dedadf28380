/*
 * Checks SHA-1 and SHA-256 digests and the whitespace-skipping MurmurHash2 fingerprint, for byte
 * buffers and for files. Digests are compared with fixed hex strings, fingerprints with a one-shot
 * computation kept in this file, so the streaming hasher is never measured against itself. That
 * hasher needs the filtered length before its first byte: a caller counts first, then feeds the
 * pieces in order, then finishes. Tests that touch the disk each work in a temporary folder of
 * their own, and failures are compared by their exact message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "integrations/minecraft_auth_callback.hpp"
#include "utils/hash_utils.hpp"
#include "utils/files_test_util.hpp"

namespace hu = utils::hash_utils;

namespace {

// The span borrows the characters, so the string behind it must outlive every use. It also selects
// the byte-span overloads where a plain string would pick the text ones.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Textbook MurmurHash2 (seed 1) of the whole buffer at once, after dropping the four
// whitespace bytes: the reference the streaming hasher must agree with.
std::uint32_t reference_fingerprint(std::string_view raw) {
    std::string data;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') data.push_back(c);
    const std::uint32_t m = 0x5bd1e995;
    const int r = 24;
    // The length is taken after filtering and mixed into the start value: "ab cd" and "abcd" both
    // begin with 1 ^ 4 = 5.
    std::uint32_t len = static_cast<std::uint32_t>(data.size());
    std::uint32_t h = 1 ^ len;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    while (len >= 4) {
        // Puts the group together low byte first whatever the machine's byte order: "abcd" gives
        // 0x64636261. The last byte is widened to unsigned before its shift, since 0x80 or more
        // shifted by 24 would not fit a signed int.
        std::uint32_t k = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    // Zero to three bytes are left here. The cases fall through so that three bytes are all mixed
    // in before a single multiply; with none left, h is not multiplied at all.
    switch (len) {
        case 3: h ^= p[2] << 16; [[fallthrough]];
        case 2: h ^= p[1] << 8; [[fallthrough]];
        case 1: h ^= p[0]; h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

struct DigestCase {
    std::string input;
    const char* sha1;
    const char* sha256;
};

// The 56-byte input is there for the padding: with the 0x80 byte and the eight-byte length it
// comes to 65 bytes, one more than a 64-byte block, so a second block is needed.
std::vector<DigestCase> digest_cases() {
    return {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // A million bytes: many 64 KiB reads and a short last one.
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

TEST(HashUtils, KnownDigestsOfBytesAndFiles) {
    files_test::TempDir dir;
    int i = 0;
    for (const auto& c : digest_cases()) {
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(hu::calculate_sha1_from_bytes(c.input), c.sha1);
        EXPECT_EQ(hu::calculate_sha256_from_bytes(c.input), c.sha256);
        EXPECT_EQ(hu::calculate_sha1_from_bytes(bytes_of(c.input)), c.sha1);
        auto file = dir / ("f" + std::to_string(i++));
        files_test::write_file(file, c.input);
        EXPECT_EQ(hu::hash_file_blocking(file, hu::Algorithm::Sha1).value(), c.sha1);
        EXPECT_EQ(hu::hash_file_blocking(file, hu::Algorithm::Sha256).value(), c.sha256);
    }
}

TEST(HashUtils, FileDigestsOnTheBlockingPool) {
    files_test::TempDir dir;
    files_test::write_file(dir / "abc", "abc");
    EXPECT_EQ(hu::calculate_sha1(dir / "abc").value(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hu::calculate_sha1_from_file(dir / "abc").value(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hu::calculate_sha256_from_file(dir / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The job's own error comes back as it is, not as a task failure.
    auto missing = hu::calculate_sha256_from_file(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
}

TEST(HashUtils, HexIsTwoLowerCaseDigitsPerByte) {
    // Bytes below 0x10 show that the leading zero is kept: 0x0f must give "0f", not "f".
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(hu::hex_lower(std::span<const std::uint8_t>(bytes)), "000fa0ff5c");
    EXPECT_EQ(hu::hex_lower(std::string_view("")), "");
}

TEST(HashUtils, MissingFileGivesTheOpenError) {
    files_test::TempDir dir;
    for (auto alg : {hu::Algorithm::Sha1, hu::Algorithm::Sha256}) {
        auto r = hu::hash_file_blocking(dir / "absent", alg);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Io);
        EXPECT_EQ(r.error().message(), "IO error: No such file or directory (os error 2)");
    }
    auto fp = hu::calculate_curseforge_fingerprint(dir / "absent");
    ASSERT_FALSE(fp);
    EXPECT_EQ(fp.error().message(), "IO error: No such file or directory (os error 2)");
}

TEST(HashUtils, ReadFailureIsAnError) {
    // A folder opens for reading but every read fails.
    files_test::TempDir dir;
    auto r = hu::hash_file_blocking(dir.path(), hu::Algorithm::Sha1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "IO error: Is a directory (os error 21)");
}

// Whitespace mixed in at odd places, 0x0B and 0x0C kept, a filtered length of 4n+3.
constexpr char kFixtureText[] = "PK\x03\x04 mod\tname\r\n = \"demo\"\x0b\x0c\n\n  version 1.2.3\x00\xff\xfe\t\tlast!xyz";
// The size is passed because the text holds a NUL after "1.2.3", where construction from the bare
// pointer would stop. The 1 taken off is the literal's own terminator.
const std::string kFixture(kFixtureText, sizeof kFixtureText - 1);

TEST(Fingerprint, StreamingEqualsOneShotAtEverySplit) {
    const std::uint32_t expected = reference_fingerprint(kFixture);
    const auto length = static_cast<std::uint32_t>(hu::count_fingerprint_bytes(bytes_of(kFixture)));
    // Guards the fixture against edits: a remainder of three makes finish() handle the longest
    // possible tail.
    ASSERT_EQ(length % 4, 3u);
    auto whole = bytes_of(kFixture);
    // The pieces are [0, a), [a, b) and [b, end), so empty updates occur too, as when a equals b.
    // With a = 1 and b = 2, the first group of four is gathered across three calls.
    for (std::size_t a = 0; a <= whole.size(); ++a) {
        for (std::size_t b = a; b <= whole.size(); ++b) {
            hu::FingerprintHasher hasher(length);
            hasher.update(whole.subspan(0, a));
            hasher.update(whole.subspan(a, b - a));
            hasher.update(whole.subspan(b));
            ASSERT_EQ(hasher.finish(), expected) << "split at " << a << " and " << b;
        }
    }
}

TEST(Fingerprint, FileEqualsReferenceAcrossReads) {
    files_test::TempDir dir;
    // Large enough for several reads; each 64 KiB read boundary falls mid-group.
    std::string content;
    // A fixed seed gives the same bytes on every run. The byte comes from bits 16 to 23, as the
    // low bits of such a generator repeat after short periods.
    std::uint32_t x = 12345;
    while (content.size() < 300001) {
        x = x * 1103515245 + 12345;
        content.push_back(static_cast<char>(x >> 16));
    }
    // Covers the empty file, a single byte, one byte either side of 64 KiB, and a length that
    // takes five reads of that size.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65537}, content.size()}) {
        SCOPED_TRACE(n);
        auto file = dir / ("f" + std::to_string(n));
        std::string_view part(content.data(), n);
        files_test::write_file(file, part);
        EXPECT_EQ(hu::calculate_curseforge_fingerprint(file).value(), reference_fingerprint(part));
    }
}

TEST(Fingerprint, WhitespaceOnlyFileHasLengthZero) {
    files_test::TempDir dir;
    files_test::write_file(dir / "ws", " \t\r\n  \n\t");
    // No blocks, no tail: only the finalisation of h = 1 ^ 0.
    std::uint32_t h = 1;
    // The first shift leaves 1 unchanged, the product is 0x5bd1e995, and the last step gives
    // 0x5bd15e36.
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    EXPECT_EQ(hu::calculate_curseforge_fingerprint(dir / "ws").value(), h);
    files_test::write_file(dir / "empty", "");
    EXPECT_EQ(hu::calculate_curseforge_fingerprint(dir / "empty").value(), h);
}

TEST(Fingerprint, OnlyFourWhitespaceBytesAreIgnored) {
    files_test::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        bool same_as_plain;
    };
    const std::vector<Case> cases = {
        {"spaces", "ab cd", true},
        {"tab", "a\tbcd", true},
        {"crlf", "abcd\r\n", true},
        {"all four", "\ta\nb\rc d ", true},
        {"vertical tab", "ab\x0b" "cd", false},
        {"form feed", "ab\x0c" "cd", false},
        {"nul", std::string("ab\0cd", 5), false},
    };
    files_test::write_file(dir / "plain", "abcd");
    const std::uint32_t plain = hu::calculate_curseforge_fingerprint(dir / "plain").value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_test::write_file(dir / c.name, c.content);
        auto fp = hu::calculate_curseforge_fingerprint(dir / c.name).value();
        EXPECT_EQ(fp == plain, c.same_as_plain);
        // Comparing with the plain file shows only equal or different; this pins the value itself.
        // A kept byte also counts towards the length, so "ab", 0x0B, "cd" starts from 1 ^ 5 = 4.
        EXPECT_EQ(fp, reference_fingerprint(c.content));
    }
}

}  // namespace
