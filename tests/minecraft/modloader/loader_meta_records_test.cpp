// The Fabric and Quilt version records: strict reading, the two families' differences, and
// the pretty cache-file text.

#include <gtest/gtest.h>

#include "minecraft/dto/fabric_meta.hpp"
#include "minecraft/dto/quilt_meta.hpp"

namespace {

namespace fm = minecraft::dto::fabric_meta;
namespace qm = minecraft::dto::quilt_meta;

// One entry with the given loader object text and launcher-meta tail.
std::string entry(const std::string& loader = R"({"separator":".","build":5,"maven":"net.fabricmc:fabric-loader:0.16.10","version":"0.16.10","stable":true})",
                  const std::string& meta_extra = "", const std::string& main_class = R"("net.fabricmc.loader.impl.launch.knot.KnotClient")",
                  const std::string& libraries = R"({"client":[],"common":[],"server":[]})") {
    // meta_extra goes in right after the launcher meta's version, so it has to start with its own
    // comma. The other three are raw JSON, which is why a main class given as text brings its own
    // quotes inside the raw string.
    return R"({"loader":)" + loader +
           R"(,"intermediary":{"maven":"net.fabricmc:intermediary:1.21.4","version":"1.21.4","stable":true},)"
           R"("launcherMeta":{"version":2)" + meta_extra + R"(,"libraries":)" + libraries +
           R"(,"mainClass":)" + main_class + "}}";
}

// A complete loader object, stable flag included, for the cases that vary some other part of the
// entry.
const std::string kLoader = R"({"separator":".","build":5,"maven":"a:b:1","version":"1","stable":true})";

std::string list(const std::string& one) { return "[" + one + "]"; }

TEST(LoaderMetaRecords, StableKeyFamilies) {
    const std::string no_stable =
        list(entry(R"({"separator":".","build":5,"maven":"m:a:1","version":"1"})"));
    // The same text goes through both readers: Fabric treats stable as required, Quilt reads a
    // missing flag as false. Code shared between the two has to keep this difference.
    auto fabric = fm::versions_from_text(no_stable);
    ASSERT_FALSE(fabric.has_value());
    EXPECT_NE(fabric.error().message().find("missing field `stable`"), std::string::npos) << fabric.error().message();
    auto quilt = qm::versions_from_text(no_stable);
    ASSERT_TRUE(quilt.has_value()) << quilt.error().message();
    EXPECT_FALSE(quilt->at(0).loader.stable);
    // Written back, the Quilt entry gains "stable": false.
    EXPECT_NE(qm::versions_to_text(*quilt, false).find(R"("version":"1","stable":false})"), std::string::npos);
}

TEST(LoaderMetaRecords, OptionalFieldsAndMainClassForms) {
    // The two written_ fields are checked for cases that read well and skipped when empty;
    // error_contains applies to the refused ones.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string written_contains;   // in the compact written form
        std::string written_lacks;
        std::string error_contains;
    };
    // A null optional field is read as absent and is not written back, while an empty development
    // list is kept as []. Unknown keys are dropped, but a repeated known key is an error;
    // insert(1, ...) puts the extra key just after the opening brace. 2147483648 is one more than
    // a signed 32-bit integer can hold.
    const std::vector<Case> cases = {
        {"min_java_version null", list(entry(kLoader, R"(,"min_java_version":null)")),
         true, "", "min_java_version", ""},
        {"min_java_version missing", list(entry()), true, "", "min_java_version", ""},
        {"min_java_version 17", list(entry(kLoader, R"(,"min_java_version":17)")),
         true, R"("version":2,"min_java_version":17,"libraries")", "", ""},
        {"development null", list(entry(kLoader, "", R"("M")",
                                        R"({"client":[],"common":[],"server":[],"development":null})")),
         true, "", "development", ""},
        {"development empty", list(entry(kLoader, "", R"("M")",
                                         R"({"client":[],"common":[],"server":[],"development":[]})")),
         true, R"("server":[],"development":[])", "", ""},
        {"library with only name", list(entry(kLoader, "", R"("M")",
                                              R"({"client":[{"name":"g:a:1","url":null}],"common":[],"server":[]})")),
         true, R"("client":[{"name":"g:a:1"}])", "", ""},
        {"main class text", list(entry()), true, R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient")", "", ""},
        {"main class object, unknown key dropped",
         list(entry(kLoader, "",
                    R"({"client":"C","server":"S","extra":1})")),
         true, R"("mainClass":{"client":"C","server":"S"})", "extra", ""},
        {"main class object without server",
         list(entry(kLoader, "", R"({"client":"C"})")),
         false, "", "", "data did not match any variant of untagged enum FabricMainClass"},
        {"build beyond i32",
         list(entry(R"({"separator":".","build":2147483648,"maven":"a:b:1","version":"1","stable":true})")), false, "",
         "", "2147483648"},
        {"negative size",
         list(entry(kLoader, "", R"("M")",
                    R"({"client":[{"name":"g:a:1","size":-1}],"common":[],"server":[]})")),
         false, "", "", "-1"},
        {"unknown key beside loader dropped", "[" + entry().insert(1, R"("extraKey":{"a":[1,2]},)") + "]", true, "",
         "extraKey", ""},
        {"duplicate key", "[" + entry().insert(1, R"("intermediary":{"maven":"a:b:1","version":"1","stable":true},)") + "]",
         false, "", "", "duplicate field `intermediary`"},
        {"top-level object", entry(), false, "", "", ""},
        {"array followed by text", list(entry()) + " x", false, "", "", ""},
        {"empty list", "[]", true, "[]", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = fm::versions_from_text(c.text);
        // The value is used below, so a wrong outcome has to end the test here. The message asks
        // for error() only when there is one.
        ASSERT_EQ(got.has_value(), c.ok) << (got ? std::string("read") : got.error().message());
        if (!c.ok) {
            EXPECT_NE(got.error().message().find(c.error_contains), std::string::npos) << got.error().message();
            // A refused text has no record to write back.
            continue;
        }
        // The compact form keeps the expected pieces on one line. Reading it back must give equal
        // records, so what writing leaves out, such as null fields, must not matter to the
        // comparison.
        const std::string written = fm::versions_to_text(*got, false);
        if (!c.written_contains.empty()) {
            EXPECT_NE(written.find(c.written_contains), std::string::npos) << written;
        }
        if (!c.written_lacks.empty()) { EXPECT_EQ(written.find(c.written_lacks), std::string::npos) << written; }
        // Read again, the same entries.
        EXPECT_EQ(fm::versions_from_text(written).value(), *got);
    }
}

TEST(LoaderMetaRecords, QuiltMainClassMessageAndArrayForms) {
    // The loader lacks stable, which Quilt accepts, so the main class without client is the one
    // thing wrong. The message names QuiltMainClass where the Fabric reader names FabricMainClass.
    auto bad = qm::versions_from_text(list(entry(
        R"({"separator":".","build":5,"maven":"a:b:1","version":"1"})", "", R"({"server":"S"})")));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message().find("data did not match any variant of untagged enum QuiltMainClass"),
              std::string::npos);

    // Array forms: Quilt may leave "stable" off the end; Fabric may not, and optional fields
    // need their element (null) in either family.
    const std::string arrays = R"([[[".",7,"org.quiltmc:quilt-loader:0.26.0","0.26.0"],["org.quiltmc:hashed:1.21","1.21"],)"
                               R"([1,null,[[],[["g:a:1",null,null,null,null,null,null]],[],null],"Q"]]])";
    // In array form a field is known by its place. The loader here is separator, build 7, maven
    // and version, with the fifth place left off, and the library is a name followed by six nulls.
    auto quilt = qm::versions_from_text(arrays);
    ASSERT_TRUE(quilt.has_value()) << quilt.error().message();
    EXPECT_EQ(quilt->at(0).loader.build, 7);
    EXPECT_FALSE(quilt->at(0).loader.stable);
    EXPECT_EQ(quilt->at(0).launcher_meta.libraries.common.at(0).name, "g:a:1");
    EXPECT_EQ(quilt->at(0).launcher_meta.main_class.client(), "Q");
    // The same text fails for Fabric because its loader needs that fifth element.
    EXPECT_FALSE(fm::versions_from_text(arrays).has_value());
    // The loader is still acceptable for Quilt here; the library array with a name alone is
    // refused, since its optional fields need their places filled.
    EXPECT_FALSE(qm::versions_from_text(
                     R"([[[".",7,"m:a:1","1"],["m:b:1","1"],[1,null,[[],[["g:a:1"]],[],null],"Q"]]])")
                     .has_value());
}

TEST(LoaderMetaRecords, PrettyTextByteForByte) {
    const std::string input =
        R"([{"loader":{"separator":".","build":5,"maven":"net.fabricmc:fabric-loader:0.16.10","version":"0.16.10","stable":true},)"
        R"("intermediary":{"maven":"net.fabricmc:intermediary:1.21.4","version":"1.21.4","stable":true},)"
        R"("launcherMeta":{"version":2,"min_java_version":8,"libraries":{"client":[],"common":[{"name":"org.ow2.asm:asm:9.7.1",)"
        R"("url":"https://maven.fabricmc.net/","sha1":"f0ed132a49244b042cd0e15702ab9f2ce3cc8436","size":126093}],)"
        R"("server":[]},"mainClass":{"client":"net.fabricmc.loader.impl.launch.knot.KnotClient","server":"S"}}}])";
    // The raw string starts at the opening bracket and ends at the closing one, so the expected
    // text has no newline at either end. Its indentation is two spaces per level and part of the
    // comparison, so reformatting this literal breaks the test. Empty arrays stay on one line as
    // [], and optional library fields that were not given, such as sha256, are left out.
    const std::string expected = R"([
  {
    "loader": {
      "separator": ".",
      "build": 5,
      "maven": "net.fabricmc:fabric-loader:0.16.10",
      "version": "0.16.10",
      "stable": true
    },
    "intermediary": {
      "maven": "net.fabricmc:intermediary:1.21.4",
      "version": "1.21.4",
      "stable": true
    },
    "launcherMeta": {
      "version": 2,
      "min_java_version": 8,
      "libraries": {
        "client": [],
        "common": [
          {
            "name": "org.ow2.asm:asm:9.7.1",
            "url": "https://maven.fabricmc.net/",
            "sha1": "f0ed132a49244b042cd0e15702ab9f2ce3cc8436",
            "size": 126093
          }
        ],
        "server": []
      },
      "mainClass": {
        "client": "net.fabricmc.loader.impl.launch.knot.KnotClient",
        "server": "S"
      }
    }
  }
])";
    auto got = fm::versions_from_text(input);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(fm::versions_to_text(*got, true), expected);
    // An empty list must not be spread over two lines.
    EXPECT_EQ(fm::versions_to_text({}, true), "[]");
}

}  // namespace
