/*
 * Builds a P-256 key and a self-signed X.509 certificate in memory with OpenSSL, encodes both as
 * PEM and writes them to two files. The fields and extensions go in first and the signature last,
 * because it covers all of them. Key and certificate sit in smart pointers, so a throw part-way
 * still frees them.
 */
#include "fakes/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fakes {
namespace {

void fail(const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); }

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate. The "hash" key identifier is computed from its
    // public key, so the key must be set before the extensions.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("extension");
    // Appends a copy (-1 means at the end), so the local extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::string to_pem(auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || !write(bio.get())) fail("PEM");
    char* data = nullptr;
    // Points into the BIO's own buffer, so the text must be copied out before the BIO is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCertificate make_test_certificate(const std::filesystem::path& folder) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) fail("key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!cert) fail("certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Returns the signature's length, so 0 means failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signature");

    TestCertificate out;
    out.pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
    const std::string key_pem =
        to_pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
    std::filesystem::create_directories(folder);
    out.files.cert_path = (folder / "cert.pem").string();
    out.files.key_path = (folder / "key.pem").string();
    std::ofstream(out.files.cert_path, std::ios::binary) << out.pem;
    std::ofstream(out.files.key_path, std::ios::binary) << key_pem;
    return out;
}

}  // namespace fakes
