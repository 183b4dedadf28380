// The preview of an instance of another launcher through its command, on a real launcher
// State: the answer's keys and their order, the picture's size limit, the bytes of what is
// selected, and an earlier import of the same folder found in any letter case.
#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "commands/launcher_import_command.hpp"
#include "commands/launcher_import_preview.hpp"
#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_import/icon.hpp"
#include "utils/text_case.hpp"

namespace {
namespace li_preview {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
namespace ps = state::profile_state;
namespace cmd = commands::launcher_import_command;
using namespace launcher_trees;

// Runs the command and parses its answer. A failure is recorded here and gives a null Json, so
// that the caller does not read a missing value. Without the EXPECT, a failed preview would pass
// for one whose looked-up key is null.
Json preview(const Json& params) {
    auto r = cmd::preview_external_instance(Json{{"params", params}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? Json::parse(commands::answer_text(*r)) : Json();
}

// `r` must hold an answer, so check it first. A plain nlohmann::json object sorts its keys by name
// and would hide a change of order.
std::vector<std::string> keys_in_order(const Result<nlohmann::json>& r) {
    // The answer keeps its key order on the way to the page: read it as an ordered object.
    const auto ordered = nlohmann::ordered_json::parse(commands::answer_text(*r));
    std::vector<std::string> out;
    for (const auto& [k, v] : ordered.items()) out.push_back(k);
    return out;
}

// An ATLauncher folder with one Fabric instance: a mods folder, a world, a screenshot.
struct AtTree {
    // Stays above `root`, whose initialiser reads home.dir: members are built in the order they
    // are declared.
    UserHome home;
    fs::path root = home.dir / "ATLauncher";
    fs::path instance;

    // The sizes differ (100, 10, 1000, 5, 1 and 2 bytes), so a wrong sum in a test points to the
    // file that was missed or counted twice.
    AtTree() {
        instance = at_instance(root, "Pack",
                               {{"id", "1.20.1"},
                                {"launcher", {{"name", "The Pack"}, {"loaderVersion", {{"type", "Fabric"}, {"version", "0.15.0"}}},
                                              {"curseForgeProject", {{"id", 77}}}}}});
        write(instance / "mods" / "a.jar", std::string(100, 'a'));
        write(instance / "mods" / "b.jar.disabled", std::string(10, 'b'));
        write(instance / "saves" / "World" / "level.dat", std::string(1000, 'w'));
        write(instance / "screenshots" / "s.png", std::string(5, 's'));
        write(instance / "options.txt", "o");
        write(instance / "kubejs" / "startup.js", "js");
        write(instance / "config" / "tool.sh", "#!/bin/sh");  // held back, listed, not counted
    }
    // The required parameters alone; tests add a selection or replace the folder on the copy they
    // get.
    Json params() const {
        return {{"launcher", "at_launcher"}, {"root", root.string()}, {"instanceDir", instance.string()}};
    }
};

TEST(LauncherImportPreview, TheAnswerHasItsKeysInOrder) {
    // The fixture has to live as long as the test: the command is handed parameters, not a State.
    profile_test::Launcher launcher;
    AtTree t;
    auto r = cmd::preview_external_instance(Json{{"params", t.params()}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(keys_in_order(r),
              (std::vector<std::string>{"launcher", "launcherDisplayName", "root", "instanceDir", "suggestedName",
                                        "suggestedGroup", "gameVersion", "loader", "loaderVersion", "modCount",
                                        "disabledModCount", "buckets", "totalBytes", "selectedBytes", "icon", "security",
                                        "provenance", "executableContent", "managedPack", "tandelPack", "warnings",
                                        "alreadyImportedAt"}));
    const Json p = Json::parse(commands::answer_text(*r));
    EXPECT_EQ(p["launcherDisplayName"], "ATLauncher");
    EXPECT_EQ(p["suggestedName"], "The Pack");
    EXPECT_EQ(p["suggestedGroup"], "ATLAUNCHER");
    EXPECT_EQ(p["loader"], "fabric");
    // The disabled jar is counted in both numbers: two mods, one of them disabled.
    EXPECT_EQ(p["modCount"], 2);
    EXPECT_EQ(p["disabledModCount"], 1);
    EXPECT_EQ(p["managedPack"], "curseforge:77");
    EXPECT_EQ(p["tandelPack"], Json({{"packId", "tandel-prod"}, {"preselected", false}}));
    // params() does not ask for the mods to be resolved, so none is verified and the provenance is
    // marked incomplete.
    EXPECT_EQ(p["provenance"]["verifiedCount"], 0);
    EXPECT_EQ(p["provenance"]["incomplete"], true);
    EXPECT_EQ(p["executableContent"]["nativeCount"], 1);
    EXPECT_EQ(p["executableContent"]["natives"], Json::array({"config/tool.sh"}));
    // The index is part of the check: buckets come in a fixed order, with saves fourth.
    EXPECT_EQ(p["buckets"][3], Json({{"key", "saves"}, {"entryCount", 1}, {"bytes", 1000}, {"defaultSelected", true}}));
    // Without a value the key stays in the answer as null, which the key list above relies on.
    EXPECT_EQ(p["icon"], Json(nullptr));
    EXPECT_EQ(p["alreadyImportedAt"], Json(nullptr));
}

TEST(LauncherImportPreview, SelectedBytesCountTheModsOnlyWhenSelected) {
    profile_test::Launcher launcher;
    AtTree t;
    // mods 110, config (kubejs) 2, options 1, saves 1000, screenshots 5.
    const struct {
        // nullptr stands for a request without the "selection" key, which must act like an empty
        // object. An object changes just the fields it names: screenshots on and saves off give
        // 110 + 2 + 1 + 5 = 118. The array form sets the fields by position.
        Json selection;
        std::uint64_t selected;
    } cases[] = {
        {nullptr, 110 + 2 + 1 + 1000},
        {Json::object(), 110 + 2 + 1 + 1000},
        {{{"mods", false}}, 2 + 1 + 1000},
        {{{"screenshots", true}, {"saves", false}}, 110 + 2 + 1 + 5},
        {Json::array({false, false, false, false, false, false, false}), 0},
    };
    for (const auto& c : cases) {
        Json params = t.params();
        if (!c.selection.is_null()) params["selection"] = c.selection;
        const Json p = preview(params);
        EXPECT_EQ(p["selectedBytes"], c.selected) << c.selection;
        // The total is 1118 whatever is selected, screenshots included; the held-back tool.sh is
        // in neither number.
        EXPECT_EQ(p["totalBytes"], 110 + 2 + 1 + 1000 + 5) << c.selection;
    }
}

// The files hold the letter "p" repeated and are no real pictures, so the type can come from the
// name alone. The ending is read in any letter case, and a name without one, like a .gif, is given
// as image/png.
TEST(LauncherImportPreview, APictureIsShownUpTo256KiB) {
    state_test::TempDir dir;
    const struct {
        std::string name;
        // The limit is inclusive and applies to the file's own size, not to the longer base64
        // text: 262144 bytes are shown, 262145 are not.
        std::size_t size;
        std::optional<std::string> mime;  // none: no picture
    } cases[] = {
        {"exact.png", 262'144, "image/png"},
        {"over.png", 262'145, std::nullopt},
        {"anim.gif", 10, "image/png"},
        {"icon.ICO", 10, "image/x-icon"},
        {"photo.JPeG", 10, "image/jpeg"},
        {"vector.svg", 10, "image/svg+xml"},
        {"noext", 10, "image/png"},
    };
    for (const auto& c : cases) {
        write(dir / c.name, std::string(c.size, 'p'));
        const auto shown = li::as_image_source(li::IconRef{li::IconRef::File{dir / c.name}});
        ASSERT_EQ(shown.has_value(), c.mime.has_value()) << c.name;
        if (!shown) continue;
        const auto& data = std::get<ps::ImageSource::Base64>(shown->value);
        EXPECT_EQ(data.mime_type, *c.mime) << c.name;
        // Base64 writes 4 characters for each 3 bytes begun: 10 bytes give 16 characters, 262144
        // give 349528.
        EXPECT_EQ(data.data.size(), (c.size + 2) / 3 * 4) << c.name;
    }
    // A file that became a pipe or a link after the listing is not read.
    make_fifo(dir / "pipe.png");
    // Opening a pipe for reading blocks until somebody writes to it, so a plain open would hang
    // here instead of failing.
    EXPECT_FALSE(li::as_image_source(li::IconRef{li::IconRef::File{dir / "pipe.png"}}));
    fs::create_symlink(dir / "exact.png", dir / "link.png");
    // The target exact.png was accepted above, so it is the link itself that is refused.
    EXPECT_FALSE(li::as_image_source(li::IconRef{li::IconRef::File{dir / "link.png"}}));
    const auto url = li::as_image_source(li::IconRef{li::IconRef::Url{"https://media.example/p.png"}});
    EXPECT_EQ(std::get<ps::ImageSource::Url>(url->value).url, "https://media.example/p.png");
}

TEST(LauncherImportPreview, AnEarlierImportIsFoundInAnyLetterCase) {
    profile_test::Launcher launcher;
    AtTree t;
    // Saves a profile with the given import record. The name is also its path, so each call needs
    // a new name. The ASSERT leaves the lambda only, and the test runs on.
    auto stored = [&](const std::string& name, const Json& imported_from) {
        ps::Profile p;
        p.id = base::Uuid::new_v4();
        p.name = name;
        p.path = name;
        p.game_version = "1.20.1";
        p.extra.insert_or_assign("imported_from", imported_from);
        ASSERT_TRUE(launcher.manager().create_profile(p));
    };
    // The folder is stored in lower case while the preview asks with the capitals of "ATLauncher"
    // and "Pack", so the record is found only if case is ignored.
    Json record = {{"kind", "external_launcher"}, {"launcher", "atlauncher"}, {"launcherDisplayName", "ATLauncher"},
                   {"instanceName", "The Pack"}, {"instanceDir", utils::ascii_lowercase(t.instance.string())},
                   {"importedAt", "2024-03-01T10:00:00Z"}, {"schema", 1}, {"identifiedMods", 0}, {"localMods", 1}};
    // This record names the right folder but has no date. It must be passed over, neither failing
    // the preview nor hiding the readable records.
    Json broken = record;
    broken.erase("importedAt");
    stored("broken", broken);
    stored("other", Json{{"kind", "external_launcher"}});
    stored("before", record);
    Json later = record;
    later["importedAt"] = "2025-01-01T00:00:00Z";
    stored("later", later);
    const Json p = preview(t.params());
    // The first readable record in the manager's list; which of two that is depends on the list.
    EXPECT_TRUE(p["alreadyImportedAt"] == "2024-03-01T10:00:00Z" || p["alreadyImportedAt"] == "2025-01-01T00:00:00Z")
        << p["alreadyImportedAt"];
    // Same launcher and root, another instance folder: the records above must not match it.
    Json elsewhere = t.params();
    elsewhere["instanceDir"] = (t.root / "instances" / "Other").string();
    fs::create_directories(t.root / "instances" / "Other");
    // An empty object is enough for the adapter to read the instance, unlike the wrongly typed id
    // in the next test.
    write(t.root / "instances" / "Other" / "instance.json", "{}");
    EXPECT_EQ(preview(elsewhere)["alreadyImportedAt"], Json(nullptr));
}

TEST(LauncherImportPreview, AnInstanceTheAdapterCannotReadFailsThePreview) {
    profile_test::Launcher launcher;
    AtTree t;
    // The id is a number where the adapter expects text, so the whole preview fails rather than
    // showing an instance without a game version.
    write(t.instance / "instance.json", "{\"id\": 5}");
    auto r = cmd::preview_external_instance(Json{{"params", t.params()}});
    ASSERT_FALSE(r);
    // Both root and instanceDir are left out; the error has to name root.
    auto missing = cmd::preview_external_instance(Json{{"params", {{"launcher", "at_launcher"}}}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("root"), std::string::npos) << missing.error().message();
}

}  // namespace li_preview
}  // namespace
