#pragma once
// A loopback HTTPS fake of the update server for the update check and the self-update tests:
// one certificate per test suite, trusted by the HTTP client, a fresh server and log capture
// per test, and no Flatpak marker in the environment (a Flatpak build never updates itself).

#include <memory>

#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/test_certificate.hpp"
#include "utils/fs_fixture.hpp"

namespace fakes {

class UpdateServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;  // drops the log capture

    std::shared_ptr<fs_fixture::LogCapture> logs;
    std::unique_ptr<FakeServer> server;
    ScopedEnv no_flatpak{"FLATPAK_ID", std::nullopt};

private:
    static inline fs_fixture::TempDir* cert_dir = nullptr;
    static inline TestCertificate* cert = nullptr;
};

}  // namespace fakes
