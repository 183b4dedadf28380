// Jar identification against FakeModrinth and FakeCurseForge on 127.0.0.1, over jars the test
// writes: batching and repeats, the memo's hits and misses, failed batches, the mod records
// built from each platform, and the project titles.
#include "state/content/mod_lookup.hpp"

#include <atomic>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace jarlookup {

namespace ml = state::mod_lookup;
namespace ps = state::profile_state;
namespace mr = integrations::modrinth;
using fakes::Response;
using fakes::curseforge::Json;
using tandel_logging::Level;

// Works on the bytes in memory, so a test can name the expected hash without going through the
// file reads it is checking.
std::string sha1_of(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }

// Reads the file itself, so the jar has to be written before this is called.
std::uint32_t fingerprint_of(const std::filesystem::path& path) {
    return utils::hash_utils::calculate_curseforge_fingerprint(path).value();
}

// The "hashes" of every POST /v2/version_files, one list per request.
std::vector<std::vector<std::string>> hash_batches(const fakes::FakeModrinth& modrinth) {
    std::vector<std::vector<std::string>> out;
    for (const auto& req : modrinth.server.requests_to("/v2/version_files"))
        out.push_back(Json::parse(req.body).at("hashes").get<std::vector<std::string>>());
    return out;
}

// Sizes are enough here: the tests check how the fingerprints are split, while the order within
// batches is checked on the Modrinth hashes.
std::vector<std::size_t> fingerprint_batch_sizes(const fakes::FakeCurseForge& curseforge) {
    std::vector<std::size_t> out;
    for (const auto& req : curseforge.requests_to("/v1/fingerprints"))
        out.push_back(Json::parse(req.body).at("fingerprints").size());
    return out;
}

// std::get throws if the mod came from another platform, so reading a field through these two
// accessors also checks who identified the jar.
const ps::ModSource::Modrinth& modrinth_source(const ps::Mod& mod) { return std::get<ps::ModSource::Modrinth>(mod.source.value); }
const ps::ModSource::CurseForge& curseforge_source(const ps::Mod& mod) {
    return std::get<ps::ModSource::CurseForge>(mod.source.value);
}

// Counts the reads of each kind, and fails the SHA-1 of the paths named.
struct CountingDigests {
    // Atomic, so the counts stay right even where jars are read from more than one thread.
    std::atomic<int> sha1_reads{0};
    std::atomic<int> fingerprint_reads{0};
    // Compared by whole path, so an entry has to be the same path that is handed to the lookup.
    std::set<std::filesystem::path> failing_sha1;

    // Wraps the standard readers, which are copied into the lambdas. The counters are reached
    // through this, so the object has to outlive the digests it returns.
    ml::FileDigests digests() {
        auto standard = ml::FileDigests::standard();
        return {[this, standard](const std::filesystem::path& p) -> Result<std::string> {
                    // Counted before the failure is injected, so a read that fails still counts as
                    // a read.
                    ++sha1_reads;
                    if (failing_sha1.contains(p)) return Err(AppError::other("injected read failure"));
                    return standard.sha1(p);
                },
                [this, standard](const std::filesystem::path& p) {
                    ++fingerprint_reads;
                    return standard.fingerprint(p);
                }};
    }
};

// Both fakes run for every test, which lets a test show that a platform was not asked at all. The
// memo belongs to one test, so what is remembered there comes from its own calls.
class JarLookup : public ::testing::Test {
protected:
    // The content is plain text and no archive. Identification goes by hash and fingerprint alone,
    // so equal content means the same mod and different content another one.
    std::filesystem::path jar(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        state_test::write_file(path, content);
        return path;
    }
    // Makes CurseForge know the jar by its fingerprint, as file `file_id` of mod `mod_id`.
    std::uint32_t known_on_curseforge(const std::filesystem::path& path, std::uint32_t file_id, std::uint32_t mod_id) {
        const auto print = fingerprint_of(path);
        // The lookup takes two steps, a match by fingerprint and then a request for the file, so
        // the fake needs the record in both places.
        curseforge.add_fingerprint_match(print, fakes::curseforge::file_json(file_id, mod_id, print));
        curseforge.add_file(fakes::curseforge::file_json(file_id, mod_id, print));
        return print;
    }
    // Makes Modrinth know `content` as version `version_id` of a project titled `title`.
    void known_on_modrinth(const std::string& content, const std::string& project_id, const std::string& version_id,
                           const std::string& title) {
        auto project = fakes::FakeModrinth::project(project_id, project_id + "-slug");
        project.title = title;
        modrinth.add_project(project);
        // The version carries the SHA-1 of the content, which is what ties a jar written with the
        // same bytes to this project.
        modrinth.add_version(fakes::FakeModrinth::version(version_id, project_id, sha1_of(content)));
    }
    // Answers POST /v2/version_files with these versions by hash (in place of the catalogue).
    void answer_hashes(std::map<std::string, mr::ModrinthVersion> by_hash) {
        // The map is copied into the handler, since requests arrive after this function has
        // returned.
        modrinth.server.route("POST", "/v2/version_files", fakes::Handler([by_hash](const fakes::Request& req) {
                                  const auto body = Json::parse(req.body);
                                  Json out = Json::object();
                                  // A hash the map lacks is simply left out of the answer, which
                                  // is how a miss looks to the lookup.
                                  for (const auto& h : body.at("hashes"))
                                      if (auto it = by_hash.find(h.get<std::string>()); it != by_hash.end())
                                          out[it->first] = jr::to_value(it->second);
                                  return Response::json(out.dump());
                              }));
    }

    state_test::TempDir dir;
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    // Passing it to two calls in a row tests what is remembered; a test that wants to ask afresh
    // makes a second one.
    ml::ResolvedBySha1 memo;
    state_test::ScopedCapture log;
};

TEST_F(JarLookup, EmptyListsReadAndSendNothing) {
    CountingDigests counting;
    EXPECT_TRUE(ml::identify_jars(memo, {}, counting.digests()).empty());
    EXPECT_TRUE(ml::identify_with_sha1(memo, {}, counting.digests()).empty());
    // Neither way in may touch the disk or the network for an empty list, not even with an empty
    // batch.
    EXPECT_EQ(counting.sha1_reads + counting.fingerprint_reads, 0);
    EXPECT_EQ(modrinth.server.request_count(), 0u);
    EXPECT_EQ(curseforge.request_count(), 0u);
}

// Two kinds of repeat meet here and are treated differently: the same path twice gives one result,
// while the same content under two paths gives two results from one question.
TEST_F(JarLookup, OneFileUnderTwoPathsIsAskedOnceAndAPathTwiceComesBackOnce) {
    const std::string content = "PK fake jar bytes of mod A";
    const auto a = jar("a.jar", content);
    const auto b = jar("copy/b.jar", content);
    const auto c = jar("c.jar", "another jar");
    modrinth.add_project(fakes::FakeModrinth::project("projA", "mod-a"));
    modrinth.add_version(fakes::FakeModrinth::version("verA", "projA", sha1_of(content)));
    CountingDigests counting;

    const auto jars = ml::identify_jars(memo, {a, b, a, c}, counting.digests());

    // Four paths go in and three results come out, in the order each path first appeared.
    ASSERT_EQ(jars.size(), 3u);
    EXPECT_EQ(jars[0].path, a);
    EXPECT_EQ(jars[1].path, b);
    EXPECT_EQ(jars[2].path, c);
    EXPECT_EQ(counting.sha1_reads, 3);  // the repeated path is read once
    // A single request with two hashes: a.jar and copy/b.jar share the first one.
    EXPECT_EQ(hash_batches(modrinth), (std::vector<std::vector<std::string>>{{sha1_of(content), sha1_of("another jar")}}));
    ASSERT_TRUE(jars[0].identified_mod && jars[1].identified_mod);
    // Both files are the same version, yet each is a mod entry of its own and needs its own id.
    EXPECT_NE(jars[0].identified_mod->id, jars[1].identified_mod->id);
    EXPECT_EQ(modrinth_source(*jars[0].identified_mod).version_id, "verA");
    EXPECT_EQ(modrinth_source(*jars[1].identified_mod).version_id, "verA");
    EXPECT_FALSE(jars[2].identified_mod);
    EXPECT_EQ(jars[0].label(), "a.jar");
}

// 450 jars make two full batches and a rest of 50, so the border is crossed twice and the last
// batch is a partial one.
TEST_F(JarLookup, UnknownJarsGoInBatchesOf200ThenByFingerprintAndTheirMissesAreRemembered) {
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 450; ++i) paths.push_back(jar("m" + std::to_string(i) + ".jar", "jar number " + std::to_string(i)));
    // One of them is known on CurseForge; its file is fetched once.
    known_on_curseforge(paths[7], 70, 700);

    const auto jars = ml::identify_jars(memo, paths);

    ASSERT_EQ(jars.size(), 450u);
    const auto batches = hash_batches(modrinth);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 200u);
    EXPECT_EQ(batches[1].size(), 200u);
    EXPECT_EQ(batches[2].size(), 50u);
    // The first and last hashes show that the batches follow the order of the paths, from 0 to
    // 449.
    EXPECT_EQ(batches[0][0], sha1_of("jar number 0"));
    EXPECT_EQ(batches[2][49], sha1_of("jar number 449"));
    // Modrinth knows none of the jars, so the full 450 go on to CurseForge and are split the same
    // way.
    EXPECT_EQ(fingerprint_batch_sizes(curseforge), (std::vector<std::size_t>{200, 200, 50}));
    // Only the one match leads to a file request; the 449 jars without a match cost nothing more.
    EXPECT_EQ(curseforge.requests_to("/v1/mods/files").size(), 1u);
    ASSERT_TRUE(jars[7].identified_mod);
    EXPECT_EQ(curseforge_source(*jars[7].identified_mod).file_id, "70");
    // One hit and 449 misses. The misses are worth keeping because each would otherwise be asked
    // on both platforms again.
    EXPECT_EQ(memo.size(), 450u);

    // Complete passes: the misses and the hit are remembered, so nothing is asked again.
    modrinth.server.clear_requests();
    // Both fakes are cleared, so the zeros below speak of the second call alone.
    curseforge.server().clear_requests();
    log->clear();
    const auto again = ml::identify_jars(memo, paths);
    EXPECT_EQ(modrinth.server.request_count(), 0u);
    EXPECT_EQ(curseforge.request_count(), 0u);
    ASSERT_TRUE(again[7].identified_mod);
    EXPECT_FALSE(again[8].identified_mod);
    EXPECT_TRUE(log->has("identify_jars: 450 from cache, 0 looked up"));
}

// A failed SHA-1 read costs the jar its Modrinth lookup and its place in the memo, but not its
// result: the fingerprint is read separately and can still find it.
TEST_F(JarLookup, AJarWhoseSha1FailsIsNotAskedOnModrinthButFoundByFingerprint) {
    // Whitespace is left out of the fingerprint: the file is mostly blanks and line breaks.
    const auto path = jar("spaced.jar", "  \t\r\n PK\n\n\n  mod  \t with \r\n many   blanks \n\n");
    const auto print = known_on_curseforge(path, 5, 50);
    CountingDigests counting;
    // Fails only the reads made through these digests. The fingerprint registered above was
    // computed directly and is not affected.
    counting.failing_sha1 = {path};

    const auto jars = ml::identify_jars(memo, {path}, counting.digests());

    ASSERT_EQ(jars.size(), 1u);
    // The jar still comes back, with an empty hash in place of an error for the whole call.
    EXPECT_FALSE(jars[0].sha1);
    EXPECT_EQ(jars[0].fingerprint, print);
    // With no hash left to send, the request is skipped and not sent with an empty list.
    EXPECT_EQ(modrinth.server.requests_to("/v2/version_files").size(), 0u);
    ASSERT_TRUE(jars[0].identified_mod);
    EXPECT_EQ(curseforge_source(*jars[0].identified_mod).project_id, "50");
    EXPECT_EQ(memo.size(), 0u);  // nothing to key it by
}

// 201 jars make a batch of 200 and one of a single jar, and it is the second that fails. A miss
// may be remembered only if the whole Modrinth pass went through.
TEST_F(JarLookup, AFailedModrinthBatchLeavesItsMissesUnrememberedAndTheHitsRemembered) {
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 201; ++i) paths.push_back(jar("f" + std::to_string(i) + ".jar", "failing batch jar " + std::to_string(i)));
    const auto known = sha1_of("failing batch jar 0");
    auto version = fakes::FakeModrinth::version("v0", "p0", known);
    std::atomic<int> calls{0};
    // The handler refers to locals of this test, so it may be called only while they live. It
    // fails the second call alone and names the known jar in the others.
    modrinth.server.route("POST", "/v2/version_files", fakes::Handler([&](const fakes::Request&) {
                              if (++calls == 2) return Response::json(R"({"error":"boom"})", 500);
                              return Response::json(Json{{known, jr::to_value(version)}}.dump());
                          }));

    const auto first = ml::identify_jars(memo, paths);
    EXPECT_EQ(calls, 2);
    // A hit from the batch that worked is kept although the other batch failed.
    ASSERT_TRUE(first[0].identified_mod);
    EXPECT_FALSE(first[200].identified_mod);
    // Even the 199 misses of the batch that was answered are not remembered, so 200 jars are left
    // to ask about.
    EXPECT_EQ(memo.size(), 1u);  // the hit only
    EXPECT_EQ(log->count("Modrinth hash lookup failed for one batch: "), 1);

    // The next call asks again for every jar not remembered; now both passes are complete.
    log->clear();
    const auto second = ml::identify_jars(memo, paths);
    // The 200 jars left fit into one batch, so just one more call is made.
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(hash_batches(modrinth).size(), 3u);
    EXPECT_EQ(hash_batches(modrinth)[2].size(), 200u);
    EXPECT_TRUE(log->has("identify_jars: 1 from cache, 200 looked up"));
    // Now the misses are in as well: the hit of the first call and 200 from this one.
    EXPECT_EQ(memo.size(), 201u);
}

// The memo has to give back the whole record, title included, but not the id, which belongs to one
// mod entry.
TEST_F(JarLookup, ARememberedHitComesBackWithTheSameFieldsAndANewId) {
    const auto path = jar("hit.jar", "remembered jar");
    known_on_modrinth("remembered jar", "projH", "verH", "Hit Mod");

    const auto first = ml::identify_jar(memo, path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->display_name, "Hit Mod");
    modrinth.server.clear_requests();
    log->clear();

    const auto second = ml::identify_jar(memo, path);
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, first->id);
    // With the id levelled out, the whole records are compared, so a field lost on the way through
    // the memo would show without being named here.
    auto same = *second;
    same.id = first->id;
    EXPECT_EQ(same, *first);
    // No request of any kind: the title came from the memo too, or a project request would be
    // counted.
    EXPECT_EQ(modrinth.server.request_count(), 0u);
    EXPECT_EQ(curseforge.request_count(), 0u);
    EXPECT_TRUE(log->has("identify_jars: 1 from cache, 0 looked up"));
}

// Which file of the answered version a jar becomes, and what a version without files does.
TEST_F(JarLookup, TheModrinthFileIsTheJarsOwnElsePrimaryElseFirst) {
    // Files with the hashes "aa" and "bb" never match a jar, which forces the choice down to the
    // primary flag or the order.
    auto file = [](std::string name, std::optional<std::string> sha1, bool primary) {
        mr::ModrinthFile f;
        f.filename = name;
        f.url = "https://cdn.example/" + name;
        f.hashes.sha1 = std::move(sha1);
        f.primary = primary;
        f.size = 10;
        return f;
    };
    struct Case {
        const char* what;
        std::vector<mr::ModrinthFile> files;  // "JAR" stands for the jar's own SHA-1
        std::optional<std::string> chosen;    // none: unidentified on Modrinth
    };
    // The last case has no file to choose from, so the Modrinth answer counts as no identification
    // and the jar moves on to CurseForge.
    const std::vector<Case> cases = {
        {"no primary flags: the first", {file("one.jar", "aa", false), file("two.jar", "bb", false)}, "one.jar"},
        {"a primary one", {file("one.jar", "aa", false), file("two.jar", "bb", true)}, "two.jar"},
        {"the jar matches a secondary file", {file("main.jar", "aa", true), file("extra.jar", "JAR", false)}, "extra.jar"},
        {"without files", {}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Each case needs its own content. The memo is shared across the loop, and a repeated
        // SHA-1 would be answered from it without a look at the new files.
        const std::string content = "file choice jar " + std::to_string(i);
        const auto path = jar("choice" + std::to_string(i) + ".jar", content);
        const auto sha1 = sha1_of(content);
        auto version = fakes::FakeModrinth::version("vc" + std::to_string(i), "pc", sha1);
        version.files = cases[i].files;
        // The real hash is known only here, as it depends on the content made for this case.
        for (auto& f : version.files)
            if (f.hashes.sha1 == "JAR") f.hashes.sha1 = sha1;
        // The answer is keyed by the jar's hash even where none of the version's files carries it,
        // which is how the first two cases reach the fallbacks.
        answer_hashes({{sha1, version}});
        // Without a Modrinth file the jar goes on to CurseForge, which knows it.
        known_on_curseforge(path, 900 + i, 9);

        const auto mod = ml::identify_jar(memo, path);
        ASSERT_TRUE(mod);
        if (cases[i].chosen) {
            const auto& source = modrinth_source(*mod);
            EXPECT_EQ(source.file_name, *cases[i].chosen);
            EXPECT_EQ(source.download_url, "https://cdn.example/" + *cases[i].chosen);
            // The record keeps the hash of the jar on disk, not that of the chosen file: in the
            // first two cases that file lists "aa" or "bb".
            EXPECT_EQ(source.file_hash_sha1, sha1);
        } else {
            EXPECT_EQ(curseforge_source(*mod).file_id, std::to_string(900 + i));
        }
    }
}

TEST_F(JarLookup, TheModRecordsOfBothPlatforms) {
    const auto mr_path = jar("mr.jar", "modrinth record jar");
    auto version = fakes::FakeModrinth::version("verR", "projR", sha1_of("modrinth record jar"));
    // The first entry that is a loader decides, so "minecraft" is passed over and Quilt wins over
    // Fabric behind it.
    version.loaders = {"minecraft", "quilt", "fabric"};
    version.game_versions = {"1.20.1", "1.20.2"};
    modrinth.add_version(version);

    const auto cf_path = jar("cf.jar", "curseforge record jar");
    const auto print = fingerprint_of(cf_path);
    Json file = fakes::curseforge::file_value(31, 310, print);
    // CurseForge mixes game versions, sides and loaders in one list. The first loader in it is
    // taken, NeoForge here, although Forge follows.
    file["gameVersions"] = Json::array({"1.20.1", "Client", "NeoForge", "Forge"});
    // The hash type is told by the number in "algo": 2 is MD5 and 1 is SHA-1.
    file["hashes"] = Json::array({{{"value", "d41d8cd98f00b204e9800998ecf8427e"}, {"algo", 2}}});
    curseforge.add_fingerprint_match(print, file.dump());
    curseforge.add_file(file.dump());

    // One call with a jar for each platform, so the results also have to come back in the order of
    // the paths and not of the platforms.
    const auto jars = ml::identify_jars(memo, {mr_path, cf_path});
    ASSERT_TRUE(jars[0].identified_mod && jars[1].identified_mod);

    const auto& m = *jars[0].identified_mod;
    EXPECT_EQ(modrinth_source(m), (ps::ModSource::Modrinth{"projR", "verR", "verR.jar",
                                                           "https://cdn.modrinth.com/data/projR/versions/verR/verR.jar",
                                                           sha1_of("modrinth record jar")}));
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.display_name, "Version verR");  // no title known
    EXPECT_EQ(m.version, "1.0.verR");
    EXPECT_EQ(m.game_versions, (std::vector<std::string>{"1.20.1", "1.20.2"}));
    EXPECT_EQ(m.associated_loader, ps::ModLoader::Quilt);  // "minecraft" is no loader
    EXPECT_FALSE(m.file_name_override || m.modpack_origin);
    EXPECT_TRUE(m.updates_enabled);

    const auto& c = *jars[1].identified_mod;
    const auto& source = curseforge_source(c);
    EXPECT_EQ(source.project_id, "310");
    EXPECT_EQ(source.file_id, "31");
    EXPECT_EQ(source.file_name, "mod-1.0.jar");
    EXPECT_EQ(source.download_url, "https://edge.example/files/mod-1.0.jar");
    EXPECT_EQ(source.file_hash_sha1, std::nullopt);  // only an MD5 entry
    EXPECT_EQ(source.file_fingerprint, print);
    // No mod record was added, so this is the name of the file. A project title would replace it.
    EXPECT_EQ(c.display_name, "Mod 1.0");
    // The Modrinth record above has a version number; the CurseForge one leaves the field empty.
    EXPECT_EQ(c.version, std::nullopt);
    EXPECT_EQ(c.associated_loader, ps::ModLoader::NeoForge);

    // A SHA-1 entry after an MD5 one is taken.
    file["hashes"].push_back({{"value", "a9993e36"}, {"algo", 1}});
    // The record is parsed from text once more and turned into a mod directly, so no request or
    // memo is involved.
    const auto parsed = jr::from_text<integrations::curseforge::CurseForgeFile>(file.dump()).value();
    EXPECT_EQ(curseforge_source(ml::mod_from_curseforge_file(parsed)).file_hash_sha1, "a9993e36");
    // Even the same file gives a new id on each call.
    EXPECT_NE(ml::mod_from_curseforge_file(parsed).id, ml::mod_from_curseforge_file(parsed).id);
}

// Titles are an extra on top of identification: where they can be had they replace the display
// name, and where they cannot the jars are still identified.
TEST_F(JarLookup, TitlesReplaceDisplayNamesAndAFailedTitleRequestKeepsTheFileNames) {
    const auto mr_path = jar("titled-mr.jar", "titled modrinth jar");
    known_on_modrinth("titled modrinth jar", "projT", "verT", "Titled Project");
    const auto cf_path = jar("titled-cf.jar", "titled curseforge jar");
    known_on_curseforge(cf_path, 41, 410);
    Json mod = fakes::curseforge::mod_value(410);
    mod["name"] = "Titled CurseForge Mod";
    curseforge.add_mod(mod.dump());

    // The two jars come from different platforms, so both title requests are made in this one
    // call.
    auto titled = ml::identify_jars(memo, {mr_path, cf_path});
    EXPECT_EQ(titled[0].identified_mod->display_name, "Titled Project");
    EXPECT_EQ(titled[1].identified_mod->display_name, "Titled CurseForge Mod");
    const auto mods_requests = curseforge.requests_to("/v1/mods");
    // The titles are asked for in one request, and with the ids as numbers.
    ASSERT_EQ(mods_requests.size(), 1u);
    EXPECT_EQ(Json::parse(mods_requests[0].body).at("filterPcOnly"), true);
    EXPECT_EQ(Json::parse(mods_requests[0].body).at("modIds"), Json::array({410}));

    // Both title requests fail: the names stay those of the version and the file.
    ml::ResolvedBySha1 fresh;
    modrinth.server.route("GET", "/v2/projects", Response::json(R"({"error":"down"})", 500));
    curseforge.answer("POST", "/v1/mods", {Response::status_only(500)});
    log->clear();
    auto plain = ml::identify_jars(fresh, {mr_path, cf_path});
    EXPECT_EQ(plain[0].identified_mod->display_name, "Version verT");
    EXPECT_EQ(plain[1].identified_mod->display_name, "Mod 1.0");
    // One line for each platform: the failure of one request does not keep the other from being
    // tried.
    EXPECT_EQ(log->count("Could not fetch Modrinth project titles: "), 1);
    EXPECT_EQ(log->count("Could not fetch CurseForge project titles: "), 1);
}

// Ids are stored as text but sent as 32-bit numbers, so those that do not fit have to be dropped
// without spoiling the request for the rest.
TEST_F(JarLookup, ProjectTitlesForLeavesOutCurseForgeIdsThatAreNoU32) {
    auto cf_mod = [](std::string project_id) {
        ps::Mod mod;
        mod.source.value = ps::ModSource::CurseForge{std::move(project_id), "1", "f.jar", "https://x/f.jar", std::nullopt, 1};
        return mod;
    };
    ps::Mod local;
    local.source.value = ps::ModSource::Local{"local.jar"};
    curseforge.add_mod(fakes::curseforge::mod_json(12));
    // 4294967296 is one more than the largest 32-bit value. It must not wrap round to 0, nor "-1"
    // to the largest id. The second "12" checks that repeats are dropped.
    const std::vector<ps::Mod> mods = {cf_mod("12"), cf_mod("abc"), cf_mod("4294967296"), cf_mod("-1"), local, cf_mod("12")};

    const auto titles = ml::project_titles_for(mods);

    const auto requests = curseforge.requests_to("/v1/mods");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Json::parse(requests[0].body).at("modIds"), Json::array({12}));
    // The titles are keyed by the project id in its text form, as the mods hold it.
    EXPECT_EQ(titles, (ml::ProjectTitles{{"12", "Some Mod"}}));
    EXPECT_EQ(ml::title_for(titles, mods[0]), "Some Mod");
    // A local mod has no project to look up, so it has no title, and it adds nothing to the
    // request.
    EXPECT_EQ(ml::title_for(titles, local), std::nullopt);
    EXPECT_EQ(modrinth.server.request_count(), 0u);
}

// Repeats have to be dropped before the chunks are cut, across the whole list and not within each
// chunk, or the same id could be sent in two requests.
TEST(JarLookupChunks, ChunkUniqueKeepsFirstOccurrencesInChunksOf200) {
    auto texts = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i) out.push_back("id" + std::to_string(i));
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::string> items;
        std::vector<std::size_t> sizes;
    };
    // These 203 items hold 201 different ones: "id5" is already in the first chunk and "id200"
    // counts once. That gives chunks of 200 and 1, where cutting first would give 200 and 3.
    auto repeats = texts(0, 200);
    repeats.push_back("id5");    // a repeat of the first chunk after its border
    repeats.push_back("id200");
    repeats.push_back("id200");  // and one inside the second
    const std::vector<Case> cases = {
        {"no items", {}, {}},
        {"200", texts(0, 200), {200}},
        {"201", texts(0, 201), {200, 1}},
        {"repeats across the border", repeats, {200, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chunks = ml::chunk_unique(c.items);
        std::vector<std::size_t> sizes;
        for (const auto& chunk : chunks) sizes.push_back(chunk.size());
        EXPECT_EQ(sizes, c.sizes);
        // No items give no chunks at all, not one empty chunk, and front() on an empty list would
        // be undefined.
        if (!chunks.empty()) {
            EXPECT_EQ(chunks.front().front(), "id0");
        }
    }
    // The sizes alone would not tell which item was kept; the last chunk must hold "id200" and not
    // the repeated "id5".
    const auto last = ml::chunk_unique(repeats).back();
    EXPECT_EQ(last, (std::vector<std::string>{"id200"}));

    // The same holds for numeric ids, up to the largest 32-bit value. The order is that of first
    // appearance, so 7 stays ahead of 3.
    std::vector<std::uint32_t> ids = {7, 3, 7, 4294967295u, 3};
    EXPECT_EQ(ml::chunk_unique(ids), (std::vector<std::vector<std::uint32_t>>{{7, 3, 4294967295u}}));
}

}  // namespace jarlookup
}  // namespace
