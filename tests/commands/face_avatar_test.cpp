// Face avatars: the pixels of the rendered face (crop, hat layer, nearest-neighbour scaling in
// single precision) on skins made here, and the face cache of a whole launcher State against
// the services' fake: file names, freshness by modification time, background refreshes and
// the refusal of bad ids and sizes before any file or request.

#include <array>
#include <cctype>

#include <gtest/gtest.h>

#include "commands/face_avatar.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "commands/skin_world.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/png_bytes.hpp"
#include "test_paths.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"

namespace {

namespace fs = std::filesystem;
namespace skin = commands::minecraft_command;
namespace image = utils::image_preview;
using Rgba = std::array<int, 4>;

// A skin whose face pixel (x, y) is (20 * x, 20 * y, 7, 255), with an empty hat layer but for
// three pixels of row 0: alpha 255 at x = 0, 128 at x = 1 (over the face colour
// (10, 200, 30)), 0 at x = 2.
image::Image face_skin(std::uint32_t width, std::uint32_t height) {
    image::Image img{width, height, 4, image::Layout::Rgba8, std::string(std::size_t{width} * height * 4, '\0')};
    auto set = [&](std::uint32_t x, std::uint32_t y, Rgba c) {
        if (x >= width || y >= height) return;
        for (int i = 0; i < 4; ++i) img.pixels[(std::size_t{y} * width + x) * 4 + i] = static_cast<char>(c[i]);
    };
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) set(8 + x, 8 + y, {static_cast<int>(20 * x), static_cast<int>(20 * y), 7, 255});
    set(9, 8, {10, 200, 30, 255});
    set(40, 8, {1, 2, 3, 255});
    set(41, 8, {250, 100, 0, 128});
    set(42, 8, {99, 99, 99, 0});
    return img;
}

std::string skin_base64(std::uint32_t width = 64, std::uint32_t height = 64) {
    return utils::hash_utils::base64_encode(*image::encode_png(face_skin(width, height)));
}

// The face pixel (x, y) of face_skin as rendered with or without its hat.
Rgba expected_face(int x, int y, bool overlay) {
    if (y == 0 && x == 0 && overlay) return {1, 2, 3, 255};
    // Single precision: the blend's alpha comes out just below 1.
    if (y == 0 && x == 1) return overlay ? Rgba{130, 149, 14, 254} : Rgba{10, 200, 30, 255};
    return {20 * x, 20 * y, 7, 255};
}

struct Avatar {
    image::Image img;
    Rgba at(std::uint32_t x, std::uint32_t y) const {
        Rgba out{};
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char>(img.pixels[(std::size_t{y} * img.width + x) * 4 + i]);
        return out;
    }
};

Avatar read_avatar(const fs::path& file) {
    auto decoded = image::decode(fs_fixture::read_file(file), file.string());
    EXPECT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->channels, 4);
    return {*decoded};
}

TEST(FaceAvatar, TheFaceIsCroppedCompositedAndScaledInSinglePrecision) {
    fs_fixture::TempDir dir;
    const std::string skin64 = skin_base64();
    // Sizes up to 8 give the face itself.
    for (const std::uint32_t size : {0u, 1u, 8u}) {
        for (const bool overlay : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (overlay ? " with hat" : " without hat"));
            const fs::path file = dir / "deep" / "folder" / "face.png";
            ASSERT_TRUE(skin::write_face_avatar(file, skin64, overlay, size));
            const auto avatar = read_avatar(file);
            ASSERT_EQ(avatar.img.width, 8u);
            ASSERT_EQ(avatar.img.height, 8u);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) ASSERT_EQ(avatar.at(x, y), expected_face(x, y, overlay)) << x << "," << y;
        }
    }
    // Nearest-neighbour columns (rows alike).
    struct Case {
        std::uint32_t size;
        std::vector<int> columns;             // the face column of each target column (empty: not checked)
        std::pair<std::uint32_t, int> probe;  // a target column and row -> the face column and row
    };
    const std::vector<Case> cases = {
        {12, {0, 1, 1, 2, 3, 3, 4, 5, 5, 6, 7, 7}, {11, 7}},
        {41, {}, {20, 3}},  // (20 + 0.5) * (8 / 41) is just below 4 in single precision
        {64, {}, {63, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path file = dir / ("face" + std::to_string(c.size) + ".png");
        ASSERT_TRUE(skin::write_face_avatar(file, skin64, false, c.size));
        const auto avatar = read_avatar(file);
        ASSERT_EQ(avatar.img.width, c.size);
        ASSERT_EQ(avatar.img.height, c.size);
        for (std::size_t y = 0; y < c.columns.size(); ++y)
            for (std::size_t x = 0; x < c.columns.size(); ++x)
                EXPECT_EQ(avatar.at(x, y), expected_face(c.columns[x], c.columns[y], false)) << x << "," << y;
        EXPECT_EQ(avatar.at(c.probe.first, c.probe.first), expected_face(c.probe.second, c.probe.second, false));
    }
    if (::testing::Test::HasFailure()) return;
    // Every 8x8 block of a 64 picture is one face pixel.
    const auto big = read_avatar(dir / "face64.png");
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) ASSERT_EQ(big.at(x, y), expected_face(x / 8, y / 8, false)) << x << "," << y;
}

TEST(FaceAvatar, OldSkinsRenderAndPicturesTooSmallOrBrokenFailWithoutAFile) {
    fs_fixture::TempDir dir;
    ASSERT_TRUE(skin::write_face_avatar(dir / "legacy.png", skin_base64(64, 32), true, 16));
    EXPECT_EQ(read_avatar(dir / "legacy.png").at(0, 0), expected_face(0, 0, true));

    const auto fail = [&](const std::string& base64) {
        auto r = skin::write_face_avatar(dir / "bad.png", base64, true, 64);
        return r ? std::string("(no error)") : r.error().message();
    };
    // Only a skin's sizes are decoded at all; the header decides.
    const std::string not_a_skin = "Other error: Failed to decode skin PNG: Invalid Input: Not a skin picture ";
    EXPECT_EQ(fail(skin_base64(32, 32)), not_a_skin + "(32x32 pixels; a skin is 64x64 or 64x32, or 2, 4 or 8 times that): skin");
    EXPECT_EQ(fail(skin_base64(47, 64)), not_a_skin + "(47x64 pixels; a skin is 64x64 or 64x32, or 2, 4 or 8 times that): skin");
    EXPECT_EQ(fail("iVBORw0KGgo").rfind("Other error: Failed to decode skin base64: ", 0), 0u);
    EXPECT_EQ(fail(utils::hash_utils::base64_encode("not a picture")).rfind("Other error: Failed to decode skin PNG: ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
}

// A State whose players wear skins made here.
class FaceWorld : public skin_test::SkinWorld {
public:
    FaceWorld() {
        wear(skin_test::kOther, "Alex", "/texture/alex", *image::encode_png(face_skin(64, 64)));
        mojang.clear_requests();
    }
    Result<nlohmann::json> face(const std::string& uuid, std::optional<std::uint32_t> size = std::nullopt) {
        nlohmann::json args{{"uuid", uuid}};
        if (size) args["size"] = *size;
        return skin::get_face_avatar(args);
    }
    std::size_t profile_fetches() const {
        return mojang.requests_to(std::string("/session/minecraft/profile/") + utils::mc_utils::normalize_uuid(skin_test::kOther))
            .size();
    }
};

// A texture of a skin's size whose data inflates to 1.9 GB of zeros, as the session service
// hands it out: refused without the memory, and no face is written. Real skins, plain and
// interlaced, still give the same face.
TEST(FaceAvatar, ADataBombIsRefusedWithoutItsMemoryAndRealSkinsStillRender) {
    FaceWorld w;
    w.wear(skin_test::kOther, "Alex", "/texture/bomb", png_bytes::data_bomb(1900));
    const std::string plain = utils::mc_utils::normalize_uuid(skin_test::kOther);
    const peak_memory::Growth growth;
    auto face = w.face(plain);
    EXPECT_LT(growth.kib(), 50 * 1024);
    ASSERT_FALSE(face);
    EXPECT_NE(face.error().message().find("a damaged picture: its data unpacks to more than the 16448 bytes its 64x64 pixels take"),
              std::string::npos)
        << face.error().message();
    EXPECT_FALSE(fs::exists(w.root / "game" / "face_cache" / (plain + "_64_true.png")));

    const fs::path pictures = fs::path(TDX_TEST_FIXTURES) / "pictures";
    for (const char* name : {"skin.png", "skin-interlaced.png"}) {
        const fs::path file = w.root / name;
        auto drawn = skin::write_face_avatar(file, utils::hash_utils::base64_encode(fs_fixture::read_file(pictures / name)), true, 16);
        ASSERT_TRUE(drawn) << name << ": " << drawn.error().message();
    }
    EXPECT_EQ(read_avatar(w.root / "skin.png").img.pixels, read_avatar(w.root / "skin-interlaced.png").img.pixels);
}

TEST(FaceAvatar, OtherPlayersFacesAreServedFromTheCacheAndRefreshedOnceADayOld) {
    FaceWorld w;
    const std::string plain = utils::mc_utils::normalize_uuid(skin_test::kOther);
    const fs::path file = w.root / "game" / "face_cache" / (plain + "_64_true.png");
    std::string upper = skin_test::kOther;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto first = w.face(upper);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->get<std::string>(), file.string());
    EXPECT_EQ(read_avatar(file).at(0, 0), expected_face(0, 0, true));
    EXPECT_EQ(w.profile_fetches(), 1u);

    struct Case {
        const char* name;
        std::chrono::seconds age;  // negative: in the future
        bool refreshed;
    };
    const std::vector<Case> cases = {
        {"86,399 s old", std::chrono::seconds(86'399), false},
        {"86,400 s old", std::chrono::seconds(86'400), true},
        {"dated in the future", std::chrono::seconds(-60), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.mojang.clear_requests();
        ASSERT_TRUE(fs_fixture::set_mtime(file, skin_test::kNow - c.age));
        auto again = w.face(plain);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(again->get<std::string>(), file.string());
        skin::background_tasks().wait_idle();
        EXPECT_EQ(w.profile_fetches(), c.refreshed ? 1u : 0u);
    }
}

TEST(FaceAvatar, AStaleFaceAskedForAgainWhileItsRedrawIsPendingIsRedrawnOnce) {
    FaceWorld w;
    const std::string plain = utils::mc_utils::normalize_uuid(skin_test::kOther);
    const fs::path file = w.root / "game" / "face_cache" / (plain + "_64_true.png");
    ASSERT_TRUE(w.face(plain));
    // The redraw's profile request waits at the gate, so the redraw stays pending.
    auto gate = w.mojang.gate();
    w.mojang.route("GET", "/session/minecraft/profile/" + plain,
                   fakes::Response::json(skin_test::profile_json(plain, "Alex", w.mojang.url("/texture/alex"))).held_by(gate));
    w.mojang.clear_requests();
    ASSERT_TRUE(fs_fixture::set_mtime(file, skin_test::kNow - std::chrono::hours(48)));

    for (int i = 0; i < 20; ++i) {
        auto again = w.face(i % 2 ? plain : std::string(skin_test::kOther));
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(again->get<std::string>(), file.string());
    }
    ASSERT_TRUE(gate->wait_arrivals(1));
    EXPECT_EQ(skin::background_tasks().running(), 1u);
    gate->open();
    skin::background_tasks().wait_idle();
    EXPECT_EQ(w.profile_fetches(), 1u);
    EXPECT_EQ(read_avatar(file).at(0, 0), expected_face(0, 0, true));

    // Once the redraw has ended, a stale face is redrawn again.
    ASSERT_TRUE(fs_fixture::set_mtime(file, skin_test::kNow - std::chrono::hours(48)));
    ASSERT_TRUE(w.face(plain));
    skin::background_tasks().wait_idle();
    EXPECT_EQ(w.profile_fetches(), 2u);
}

TEST(FaceAvatar, ManyStaleFacesAreRedrawnFourAtATimeAndAllOfThem) {
    FaceWorld w;
    auto gate = w.mojang.gate();
    std::vector<std::string> players;
    std::vector<fs::path> files;
    for (int i = 0; i < 7; ++i) players.push_back(fmt::format("1a2b3c4d1a2b4c3d8e9f0a1b2c3d{:04x}", i));
    // Stale faces drawn without the hat; their redraw puts it on.
    for (const auto& player : players) {
        const fs::path file = w.root / "game" / "face_cache" / (player + "_64_true.png");
        ASSERT_TRUE(skin::write_face_avatar(file, skin_base64(), false, 64));
        ASSERT_TRUE(fs_fixture::set_mtime(file, skin_test::kNow - std::chrono::hours(48)));
        w.mojang.route("GET", "/session/minecraft/profile/" + player,
                       fakes::Response::json(skin_test::profile_json(player, "Alex", w.mojang.url("/texture/alex"))).held_by(gate));
        files.push_back(file);
    }
    w.mojang.clear_requests();

    for (const auto& player : players) ASSERT_TRUE(w.face(player));
    // Four redrawers, each held at the gate by its first face; the other three faces wait.
    ASSERT_TRUE(gate->wait_arrivals(4));
    EXPECT_EQ(skin::background_tasks().running(), 4u);
    gate->open();
    skin::background_tasks().wait_idle();
    for (std::size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE(players[i]);
        EXPECT_EQ(w.mojang.requests_to("/session/minecraft/profile/" + players[i]).size(), 1u);
        EXPECT_EQ(read_avatar(files[i]).at(0, 0), expected_face(0, 0, true));
    }
}

TEST(FaceAvatar, TheActivePlayersAppliedSkinNamesItsFile) {
    FaceWorld w;
    const std::string plain = utils::mc_utils::normalize_uuid(skin_test::kPlayer);
    const auto name_for = [&](const std::string& base64) {
        return plain + "_" + utils::hash_utils::calculate_sha1_from_bytes(base64).substr(0, 8) + "_64_true.png";
    };
    const std::string first_skin = skin_base64();
    skin::update_active_skin(skin_test::kPlayer, first_skin, "classic", "applied");
    auto first = w.face(skin_test::kPlayer);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(fs::path(first->get<std::string>()).filename(), name_for(first_skin));

    const std::string next_skin = skin_base64(64, 32);
    skin::update_active_skin(skin_test::kPlayer, next_skin, "classic", "applied");
    auto next = w.face(skin_test::kPlayer);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(fs::path(next->get<std::string>()).filename(), name_for(next_skin));
    EXPECT_TRUE(fs::exists(first->get<std::string>()));
    EXPECT_EQ(w.mojang.request_count(), 0u);  // the recorded pictures were enough
}

TEST(FaceAvatar, BadIdsAndSizesAreRefusedBeforeAnyFileOrRequest) {
    FaceWorld w;
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"../../x", "Invalid Input: Invalid player UUID: ../../x"},
        {std::string(31, 'a'), "Invalid Input: Invalid player UUID: " + std::string(31, 'a')},
        {std::string(32, 'g'), "Invalid Input: Invalid player UUID: " + std::string(32, 'g')},
    };
    for (const auto& [uuid, text] : refused) {
        const auto r = w.face(uuid);
        EXPECT_EQ(r ? std::string("(no error)") : r.error().message(), text);
    }
    const auto too_big = w.face(skin_test::kOther, 1025);
    EXPECT_EQ(too_big ? std::string("(no error)") : too_big.error().message(),
              "Invalid Input: Face avatar size too large: 1025 (at most 1024)");
    EXPECT_FALSE(fs::exists(w.root / "game" / "face_cache"));
    EXPECT_EQ(w.mojang.request_count(), 0u);

    const auto largest = w.face(skin_test::kOther, 1024);
    ASSERT_TRUE(largest) << largest.error().message();
    EXPECT_EQ(read_avatar(largest->get<std::string>()).img.width, 1024u);
}

}  // namespace
