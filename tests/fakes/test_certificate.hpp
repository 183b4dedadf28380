#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made by the test itself, for
// loopback HTTPS fakes. The client trusts it as an extra CA
// (utils::http_client::HttpClient::add_trusted_ca_pem(cert.pem)).

#include <filesystem>
#include <string>

#include "fakes/fake_server.hpp"

namespace fakes {

struct TestCertificate {
    TlsFiles files;   // cert.pem and key.pem in the folder given
    std::string pem;  // the certificate as PEM text
};

// Makes a fresh P-256 key and a certificate valid from a day ago for a year. Throws on failure.
TestCertificate make_test_certificate(const std::filesystem::path& folder);

}  // namespace fakes
