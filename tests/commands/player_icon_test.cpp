// The player icon and creator code commands on a whole launcher State, with the maker's user
// service on a fake and a real "app.db": the icon addresses, the plus status and the code's
// validity at exact times, the icon rows of the content cache and the fallback to them.

#include <gtest/gtest.h>

#include "commands/icon_command.hpp"
#include "commands/skin_world.hpp"
#include "state/content_cache/content_cache_state.hpp"

namespace {

namespace icon = commands::icon_command;
using minecraft::dto::SelectedIconDto;
using nlohmann::json;

// IconWorld sets this as the "maker_assets" endpoint, and kFont and kCodes repeat it as their
// prefix. The three have to change together, or the expected addresses no longer match the built
// ones.
constexpr const char* kAssets = "https://assets.example";
constexpr const char* kFont = "https://assets.example/assets/tandel-prod/assets/tdx-cosmetics/assets/tandelclient/textures/iconfont/";
constexpr const char* kCodes = "https://assets.example/assets/tandel-prod/assets/tdx-cosmetics/assets/tandelclient/creatorcode/icons/";
// With this icon id the expected address is default_icons.png under kFont, even for a player who
// has a creator code.
constexpr const char* kDefaultId = "82cfa3df-72d7-43d0-881f-6f5e3a5cfaa4";
// With this icon id the address depends on the creator code: the code's own png under kCodes when
// "hasValidIcon" is true, otherwise the shared creator_code_icons.png under kFont.
constexpr const char* kCreatorId = "1e441d2b-c975-43b8-aeee-e46dd0dfd216";
constexpr std::int64_t kDayMs = 86'400'000;

class IconWorld : public skin_test::SkinWorld {
public:
    explicit IconWorld(skin_test::Options o = {}) : SkinWorld(o) { utils::Endpoints::set("maker_assets", kAssets); }

    // Reads the world's settable clock, not the system's. The cases place timestamps 1 ms either
    // side of a limit and compare expiries for equality, which works only while that clock stands
    // still between this call and the command.
    std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    }
    // The maker's record of a player (ign and uuid filled in).
    void record(const std::string& player, json fields) {
        // The fields come in by value, so adding these two members leaves the caller's case table
        // untouched.
        fields["uuid"] = player;
        fields["ign"] = "Steve";
        // The loops below call this repeatedly for one player and rely on the latest route for a
        // path being the one that answers.
        maker.route("GET", "/api/v1/core/user/info/" + player, fakes::Response::json(fields.dump()));
    }
    std::optional<SelectedIconDto> stored(const std::string& player) const {
        // The parse result is dereferenced unchecked, so the player must be a well-formed uuid.
        return state->content_cache_manager->get_player_icon<SelectedIconDto>(*base::Uuid::parse(player));
    }
    std::optional<std::uint64_t> stored_expiry(const std::string& player) const {
        // The normalized uuid has to equal the key the cache writes its icon rows under, or the
        // row is not found and the result is empty.
        const auto entry = state->content_cache_manager->get_entry<SelectedIconDto>(
            state::kPlayerIconType, utils::mc_utils::normalize_uuid(player));
        if (!entry) return std::nullopt;
        return entry->expires;
    }
};

// Folds success and failure into one string, so a single comparison covers both. The ordered JSON
// keeps its member order, so expected texts must list "url" before "plus"; a JSON null reads as
// "null".
std::string text_of(const Result<nlohmann::ordered_json>& r) { return r ? r->dump() : "error " + r.error().message(); }

TEST(PlayerIcon, TheSelectedIconAndPlusStatusAreAnsweredAndStored) {
    IconWorld w;
    const std::int64_t now = w.now_ms();
    struct Case {
        const char* name;
        json record;
        std::string answer;
    };
    // Copied to std::string so that the table can join them to literals with +, which two
    // character pointers do not allow.
    const std::string font = kFont, codes = kCodes;
    // Plus is true only while the expiration lies strictly after now: now + 1 gives true, now and
    // now - 1 give false. Icon ids match case-sensitively, so the upper-case default id finds no
    // address. A creator code is lower-cased and then percent-encoded: "../A b/X" becomes
    // "..%2Fa%20b%2Fx", with its slashes escaped so that it cannot climb out of the icons folder.
    const std::vector<Case> cases = {
        {"default icon", {{"customIconInfo", {{"currentIcon", kDefaultId}}}},
         R"({"url":")" + font + R"(default_icons.png","plus":false})"},
        {"upper-case id, plus running", {{"customIconInfo", {{"currentIcon", "82CFA3DF-72D7-43D0-881F-6F5E3A5CFAA4"}}},
                                         {"tandelPlusExpirationDate", now + 1}},
         R"({"url":null,"plus":true})"},
        {"unknown id, plus ended 1 ms ago", {{"customIconInfo", {{"currentIcon", "nope"}}}, {"tandelPlusExpirationDate", now - 1}},
         R"({"url":null,"plus":false})"},
        {"plus ending now", {{"tandelPlusExpirationDate", now}}, R"({"url":null,"plus":false})"},
        {"creator code with its icon",
         {{"customIconInfo", {{"currentIcon", kCreatorId}}}, {"supportACreatorCode", {{"code", "ABC"}, {"hasValidIcon", true}}}},
         R"({"url":")" + codes + R"(abc.png","plus":false})"},
        {"creator code that is no plain name stays one path segment",
         {{"customIconInfo", {{"currentIcon", kCreatorId}}}, {"supportACreatorCode", {{"code", "../A b/X"}, {"hasValidIcon", true}}}},
         R"({"url":")" + codes + R"(..%2Fa%20b%2Fx.png","plus":false})"},
        {"creator code without a valid icon",
         {{"customIconInfo", {{"currentIcon", kCreatorId}}}, {"supportACreatorCode", {{"code", "ABC"}}}},
         R"({"url":")" + font + R"(creator_code_icons.png","plus":false})"},
        {"creator code icon, empty code",
         {{"customIconInfo", {{"currentIcon", kCreatorId}}}, {"supportACreatorCode", {{"code", ""}, {"hasValidIcon", true}}}},
         R"({"url":")" + codes + R"(.png","plus":false})"},
        {"another icon with a code", {{"customIconInfo", {{"currentIcon", kDefaultId}}},
                                      {"supportACreatorCode", {{"code", "ABC"}, {"hasValidIcon", true}}}},
         R"({"url":")" + font + R"(default_icons.png","plus":false})"},
        {"members beyond the record", {{"rank", "x"}, {"somethingNew", json::array({1})}},
         R"({"url":null,"plus":false})"},
    };
    // The cases share one world and one player, so each answer also has to replace the row left by
    // the case before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.record(skin_test::kOther, c.record);
        const auto answer = icon::get_selected_player_icon({{"playerIdentifier", skin_test::kOther}});
        EXPECT_EQ(text_of(answer), c.answer);
        // The row holds the answer, kept 30 days from now.
        EXPECT_EQ(text_of(icon::get_selected_player_icon_cached({{"playerIdentifier", skin_test::kOther}})), c.answer);
        // The cast is needed because the stored expiry is unsigned while the clock value is
        // signed.
        EXPECT_EQ(w.stored_expiry(skin_test::kOther), static_cast<std::uint64_t>(now) + state::kPlayerRowTtlMs);
    }
    // The request went out for the target with the active account's maker token.
    const auto sent = w.maker.requests_to(std::string("/api/v1/core/user/info/") + skin_test::kOther);
    // Stops the test here when nothing was sent, since the next lines index the first request.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer maker-prod");
    EXPECT_EQ(sent[0].param("uuid"), skin_test::kOther);
}

TEST(PlayerIcon, WithoutTheMakerTheStoredIconIsAnsweredAndNothingWritten) {
    IconWorld w;
    // A row written 45 days ago: expired, still there.
    w.clock.set_now(skin_test::kNow - std::chrono::days(45));
    // The row is made by the real command under the turned-back clock, so its 30 days end 15 days
    // before kNow.
    w.record(skin_test::kOther, {{"customIconInfo", {{"currentIcon", kDefaultId}}}});
    const std::string stored = text_of(icon::get_selected_player_icon({{"playerIdentifier", skin_test::kOther}}));
    const auto expiry = w.stored_expiry(skin_test::kOther);
    w.clock.set_now(skin_test::kNow);

    const auto refused = "http://127.0.0.1:1";  // nothing listens there
    // The fake still holds a good record for this player but is no longer reached, so the answer
    // can only come from the row.
    utils::Endpoints::set("maker_api", refused);
    EXPECT_EQ(text_of(icon::get_selected_player_icon({{"playerIdentifier", skin_test::kOther}})), stored);
    // An unchanged expiry shows that the fallback did not renew the row: a write at kNow would
    // have moved it from 15 days before to 30 days after.
    EXPECT_EQ(w.stored_expiry(skin_test::kOther), expiry);

    // A player never fetched: 114 knows nothing, 113 answers the empty icon and stores nothing.
    const std::string never = "11111111-2222-4333-8444-555555555555";
    EXPECT_EQ(text_of(icon::get_selected_player_icon_cached({{"playerIdentifier", never}})), "null");
    EXPECT_EQ(text_of(icon::get_selected_player_icon({{"playerIdentifier", never}})), R"({"url":null,"plus":false})");
    // Had the empty answer been stored, a passing outage would leave a row that looks like a real
    // answer.
    EXPECT_FALSE(w.stored(never));

    // An answer the record reader refuses counts as the service failing.
    utils::Endpoints::set("maker_api", w.maker.base_url());
    w.maker.route("GET", std::string("/api/v1/core/user/info/") + skin_test::kOther, fakes::Response::json(R"({"ign": 5})"));
    EXPECT_EQ(text_of(icon::get_selected_player_icon({{"playerIdentifier", skin_test::kOther}})), stored);
    EXPECT_EQ(w.stored_expiry(skin_test::kOther), expiry);
}

TEST(PlayerIcon, WithoutAnAccountTheIconComesFromTheCache) {
    IconWorld w({.accounts = false});
    const auto player = *base::Uuid::parse(skin_test::kOther);
    // The row is put in directly, because without an account the command cannot fetch one.
    w.state->content_cache_manager->put_player_icon(player, SelectedIconDto{"u", true});
    EXPECT_EQ(text_of(icon::get_selected_player_icon({{"playerIdentifier", skin_test::kOther}})), R"({"url":"u","plus":true})");
    EXPECT_TRUE(w.maker.requests().empty());
    // Unlike the icon, the creator code has no stored row to fall back to here, so a missing
    // account is an error.
    EXPECT_EQ(text_of(icon::get_active_creator_code({})), "error User is not logged in, no credentials available!");
    // A name needs the Mojang lookup; one it does not know is the command's error.
    EXPECT_EQ(text_of(icon::get_selected_player_icon_cached({{"playerIdentifier", "Steve"}})), "null");
    // This checks the Result itself: a null answer, as for "Steve" above, would count as success.
    EXPECT_FALSE(icon::get_selected_player_icon_cached({{"playerIdentifier", "Nobody"}}));
}

TEST(CreatorCode, TheSignedInPlayersCodeIsValidFor14Days) {
    IconWorld w;
    const std::int64_t now = w.now_ms();
    const std::int64_t fourteen_days = 14 * kDayMs;
    const std::string codes = kCodes;
    struct Case {
        const char* name;
        json support;  // null: no "supportACreatorCode"
        std::string answer;
    };
    // A code is valid while its timestamp is later than now minus 14 days, so exactly 14 days is
    // already over and 1 ms less still counts. A future time passes and a missing one does not.
    // The icon address follows "hasValidIcon" alone, so the code without a time is invalid yet has
    // an address. "code" keeps its spelling while the file name is lower-cased: "ABC" gives
    // abc.png.
    const std::vector<Case> cases = {
        {"added 14 days ago", {{"code", "ABC"}, {"addTimestamp", now - fourteen_days}},
         R"({"code":"ABC","isValid":false,"hasValidIcon":false,"iconUrl":null})"},
        {"added 1 ms later", {{"code", "ABC"}, {"addTimestamp", now - fourteen_days + 1}, {"hasValidIcon", true}},
         R"({"code":"ABC","isValid":true,"hasValidIcon":true,"iconUrl":")" + codes + R"(abc.png"})"},
        {"added in the future", {{"code", "Zoë"}, {"addTimestamp", now + kDayMs}},
         R"({"code":"Zoë","isValid":true,"hasValidIcon":false,"iconUrl":null})"},
        {"no time", {{"code", "x"}, {"hasValidIcon", true}},
         R"({"code":"x","isValid":false,"hasValidIcon":true,"iconUrl":")" + codes + R"(x.png"})"},
        {"empty code", {{"code", ""}, {"addTimestamp", now}}, "null"},
        {"no code", {{"addTimestamp", now}}, "null"},
        {"no support", nullptr, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json fields = json::object();
        // A null entry leaves the member out of the record altogether instead of sending it as
        // JSON null.
        if (!c.support.is_null()) fields["supportACreatorCode"] = c.support;
        w.record(skin_test::kPlayer, fields);
        EXPECT_EQ(text_of(icon::get_active_creator_code({})), c.answer);
    }
    w.maker.route("GET", std::string("/api/v1/core/user/info/") + skin_test::kPlayer, fakes::Response::text("", 500));
    // A failing service gives a null answer, whereas a missing account gives an error.
    EXPECT_EQ(text_of(icon::get_active_creator_code({})), "null");
}

TEST(PlayerIconRows, RowsAreReadWhateverTheirAgeAndForgottenPerPlayer) {
    IconWorld w;
    const auto& cache = *w.state->content_cache_manager;
    const auto a = *base::Uuid::parse(skin_test::kPlayer);
    const auto b = *base::Uuid::parse(skin_test::kOther);

    // With a 30-day lifetime, a row written here has been expired for 10 days when it is read at
    // kNow.
    w.clock.set_now(skin_test::kNow - std::chrono::days(40));
    cache.put_player_icon(a, SelectedIconDto{"old", true});
    w.clock.set_now(skin_test::kNow);
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(cache.get_player_icon<SelectedIconDto>(a), (SelectedIconDto{"old", true}));

    // The stored forms: "url" may be missing, the array form reads, "plus" may not be missing.
    struct Case {
        const char* data;
        std::optional<SelectedIconDto> read;
    };
    const std::vector<Case> cases = {
        {R"({"plus": true})", SelectedIconDto{std::nullopt, true}},
        {R"(["u", false])", SelectedIconDto{"u", false}},
        {R"({"url": "u"})", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // Writing raw JSON under the icon type and the player's key goes around the DTO, which is
        // how malformed rows get in.
        cache.put_entry<jr::Json>(state::kPlayerIconType, b.to_simple_string(), std::nullopt, jr::Json::parse(c.data),
                                  state::kPlayerRowTtlMs);
        // This read has to come before the next check, because reading is what drops a bad row.
        // The next check asks for plain JSON, so a missing result there means the row is gone, not
        // merely unreadable as an icon.
        EXPECT_EQ(cache.get_player_icon<SelectedIconDto>(b), c.read);
        // A row that does not read is dropped.
        EXPECT_EQ(cache.get_entry<jr::Json>(state::kPlayerIconType, b.to_simple_string()).has_value(), c.read.has_value());
    }

    // Both players get an icon and an outfit row; forgetting one leaves the other's.
    for (const auto& player : {a, b}) {
        cache.put_player_icon(player, SelectedIconDto{"icon", false});
        // An empty object is enough, since only the presence of the outfit row is checked.
        cache.put_entry<jr::Json>("player_outfit", player.to_simple_string(), std::nullopt, jr::Json::object(),
                                  state::kPlayerRowTtlMs);
    }
    // One call has to clear both row types for this player, while the same two types stay for the
    // other.
    cache.forget_player(a);
    EXPECT_FALSE(cache.get_player_icon<SelectedIconDto>(a));
    EXPECT_FALSE(cache.get_entry<jr::Json>("player_outfit", a.to_simple_string()));
    EXPECT_TRUE(cache.get_player_icon<SelectedIconDto>(b));
    EXPECT_TRUE(cache.get_entry<jr::Json>("player_outfit", b.to_simple_string()));
}

}  // namespace
