/*
 * These tests pin the JSON form of profiles, mods, loaders, tagged sources and settings, together
 * with the small functions that work on them. Most JSON cases follow one path: literal text goes
 * through jr::from_text, the result or its error text is checked, and jr::to_text or jr::to_value
 * turns the value back into JSON for an exact comparison. Error wording, key order and null
 * handling are therefore part of the contract, so a changed message or reordered field fails here.
 * The later tests call lookups, file name checks, path helpers and log renderings directly. Apart
 * from the custom game directory, which one test sets and resets, the cases build their own data
 * and need no order between them.
 */
#include "state/profiles/profile_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/config.hpp"
#include "state/content/profile_utils.hpp"
#include "utils/system_info.hpp"

namespace {

using namespace state::profile_state;
using utils::Instant;
using base::Uuid;

// Holds just the four keys a profile can't be read without. Everything else, the id included, has
// to come from defaults.
const std::string kMinimal = R"({"name":"A","path":"a","game_version":"1.20.1","loader":"fabric"})";

// The reader's error text (the part after "JSON error: ").
template <class T>
std::string read_error(std::string_view text) {
    // A successful read returns a marker text instead of failing on the spot, so a caller
    // comparing against an expected message gets a mismatch that shows what happened. The kind
    // check doesn't stop the helper, and std::get throws if the payload holds another alternative,
    // so use this for JSON errors alone.
    auto r = jr::from_text<T>(text);
    if (r) return "<read fine>";
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    return std::get<error::ComponentError>(r.error().payload()).message;
}

// Dereferences the parse result without checking it, so pass well-formed literals only.
Uuid uuid(std::string_view s) { return *Uuid::parse(s); }

// Builds the profile for the writing, round-trip and copy tests. Nearly every field gets a value
// that differs from its default, so a field lost in writing or reading shows up as an inequality.
// Changing a value here means changing the literals in those tests as well.
Profile full_profile() {
    Profile p;
    p.id = uuid("0b8a3c1e-5f0e-4c4b-9a57-3d7b1f2a4e6c");
    p.name = "Full";
    p.path = "full";
    p.game_version = "1.21";
    p.loader = ModLoader::NeoForge;
    p.loader_version = "21.0.1";
    // Seconds since the epoch plus nanoseconds: 1714557600 is 2024-05-01T10:00:00Z, and
    // 500'000'000 ns adds half a second, which the writing test expects as ".500Z".
    p.created = {1714557600, 500'000'000};
    p.last_played = Instant{1714560000, 0};
    p.settings.java_path = "/usr/bin/java";
    // The map must be non-empty for its key to be written at all; the settings test shows that an
    // empty one is left out.
    p.settings.overwrite_loader_versions = {{"fabric", "0.15.0"}};
    p.settings.memory = {1024, 4096};
    p.settings.resolution = WindowSize{1280, 720};
    p.settings.extra_game_args = {"--demo"};
    p.state = ProfileState::Running;
    Mod m;
    m.id = uuid("11111111-2222-4333-8444-555555555555");
    m.source.value = ModSource::Modrinth{"AANobbMI", "v1", "sodium.jar", "https://cdn/x.jar", "abc"};
    m.game_versions = std::vector<std::string>{"1.21"};
    m.associated_loader = ModLoader::Fabric;
    // A key that is no field of Mod. It checks that a mod inside a profile carries its extra keys
    // through the round trip, and the copy test later changes it in the copy.
    m.extra["zeta"] = 1;
    p.mods.push_back(m);
    p.selected_tandel_pack_id = "pack";
    p.disabled_tandel_mods_detailed.insert({"pack", "mod", "1.21", ModLoader::NeoForge});
    p.source_standard_profile_id = uuid("22222222-2222-4222-8222-222222222222");
    p.group = "Friends";
    p.use_shared_minecraft_folder = true;
    p.description = "desc";
    p.banner = ProfileBanner{ImageSource{ImageSource::RelativeProfile{"icon.png"}}};
    p.background = ProfileBanner{ImageSource{ImageSource::Base64{"AAAA", std::nullopt}}};
    p.tandel_information = TandelInformation{};
    p.modpack_info = ModPackInfo{ModPackSource{ModPackSource::CurseForge{123, 456}}, std::nullopt};
    p.preferred_account_id = uuid("33333333-3333-4333-8333-333333333333");
    p.playtime_seconds = 3600;
    p.sync_pack_ids = {uuid("44444444-4444-4444-8444-444444444444")};
    p.extra["game"] = "vantor";
    // The keys are given as b, then a, so the writing test can see that nested extra objects come
    // out sorted.
    p.extra["alpha"] = nlohmann::json::parse(R"({"b":1,"a":[1,2]})");
    return p;
}

// --- Profile reading --------------------------------------------------------------------

TEST(ProfileJson, MinimalObjectTakesEveryDefault) {
    // The same text is read twice because a missing id is filled with a fresh one on each read.
    // One read could not tell a generated id from a fixed default.
    auto a = jr::from_text<Profile>(kMinimal);
    auto b = jr::from_text<Profile>(kMinimal);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b);
    EXPECT_NE(a->id, b->id);
    EXPECT_FALSE(a->id.is_nil());
    // A missing creation time becomes the epoch, not the current time, so it stays the same from
    // read to read.
    EXPECT_EQ(utils::to_rfc3339(a->created), "1970-01-01T00:00:00Z");
    EXPECT_EQ(a->settings, ProfileSettings{});
    EXPECT_EQ(a->state, ProfileState::NotInstalled);
    EXPECT_TRUE(a->mods.empty());
    EXPECT_FALSE(a->selected_tandel_pack_id);
    EXPECT_TRUE(a->disabled_tandel_mods_detailed.empty());
    EXPECT_FALSE(a->use_shared_minecraft_folder);
    EXPECT_FALSE(a->is_standard_version);
    EXPECT_EQ(a->playtime_seconds, 0u);
    EXPECT_TRUE(a->sync_pack_ids.empty());
    EXPECT_TRUE(a->extra.empty());
    EXPECT_EQ(a->loader, ModLoader::Fabric);
}

// Each row breaks one rule and gives the start of the message it must cause. Null is refused for
// "mods", a list, although the next test accepts it for optional fields. For the unsigned
// playtime, -1 is an "invalid value" while 1.5 is an "invalid type". The second row lacks both
// name and loader, and the message names the first of them in field order.
TEST(ProfileJson, ReadingFailuresNameTheKey) {
    struct Case {
        std::string text;
        std::string error_prefix;
    };
    const Case cases[] = {
        {R"({"name":"A","path":"a","game_version":"1"})", "missing field `loader`"},
        {R"({"path":"a","game_version":"1"})", "missing field `name`"},
        {R"({"name":"A","name":"B","path":"a","game_version":"1","loader":"forge"})", "duplicate field `name`"},
        {R"({"name":"A","path":"a","game_version":"1","loader":"forge","mods":null})", "invalid type: null"},
        {"42", "invalid type: integer `42`, expected struct Profile"},
        {"[]", "invalid type: sequence, expected struct Profile"},
        {R"({"name":"A","path":"a","game_version":"1","loader":"forge","playtime_seconds":-1})", "invalid value"},
        {R"({"name":"A","path":"a","game_version":"1","loader":"forge","playtime_seconds":1.5})", "invalid type"},
        {R"({"name":"A","path":"a","game_version":"1","loader":"forge","id":"nope"})", "UUID parsing failed"},
        {R"({"name":"A","path":"a","game_version":"1","loader":"forge","created":"yesterday"})", "invalid RFC 3339"},
        {R"({"name":"A","path":"a","game_version":"1","loader":"forge","background":{"source":{"type":"png"}}})",
         "unknown variant `png`"},
    };
    for (const auto& c : cases) {
        const std::string e = read_error<Profile>(c.text);
        // rfind with start position 0 can match only at the beginning, so this is a starts-with
        // test that doesn't search the rest of the text. The same idiom is used throughout these
        // tests.
        EXPECT_EQ(e.rfind(c.error_prefix, 0), 0u) << c.text << " -> " << e;
        EXPECT_NE(e.find(" at line 1 column "), std::string::npos) << e;
    }
    // From a parsed value the same rules hold, without a position.
    auto v = jr::from_value<Profile>(jr::Json::parse(R"({"path":"a","game_version":"1"})"));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "JSON error: missing field `name`");
}

// Keys that are no field of Profile land in extra, while a null for an optional field simply
// leaves it empty. This differs from a repeated field such as name, which is an error.
TEST(ProfileJson, ExtraKeysAndNulls) {
    auto p = jr::from_text<Profile>(
        R"({"zeta":1,"name":"A","alpha":{"y":1,"x":2},"path":"a","zeta":2,"game_version":"1","loader":"quilt",)"
        R"("group":null,"preferred_account_id":null,"banner":null})");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->extra.at("zeta"), 2);  // a non-field key twice keeps its last value
    EXPECT_FALSE(p->group);
    EXPECT_FALSE(p->preferred_account_id);
    EXPECT_FALSE(p->banner);
    const std::string text = jr::to_text(*p);
    // Cutting from the last named field to the end proves that the extra keys follow all the
    // fields. They are sorted at both levels: the input had zeta before alpha and y before x, and
    // the output has alpha before zeta and x before y.
    const auto sync = text.find("\"sync_pack_ids\":[]");
    ASSERT_NE(sync, std::string::npos);
    EXPECT_EQ(text.substr(sync), R"("sync_pack_ids":[],"alpha":{"x":2,"y":1},"zeta":2})");
    // Empty optional fields are written as null rather than dropped, so a reader of the file still
    // sees the key.
    EXPECT_NE(text.find(R"("preferred_account_id":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("banner":null)"), std::string::npos);
}

// --- Profile writing --------------------------------------------------------------------

TEST(ProfileJson, CompactPrettyAndValueCarryTheSameContent) {
    const Profile p = full_profile();
    const std::string compact = jr::to_text(p);
    const std::string pretty = jr::to_text(p, true);
    const nlohmann::json value = to_sorted_value(p);

    const auto compact_json = jr::Json::parse(compact);
    const auto pretty_json = jr::Json::parse(pretty);
    EXPECT_EQ(compact_json, pretty_json);  // same keys in the same order
    // Converting to the plain nlohmann::json type drops the written order, because that type keeps
    // its object keys sorted. What remains is a comparison of content alone.
    EXPECT_EQ(nlohmann::json(compact_json), value);
    // Pins a two-space indent for the indented form, and the next check pins that no newline
    // follows the closing brace.
    EXPECT_NE(pretty.find("\n  \"name\": \"Full\",\n"), std::string::npos);
    EXPECT_NE(pretty.back(), '\n');

    std::vector<std::string> keys;
    for (const auto& [k, v] : compact_json.items()) keys.push_back(k);
    // The complete key order of the file: the fields in a fixed order, then the extra keys sorted,
    // here alpha and game. A new field must be added to this list at the place where it is
    // written.
    const std::vector<std::string> expected = {
        "id", "name", "path", "game_version", "loader", "loader_version", "created", "last_played", "settings", "state",
        "mods", "selected_tandel_pack_id", "disabled_tandel_mods_detailed", "source_standard_profile_id", "group",
        "use_shared_minecraft_folder", "is_standard_version", "description", "banner", "background",
        "tandel_information", "modpack_info", "preferred_account_id", "playtime_seconds", "sync_pack_ids", "alpha",
        "game"};
    EXPECT_EQ(keys, expected);
    std::vector<std::string> sorted_keys;
    for (const auto& [k, v] : value.items()) sorted_keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(sorted_keys.begin(), sorted_keys.end()));
    EXPECT_EQ(value.dump().find(R"("alpha":{"a":[1,2],"b":1})") != std::string::npos, true);

    EXPECT_EQ(compact_json["created"], "2024-05-01T10:00:00.500Z");
    EXPECT_EQ(compact_json["loader"], "neoforge");
    EXPECT_EQ(compact_json["state"], "running");
    // Comparing dumped text rather than values pins the order inside the object as well, with the
    // tag first and the variant's fields after it.
    EXPECT_EQ(compact_json["mods"][0]["source"].dump(),
              R"({"type":"modrinth","project_id":"AANobbMI","version_id":"v1","file_name":"sodium.jar",)"
              R"("download_url":"https://cdn/x.jar","file_hash_sha1":"abc"})");
    // The mod pack's CurseForge ids are written as numbers, whereas a CurseForge mod source uses
    // strings for its ids. The missing hash appears as null.
    EXPECT_EQ(compact_json["modpack_info"].dump(),
              R"({"source":{"source":"curse_forge","project_id":123,"file_id":456},"file_hash":null})");
    EXPECT_EQ(compact_json["background"].dump(), R"({"source":{"type":"base64","data":"AAAA","mime_type":null}})");

    // Round trip: the written text reads back as the same profile.
    auto back = jr::from_text<Profile>(pretty);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, p);
    // The check relies on the extra key "game" surviving the round trip, since is_vantor looks at
    // that key.
    EXPECT_TRUE(back->is_vantor());
}

// Input may come in several spellings, but output has one form: UTC with Z for instants,
// lower-case with hyphens for ids.
TEST(ProfileJson, InstantsAndUuidsInTheirForms) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An offset is taken out to reach UTC: 12:00 at +02:00 becomes 10:00Z, and 10:00 at -00:30
    // becomes 10:30Z. The fraction is written with none, three, six or nine digits, whichever is
    // the shortest that loses nothing, so .5 becomes .500 and .000120 keeps six. The last two rows
    // cover a time before the epoch and one past 2262, where a signed 64-bit count of nanoseconds
    // since 1970 would overflow.
    const Case instants[] = {
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500Z"},
        {"2024-05-01t10:00:00.000120z", "2024-05-01T10:00:00.000120Z"},
        {"2024-05-01T10:00:00.000000001-00:30", "2024-05-01T10:30:00.000000001Z"},
        {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z"},
        {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z"},
    };
    for (const auto& c : instants) {
        auto p = jr::from_text<Profile>(R"({"name":"A","path":"a","game_version":"1","loader":"forge","created":")" +
                                        std::string(c.in) + "\"}");
        ASSERT_TRUE(p) << c.in << ": " << p.error().message();
        EXPECT_EQ(jr::to_value(*p)["created"], c.out) << c.in;
    }
    // Upper case, no hyphens, braces and the urn prefix are all read. Each form goes through both
    // the plain id and the optional account id, so both fields must accept the same spellings.
    const char* uuid_forms[] = {"0B8A3C1E-5F0E-4C4B-9A57-3D7B1F2A4E6C", "0b8a3c1e5f0e4c4b9a573d7b1f2a4e6c",
                                "{0b8a3c1e-5f0e-4c4b-9a57-3d7b1f2a4e6c}", "urn:uuid:0b8a3c1e-5f0e-4c4b-9a57-3d7b1f2a4e6c"};
    for (const char* form : uuid_forms) {
        auto p = jr::from_text<Profile>(std::string(R"({"name":"A","path":"a","game_version":"1","loader":"forge",)") +
                                        R"("id":")" + form + R"(","preferred_account_id":")" + form + "\"}");
        ASSERT_TRUE(p) << form << ": " << p.error().message();
        const auto v = jr::to_value(*p);
        EXPECT_EQ(v["id"], "0b8a3c1e-5f0e-4c4b-9a57-3d7b1f2a4e6c");
        EXPECT_EQ(v["preferred_account_id"], "0b8a3c1e-5f0e-4c4b-9a57-3d7b1f2a4e6c");
    }
}

TEST(ProfileJson, IsVantorOnlyForTheExactString) {
    struct Case {
        const char* game;
        bool vantor;
    };
    // Letter case counts, and a number or null under the key must give false rather than throw.
    // The check after the loop covers a profile without the key.
    const Case cases[] = {{R"("vantor")", true}, {R"("Vantor")", false}, {"1", false}, {"null", false}};
    for (const auto& c : cases) {
        auto p = jr::from_text<Profile>(R"({"name":"A","path":"a","game_version":"1","loader":"forge","game":)" +
                                        std::string(c.game) + "}");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->is_vantor(), c.vantor) << c.game;
    }
    EXPECT_FALSE(jr::from_text<Profile>(kMinimal)->is_vantor());
}

// --- Loader, state, curated-pack markers -------------------------------------------------

TEST(ModLoaderText, FromStrTakesAnyLetterCase) {
    struct Case {
        const char* text;
        ModLoader loader;
    };
    const Case ok[] = {{"forge", ModLoader::Forge},       {"FORGE", ModLoader::Forge},     {"Forge", ModLoader::Forge},
                       {"NEOFORGE", ModLoader::NeoForge}, {"NeoForge", ModLoader::NeoForge}, {"vanilla", ModLoader::Vanilla},
                       {"QUILT", ModLoader::Quilt},       {"fabric", ModLoader::Fabric}};
    for (const auto& c : ok) {
        auto r = mod_loader_from_str(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, c.loader);
        // The text from as_str must parse back to the same loader, so the two functions have to be
        // changed together when a loader is added.
        EXPECT_EQ(mod_loader_from_str(as_str(c.loader)).value(), c.loader);
    }
    // Nothing is trimmed and no separator is tolerated, so "forge " and "neo_forge" both fail. The
    // message repeats the input exactly as given, and for the empty string it ends right after the
    // colon and space.
    for (const char* bad : {"", " fabric", "neo_forge", "Fabrik", "neo-forge", "forge "}) {
        auto r = mod_loader_from_str(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        EXPECT_EQ(r.error().message(), std::string("Other error: Invalid mod loader: ") + bad);
    }
    // The log name keeps the capitals of the enumerator and so differs from "neoforge", the text
    // used in JSON.
    EXPECT_EQ(debug_name(ModLoader::NeoForge), "NeoForge");
}

TEST(ModLoaderText, JsonReaderIsExact) {
    EXPECT_EQ(read_error<ModLoader>(R"("Fabric")").rfind("unknown variant `Fabric`, expected one of `vanilla`, `forge`, "
                                                          "`fabric`, `quilt`, `neoforge`",
                                                          0),
              0u);
    EXPECT_EQ(read_error<ModLoader>(R"("NEOFORGE")").rfind("unknown variant", 0), 0u);
    EXPECT_NE(read_error<ModLoader>("1"), "<read fine>");
    EXPECT_EQ(jr::from_text<ModLoader>(R"("neoforge")").value(), ModLoader::NeoForge);
    // A variant without data may also be given as an object with a single key and a null value.
    // Writing goes back to the plain string.
    EXPECT_EQ(jr::from_text<ModLoader>(R"({"quilt":null})").value(), ModLoader::Quilt);
    EXPECT_EQ(jr::to_text(ModLoader::NeoForge), R"("neoforge")");

    EXPECT_EQ(read_error<ProfileState>(R"("Installed")").rfind("unknown variant `Installed`", 0), 0u);
    EXPECT_EQ(jr::from_text<ProfileState>(R"("running")").value(), ProfileState::Running);
    EXPECT_EQ(jr::to_text(ProfileState::NotInstalled), R"("not_installed")");
}

// Covers the two record types that belong to curated packs and the set built from one of them.
// Both records can be read from an object or from an array, but only the information record fills
// in what is missing.
TEST(TandelMarkers, InformationDefaultsAndIdentifierRules) {
    auto info = jr::from_text<TandelInformation>("{}");
    ASSERT_TRUE(info);
    // This flag defaults to true while the other three default to false, so a zero-initialised
    // record would be wrong.
    EXPECT_TRUE(info->copy_initial_mc_data);
    EXPECT_FALSE(info->keep_local_assets || info->is_experimental || info->is_main_version);
    EXPECT_EQ(jr::to_text(*info),
              R"({"keep_local_assets":false,"is_experimental":false,"copy_initial_mc_data":true,"is_main_version":false})");
    // An array gives the fields by position, and those after its end take their defaults: [true]
    // sets keep_local_assets, and copy_initial_mc_data is still true.
    EXPECT_EQ(jr::from_text<TandelInformation>("[true]")->keep_local_assets, true);
    EXPECT_TRUE(jr::from_text<TandelInformation>("[true]")->copy_initial_mc_data);
    EXPECT_EQ(read_error<TandelInformation>(R"({"is_experimental":true,"is_experimental":false})")
                  .rfind("duplicate field `is_experimental`", 0),
              0u);
    EXPECT_EQ(read_error<TandelInformation>(R"({"keep_local_assets":null})").rfind("invalid type: null", 0), 0u);

    // Keys may come in any order. The unknown key "fifth" is ignored and does not come back when
    // written, in contrast to Profile and Mod, which keep such keys.
    auto id = jr::from_text<TandelModIdentifier>(
        R"({"loader":"fabric","mod_id":"m","pack_id":"p","game_version":"1.21","fifth":1})");
    ASSERT_TRUE(id);
    EXPECT_EQ(jr::to_text(*id), R"({"pack_id":"p","mod_id":"m","game_version":"1.21","loader":"fabric"})");
    // The whole message is compared here, position included. The text is 47 characters long, so
    // the error points at the closing brace, where the reader first knows that the key is missing.
    EXPECT_EQ(read_error<TandelModIdentifier>(R"({"pack_id":"p","mod_id":"m","game_version":"1"})"),
              "missing field `loader` at line 1 column 47");
    EXPECT_EQ(read_error<TandelModIdentifier>(R"({"pack_id":"p","mod_id":"m","game_version":"1","loader":"Fabric"})")
                  .rfind("unknown variant `Fabric`", 0),
              0u);
    EXPECT_EQ(read_error<TandelModIdentifier>(R"(["p","m","1"])").rfind("invalid length 3, expected struct "
                                                                        "TandelModIdentifier with 4 elements",
                                                                        0),
              0u);

    // The set: equal members collapse, letter case counts.
    auto set = jr::from_text<DisabledTandelMods>(
        R"([{"pack_id":"p","mod_id":"m","game_version":"1","loader":"forge"},)"
        R"({"loader":"forge","game_version":"1","mod_id":"m","pack_id":"p"},)"
        R"({"pack_id":"p","mod_id":"M","game_version":"1","loader":"forge"}])");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 2u);
}

// --- Tagged unions ----------------------------------------------------------------------

TEST(TaggedUnions, TagAnywhereWrittenFirst) {
    auto first = jr::from_text<ModPackSource>(R"({"source":"modrinth","project_id":"p","version_id":"v"})");
    auto last = jr::from_text<ModPackSource>(R"({"project_id":"p","version_id":"v","source":"modrinth","x":1})");
    ASSERT_TRUE(first && last);
    EXPECT_EQ(*first, *last);
    EXPECT_EQ(jr::to_text(*last), R"({"source":"modrinth","project_id":"p","version_id":"v"})");

    auto img = jr::from_text<ImageSource>(R"({"url":"https://x/y.png","width":3,"type":"url"})");
    ASSERT_TRUE(img);
    EXPECT_EQ(jr::to_text(*img), R"({"type":"url","url":"https://x/y.png"})");

    // The positional form names every field of the variant (a URL source's hashes too).
    auto src = jr::from_text<ModSource>(R"(["url","https://x/m.jar",null,null,null])");
    ASSERT_TRUE(src) << src.error().message();
    EXPECT_EQ(jr::to_text(*src), R"({"type":"url","url":"https://x/m.jar","file_name":null})");
}

TEST(TaggedUnions, ReadingFailures) {
    struct Case {
        std::string error;
        std::string expected_prefix;
    };
    // The errors are computed while the table is built, because the rows use different types and
    // read_error needs its type at compile time. Tags are matched exactly, and their style differs
    // between unions: "curse_forge" for sources, but "relativePath" for images. The array forms
    // are stricter than the objects: Base64 without a mime type and ModPackInfo without a hash
    // fail as arrays, with the tag not counted in the length, while both may omit those keys as
    // objects.
    const Case cases[] = {
        {read_error<ModPackSource>(R"({"source":"Modrinth","project_id":"p","version_id":"v"})"),
         "unknown variant `Modrinth`, expected `modrinth` or `curse_forge`"},
        {read_error<ModPackSource>(R"({"source":"curseforge"})"), "unknown variant `curseforge`"},
        {read_error<ModSource>(R"({"type":"curseforge"})"),
         "unknown variant `curseforge`, expected one of `local`, `url`, `maven`, `embedded`, `modrinth`, `curse_forge`"},
        {read_error<ImageSource>(R"({"type":"relative_path","path":"x"})"),
         "unknown variant `relative_path`, expected one of `url`, `relativePath`, `relativeProfile`, `absolutePath`, "
         "`base64`"},
        {read_error<ImageSource>(R"({"type":"RelativePath","path":"x"})"), "unknown variant `RelativePath`"},
        {read_error<ImageSource>(R"({"type":1,"path":"x"})"), "invalid type: integer `1`, expected variant identifier"},
        {read_error<ModSource>(R"({"file_name":"a.jar"})"), "missing field `type`"},
        {read_error<ModSource>(R"({"type":"local","type":"local","file_name":"a.jar"})"), "duplicate field `type`"},
        {read_error<ModSource>(R"({"type":"local","file_name":"a.jar","file_name":"b.jar"})"),
         "duplicate field `file_name`"},
        {read_error<ModSource>(R"({"type":"modrinth","project_id":"p"})"), "missing field `version_id`"},
        {read_error<ModSource>(R"({"type":"curse_forge","project_id":123,"file_id":"1","file_name":"a","download_url":"u"})"),
         "invalid type: integer `123`, expected a string"},
        {read_error<ModSource>("null"), "invalid type: null, expected internally tagged enum ModSource"},
        {read_error<ImageSource>(R"(["base64","AAAA"])"),
         "invalid length 1, expected struct variant ImageSource::Base64 with 2 elements"},
        {read_error<ModPackInfo>(R"([["modrinth","p","v"]])"), "invalid length 1, expected struct ModPackInfo with 2 elements"},
        {read_error<ModPackInfo>(R"({"file_hash":"h"})"), "missing field `source`"},
        {read_error<ProfileBanner>(R"({"source":"url"})"),
         "invalid type: string \"url\", expected internally tagged enum ImageSource"},
        {read_error<ModPackSource>(R"({"source":"modrinth","project_id":"p","version_id":5})"), "invalid type"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.rfind(c.expected_prefix, 0), 0u) << c.error;
}

// Checks both ends of the range: 0 and 4294967295, which is 2^32 - 1, are read, and one more is
// refused rather than wrapped. A quoted number and 123.0 are refused as well, so there is no
// conversion from strings or fractions.
TEST(TaggedUnions, CurseForgeIdsAreUnsigned32) {
    auto with = [](const std::string& id) {
        return jr::from_text<ModPackSource>(R"({"source":"curse_forge","project_id":)" + id + R"(,"file_id":1})");
    };
    EXPECT_EQ(std::get<ModPackSource::CurseForge>(with("0")->value).project_id, 0u);
    EXPECT_EQ(std::get<ModPackSource::CurseForge>(with("4294967295")->value).project_id, 4294967295u);
    for (const char* bad : {"-1", "4294967296", R"("123")", "123.0"}) EXPECT_FALSE(with(bad)) << bad;
}

// The picture data is stored and written back unchanged, line break and space included. Whitespace
// is removed when the data URL is built, so "iVBO\r\nRw0 K" gives "iVBORw0K", and a missing mime
// type falls back to image/png there while staying null in the JSON.
TEST(TaggedUnions, Base64PictureWithoutMimeType) {
    auto banner = jr::from_text<ProfileBanner>(R"({"source":{"type":"base64","data":"iVBO\r\nRw0 K"}})");
    ASSERT_TRUE(banner);
    const auto& b64 = std::get<ImageSource::Base64>(banner->source.value);
    EXPECT_FALSE(b64.mime_type);
    EXPECT_EQ(jr::to_text(*banner), R"({"source":{"type":"base64","data":"iVBO\r\nRw0 K","mime_type":null}})");
    EXPECT_EQ(b64.data_url(), "data:image/png;base64,iVBORw0K");
    EXPECT_EQ((ImageSource::Base64{"x", "image/jpeg"}.data_url()), "data:image/jpeg;base64,x");

    auto info = jr::from_text<ModPackInfo>(R"({"source":{"source":"modrinth","project_id":"p","version_id":"v"}})");
    ASSERT_TRUE(info);
    EXPECT_EQ(jr::to_text(*info), R"({"source":{"source":"modrinth","project_id":"p","version_id":"v"},"file_hash":null})");
}

// --- Settings ---------------------------------------------------------------------------

TEST(Settings, DefaultRecordAndReading) {
    const ProfileSettings d;
    EXPECT_EQ(d.memory.min, 1024u);
    // The default maximum depends on the machine's memory, so the expected text is put together
    // with the function's result instead of a fixed number.
    EXPECT_EQ(d.memory.max, default_memory_max_mb());
    EXPECT_EQ(jr::to_text(d),
              R"({"java_path":null,"use_custom_java_path":false,"use_overwrite_loader_version":false,)"
              R"("overwrite_loader_version":null,"memory":{"min":1024,"max":)" +
                  std::to_string(default_memory_max_mb()) +
                  R"(},"resolution":null,"fullscreen":false,"extra_game_args":[],"custom_jvm_args":null,)"
                  R"("quick_play_path":null})");
    ProfileSettings with_map;
    with_map.overwrite_loader_versions["forge"] = "47.2.0";
    EXPECT_NE(jr::to_text(with_map).find(R"("overwrite_loader_versions":{"forge":"47.2.0"})"), std::string::npos);

    // memory is the one key settings can't do without, and it needs both its bounds. The same
    // holds for a resolution: once given, it must have width and height.
    EXPECT_EQ(read_error<ProfileSettings>("{}"), "missing field `memory` at line 1 column 2");
    EXPECT_EQ(read_error<ProfileSettings>(R"({"memory":{"min":1}})").rfind("missing field `max`", 0), 0u);
    EXPECT_EQ(read_error<ProfileSettings>(R"({"memory":{"min":1,"max":2},"resolution":{"width":3}})")
                  .rfind("missing field `height`", 0),
              0u);
    EXPECT_EQ(read_error<ProfileSettings>(R"({"memory":{"min":1,"max":2},"fullscreen":null})").rfind("invalid type", 0), 0u);
    EXPECT_EQ(read_error<ProfileSettings>(R"({"memory":{"min":1,"max":-2}})").rfind("invalid value", 0), 0u);
    auto only_memory = jr::from_text<ProfileSettings>(R"({"memory":{"min":512,"max":8192},"unknown":1,"resolution":null})");
    ASSERT_TRUE(only_memory);
    ProfileSettings expected;
    expected.memory = {512, 8192};
    EXPECT_EQ(*only_memory, expected);
    // memory is the sixth position, after the overwrite_loader_versions map, so an array must
    // reach at least that far. The fields behind it take their defaults.
    auto array_form = jr::from_text<ProfileSettings>(R"([null,false,false,null,{},{"min":1,"max":2}])");
    ASSERT_TRUE(array_form) << array_form.error().message();
    EXPECT_EQ(array_form->memory, (MemorySettings{1, 2}));
}

// The lower bound of each tier belongs to that tier: 8191 MB still gives 2048 and 8192 gives 4096,
// then 24575 gives 4096 and 24576 gives 6144. Zero falls into the lowest tier. The last check ties
// the default to the same table through the real memory size.
TEST(Settings, MemoryTierTable) {
    struct Case {
        std::uint64_t total;
        std::uint32_t tier;
    };
    const Case cases[] = {{0, 2048}, {7168, 2048}, {8191, 2048}, {8192, 4096}, {16384, 4096},
                          {24575, 4096}, {24576, 6144}, {65536, 6144}};
    for (const auto& c : cases) EXPECT_EQ(memory_tier_for(c.total), c.tier) << c.total;
    EXPECT_EQ(default_memory_max_mb(), memory_tier_for(utils::system_info::total_ram_mb()));
}

// --- Mods ---------------------------------------------------------------------------------

TEST(ModJson, RequiredKeysExtraKeysAndDefaults) {
    EXPECT_EQ(read_error<Mod>(R"({"display_name":"x"})").rfind("missing field `source`", 0), 0u);
    EXPECT_EQ(read_error<Mod>(R"({"source":{"type":"local","file_name":"a.jar"}})").rfind("missing field `enabled`", 0), 0u);
    EXPECT_EQ(read_error<Mod>(R"([{"type":"local","file_name":"a.jar"},true])").rfind("invalid type: sequence, expected struct Mod", 0),
              0u);
    EXPECT_EQ(read_error<Mod>(R"({"source":{"type":"curse_forge","project_id":"1","file_id":"2","file_name":"a.jar",)"
                              R"("download_url":"u","file_fingerprint":-1},"enabled":true})")
                  .rfind("invalid value: integer `-1`", 0),
              0u);
    EXPECT_EQ(read_error<Mod>(R"({"source":{"type":"local","file_name":"a.jar"},"enabled":true,"force_include_versions":null})")
                  .rfind("invalid type: null", 0),
              0u);

    // Unknown keys are treated differently by level: "zz" and "aa" on the mod are kept and written
    // last in sorted order, while "stray" inside the source is lost.
    const std::string text =
        R"({"zz":[1],"source":{"type":"local","file_name":"a.jar","stray":true},"enabled":false,"aa":{"y":1,"x":null},)"
        R"("game_versions":null})";
    auto a = jr::from_text<Mod>(text);
    auto b = jr::from_text<Mod>(text);
    ASSERT_TRUE(a && b) << a.error().message();
    EXPECT_NE(a->id, b->id);
    EXPECT_TRUE(a->updates_enabled);
    EXPECT_TRUE(a->force_include_versions.empty());
    EXPECT_FALSE(a->game_versions);
    const std::string written = jr::to_text(*a);
    // The comparison starts at the source key because the generated id in front of it changes with
    // each read.
    EXPECT_EQ(written.substr(written.find("\"source\"")),
              R"("source":{"type":"local","file_name":"a.jar"},"enabled":false,"display_name":null,"version":null,)"
              R"("game_versions":null,"file_name_override":null,"associated_loader":null,"modpack_origin":null,)"
              R"("updates_enabled":true,"force_include_versions":[],"aa":{"x":null,"y":1},"zz":[1]})");
    auto back = jr::from_text<Mod>(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *a);
}

// Two sources that differ in the hash alone are unequal, so equality can't be used to ask whether
// two entries mean the same project. The variant counts too: Local and Embedded with the same text
// differ.
TEST(ModJson, SourceEqualityTakesEveryField) {
    const ModSource a{ModSource::Modrinth{"p", "v", "f.jar", "u", std::nullopt}};
    const ModSource b{ModSource::Modrinth{"p", "v", "f.jar", "u", "abc"}};
    const ModSource c{ModSource::Modrinth{"p", "v", "f.jar", "u", "abc"}};
    EXPECT_NE(a, b);
    EXPECT_EQ(b, c);
    EXPECT_NE((ModSource{ModSource::Local{"p"}}), (ModSource{ModSource::Embedded{"p"}}));
    auto fp = jr::from_text<ModSource>(
        R"({"type":"curse_forge","project_id":"1","file_id":"2","file_name":"a.jar","download_url":"u"})");
    ASSERT_TRUE(fp);
    EXPECT_EQ(jr::to_text(*fp), R"({"type":"curse_forge","project_id":"1","file_id":"2","file_name":"a.jar",)"
                                R"("download_url":"u","file_hash_sha1":null,"file_fingerprint":null})");
}

// --- Function tables --------------------------------------------------------------------

TEST(ModFunctions, ProfileModFilename) {
    struct Case {
        ModSource source;
        std::string expected;  // the file name, or the error's display text
    };
    const std::string unsafe = "Other error: Unsafe file name '";
    // The rows cover the sources that carry a name and those that can't give one. Names are
    // refused, not repaired: separators of both kinds, NUL, "..", the empty name, the reserved
    // Windows name con, a trailing dot and more than 255 characters, with 255 itself still
    // accepted. The NUL row passes its length of 3 because a plain literal would end at the NUL. A
    // URL source without a file name is an error, even though its address ends in z.jar.
    const Case cases[] = {
        {{ModSource::Local{"a.jar"}}, "a.jar"},
        {{ModSource::Modrinth{"p", "v", "mods/a.jar", "u", {}}}, unsafe + "mods/a.jar': contains a path separator"},
        {{ModSource::CurseForge{"1", "2", "a\\b.jar", "u", {}, {}}}, unsafe + "a\\b.jar': contains a path separator"},
        {{ModSource::Local{std::string("a\0b", 3)}}, unsafe + std::string("a\0b", 3) + "': contains a NUL byte"},
        {{ModSource::Local{".."}}, unsafe + "..': is not a single plain path component"},
        {{ModSource::Local{""}}, unsafe + "': empty"},
        {{ModSource::Local{"con.txt"}}, unsafe + "con.txt': contains characters that are not valid in a file name"},
        {{ModSource::Local{"a.jar."}}, unsafe + "a.jar.': contains characters that are not valid in a file name"},
        {{ModSource::Local{std::string(256, 'm')}},
         unsafe + std::string(256, 'm') + "': contains characters that are not valid in a file name"},
        {{ModSource::Local{std::string(255, 'm')}}, std::string(255, 'm')},
        {{ModSource::Url{"https://x/y/z.jar", std::nullopt}},
         "Other error: Filename missing for URL mod source: https://x/y/z.jar"},
        {{ModSource::Url{"https://x/y/z.jar", "z.jar"}}, "z.jar"},
        {{ModSource::Maven{"net.x:y:1.0", std::nullopt}},
         "Other error: Cannot determine filename for profile Maven mod source: net.x:y:1.0"},
        {{ModSource::Embedded{"builtin"}}, "Other error: Cannot get filename for embedded mod source: builtin"},
    };
    for (const auto& c : cases) {
        auto r = get_profile_mod_filename(c.source);
        EXPECT_EQ(r ? *r : r.error().message(), c.expected);
        if (!r) {
            EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        }
    }
}

// A mod with no version list, or an empty one, fits every game version. Otherwise the asked
// version must be in its own list or in the forced list. Whole strings are compared, so for "1.21"
// neither "1.2" nor "1.21.1" counts.
TEST(ModFunctions, TargetsGameVersion) {
    struct Case {
        std::optional<std::vector<std::string>> game_versions;
        std::vector<std::string> forced;
        bool targets;
    };
    const Case cases[] = {
        {std::nullopt, {}, true},
        {std::vector<std::string>{}, {}, true},
        {std::vector<std::string>{"1.20.1"}, {}, false},
        {std::vector<std::string>{"1.20.1"}, {"1.21"}, true},
        {std::vector<std::string>{"1.20.1", "1.21"}, {}, true},
        {std::vector<std::string>{"1.2"}, {"1.21.1"}, false},
    };
    for (const auto& c : cases) {
        Mod m;
        m.game_versions = c.game_versions;
        m.force_include_versions = c.forced;
        EXPECT_EQ(m.targets_game_version("1.21"), c.targets);
    }
}

TEST(ModFunctions, ProjectKeysAndLookups) {
    using integrations::unified_mod::ModPlatform;
    // Entries 1 and 3 share the id "238222" on different platforms. That lets the checks below
    // tell searches that look at the platform from searches that don't.
    std::vector<Mod> mods(4);
    mods[0].source.value = ModSource::Local{"x.jar"};
    mods[1].source.value = ModSource::CurseForge{"238222", "4711", "jei.jar", "u", {}, {}};
    mods[2].source.value = ModSource::Modrinth{"AANobbMI", "ver", "sodium.jar", "u", {}};
    mods[3].source.value = ModSource::Modrinth{"238222", "ver2", "other.jar", "u", {}};

    EXPECT_FALSE(mod_project_key(mods[0]));
    // The platform part of the key is "curseforge" without an underscore, so it is not the tag
    // used in the JSON.
    EXPECT_EQ(mod_project_key(mods[1])->first, "curseforge");
    EXPECT_EQ(mod_project_key(mods[2])->first, "modrinth");
    EXPECT_EQ(mod_platform_ids(mods[1]), (std::tuple{ModPlatform::CurseForge, std::string("238222"), std::string("4711")}));
    EXPECT_EQ(mod_platform_ids(mods[2]), (std::tuple{ModPlatform::Modrinth, std::string("AANobbMI"), std::string("ver")}));
    EXPECT_FALSE(mod_platform_ids(mods[0]));

    EXPECT_EQ(find_mod_by_project_id(mods, "238222"), 1u);  // the earlier platform entry wins
    EXPECT_EQ(find_mod_by_project_id(mods, "AANobbMI"), 2u);
    // A local file's name is no project id, so it is not matched.
    EXPECT_FALSE(find_mod_by_project_id(mods, "x.jar"));
    EXPECT_FALSE(find_mod_by_project_id({}, "238222"));

    using state::profile_utils::LocalContentItem;
    // A second entry with the id of entry 3: the first one is found, with or without positions.
    mods.push_back(mods[3]);
    // Built after the push_back so that the duplicate entry is included. A result of 3, not 4,
    // then shows that the first of two equal ids wins in the prepared positions as well.
    const auto positions = state::profile_utils::mod_positions(mods);
    // The cast gives both list elements the same pointer type, without which the loop's braced
    // list would not compile. Running each check with null and with positions demands the same
    // answer from both ways of searching.
    for (const auto* given : {static_cast<const state::profile_utils::ModPositions*>(nullptr), &positions}) {
        SCOPED_TRACE(given ? "with positions" : "walking the list");
        auto find_mod_for_version_switch = [&](const std::vector<Mod>& list, const LocalContentItem& item) {
            return state::profile_utils::find_mod_for_version_switch(list, item, given);
        };
        LocalContentItem by_id;
        by_id.id = mods[3].id.to_string();
        // The project id points at entry 2 while the item id points at entry 3. Finding 3 shows
        // that the item id is tried first.
        by_id.modrinth_info = state::profile_utils::GenericModrinthInfo{"AANobbMI"};
        EXPECT_EQ(find_mod_for_version_switch(mods, by_id), 3u);
        LocalContentItem unmatched_id = by_id;
        unmatched_id.id = Uuid::new_v4().to_string();
        EXPECT_FALSE(find_mod_for_version_switch(mods, unmatched_id));  // project ids are not tried
        LocalContentItem upper_id = by_id;
        // std::toupper is undefined for negative values, and char may be signed, hence the cast to
        // unsigned char.
        for (auto& ch : *upper_id.id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(find_mod_for_version_switch(mods, upper_id));  // byte for byte
        LocalContentItem by_modrinth;
        by_modrinth.modrinth_info = state::profile_utils::GenericModrinthInfo{"AANobbMI"};
        // With both platforms given and no item id, the Modrinth id decides: entry 2 is found, not
        // entry 1, which the CurseForge id would give.
        by_modrinth.curseforge_info = state::profile_utils::GenericCurseForgeInfo{"238222"};
        EXPECT_EQ(find_mod_for_version_switch(mods, by_modrinth), 2u);
        LocalContentItem by_curseforge;
        by_curseforge.curseforge_info = state::profile_utils::GenericCurseForgeInfo{"238222"};
        EXPECT_EQ(find_mod_for_version_switch(mods, by_curseforge), 1u);
        EXPECT_FALSE(find_mod_for_version_switch(mods, LocalContentItem{}));
    }
}

TEST(ProfileFunctions, SharedMinecraftFolder) {
    struct Case {
        std::optional<std::string> group;
        bool flag;
        bool shared;
    };
    // Two conditions must hold: the flag is set, and the group is not "server" or "modpacks" in
    // any letter case. The group is compared as a whole and untrimmed, so "server " and "my
    // modpacks" still share the folder, as does a profile with no group.
    const Case cases[] = {
        {"Server", true, false},    {"MODPACKS", true, false},  {"server ", true, true},
        {"servers", true, true},    {"my modpacks", true, true}, {std::nullopt, true, true},
        {std::nullopt, false, false}, {"Friends", false, false}, {"SERVER", false, false},
        {"MODPACKſ", true, true},  // no folding beyond lower-casing: long s stays
    };
    for (const auto& c : cases) {
        Profile p;
        p.group = c.group;
        p.use_shared_minecraft_folder = c.flag;
        EXPECT_EQ(p.should_use_shared_minecraft_folder(), c.shared) << c.group.value_or("<none>");
    }
}

// The first part shows that the effective pack id follows the selected one and is empty without
// it. The second changes nested JSON, a mod's extra key and the set in a copy, and the original
// must keep its values, so a copy may not share any of these.
TEST(ProfileFunctions, EffectivePackIdAndDeepCopy) {
    Profile p = full_profile();
    EXPECT_EQ(p.effective_tandel_pack_id(), "pack");
    p.selected_tandel_pack_id.reset();
    EXPECT_FALSE(p.effective_tandel_pack_id());

    const Profile original = full_profile();
    Profile copy = original;
    copy.mods[0].extra["zeta"] = 2;
    copy.extra["alpha"]["b"] = 5;
    copy.disabled_tandel_mods_detailed.clear();
    EXPECT_EQ(original.mods[0].extra.at("zeta"), 1);
    EXPECT_EQ(original.extra.at("alpha")["b"], 1);
    EXPECT_EQ(original.disabled_tandel_mods_detailed.size(), 1u);
}

TEST(ProfileFunctions, DefaultProfilePathFollowsTheCustomGameDirectory) {
    config::update_custom_game_dir(std::filesystem::path("/games"));
    EXPECT_EQ(default_profile_path(), std::filesystem::path("/games/profiles"));
    // The directory is process-wide state, so it must be reset here or later tests would see
    // /games. The check before it is an EXPECT, which lets the reset run even when that check
    // fails.
    config::update_custom_game_dir(std::nullopt);
    EXPECT_EQ(default_profile_path(), config::root_dir() / "profiles");
    // Without a custom directory the profiles sit under the root directory; this guards against a
    // mix-up with the meta directory.
    EXPECT_NE(default_profile_path(), config::meta_dir() / "profiles");
}

// The renderings give the variant or type name, then each field with its value. Strings are quoted
// and an empty optional shows as null.
TEST(ProfileFunctions, LogRenderingsNameVariantAndFields) {
    EXPECT_EQ(debug_string(ModSource{ModSource::Modrinth{"AANobbMI", "v1", "sodium.jar", "https://cdn/s.jar", std::nullopt}}),
              R"(Modrinth { project_id: "AANobbMI", version_id: "v1", file_name: "sodium.jar", )"
              R"(download_url: "https://cdn/s.jar", file_hash_sha1: null })");
    EXPECT_EQ(debug_string(ModPackSource{ModPackSource::CurseForge{1, 2}}), "CurseForge { project_id: 1, file_id: 2 }");
    EXPECT_EQ(debug_string(ImageSource{ImageSource::RelativeProfile{"icon.png"}}), R"(RelativeProfile { path: "icon.png" })");
    EXPECT_EQ(debug_string(MemorySettings{1024, 2048}), "MemorySettings { min: 1024, max: 2048 }");
    const std::string settings = debug_string(ProfileSettings{});
    EXPECT_EQ(settings.rfind("ProfileSettings { java_path: null, use_custom_java_path: false,", 0), 0u);
    // The empty map is shown in the log text although the JSON leaves it out, so the two outputs
    // can't share one list of fields to skip.
    EXPECT_NE(settings.find("overwrite_loader_versions: {}"), std::string::npos);  // all eleven fields
}

}  // namespace
