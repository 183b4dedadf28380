/*
 * Checks an application event from payload to JSON text to sink, and the throttle that limits how
 * often progress is let through. The payload and name tests work on values alone, while the event
 * state tests read back what a recording sink stored, then make that sink fail and finally remove
 * it. The throttle tests move a manual clock by hand, so their results depend on set times and not
 * on sleeping.
 */
#include "state/event_state.hpp"

#include <barrier>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/recording_sink.hpp"

using namespace std::chrono_literals;
using state::EventPayload;
using state::EventType;

namespace {

const base::Uuid kEvent = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
// Upper case here but lower case in the expected texts, which pins that ids are written in lower
// case.
const base::Uuid kTarget = *base::Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

}  // namespace

TEST(EventPayload, WritesCompactJsonWithNullsKeptAndNonFiniteProgressAsNull) {
    struct Case {
        const char* name;
        EventPayload payload;
        std::string expected;
    };
    // The comparison is on raw text, so key order and spacing count, and event_id has to come
    // first.
    const std::string id = R"({"event_id":"11111111-2222-4333-8444-555555555555",)";
    // An absent error becomes null while an empty one stays "", and 100.0 must keep its decimal
    // part. NaN and infinity have no JSON number form, so both turn into null.
    const Case cases[] = {
        {"all optionals absent", {kEvent, EventType::TaskProgress, std::nullopt, "m", std::nullopt, std::nullopt},
         id + R"("event_type":"task_progress","target_id":null,"message":"m","progress":null,"error":null})"},
        {"all present", {kEvent, EventType::InstallingNeoForge, kTarget, "Installing \"x\"", 0.5, "boom"},
         id + R"("event_type":"installing_neo_forge","target_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
              R"("message":"Installing \"x\"","progress":0.5,"error":"boom"})"},
        {"NaN", {kEvent, EventType::DownloadingMods, std::nullopt, "", std::nan(""), std::nullopt},
         id + R"("event_type":"downloading_mods","target_id":null,"message":"","progress":null,"error":null})"},
        {"infinity", {kEvent, EventType::InstallingJava, std::nullopt, "", std::numeric_limits<double>::infinity(), ""},
         id + R"("event_type":"installing_java","target_id":null,"message":"","progress":null,"error":""})"},
        {"whole-number progress", {kEvent, EventType::Error, std::nullopt, "", 100.0, std::nullopt},
         id + R"("event_type":"error","target_id":null,"message":"","progress":100.0,"error":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.payload.to_json_text(), c.expected);
    }
}

TEST(EventPayload, EveryTypeHasItsWireNameInDeclarationOrder) {
    const std::pair<EventType, const char*> spots[] = {
        {EventType::InstallingJava, "installing_java"},
        {EventType::CopyingTandelClientAssets, "copying_tandel_client_assets"},
        {EventType::AccountLoginExchangingXstsToken, "account_login_exchanging_xsts_token"},
        {EventType::TriggerProfileUpdate, "trigger_profile_update"},
        {EventType::CrashReportContentAvailable, "crash_report_content_available"},
        {EventType::TaskProgress, "task_progress"},
    };
    for (auto [type, name] : spots) EXPECT_EQ(state::event_type_name(type), name);
    // Catches an enumerator inserted earlier in the list, which the round trip below would miss if
    // its name were added at the same place.
    EXPECT_EQ(static_cast<int>(EventType::TriggerProfileUpdate), 31);  // 32nd of 44
    // The round trip needs distinct names: if two types shared one, the lookup could return only
    // one of them and the other would fail here.
    for (int i = 0; i < state::kEventTypeCount; ++i) {
        auto type = static_cast<EventType>(i);
        EXPECT_EQ(state::event_type_from_name(state::event_type_name(type)), type);
    }
    EXPECT_FALSE(state::event_type_from_name("InstallingJava").has_value());
}

TEST(EventState, SendsStateEventsToEveryWindowOrDropsThemWithoutASink) {
    state::EventState dropped;
    EXPECT_TRUE(dropped.trigger_profile_update(kTarget).has_value());

    auto sink = std::make_shared<fakes::RecordingSink>();
    state::EventState events(sink);
    ASSERT_TRUE(events.trigger_profile_update(kTarget).has_value());
    ASSERT_TRUE(events.skin_changed(std::nullopt).has_value());
    ASSERT_TRUE(events.trigger_profile_update(kTarget).has_value());

    auto sent = sink->events();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& e : sent) {
        EXPECT_EQ(e.event, "state_event");
        EXPECT_FALSE(e.label.has_value());
    }
    auto update = nlohmann::ordered_json::parse(sent[0].json);
    EXPECT_EQ(update["event_type"], "trigger_profile_update");
    EXPECT_EQ(update["target_id"], "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    EXPECT_EQ(update["message"], "Profile aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee data updated, UI refresh triggered.");
    EXPECT_TRUE(update["progress"].is_null());
    EXPECT_TRUE(update["error"].is_null());
    auto event_id = base::Uuid::parse(update["event_id"].get<std::string>());
    ASSERT_TRUE(event_id.has_value());
    // The high four bits of byte 6 hold the UUID version: in kTarget that byte is 0x4C, and 0x4C
    // >> 4 is 4.
    EXPECT_EQ(event_id->bytes()[6] >> 4, 4);  // version 4
    EXPECT_NE(update["event_id"], nlohmann::ordered_json::parse(sent[2].json)["event_id"]);  // fresh each time

    auto skin = nlohmann::ordered_json::parse(sent[1].json);
    EXPECT_EQ(skin["event_type"], "minecraft_skin_changed");
    EXPECT_TRUE(skin["target_id"].is_null());
    EXPECT_EQ(skin["message"], "Active account skin changed, UI refresh triggered.");

    // A failing shell comes back as ShellError.
    sink->fail_with(AppError::shell("window gone"));
    auto failed = events.skin_changed(kTarget);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::ShellError);
    // An error built with other() must also come out as ShellError, so callers of emit see the
    // same kind either way.
    sink->fail_with(AppError::other("bridge closed"));
    auto wrapped = events.emit(EventPayload{kEvent, EventType::Error, std::nullopt, "x", std::nullopt, "e"});
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_EQ(wrapped.error().kind(), ErrorKind::ShellError);
    // Still the three earlier events: the two failed sends left nothing in the sink.
    EXPECT_EQ(sink->size(), 3u);

    events.set_sink(nullptr);
    EXPECT_TRUE(events.skin_changed(kTarget).has_value());
}

TEST(ProgressThrottle, OnePerIntervalAndAClockGoingBackWaitsForTheStoredTime) {
    utils::ManualClock clock;
    // The throttle sees later changes to this clock, so the clock is declared first and outlives
    // it.
    state::ProgressThrottle throttle(100ms, clock);
    EXPECT_TRUE(throttle.should_emit());  // first call
    clock.advance(99ms);
    // A refusal must not move the stored time, or the call 1 ms later would be measured from here
    // and refused too.
    EXPECT_FALSE(throttle.should_emit());
    clock.advance(1ms);
    EXPECT_TRUE(throttle.should_emit());  // 100 ms after the first true
    EXPECT_FALSE(throttle.should_emit());

    const auto stored = clock.now();
    // Elapsed time is now -10 s and must not wrap into a huge positive value. The refusal also
    // keeps the stored time: had it been reset to the earlier clock, stored + 99ms would look
    // 10.099 s later and pass.
    clock.set_now(stored - 10s);  // the wall clock goes back
    EXPECT_FALSE(throttle.should_emit());
    clock.set_now(stored + 99ms);
    EXPECT_FALSE(throttle.should_emit());
    clock.set_now(stored + 100ms);
    EXPECT_TRUE(throttle.should_emit());

    // A clock before the epoch counts as 0, which is never past a stored time.
    clock.set_now(std::chrono::system_clock::time_point(-1h));
    EXPECT_FALSE(throttle.should_emit());
}

TEST(ProgressThrottle, EightThreadsRacingAfterTheIntervalGetExactlyOneTrue) {
    utils::ManualClock clock;
    state::ProgressThrottle throttle(100, clock);
    // Uses up the free first call, so round 0 is decided by the interval like the others.
    ASSERT_TRUE(throttle.should_emit());
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> winners{0};
    std::vector<int> per_round(kRounds, 0);
    // The extra place is for the main thread, which takes part in both barriers.
    std::barrier after_round(kThreads + 1);
    std::barrier before_round(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                before_round.arrive_and_wait();  // all eight released together, after the interval
                // Checking and claiming the interval must be one atomic step; with a separate read
                // and write, two threads could both see the old time and win.
                if (throttle.should_emit()) winners.fetch_add(1);
                after_round.arrive_and_wait();
            }
        });
    // Clock and counter change while the workers are held at before_round, and the counter is read
    // only after all eight have passed their attempt. Both sides must run kRounds times, or one
    // would wait at a barrier forever.
    for (int round = 0; round < kRounds; ++round) {
        clock.advance(100ms);
        winners = 0;
        before_round.arrive_and_wait();
        after_round.arrive_and_wait();
        per_round[round] = winners.load();
    }
    for (auto& th : threads) th.join();
    // Checked per round because a total would hide errors: rounds with 0 and 2 winners add up to
    // the same as two correct ones.
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(per_round[round], 1) << "round " << round;
}
