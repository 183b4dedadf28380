// Many small files downloaded at 10 in parallel, several rounds, against the loopback fake:
// afterwards every file on disk must hold exactly the bytes its hash names. This is the
// test that parallel downloads never put other bytes in place than those they verified.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "minecraft/downloads/mc_assets_download.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;
namespace du = utils::download_utils;

namespace {

TEST(DownloadStress, ManySmallObjectsAtTenInParallelAreWholeOnDisk) {
    constexpr int kObjects = 2000;
    constexpr int kRounds = 3;
    fakes::FakeServer server;
    install_fixture::GameFixture game(server, kObjects);
    game.use_endpoints();
    game.serve();
    struct Reset {
        ~Reset() { utils::Endpoints::reset(); }
    } reset;
    // The bytes are what is tested, not the disk: a memory file system when there is one.
    const fs_fixture::TempDir dir(fs_fixture::memory_temp_base());

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const fs::path assets = dir / fmt::format("round{}", round) / "assets";
        auto stats = std::make_shared<du::DownloadStats>();
        auto batch = du::DownloadBatch::open(assets);
        ASSERT_TRUE(batch.has_value());
        minecraft::downloads::mc_assets_download::MinecraftAssetsDownloadService service(
            assets, dir / "no-home" / ".minecraft", 10, stats, nullptr);
        service.batch = *batch;
        auto r = service.download_assets_with_progress(game.meta.asset_index, base::Uuid{});
        ASSERT_TRUE(r.has_value()) << r.error().message();
        ASSERT_TRUE((*batch)->commit().has_value());
        EXPECT_EQ(stats->downloaded, static_cast<std::uint64_t>(kObjects));

        int whole = 0;
        for (const auto& [hash, content] : game.objects) {
            const fs::path object = assets / "objects" / hash.substr(0, 2) / hash;
            auto on_disk = utils::hash_utils::hash_file_blocking(object, utils::hash_utils::Algorithm::Sha1);
            ASSERT_TRUE(on_disk.has_value()) << object;
            EXPECT_EQ(*on_disk, hash) << object;
            whole += *on_disk == hash;
        }
        EXPECT_EQ(whole, kObjects);
    }
}

}  // namespace
