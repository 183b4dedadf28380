// Provenance screening against FakeModrinth and FakeCurseForge on 127.0.0.1: chunks, failed
// chunks, answer keys in either case, repeated hashes, and the two reports' JSON.
#include "integrations/provenance.hpp"

#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace provscreen {

namespace pv = integrations::provenance;
using fakes::Response;
using fakes::curseforge::Json;

// Pads the number with 'a' to 40 characters, the length of a SHA-1 in hex: hash_of(12) is 38 times
// 'a' and then "12". Decimal digits never contain 'a', so the number can be read back out of the
// hash. `i` must not be negative.
std::string hash_of(int i) {
    std::string digits = std::to_string(i);
    return std::string(40 - digits.size(), 'a') + digits;
}

// Candidates "c<i>.jar" with hash_of(i).
std::vector<std::pair<std::string, std::string>> candidates(int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.emplace_back("c" + std::to_string(i) + ".jar", hash_of(i));
    return out;
}

// Answers POST /v2/version_files with every asked hash whose number is even, upper-cased,
// and fails the calls whose number is in `failing` (1-based).
void answer_even_hashes(fakes::FakeModrinth& modrinth, std::atomic<int>& calls, std::set<int> failing = {}) {
    // `calls` is captured by reference, so the caller's counter must outlive the route; `failing`
    // is copied, since it may be a temporary default argument.
    modrinth.server.route("POST", "/v2/version_files", fakes::Handler([&calls, failing](const fakes::Request& req) {
                              // The increment comes before the test, which makes the numbers start
                              // at 1 and counts failed calls as well.
                              if (failing.contains(++calls)) return Response::json(R"({"error":"down"})", 503);
                              const auto body = Json::parse(req.body);
                              Json out = Json::object();
                              for (const auto& h : body.at("hashes")) {
                                  const auto hash = h.get<std::string>();
                                  // Finds the first character that is not padding and parses the
                                  // rest, undoing hash_of.
                                  if (std::stoi(hash.substr(hash.find_first_not_of('a'))) % 2 == 0) {
                                      std::string upper = hash;
                                      // Goes through unsigned char because std::toupper is
                                      // undefined for negative values.
                                      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                      // The key is upper case while the version inside keeps the
                                      // hash as asked, so a lookup that compares keys by exact
                                      // case would find nothing.
                                      out[upper] = jr::to_value(fakes::FakeModrinth::version("v", "p", hash));
                                  }
                              }
                              return Response::json(out.dump());
                          }));
}

// The number of hashes in each recorded request, in the order of the server's record.
std::vector<std::size_t> batch_sizes(const fakes::FakeModrinth& modrinth) {
    std::vector<std::size_t> out;
    for (const auto& r : modrinth.server.requests_to("/v2/version_files")) out.push_back(Json::parse(r.body).at("hashes").size());
    return out;
}

// Numbers 0 to 449 hold 225 even and 225 odd ones. Since the fake answers only even hashes, and
// under upper-case keys, both counts are right only if keys are matched without regard to case.
TEST(Provenance, ModrinthChunksOf200AndUpperCaseKeysVerify) {
    fakes::FakeModrinth modrinth;
    std::atomic<int> calls{0};
    answer_even_hashes(modrinth, calls);
    pv::ProvenanceReport report;

    pv::classify_by_modrinth_hash(candidates(450), report, pv::UnknownReason::BundledFile);

    EXPECT_EQ(batch_sizes(modrinth), (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(report.verified_count, 225u);
    ASSERT_EQ(report.unknown.size(), 225u);
    // Unknown names keep the order of the candidates and carry the reason passed in: the first odd
    // one is c1, the last c449.
    EXPECT_EQ(report.unknown[0], (pv::UnknownContent{"c1.jar", pv::UnknownReason::BundledFile}));
    EXPECT_EQ(report.unknown.back().name, "c449.jar");
    EXPECT_FALSE(report.incomplete);
}

TEST(Provenance, AFailedChunkIsNeitherCountedNorListed) {
    fakes::FakeModrinth modrinth;
    std::atomic<int> calls{0};
    // The second call covers c200 to c399 and is answered with 503.
    answer_even_hashes(modrinth, calls, {2});
    state_test::ScopedCapture log;
    pv::ProvenanceReport report;

    pv::classify_by_modrinth_hash(candidates(450), report, pv::UnknownReason::NotOnPlatform);

    // Three calls in all: the chunk after the failed one is still asked, and the failed one is not
    // sent again.
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(report.incomplete);
    EXPECT_EQ(report.verified_count, 100u + 25u);  // the even ones of chunks 1 and 3
    // The odd ones of chunks 1 and 3, again 100 and 25.
    ASSERT_EQ(report.unknown.size(), 125u);
    // Within the first chunk entry k is c(2k+1), so entry 99 is c199. The next is c401, which
    // shows that nothing from the failed chunk was listed as unknown.
    EXPECT_EQ(report.unknown[99].name, "c199.jar");
    EXPECT_EQ(report.unknown[100].name, "c401.jar");
    EXPECT_EQ(log->count("Modrinth provenance lookup failed: "), 1);
}

TEST(Provenance, RepeatedHashesCountTwiceAndNothingIsSentForNoCandidates) {
    fakes::FakeModrinth modrinth;
    std::atomic<int> calls{0};
    answer_even_hashes(modrinth, calls);
    pv::ProvenanceReport report;
    // An entry from an earlier step: classifying must add to the report and never reset it.
    report.push_unknown("earlier.zip", pv::UnknownReason::LocalSource);

    // With no candidates the call returns without a request and leaves the report as it was.
    pv::classify_by_modrinth_hash({}, report, pv::UnknownReason::NotOnPlatform);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(report.unknown.size(), 1u);

    // One hash under two names is judged once per name: both files with hash 2 count as verified,
    // and both with hash 3 are listed, after the earlier entry.
    pv::classify_by_modrinth_hash({{"one.jar", hash_of(2)}, {"two.jar", hash_of(2)}, {"x.jar", hash_of(3)}, {"y.jar", hash_of(3)}},
                                  report, pv::UnknownReason::NotOnPlatform);
    EXPECT_EQ(report.verified_count, 2u);
    EXPECT_EQ(report.unknown, (std::vector<pv::UnknownContent>{{"earlier.zip", pv::UnknownReason::LocalSource},
                                                               {"x.jar", pv::UnknownReason::NotOnPlatform},
                                                               {"y.jar", pv::UnknownReason::NotOnPlatform}}));
}

TEST(Provenance, CurseForgeExactMatchesVerifyAndAFailedLookupCountsNone) {
    fakes::FakeCurseForge curseforge;
    curseforge.add_fingerprint_match(11, fakes::curseforge::file_json(1, 7, 11));
    // Fingerprint 11 stands twice, so the verified count of 2 below is per file and not per
    // distinct fingerprint.
    const std::vector<std::pair<std::string, std::uint64_t>> prints = {{"known.jar", 11}, {"unknown.jar", 12}, {"again.jar", 11}};

    pv::ProvenanceReport report;
    pv::classify_by_curseforge_fingerprint(prints, report);
    EXPECT_EQ(report.verified_count, 2u);
    EXPECT_EQ(report.unknown, (std::vector<pv::UnknownContent>{{"unknown.jar", pv::UnknownReason::NotOnPlatform}}));
    EXPECT_FALSE(report.incomplete);

    pv::classify_by_curseforge_fingerprint({}, report);
    // Still the single request of the first call: all three fingerprints went in one body, and the
    // empty list sent nothing.
    EXPECT_EQ(curseforge.requests_to("/v1/fingerprints").size(), 1u);

    curseforge.answer("POST", "/v1/fingerprints", {Response::status_only(500)});
    state_test::ScopedCapture log;
    // A new report, so the zero counts below can come only from the failed lookup. Its files are
    // neither verified nor unknown; `incomplete` is the one sign that they were not judged.
    pv::ProvenanceReport failed;
    pv::classify_by_curseforge_fingerprint(prints, failed);
    EXPECT_TRUE(failed.incomplete);
    EXPECT_EQ(failed.verified_count, 0u);
    EXPECT_TRUE(failed.unknown.empty());
    EXPECT_EQ(log->count("CurseForge provenance lookup failed: "), 1);
}

TEST(Provenance, ReportsAreWrittenWithTheirKeys) {
    pv::ProvenanceReport clean;
    clean.verified_count = 3;
    EXPECT_EQ(jr::to_text(clean), R"({"verifiedCount":3,"unknown":[],"incomplete":false})");

    pv::ProvenanceReport mixed;
    // One entry per reason pins the written spelling of each; the read at the end of the test
    // takes the same spellings back.
    for (auto reason : {pv::UnknownReason::NoHash, pv::UnknownReason::NotOnPlatform, pv::UnknownReason::BundledFile,
                        pv::UnknownReason::LocalSource})
        mixed.push_unknown("f", reason);
    mixed.incomplete = true;
    const auto text = jr::to_text(mixed);
    EXPECT_EQ(text, R"({"verifiedCount":0,"unknown":[{"name":"f","reason":"no_hash"},{"name":"f","reason":"not_on_platform"},)"
                    R"({"name":"f","reason":"bundled_file"},{"name":"f","reason":"local_source"}],"incomplete":true})");
    EXPECT_EQ(jr::from_text<pv::ProvenanceReport>(text).value(), mixed);
}

TEST(Provenance, ExecutableContentKeeps40SortedNamesAndTheFullCounts) {
    std::vector<std::string> scripts;
    // Names from run140.sh down to run100.sh, 41 in reverse order. Adding 100 keeps each number at
    // three digits, so byte order and numeric order agree.
    for (int i = 40; i >= 0; --i) scripts.push_back("run" + std::to_string(100 + i) + ".sh");
    const auto report = pv::ExecutableContentReport::from_found(scripts, {"b.so", "a.dll", "C.dylib"});

    ASSERT_EQ(report.scripts.size(), 40u);
    EXPECT_EQ(report.scripts.front(), "run100.sh");
    // Sorting has to come before the cut: run140.sh, first in the input, is the one dropped.
    // Cutting first would keep it and lose run100.sh.
    EXPECT_EQ(report.scripts.back(), "run139.sh");
    EXPECT_TRUE(std::is_sorted(report.scripts.begin(), report.scripts.end()));
    EXPECT_EQ(report.script_count, 41u);
    EXPECT_EQ(report.natives, (std::vector<std::string>{"C.dylib", "a.dll", "b.so"}));  // byte order
    EXPECT_EQ(report.native_count, 3u);
    // One list over the limit is enough to set this; the three natives were kept in full.
    EXPECT_TRUE(report.truncated);
    const auto json = Json::parse(jr::to_text(report));
    EXPECT_EQ(json.at("scriptCount"), 41);
    EXPECT_EQ(json.at("truncated"), true);
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this check relies on the Json type keeping keys
    // in the order of the text.
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"scripts", "natives", "scriptCount", "nativeCount", "truncated"}));

    EXPECT_EQ(jr::to_text(pv::ExecutableContentReport::from_found({}, {})),
              R"({"scripts":[],"natives":[],"scriptCount":0,"nativeCount":0,"truncated":false})");
    // Exactly 40 names still fit; truncation starts at 41.
    EXPECT_FALSE(pv::ExecutableContentReport::from_found(std::vector<std::string>(40, "s.sh"), {}).truncated);
}

}  // namespace provscreen
}  // namespace
