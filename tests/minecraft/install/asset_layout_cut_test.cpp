// The old versions' named layout in a profile's game folder ("resources", which is the
// player's folder too: their worlds and a sound of their own lie beside it), killed at each of
// its writes (support/crash_cut.hpp) and run again: every file of the index is whole at its
// name, the player's files are as they were, and nothing the cut run was writing stays behind.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "minecraft/downloads/mc_assets_download.hpp"
#include "support/crash_cut.hpp"
#include "utils/download_utils.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace asset_layout_cut {

namespace fs = std::filesystem;
using state_test::read_file;
using state_test::write_file;

constexpr int kObjects = 12;

fs::path store(const fs::path& root) { return root / "launcher" / "meta" / "assets"; }
fs::path game(const fs::path& root) { return root / "launcher" / "profiles" / "Old"; }
std::string content_of(int i) { return fmt::format("sound {} {}", i, std::string(4096 + i, static_cast<char>('a' + i))); }
std::string name_of(int i) { return fmt::format("sound/step/{}.ogg", i); }

// A "pre-1.6"-shaped index whose objects are in the store already: the run is the layout alone.
std::string index_text() {
    nlohmann::json objects = nlohmann::json::object();
    for (int i = 0; i < kObjects; ++i) {
        const std::string c = content_of(i);
        objects[name_of(i)] = {{"hash", utils::hash_utils::calculate_sha1_from_bytes(c)}, {"size", c.size()}};
    }
    return nlohmann::json{{"map_to_resources", true}, {"objects", objects}}.dump();
}

void lay_out(const fs::path& root) {
    for (int i = 0; i < kObjects; ++i) {
        const std::string c = content_of(i);
        const std::string hash = utils::hash_utils::calculate_sha1_from_bytes(c);
        write_file(store(root) / "objects" / hash.substr(0, 2) / hash, c);
    }
    write_file(store(root) / "indexes" / "pre-1.6.json", index_text());
    write_file(game(root) / "saves" / "World" / "level.dat", "the player's world");
    write_file(game(root) / "resources" / "own" / "theme.ogg", "the player's own sound");
    write_file(game(root) / "resources" / "sound" / "step" / ".notes.txt", "the player's notes");
}

std::optional<std::string> run_once(const fs::path& root) {
    const std::string text = index_text();
    minecraft::dto::AssetIndex ai;
    ai.id = "pre-1.6";
    ai.sha1 = utils::hash_utils::calculate_sha1_from_bytes(text);
    ai.size = static_cast<std::int64_t>(text.size());
    ai.url = "http://127.0.0.1:9/indexes/pre-1.6.json";  // in place already: never fetched
    minecraft::downloads::mc_assets_download::MinecraftAssetsDownloadService service(
        store(root), root / "no-default-game-folder", 2, std::make_shared<utils::download_utils::DownloadStats>(), nullptr);
    service.game_directory = game(root);
    auto laid = service.download_assets_with_progress(ai, base::Uuid::new_v4());
    // The layout flushes in the background; a run is over once that flush is.
    const bool flushed = utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60));
    if (!laid) return laid.error().message();
    if (!flushed) return "the layout's flush did not end";
    return std::nullopt;
}

std::vector<std::string> faults_of(const fs::path& root) {
    std::vector<std::string> faults;
    const fs::path res = game(root) / "resources";
    for (int i = 0; i < kObjects; ++i)
        if (read_file(res / name_of(i)) != content_of(i)) faults.push_back(name_of(i) + " is not whole");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(res, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().ends_with(".tmp")) faults.push_back("a temporary stays: " + it->path().string());
    if (read_file(res / "sound" / "step" / ".notes.txt") != "the player's notes") faults.push_back("the player's notes changed");
    return faults;
}

// Every entry below the game folder with its bytes, as the run leaves it.
std::string described(const fs::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(game(root), ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), game(root)).generic_string();
        lines.push_back(it->is_regular_file() ? rel + " = " + utils::hash_utils::calculate_sha1_from_bytes(read_file(it->path())) : rel + "/");
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

crash_cut::Operation layout_operation() {
    crash_cut::Operation op;
    op.name = "old-assets-layout";
    op.prepare = lay_out;
    op.start = [](const fs::path& root) { return crash_cut::Started{[root] { return run_once(root); }, [] {}}; };
    op.player_files = {"launcher/profiles/Old/saves", "launcher/profiles/Old/resources/own"};
    op.launcher_folders = {"launcher"};
    op.check = faults_of;
    op.outcome = described;
    return op;
}

TEST(AssetLayoutCut, Child) {
    if (!crash_cut::child_main(layout_operation())) GTEST_SKIP() << "runs only as a child of AssetLayoutCut";
}

TEST(AssetLayoutCut, EveryCutEndsWithTheLayoutWholeAndNothingOfTheCutRunLeft) {
    const auto report = crash_cut::run_cuts(layout_operation(), {.child_test = "AssetLayoutCut.Child"});
    EXPECT_GE(report.writes, 3u * kObjects) << "the layout's writes were not counted";
    std::size_t killed = 0;
    for (const auto& run : report.runs) killed += run.killed;
    EXPECT_GE(killed, report.runs.size() - 2) << "the cut points must cut";
}

}  // namespace asset_layout_cut
}  // namespace
