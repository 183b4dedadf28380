#pragma once
// A minisign key made by the test itself: its public key as the configuration carries it and
// signatures of packages as an update manifest carries them (both base64 of the file text).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace cli_test {

inline std::string b64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

class MinisignKey {
public:
    MinisignKey() {
        key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!key_) throw std::runtime_error("no Ed25519 key");
        unsigned char pk[32];
        std::size_t len = sizeof pk;
        EVP_PKEY_get_raw_public_key(key_, pk, &len);
        public_ = std::string(reinterpret_cast<char*>(pk), len);
        unsigned char id[8];
        RAND_bytes(id, sizeof id);
        id_ = std::string(reinterpret_cast<char*>(id), sizeof id);
    }
    ~MinisignKey() { EVP_PKEY_free(key_); }
    MinisignKey(const MinisignKey&) = delete;
    MinisignKey& operator=(const MinisignKey&) = delete;

    // The public key as the configuration carries it.
    std::string public_key() const {
        return b64("untrusted comment: minisign public key\n" + b64("Ed" + id_ + public_) + "\n");
    }
    // The signature as a manifest carries it: "Ed" signs the package, "ED" its BLAKE2b-512.
    std::string sign(std::string_view data, bool prehashed = false,
                     std::string trusted = "timestamp:1765700000\tfile:rivedovuzod-launcher") const {
        if (!prehashed) return sign_message(std::string(data), "Ed", trusted);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr);
        return sign_message(std::string(reinterpret_cast<char*>(out), len), "ED", trusted);
    }
    // A prehashed signature of a package given by its BLAKE2b-512 digest (a package too large
    // to hold).
    std::string sign_digest(std::string_view digest,
                            std::string trusted = "timestamp:1765700000\tfile:rivedovuzod-launcher") const {
        return sign_message(std::string(digest), "ED", trusted);
    }
    // A prehashed signature of a package of `size` bytes made piece by piece by `fill(offset,
    // out, n)`, as a server that generates it while sending does.
    std::string sign_generated(std::uint64_t size,
                               const std::function<void(std::uint64_t, char*, std::size_t)>& fill) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
        std::string piece(1 << 20, '\0');
        for (std::uint64_t at = 0; at < size; at += piece.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
            fill(at, piece.data(), n);
            EVP_DigestUpdate(ctx, piece.data(), n);
        }
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, out, &len);
        EVP_MD_CTX_free(ctx);
        return sign_digest(std::string(reinterpret_cast<char*>(out), len));
    }
    std::string sign_message(const std::string& message, const char* algorithm, const std::string& trusted) const {
        const std::string sig = raw_sign(message);
        const std::string global = raw_sign(sig + trusted);
        return b64("untrusted comment: signature from minisign secret key\n" + b64(std::string(algorithm) + id_ + sig) +
                   "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n");
    }
    // A signature whose trusted comment was changed after signing.
    std::string sign_with_forged_comment(std::string_view data) const {
        const std::string sig = raw_sign(std::string(data));
        const std::string global = raw_sign(sig + "file:original");
        return b64("untrusted comment: x\n" + b64("Ed" + id_ + sig) + "\ntrusted comment: file:changed\n" + b64(global) +
                   "\n");
    }

private:
    std::string raw_sign(const std::string& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        std::size_t len = sizeof sig;
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), len);
    }

    EVP_PKEY* key_ = nullptr;
    std::string public_;
    std::string id_;
};

}  // namespace cli_test
