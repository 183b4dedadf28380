// The logging configuration of a version JSON whose SHA-1 is empty: there is no hash to check.
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "minecraft/downloads/logging_config_download.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"

namespace fs = std::filesystem;
namespace dl = minecraft::downloads;

namespace {

// The service writes into its own folder under a temporary directory, while the fixture's server
// supplies the file named in the metadata.
TEST(LoggingConfiguration, AnEmptySha1MeansNoHashToCheck) {
    state_test::TempDir dir;
    fakes::FakeServer server;
    install_fixture::GameFixture game{server, 1};
    game.use_endpoints();
    game.serve();
    dl::logging_config_download::MinecraftLoggingDownloadService s(dir.path() / "log_configs");
    auto client = game.meta.logging->client;
    // Only this copy loses its hash; the fixture's metadata keeps its own.
    client.file.sha1.clear();
    auto path = s.download_logging_config(client);
    // Reset before the ASSERT, which leaves the test at once when it fails and would skip a reset
    // placed below it.
    utils::Endpoints::reset();
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(state_test::read_file(dir.path() / "log_configs" / "client-1.12.xml"), game.log_config);
    EXPECT_NE(state_test::read_file(*path).find(std::string(dl::logging_config_download::kPatternLayout)), std::string::npos);
}

}  // namespace
