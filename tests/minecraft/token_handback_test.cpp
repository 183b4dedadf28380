// Token hand-back from the game client: the two passes over a temporary "auth" folder with an
// injected clock, the folder and file rules, the token-only store update, the watcher, and the
// Twitch store operations and token endpoint records.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "state/accounts/minecraft_auth_store.hpp"
#include "state/accounts/token_handback.hpp"
#include "integrations/twitch_auth.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace auth = integrations::minecraft_auth;
namespace hb = state::token_handback;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state_test::read_file;
using state_test::TempDir;
using state_test::write_file;

constexpr const char* kSteve = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";  // known, active, with a Twitch token
constexpr const char* kAlex = "11111111-2222-4333-8444-555555555555";   // known, inactive, no Twitch token
constexpr const char* kNew = "99999999-8888-4777-8666-555555555555";    // not in the store

// Dereferences the parse result unchecked, so it is meant for valid literals only. Offsets are
// accepted, and two texts for the same instant compare equal.
utils::Instant at(const char* text) { return *utils::parse_rfc3339(text); }
base::Uuid uuid(const char* text) { return *base::Uuid::parse(text); }

// The "old-" prefixes let a test tell at once whether a token came from the store or from a file,
// whose tokens start with "new-" or "tw-new". No Twitch token is set here; the fixture adds one
// for Steve alone.
state::Credentials account(const char* id, std::string name, bool active) {
    state::Credentials c;
    c.id = uuid(id);
    c.username = std::move(name);
    c.access_token = "old-mc-" + c.username;
    c.refresh_token = "old-rt-" + c.username;
    c.expires = at("2030-01-01T00:00:00Z");
    c.active = active;
    c.auth_flow = state::AuthFlow::Direct;
    c.tandel_credentials.production = state::TandelToken{"maker-" + c.username};
    return c;
}

// The default expiry carries an offset on purpose: 04:05:06+02:00 has to be stored as 02:05:06
// UTC. The extra text is inserted raw before the closing brace, so it must start with a comma, and
// it can also repeat a key or carry bad bytes.
std::string handback_json(const std::string& id, std::int64_t timestamp, const std::string& expires = "2031-02-03T04:05:06+02:00",
                          const std::string& extra = "") {
    return R"({"account_id": ")" + id + R"(", "username": "FileName", "access_token": "new-mc", "refresh_token": "new-rt", "expires": ")" +
           expires + R"(", "timestamp": )" + std::to_string(timestamp) + extra + "}";
}

// Has neither a timestamp nor a username, unlike the hand-back record, and no scopes unless they
// are passed in extra, which again must start with a comma.
std::string twitch_json(const std::string& id, const std::string& expires, const std::string& extra = "") {
    return R"({"account_id": ")" + id + R"(", "access_token": "tw-new", "refresh_token": "tw-new-rt", "expires": ")" + expires +
           R"(")" + extra + "}";
}

// One temporary store with two accounts and an empty auth folder. Tests put files into the folder,
// call run() for one synchronous pass and then look at the store, the folder or a store reloaded
// from disk.
struct Fixture {
    TempDir dir;
    fs::path auth_dir = dir.path() / "meta" / "auth";
    fs::path accounts = dir.path() / "accounts.json";
    utils::ManualClock clock;  // 2024-01-01T00:00:00Z
    std::shared_ptr<state::MinecraftAuthStore> store;
    // The starting time of the manual clock in milliseconds. It is a plain number that does not
    // follow clock.advance(), so a test that moves the clock has to add the elapsed time itself.
    std::int64_t now_ms = 1704067200000;

    Fixture() {
        fs::create_directories(auth_dir);
        store = *state::MinecraftAuthStore::create(accounts);
        auto steve = account(kSteve, "Steve", true);
        // The expiry of 2024-06-01 is the value that the Twitch cases compare against: a file
        // replaces this token only when its own expiry is later.
        steve.twitch_token = state::TwitchToken{"tw-old", "tw-old-rt", at("2024-06-01T00:00:00Z"), {"chat"}};
        // EXPECT is used because the ASSERT macros contain a return statement that does not
        // compile in a constructor.
        EXPECT_TRUE(store->update_or_insert(steve));
        EXPECT_TRUE(store->update_or_insert(account(kAlex, "Alex", false)));
    }
    void put(const std::string& name, const std::string& text) { write_file(auth_dir / name, text); }
    // Asks about the entry itself and does not follow links, so a symlink, a FIFO or a folder of
    // that name counts as present too.
    bool has(const std::string& name) const { return fs::symlink_status(auth_dir / name).type() != fs::file_type::not_found; }
    // The hook, when given, is called with an account id before that account is stored, which lets
    // a test change the store in the middle of a pass. The options only point at the clock, which
    // belongs to the fixture.
    hb::PassReport run(std::function<void(const base::Uuid&)> before_store = {}) {
        hb::PassOptions o;
        o.clock = &clock;
        o.before_store = std::move(before_store);
        return hb::consume_pending_in(*store, auth_dir, o);
    }
    // Returns a copy taken at this moment and dereferences the lookup unchecked, so call it only
    // for an account that must exist; call it again after a pass to see new values.
    state::Credentials get(const char* id) const { return *store->get_account_by_id(uuid(id)); }
};

// ---------------------------------------------------------------------------------------------
// Hand-back files

TEST(TokenHandback, HandbackTable) {
    // The game token's expiry is counted from the injected clock and not from the file's
    // timestamp. The same value is therefore expected for a file 30 seconds old and for one dated
    // an hour ahead.
    const auto mc_expiry = at("2024-01-02T00:00:00Z");  // now + 24 h
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::string file;  // the file the case looks at
        bool file_stays;
        std::function<void(Fixture&)> check;
    };
    // The account count is included so that a rejected file for an unknown id cannot slip in as a
    // third account.
    auto untouched = [](Fixture& f) {
        EXPECT_EQ(f.get(kSteve).access_token, "old-mc-Steve");
        EXPECT_EQ(f.get(kAlex).access_token, "old-mc-Alex");
        EXPECT_EQ(f.store->get_all_accounts().size(), 2u);
    };
    // Checks the replaced fields and also those a hand-back must leave alone: name, active flag,
    // maker token and Twitch token. Writing a whole account built from the file would lose them.
    auto steve_applied = [&](Fixture& f) {
        const auto s = f.get(kSteve);
        EXPECT_EQ(s.access_token, "new-mc");
        EXPECT_EQ(s.refresh_token, "new-rt");
        EXPECT_EQ(s.expires, at("2031-02-03T02:05:06Z"));
        EXPECT_EQ(s.mc_access_token_expires, mc_expiry);
        EXPECT_EQ(s.username, "Steve");  // the file's name is not used for a known account
        EXPECT_TRUE(s.active);
        EXPECT_EQ(s.tandel_credentials.production->value, "maker-Steve");
        EXPECT_EQ(s.twitch_token->access_token, "tw-old");
        EXPECT_EQ(s.auth_flow, state::AuthFlow::Direct);
    };
    // Age is the clock's now minus the file's timestamp, with 30,000 ms still accepted; a future
    // timestamp gives a negative age and passes. Files that match by name and can be read are
    // deleted whether applied or not, while malformed files, other names and anything that is not
    // a regular file stay.
    const std::vector<Case> cases = {
        {"age 30,000 ms is applied",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kSteve, f.now_ms - 30'000)); }, "handback.a.json", false,
         steve_applied},
        {"age 30,001 ms is deleted unapplied",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kSteve, f.now_ms - 30'001)); }, "handback.a.json", false,
         untouched},
        {"a future timestamp is applied",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kSteve, f.now_ms + 3'600'000)); }, "handback.a.json",
         false, steve_applied},
        {"a bad UUID is deleted unapplied",
         [](Fixture& f) { f.put("handback.a.json", handback_json("not-a-uuid", f.now_ms)); }, "handback.a.json", false,
         untouched},
        {"handback.json matches",
         [](Fixture& f) { f.put("handback.json", handback_json(kSteve, f.now_ms)); }, "handback.json", false,
         steve_applied},
        {"another letter case does not match",
         [](Fixture& f) { f.put("Handback.a.json", handback_json(kSteve, f.now_ms)); }, "Handback.a.json", true,
         untouched},
        {"another suffix does not match",
         [](Fixture& f) { f.put("handback.a.json.bak", handback_json(kSteve, f.now_ms)); }, "handback.a.json.bak", true,
         untouched},
        {"known account, unreadable expires: tokens replaced, expiry kept",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kSteve, f.now_ms, "next tuesday")); }, "handback.a.json",
         false,
         [&](Fixture& f) {
             const auto s = f.get(kSteve);
             EXPECT_EQ(s.access_token, "new-mc");
             EXPECT_EQ(s.refresh_token, "new-rt");
             // An expiry that cannot be read does not cost a known account its fresh tokens; the
             // earlier value is kept. For an unknown account there is no earlier value to fall
             // back on, so the next case adds nothing.
             EXPECT_EQ(s.expires, at("2030-01-01T00:00:00Z"));
             EXPECT_EQ(s.mc_access_token_expires, mc_expiry);
         }},
        {"unknown account, unreadable expires: deleted, no account added",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kNew, f.now_ms, "next tuesday")); }, "handback.a.json",
         false, untouched},
        {"unknown account: added inactive without maker or Twitch tokens",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kNew, f.now_ms, "2031-01-01T00:00:00Z", R"(, "auth_flow": "Sisu")")); },
         "handback.a.json", false,
         [&](Fixture& f) {
             // With no stored account to merge into, name, tokens and sign-in flow all come from
             // the file. The account is added inactive so that a hand-back cannot change which
             // account is in use.
             const auto n = f.get(kNew);
             EXPECT_EQ(n.username, "FileName");
             EXPECT_EQ(n.access_token, "new-mc");
             EXPECT_FALSE(n.active);
             EXPECT_FALSE(n.tandel_credentials.production);
             EXPECT_FALSE(n.twitch_token);
             EXPECT_EQ(n.auth_flow, state::AuthFlow::Sisu);
             EXPECT_EQ(n.mc_access_token_expires, mc_expiry);
             EXPECT_TRUE(f.get(kSteve).active);
         }},
        {"auth_flow of the file replaces the account's",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kAlex, f.now_ms, "2031-01-01T00:00:00Z", R"(, "auth_flow": "Sisu")")); },
         "handback.a.json", false,
         [](Fixture& f) {
             EXPECT_EQ(f.get(kAlex).auth_flow, state::AuthFlow::Sisu);
             EXPECT_FALSE(f.get(kAlex).active);
         }},
        {"a missing required key leaves the file",
         [](Fixture& f) { f.put("handback.a.json", R"({"account_id": ")" + std::string(kSteve) + R"(", "timestamp": 1})"); },
         "handback.a.json", true, untouched},
        {"a repeated key leaves the file",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kSteve, f.now_ms, "2031-01-01T00:00:00Z", R"(, "timestamp": 1)")); },
         "handback.a.json", true, untouched},
        {"not UTF-8 leaves the file",
         [](Fixture& f) { f.put("handback.a.json", handback_json(kSteve, f.now_ms, "2031-01-01T00:00:00Z", ", \"x\": \"\xff\"")); },
         "handback.a.json", true, untouched},
        {"a symlinked file is ignored",
         [](Fixture& f) {
             // The target is a valid and fresh hand-back, so only the rule against links can be
             // what keeps it from being applied.
             write_file(f.dir.path() / "elsewhere.json", handback_json(kSteve, f.now_ms));
             fs::create_symlink(f.dir.path() / "elsewhere.json", f.auth_dir / "handback.a.json");
         },
         "handback.a.json", true,
         [&](Fixture& f) {
             untouched(f);
             EXPECT_TRUE(fs::exists(f.dir.path() / "elsewhere.json"));
         }},
        {"a FIFO is ignored without waiting",
         [](Fixture& f) { ASSERT_EQ(::mkfifo((f.auth_dir / "handback.a.json").c_str(), 0600), 0); }, "handback.a.json",
         true, untouched},
        {"a folder of that name is ignored",
         [](Fixture& f) { fs::create_directories(f.auth_dir / "handback.a.json"); }, "handback.a.json", true, untouched},
    };
    // Each case gets its own store and folder. Malformed files written here carry the real time of
    // writing, which lies after the injected 2024 clock, so they count as not yet too old and
    // stay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.setup(f);
        f.run();
        EXPECT_EQ(f.has(c.file), c.file_stays);
        c.check(f);
    }
}

// A hand-back file of either kind that does not read (cut short, not UTF-8) stays while it may
// still be being written, and goes (with its tokens) once it was last written longer ago than
// the age limit.
TEST(TokenHandback, AMalformedFilePastTheAgeLimitIsDeleted) {
    struct Age {
        const char* name;
        // Negative means last written after the clock's now, as happens when the clocks disagree;
        // such a file stays.
        std::int64_t written_ago_ms;  // before the injected clock's now
        bool stays;
    };
    struct File {
        const char* name;
        std::string content;
    };
    const std::string id(kSteve);
    // Both kinds of file appear cut short and with a byte that is not valid UTF-8. In the last one
    // the opening brace itself is replaced by that byte.
    const std::vector<File> files = {
        {"handback.a.json", R"({"account_id": ")" + id + R"(", "access_token": "tok)"},
        {"handback.b.json", R"({"account_id": ")" + id + "\", \"access_token\": \"tok\xff\"}"},
        {"twitch.a.json", R"({"account_id": ")" + id + R"(", "access_token": "tw-tok)"},
        {"twitch.b.json", twitch_json(id, "2030-01-01T00:00:00Z").replace(0, 1, "\xff")},
    };
    for (const Age& age : std::vector<Age>{{"written 30,001 ms ago", 30'001, false},
                                           {"written 30,000 ms ago", 30'000, true},
                                           {"written later than now", -5'000, true}}) {
        SCOPED_TRACE(age.name);
        Fixture f;
        const std::int64_t at_ms = f.now_ms - age.written_ago_ms;
        // Splits milliseconds into seconds and nanoseconds. For 30,001 ms ago the time is
        // 1704067169999, which gives 1704067169 s and 999,000,000 ns. The two elements are access
        // and modification time, set alike.
        const timespec times[2] = {{at_ms / 1000, (at_ms % 1000) * 1'000'000}, {at_ms / 1000, (at_ms % 1000) * 1'000'000}};
        for (const auto& file : files) {
            f.put(file.name, file.content);
            // Has to come after the file is written, because writing sets the modification time to
            // the real present.
            ASSERT_EQ(::utimensat(AT_FDCWD, (f.auth_dir / file.name).c_str(), times, 0), 0);
        }
        f.run();
        for (const auto& file : files) EXPECT_EQ(f.has(file.name), age.stays) << file.name;
        // Deleting an unreadable file must not apply what could be made out of it, so both old
        // tokens are still in place.
        EXPECT_EQ(f.get(kSteve).access_token, "old-mc-Steve");
        EXPECT_EQ(f.get(kSteve).twitch_token->access_token, "tw-old");
    }
}

TEST(TokenHandback, FilesOfAnotherUserAreIgnored) {
    // Changing a file's owner to another user normally takes root, so without it the test is
    // skipped instead of failing.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a file to another user";
    Fixture f;
    f.put("handback.a.json", handback_json(kSteve, f.now_ms));
    // Any id other than the running user's would do. Root can still read the file, so what keeps
    // it from being applied is the ownership rule and not a failed open.
    ASSERT_EQ(::chown((f.auth_dir / "handback.a.json").c_str(), 4242, 4242), 0);
    f.run();
    EXPECT_TRUE(f.has("handback.a.json"));
    EXPECT_EQ(f.get(kSteve).access_token, "old-mc-Steve");
}

// Both files are valid and fresh, so nothing but the link in place of the folder can keep them
// from being taken. The report's zero matches show that the folder was not even searched.
TEST(TokenHandback, ASymlinkedAuthFolderIsIgnored) {
    Fixture f;
    const fs::path real = f.dir.path() / "real-auth";
    fs::create_directories(real);
    write_file(real / "handback.a.json", handback_json(kSteve, f.now_ms));
    write_file(real / "twitch.a.json", twitch_json(kSteve, "2025-01-01T00:00:00Z"));
    // Removes the folder, which is still empty at this point, to make room for a link of the same
    // name.
    fs::remove(f.auth_dir);
    fs::create_directory_symlink(real, f.auth_dir);
    const auto report = f.run();
    EXPECT_EQ(report.matched, 0);
    EXPECT_TRUE(fs::exists(real / "handback.a.json"));
    EXPECT_TRUE(fs::exists(real / "twitch.a.json"));
    EXPECT_EQ(f.get(kSteve).access_token, "old-mc-Steve");
    EXPECT_EQ(f.get(kSteve).twitch_token->access_token, "tw-old");
}

TEST(TokenHandback, ASaveFailureKeepsTheFiles) {
    state_test::ScopedCapture log;
    Fixture f;
    f.put("handback.a.json", handback_json(kSteve, f.now_ms));
    f.put("twitch.a.json", twitch_json(kSteve, "2025-01-01T00:00:00Z"));
    // The atomic write cannot rename over a folder.
    fs::remove(f.accounts);
    fs::create_directories(f.accounts);
    f.run();
    // A file goes only after its token has been saved. Deleting it earlier would lose the fresh
    // token if the program ended before another save succeeded.
    EXPECT_TRUE(f.has("handback.a.json"));
    EXPECT_TRUE(f.has("twitch.a.json"));
    EXPECT_TRUE(log->has("[Auth Handback] Failed to persist handback for Steve: "));
    // A failed save in the hand-back pass does not stop the Twitch pass of the same run, so both
    // messages appear.
    EXPECT_TRUE(log->has("[Auth Handback] Failed to persist Twitch handback: "));
    // The Twitch token stays in memory; the next save writes it.
    EXPECT_EQ(f.get(kSteve).twitch_token->access_token, "tw-new");
}

// The update has to change the token fields of the account as it is at the moment of storing.
// Writing back a copy read at the start of the pass would restore Steve's active flag and undo the
// switch to Alex.
TEST(TokenHandback, ASwitchMadeWhileThePassRunsStands) {
    Fixture f;
    f.put("handback.a.json", handback_json(kSteve, f.now_ms));
    // An ASSERT inside the lambda returns only from the lambda; the checks below then catch a
    // switch that did not happen.
    f.run([&](const base::Uuid&) { ASSERT_TRUE(f.store->set_active_account(uuid(kAlex))); });
    EXPECT_EQ(f.get(kSteve).access_token, "new-mc");
    EXPECT_FALSE(f.get(kSteve).active);
    EXPECT_TRUE(f.get(kAlex).active);
    // And on disk.
    auto reloaded = *state::MinecraftAuthStore::create(f.accounts);
    // Loading a second store from the same file shows what was saved, independent of what the
    // first store holds in memory.
    EXPECT_EQ(reloaded->active_account_id(), uuid(kAlex));
    EXPECT_EQ(reloaded->get_account_by_id(uuid(kSteve))->access_token, "new-mc");
}

// For a known account the log uses the stored name, "Steve", although the file says "FileName";
// the file's name appears only for the newly added account.
TEST(TokenHandback, LogsNameTheAccount) {
    state_test::ScopedCapture log;
    Fixture f;
    f.put("handback.a.json", handback_json(kSteve, f.now_ms));
    f.put("handback.b.json", handback_json(kNew, f.now_ms));
    f.run();
    EXPECT_TRUE(log->has("[Auth Handback] Applied fresh token for Steve"));
    EXPECT_TRUE(log->has("[Auth Handback] Added new account FileName"));
}

// ---------------------------------------------------------------------------------------------
// Twitch files

TEST(TokenHandback, TwitchTable) {
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        bool file_stays;
        const char* steve_token;  // Steve's Twitch access token afterwards
        bool alex_has_token;
    };
    // Steve's stored expiry is 2024-06-01 at midnight UTC. One second later wins, and
    // 02:00:00+02:00 is the same instant and loses, so the comparison is strict and made on
    // instants, not on text. A readable file is deleted even when it changes nothing. A bad UUID
    // keeps the file here, whereas a hand-back file with one is deleted.
    const std::vector<Case> cases = {
        {"a later expiry is applied", "twitch.a.json", twitch_json(kSteve, "2024-06-01T00:00:01Z"), false, "tw-new", false},
        {"twitch.json matches", "twitch.json", twitch_json(kSteve, "2025-01-01T00:00:00Z"), false, "tw-new", false},
        {"an equal expiry changes nothing", "twitch.a.json", twitch_json(kSteve, "2024-06-01T02:00:00+02:00"), false,
         "tw-old", false},
        {"an earlier expiry changes nothing", "twitch.a.json", twitch_json(kSteve, "2024-05-01T00:00:00Z"), false,
         "tw-old", false},
        {"an account without a Twitch token gets none", "twitch.a.json", twitch_json(kAlex, "2030-01-01T00:00:00Z"),
         false, "tw-old", false},
        {"an unknown account changes nothing", "twitch.a.json", twitch_json(kNew, "2030-01-01T00:00:00Z"), false,
         "tw-old", false},
        {"a bad UUID keeps the file", "twitch.a.json", twitch_json("not-a-uuid", "2030-01-01T00:00:00Z"), true, "tw-old",
         false},
        {"an unreadable expiry keeps the file", "twitch.a.json", twitch_json(kSteve, "soon"), true, "tw-old", false},
        {"another letter case does not match", "Twitch.a.json", twitch_json(kSteve, "2030-01-01T00:00:00Z"), true,
         "tw-old", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.put(c.file, c.text);
        f.run();
        EXPECT_EQ(f.has(c.file), c.file_stays);
        EXPECT_EQ(f.get(kSteve).twitch_token->access_token, c.steve_token);
        // Alex has no Twitch token to begin with, and a file alone must not create one: only an
        // existing token is replaced.
        EXPECT_EQ(f.get(kAlex).twitch_token.has_value(), c.alex_has_token);
    }
}

TEST(TokenHandback, AnAppliedTwitchTokenIsSavedWithItsScopes) {
    state_test::ScopedCapture log;
    Fixture f;
    f.put("twitch.a.json", twitch_json(kSteve, "2025-01-01T00:00:00Z"));
    f.put("twitch.b.json", twitch_json(kAlex, "2025-01-01T00:00:00Z", R"(, "scopes": ["a", "b"])"));
    f.run();
    auto reloaded = *state::MinecraftAuthStore::create(f.accounts);
    const auto token = reloaded->get_account_by_id(uuid(kSteve))->twitch_token;
    ASSERT_TRUE(token);
    EXPECT_EQ(token->refresh_token, "tw-new-rt");
    EXPECT_EQ(token->expires, at("2025-01-01T00:00:00Z"));
    // The file has no "scopes" key, so the stored list ends up empty; the earlier {"chat"} belongs
    // to the replaced token and is not carried over.
    EXPECT_TRUE(token->scopes.empty());
    // Unlike the hand-back message, this one names the account by its id and not by its username.
    EXPECT_TRUE(log->has(std::string("[Auth Handback] Applied rotated Twitch token for ") + kSteve));
}

// ---------------------------------------------------------------------------------------------
// The watcher

TEST(TokenHandback, IdleWatcherRoundsWriteAndSaveNothing) {
    state_test::ScopedCapture log;
    Fixture f;
    f.put("notes.txt", "not a hand-back");
    struct stat before {};
    ASSERT_EQ(::stat(f.accounts.c_str(), &before), 0);
    // Creating the fixture has already saved accounts, so the rounds are measured against this
    // count instead of against zero.
    const int saves_before = log->count("[Storage] Starting save operation");

    // Guards the reports, which the watcher's callback fills while the test reads them. These
    // three objects are declared before the job and so outlive it, as the callback refers to them.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<hb::PassReport> reports;
    auto job = hb::start_watcher_in(f.store, f.auth_dir, 7s, f.clock, [&](const hb::PassReport& r) {
        std::lock_guard lock(mu);
        reports.push_back(r);
        cv.notify_all();
    });
    // Runs one watcher period by hand. Waiting for the sleeper comes first: if the clock moved
    // before the watcher had gone to sleep, that time would not count towards its period and the
    // round could hang.
    auto round = [&](std::size_t n) {
        ASSERT_TRUE(f.clock.wait_for_sleepers(1));
        f.clock.advance(6s);  // not yet a period
        f.clock.advance(1s);
        std::unique_lock lock(mu);
        // The ten seconds are real time and only limit how long a failing test waits; the watcher
        // itself runs on the manual clock.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return reports.size() >= n; }));
    };
    for (std::size_t n = 1; n <= 3; ++n) round(n);
    {
        // The watcher is still running, so the lock is needed for reading too.
        std::lock_guard lock(mu);
        ASSERT_EQ(reports.size(), 3u);
        for (const auto& r : reports) {
            EXPECT_EQ(r.matched, 0);
            EXPECT_EQ(r.stored, 0);
            EXPECT_EQ(r.deleted, 0);
        }
    }
    EXPECT_EQ(log->count("[Storage] Starting save operation"), saves_before);
    struct stat after {};
    ASSERT_EQ(::stat(f.accounts.c_str(), &after), 0);
    // A save replaces the file by renaming a new one over it, which would normally show as another
    // inode. Together with the unchanged modification time this shows that idle rounds leave the
    // file alone.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Only notes.txt is in the folder, so the passes have left no helper files of their own there.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.auth_dir), fs::directory_iterator()), 1);

    // A file that appears is taken on the next round.
    f.put("handback.a.json", handback_json(kSteve, f.now_ms + 21'000));
    round(4);
    EXPECT_FALSE(f.has("handback.a.json"));
    EXPECT_EQ(f.get(kSteve).access_token, "new-mc");
    // Ends the watcher while the fixture, the mutex and the report list that it uses still exist.
    job.stop();
}

TEST(TokenHandback, AnAbsentFolderDoesNothing) {
    Fixture f;
    fs::remove_all(f.auth_dir);
    const auto report = f.run();
    EXPECT_EQ(report.matched, 0);
    // A pass must not create the folder it looks for.
    EXPECT_FALSE(fs::exists(f.auth_dir));
}

// ---------------------------------------------------------------------------------------------
// Store operations and records

TEST(TwitchStore, SetTwitchToken) {
    Fixture f;
    // Keeps the whole file text, so that the failed call can be shown to have written nothing, not
    // merely to have returned an error.
    const std::string before = read_file(f.accounts);
    auto missing = f.store->set_twitch_token(uuid(kNew), state::TwitchToken{"a", "b", at("2030-01-01T00:00:00Z"), {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::AccountError);
    EXPECT_EQ(missing.error().message(), std::string("Account error: Account with ID ") + kNew + " not found");
    EXPECT_EQ(read_file(f.accounts), before);

    ASSERT_TRUE(f.store->set_twitch_token(uuid(kAlex), state::TwitchToken{"a", "b", at("2030-01-01T00:00:00Z"), {"x"}}));
    // An empty value clears the token. The store is then reloaded to show that setting and
    // clearing both reach the disk.
    ASSERT_TRUE(f.store->set_twitch_token(uuid(kSteve), std::nullopt));
    auto reloaded = *state::MinecraftAuthStore::create(f.accounts);
    EXPECT_EQ(reloaded->get_account_by_id(uuid(kAlex))->twitch_token->access_token, "a");
    EXPECT_FALSE(reloaded->get_account_by_id(uuid(kSteve))->twitch_token);
}

// Only the absence of expires_in is an error here. A missing refresh token or scope list reads as
// empty, so code that uses the record has to check for an empty refresh token itself.
TEST(TwitchRecords, TokenEndpointAnswers) {
    namespace tw = integrations::twitch_auth;
    auto full = jr::from_text<tw::TokenResponse>(
        R"({"access_token": "a", "refresh_token": "r", "expires_in": -5, "scope": ["chat:read"], "token_type": "bearer"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->refresh_token, "r");
    // A negative lifetime is read as it stands; the record does not clamp or reject it.
    EXPECT_EQ(full->expires_in, -5);
    EXPECT_EQ(full->scope, std::vector<std::string>{"chat:read"});
    auto bare = jr::from_text<tw::TokenResponse>(R"({"access_token": "a", "expires_in": 14400})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->refresh_token, "");
    EXPECT_TRUE(bare->scope.empty());
    auto no_expiry = jr::from_text<tw::TokenResponse>(R"({"access_token": "a"})");
    ASSERT_FALSE(no_expiry);
    EXPECT_NE(no_expiry.error().message().find("missing field `expires_in`"), std::string::npos);

    auto error = jr::from_text<tw::TwitchErrorResponse>(R"({"status": 400, "message": "Invalid refresh token"})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Invalid refresh token");
    // An error answer without any known key still reads and gives an empty message, so a caller
    // can report the failure whatever JSON object the server sent.
    EXPECT_EQ(jr::from_text<tw::TwitchErrorResponse>("{}")->message, "");
}

}  // namespace
