#pragma once
// One IPC call handed to a dispatcher in a test, and its answer.
//
//   fakes::CommandCall c;
//   ASSERT_TRUE(dispatcher.dispatch(c.invocation("get_profile", {{"id", "x"}}, "main", &app)));
//   fakes::CommandAnswer a = c.wait();   // a.ok, a.text, a.json()

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"

namespace fakes {

struct CommandAnswer {
    bool ok = false;
    std::string text;  // the success value as JSON text, or the error value as JSON text
    nlohmann::json json() const { return nlohmann::json::parse(text); }
};

class CommandCall {
public:
    shell::Invocation invocation(std::string cmd, nlohmann::json args = nlohmann::json::object(),
                                 std::string label = "main", desktop::AppHandle* app = nullptr) {
        shell::Reply reply([this](bool ok, const std::string& text) {
            if (answers_.fetch_add(1) == 0) promise_.set_value(CommandAnswer{ok, text});
        });
        return shell::Invocation{std::move(label), std::move(cmd), std::move(args), app, reply};
    }
    CommandAnswer wait() {
        EXPECT_EQ(future_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future_.get();
    }
    bool answered_yet() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    int answers() const { return answers_.load(); }

private:
    std::promise<CommandAnswer> promise_;
    std::future<CommandAnswer> future_ = promise_.get_future();
    std::atomic<int> answers_{0};
};

// Dispatches and waits for the answer.
template <class D>
CommandAnswer dispatch_and_wait(D& dispatcher, std::string cmd, nlohmann::json args = nlohmann::json::object(),
                                std::string label = "main", desktop::AppHandle* app = nullptr) {
    CommandCall c;
    EXPECT_TRUE(dispatcher.dispatch(c.invocation(std::move(cmd), std::move(args), std::move(label), app)));
    return c.wait();
}

}  // namespace fakes
