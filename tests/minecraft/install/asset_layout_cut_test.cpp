// The old versions' assets step into a profile's game folder ("resources", which is the
// player's folder too: their worlds, a sound of their own, and two sounds of the index they
// replaced, one with a file of another length, one with a file of the same length), killed at
// each of its writes (support/crash_cut.hpp), downloads of the store and the layout by name
// alike, the bytes of the files it placed lost as a power loss loses what was not flushed, and
// run again: the player's files are as they made them, every other file of the
// index is whole at its name, nothing the cut run was writing stays behind, and no marker of
// the step lies in the game's folder once the step has returned.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "fakes/scoped_env.hpp"
#include "minecraft/downloads/mc_assets_download.hpp"
#include "support/crash_cut.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace asset_layout_cut {

namespace fs = std::filesystem;
using state_test::read_file;
using state_test::write_file;

constexpr int kSounds = 12;
constexpr int kFetched = 4;  // the last sounds are not in the store yet: the step downloads them first
// The parent's fake of the object server, which the child uses too.
constexpr const char* kServerVariable = "TDX_TEST_LAYOUT_CUT_SERVER";

fs::path store(const fs::path& root) { return root / "launcher" / "meta" / "assets"; }
fs::path game(const fs::path& root) { return root / "launcher" / "profiles" / "Old"; }

struct Asset {
    std::string name;
    std::string content;
    bool stored;  // in the store before the run
    std::optional<std::string> players;  // what the player put at its name instead
    std::string hash() const { return utils::hash_utils::calculate_sha1_from_bytes(content); }
};

std::vector<Asset> assets() {
    std::vector<Asset> out;
    for (int i = 0; i < kSounds; ++i)
        out.push_back({fmt::format("sound/step/{}.ogg", i), fmt::format("sound {} {}", i, std::string(4096 + i, static_cast<char>('a' + i))),
                       i < kSounds - kFetched, std::nullopt});
    const std::string calm1 = "calm 1 " + std::string(5000, 'c');
    const std::string calm2 = "calm 2 " + std::string(6000, 'd');
    out.push_back({"music/calm1.ogg", calm1, true, "the player's own calm 1, of another length"});
    out.push_back({"music/calm2.ogg", calm2, true, std::string(calm2.size(), 'p')});  // the same length
    return out;
}

// A "pre-1.6"-shaped index.
std::string index_text() {
    nlohmann::json objects = nlohmann::json::object();
    for (const auto& a : assets()) objects[a.name] = {{"hash", a.hash()}, {"size", a.content.size()}};
    return nlohmann::json{{"map_to_resources", true}, {"objects", objects}}.dump();
}

void lay_out(const fs::path& root) {
    for (const auto& a : assets()) {
        if (a.stored) write_file(store(root) / "objects" / a.hash().substr(0, 2) / a.hash(), a.content);
        if (a.players) write_file(game(root) / "resources" / a.name, *a.players);
    }
    write_file(store(root) / "indexes" / "pre-1.6.json", index_text());
    write_file(game(root) / "saves" / "World" / "level.dat", "the player's world");
    write_file(game(root) / "resources" / "own" / "theme.ogg", "the player's own sound");
    write_file(game(root) / "resources" / "sound" / "step" / ".notes.txt", "the player's notes");
}

// The batch markers below `folder`.
std::vector<std::string> markers_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(".unflushed")) out.push_back(it->path().string());
    return out;
}

// The step as the install pipeline runs it: in the store's batch, flushed in the background
// after the step returned. The flushes wait until the step's folders are looked at, as a game
// started at once finds them.
std::optional<std::string> run_once(const fs::path& root) {
    const std::string text = index_text();
    minecraft::dto::AssetIndex ai;
    ai.id = "pre-1.6";
    ai.sha1 = utils::hash_utils::calculate_sha1_from_bytes(text);
    ai.size = static_cast<std::int64_t>(text.size());
    ai.url = "http://127.0.0.1:9/indexes/pre-1.6.json";  // in place already: never fetched
    if (const char* server = std::getenv(kServerVariable)) utils::Endpoints::set("mojang_resources", std::string(server) + "/resources");
    auto batch = utils::download_utils::DownloadBatch::open(store(root));
    if (!batch) return batch.error().message();
    minecraft::downloads::mc_assets_download::MinecraftAssetsDownloadService service(
        store(root), root / "no-default-game-folder", 2, std::make_shared<utils::download_utils::DownloadStats>(), nullptr);
    service.batch = *batch;
    service.game_directory = game(root);
    utils::download_utils::testing::hold_background_commits(true);
    auto laid = service.download_assets_with_progress(ai, base::Uuid::new_v4());
    utils::download_utils::DownloadBatch::commit_in_background(*batch);
    const auto left = markers_below(game(root) / "resources");
    utils::download_utils::testing::hold_background_commits(false);
    // A run is over once its flushes are.
    const bool flushed = utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60));
    if (!laid) return laid.error().message();
    if (!left.empty()) return "a marker lies in the game's folder as the step returns: " + left.front();
    if (!flushed) return "the step's flush did not end";
    return std::nullopt;
}

std::vector<std::string> faults_of(const fs::path& root) {
    std::vector<std::string> faults;
    const fs::path res = game(root) / "resources";
    for (const auto& a : assets()) {
        if (a.players && read_file(res / a.name) != *a.players) faults.push_back("the player's " + a.name + " changed");
        if (!a.players && read_file(res / a.name) != a.content) faults.push_back(a.name + " is not whole");
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(res, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().ends_with(".tmp")) faults.push_back("a temporary stays: " + it->path().string());
    if (read_file(res / "sound" / "step" / ".notes.txt") != "the player's notes") faults.push_back("the player's notes changed");
    for (const auto& marker : markers_below(root / "launcher")) faults.push_back("a marker stays: " + marker);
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

// A power loss at the cut: while the layout's marker of the game folder is there (its flush has
// not ended), every file the cut run placed in the game's folder may have kept its new name but
// lost its bytes. Each becomes zeros of its length (the player's own files were never the run's
// to write): the retry must know them from the marker's names and put them right.
void lose_unflushed(const fs::path& root) {
    const fs::path res = game(root) / "resources";
    const fs::path markers = minecraft::downloads::mc_assets_download::layout_marker_folder(
        minecraft::downloads::mc_assets_download::NamedLayout::Resources, store(root), res);
    if (markers_below(markers).empty()) return;
    for (const auto& a : assets()) {
        std::error_code ec;
        if (a.players || !fs::is_regular_file(fs::symlink_status(res / a.name, ec))) continue;
        write_file(res / a.name, std::string(fs::file_size(res / a.name), '\0'));
    }
}

crash_cut::Operation layout_operation() {
    crash_cut::Operation op;
    op.name = "old-assets-layout";
    op.prepare = lay_out;
    op.start = [](const fs::path& root) { return crash_cut::Started{[root] { return run_once(root); }, [] {}}; };
    op.player_files = {"launcher/profiles/Old/saves", "launcher/profiles/Old/resources/own",
                       "launcher/profiles/Old/resources/music"};
    op.launcher_folders = {"launcher"};
    op.lose_unflushed = lose_unflushed;
    op.check = faults_of;
    op.outcome = described;
    return op;
}

TEST(AssetLayoutCut, Child) {
    if (!crash_cut::child_main(layout_operation())) GTEST_SKIP() << "runs only as a child of AssetLayoutCut";
}

TEST(AssetLayoutCut, EveryCutLeavesThePlayersFilesAsTheyMadeThemAndEveryOtherNameWhole) {
    fakes::FakeServer server;
    for (const auto& a : assets())
        if (!a.stored) server.route("GET", "/resources/" + a.hash().substr(0, 2) + "/" + a.hash(), fakes::Response::bytes(a.content));
    const fakes::ScopedEnv to_server(kServerVariable, server.base_url());
    const auto report = crash_cut::run_cuts(layout_operation(), {.child_test = "AssetLayoutCut.Child", .cuts = 40});
    utils::Endpoints::reset();
    EXPECT_GE(report.writes, 3u * (kSounds + kFetched)) << "the step's writes were not counted";
    std::size_t killed = 0;
    for (const auto& run : report.runs) killed += run.killed;
    EXPECT_GE(killed + 2, report.runs.size()) << "the cut points must cut";
    EXPECT_GE(server.request_count(), static_cast<std::size_t>(kFetched)) << "the step downloaded nothing";
}

}  // namespace asset_layout_cut
}  // namespace
