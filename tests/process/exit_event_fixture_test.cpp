// The exit event the window's page tests deliver is the one the core sends: the fixture
// ui/src/test/fixtures/minecraft-process-exited.json is an event of a real game's exit, and this
// test fails when the core's event no longer has its shape (the same keys in the same order, the
// same JSON types, the exit record inside the message included). TDX_WRITE_UI_FIXTURES=1 writes
// the fixture again from the event of this run.

#include <gtest/gtest.h>


#include "process_fixture.hpp"
#include "test_paths.hpp"
#include "support/ui_fixture.hpp"

namespace {

using process_test::ProcessFixture;
using Json = nlohmann::ordered_json;

// "key:type" of every member, depth first, in order; the message's JSON text read as JSON.
void shape_of(const Json& v, const std::string& at, std::vector<std::string>& out) {
    out.push_back(at + ":" + std::string(v.type_name()));
    if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string key = at + "/" + it.key();
            if (it.key() == "message" && it->is_string()) shape_of(Json::parse(it->get<std::string>()), key, out);
            else shape_of(*it, key, out);
        }
    if (v.is_array() && !v.empty()) shape_of(v.front(), at + "/0", out);
}

std::vector<std::string> shape_of(const Json& v) {
    std::vector<std::string> out;
    shape_of(v, "", out);
    return out;
}

TEST(ExitEventFixture, TheWindowsFixtureHasTheShapeOfTheEventTheCoreSends) {
    ProcessFixture f;
    auto started = f.manager->start_process(f.shell_game(f.wait_for_go() + "exit 0", "Survival"));
    ASSERT_TRUE(started) << started.error().message();
    // Played 20 s.
    {
        std::unique_lock write(f.manager->processes()->mutex);
        f.manager->processes()->map.at(*started).metadata.start_time.seconds -= 20;
    }
    f.go();
    ASSERT_TRUE(f.wait_exit(*started));
    const auto exited = f.events_of(state::EventType::MinecraftProcessExited);
    ASSERT_EQ(exited.size(), 1u);
    const Json sent = Json::parse(exited[0].to_json_text());

    test_support::expect_ui_fixture("minecraft-process-exited.json", sent, [](const Json& event) {
        auto shape = shape_of(event);
        shape.push_back("event_type=" + event.value("event_type", std::string()));
        return Json(shape);
    });
}

}  // namespace
