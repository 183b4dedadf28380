// The skin commands of a whole launcher State against fakes of the Mojang and Minecraft
// services and of the maker's API (production and staging): the library commands, upload,
// apply and reset of the worn skin, the applied skin per player, the reconcile and the
// announce. Accounts come from a seeded "accounts.json"; times from a manual clock.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>
#include <zlib.h>

#include "commands/command_args.hpp"
#include "commands/minecraft_auth_command.hpp"
#include "commands/face_avatar.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "commands/skin_world.hpp"
#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/recording_sink.hpp"
#include "state/accounts/active_skin_state.hpp"
#include "state/accounts/skin_state.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace skin = commands::minecraft_command;
using nlohmann::json;
using state_test::read_file;
using state_test::write_file;

// Goes through commands::answer_text and parses that text back, so the tests compare the
// serialized answer and not the json held in the Result. It dereferences the Result unchecked, so
// call it only on one that holds a value.
json skin_answer(const Result<json>& r) { return json::parse(commands::answer_text(*r)); }

// The error text the page shows.
std::string skin_error_text(const Result<json>& r) { return r ? std::string("(no error)") : r.error().message(); }

// A time zone ten hours east of UTC for the scope.
class ZoneEast {
public:
    // POSIX counts the offset in TZ as hours west of UTC, so "XYZ-10" means UTC+10. tzset makes
    // the C library take up the new value.
    ZoneEast() {
        // The old value is copied into a string, because the pointer from getenv may go stale once
        // setenv changes the variable.
        if (const char* tz = std::getenv("TZ")) old_ = tz;
        ::setenv("TZ", "XYZ-10", 1);
        ::tzset();
    }
    ~ZoneEast() {
        // An unset TZ has to be unset again, since an empty one is not the same to the C library.
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> old_;
};

// All steps share one world and one library file, so the counts at the end depend on which of the
// earlier adds were accepted.
TEST(SkinCommands, TheLibraryCommandsCheckVariantsAndNameSkinsFromTheirSources) {
    skin_test::SkinWorld w;
    const fs::path file = w.root / "minecraft_skins.json";
    const std::string invalid = "Other error: Invalid skin variant. Must be 'classic' or 'slim'";
    // The variant is matched with its case: "Slim" is refused although "slim" is valid. The update
    // is refused for the variant before its unknown id "x" matters; with a valid variant an
    // unknown id answers null, as further down.
    EXPECT_EQ(skin_error_text(skin::add_skin({{"name", "a"}, {"base64Data", "AA=="}, {"variant", "Slim"}})), invalid);
    EXPECT_EQ(skin_error_text(skin::update_skin_properties({{"id", "x"}, {"name", "a"}, {"variant", "Slim"}})), invalid);
    EXPECT_EQ(read_file(file), "{\n  \"skins\": []\n}");

    const std::string skin64 = utils::hash_utils::base64_encode(skin_test::kSkinPng);
    // add_skin takes an empty name as it is. add_skin_locally differs: it looks for a name in the
    // source and fails if there is none.
    auto added = skin::add_skin({{"name", ""}, {"base64Data", skin64}, {"variant", "slim"}});
    ASSERT_TRUE(added) << added.error().message();
    const std::string text = commands::answer_text(*added);
    const auto id = skin_answer(added)["id"].get<std::string>();
    // Compared as raw text, so the order of the keys and the null-free shape are fixed too. The id
    // is not known beforehand and is therefore taken from the answer itself.
    EXPECT_EQ(text, R"({"id":")" + id + R"(","name":"","base64_data":")" + skin64 +
                        R"(","variant":"slim","description":"","added_at":"2024-05-01T20:30:00Z"})");
    ASSERT_TRUE(base::Uuid::parse(id));
    // A lookup returns the same object that the add answered. An unknown id is a success holding
    // null, not an error.
    EXPECT_EQ(skin_answer(skin::get_skin_by_id({{"id", id}})), skin_answer(added));
    EXPECT_TRUE(skin_answer(skin::get_skin_by_id({{"id", "nope"}})).is_null());

    // An update of an unknown id also answers null, and the file must stay the same byte for byte.
    const std::string before = read_file(file);
    EXPECT_TRUE(skin_answer(skin::update_skin_properties({{"id", "nope"}, {"name", "n"}, {"variant", "slim"}})).is_null());
    EXPECT_EQ(read_file(file), before);

    // Names from the sources, and the UTC date of creation as description.
    write_file(w.root / "green.old.png", skin_test::kSkinPng);
    // With an empty target name the file name is used without its last extension, so
    // "green.old.png" becomes "green.old". The payload has no description key here, which is what
    // brings in the dated default.
    const auto from_file = skin::add_skin_locally({{"payload",
                                                    {{"source", {{"type", "FilePath"}, {"details", {{"path", (w.root / "green.old.png").string()}}}}},
                                                     {"target_skin_name", ""},
                                                     {"target_skin_variant", "classic"}}}});
    ASSERT_TRUE(from_file) << from_file.error().message();
    EXPECT_EQ(skin_answer(from_file)["name"], "green.old");
    EXPECT_EQ(skin_answer(from_file)["description"], "Added on 2024-05-01");
    EXPECT_EQ(skin_answer(from_file)["base64_data"], utils::hash_utils::base64_encode(skin_test::kSkinPng));

    // The pictures lie on the loopback fake, which address fetches may reach only in tests.
    utils::Endpoints::set_loopback_fetches_allowed(true);
    // The description is given but empty, and it stays empty; the dated text stands in only where
    // the key is left out.
    const auto from_player = skin::add_skin_locally(
        {{"payload", {{"source", {{"type", "Profile"}, {"details", {{"query", "Steve"}}}}}, {"target_skin_name", ""},
                      {"target_skin_variant", "classic"}, {"description", ""}}}});
    ASSERT_TRUE(from_player) << from_player.error().message();
    EXPECT_EQ(skin_answer(from_player)["name"], "Steve");
    EXPECT_EQ(skin_answer(from_player)["variant"], "classic");  // the target's, not the textures' model
    EXPECT_EQ(skin_answer(from_player)["description"], "");

    const std::string empty_name =
        "Invalid Input: Skin name cannot be empty. Please provide a name or ensure the source can provide one (e.g., "
        "profile name, filename).";
    // A URL source offers no name, although this address ends in "current". The picture is fetched
    // all the same before the empty name is refused, which is why the request count below includes
    // it.
    const auto from_url = skin::add_skin_locally(
        {{"payload", {{"source", {{"type", "Url"}, {"details", {{"url", w.mojang.url("/texture/current")}}}}},
                      {"target_skin_name", ""}, {"target_skin_variant", "slim"}}}});
    utils::Endpoints::set_loopback_fetches_allowed(false);
    EXPECT_EQ(skin_error_text(from_url), empty_name);
    // The start-up reconcile, the player's picture, then this one.
    EXPECT_EQ(w.mojang.requests_to("/texture/current").size(), 3u);
    // A Base64 source has no name to offer either, so it ends in the same error as the URL.
    EXPECT_EQ(skin_error_text(skin::add_skin_locally(
                  {{"payload", {{"source", {{"type", "Base64"}, {"details", {{"base64_content", skin64}}}}},
                                {"target_skin_name", ""}, {"target_skin_variant", "slim"}}}})),
              empty_name);
    // A target name is given here, so the error can come only from the player lookup and not from
    // the name check.
    EXPECT_EQ(skin_error_text(skin::add_skin_locally(
                  {{"payload", {{"source", {{"type", "Profile"}, {"details", {{"query", "Nobody"}}}}},
                                {"target_skin_name", "named"}, {"target_skin_variant", "slim"}}}})),
              "Other error: Failed to find player by name 'Nobody': Player not found");
    // Resolves a source to its base64 text without storing it: the library count that follows does
    // not include this picture.
    EXPECT_EQ(skin_answer(skin::get_base64_from_skin_source_command(
                  {{"source", {{"type", "Base64"}, {"details", {{"base64_content", skin64}}}}}})),
              skin64);

    // The three are the unnamed skin, "green.old" and "Steve". The refused adds left nothing
    // behind.
    EXPECT_EQ(skin_answer(skin::get_all_skins({})).size(), 3u);
    // The answer tells whether a skin was removed, so a repeated removal gives false and no error.
    EXPECT_EQ(skin_answer(skin::remove_skin({{"id", id}})), true);
    EXPECT_EQ(skin_answer(skin::remove_skin({{"id", id}})), false);
    // A second manager loads the same file, which shows that the removal reached the disk and not
    // just the memory of the first one.
    state::SkinManager reread(file);
    ASSERT_TRUE(reread.on_state_ready(nullptr));
    EXPECT_EQ(reread.get_all_skins().size(), 2u);
}

// A PNG whose header declares `width` x `height` pixels of `depth` bits per channel (RGBA), with
// the whole picture's zero rows behind it: some hundred kilobytes that decode to hundreds of
// megabytes.
std::string png_bomb(std::uint32_t width, std::uint32_t height, std::uint8_t depth) {
    // PNG stores its integers with the highest byte first. A width of 8000 is 0x1F40 and becomes
    // the bytes 00 00 1F 40.
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The length field counts the data alone, while the CRC covers the type and the data. Mixing
    // the two up would give a broken PNG that is refused for the wrong reason.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        return be32(static_cast<std::uint32_t>(data.size())) + body +
               be32(static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    // One filter byte, then four channels per pixel. 8000 pixels at 8 bits give 1 + 8000 * 4 * 8 /
    // 8 = 32001 bytes a row, and 8000 rows give about 256 MB. 4000 pixels at 16 bits give the same
    // row, and 4000 rows give about 128 MB.
    const std::size_t row = 1 + std::size_t{width} * 4 * depth / 8;
    const std::string zeros(row, '\0');
    // The zeroed struct makes zlib use its own allocator. Level 1 is the fastest, and rows of
    // zeros shrink well even so.
    z_stream z{};
    deflateInit(&z, 1);
    std::string idat;
    char out[1 << 16];
    for (std::uint32_t y = 0; y < height; ++y) {
        // The same row is fed again for each line, so the raw picture never lies in memory as a
        // whole. The const_cast is there for zlib's non-const next_in; deflate only reads the
        // input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        // Z_FINISH goes with the last row alone. It closes the stream, and no more input may
        // follow it.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means that deflate may hold more, so it is called
        // again. Once space is left over, the row is used up, or on the last row the stream has
        // ended.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof(out);
            deflate(&z, flush);
            idat.append(out, sizeof(out) - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // After the size come the bit depth, colour type 6 (RGBA), and zeros for compression, filter
    // and no interlacing, 13 bytes in all.
    const std::string ihdr = be32(width) + be32(height) + std::string{static_cast<char>(depth), 6, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

// Sends four unfit pictures through the five ways into the launcher. Each way must answer
// InvalidInput, use little memory, store nothing and send nothing to the skin service.
TEST(SkinCommands, PicturesThatAreNoSkinAreRefusedBeforeDecoding) {
    skin_test::SkinWorld w;
    struct Picture {
        const char* name;
        std::string bytes;
    };
    // The bombs declare far too many pixels, the third is a small picture one pixel too wide, and
    // the last one has nothing valid after its signature. Together they cover the checks of size,
    // shape and header.
    const Picture pictures[] = {
        {"an 8000x8000 bomb", png_bomb(8000, 8000, 8)},
        {"a 16-bit 4000x4000 bomb", png_bomb(4000, 4000, 16)},
        {"a 65x64 picture", skin_test::skin_png(0x10, 65, 64)},
        {"text with a PNG signature", std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture"},
    };
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    const commands::CommandContext context{"upload_skin", "main", app.get()};
    const auto locally = [](const json& source) {
        return skin::add_skin_locally({{"payload", {{"source", source}, {"target_skin_name", "n"}, {"target_skin_variant", "slim"}}}});
    };
    utils::Endpoints::set_loopback_fetches_allowed(true);
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        // The file has to stay below the byte limit. Otherwise that limit would refuse it, and the
        // check of the declared dimensions would go untested.
        ASSERT_LT(p.bytes.size(), utils::mc_utils::kMaxSkinBytes);
        const std::string base64 = utils::hash_utils::base64_encode(p.bytes);
        write_file(w.root / "p.png", p.bytes);
        w.mojang.route("GET", "/texture/p", fakes::Response::bytes(p.bytes, "image/png"));
        // Emptied for each picture, so that the check for uploads at the end of the loop speaks of
        // this picture alone.
        w.mojang.clear_requests();
        // Measuring starts after the picture, its base64 text, the file and the route exist, so
        // their own memory is not counted against the commands.
        const peak_memory::Growth growth;
        const std::vector<std::pair<const char*, Result<json>>> answers = [&] {
            std::vector<std::pair<const char*, Result<json>>> out;
            out.emplace_back("add_skin", skin::add_skin({{"name", "n"}, {"base64Data", base64}, {"variant", "slim"}}));
            out.emplace_back("Base64 source", locally({{"type", "Base64"}, {"details", {{"base64_content", base64}}}}));
            out.emplace_back("FilePath source", locally({{"type", "FilePath"}, {"details", {{"path", (w.root / "p.png").string()}}}}));
            out.emplace_back("Url source", locally({{"type", "Url"}, {"details", {{"url", w.mojang.url("/texture/p")}}}}));
            // The answer serves the next dialog, so it is queued right before the one command here
            // that opens a dialog.
            app->answer_next_file_dialog({w.root / "p.png"});
            out.emplace_back("upload_skin", skin::upload_skin({{"skinVariant", "slim"}}, context));
            return out;
        }();
        for (const auto& [source, answer] : answers) {
            SCOPED_TRACE(source);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), ErrorKind::InvalidInput) << answer.error().message();
        }
        // The face of such a skin is refused before its pixels are decoded.
        auto face = skin::write_face_avatar(w.root / "face.png", base64, true, 64);
        ASSERT_FALSE(face);
        EXPECT_NE(face.error().message().find("Not a"), std::string::npos) << face.error().message();
        // The limit is 32 MiB. Decoding the smaller bomb alone would take about 128 MB, so even
        // one full decode on any of the paths would show up here.
        EXPECT_LT(growth.kib(), 32 * 1024);
        EXPECT_FALSE(fs::exists(w.root / "face.png"));
        EXPECT_TRUE(w.mojang.requests_to("/minecraft/profile/skins").empty());
    }
    utils::Endpoints::set_loopback_fetches_allowed(false);
    // Looked at after all pictures: twenty refused attempts must not have left an entry in the
    // library.
    EXPECT_TRUE(skin_answer(skin::get_all_skins({})).empty());

    // A real skin still gives its face, and a file larger than any skin is refused unread.
    ASSERT_TRUE(skin::write_face_avatar(w.root / "face.png",
                                                        utils::hash_utils::base64_encode(skin_test::kSkinPng), true, 64));
    EXPECT_TRUE(fs::exists(w.root / "face.png"));
    // The file begins with a good skin and is longer than the limit by exactly that skin's size,
    // so its length is the reason for the refusal.
    write_file(w.root / "big.png", skin_test::kSkinPng + std::string(utils::mc_utils::kMaxSkinBytes, '\0'));
    app->answer_next_file_dialog({w.root / "big.png"});
    EXPECT_EQ(skin::upload_skin({{"skinVariant", "slim"}}, context).error().kind(), ErrorKind::InvalidInput);
}

// The texture address a session profile names is fetched with the checks of any address: a
// picture that is no skin is not taken, nor one on a private address.
TEST(SkinReconcile, TheSessionProfilesTextureIsCheckedAsAnyPicture) {
    skin_test::SkinWorld w;
    // The player's profile now names the address of the bomb, so the fetch goes by the UUID
    // through the profile and meets the picture check at its end.
    w.wear(skin_test::kPlayer, "Steve", "/texture/bomb", png_bomb(8000, 8000, 8));
    auto bomb = utils::mc_utils::fetch_skin_base64_for_uuid(skin_test::kPlayer);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().kind(), ErrorKind::InvalidInput) << bomb.error().message();
    // With loopback fetches off, the fake's own address counts as a private one. The picture
    // behind it is a good skin, so the refusal must come from the address.
    utils::Endpoints::set_loopback_fetches_allowed(false);
    w.wear(skin_test::kPlayer, "Steve", "/texture/next", skin_test::kNewPng);
    auto loopback = utils::mc_utils::fetch_skin_base64_for_uuid(skin_test::kPlayer);
    ASSERT_FALSE(loopback);
    // The address is checked before the connection: the texture was never asked for, not merely
    // thrown away after the download.
    EXPECT_TRUE(w.mojang.requests_to("/texture/next").empty());
}

// Follows one upload from the file dialog through the form, the library, the applied record and
// the event to the announce. After it come an answer without skins and a refusal, which build on
// the state left by the first upload.
TEST(SkinCommands, AnUploadSendsTheFormAndRecordsTheSkinEverywhere) {
    // The clock stands at 20:30 UTC on 1 May, which is 06:30 on 2 May in this zone. Local and UTC
    // dates differ, so the test can tell which one a text uses.
    ZoneEast zone;
    skin_test::SkinWorld w;
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    const commands::CommandContext context{"upload_skin", "main", app.get()};
    // The variant is checked before the dialog opens, as the empty call list shows.
    EXPECT_EQ(skin_error_text(skin::upload_skin({{"skinVariant", "Slim"}}, context)),
              "Other error: Invalid skin variant. Must be 'classic' or 'slim'");
    EXPECT_TRUE(app->calls().empty());
    // No answer was queued, so the dialog ends without a file. That is an error to the caller and
    // not a silent null.
    EXPECT_EQ(skin_error_text(skin::upload_skin({{"skinVariant", "slim"}}, context)), "Other error: No skin file selected");
    EXPECT_EQ(app->calls(), std::vector<std::string>{"file_dialog"});

    // The start-up reconcile has already left an event and requests, so both recorders are emptied
    // before the upload that is to be counted.
    w.sink->clear();
    w.mojang.clear_requests();
    // The extension is in capitals on purpose. The form keeps the file name untouched, while the
    // library name loses ".PNG" whatever its case.
    write_file(w.root / "Skin.PNG", skin_test::kSkinPng);
    app->answer_next_file_dialog({w.root / "Skin.PNG"});
    auto uploaded = skin::upload_skin({{"skinVariant", "slim"}}, context);
    ASSERT_TRUE(uploaded) << uploaded.error().message();
    EXPECT_TRUE(skin_answer(uploaded).is_null());

    // The form has exactly two parts in a fixed order, the file and then the variant. The token
    // sent is the one of the Minecraft services, not that of the maker's API.
    const auto posts = w.mojang.requests_to("/minecraft/profile/skins");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer mc-token");
    ASSERT_EQ(posts[0].parts.size(), 2u);
    EXPECT_EQ(posts[0].parts[0].name, "file");
    EXPECT_EQ(posts[0].parts[0].filename, "Skin.PNG");
    EXPECT_EQ(posts[0].parts[0].content_type, "image/png");
    EXPECT_EQ(posts[0].parts[0].content, skin_test::kSkinPng);
    EXPECT_EQ(posts[0].parts[1].name, "variant");
    EXPECT_EQ(posts[0].parts[1].content, "slim");

    const auto library = skin_answer(skin::get_all_skins({}));
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0]["name"], "Skin");
    // The description uses the local date, 2 May, while added_at stays in UTC on 1 May.
    // add_skin_locally differs here: its "Added on" text takes the UTC date.
    EXPECT_EQ(library[0]["description"], "Uploaded on 2024-05-02");
    EXPECT_EQ(library[0]["added_at"], "2024-05-01T20:30:00Z");
    const auto applied = skin_answer(skin::get_active_skin({}));
    // The record carries the player's id in the form of kPlain, whichever form the caller used.
    EXPECT_EQ(applied["uuid"], skin_test::kPlain);
    EXPECT_EQ(applied["base64_data"], utils::hash_utils::base64_encode(skin_test::kSkinPng));
    EXPECT_EQ(applied["source"], "applied");
    // One upload touches both the library and the applied record but sends a single event.
    EXPECT_EQ(w.event_types(), std::vector<std::string>{"minecraft_skin_changed"});

    // The announce runs as a background task, so its request can be counted only after the tasks
    // are idle.
    skin::background_tasks().wait_idle();
    const auto announces = w.maker.requests_to(skin_test::kAnnounce);
    ASSERT_EQ(announces.size(), 1u);
    // The address is the one from the services' answer to the upload, not one the launcher made
    // up. That is why the next upload, answered with "{}", announces nothing.
    EXPECT_EQ(announces[0].body, R"({"variant":"slim","url":"https://textures.example/new"})");
    EXPECT_EQ(announces[0].header("Authorization"), "Bearer maker-prod");
    EXPECT_EQ(announces[0].header("Content-Type"), "application/json");

    // An answer without skins announces nothing; ".png" not at the very end stays in the name.
    w.mojang.route("POST", "/minecraft/profile/skins", fakes::Response::json("{}"));
    write_file(w.root / "a.png.bak", skin_test::kNewPng);
    app->answer_next_file_dialog({w.root / "a.png.bak"});
    ASSERT_TRUE(skin::upload_skin({{"skinVariant", "classic"}}, context));
    skin::background_tasks().wait_idle();
    // Still the one announce of the first upload. The wait before it matters, or a late second one
    // would be missed.
    EXPECT_EQ(w.maker.requests_to(skin_test::kAnnounce).size(), 1u);
    // New skins go to the end of the library, so the second upload is at index 1.
    EXPECT_EQ(skin_answer(skin::get_all_skins({}))[1]["name"], "a.png.bak");
    EXPECT_EQ(skin_answer(skin::get_active_skin({}))["base64_data"], utils::hash_utils::base64_encode(skin_test::kNewPng));

    // A refusal changes nothing here.
    w.mojang.route("POST", "/minecraft/profile/skins", fakes::Response::text("bad skin", 400));
    app->answer_next_file_dialog({w.root / "Skin.PNG"});
    // The body of the refusal becomes part of the error text. The library and the applied record
    // are written only after the services accept, so both still show the second upload.
    EXPECT_EQ(skin_error_text(skin::upload_skin({{"skinVariant", "slim"}}, context)), "Other error: Failed to change skin: bad skin");
    EXPECT_EQ(skin_answer(skin::get_all_skins({})).size(), 2u);
    EXPECT_EQ(skin_answer(skin::get_active_skin({}))["base64_data"], utils::hash_utils::base64_encode(skin_test::kNewPng));
}

// The skin is worn once the services took it: a library that cannot be saved does not keep
// the applied record and the UI behind.
TEST(SkinCommands, AnUploadWhoseLibrarySaveFailsStillRecordsTheAppliedSkin) {
    skin_test::SkinWorld w;
    // A directory with something in it takes the place of the library file, so the save has to
    // fail. The world is built first and has loaded its library by then.
    fs::remove(w.root / "minecraft_skins.json");
    fs::create_directories(w.root / "minecraft_skins.json" / "inside");
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    write_file(w.root / "s.png", skin_test::kNewPng);
    app->answer_next_file_dialog({w.root / "s.png"});
    w.sink->clear();
    auto uploaded = skin::upload_skin({{"skinVariant", "classic"}}, {"upload_skin", "main", app.get()});
    ASSERT_FALSE(uploaded);
    // The caller gets the error of the save although the skin is worn. A failed answer from
    // upload_skin therefore does not mean that nothing has changed.
    EXPECT_EQ(uploaded.error().kind(), ErrorKind::Io);
    EXPECT_EQ(skin_answer(skin::get_active_skin({}))["base64_data"], utils::hash_utils::base64_encode(skin_test::kNewPng));
    // The event must come despite the error, or the UI would go on showing the old skin.
    EXPECT_EQ(w.event_types(), std::vector<std::string>{"minecraft_skin_changed"});
}

TEST(SkinCommands, WithoutAnAccountOnlyThePlayerLookupWorks) {
    skin_test::SkinWorld w({.accounts = false});
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    write_file(w.root / "s.png", skin_test::kSkinPng);
    app->answer_next_file_dialog({w.root / "s.png"});
    const std::string signed_out = "User is not logged in, no credentials available!";
    // The dialog comes before the account check, as the recorded call shows, so a file is queued
    // to get past it.
    EXPECT_EQ(skin_error_text(skin::upload_skin({{"skinVariant", "slim"}}, {"upload_skin", "main", app.get()})), signed_out);
    EXPECT_EQ(app->calls(), std::vector<std::string>{"file_dialog"});
    EXPECT_EQ(skin_error_text(skin::get_user_skin_data({})), signed_out);
    // Without an account this is an error. With an account but no record, get_active_skin answers
    // null instead, so the two cases can be told apart.
    EXPECT_EQ(skin_error_text(skin::get_active_skin({})), signed_out);
    EXPECT_EQ(skin_error_text(skin::reset_skin({})), signed_out);
    EXPECT_TRUE(w.mojang.requests_to("/minecraft/profile/skins").empty());

    // Both queries lead to the same player. The UUID comes in braces and capitals and has to be
    // brought into the plain form used in the session path.
    for (const std::string& query : {std::string("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), std::string("Steve")}) {
        SCOPED_TRACE(query);
        w.mojang.clear_requests();
        auto found = skin::get_profile_by_name_or_uuid({{"nameOrUuidQuery", query}});
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_EQ(skin_answer(found)["id"], skin_test::kPlain);
        EXPECT_FALSE(skin_answer(found)["properties"][0].contains("signature"));
        // One profile request per query: the profile is not fetched a second time after the name
        // or UUID has been resolved.
        EXPECT_EQ(w.mojang.requests_to(std::string("/session/minecraft/profile/") + skin_test::kPlain).size(), 1u);
    }
}

TEST(SkinCommands, ApplyDecodesBeforeSendingAndResetForgetsTheSkin) {
    skin_test::SkinWorld w;
    const auto mine = skin::get_user_skin_data({});
    ASSERT_TRUE(mine) << mine.error().message();
    EXPECT_EQ(skin_answer(mine)["id"], skin_test::kPlain);
    EXPECT_EQ(skin_answer(mine)["properties"][0].size(), 2u);  // a null "signature" is left out
    // The profile lookup above made requests of its own. Clearing them lets the zero count below
    // speak for the two undecodable texts alone.
    w.mojang.clear_requests();
    // The first text has 11 characters and lacks the padding to a multiple of four. The second is
    // padded well but carries a data URL prefix, which is not stripped.
    for (const std::string& bad : {std::string("iVBORw0KGgo"), std::string("data:image/png;base64,iVBORw0KGgo=")}) {
        SCOPED_TRACE(bad);
        const auto r = skin::apply_skin_from_base64({{"skinName", "x"}, {"base64Data", bad}, {"skinVariant", "slim"}});
        EXPECT_EQ(skin_error_text(r).rfind("Other error: Failed to decode base64 skin data: ", 0), 0u) << skin_error_text(r);
    }
    EXPECT_EQ(w.mojang.request_count(), 0u);

    w.sink->clear();
    const std::string sent = utils::hash_utils::base64_encode(skin_test::kNewPng);
    // The name from the library is not sent: the form always uses "skin.png" here. Applying does
    // not add to the library either, so it stays empty.
    ASSERT_TRUE(skin::apply_skin_from_base64({{"skinName", "Library name"}, {"base64Data", sent}, {"skinVariant", "classic"}}));
    const auto posts = w.mojang.requests_to("/minecraft/profile/skins");
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].parts.size(), 2u);
    EXPECT_EQ(posts[0].parts[0].filename, "skin.png");
    EXPECT_EQ(posts[0].parts[0].content, skin_test::kNewPng);
    EXPECT_TRUE(skin_answer(skin::get_all_skins({})).empty());
    // The record keeps the same base64 text that was passed in, so the page can compare it with
    // its library entries.
    EXPECT_EQ(skin_answer(skin::get_active_skin({}))["base64_data"], sent);
    EXPECT_EQ(w.event_types(), std::vector<std::string>{"minecraft_skin_changed"});

    // Reset: DELETE by the hyphenated UUID; the event comes also without a record.
    ASSERT_TRUE(skin::reset_skin({}));
    // The address takes the kPlayer form of the id, unlike the session lookups, which use kPlain.
    const auto deletes = w.mojang.requests_to(std::string("/user/profile/") + skin_test::kPlayer + "/skin");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].method, "DELETE");
    EXPECT_EQ(deletes[0].header("Authorization"), "Bearer mc-token");
    // A reset removes the record. The answer is then null, as for a player who never had one.
    EXPECT_TRUE(skin_answer(skin::get_active_skin({})).is_null());
    ASSERT_TRUE(skin::reset_skin({}));
    // One event from the apply and one from each of the two resets, the second of which had
    // nothing left to remove.
    EXPECT_EQ(w.event_types().size(), 3u);
    // The records are an object keyed by player, not a list as in the library file, so an empty
    // store is written as {}.
    EXPECT_EQ(read_file(w.root / "active_skins.json"), "{\n  \"skins\": {}\n}");

    // The route is replaced, so from here on the service refuses. Its body is carried into the
    // error, as with a refused upload.
    w.mojang.route("DELETE", std::string("/user/profile/") + skin_test::kPlayer + "/skin", fakes::Response::text("nope", 403));
    EXPECT_EQ(skin_error_text(skin::reset_skin({})), "Other error: Failed to reset skin: nope");
}

TEST(SkinCommands, AnAppliedSkinOfATextThatIsNoUuidIsStoredWithoutAnEvent) {
    skin_test::SkinWorld w;
    w.sink->clear();
    // Neither the id nor the picture text is checked on this path. The hyphens are dropped to form
    // the key, so "not-a-uuid" is found under "notauuid", while the event is left out.
    skin::update_active_skin("not-a-uuid", "AA==", "slim", "applied");
    EXPECT_TRUE(w.state->active_skin_manager->get("notauuid"));
    EXPECT_EQ(w.sink->size(), 0u);
}

// One world goes through the same picture, a new picture, another account and a failed fetch in
// turn. Each step starts from the record that the one before it left.
TEST(SkinReconcile, FollowsTheServicesAndAnnouncesOnlyANewPicture) {
    skin_test::SkinWorld w;
    // The start-up reconcile stored the active player's skin with the real fetch.
    auto stored = w.state->active_skin_manager->get(skin_test::kPlayer);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->base64_data, utils::hash_utils::base64_encode(skin_test::kSkinPng));
    EXPECT_EQ(stored->source, "reconciled");
    // A player's first record counts as a new picture and sends the event.
    EXPECT_EQ(w.event_types(), std::vector<std::string>{"minecraft_skin_changed"});

    w.sink->clear();
    // Stores the picture the services already have, but with another variant and source. The
    // reconcile then has something to correct without a change of picture.
    skin::update_active_skin(skin_test::kPlayer, utils::hash_utils::base64_encode(skin_test::kSkinPng), "classic", "applied");
    // update_active_skin sends an event itself, so the sink is emptied once more before the
    // reconcile is watched.
    w.sink->clear();
    commands::minecraft_auth_command::reconcile_skin_in_background(*base::Uuid::parse(skin_test::kPlayer));
    skin::background_tasks().wait_idle();
    // No event, because the picture is the same. The record is still rewritten with the services'
    // variant and the source "reconciled".
    EXPECT_EQ(w.sink->size(), 0u);
    EXPECT_EQ(w.state->active_skin_manager->get(skin_test::kPlayer)->source, "reconciled");
    EXPECT_EQ(w.state->active_skin_manager->get(skin_test::kPlayer)->variant, "slim");  // the services' model

    // Now the services name another picture, so the same call has to send exactly one event and
    // store the new bytes.
    w.wear(skin_test::kPlayer, "Steve", "/texture/next", skin_test::kNewPng);
    commands::minecraft_auth_command::reconcile_skin_in_background(*base::Uuid::parse(skin_test::kPlayer));
    skin::background_tasks().wait_idle();
    EXPECT_EQ(w.event_types(), std::vector<std::string>{"minecraft_skin_changed"});
    EXPECT_EQ(w.state->active_skin_manager->get(skin_test::kPlayer)->base64_data, utils::hash_utils::base64_encode(skin_test::kNewPng));

    // Switching the account starts one for the new active player.
    w.sink->clear();
    // No reconcile is called here by hand: the account command starts it. The new player had not
    // been stored before, so that first record sends an event.
    ASSERT_TRUE(commands::minecraft_auth_command::set_active_account({{"accountId", skin_test::kOther}}));
    skin::background_tasks().wait_idle();
    EXPECT_TRUE(w.state->active_skin_manager->get(skin_test::kOther));
    EXPECT_EQ(w.event_types(), std::vector<std::string>{"minecraft_skin_changed"});

    // A failed fetch only logs.
    state_test::ScopedCapture log;
    // The reconcile works on the id it is given. The other account is active by now, yet the
    // lookup and the log line are both for kPlayer.
    w.mojang.route("GET", std::string("/session/minecraft/profile/") + skin_test::kPlain, fakes::Response::text("", 500));
    commands::minecraft_auth_command::reconcile_skin_in_background(*base::Uuid::parse(skin_test::kPlayer));
    skin::background_tasks().wait_idle();
    EXPECT_TRUE(log->has(std::string("Skin reconcile for ") + skin_test::kPlayer + " failed: "));
}

TEST(SkinReconcile, TheSamePictureInAnotherVariantIsNoChangeButStoresTheVariant) {
    // Uses the manager alone, without a world. reconcile takes the fetch as a function, so a
    // lambda can stand in for the services.
    state_test::TempDir dir;
    state::ActiveSkinManager m(dir / "active_skins.json");
    ASSERT_TRUE(m.set(skin_test::kPlayer, "AA==", "classic", "applied"));
    auto changed = m.reconcile(skin_test::kPlayer, [](const std::string&) { return Result<utils::mc_utils::SkinData>({"AA==", "slim"}); });
    ASSERT_TRUE(changed);
    // False means that the picture is the same, not that nothing was stored. The caller uses it to
    // decide on the event.
    EXPECT_FALSE(*changed);
    // Set under kPlayer and read under kPlain: both spellings of the id reach the same record.
    EXPECT_EQ(m.get(skin_test::kPlain)->variant, "slim");
    EXPECT_EQ(m.get(skin_test::kPlain)->source, "reconciled");
}

TEST(SkinAnnounce, GoesToTheModesHostWithItsTokenAndNeverFailsLoudly) {
    {
        // The block ends this world before the next one is made. In experimental mode the announce
        // must reach staging with the staging token and leave production alone.
        skin_test::SkinWorld w({.experimental = true});
        skin::announce_skin_to_tandel("https://textures.example/s", "classic");
        skin::background_tasks().wait_idle();
        EXPECT_TRUE(w.maker.requests_to(skin_test::kAnnounce).empty());
        const auto sent = w.staging.requests_to(skin_test::kAnnounce);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer maker-staging");
        EXPECT_EQ(sent[0].body, R"({"variant":"classic","url":"https://textures.example/s"})");
    }
    skin_test::SkinWorld w;
    state_test::ScopedCapture log;
    // Without an address nothing is queued that would have to be waited for: the line is in the
    // log as soon as the call returns.
    skin::announce_skin_to_tandel(std::nullopt, "slim");
    EXPECT_TRUE(log->has("No skin url returned by Mojang, skipping Tandel announce"));

    // A 500 from the maker's API still counts as delivered. The request went out once, and its
    // status is not logged as a failed announce.
    w.maker.route("POST", skin_test::kAnnounce, fakes::Response::text("down", 500));
    skin::announce_skin_to_tandel("u", "slim");
    skin::background_tasks().wait_idle();
    EXPECT_EQ(w.maker.requests_to(skin_test::kAnnounce).size(), 1u);
    EXPECT_FALSE(log->has("Failed to announce skin to Tandel"));

    // With this account active, the announce fails before a request is sent. The count stays at
    // one, and the failure appears in the log and not at the caller, because the call returns
    // nothing to check.
    ASSERT_TRUE(w.state->minecraft_account_manager->set_active_account(*base::Uuid::parse(skin_test::kOther)));
    skin::announce_skin_to_tandel("u", "slim");
    skin::background_tasks().wait_idle();
    EXPECT_EQ(w.maker.requests_to(skin_test::kAnnounce).size(), 1u);
    EXPECT_TRUE(log->has("Failed to announce skin to Tandel: "));
}

}  // namespace
