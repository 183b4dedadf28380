/*
 * Pins the JSON contract of the sync pack model: which texts its readers accept, the exact wording
 * and column of their errors, and the exact text the writer produces. The reader tests run tables
 * of inputs, most of them turned into one comparable string by a helper that writes a successful
 * value back out. The golden test goes the other way, from a hand-built pack to text, and then
 * sends a list of target kinds through writer and reader again. The last test covers small
 * operations on built values: claimed paths, override lookup, exclusion keys and project keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/sync_packs/sync_pack_model.hpp"
#include "utils/json_record.hpp"

namespace {

namespace model = sync_packs::model;
using model::SyncTargetKind;

// Folds both outcomes into one string, so a table row needs a single expected value. The "read as
// " prefix keeps a success from passing for an error text, and writing the value back makes
// filled-in defaults visible.
std::string kind_error(const std::string& text) {
    auto r = model::read_kind(text);
    if (r) return "read as " + jr::to_text(*r);
    return jr::reader_message(r.error());
}

// Covers the object form, where the tag may stand after the other fields, and the array form,
// where the tag comes first and the kind's next field follows by position.
TEST(SyncPackModel, TargetKindReaderTable) {
    struct Case {
        const char* input;
        const char* want;  // the value written back, or the reader's exact error
    };
    // The columns show where the reader gives up. A missing `type` is known only at the closing
    // brace, so the 15 characters of {"kind":"mods"} give column 15. A duplicate is reported at
    // the end of the second key, column 21, before its value is read. Surplus array items are
    // reported where they begin: the second item of ["file_copy","surplus"] starts at column 14.
    // Fields that a kind does not have are dropped without an error.
    const Case cases[] = {
        {R"({"type":"file_merge"})",
         R"(read as {"type":"file_merge","format":"minecraft_options","local_keys":["resourcePacks","incompatibleResourcePacks"]})"},
        {R"({"type":"file_merge","local_keys":[]})", R"(read as {"type":"file_merge","format":"minecraft_options","local_keys":[]})"},
        {R"({"adopt":"prefer_master","type":"dir_link"})", R"(read as {"type":"dir_link","adopt":"prefer_master"})"},
        {R"({"type":"file_copy","adopt":"prefer_master"})", R"(read as {"type":"file_copy"})"},
        {R"({"type":"mods","path":"x"})", R"(read as {"type":"mods"})"},
        {R"({"kind":"mods"})", "missing field `type` at line 1 column 15"},
        {R"({"type":"links"})",
         "unknown variant `links`, expected one of `dir_link`, `file_merge`, `file_copy`, `mods` at line 1 column 15"},
        {R"({"type":"mods","type":"mods"})", "duplicate field `type` at line 1 column 21"},
        {R"({"type":"dir_link","adopt":"newest"})",
         "unknown variant `newest`, expected one of `backup_local`, `prefer_newer`, `prefer_master`, `prefer_instance` "
         "at line 1 column 35"},
        {R"({"type":"dir_link","adopt":"prefer_newer","adopt":"prefer_master"})",
         "duplicate field `adopt` at line 1 column 49"},
        {R"({"type":"file_merge","format":"ini"})",
         "unknown variant `ini`, expected `minecraft_options` or `plain_key_value` at line 1 column 35"},
        {R"({"type":"file_merge","local_keys":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 37"},
        {R"(["dir_link"])", R"(read as {"type":"dir_link","adopt":"backup_local"})"},
        {R"(["file_merge","plain_key_value"])",
         R"(read as {"type":"file_merge","format":"plain_key_value","local_keys":["resourcePacks","incompatibleResourcePacks"]})"},
        {R"(["dir_link","prefer_instance"])", R"(read as {"type":"dir_link","adopt":"prefer_instance"})"},
        {R"(["file_copy","surplus"])", "trailing characters at line 1 column 14"},
        {R"(["dir_link","prefer_master",1])", "trailing characters at line 1 column 29"},
        {"5", "invalid type: integer `5`, expected internally tagged enum SyncTargetKind at line 1 column 1"},
        {R"("mods")", "invalid type: string \"mods\", expected internally tagged enum SyncTargetKind at line 1 column 6"},
    };
    // The input is printed on failure, as the rows carry no name of their own.
    for (const auto& c : cases) EXPECT_EQ(kind_error(c.input), c.want) << c.input;
}

TEST(SyncPackModel, OverrideAndDetachModeReaders) {
    using Overrides = model::VersionOverrides;
    // The surplus `version_id` of the disabled override is ignored, so the value equals a plain
    // Disabled.
    auto overrides = jr::from_text<Overrides>(R"({"1.20.1":{"type":"disabled","version_id":"x"},"1.21":{"type":"pin","version_id":"v2"}})");
    ASSERT_TRUE(overrides) << overrides.error().message();
    EXPECT_EQ(overrides->at("1.20.1"), model::VersionOverride{model::VersionOverride::Disabled{}});
    EXPECT_EQ(overrides->at("1.21"), model::VersionOverride{model::VersionOverride::Pin{"v2"}});
    // A version given twice keeps the later value.
    auto twice = jr::from_text<Overrides>(R"({"1.21":{"type":"disabled"},"1.21":{"type":"pin","version_id":"v3"}})");
    ASSERT_TRUE(twice);
    // A repeated key inside a struct is an error, but here the keys are data of a map, so the
    // second entry replaces the first.
    EXPECT_EQ(twice->at("1.21"), model::VersionOverride{model::VersionOverride::Pin{"v3"}});

    struct Case {
        const char* input;
        const char* error;
    };
    // The same tagged reader as for target kinds, here with two variants: the error then says
    // "expected `a` or `b`" instead of "expected one of".
    const Case override_errors[] = {
        {R"({"type":"pin"})", "missing field `version_id` at line 1 column 14"},
        {R"({"type":"pinned"})", "unknown variant `pinned`, expected `pin` or `disabled` at line 1 column 16"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum VersionOverride at line 1 column 4"},
    };
    for (const auto& c : override_errors) {
        auto r = jr::from_text<model::VersionOverride>(c.input);
        // Has to stop the test on a success, because the next line reads the error of the result.
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(jr::reader_message(r.error()), c.error) << c.input;
    }
    // The override command's argument: null is "no override".
    auto none = jr::from_value<std::optional<model::VersionOverride>>(jr::Json(nullptr));
    ASSERT_TRUE(none);
    // The outer result says that reading worked, the inner optional that there is no override;
    // both have to be checked.
    EXPECT_FALSE(none->has_value());

    // A variant without data reads from a bare string and also from an object whose only key is
    // the variant and whose value is null.
    EXPECT_EQ(jr::from_value<model::DetachMode>(jr::Json("leave_link")).value(), model::DetachMode::LeaveLink);
    EXPECT_EQ(jr::from_text<model::DetachMode>(R"({"drop":null})").value(), model::DetachMode::Drop);
    // Variant names are matched with their letter case, so one capital makes the name unknown.
    auto capital = jr::from_value<model::DetachMode>(jr::Json("Keep_copy"));
    ASSERT_FALSE(capital);
    EXPECT_EQ(jr::reader_message(capital.error()),
              "unknown variant `Keep_copy`, expected one of `keep_copy`, `drop`, `leave_link`");
}

// Compares whole texts, so a changed key order, a renamed field or a dropped null fails here even
// where the reader would still accept the result.
TEST(SyncPackModel, GoldenWritesAndRoundTrips) {
    model::SyncPack pack;
    pack.id = *base::Uuid::parse("6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11");
    pack.name = "P";
    pack.created = utils::Instant{1704067200, 0};
    // The second number is nanoseconds: 250'000'000 is written as ".250", while the zero of
    // `created` leaves the fraction out altogether.
    pack.updated = utils::Instant{1704067200, 250'000'000};
    pack.sort_order = 3;
    model::SyncTarget target{*base::Uuid::parse("00000000-0000-4000-8000-000000000001"), "config", true,
                             SyncTargetKind{SyncTargetKind::DirLink{model::AdoptStrategy::PreferNewer}}, std::nullopt};
    pack.targets.push_back(target);
    model::Mod mod;
    mod.id = *base::Uuid::parse("00000000-0000-4000-8000-000000000002");
    mod.source.value = state::profile_state::ModSource::Local{"a.jar"};
    pack.mods.push_back(model::SyncPackModEntry{mod, {}});
    EXPECT_EQ(jr::to_text(pack),
              R"({"id":"6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11","name":"P","description":null,"icon":null,)"
              R"("created":"2024-01-01T00:00:00Z","updated":"2024-01-01T00:00:00.250Z","enabled":true,"sort_order":3,)"
              R"("targets":[{"id":"00000000-0000-4000-8000-000000000001","path":"config","enabled":true,)"
              R"("kind":{"type":"dir_link","adopt":"prefer_newer"},"external_path":null}],)"
              R"("mods":[{"id":"00000000-0000-4000-8000-000000000002","source":{"type":"local","file_name":"a.jar"},)"
              R"("enabled":true,"display_name":null,"version":null,"game_versions":null,"file_name_override":null,)"
              R"("associated_loader":null,"modpack_origin":null,"updates_enabled":true,"force_include_versions":[],)"
              R"("version_overrides":{}}]})");

    // Runs after the golden comparison, which needs the override map still empty.
    pack.mods[0].version_overrides["1.21"] = model::VersionOverride{model::VersionOverride::Pin{"v9"}};
    EXPECT_NE(jr::to_text(pack).find(R"("version_overrides":{"1.21":{"type":"pin","version_id":"v9"}})"),
              std::string::npos);
    EXPECT_EQ(jr::to_text(model::VersionOverride{model::VersionOverride::Disabled{}}), R"({"type":"disabled"})");

    // Default-built kinds stand beside kinds with chosen values. The merge with an empty key list
    // matters: it has to come back empty, not filled with the default keys.
    const std::vector<SyncTargetKind> kinds = {
        SyncTargetKind{SyncTargetKind::DirLink{}},
        SyncTargetKind{SyncTargetKind::DirLink{model::AdoptStrategy::PreferInstance}},
        SyncTargetKind{SyncTargetKind::FileMerge{}},
        SyncTargetKind{SyncTargetKind::FileMerge{model::MergeFormat::PlainKeyValue, {}}},
        SyncTargetKind{SyncTargetKind::FileMerge{model::MergeFormat::MinecraftOptions, {"a", "b", "c"}}},
        SyncTargetKind{SyncTargetKind::FileCopy{}},
        SyncTargetKind{SyncTargetKind::Mods{}},
    };
    // Matched to `kinds` by index, so both lists must be changed together and keep the same
    // length.
    const std::vector<std::string_view> tags = {"dir_link", "dir_link", "file_merge", "file_merge",
                                                "file_merge", "file_copy", "mods"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string text = jr::to_text(kinds[i]);
        // The tag must be the first key written, whatever other fields the kind has.
        EXPECT_TRUE(text.starts_with(R"({"type":")")) << text;
        EXPECT_EQ(model::read_kind(text).value(), kinds[i]) << text;
        EXPECT_EQ(kinds[i].discriminant(), tags[i]);
    }
}

TEST(SyncPackModel, SmallOperations) {
    model::SyncTarget mods_target{base::Uuid::new_v4(), "mods/anything", true, SyncTargetKind{SyncTargetKind::Mods{}},
                                  std::nullopt};
    // A mods target claims no path, even though its path field is filled.
    EXPECT_TRUE(mods_target.claimed_paths().empty());
    model::SyncTarget copy{base::Uuid::new_v4(), "servers.dat", true, SyncTargetKind{SyncTargetKind::FileCopy{}},
                           std::nullopt};
    EXPECT_EQ(copy.claimed_paths(), std::vector<std::string>{"servers.dat"});

    model::SyncPackModEntry entry;
    // Overrides are found by the exact version text: an entry for "1.21.0" does not answer for
    // "1.21".
    EXPECT_EQ(entry.override_for("1.21"), std::nullopt);
    entry.version_overrides["1.21.0"] = model::VersionOverride{model::VersionOverride::Disabled{}};
    EXPECT_EQ(entry.override_for("1.21"), std::nullopt);
    EXPECT_EQ(entry.override_for("1.21.0"), model::VersionOverride{model::VersionOverride::Disabled{}});

    // The file name goes into the key unchanged, letter case included.
    EXPECT_EQ(model::jar_exclusion_key("Some Mod.JAR"), "jar:Some Mod.JAR");
    EXPECT_EQ(model::default_local_keys(), (std::vector<std::string>{"resourcePacks", "incompatibleResourcePacks"}));

    model::Mod a, b;
    a.source.value = state::profile_state::ModSource::Modrinth{"AANobbMI", "v1", "a.jar", "https://x/a.jar", std::nullopt};
    b.source.value = state::profile_state::ModSource::CurseForge{"238222", "1", "b.jar", "https://x/b.jar", {}, {}};
    const std::vector<model::SyncPackModEntry> entries = {{a, {{"1.21", {model::VersionOverride::Disabled{}}}}}, {b, {}}};
    // Only the mods remain, in their order; the override on the first entry plays no part.
    EXPECT_EQ(model::SyncPack::plain_mods(entries), (std::vector<model::Mod>{a, b}));
    // The key joins the platform and the project id, without version or file name. A local jar
    // belongs to no project and has no key.
    EXPECT_EQ(sync_packs::resolution::project_key_of(a), "modrinth:AANobbMI");
    EXPECT_EQ(sync_packs::resolution::project_key_of(b), "curseforge:238222");
    model::Mod local;
    local.source.value = state::profile_state::ModSource::Local{"c.jar"};
    EXPECT_EQ(sync_packs::resolution::project_key_of(local), std::nullopt);
}

}  // namespace
