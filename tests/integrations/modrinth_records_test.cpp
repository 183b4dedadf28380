// The Modrinth records: one fixture table per kind of record, each fixture read from text, from
// bytes and from a parsed value, and written back; tolerant fields drop a bad element alone.
#include "integrations/modrinth/records.hpp"

#include <span>
#include <unordered_map>

#include <gtest/gtest.h>

#include "state/state_test_support.hpp"

namespace modrinth_records_test {

namespace m = integrations::modrinth;
using jr::Json;

// A version as Modrinth sends it, with the fields a case replaces; "written" is what the
// writer gives for the read record (every key, in order, compact).
constexpr const char* kVersionHead =
    R"("id":"v1","project_id":"p1","author_id":"a1","featured":false,"name":"One","version_number":"1.0",)"
    R"("changelog":null,)";
constexpr const char* kVersionTail = R"("date_published":"2024-01-01T00:00:00Z")";

// The head ends with a comma and the tail begins with a key, so the middle must be empty or end
// with a comma itself. A key repeated from the head makes a duplicate, which one test below uses
// on purpose.
std::string version_text(const std::string& middle) {
    return std::string("{") + kVersionHead + middle + kVersionTail + "}";
}

template <class T>
Result<T> from_bytes(const std::string& text) {
    // The span only views the text's own buffer, so the text has to live until the read is done.
    // The cast is needed because the reader takes unsigned bytes.
    return jr::from_bytes<T>(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct Fixture {
    const char* name;
    std::string text;
    // The expected text is compared byte for byte, so it must hold every key in the writer's
    // order, with null for absent values.
    std::optional<std::string> written;  // none: the record fails to read
    // This counts the elements dropped in one read, not the log lines of the whole check, and it
    // is looked at only for fixtures that read.
    int warnings = 0;
};

// Reads the fixture from text, bytes and a parsed value alike, and writes it back.
template <class T>
void check_fixtures(const std::vector<Fixture>& fixtures) {
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        // A new capture for each fixture keeps the warnings of earlier ones out of the count at
        // the end.
        state_test::ScopedCapture log;
        auto from_text = jr::from_text<T>(f.text);
        auto bytes = from_bytes<T>(f.text);
        // With exceptions turned off, malformed JSON gives a discarded value instead of a throw.
        // Fixtures must be well-formed, so that an expected failure comes from the record's rules
        // and not from a typing slip.
        auto value = Json::parse(f.text, nullptr, false);
        ASSERT_FALSE(value.is_discarded());
        auto from_value = jr::from_value<T>(value);
        // This has to be an assertion that stops the test, because the lines below dereference the
        // results, which is valid only if the read succeeded when a written form is expected.
        ASSERT_EQ(from_text.has_value(), f.written.has_value()) << (from_text ? "" : from_text.error().message());
        EXPECT_EQ(bytes.has_value(), f.written.has_value());
        EXPECT_EQ(from_value.has_value(), f.written.has_value());
        // Fixtures that are meant to fail end here, after all three readers have agreed on it.
        if (!f.written) continue;
        EXPECT_EQ(jr::to_text(*from_text), *f.written);
        // Comparing the records themselves, besides their text, also catches a field that one
        // reader fills differently but the writer doesn't show.
        EXPECT_EQ(*from_text, *bytes);
        EXPECT_EQ(*from_text, *from_value);
        // What is written reads back equal, and writes back byte-equal.
        auto again = jr::from_text<T>(*f.written);
        // Reading the writer's own output must work, or a stored record could not be loaded again.
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, *from_text);
        EXPECT_EQ(jr::to_text(*again), *f.written);
        // The factor three stands for the reads from text, from bytes and from the value, each of
        // which warns once per dropped element. The fourth read adds nothing, since the bad
        // elements are already gone from the written text.
        EXPECT_EQ(static_cast<int>(log->messages(tandel_logging::Level::Warn).size()), 3 * f.warnings);
    }
}

TEST(ModrinthRecords, Versions) {
    const std::string lists = R"("game_versions":["1.20.1"],"version_type":"release","loaders":["fabric"],)";
    // This file and the dependency below hold all their keys in the writer's order, nulls
    // included, so the same text serves as input and as expected output.
    const std::string file = R"({"hashes":{"sha512":"s5","sha1":"s1"},"url":"u","filename":"f.jar","primary":true,"size":3,"file_type":null})";
    const std::string dep = R"({"version_id":null,"project_id":"P","file_name":null,"dependency_type":"required"})";
    const std::string head_written = std::string(kVersionHead);
    // The order here is the writer's and doesn't follow the input: dependencies come before the
    // game versions, files after the loaders, and downloads last, behind the date.
    auto written = [&](const std::string& deps, const std::string& files, const std::string& downloads) {
        return "{" + head_written + R"("dependencies":)" + deps + "," + lists + R"("files":)" + files + "," + kVersionTail +
               R"(,"downloads":)" + downloads + "}";
    };
    // Three kinds of strictness meet here. Files and dependencies may be absent or null and become
    // empty lists, and a bad element costs only itself and one warning, but a value that is no
    // list fails the record. Downloads may be absent and become 0, yet null, -1 and 1.5 fail. The
    // largest value is 2^64 - 1, which would lose digits as a double.
    const std::vector<Fixture> fixtures = {
        {"without dependencies, files and downloads", version_text(lists), written("[]", "[]", "0")},
        {"files and dependencies null", version_text(R"("files":null,"dependencies":null,)" + lists), written("[]", "[]", "0")},
        {"game_versions null fails",
         version_text(R"("game_versions":null,"version_type":"release","loaders":["fabric"],)"), std::nullopt},
        {"a snapshot fails", version_text(R"("game_versions":[],"version_type":"snapshot","loaders":[],)"), std::nullopt},
        {"Release in capitals fails", version_text(R"("game_versions":[],"version_type":"Release","loaders":[],)"),
         std::nullopt},
        {"a recommended dependency is dropped alone",
         version_text(R"("dependencies":[)" + dep + R"(,{"project_id":"Q","dependency_type":"recommended"}],)" + lists),
         written("[" + dep + "]", "[]", "0"), 1},
        {"a file without size is dropped alone",
         version_text(lists + R"("files":[)" + file +
                      R"(,{"hashes":{},"url":"u2","filename":"g.jar","primary":false}],"downloads":7,)"),
         written("[]", "[" + file + "]", "7"), 1},
        {"empty hashes read as absent digests",
         version_text(lists + R"("files":[{"hashes":{},"url":"u","filename":"f","primary":false,"size":0}],)"),
         written("[]", R"([{"hashes":{"sha512":null,"sha1":null},"url":"u","filename":"f","primary":false,"size":0,"file_type":null}])", "0")},
        {"unknown keys are skipped", version_text(R"("status":"listed","requested_status":null,)" + lists),
         written("[]", "[]", "0")},
        {"downloads -1 fails", version_text(lists + R"("downloads":-1,)"), std::nullopt},
        {"downloads 1.5 fails", version_text(lists + R"("downloads":1.5,)"), std::nullopt},
        {"downloads null fails", version_text(lists + R"("downloads":null,)"), std::nullopt},
        {"the largest downloads read", version_text(lists + R"("downloads":18446744073709551615,)"),
         written("[]", "[]", "18446744073709551615")},
        {"files as an object fails", version_text(lists + R"("files":{},)"), std::nullopt},
    };
    check_fixtures<m::ModrinthVersion>(fixtures);

    // author_id missing and null both write null.
    auto v = jr::from_text<m::ModrinthVersion>(
        R"({"id":"v","project_id":"p","featured":true,"name":"n","version_number":"1","game_versions":[],"version_type":"beta","loaders":[],"date_published":"d"})");
    // This input leaves out the author as well as the changelog, files, dependencies and
    // downloads, and still has to read.
    ASSERT_TRUE(v);
    EXPECT_EQ(jr::to_text(*v).find(R"("author_id":null)") != std::string::npos, true);
    // The debug name has a capital, while the JSON form is lowercase; the two must not be swapped,
    // as "Release" in capitals is refused on reading.
    EXPECT_EQ(m::debug_name(v->version_type), "Beta");
}

TEST(ModrinthRecords, ARepeatedKeyFailsFromTextAndTheLastWinsInAList) {
    // The head already gives the id "v1", so this middle part makes "id" appear twice, with "v2"
    // as the later value.
    const std::string twice = version_text(R"("id":"v2","game_versions":[],"version_type":"alpha","loaders":[],)");
    EXPECT_FALSE(jr::from_text<m::ModrinthVersion>(twice));
    EXPECT_FALSE(from_bytes<m::ModrinthVersion>(twice));
    // Parsing into a value first keeps just the last of two equal keys, so the reader never sees
    // the repeat and can't refuse it.
    auto parsed = jr::from_value<m::ModrinthVersion>(Json::parse(twice));  // a UI argument
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, "v2");
    // The lenient list reader accepts the repeat as well and takes the later value, although
    // reading the same text directly as a record fails.
    auto list = jr::lenient::list_from_str<m::ModrinthVersion>("[" + twice + "]");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().id, "v2");
    // Trailing characters after a cached row make it unreadable.
    EXPECT_FALSE(jr::from_text<m::ModrinthVersion>(version_text(R"("game_versions":[],"version_type":"alpha","loaders":[],)") + " x"));
    // White space after the record is not trailing content, so a final newline does no harm.
    EXPECT_TRUE(jr::from_text<m::ModrinthVersion>(version_text(R"("game_versions":[],"version_type":"alpha","loaders":[],)") + " \n"));
}

TEST(ModrinthRecords, ContextsAndBulkRequests) {
    // The extra key "x" is accepted on reading and doesn't come back on writing.
    const std::vector<Fixture> contexts = {
        {"a context", R"({"project_id":"P","loader":"fabric","game_version":"1.20.1","x":1})",
         R"({"project_id":"P","loader":"fabric","game_version":"1.20.1"})"},
        {"without game_version", R"({"project_id":"P","loader":"fabric"})", std::nullopt},
    };
    check_fixtures<m::ModrinthProjectContext>(contexts);
    const m::ModrinthProjectContext a{"P", "fabric", "1.20.1"};
    // The two contexts differ only in the case of the project id, and such ids are different
    // projects.
    const m::ModrinthProjectContext b{"p", "fabric", "1.20.1"};
    EXPECT_NE(a, b);
    // Both entries survive only if equality tells the contexts apart; a comparison that ignored
    // case would treat the second as a repeat and leave a size of 1.
    std::unordered_map<m::ModrinthProjectContext, int, m::ModrinthProjectContextHash> map{{a, 1}, {b, 2}};
    EXPECT_EQ(map.size(), 2u);

    // The record takes the algorithm as plain text and doesn't judge it, but the key itself has to
    // be there.
    const std::vector<Fixture> bodies = {
        {"every key", R"({"hashes":["h"],"algorithm":"md5","loaders":[],"game_versions":["1.21"]})",
         R"({"hashes":["h"],"algorithm":"md5","loaders":[],"game_versions":["1.21"]})"},
        {"without algorithm", R"({"hashes":[],"loaders":[],"game_versions":[]})", std::nullopt},
    };
    check_fixtures<m::ModrinthBulkUpdateRequestBody>(bodies);
}

// The text holds just the required keys and ends without a comma, so the extra part must be empty
// or begin with one.
std::string project_text(const std::string& extra) {
    return std::string(R"({"id":"AABB","slug":"sodium","project_type":"mod","team":"T","title":"Sodium",)"
                       R"("description":"d","body":"b","published":"p","updated":"u","status":"approved",)"
                       R"("license":{"id":"MIT","name":"MIT"},"client_side":"required","server_side":"unsupported",)"
                       R"("downloads":5,"followers":1,"categories":["optimization"],"versions":["v1"])") +
           extra + "}";
}

// Keys that the input left out appear here as null. The donation links and the gallery are
// parameters because they differ when absent: the first stays null, the second becomes an empty
// list.
std::string project_written(const std::string& donations, const std::string& gallery, const std::string& color = "null") {
    return std::string(R"({"id":"AABB","slug":"sodium","project_type":"mod","team":"T","organization":null,)"
                       R"("title":"Sodium","description":"d","body":"b","body_url":null,"published":"p","updated":"u",)"
                       R"("approved":null,"queued":null,"status":"approved","requested_status":null,)"
                       R"("moderator_message":null,"license":{"id":"MIT","name":"MIT","url":null},)"
                       R"("client_side":"required","server_side":"unsupported","downloads":5,"followers":1,)"
                       R"("categories":["optimization"],"additional_categories":null,"versions":["v1"],)"
                       R"("icon_url":null,"color":)") +
           color +
           R"(,"thread_id":null,"monetization_status":null,"issues_url":null,"source_url":null,"wiki_url":null,)"
           R"("discord_url":null,"donation_urls":)" +
           donations + R"(,"gallery":)" + gallery + R"(,"game_versions":null,"loaders":null})";
}

// The least project with one piece of its text replaced.
std::string project_replacing(const std::string& from, const std::string& to) {
    std::string text = project_text("");
    // Only the first occurrence is replaced, and the searched text must exist, since replace
    // throws when find gives npos. With "team":"T", and an empty replacement the whole key
    // disappears, its comma included, and the JSON stays valid.
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(ModrinthRecords, Projects) {
    // This is the image as written; the fixture's input leaves out title, description and raw_url,
    // which come back as null.
    const std::string image = R"({"url":"i","featured":true,"title":null,"description":null,"created":"c","ordering":-1,"raw_url":null})";
    // Donation links have three outcomes: absent or null stays null, good links are kept, and a
    // list with only bad links becomes an empty list, so "none given" and "none readable" remain
    // distinct. Color is a signed whole number or null: -7 reads, 2.5 fails. Keys are matched by
    // case, so "Title" is skipped as unknown and the record then fails for want of "title".
    const std::vector<Fixture> fixtures = {
        {"the least project", project_text(""), project_written("null", "[]")},
        {"gallery and donations null", project_text(R"(,"gallery":null,"donation_urls":null)"), project_written("null", "[]")},
        {"one bad gallery image dropped",
         project_text(R"(,"gallery":[{"url":"i","featured":true,"created":"c","ordering":-1},{"url":5}])"),
         project_written("null", "[" + image + "]"), 1},
        {"every donation link bad: present and empty", project_text(R"(,"donation_urls":[{"id":"x"}])"),
         project_written("[]", "[]"), 1},
        {"gallery as a text fails", project_text(R"(,"gallery":"x")"), std::nullopt},
        {"without team fails", project_replacing(R"("team":"T",)", ""), std::nullopt},
        {"team null fails", project_replacing(R"("team":"T")", R"("team":null)"), std::nullopt},
        {"an unknown project type fails", project_replacing(R"("project_type":"mod")", R"("project_type":"plugin")"),
         std::nullopt},
        {"downloads -1 fails", project_replacing(R"("downloads":5)", R"("downloads":-1)"), std::nullopt},
        {"downloads 2.5 fails", project_replacing(R"("downloads":5)", R"("downloads":2.5)"), std::nullopt},
        {"color 2.5 fails", project_text(R"(,"color":2.5)"), std::nullopt},
        {"color null is absent", project_text(R"(,"color":null)"), project_written("null", "[]")},
        {"a colour", project_text(R"(,"color":-7)"), project_written("null", "[]", "-7")},
        {"a title key in capitals is unknown", project_replacing(R"("title")", R"("Title")"), std::nullopt},
    };
    check_fixtures<m::ModrinthProject>(fixtures);
    // The debug name follows the enumerator's spelling, while to_string gives the lowercase word
    // used in the JSON.
    EXPECT_EQ(m::debug_name(m::ModrinthProjectType::ResourcePack), "ResourcePack");
    EXPECT_EQ(m::to_string(m::ModrinthProjectType::ResourcePack), "resourcepack");
    EXPECT_EQ(m::to_string(m::ModrinthSortType::Newest), "newest");
    // An enum is read here from a bare string value. The message lists the accepted words in a
    // fixed order, so adding or reordering a sort type changes this text.
    auto bad = jr::from_value<m::ModrinthSortType>(Json("top"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(jr::reader_message(bad.error()),
              "unknown variant `top`, expected one of `relevance`, `downloads`, `follows`, `newest`, `updated`");
}

TEST(ModrinthRecords, SearchPages) {
    // The type "plugin" is accepted in a hit, where it is plain text, although a full project
    // record refuses it.
    const std::string hit =
        R"({"project_id":"P","project_type":"plugin","slug":"s","title":"t","description":"d","categories":[],)"
        R"("display_categories":[],"client_side":"c","server_side":"s","downloads":1,"follows":2,)"
        R"("date_created":"a","date_modified":"b","license":"MIT","gallery":[]})";
    // The input has no author, icon_url or latest_version; the writer adds them as null at their
    // fixed places.
    const std::string hit_written =
        R"({"project_id":"P","project_type":"plugin","slug":"s","author":null,"title":"t","description":"d","categories":[],)"
        R"("display_categories":[],"client_side":"c","server_side":"s","downloads":1,"follows":2,"icon_url":null,)"
        R"("latest_version":null,"date_created":"a","date_modified":"b","license":"MIT","gallery":[]})";
    // The first row drops the number, the text and the incomplete object, which makes three
    // warnings per read and nine over the three readers. A page without hits is an empty page, but
    // one without total_hits fails. The value 4294967296 is 2^32, one more than an unsigned 32-bit
    // number can hold.
    const std::vector<Fixture> fixtures = {
        {"one hit kept, numbers and a hit without display_categories dropped",
         R"({"hits":[)" + hit + R"(,5,"x",{"project_id":"Q","slug":"q"}],"offset":0,"limit":10,"total_hits":1})",
         R"({"hits":[)" + hit_written + R"(],"offset":0,"limit":10,"total_hits":1})", 3},
        {"without hits", R"({"offset":0,"limit":10,"total_hits":0})", R"({"hits":[],"offset":0,"limit":10,"total_hits":0})"},
        {"without total_hits", R"({"hits":[],"offset":0,"limit":10})", std::nullopt},
        {"total_hits above 32 bits", R"({"hits":[],"offset":0,"limit":10,"total_hits":4294967296})", std::nullopt},
    };
    check_fixtures<m::ModrinthSearchResponse>(fixtures);
}

TEST(ModrinthRecords, TagsAndTeams) {
    const std::string cat = R"({"icon":"i","name":"magic","project_type":"mod","header":"categories"})";
    const std::string loader = R"({"icon":"i","name":"fabric","supported_project_types":["mod"]})";
    const std::string gv = R"({"version":"23w01a","version_type":"snapshot","date":"d","major":false})";
    // Inside this record the three lists are strict: all must be present, and one bad category
    // fails the whole record, where a version's files or a project's gallery would lose just the
    // bad element.
    const std::vector<Fixture> tags = {
        {"three lists", R"({"categories":[)" + cat + R"(],"loaders":[)" + loader + R"(],"game_versions":[)" + gv + "]}",
         R"({"categories":[)" + cat + R"(],"loaders":[)" + loader + R"(],"game_versions":[)" + gv + "]}"},
        {"empty lists", R"({"categories":[],"loaders":[],"game_versions":[]})",
         R"({"categories":[],"loaders":[],"game_versions":[]})"},
        {"without loaders", R"({"categories":[],"game_versions":[]})", std::nullopt},
        {"a category without header spoils a cached row",
         R"({"categories":[{"icon":"i","name":"n","project_type":"mod"}],"loaders":[],"game_versions":[]})", std::nullopt},
    };
    check_fixtures<m::ModrinthTags>(tags);

    // In a fetched list the same category is dropped alone, and a game version without major too.
    state_test::ScopedCapture log;
    auto cats = jr::lenient::list_from_str<m::ModrinthCategory>(
        "[" + cat + R"(,{"icon":"i","name":"n","project_type":"mod"}])");
    ASSERT_TRUE(cats);
    EXPECT_EQ(cats->size(), 1u);
    // The warning names the record type, the element's own name and the reason, which is enough to
    // find the skipped entry in a long answer.
    EXPECT_TRUE(log->has(R"(Skipping unparseable ModrinthCategory "n": missing field `header`)"));
    // When the only element is dropped, the list still counts as read and is empty; success alone
    // doesn't mean that something was found.
    auto versions = jr::lenient::list_from_str<m::ModrinthGameVersion>(R"([{"version":"1","version_type":"r","date":"d"}])");
    ASSERT_TRUE(versions);
    EXPECT_TRUE(versions->empty());

    // The user comes in without bio and role and is written with both as null, so the expected
    // text needs its own form.
    const std::string user_in = R"({"id":"u","username":"n","avatar_url":null})";
    const std::string user_out = R"({"id":"u","username":"n","avatar_url":null,"bio":null,"role":null})";
    // Ordering is a signed 64-bit whole number: -1 reads, 1.5 doesn't, and 9223372036854775808 is
    // 2^63, one above the largest value. The member's role is required and is not taken from the
    // user's role. The user is strict too, so one without a username fails the member around it.
    const std::vector<Fixture> members = {
        {"ordering -1", R"({"team_id":"t","user":)" + user_in + R"(,"role":"Owner","ordering":-1})",
         R"({"team_id":"t","user":)" + user_out + R"(,"role":"Owner","ordering":-1})"},
        {"ordering 1.5", R"({"team_id":"t","user":)" + user_in + R"(,"role":"Owner","ordering":1.5})", std::nullopt},
        {"ordering beyond 64 bits", R"({"team_id":"t","user":)" + user_in + R"(,"role":"O","ordering":9223372036854775808})",
         std::nullopt},
        {"without role, though the user has one",
         R"({"team_id":"t","user":{"id":"u","username":"n","role":"x"},"ordering":0})", std::nullopt},
        {"a user without username", R"({"team_id":"t","user":{"id":"u"},"role":"O","ordering":0})", std::nullopt},
    };
    check_fixtures<m::ModrinthTeamMember>(members);

    // "user" twice: a cached members row is unreadable, a fetched answer takes the last one.
    const std::string twice = R"([{"team_id":"t","user":{"id":"a","username":"a"},"user":)" + user_in +
                              R"(,"role":"O","ordering":0}])";
    EXPECT_FALSE(jr::from_text<std::vector<m::ModrinthTeamMember>>(twice));
    auto fetched = jr::lenient::list_from_str<m::ModrinthTeamMember>(twice);
    ASSERT_TRUE(fetched);
    // The element must be kept and not dropped as unreadable; the size is asserted first because
    // front on an empty list is undefined.
    ASSERT_EQ(fetched->size(), 1u);
    EXPECT_EQ(fetched->front().user.id, "u");
}

}  // namespace modrinth_records_test
