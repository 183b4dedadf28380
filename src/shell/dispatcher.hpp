#pragma once
// How the shell hands a page's own command (a name without the "plugin:" prefix) to the
// program. The shell calls `dispatch` on its event-loop thread; the dispatcher either takes
// the call (true: it answers the reply now or from a task it started) or declines it (false:
// the reply is left unanswered and the shell answers "Command <name> not found").
//
// An answer is a success value as JSON text, or an error value: a JSON object for a
// `CommandError`, a JSON string for an argument or shell error.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace desktop {
class AppHandle;
}

namespace shell {

// The one-shot answer path of a call; copies share it, and only the first answer counts.
class Reply {
public:
    using Sink = std::function<void(bool ok, const std::string& json_text)>;

    Reply() = default;
    explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void ok_text(const std::string& json_text) const { answer(true, json_text); }
    void err(const nlohmann::json& value) const { answer(false, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); }
    bool answered() const { return state_ && state_->done.load(); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        std::atomic<bool> done{false};
        Sink sink;
    };
    void answer(bool ok, const std::string& text) const {
        if (!state_ || state_->done.exchange(true)) return;
        if (state_->sink) state_->sink(ok, text);
    }
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string window_label;
    std::string cmd;
    nlohmann::json args;  // an object; a raw byte payload arrives as a JSON binary value
    desktop::AppHandle* app = nullptr;
    Reply reply;
};

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // True when `cmd` is a command of the program: the call is then consumed.
    virtual bool dispatch(Invocation invocation) = 0;
    // Whether `cmd` names a command of the program (exact bytes).
    virtual bool knows(std::string_view cmd) const = 0;
};

}  // namespace shell
