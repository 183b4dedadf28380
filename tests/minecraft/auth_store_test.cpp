// The account records, "accounts.json" and the store's list operations; sign-in errors.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include <tandel_logging/redact.hpp>

#include "state/accounts/minecraft_auth_store.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace auth = integrations::minecraft_auth;
using state_test::read_file;
using state_test::TempDir;
using state_test::write_file;

// Contains letters, so that the tests can also use it in upper case and without hyphens and see
// that it is still the same id.
constexpr const char* kIdA = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kIdB = "11111111-2222-4333-8444-555555555555";

// Builds a complete account with a fixed expiry, so that written text can be compared exactly. The
// id must be a valid UUID, since the parse result is used directly.
state::Credentials account(const char* id, std::string name, bool active) {
    state::Credentials c;
    c.id = *base::Uuid::parse(id);
    c.username = std::move(name);
    // Reads c.username because name has been moved from above. "Steve" gives "mc-Steve" and
    // "rt-Steve", which keeps the tokens of different accounts apart.
    c.access_token = "mc-" + c.username;
    c.refresh_token = "rt-" + c.username;
    c.expires = *utils::parse_rfc3339("2030-01-01T00:00:00Z");
    c.active = active;
    return c;
}

// Shows a list's order and its active flag in one comparison: an active Steve after an inactive
// Alex reads as "Alex", "Steve*".
std::vector<std::string> names(const std::vector<state::Credentials>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.username + (c.active ? "*" : ""));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Records: the file form, byte for byte.

TEST(AccountRecords, EdgeCasesReadAndWriteBackExactly) {
    // The input is read and then written back in the indented form, which must equal pretty to the
    // last byte. The file on disk is thus pinned down in key order, indentation and the way absent
    // values are written.
    struct Case {
        const char* name;
        std::string input;
        std::string pretty;
    };
    // The end of a document whose optional keys were all absent: they are written out as null or
    // false, not left out.
    const std::string tail =
        R"("tandel_credentials": {
        "production": null,
        "experimental": null
      },
      "active": true,
      "ignore_child_protection_warning": false,
      "auth_flow": null,
      "mc_access_token_expires": null,
      "twitch_token": null
    }
  ],
  "token": null
})";
    // Ends with the indentation of the next key, so that joining it with tail gives one
    // well-formed line for "tandel_credentials".
    const std::string head = R"({
  "accounts": [
    {
      "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
      "username": "Steve",
      "access_token": "a",
      "refresh_token": "r",
      "expires": "2030-01-01T00:00:00Z",
      )";
    // In the second case the upper-case id without hyphens comes back in lower case with them, and
    // 02:00 at +02:00 becomes 00:00Z. In the third, the half second of the expiry survives as
    // ".500", and the twitch token's missing scopes become an empty list.
    const Case cases[] = {
        {"empty list", R"({"accounts": []})", "{\n  \"accounts\": [],\n  \"token\": null\n}"},
        {"optional keys absent, id without hyphens, offset instant, empty tandel object, unknown key dropped",
         R"({"accounts":[{"id":"0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D","username":"Steve","access_token":"a","refresh_token":"r",
             "expires":"2030-01-01T02:00:00+02:00","tandel_credentials":{},"active":true,"newer_key":1}]})",
         head + tail},
        {"Sisu kept, twitch token without scopes",
         R"({"accounts":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","username":"Steve","access_token":"a","refresh_token":"r",
             "expires":"2030-01-01T00:00:00.500Z","tandel_credentials":{"production":{"value":"p"}},"active":false,
             "auth_flow":"Sisu","twitch_token":{"access_token":"t","refresh_token":"u","expires":"2030-01-01T00:00:00Z"}}]})",
         R"({
  "accounts": [
    {
      "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
      "username": "Steve",
      "access_token": "a",
      "refresh_token": "r",
      "expires": "2030-01-01T00:00:00.500Z",
      "tandel_credentials": {
        "production": {
          "value": "p"
        },
        "experimental": null
      },
      "active": false,
      "ignore_child_protection_warning": false,
      "auth_flow": "Sisu",
      "mc_access_token_expires": null,
      "twitch_token": {
        "access_token": "t",
        "refresh_token": "u",
        "expires": "2030-01-01T00:00:00Z",
        "scopes": []
      }
    }
  ],
  "token": null
})"},
    };
    for (const auto& c : cases) {
        auto doc = jr::from_text<state::AccountStore>(c.input);
        // Stops the whole test, because the document is dereferenced on the next line; a mere text
        // difference lets the remaining cases run.
        ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().message();
        EXPECT_EQ(jr::to_text(*doc, true), c.pretty) << c.name;
    }
}

TEST(AccountRecords, UnreadableDocuments) {
    // "active" has no default, unlike the child protection flag, which may be absent. An unknown
    // auth_flow is an error too and is not read as null. The last document is complete in itself,
    // and the text after its end is what makes it fail.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"accounts":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","username":"S","access_token":"a","refresh_token":"r","expires":"2030-01-01T00:00:00Z","tandel_credentials":{}}]})",
         "missing field `active`"},
        {R"({"accounts":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","username":"S","access_token":"a","refresh_token":"r","expires":"2030-01-01T00:00:00Z","tandel_credentials":{},"active":true,"auth_flow":"direct"}]})",
         "unknown variant `direct`"},
        {R"({"accounts":[]} x)", "trailing characters"},
    };
    for (const auto& [text, expected] : cases) {
        auto doc = jr::from_text<state::AccountStore>(text);
        ASSERT_FALSE(doc.has_value()) << text;
        // Only a part of the message is compared, so further detail around it, such as a position,
        // does not matter.
        EXPECT_NE(doc.error().message().find(expected), std::string::npos) << doc.error().message();
    }
}

TEST(AccountRecords, TheUiFormCarriesNoSecret) {
    auto c = account(kIdA, "Steve", true);
    // Fills the optional tokens as well; the two Minecraft tokens already come from account(). A
    // form that copied any of them would show it in the text.
    c.tandel_credentials.production = state::TandelToken{"maker-token"};
    c.twitch_token = state::TwitchToken{"tw-a", "tw-r", c.expires, {}};
    const std::string text = state::public_account_json(c).dump();
    // The whole text is compared, so a field newly added to this form fails here until someone has
    // decided that the UI may see it.
    EXPECT_EQ(text,
              R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","username":"Steve","expires":"2030-01-01T00:00:00Z",)"
              R"("active":true,"ignore_child_protection_warning":false,"auth_flow":null,"mc_access_token_expires":null})");
}

TEST(AccountRecords, TokenForModeHasNoFallback) {
    state_test::ScopedCapture log;
    state::TandelCredentials t;
    t.production = state::TandelToken{"prod"};
    // False asks for the production token and true for the experimental one. With only production
    // set, the second request must fail: handing out the production token instead would use it in
    // the wrong environment.
    EXPECT_EQ(t.get_token_for_mode(false).value(), "prod");
    auto missing = t.get_token_for_mode(true);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "User is not logged in, no credentials available!");
    EXPECT_TRUE(log->has("No Tandel token found for experimental mode."));
}

// ---------------------------------------------------------------------------------------------
// The store.

struct StoreTest : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so every test works in its own folder and
    // starts without an accounts file.
    TempDir dir;
    std::filesystem::path file() { return dir / "accounts.json"; }
    // Makes a new store that reads what is on disk at that moment, so opening a second one shows
    // what was really saved.
    std::shared_ptr<state::MinecraftAuthStore> open() {
        auto s = state::MinecraftAuthStore::create(file());
        EXPECT_TRUE(s.has_value()) << s.error().message();
        return *s;
    }
    // Reads the file and not the store's memory, so a change that was made but not saved is
    // noticed.
    std::vector<std::string> file_names() {
        auto doc = jr::from_text<state::AccountStore>(read_file(file()));
        EXPECT_TRUE(doc.has_value());
        return names(doc->accounts);
    }
};

// One store is carried through all steps, and each step starts from the list the previous one
// left, so the order of the blocks matters.
TEST_F(StoreTest, ListOperations) {
    auto store = open();
    EXPECT_FALSE(std::filesystem::exists(file()));  // nothing written until a change

    // insert: appended, the new active one clears the others
    ASSERT_TRUE(store->update_or_insert(account(kIdA, "Alex", true)));
    // Alex was inserted as active. Adding Steve as active takes the mark from Alex, so at most one
    // account is active afterwards.
    ASSERT_TRUE(store->update_or_insert(account(kIdB, "Steve", true)));
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Alex", "Steve*"}));

    // replace: position kept, ignore flag merged
    {
        auto a = account(kIdA, "Alex", false);
        a.ignore_child_protection_warning = true;
        ASSERT_TRUE(store->update_or_insert(a));
        // The second replacement brings the flag as false, but the stored account keeps true: once
        // set, an ordinary update does not clear it. The new name does replace the old one.
        a.ignore_child_protection_warning = false;
        a.username = "Alex2";
        ASSERT_TRUE(store->update_or_insert(a));
        auto stored = store->get_account_by_id(*base::Uuid::parse(kIdA));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->ignore_child_protection_warning);
        // Alex2 stays in first place because the account is found by its id and replaced there. It
        // came in as inactive, so Steve keeps the mark.
        EXPECT_EQ(file_names(), (std::vector<std::string>{"Alex2", "Steve*"}));
    }

    // remove of an unknown id: still saved
    std::filesystem::remove(file());
    // The file was deleted just before, so its return with both accounts proves that the save
    // happened although nothing was removed.
    ASSERT_TRUE(store->remove_account(*base::Uuid::parse("99999999-9999-4999-8999-999999999999")));
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Alex2", "Steve*"}));

    // unknown set_active_account: the error, nothing changes in memory or on disk
    const std::string before = read_file(file());
    auto r = store->set_active_account(*base::Uuid::parse("99999999-9999-4999-8999-999999999999"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Account error: Account with ID 99999999-9999-4999-8999-999999999999 not found");
    EXPECT_EQ(names(store->get_all_accounts()), (std::vector<std::string>{"Alex2", "Steve*"}));
    EXPECT_EQ(read_file(file()), before);

    ASSERT_TRUE(store->set_active_account(*base::Uuid::parse(kIdA)));
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Alex2*", "Steve"}));

    // the file holds tokens: owner only
    struct stat st{};
    // The mask below cuts off the file type bits that st_mode also carries and leaves only the
    // permissions.
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // reopened, the same list
    auto again = open();
    EXPECT_EQ(names(again->get_all_accounts()), (std::vector<std::string>{"Alex2*", "Steve"}));
}

// Accounts kept as a link (as dotfile managers keep them): read through it, and a save writes
// the file it leads to, so the link stays.
TEST_F(StoreTest, AFileKeptAsALinkIsReadAndWrittenThroughIt) {
    const std::filesystem::path kept = dir / "dotfiles" / "accounts.json";
    std::filesystem::create_directories(kept.parent_path());
    {
        // This store is gone before the link is opened, so the second one can only know Alex from
        // the disk.
        auto first = state::MinecraftAuthStore::create(kept);
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE((*first)->update_or_insert(account(kIdA, "Alex", true)));
    }
    // A relative target is resolved from the folder that holds the link, so this leads to the file
    // in "dotfiles" inside the test's folder.
    std::filesystem::create_symlink("dotfiles/accounts.json", file());

    auto store = open();
    EXPECT_EQ(names(store->get_all_accounts()), (std::vector<std::string>{"Alex*"}));
    ASSERT_TRUE(store->update_or_insert(account(kIdB, "Steve", true)));
    // is_symlink looks at the link itself. A save that renamed a new file over this path would
    // have put a regular file here and left the linked one out of date.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Alex", "Steve*"}));
}

TEST_F(StoreTest, ConcurrentInsertsBothLand) {
    auto store = open();
    for (int round = 0; round < 20; ++round) {
        // Each round makes two ids that were not used before: round 3 gives 00000006 and 00000007.
        // Twenty rounds therefore make 40 different accounts, none replacing another.
        const std::string a = fmt::format("{:08x}-0000-4000-8000-000000000000", round * 2);
        const std::string b = fmt::format("{:08x}-0000-4000-8000-000000000000", round * 2 + 1);
        // The threads use a and b by reference, which holds because both are joined before the
        // round ends.
        std::thread t1([&] { ASSERT_TRUE(store->update_or_insert(account(a.c_str(), "p" + a.substr(0, 8), false))); });
        std::thread t2([&] { ASSERT_TRUE(store->update_or_insert(account(b.c_str(), "p" + b.substr(0, 8), false))); });
        t1.join();
        t2.join();
    }
    // Counted in the file, so this catches two faults: an insert lost in memory, and, in the last
    // round, an older list written over a newer one.
    EXPECT_EQ(file_names().size(), 40u);
}

TEST_F(StoreTest, ACorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
    state_test::ScopedCapture log;
    const std::string junk = "{\"accounts\": [ {\"id\": 12";
    write_file(file(), junk);
    auto store = open();
    EXPECT_TRUE(store->get_all_accounts().empty());
    // The damaged file is moved, not copied, and the empty store writes no new one until the first
    // change.
    EXPECT_FALSE(std::filesystem::exists(file()));
    // The copies are found by the start of their name, because the rest of it differs from one
    // copy to the next.
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("accounts.json.corrupted.", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), junk);
    struct stat st{};
    ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
    // The copy may still hold tokens, so it gets the same owner-only permissions as the accounts
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(log->has("The accounts.json file appears to be corrupted. Resetting to empty state."));
    // The log names the full path of the copy, so that a user can find it again.
    EXPECT_TRUE(log->has(aside[0].string()));

    // a second corrupt file in the same second does not overwrite the first copy
    write_file(file(), "[]");
    // The text "[]" is valid JSON but a list where an object is expected, and is treated as
    // damaged in the same way as broken text.
    open();
    int copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("accounts.json.corrupted.", 0) == 0) ++copies;
    EXPECT_EQ(copies, 2);
    // The first copy still has its old content, so the second one went to a name of its own.
    EXPECT_EQ(read_file(aside[0]), junk);
}

// Bytes that are not UTF-8 are damaged content like any other: moved aside, an empty start.
// A folder in the file's place is an I/O error that names it, and stays.
TEST_F(StoreTest, AFileThatIsNotUtf8IsMovedAsideAFolderFailsStartUp) {
    // The hex escape ends at the bracket because that is no hex digit; a digit or a letter from a
    // to f in its place would be read as part of the escape.
    const std::string bytes("{\"accounts\": [\xff]}");
    write_file(file(), bytes);
    auto s = state::MinecraftAuthStore::create(file());
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE((*s)->get_all_accounts().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("accounts.json.corrupted.", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), bytes);

    // The damaged file was moved away above, so its path is free for a folder. The inner folder
    // shows afterwards that nothing was cleared or moved.
    std::filesystem::create_directories(file() / "inside");
    auto folder = state::MinecraftAuthStore::create(file());
    ASSERT_FALSE(folder.has_value());
    // Only damaged content leads to an empty start. A path that can't be read as a file makes
    // create fail; 21 is the number Linux gives to this error.
    EXPECT_EQ(folder.error().message(), "IO error: " + file().string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
}

TEST_F(StoreTest, KnownPlayersAreMaskedInTheLogAfterASave) {
    auto store = open();
    ASSERT_TRUE(store->update_or_insert(account(kIdA, "Notch_Player", true)));
    // The masking function is not handed the store, so it can know the player only through what
    // the store passed on. The name in other letter case and the id without hyphens or in upper
    // case must all be caught.
    const std::string text = tandel_logging::redact::mask_sensitive_data(
        "hello NOTCH_player, uuid 0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d and 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(text, "hello <PLAYER>, uuid <PLAYER_UUID> and <PLAYER_UUID>");
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST(SignInErrors, XboxErrorTexts) {
    struct Case {
        std::uint64_t xerr;
        std::optional<std::string> redirect;
        std::string text;
    };
    // The redirect is used only for codes without a text of their own: 2148916233 and 2148916237
    // are given one and ignore it. 2148916234 has no text, so it shows its number and the link,
    // or, without a link, ends after the full stop and a space.
    const Case cases[] = {
        {2148916233ull, "https://start.ui.xboxlive.com/CreateAccount",
         "This Microsoft account doesn't have an Xbox account. Please create one at xbox.com or sign in to the Xbox app "
         "first."},
        {2148916235ull, std::nullopt,
         "This is a child account that needs parental approval. Please have a parent approve Xbox Live access."},
        {2148916236ull, std::nullopt, "Xbox Live is not available in your country/region or adult verification is required."},
        {2148916237ull, "x", "Xbox Live is not available in your country/region or adult verification is required."},
        {2148916238ull, std::nullopt, "This is a child account. Child accounts cannot access Minecraft without parental setup."},
        {2148916234ull, "https://help.example/x", "Xbox authentication failed (Error code: 2148916234). Please visit: https://help.example/x"},
        {2148916234ull, std::nullopt, "Xbox authentication failed (Error code: 2148916234). "},
    };
    for (const auto& c : cases) EXPECT_EQ(auth::xbox_error_to_message(c.xerr, c.redirect), c.text) << c.xerr;
}

TEST(SignInErrors, DisplayTexts) {
    // The arguments are the step, the body, the parser's message and the status. The number 200 is
    // shown with its name as "200 OK", and the empty body leaves the text ending in "Body: ".
    auto e = auth::MinecraftAuthenticationError::deserialize(auth::MinecraftAuthStep::XstsAuthorize, "", "EOF while parsing", 200);
    EXPECT_EQ(e.message(), "Failed to deserialize response to JSON during step XstsAuthorize: EOF while parsing. Status Code: 200 OK Body: ");
    // Turning the error into the application's error adds the prefix that says which area it comes
    // from.
    EXPECT_EQ(auth::MinecraftAuthenticationError::no_user_hash().into_app_error().message(),
              "Minecraft authentication error: Error reading user hash");
}

TEST(SignInErrors, ChallengesAreFreshHex) {
    const auto a = auth::generate_oauth_challenge(), b = auth::generate_oauth_challenge();
    // 128 characters is the longest code verifier that PKCE allows, so this value can't grow
    // without being refused.
    EXPECT_EQ(a.size(), 128u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    // RFC 7636 appendix B
    EXPECT_EQ(auth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInErrors, DateHeader) {
    // Builds a response with the given Date header; a null pointer gives a response that has no
    // such header at all.
    auto at = [](const char* value) {
        utils::http_client::Response r;
        if (value) r.headers.emplace_back("Date", value);
        return auth::get_date_header(r);
    };
    EXPECT_EQ(utils::to_rfc3339(at("Tue, 15 Nov 1994 08:12:31 GMT")), "1994-11-15T08:12:31Z");
    // The offset is applied and not ignored: 10:12:31 at +0200 is 08:12:31 in UTC, the same
    // instant as above.
    EXPECT_EQ(utils::to_rfc3339(at("Tue, 15 Nov 1994 10:12:31 +0200")), "1994-11-15T08:12:31Z");
    // Taken before the calls, so a fallback to the current time can't be earlier. A value wrongly
    // accepted from the 1994 texts would lie far below it and fail the check.
    const auto now = utils::Instant::now();
    for (const char* odd : {"1994-11-15T08:12:31Z", "Tue, 15 Nov 1994 08:12:31 GMT\xc3\xa9", (const char*)nullptr})
        EXPECT_GE(at(odd).seconds, now.seconds) << (odd ? odd : "none");
}

}  // namespace
