#pragma once
// An EventSink that records every event it is given and can be told to fail.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/event_state.hpp"

namespace fakes {

class RecordingSink : public desktop::EventSink {
public:
    struct Emitted {
        std::optional<std::string> label;  // empty for an event to every window
        std::string event;
        std::string json;
    };

    Result<void> emit_all(std::string_view event, const std::string& json) override {
        return record(std::nullopt, event, json);
    }
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& json) override {
        return record(std::string(label), event, json);
    }

    // Every later emit fails with this error (and is not recorded); nullopt heals the sink.
    void fail_with(std::optional<AppError> error) {
        std::lock_guard lock(mu_);
        failure_ = std::move(error);
    }

    std::vector<Emitted> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return events_.size();
    }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

private:
    Result<void> record(std::optional<std::string> label, std::string_view event, const std::string& json) {
        std::lock_guard lock(mu_);
        if (failure_) return Err(*failure_);
        events_.push_back(Emitted{std::move(label), std::string(event), json});
        return {};
    }

    mutable std::mutex mu_;
    std::optional<AppError> failure_;
    std::vector<Emitted> events_;
};

}  // namespace fakes
