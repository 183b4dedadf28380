// CurseForge records: fixture tables of files and mods, each read, checked and written back;
// tolerant lists and the tolerant logo drop bad elements with their warnings; the enumerations
// go out as the platform's numbers and texts.
#include "integrations/curseforge_records.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace cfrec {

namespace cf = integrations::curseforge;
using fakes::curseforge::Json;
using Level = tandel_logging::Level;

// A case with an error uses only edit and error, since the run stops there. For the others, edit
// makes the input and written_edit decides what the writer must return.
struct Case {
    const char* name;
    std::function<void(Json&)> edit;             // applied to the canonical fixture
    // Null and an empty function differ: null expects the edited input back, while a function that
    // does nothing expects the untouched canonical fixture, as for unknown keys that get lost.
    std::function<void(Json&)> written_edit;     // the written form: the input, or the canonical fixture after this
    const char* error;                           // a failing read: a part of its message
    // Null is a check too: the read must then log no warning at all.
    const char* warning;                         // a part of the one warning logged, if any
};

// T cannot be deduced from the arguments, so each caller names the record type to be read.
template <class T>
void run_cases(const Json& canonical, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so no edit leaks into the next one.
        Json input = canonical;
        if (c.edit) c.edit(input);
        // The capture has to exist before the read to see its warnings, and a new one for each
        // case keeps the count from adding up over the table.
        state_test::ScopedCapture log;
        auto read = jr::from_text<T>(input.dump());
        // Taken before the second read further down, so only the first read is counted.
        const auto warnings = log->messages(Level::Warn);
        if (c.error) {
            ASSERT_FALSE(read) << "read a record that must fail";
            EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
            // A failed read leaves no record to write back, and its warnings are not looked at.
            continue;
        }
        ASSERT_TRUE(read) << read.error().message();
        if (c.warning) {
            // Exactly one, so a bad element that is reported twice fails the case as well.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        } else {
            // The message after the assertion is evaluated only on failure, when the list has a
            // first element.
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
        // written_edit starts from the canonical fixture, not from the edited input, so it must
        // describe the full difference itself. For the quoted algo the input still holds the bad
        // hash, while the expected form is the canonical fixture with hash 0 erased.
        Json written = c.written_edit ? canonical : input;
        if (c.written_edit) c.written_edit(written);
        const std::string text = jr::to_text(*read);
        // Text is compared rather than parsed values, so the form of a number counts too: 4 and
        // 4.0 are different here.
        EXPECT_EQ(text, written.dump());
        auto again = jr::from_text<T>(text);
        ASSERT_TRUE(again) << again.error().message();
        // Reading the written text again must give an equal record, so the nulls and empty lists
        // filled in by the writer change nothing.
        EXPECT_EQ(*again, *read);
    }
}

TEST(CurseForgeRecords, FileFixtures) {
    const Json canonical = fakes::curseforge::file_value(1, 7, 123);
    // Strict and tolerant fields side by side. A bad hash or module is dropped with a warning and
    // the file still reads, but a bad element in gameVersions fails the whole file, and so does a
    // list field that is not a list. Ids are limited to 32 bits, at most 4294967295, so 5000000000
    // fails as an id yet reads as a fileLength, and 4294967296 is still a valid fingerprint.
    const std::vector<Case> cases = {
        {"canonical", nullptr, nullptr, nullptr, nullptr},
        {"downloadUrl null fails", [](Json& j) { j["downloadUrl"] = nullptr; }, nullptr, "expected a string", nullptr},
        {"gameVersions missing gives []", [](Json& j) { j.erase("gameVersions"); },
         [](Json& j) { j["gameVersions"] = Json::array(); }, nullptr, nullptr},
        {"gameVersions null fails", [](Json& j) { j["gameVersions"] = nullptr; }, nullptr, "expected a sequence", nullptr},
        {"gameVersions null element fails", [](Json& j) { j["gameVersions"].push_back(nullptr); }, nullptr,
         "expected a string", nullptr},
        {"quoted algo drops the hash", [](Json& j) { j["hashes"][0]["algo"] = "1"; },
         [](Json& j) { j["hashes"].erase(0); }, nullptr,
         "Skipping unparseable CurseForgeFileHash <unidentified>: invalid type: string \"1\""},
        {"module without fingerprint is dropped", [](Json& j) { j["modules"][1].erase("fingerprint"); },
         [](Json& j) { j["modules"].erase(1); }, nullptr,
         "Skipping unparseable CurseForgeModule \"mod.json\": missing field `fingerprint`"},
        {"hashes as a string fails", [](Json& j) { j["hashes"] = "x"; }, nullptr, "expected a sequence", nullptr},
        {"id minus one fails", [](Json& j) { j["id"] = -1; }, nullptr, "u32", nullptr},
        {"id one and a half fails", [](Json& j) { j["id"] = 1.5; }, nullptr, "u32", nullptr},
        {"id quoted fails", [](Json& j) { j["id"] = "1"; }, nullptr, "u32", nullptr},
        {"id five billion fails", [](Json& j) { j["id"] = 5000000000ULL; }, nullptr, "u32", nullptr},
        {"fileLength five billion reads", [](Json& j) { j["fileLength"] = 5000000000ULL; }, nullptr, nullptr, nullptr},
        {"fingerprint above 32 bits round-trips", [](Json& j) { j["fileFingerprint"] = 4294967296ULL; }, nullptr, nullptr,
         nullptr},
        {"unknown keys are not written back", [](Json& j) { j["isNewField"] = Json::object({{"a", 1}}); },
         [](Json&) {}, nullptr, nullptr},
        {"exposeAsAlternative missing writes null", [](Json& j) { j.erase("exposeAsAlternative"); },
         [](Json&) {}, nullptr, nullptr},
    };
    run_cases<cf::CurseForgeFile>(canonical, cases);

    // Key order of a missing optional: written in declaration order, not at the end.
    Json missing = canonical;
    missing.erase("exposeAsAlternative");
    auto read = jr::from_text<cf::CurseForgeFile>(missing.dump());
    ASSERT_TRUE(read);
    EXPECT_EQ(jr::to_text(*read), canonical.dump());

    std::string twice = canonical.dump();
    // Position 1 is just after the opening brace, so the text starts with two id keys. It is built
    // as text because a Json object holds one value per key and cannot express the duplicate.
    twice.insert(1, R"("id":2,)");
    auto dup = jr::from_text<cf::CurseForgeFile>(twice);
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message().find("duplicate field `id`"), std::string::npos) << dup.error().message();

    // Valid JSON of the wrong kind; the error has to name the record that was expected.
    auto wrong = jr::from_text<cf::CurseForgeFile>("5");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("struct CurseForgeFile"), std::string::npos);
}

TEST(CurseForgeRecords, ModFixtures) {
    const Json canonical = fakes::curseforge::mod_value(7);
    // The logo and the elements of the record lists are tolerated one by one, but links is
    // required: without it, or with null, the whole mod fails. A null logo means no logo and stays
    // silent, while a broken one also ends up as null but logs a warning.
    const std::vector<Case> cases = {
        {"canonical", nullptr, nullptr, nullptr, nullptr},
        {"without links fails", [](Json& j) { j.erase("links"); }, nullptr, "missing field `links`", nullptr},
        {"null links fails", [](Json& j) { j["links"] = nullptr; }, nullptr, "struct CurseForgeLinks", nullptr},
        {"links with only websiteUrl", [](Json& j) { j["links"] = Json{{"websiteUrl", "https://w"}}; },
         [](Json& j) {
             // Links that were absent from the input are written as explicit nulls, unlike the
             // manifest, which leaves unset keys out.
             j["links"] = Json{{"websiteUrl", "https://w"}, {"wikiUrl", nullptr}, {"issuesUrl", nullptr}, {"sourceUrl", nullptr}};
         },
         nullptr, nullptr},
        {"logo null: no logo, no warning", [](Json& j) { j["logo"] = nullptr; }, nullptr, nullptr, nullptr},
        {"logo without thumbnailUrl is dropped", [](Json& j) { j["logo"].erase("thumbnailUrl"); },
         [](Json& j) { j["logo"] = nullptr; }, nullptr,
         "Dropping unparseable CurseForgeAttachment 90: missing field `thumbnailUrl`"},
        {"category with quoted id is dropped",
         [](Json& j) {
             // The copy is taken before the first id is turned into a string, so the list holds
             // one bad category, "406", followed by a good one, 407.
             Json second = j["categories"][0];
             second["id"] = 407;
             j["categories"].push_back(second);
             j["categories"][0]["id"] = "406";
         },
         [](Json& j) {
             // This runs on the canonical fixture, where the first category is still intact, and
             // leaves just the 407 copy: the bad element goes and its neighbour stays.
             Json second = j["categories"][0];
             second["id"] = 407;
             j["categories"] = Json::array({second});
         },
         nullptr, "Skipping unparseable CurseForgeCategory \"406\""},
        {"file index without fileId", [](Json& j) { j["latestFilesIndexes"][0].erase("fileId"); },
         [](Json& j) { j["latestFilesIndexes"] = Json::array(); }, nullptr,
         "Skipping unparseable CurseForgeFileIndex <unidentified>: missing field `fileId`"},
        {"latest file with null downloadUrl is dropped",
         [](Json& j) {
             // The same null downloadUrl that fails a file read on its own costs only that element
             // here: file 1 is dropped and file 2 is kept.
             j["latestFiles"].push_back(fakes::curseforge::file_value(2, 7, 5));
             j["latestFiles"][0]["downloadUrl"] = nullptr;
         },
         [](Json& j) { j["latestFiles"] = Json::array({fakes::curseforge::file_value(2, 7, 5)}); }, nullptr,
         "Skipping unparseable CurseForgeFile 1"},
        {"categories as an object fails", [](Json& j) { j["categories"] = Json::object(); }, nullptr, "expected a sequence",
         nullptr},
        {"rating 4 reads as 4.0", [](Json& j) { j["rating"] = 4; }, [](Json& j) { j["rating"] = 4.0; }, nullptr, nullptr},
        {"classId missing writes null", [](Json& j) { j["classId"] = nullptr; }, nullptr, nullptr, nullptr},
    };
    run_cases<cf::CurseForgeMod>(canonical, cases);

    // patch returns a changed copy, which puts the integer 4 where the fixture has its rating.
    auto rated = jr::from_text<cf::CurseForgeMod>(Json(canonical).patch(Json::parse(R"([{"op":"replace","path":"/rating","value":4}])")).dump());
    ASSERT_TRUE(rated);
    ASSERT_TRUE(rated->rating);
    EXPECT_EQ(*rated->rating, 4.0);
    // The closing brace in the searched text also pins rating as the last key of the record.
    EXPECT_NE(jr::to_text(*rated).find(R"("rating":4.0})"), std::string::npos);

    // The raw string includes the quotes, so the input is a JSON string and not a broken document.
    auto wrong = jr::from_text<cf::CurseForgeMod>(R"("mod")");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("struct CurseForgeMod"), std::string::npos);
}

TEST(CurseForgeRecords, EnumerationsGoOutAsThePlatformsNumbersAndTexts) {
    EXPECT_EQ(cf::number(cf::CurseForgeModLoaderType::NeoForge), 6u);
    EXPECT_EQ(cf::number(cf::CurseForgeModLoaderType::Any), 0u);
    EXPECT_EQ(cf::number(cf::CurseForgeModSearchSortField::TotalDownloads), 6u);
    EXPECT_EQ(cf::number(cf::CurseForgeModSearchSortField::Featured), 1u);
    EXPECT_EQ(cf::query_text(cf::CurseForgeSortOrder::Desc), "desc");
    EXPECT_EQ(cf::query_text(cf::CurseForgeSortOrder::Asc), "asc");
    // The names keep the order of the list passed in, inside brackets and separated by a comma and
    // a space.
    EXPECT_EQ(cf::names({cf::CurseForgeModLoaderType::Forge, cf::CurseForgeModLoaderType::NeoForge}), "[Forge, NeoForge]");
}

TEST(CurseForgeRecords, FingerprintAnswerWithOnlyTheFlagReadsEmpty) {
    // Absent match collections read as empty, but the unmatched list stays unset, so a caller can
    // tell "not sent" from "none unmatched".
    auto r = jr::from_text<cf::CurseForgeFingerprintApiResponse>(R"({"data":{"isCacheBuilt":true}})");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->data.exactMatches.empty());
    EXPECT_TRUE(r->data.partialMatchFingerprints.empty());
    EXPECT_FALSE(r->data.unmatchedFingerprints.has_value());
    // The flag itself is required; an empty data object fails.
    EXPECT_FALSE(jr::from_text<cf::CurseForgeFingerprintApiResponse>(R"({"data":{}})"));
}

}  // namespace cfrec
}  // namespace
