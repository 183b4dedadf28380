#pragma once
// The (progress, message) pairs of the "task_progress" events a recording sink was given, in order.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/recording_sink.hpp"

namespace fakes {

inline std::vector<std::pair<double, std::string>> task_progress(const RecordingSink& sink) {
    std::vector<std::pair<double, std::string>> out;
    for (const auto& e : sink.events()) {
        const auto j = nlohmann::json::parse(e.json, nullptr, false);
        if (!j.is_object() || j.value("event_type", "") != "task_progress") continue;
        out.emplace_back(j.value("progress", -1.0), j.value("message", ""));
    }
    return out;
}

}  // namespace fakes
