// Redaction: the rule table with near misses, the IP passes, needles, chunking, publishing.

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tandel_logging/redact.hpp"

namespace redact = tandel_logging::redact;

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(redact::mask_sensitive_data(c.input), c.expected) << c.name;
}

// No local user or host needles unless a test sets them, so the tables do not depend on the
// machine's names.
class RedactTest : public ::testing::Test {
protected:
    void SetUp() override {
        redact::testing::set_local_identity(nullptr, nullptr);
        redact::publish_log_redactions({});
    }
    void TearDown() override { SetUp(); }
};

const std::string kNbsp = "\u00A0";

}  // namespace

TEST_F(RedactTest, EveryRuleMasksItsShapeAndLeavesItsNearMiss) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
    const std::string msa = "EwA" + std::string(20, 'x');
    const std::string discord = "M" + std::string(23, 'a') + ".abcdef." + std::string(27, 'z');
    const std::string mfa = "mfa." + std::string(60, 'q');
    expect_cases({
        {"1 token property", "java -Dtandel.token=abc.def-1 -jar x", "java -Dtandel.token=***** -jar x"},
        {"1 near", "java -Dtandel.token abc", "java -Dtandel.token abc"},
        {"2 access token", "--accessToken abc123 --version 1.20", "--accessToken ***** --version 1.20"},
        {"2 no-break space", "--accessToken" + kNbsp + "abc123", "--accessToken *****"},
        {"2 near", "--accessToken", "--accessToken"},
        {"3 client id", "--clientId c0ffee", "--clientId *****"},
        {"3 near", "--clientIdX c0ffee", "--clientIdX c0ffee"},
        {"4 xuid", "--xuid 2535", "--xuid *****"},
        {"4 near", "--xuid=2535", "--xuid=2535"},
        {"5 bearer", "Authorization: bearer abc.def~ghi", "Authorization: Bearer *****"},
        {"5 near", "NoBearer abc", "NoBearer abc"},
        {"6 header with base64", "Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic *****"},
        {"6 header letters only", "Authorization: Basic abcdefgh", "Authorization: Basic *****"},
        {"6 credential with digits", "basic abc123def", "Basic *****"},
        {"6 near: prose", "this is Basic english", "this is Basic english"},
        {"7 json token", R"({"access_token": "secret", "x": 1})", R"({"access_token":"*****", "x": 1})"},
        {"7 json any case", R"({"XSTSTOKEN":"s"})", R"({"XSTSTOKEN":"*****"})"},
        {"7 near", R"({"tokens": "x"})", R"({"tokens": "x"})"},
        {"8 debug some", R"(access_token: Some("abc"))", R"(access_token: Some("*****"))"},
        {"8 near", "access_token: None", "access_token: None"},
        {"9 debug text", R"(refresh_token: "abc")", R"(refresh_token: "*****")"},
        {"9 near", R"(my_refresh_token: "abc")", R"(my_refresh_token: "abc")"},
        {"10 query", "https://x/cb?code=abc123&state=ok", "https://x/cb?code=*****&state=ok"},
        {"10 near", "zipcode=12345", "zipcode=12345"},
        {"11 jwt", "jwt " + jwt + " end", "jwt ***** end"},
        {"11 near", "keyJabc", "keyJabc"},
        {"12 sign-in code", "code M.C507_BAY.2.U.abc-def", "code *****"},
        {"12 arabic-indic digit", "code M.C\u0665\u0660_BAY.2.abc", "code *****"},
        {"12 near", "code M.Cx.abc", "code M.Cx.abc"},
        {"13 account token", "t=" + msa, "t=*****"},
        {"13 near", "t EwA" + std::string(19, 'x'), "t EwA" + std::string(19, 'x')},
        {"14 discord", "tok " + discord, "tok *****"},
        {"14 near", "tok M" + std::string(23, 'a') + ".abcdef." + std::string(26, 'z'),
         "tok M" + std::string(23, 'a') + ".abcdef." + std::string(26, 'z')},
        {"15 mfa", "tok " + mfa, "tok *****"},
        {"15 near", "tok mfa." + std::string(59, 'q'), "tok mfa." + std::string(59, 'q')},
        {"16 windows user with blank", R"(C:\Users\John Smith\AppData)", R"(C:\Users\*****\AppData)"},
        {"16 near", R"(C:\Program Files\x)", R"(C:\Program Files\x)"},
        {"17 windows user at end", "at c:/users/jsmith", "at c:/users/*****"},
        {"17 near", R"(C:\Users\)", R"(C:\Users\)"},
        {"18 unix home", "/home/alice/.minecraft", "/home/*****/.minecraft"},
        {"18 mac users", "/Users/bob", "/Users/*****"},
        {"18 near", "/homework/alice", "/homework/alice"},
        {"19 onedrive", "OneDrive - Contoso Ltd/Docs", "OneDrive - *****/Docs"},
        {"19 near", "OneDrive-Contoso", "OneDrive-Contoso"},
        {"20 e-mail", "mail max.mustermann@example.com now", "mail *****@***** now"},
        {"20 near", "user@localhost", "user@localhost"},
        {"21 session", "--session abc", "--session *****"},
        {"21 near", "--sessionId abc", "--sessionId abc"},
        {"22 uuid", "--uuid 123e4567", "--uuid *****"},
        {"22 near", "--uuids 1", "--uuids 1"},
        {"23 token colon", "token:abcdef, next", "token:*****, next"},
        {"23 near", "token: abc", "token: abc"},
        {"24 chat login", "[CHAT] <Steve> /login hunter2 more", "[CHAT] <Steve> /login ***"},
        {"24 line start", "/REGISTER pw pw\nnext", "/REGISTER ***\nnext"},
        {"24 near: longer word", "/logins are fine", "/logins are fine"},
        {"24 near: inside a path", "path/login x", "path/login x"},
        {"25 mac colons", "MAC aa:bb:cc:dd:ee:ff", "MAC <MAC>"},
        {"25 mac hyphens", "MAC AA-BB-CC-DD-EE-FF", "MAC <MAC>"},
        {"25 near", "MAC aa:bb:cc:dd:ee", "MAC aa:bb:cc:dd:ee"},
        {"api header", "x-api-key: $2a$10$abc/def", "x-api-key: *****"},
        {"api header near", "x-api-keys: abc", "x-api-keys: abc"},
        {"api json", R"({"x-api-key": "$2a$10$abc", "apiKey":"k"})", R"({"x-api-key":"*****", "apiKey":"*****"})"},
        {"api json near", R"({"apiKeyId": "5"})", R"({"apiKeyId": "5"})"},
        {"api query", "/v1/mods?API_KEY=abc&x=1", "/v1/mods?API_KEY=*****&x=1"},
        {"api query near", "apikeys=1", "apikeys=1"},
    });
}

TEST_F(RedactTest, PatternsSpellOutUnicodeClasses) {
    // RE2's own \s and \d are ASCII; every translated pattern uses the Unicode forms.
    ASSERT_EQ(redact::rule_count(), 28u);
    for (std::size_t i = 0; i < redact::rule_count(); ++i) {
        const std::string& p = redact::compiled_pattern(i);
        EXPECT_EQ(p.find("\\s"), std::string::npos) << i << ": " << p;
        EXPECT_EQ(p.find("\\d"), std::string::npos) << i << ": " << p;
        EXPECT_EQ(p.find("(?-u:"), std::string::npos) << i << ": " << p;
    }
    // Ideographic space before a chat command, line separator after a client id.
    EXPECT_EQ(redact::mask_sensitive_data("said\u3000/l secret"), "said\u3000/l ***");
    EXPECT_EQ(redact::mask_sensitive_data("--clientId\u2028abc"), "--clientId *****");
}

TEST_F(RedactTest, IpAddressTable) {
    expect_cases({
        {"loopback v4", "connect 127.0.0.1:8080", "connect 127.0.0.1:8080"},
        {"unspecified v4", "bind 0.0.0.0", "bind 0.0.0.0"},
        {"loopback v6", "bind ::1", "bind ::1"},
        {"unspecified v6 long", "bind 0:0:0:0:0:0:0:0", "bind 0:0:0:0:0:0:0:0"},
        {"version", "Java v1.2.3.4", "Java v1.2.3.4"},
        {"end of sentence", "Connected to 192.168.1.20. Done", "Connected to <IP>. Done"},
        {"followed by a letter after the dot", "host 10.0.0.1.example", "host 10.0.0.1.example"},
        {"pre-release", "10.0.0.1-beta", "10.0.0.1-beta"},
        {"five numbers", "1.2.3.4.5", "1.2.3.4.5"},
        {"plain address", "from 8.8.4.4 ok", "from <IP> ok"},
        {"clock time", "at 12:34:56", "at 12:34:56"},
        {"full v6", "peer 2001:db8:0:0:1:0:0:1 ok", "peer <IP> ok"},
        {"compressed v6", "peer 2001:db8::ff00:42:8329", "peer <IP>"},
        {"v6 with zone", "fe80::1%eth0", "<IP>%eth0"},
        {"v6 one group", "a ::ff b", "a ::ff b"},
        {"v6 among hex words", "deadbeef fe80::1:2 cafe", "deadbeef <IP> cafe"},
        {"v6 run without a double colon", "ab:cd:ef:01 x", "ab:cd:ef:01 x"},
        {"mac before the v6 pass", "hw aa:bb:cc:dd:ee:ff", "hw <MAC>"},
    });
}

TEST_F(RedactTest, NeedlesWithAFakeEnvironment) {
    const auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    // Generic names are never masked.
    EXPECT_EQ(redact::local_username_matcher(env({{"USER", "admin"}})), nullptr);
    EXPECT_EQ(redact::local_hostname_matcher(env({{"HOSTNAME", "localhost"}}), "/nonexistent"), nullptr);
    // Blank variables are skipped in order; the hostname file is the last resort.
    EXPECT_EQ(redact::non_empty_env(std::array<const char* const, 3>{"USERNAME", "USER", "LOGNAME"},
                                    env({{"USERNAME", "  "}, {"LOGNAME", " Anna Maier "}})),
              "Anna Maier");

    auto user = redact::local_username_matcher(env({{"USER", " Anna Maier "}}));
    ASSERT_NE(user, nullptr);
    auto host = redact::local_hostname_matcher(env({{"HOSTNAME", "buildbox.example.org"}}), "/nonexistent");
    ASSERT_NE(host, nullptr);
    redact::testing::set_local_identity(user, host);
    expect_cases({
        {"as written", "Hello Anna Maier!", "Hello <USER>!"},
        {"other case", "HELLO ANNA MAIER", "HELLO <USER>"},
        {"short forms", "C:/x/ANNAMA~1/y annama~4", "C:/x/<USER>/y <USER>"},
        {"inside a word", "xAnna Maier Anna Maier2 Anna Maier_x", "xAnna Maier Anna Maier2 Anna Maier_x"},
        {"host and its first part", "on buildbox.example.org and BuildBox", "on <HOST> and <HOST>"},
        {"host touching a letter", "buildboxes", "buildboxes"},
    });

    redact::publish_log_redactions(std::vector<std::pair<std::string, std::string>>{
        {"Notch", "069A79F4-44E9-4726-A5BE-FCA90E38AAF5"}});
    expect_cases({
        {"account inside a word", "xNOTCHy", "x<PLAYER>y"},
        {"uuid forms", "069a79f4-44e9-4726-a5be-fca90e38aaf5 069A79F444E94726A5BEFCA90E38AAF5",
         "<PLAYER_UUID> <PLAYER_UUID>"},
    });

    // The longest needle wins where several match at the same place.
    auto matcher = redact::NeedleMatcher::create({{"abc", "<A>"}, {"abcdef", "<B>"}, {"ab", "<C>"}}, false);
    ASSERT_NE(matcher, nullptr);
    EXPECT_EQ(matcher->apply("xabcdefx abcx ab"), "x<B>x <A>x ab");
    EXPECT_EQ(redact::NeedleMatcher::create({{"ab", "<C>"}}, false), nullptr);
    // Regex characters in needles are literal.
    auto dotted = redact::NeedleMatcher::create({{"a.b+c~(d)", "<D>"}}, false);
    ASSERT_NE(dotted, nullptr);
    EXPECT_EQ(dotted->apply("a.b+c~(d) axb+c~(d)"), "<D> axb+c~(d)");
}

TEST_F(RedactTest, IdentityMatcherNeedles) {
    // Dotted names give their first part; generic first parts do not.
    auto m = redact::identity_matcher(std::string_view("jane.doe"), "<USER>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->apply("jane.doe jane janedo~2"), "<USER> <USER> <USER>");
    auto generic = redact::identity_matcher(std::string_view("admin.corp"), "<USER>");
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->apply("admin.corp admin"), "<USER> admin");
    EXPECT_EQ(redact::identity_matcher(std::string_view(" ab "), "<USER>"), nullptr);
    EXPECT_EQ(redact::identity_matcher(std::nullopt, "<USER>"), nullptr);
    EXPECT_TRUE(redact::is_generic("LocalHost"));
    EXPECT_FALSE(redact::is_generic("anna"));
}

TEST_F(RedactTest, MaskIdentifier) {
    EXPECT_EQ(redact::mask_identifier("12345678"), "*****");
    EXPECT_EQ(redact::mask_identifier("123456789"), "12345678...");
    EXPECT_EQ(redact::mask_identifier("äöüäöüäöü"), "äöüäöüäö...");
}

TEST_F(RedactTest, ChunkingAtTheLimit) {
    const std::size_t limit = redact::kChunkBytes;
    const std::string tail = "--accessToken\nSECRET";
    // Exactly the limit: one piece, so the token's value on the next line is still masked,
    // and a line feed earlier in the text does not end a piece.
    std::string exact = "a --uuid\nX " + std::string(limit - 11 - tail.size(), 'p') + tail;
    ASSERT_EQ(exact.size(), limit);
    EXPECT_EQ(redact::chunk_ends(exact), std::vector<std::size_t>{limit});
    std::string masked = redact::mask_sensitive_data(exact);
    EXPECT_TRUE(masked.starts_with("a --uuid ***** "));
    EXPECT_TRUE(masked.ends_with("--accessToken *****"));

    // One byte more: the cut falls after the first line feed at or after the limit.
    std::string longer = std::string(limit - 13, 'p') + "--accessToken" + "\n" + "SECRETX";
    ASSERT_EQ(longer.size(), limit + 8);
    ASSERT_EQ(longer.find('\n'), limit);
    EXPECT_EQ(redact::chunk_ends(longer), (std::vector<std::size_t>{limit + 1, longer.size()}));
    EXPECT_EQ(redact::mask_sensitive_data(longer), longer);

    std::string plus_one = std::string(limit + 1, 'q');
    EXPECT_EQ(redact::chunk_ends(plus_one), std::vector<std::size_t>{limit + 1});
    // A cut inside a multi-byte character moves past it.
    std::string multibyte = std::string(limit - 1, 'q') + "\u00e4\nrest\n";
    EXPECT_EQ(redact::chunk_ends(multibyte), (std::vector<std::size_t>{limit + 2, multibyte.size()}));
    EXPECT_EQ(redact::mask_sensitive_data(multibyte), multibyte);
}

TEST_F(RedactTest, NeverFailsOnBrokenInput) {
    std::string broken = "a\xff\xfe token:abc\n\xc3 line two\n";
    std::string masked = redact::mask_sensitive_data(broken);
    EXPECT_NE(masked.find("token:*****"), std::string::npos);
    EXPECT_NE(masked.find("line two\n"), std::string::npos);
    EXPECT_EQ(redact::to_valid_utf8("a\xff" "b\xe2\x82"), "a\uFFFDb\uFFFD");
    EXPECT_EQ(redact::mask_sensitive_data(""), "");
}

TEST_F(RedactTest, PublishWhileEightThreadsMask) {
    using Accounts = std::vector<std::pair<std::string, std::string>>;
    const Accounts one = {{"Notch", "069a79f4-44e9-4726-a5be-fca90e38aaf5"}};
    const Accounts two = {{"Notch", "069a79f4-44e9-4726-a5be-fca90e38aaf5"},
                          {"jeb_", "853c80ef-3c37-49fd-aa49-938b674adae6"}};
    redact::publish_log_redactions(one);
    const std::string line = "player Notch joined with jeb_ as 853c80ef3c3749fdaa49938b674adae6";
    const std::set<std::string> allowed = {"player <PLAYER> joined with jeb_ as 853c80ef3c3749fdaa49938b674adae6",
                                           "player <PLAYER> joined with <PLAYER> as <PLAYER_UUID>"};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, seen_two{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                std::string masked = redact::mask_sensitive_data(line);
                if (!allowed.contains(masked)) ++bad;
                if (masked.ends_with("<PLAYER_UUID>")) ++seen_two;
            }
        });
    }
    for (int i = 0; i < 400; ++i) {
        redact::publish_log_redactions(i % 2 ? one : two);
        std::this_thread::yield();
    }
    redact::publish_log_redactions(two);
    while (seen_two.load() == 0) std::this_thread::yield();
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(redact::mask_sensitive_data(line), *allowed.begin());
}
