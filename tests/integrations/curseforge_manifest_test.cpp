// The modpack manifest: a table of texts that read or fail, the writer's order and left-out
// optionals, and the round trip.
#include "integrations/curseforge_manifest.hpp"

#include <gtest/gtest.h>

namespace {
namespace cfman {

namespace cf = integrations::curseforge;

// The key order and the lack of white space are part of the fixture: the writer test compares its
// output with this text byte for byte. The table below also cuts exact substrings out of it, so a
// change here has to be carried into those parts as well.
const std::string kFull =
    R"({"minecraft":{"version":"1.20.1","modLoaders":[{"id":"forge-47.2.0","primary":true}],"recommendedRam":6144},)"
    R"("manifestType":"minecraftModpack","manifestVersion":1,"name":"Pack","version":"1.0","author":"someone",)"
    R"("description":"A pack","files":[{"projectID":10,"fileID":20,"required":true}],"overrides":"overrides"})";

// Removes the first occurrence only. A part that is not found throws instead of returning the text
// unchanged, because a case would otherwise run on the full manifest and test nothing. The throw
// comes while the table is being built, so it ends the test before any case has run.
std::string without(std::string text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos) throw std::runtime_error("fixture part not found: " + part);
    return text.erase(at, part.size());
}
// Swaps the first occurrence only, with the same throw on a missing part. An empty replacement
// cuts the part out, as the case without minecraft does.
std::string replaced(std::string text, const std::string& part, const std::string& by) {
    const auto at = text.find(part);
    if (at == std::string::npos) throw std::runtime_error("fixture part not found: " + part);
    return text.replace(at, part.size(), by);
}

TEST(CurseForgeManifest, ReadTable) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // part of the message of a failing read; null when it reads
    };
    // Each part is cut together with one comma so that the rest stays valid JSON: most take the
    // comma after them, while required is the last key of its object and takes the one before it.
    // The memory value may be a number, a string of digits or null; "6a" fails on its letter,
    // while 61.5 and -1 are refused as types. An absent required is accepted, but an explicit null
    // is not.
    const std::vector<Case> cases = {
        {"full", kFull, nullptr},
        {"byte-order mark", "\xEF\xBB\xBF" + kFull, "expected value"},
        {"white space around", " \t\r\n" + kFull + "\n ", nullptr},
        {"text after the object", kFull + "x", "trailing characters"},
        {"ram as a string", replaced(kFull, "6144", "\"6144\""), nullptr},
        {"ram with a letter", replaced(kFull, "6144", "\"6a\""), "invalid digit"},
        {"ram as a fraction", replaced(kFull, "6144", "61.5"), "StringOrU64"},
        {"ram negative", replaced(kFull, "6144", "-1"), "StringOrU64"},
        {"ram null", replaced(kFull, "6144", "null"), nullptr},
        {"no minecraft", replaced(kFull, R"("minecraft":{"version":"1.20.1","modLoaders":[{"id":"forge-47.2.0","primary":true}],"recommendedRam":6144},)", ""), "missing field `minecraft`"},
        {"no manifestType", without(kFull, R"("manifestType":"minecraftModpack",)"), "missing field `manifestType`"},
        {"no manifestVersion", without(kFull, R"("manifestVersion":1,)"), "missing field `manifestVersion`"},
        {"no name", without(kFull, R"("name":"Pack",)"), "missing field `name`"},
        {"no files", without(kFull, R"("files":[{"projectID":10,"fileID":20,"required":true}],)"), "missing field `files`"},
        {"no game version", without(kFull, R"("version":"1.20.1",)"), "missing field `version`"},
        {"no loaders", without(kFull, R"("modLoaders":[{"id":"forge-47.2.0","primary":true}],)"), "missing field `modLoaders`"},
        {"no projectID", without(kFull, R"("projectID":10,)"), "missing field `projectID`"},
        {"no fileID", without(kFull, R"("fileID":20,)"), "missing field `fileID`"},
        {"required absent", without(kFull, R"(,"required":true)"), nullptr},
        {"required null", replaced(kFull, R"("required":true)", R"("required":null)"), "invalid type: null"},
        {"name twice", replaced(kFull, R"("name":"Pack",)", R"("name":"Pack","name":"Other",)"), "duplicate field `name`"},
        {"unknown keys", replaced(replaced(kFull, R"("name":"Pack",)", R"("name":"Pack","extra":{"a":[1]},)"),
                                  R"("fileID":20,)", R"("fileID":20,"unknown":1,)"), nullptr},
        {"optionals null", replaced(kFull, R"("author":"someone")", R"("author":null)"), nullptr},
    };
    for (const auto& c : cases) {
        // Every case fails on the same source lines, so the trace is what names the case in the
        // output.
        SCOPED_TRACE(c.name);
        auto m = cf::read_manifest(c.text);
        if (c.error) {
            // A fatal assertion leaves the whole test, so the cases after a wrong outcome do not
            // run; it also keeps error() from being asked of a successful read.
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().kind(), ErrorKind::Json);
            EXPECT_NE(m.error().message().find(c.error), std::string::npos) << m.error().message();
        } else {
            ASSERT_TRUE(m) << m.error().message();
        }
    }
    // The table only proves that these texts read. These lines check the values: quoted digits
    // become the number 6144, an absent required counts as true, and a null memory value is the
    // same as none.
    EXPECT_EQ(cf::read_manifest(replaced(kFull, "6144", "\"6144\""))->minecraft.recommendedRam, 6144u);
    EXPECT_TRUE(cf::read_manifest(without(kFull, R"(,"required":true)"))->files.at(0).required);
    EXPECT_FALSE(cf::read_manifest(replaced(kFull, "6144", "null"))->minecraft.recommendedRam);
}

TEST(CurseForgeManifest, WriterOrderAndLeftOutOptionalsRoundTrip) {
    auto m = cf::read_manifest(kFull);
    ASSERT_TRUE(m) << m.error().message();
    // This holds only while the writer emits keys in the order of the fixture and without spaces.
    EXPECT_EQ(cf::write_manifest(*m), kFull);
    EXPECT_EQ(*cf::read_manifest(cf::write_manifest(*m)), *m);

    cf::CurseForgeManifest bare;
    bare.minecraft.version = "1.20.1";
    // The empty second member is the loader's primary flag, which has to vanish from the text
    // rather than appear as null or false.
    bare.minecraft.modLoaders = {{"fabric-0.15.7", std::nullopt}};
    bare.manifestType = "minecraftModpack";
    bare.manifestVersion = 1;
    bare.name = "Bare";
    bare.files = {{1, 2, false}};
    const std::string text = cf::write_manifest(bare);
    // Unset optionals are left out altogether, with no null in their place, while required is
    // written even when false.
    EXPECT_EQ(text, R"({"minecraft":{"version":"1.20.1","modLoaders":[{"id":"fabric-0.15.7"}]},)"
                    R"("manifestType":"minecraftModpack","manifestVersion":1,"name":"Bare",)"
                    R"("files":[{"projectID":1,"fileID":2,"required":false}]})");
    EXPECT_EQ(*cf::read_manifest(text), bare);
    // The overrides key was never set and is not in the text, so the folder name comes from the
    // fallback.
    EXPECT_EQ(bare.overrides_folder(), "overrides");
}

}  // namespace cfman
}  // namespace
