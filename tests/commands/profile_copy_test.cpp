// copy_profile on a whole launcher in a temporary root (real "app.db", real folders): the new
// record field by field, user and standard sources, the shared-folder flag, all, none or the
// chosen files, a linked file, the lost-file refusal, folder names and bad parameters.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "commands/launcher_fixture.hpp"
#include "commands/profile_command.hpp"
#include "commands/profile_files_command.hpp"
#include "fakes/recording_sink.hpp"
#include "utils/path_utils.hpp"

namespace {
namespace pcopy {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
using nlohmann::json;
using profile_test::Launcher;
using state_test::ScopedCapture;

const char* kStandardCopySource = "5a1d0000-0000-4000-8000-0000000000bb";

std::string copy_catalogue() {
    return std::string(R"({"profiles": [{"id": ")") + kStandardCopySource +
           R"(", "name": "Tandel Std", "path": "tandelclient/std-copy", "game_version": "1.21", "loader": "fabric",
              "is_standard_version": true, "state": "installed", "playtime_seconds": 99,
              "group": "TANDEL CLIENT", "use_shared_minecraft_folder": true}]})";
}

Result<json> copy(json params) { return profile_test::plain(commands::profile_command::copy_profile(json{{"params", std::move(params)}})); }

json params_of(const std::string& source, const std::string& name) {
    return json{{"source_profile_id", source}, {"new_profile_name", name}};
}

ps::Profile stored(Launcher& l, const json& answer) {
    auto p = l.manager().get_profile(*base::Uuid::parse(answer.get<std::string>()));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? *p : ps::Profile{};
}

// A user profile with every field the copy looks at set, and files in its own folder.
ps::Profile rich_source(Launcher& l, std::optional<std::string> group = std::nullopt, bool shared = false) {
    ps::Profile p;
    p.name = "Source";
    p.path = "source-dir";
    p.game_version = "1.20.1";
    p.loader = ps::ModLoader::Fabric;
    p.loader_version = "0.15.11";
    p.created = utils::Instant::now();
    p.last_played = utils::Instant::now();
    p.settings.java_path = "/opt/java/bin/java";
    p.settings.extra_game_args = {"--demo"};
    p.state = ps::ProfileState::Installed;
    ps::Mod mod;
    mod.source.value = ps::ModSource::Local{"a.jar"};
    p.mods = {mod};
    p.selected_tandel_pack_id = "pack-1";
    p.source_standard_profile_id = base::Uuid::new_v4();
    p.group = std::move(group);
    p.use_shared_minecraft_folder = shared;
    p.description = "words";
    p.preferred_account_id = base::Uuid::new_v4();
    p.playtime_seconds = 1234;
    p.sync_pack_ids = {base::Uuid::new_v4()};
    p.extra["odd_key"] = 5;
    auto r = l.manager().create_profile(p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return p;
}

void fill(const fs::path& dir) {
    state_test::write_file(dir / "options.txt", "o");
    state_test::write_file(dir / "config" / "a.cfg", "a");
    state_test::write_file(dir / "config" / "b.cfg", "b");
    state_test::write_file(dir / ".hidden" / "h.txt", "h");
}

std::set<std::string> files_below(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), dir).generic_string() + (it->is_directory() ? "/" : ""));
    return out;
}

TEST(ProfileCopy, UserSourceByTheFieldTable) {
    auto sink = std::make_shared<fakes::RecordingSink>();
    Launcher l(std::nullopt, false, sink);
    const ps::Profile src = rich_source(l);
    fill(l.profiles() / "source-dir");

    ScopedCapture log;
    auto r = copy(params_of(src.id.to_string(), "My Copy"));
    ASSERT_TRUE(r) << r.error().message();
    const ps::Profile c = stored(l, *r);

    EXPECT_NE(c.id, src.id);
    EXPECT_EQ(c.name, "My Copy");
    EXPECT_EQ(c.path, "My Copy");
    EXPECT_EQ(c.game_version, src.game_version);
    EXPECT_EQ(c.loader, src.loader);
    EXPECT_EQ(c.loader_version, src.loader_version);
    EXPECT_EQ(c.settings, src.settings);
    EXPECT_EQ(c.mods, src.mods);
    EXPECT_EQ(c.selected_tandel_pack_id, src.selected_tandel_pack_id);
    EXPECT_EQ(c.group, src.group);
    EXPECT_EQ(c.description, src.description);
    EXPECT_EQ(c.preferred_account_id, src.preferred_account_id);
    EXPECT_EQ(c.sync_pack_ids, src.sync_pack_ids);
    EXPECT_FALSE(c.last_played);
    EXPECT_EQ(c.state, ps::ProfileState::NotInstalled);
    EXPECT_FALSE(c.is_standard_version);
    EXPECT_FALSE(c.source_standard_profile_id);
    EXPECT_EQ(c.playtime_seconds, 0u);
    EXPECT_TRUE(c.extra.empty());
    EXPECT_GE(c.created, src.created);

    // A full copy takes hidden entries too, and counts the regular files it made.
    EXPECT_EQ(files_below(l.profiles() / "My Copy"), files_below(l.profiles() / "source-dir"));
    EXPECT_TRUE(log->has("Copied 4 files to new profile " + c.id.to_string()));

    // The source is unchanged, and the UI is told to refresh the new profile.
    EXPECT_EQ(*l.manager().get_profile(src.id), src);
    bool refreshed = false;
    for (const auto& e : sink->events()) {
        const auto j = json::parse(e.json);
        refreshed |= j.value("event_type", "") == "trigger_profile_update" && j["target_id"] == c.id.to_string();
    }
    EXPECT_TRUE(refreshed);
}

TEST(ProfileCopy, StandardSourceBecomesAPlainUserProfile) {
    Launcher l(copy_catalogue());
    // The start-up sync stored a user copy of the standard profile under its id; without it
    // the catalogue is the source.
    ASSERT_TRUE(l.manager().delete_profile(*base::Uuid::parse(kStandardCopySource)));
    const auto standard = l.state().tandel_version_manager->get_profile_by_id(*base::Uuid::parse(kStandardCopySource));
    ASSERT_TRUE(standard);
    state_test::write_file(*ps::ProfileManager::calculate_instance_path_for_profile(*standard) / "options.txt", "std");

    auto r = copy(params_of(kStandardCopySource, "From Std"));
    ASSERT_TRUE(r) << r.error().message();
    const ps::Profile c = stored(l, *r);
    EXPECT_EQ(c.game_version, "1.21");
    EXPECT_EQ(c.group, "TANDEL CLIENT");
    EXPECT_FALSE(c.is_standard_version);
    EXPECT_FALSE(c.source_standard_profile_id);
    EXPECT_EQ(c.state, ps::ProfileState::NotInstalled);
    EXPECT_EQ(c.playtime_seconds, 0u);
    // The standard profile plays in its group's shared folder; the copy's files land in its own.
    EXPECT_TRUE(c.use_shared_minecraft_folder);
    EXPECT_EQ(files_below(l.profiles() / "From Std"), (std::set<std::string>{"options.txt"}));

    const auto nowhere = base::Uuid::new_v4();
    auto missing = copy(params_of(nowhere.to_string(), "X"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Other error: No profile or standard version found with ID " + nowhere.to_string());
}

TEST(ProfileCopy, SharedFlagByGroupAndRequest) {
    struct Case {
        std::optional<std::string> group;
        std::optional<bool> requested;
        bool want;
    };
    const Case cases[] = {
        {"modpacks", std::nullopt, false}, {"Server", std::nullopt, false}, {"modpacks", true, true},
        {"mine", std::nullopt, true},      {"mine", false, false},
    };
    Launcher l;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group.value_or("-") + (c.requested ? (*c.requested ? " true" : " false") : " absent"));
        ps::Profile src;
        src.name = src.path = "shared-src-" + std::to_string(n);
        src.game_version = "1.20.1";
        src.group = c.group;
        src.use_shared_minecraft_folder = true;
        ASSERT_TRUE(l.manager().create_profile(src));
        const fs::path from = *ps::ProfileManager::calculate_instance_path_for_profile(src);
        state_test::write_file(from / ("played-" + std::to_string(n) + ".txt"), "x");

        json p = params_of(src.id.to_string(), "shared-copy-" + std::to_string(n));
        if (c.requested) p["use_shared_minecraft_folder"] = *c.requested;
        auto r = copy(p);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(stored(l, *r).use_shared_minecraft_folder, c.want);
        // Copied from the folder the source plays in, into the copy's own folder.
        EXPECT_TRUE(fs::exists(l.profiles() / ("shared-copy-" + std::to_string(n)) / ("played-" + std::to_string(n) + ".txt")));
        ++n;
    }
}

TEST(ProfileCopy, AllNoneOrChosenFiles) {
    Launcher l;
    const ps::Profile src = rich_source(l);
    const fs::path from = l.profiles() / "source-dir";
    fill(from);
    state_test::write_file(from / "saves" / "w" / "level.dat", "w");

    struct Case {
        const char* name;
        json extra;
        std::set<std::string> want;
    };
    const std::string f = from.string();
    const Case cases[] = {
        {"all-absent", json::object(), files_below(from)},
        {"all-true", json{{"copy_all_files", true}}, files_below(from)},
        {"none", json{{"copy_all_files", false}}, {}},
        {"empty-list", json{{"include_files", json::array()}, {"copy_all_files", true}}, {}},
        // A listed folder comes without its files; a hidden entry is never part of the tree.
        {"chosen",
         json{{"include_files", {f + "/options.txt", f + "/config/b.cfg", f + "/saves", f + "/.hidden/h.txt"}},
              {"copy_all_files", false}},
         {"options.txt", "config/", "config/b.cfg", "saves/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json p = params_of(src.id.to_string(), c.name);
        p.update(c.extra);
        auto r = copy(p);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(files_below(l.profiles() / c.name), c.want);
    }

    auto nothing = copy(json{{"source_profile_id", src.id.to_string()},
                             {"new_profile_name", "unmatched"},
                             {"include_files", {f + "/nope.txt"}}});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "Other error: No files matched the include criteria, nothing to copy");
}

// A file the launcher linked into the source (one "options.txt" for several profiles) stays
// shared: the copy, whole or of the chosen files, gets the link, never a copy of the file.
TEST(ProfileCopy, ALinkedFileComesAsTheLink) {
    Launcher l;
    state_test::TempDir outside;
    const fs::path shared = outside / "options.txt";
    state_test::write_file(shared, "shared options");
    const ps::Profile src = rich_source(l);
    const fs::path from = l.profiles() / "source-dir";
    fill(from);
    ASSERT_TRUE(commands::profile_command::add_profile_symlink(
        json{{"params", {{"profile_id", src.id.to_string()}, {"relative_path", "options.txt"}, {"external_path", shared.string()}}}}));
    for (const auto& [name, extra] : {std::pair<std::string, json>{"whole", json::object()},
                                      {"chosen", json{{"include_files", {(from / "options.txt").string()}}}}}) {
        SCOPED_TRACE(name);
        json p = params_of(src.id.to_string(), name);
        p.update(extra);
        auto r = copy(p);
        ASSERT_TRUE(r) << r.error().message();
        const fs::path copied = l.profiles() / name / "options.txt";
        ASSERT_TRUE(fs::is_symlink(copied));
        EXPECT_EQ(fs::read_symlink(copied), fs::canonical(shared));
    }
    EXPECT_EQ(state_test::read_file(shared), "shared options");
}

TEST(ProfileCopy, AChosenFileLostBeforeTheCopyStoresNoProfile) {
    Launcher l;
    const ps::Profile src = rich_source(l);
    const fs::path from = l.profiles() / "source-dir";
    fill(from);
    const std::size_t before = l.manager().list_profiles()->size();

    utils::path_utils::testing::set_include_copy_pause([&] { fs::remove(from / "config" / "a.cfg"); });
    auto r = copy(json{{"source_profile_id", src.id.to_string()},
                       {"new_profile_name", "Lossy"},
                       {"include_files", {(from / "config" / "a.cfg").string(), (from / "options.txt").string()}}});
    utils::path_utils::testing::set_include_copy_pause({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: 1 of 2 files could not be copied to the new profile");
    EXPECT_EQ(l.manager().list_profiles()->size(), before);
    // The claimed folder, with what was copied so far, went to the trash: no profile refers to
    // it and nothing half-made stays among the profiles.
    EXPECT_FALSE(fs::exists(l.profiles() / "Lossy"));
    std::set<std::string> trashed;
    for (const auto& entry : fs::directory_iterator(l.trash() / "profiles")) trashed.merge(files_below(entry.path()));
    EXPECT_TRUE(trashed.contains("Lossy/options.txt")) << ::testing::PrintToString(trashed);
}

// A whole copy that breaks off on a file it cannot read: no profile, and the folder it had
// filled so far goes to the trash. (The file is made unreadable by its mode, which binds no
// superuser: there the run checks the same through a chosen-files copy only, above.)
TEST(ProfileCopy, AWholeCopyThatBreaksOffLeavesNoProfileAndTrashesItsFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind the superuser";
    Launcher l;
    const ps::Profile src = rich_source(l);
    const fs::path from = l.profiles() / "source-dir";
    fill(from);
    state_test::write_file(from / "saves" / "w" / "secret.dat", "s");
    ::chmod((from / "saves" / "w" / "secret.dat").c_str(), 0);
    const std::size_t before = l.manager().list_profiles()->size();
    auto r = copy(params_of(src.id.to_string(), "Broken"));
    ::chmod((from / "saves" / "w" / "secret.dat").c_str(), 0600);
    ASSERT_FALSE(r);
    EXPECT_EQ(l.manager().list_profiles()->size(), before);
    EXPECT_FALSE(fs::exists(l.profiles() / "Broken"));
    EXPECT_EQ(l.trashed("profiles"), 1u);
}

TEST(ProfileCopy, NamesAndBadParameters) {
    Launcher l;
    const ps::Profile src = rich_source(l);
    const std::string id = src.id.to_string();

    auto bad = copy(params_of(id, "?"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Other error: Profile name is invalid after sanitization.");
    EXPECT_FALSE(copy(params_of(id, "...")));

    // A taken folder gets the numbered variant; the name stays as typed.
    fs::create_directories(l.profiles() / "Taken");
    auto taken = copy(json::array({id, "Taken", nullptr, nullptr, false}));
    ASSERT_TRUE(taken) << taken.error().message();
    const ps::Profile t = stored(l, *taken);
    EXPECT_EQ(t.name, "Taken");
    EXPECT_EQ(t.path, "Taken(1)");

    struct Case {
        json params;
        const char* part;  // a part of the error text
    };
    const Case cases[] = {
        {json::array({id, "Four", nullptr, nullptr}), "invalid length 4, expected struct CopyProfileParams with 5 elements"},
        {json::array({id, "Six", nullptr, nullptr, true, 1}), "invalid length 6"},
        {json{{"new_profile_name", "x"}}, "missing field `source_profile_id`"},
        {json{{"source_profile_id", id}, {"new_profile_name", "x"}, {"include_files", "a"}}, "expected a sequence"},
        {json("text"), "expected struct CopyProfileParams"},
    };
    for (const auto& c : cases) {
        auto r = copy(c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_NE(r.error().message().find(c.part), std::string::npos) << r.error().message();
    }
}

}  // namespace pcopy
}  // namespace
