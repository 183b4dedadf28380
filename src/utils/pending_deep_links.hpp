#pragma once
// Deep-link events that arrived before the UI could receive them. The setup step registers one
// PendingDeepLinks with the window shell; the deep-link code queues into it until the main
// window takes the queue (take_pending_deep_links), after which events go to the UI at once.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace commands::deep_link_utils {

struct PendingDeepLinkEvent {
    std::string event;  // the name of the UI event that carries it
    nlohmann::ordered_json payload;  // keeps the payload's key order

    nlohmann::ordered_json to_json() const {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["event"] = event;
        j["payload"] = payload;
        return j;
    }
};

class PendingDeepLinks {
public:
    // False when the UI is ready (the caller then delivers the event at once); otherwise the
    // queued events of the same name are replaced by this one, appended at the end.
    bool queue_if_not_ready(std::string event, nlohmann::ordered_json payload) {
        std::lock_guard lock(mutex_);
        if (ready_) return false;
        std::erase_if(queue_, [&](const PendingDeepLinkEvent& e) { return e.event == event; });
        queue_.push_back({std::move(event), std::move(payload)});
        return true;
    }

    // Marks the UI ready and takes the whole queue, in arrival order.
    std::vector<PendingDeepLinkEvent> take_and_mark_ready() {
        std::lock_guard lock(mutex_);
        ready_ = true;
        return std::exchange(queue_, {});
    }

    // The main window's page started loading again: its listeners are gone, so events queue
    // until the next hand-over.
    void mark_not_ready() {
        std::lock_guard lock(mutex_);
        ready_ = false;
    }

    bool is_ready() const {
        std::lock_guard lock(mutex_);
        return ready_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PendingDeepLinkEvent> queue_;
    bool ready_ = false;
};

}  // namespace commands::deep_link_utils
