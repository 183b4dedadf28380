// The companion client's shader page on a whole launcher State: reading the chosen values,
// storing them against the model, the shader switch in the graphics file, the refusals, and the
// take-over of Photon values from a Java profile.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/zarvo_shader_command.hpp"
#include "minecraft/vantor/vantor_world.hpp"
#include "state/processes/process_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace sh = commands::zarvo_shader_command;
namespace fs = std::filesystem;
using state::profile_state::Profile;
using state::profile_state::ProfileManager;

// The two options use the two shapes a model may have: an object with a default and its values,
// and an array of the default followed by the values. The defaults are "on" for SHADOWS and
// "medium" for QUALITY, and the expected files below depend on them.
constexpr const char* kShaderModel = R"({"version": 3, "options": {
  "SHADOWS": {"default": "on", "values": ["on", "off"]},
  "QUALITY": ["medium", ["low", "medium", "high"]]}})";

// Adds profiles, model files and process states to the world, so that each test sets up only what
// it needs.
struct ShaderWorld : vantor_test::VantorWorld {
    // A user profile in the folder "<name>" with its instance folder; its id.
    base::Uuid add_profile(const std::string& name, bool companion, fs::path* instance = nullptr) {
        // The record is built from JSON text, and "game" alone decides whether the shader commands
        // accept the profile: "vantor" is accepted and "java" is refused.
        auto record = jr::from_text<Profile>(nlohmann::json{{"id", base::Uuid::new_v4().to_string()},
                                                            {"name", name},
                                                            {"path", name},
                                                            {"game_version", "1.21.4"},
                                                            {"loader", "vanilla"},
                                                            {"game", companion ? "vantor" : "java"}}
                                                 .dump());
        // EXPECT is used because gtest's fatal ASSERT macros compile only in functions that return
        // void, and this one returns an id.
        EXPECT_TRUE(record) << record.error().message();
        EXPECT_TRUE(st->profile_manager->create_profile(*record));
        const fs::path folder = *ProfileManager::calculate_instance_path_for_profile(*record);
        fs::create_directories(folder / "shaderpacks");
        if (instance) *instance = folder;
        return record->id;
    }
    // A companion profile whose client has written the model.
    base::Uuid companion(fs::path& instance, const char* model = kShaderModel) {
        const auto id = add_profile("companion", true, &instance);
        // A null model leaves the options file out, which stands for a profile whose client has
        // not run yet.
        if (model) state_test::write_file(instance / "shaderpacks" / "photon_v1.4.zip.options.json", model);
        return id;
    }
    // Replaces the whole table, so exactly one process exists afterwards and an earlier state
    // cannot affect the next check. The lock is held for both the clearing and the insertion.
    void set_process_state(const base::Uuid& profile, state::ProcessState process_state) {
        const auto& table = st->process_manager->processes();
        std::unique_lock lock(table->mutex);
        table->map.clear();
        state::ProcessMetadata m;
        m.id = base::Uuid::new_v4();
        m.profile_id = profile;
        m.state = std::move(process_state);
        table->map[m.id] = state::Process{m};
    }
};

// Flattens an answer to one string, so a single comparison covers either the whole page or the
// error's kind and message.
std::string page_of(const sh::PageAnswer& a) {
    return a ? a->to_json().dump() : "error " + a.error().kind + ": " + a.error().message;
}
fs::path chosen_path(const fs::path& instance) { return instance / "shaderpacks" / "photon_v1.4.zip.txt"; }
fs::path graphics_path(const fs::path& instance) { return instance / "vantor-graphics.txt"; }

TEST(ShaderSettings, ParseChosen) {
    // The cases pin these rules: names and values are trimmed, including a trailing carriage
    // return; the last duplicate wins; only the first "=" splits, so "b=x=y" gives "x=y"; lines
    // without "=" are skipped; an empty name or value is kept.
    const std::vector<std::pair<std::string, sh::Chosen>> cases = {
        {"# comment\n\n a = 1 \na=2\n", {{"a", "2"}}},
        {"b=x=y\r\nno equals\n=empty name\nc=\n", {{"", "empty name"}, {"b", "x=y"}, {"c", ""}}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(sh::parse_chosen(text), expected) << text;
}

TEST(ShaderSettings, SetKeepsOnlyOfferedValuesOtherThanTheDefault) {
    ShaderWorld w;
    fs::path instance;
    const auto id = w.companion(instance);
    // Only SHADOWS=off survives. QUALITY=medium is the default, and the other two names are not in
    // the model; SHADOWS2 also shows that a name must match in full, not just by its beginning.
    const auto answer = sh::set(*w.st, id, {{"SHADOWS", "off"}, {"QUALITY", "medium"}, {"UNKNOWN", "1"}, {"SHADOWS2", "x"}});
    ASSERT_TRUE(answer) << page_of(answer);
    EXPECT_EQ(state_test::read_file(chosen_path(instance)), "SHADOWS=off\n");
    EXPECT_EQ(answer->to_json()["chosen"].dump(), R"({"SHADOWS":"off"})");
    EXPECT_EQ(answer->to_json()["model"]["version"], 3);
    // A value not offered is dropped; nothing valid left deletes the file, twice over.
    ASSERT_TRUE(sh::set(*w.st, id, {{"QUALITY", "ultra"}, {"SHADOWS", "on"}}));
    EXPECT_FALSE(fs::exists(chosen_path(instance)));
    // The file is already gone here, so deleting must also succeed when there is nothing to
    // delete. The compared text fixes the key order too: SHADOWS stays before QUALITY, as in the
    // model file.
    EXPECT_EQ(page_of(sh::set(*w.st, id, {{"NOPE", "1"}})),
              R"({"model":{"version":3,"options":{"SHADOWS":{"default":"on","values":["on","off"]},"QUALITY":["medium",["low","medium","high"]]}},"chosen":{},"on":false,"running":false,"java":false})");
}

TEST(ShaderSettings, AModelWithoutOptionsRefusesSetButStillShows) {
    ShaderWorld w;
    fs::path instance;
    const auto id = w.companion(instance, R"({"version": 3})");
    state_test::write_file(chosen_path(instance), "A=1\n");
    // Without options no value can be checked, so the call must fail before it touches the chosen
    // file; the old A=1 is still there afterwards.
    const auto refused = sh::set(*w.st, id, {{"A", "2"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "ShaderError");
    EXPECT_TRUE(refused.error().message.starts_with("missing field `options`")) << refused.error().message;
    EXPECT_EQ(state_test::read_file(chosen_path(instance)), "A=1\n");
    // Reading does not filter against the model, so A is shown although no option of that name
    // exists.
    EXPECT_EQ(page_of(sh::get(*w.st, id)), R"({"model":{"version":3},"chosen":{"A":"1"},"on":false,"running":false,"java":false})");

}

TEST(ShaderSettings, WithoutAModelSetRefusesWithTheHint) {
    ShaderWorld v;
    fs::path bare;
    const auto never_started = v.companion(bare, nullptr);
    EXPECT_EQ(page_of(sh::set(*v.st, never_started, {{"A", "2"}})),
              "error ShaderError: start the profile once, then Photon's options show here");
    EXPECT_FALSE(fs::exists(chosen_path(bare)));
}

TEST(ShaderSettings, ToggleWritesTheGraphicsFileInPlace) {
    ShaderWorld w;
    fs::path instance;
    const auto id = w.companion(instance);
    // No graphics file exists yet, so switching on creates it with the pack line and the three
    // settings written along with it.
    auto on = sh::toggle(*w.st, id, true);
    ASSERT_TRUE(on);
    EXPECT_EQ(state_test::read_file(graphics_path(instance)),
              "pickedShaderPack:photon_v1.4.zip\nresolutionScale:100\nfxaa:false\nupscaling:native\n");
    EXPECT_TRUE(on->on);
    struct stat before {};
    ::stat(graphics_path(instance).c_str(), &before);

    // Mixes lines the toggle owns with ones it must leave alone: a padded key, a bare "fxaa"
    // without a colon and an unrelated vsync setting.
    state_test::write_file(graphics_path(instance), "resolutionScale:50\n  fxaa  : true\nfxaa\npickedShaderPack:photon_v1.4.zip\nvsync:on\n");
    ASSERT_TRUE(sh::toggle(*w.st, id, false));
    // Switching off replaces only the pack line, with an empty one at the end. The scale and fxaa
    // values stay as they were.
    EXPECT_EQ(state_test::read_file(graphics_path(instance)), "resolutionScale:50\n  fxaa  : true\nfxaa\nvsync:on\npickedShaderPack:\n");
    ASSERT_TRUE(sh::toggle(*w.st, id, true));
    // Switching on drops the old resolutionScale and the padded fxaa line before appending its own
    // four, so no key appears twice. The bare "fxaa" has no colon, does not count as a setting and
    // survives.
    EXPECT_EQ(state_test::read_file(graphics_path(instance)),
              "fxaa\nvsync:on\npickedShaderPack:photon_v1.4.zip\nresolutionScale:100\nfxaa:false\nupscaling:native\n");
    struct stat after {};
    ::stat(graphics_path(instance).c_str(), &after);
    // The same inode number shows that the file was rewritten in place; writing a temporary file
    // and renaming it over this one would change the number.
    EXPECT_EQ(before.st_ino, after.st_ino);

    state_test::write_file(graphics_path(instance), "pickedShaderPack: Photon_v1.4.zip\n");
    // The pack name is compared with its case, so the capital P means off. Blanks are not the
    // reason, since the next check accepts them around both key and value.
    EXPECT_FALSE(sh::get(*w.st, id)->on);
    state_test::write_file(graphics_path(instance), "pickedShaderPack : photon_v1.4.zip \n");
    EXPECT_TRUE(sh::get(*w.st, id)->on);
}

TEST(ShaderSettings, RefusalsForJavaProfilesAndRunningGames) {
    ShaderWorld w;
    const auto java = w.add_profile("java", false);
    // Even reading is refused for a Java profile, unlike for a running game, where the page can
    // still be read.
    for (const auto& answer : {sh::get(*w.st, java), sh::set(*w.st, java, {}), sh::toggle(*w.st, java, true), sh::import_java(*w.st, java)})
        EXPECT_EQ(page_of(answer), "error ShaderError: not a RivedOvuzod Orvel profile");

    fs::path instance;
    const auto id = w.companion(instance);
    using S = state::ProcessState;
    // Starting and stopping block changes just as running does; only a stopped or crashed process
    // lets them through.
    const std::vector<std::pair<S, bool>> states = {{S::starting(), true}, {S::running(), true}, {S::stopping(), true},
                                                    {S::stopped(), false}, {S::crashed("boom"), false}};
    for (const auto& [process_state, blocks] : states) {
        w.set_process_state(id, process_state);
        const auto toggled = sh::toggle(*w.st, id, true);
        const auto set = sh::set(*w.st, id, {{"SHADOWS", "off"}});
        if (blocks) {
            EXPECT_EQ(page_of(toggled), "error ShaderError: the game is running");
            EXPECT_EQ(page_of(set), "error ShaderError: the game is running");
            // No Java profile here has a value file, so this message also shows that the running
            // check comes before the search for one.
            EXPECT_EQ(page_of(sh::import_java(*w.st, id)), "error ShaderError: the game is running");
            EXPECT_TRUE(sh::get(*w.st, id)->running);
        } else {
            EXPECT_TRUE(toggled) << page_of(toggled);
            EXPECT_TRUE(set) << page_of(set);
            EXPECT_FALSE(sh::get(*w.st, id)->running);
        }
    }
}

TEST(ShaderSettings, ImportTakesTheNewestRegularJavaValueFile) {
    ShaderWorld w;
    fs::path companion_instance, first, second;
    const auto id = w.companion(companion_instance);
    w.add_profile("first", false, &first);
    w.add_profile("second", false, &second);
    const auto at = [](std::int64_t s) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(s));
    };
    // The time is set after writing, because writing would update it. The lambda returns nothing,
    // which ASSERT_TRUE requires.
    const auto put = [&](const fs::path& file, const std::string& text, std::int64_t s) {
        state_test::write_file(file, text);
        ASSERT_TRUE(fs_fixture::set_mtime(file, at(s)));
    };
    // Upper-case names count; a FIFO and a huge file are not read.
    put(first / "shaderpacks" / "Photon_settings.TXT", "SHADOWS=off\n", 3000);
    put(second / "shaderpacks" / "photon-later.txt", "QUALITY=high\n", 2000);
    put(second / "shaderpacks" / "photon-old.txt", "QUALITY=low\n", 1000);
    put(second / "shaderpacks" / "other.txt", "QUALITY=low\n", 4000);
    // 2 << 20 is 2,097,152 bytes. At time 5000 this file would beat the expected one if its size
    // did not rule it out.
    put(second / "shaderpacks" / "photon-huge.txt", std::string(2 << 20, '#'), 5000);
    // Opening a FIFO for reading normally blocks until a writer appears, so an import that tried
    // to read this one could hang. Its time is also the current one, far newer than the times set
    // above.
    ASSERT_EQ(::mkfifo((second / "shaderpacks" / "photon-fifo.txt").c_str(), 0600), 0);
    // The companion's own files never count.
    put(companion_instance / "shaderpacks" / "photon-mine.txt", "QUALITY=low\n", 9000);

    const auto found = sh::newest_java_values(*w.st);
    ASSERT_TRUE(found);
    // At 3000 this file beats photon-later at 2000 and photon-old at 1000. The newer other.txt at
    // 4000 loses because its name does not begin with "photon".
    EXPECT_EQ(found->first, first / "shaderpacks" / "Photon_settings.TXT");
    const auto imported = sh::import_java(*w.st, id);
    ASSERT_TRUE(imported) << page_of(imported);
    EXPECT_TRUE(imported->java);
    EXPECT_EQ(state_test::read_file(chosen_path(companion_instance)), "SHADOWS=off\n");
    EXPECT_TRUE(w.log->has("[Shader] Taking over the Photon values in " + found->first.string()));

    // Values that all equal the defaults delete the chosen file.
    put(first / "shaderpacks" / "Photon_settings.TXT", "SHADOWS=on\n", 8000);
    // Imported values pass the same filter as set: SHADOWS=on is the default, so nothing is left
    // to store. Time 8000 keeps this file the newest of the usable ones.
    ASSERT_TRUE(sh::import_java(*w.st, id));
    EXPECT_FALSE(fs::exists(chosen_path(companion_instance)));
}

TEST(ShaderSettings, ImportWithoutAModelLogsThenRefuses) {
    ShaderWorld w;
    fs::path instance, java;
    const auto id = w.companion(instance, nullptr);
    // Both the model and a Java value file are missing, and the error names the Java file, so that
    // search comes before the model check.
    EXPECT_EQ(page_of(sh::import_java(*w.st, id)), "error ShaderError: no Photon values in a Java profile");
    w.add_profile("java", false, &java);
    state_test::write_file(java / "shaderpacks" / "photon.txt", "SHADOWS=off\n");
    EXPECT_EQ(page_of(sh::import_java(*w.st, id)), "error ShaderError: start the profile once, then Photon's options show here");
    // The message is logged once a source file is found, before the values are stored, so it
    // appears even though the import is then refused and no chosen file is written.
    EXPECT_TRUE(w.log->has("[Shader] Taking over the Photon values in "));
    EXPECT_FALSE(fs::exists(chosen_path(instance)));
}

}  // namespace
