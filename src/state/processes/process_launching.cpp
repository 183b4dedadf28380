// The launching set of the process manager.

#include <fmt/format.h>

#include "state/processes/process_state.hpp"
#include "tandel_logging/log.hpp"

namespace state {
namespace {
// Keeps track of the launch tasks still under way, one per profile. ProcessManager's methods pass
// through to a LaunchingSet, which spreads the entries over shards, each with its own mutex and
// map. A task enters by insert and leaves by take, which hands it to the caller, who either lets
// it go or cancels it.
constexpr std::string_view kTarget = "state::process_state";
}  // namespace

// Must pick the same shard as the const overload below; if the two differed, contains would search
// a shard that insert never filled.
LaunchingSet::Shard& LaunchingSet::shard_of(const base::Uuid& profile_id) {
    return shards_[std::hash<base::Uuid>{}(profile_id) % shards_.size()];
}

const LaunchingSet::Shard& LaunchingSet::shard_of(const base::Uuid& profile_id) const {
    return shards_[std::hash<base::Uuid>{}(profile_id) % shards_.size()];
}

void LaunchingSet::insert(const base::Uuid& profile_id, utils::Task<void> task) {
    // The previous task is swapped out under the lock but detached after it is released, so work
    // on the old handle never holds up the shard. For a new profile the slot starts as a
    // default-constructed Task, and that is what gets detached.
    utils::Task<void> replaced;
    {
        Shard& s = shard_of(profile_id);
        std::unique_lock lock(s.mutex);
        auto& slot = s.map[profile_id];
        replaced = std::exchange(slot, std::move(task));
    }
    replaced.detach();
}

// Finding, moving out and erasing happen under one exclusive lock, so when a remove and an abort
// race, just one of them gets the task.
std::optional<utils::Task<void>> LaunchingSet::take(const base::Uuid& profile_id) {
    Shard& s = shard_of(profile_id);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(profile_id);
    if (it == s.map.end()) return std::nullopt;
    utils::Task<void> task = std::move(it->second);
    s.map.erase(it);
    return task;
}

// The answer can be outdated once the shared lock is released; to act on a task, use take and
// check its result.
bool LaunchingSet::contains(const base::Uuid& profile_id) const {
    const Shard& s = shard_of(profile_id);
    std::shared_lock lock(s.mutex);
    return s.map.contains(profile_id);
}

void ProcessManager::add_launching_process(const base::Uuid& profile_id, utils::Task<void> task) {
    LOG_INFO(kTarget, "Adding launching task for profile ID: {}", profile_id.to_string());
    launching_processes_->insert(profile_id, std::move(task));
}

// Lets the task go without cancelling it, and a profile with no entry is silently accepted, unlike
// in abort_launching_process.
void ProcessManager::remove_launching_process(const base::Uuid& profile_id) {
    LOG_INFO(kTarget, "Removing launching task for profile ID: {}", profile_id.to_string());
    if (auto task = launching_processes_->take(profile_id)) task->detach();
}

bool ProcessManager::has_launching_process(const base::Uuid& profile_id) const {
    return launching_processes_->contains(profile_id);
}

Result<void> ProcessManager::abort_launching_process(const base::Uuid& profile_id) {
    const std::string id = profile_id.to_string();
    auto task = launching_processes_->take(profile_id);
    if (!task) {
        const std::string text = fmt::format("No launching task found for profile ID: {}", id);
        LOG_WARN(kTarget, "{}", text);
        return Err(AppError::other(text));
    }
    LOG_INFO(kTarget, "Aborting launch task for profile ID: {}", id);
    // The entry has already left the set here, so a second abort gets the "No launching task"
    // error.
    task->cancel();
    LOG_INFO(kTarget, "Successfully aborted launch task for profile ID: {}", id);
    task->detach();
    return {};
}

}  // namespace state
