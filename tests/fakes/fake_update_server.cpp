/*
 * Lets the HTTP client trust one certificate for the whole suite, and starts a new HTTPS server
 * with that certificate for each test.
 */
#include "fakes/fake_update_server.hpp"

#include "utils/http_client.hpp"

namespace fakes {

void UpdateServerTest::SetUpTestSuite() {
    cert_dir = new fs_fixture::TempDir();
    cert = new TestCertificate(make_test_certificate(cert_dir->path()));
    utils::http_client::HttpClient::add_trusted_ca_pem(cert->pem);
}

void UpdateServerTest::TearDownTestSuite() {
    delete cert;
    delete cert_dir;
    cert = nullptr;
    cert_dir = nullptr;
}

void UpdateServerTest::SetUp() {
    logs = fs_fixture::LogCapture::install();
    server = std::make_unique<FakeServer>(cert->files);
}

// Takes the logger off; the server itself stops when the fixture object is destroyed.
void UpdateServerTest::TearDown() { tandel_logging::set_logger(nullptr); }

}  // namespace fakes
