#pragma once
// The owner of running game processes. Stand-in until the process manager lands: it keeps
// its state-file path, and its start-up step succeeds.

#include <filesystem>
#include <memory>

#include "state/post_init.hpp"

namespace state {

class ProcessManager : public PostInitializationHandler {
public:
    // Creation can fail (the real manager reads its state file).
    static Result<std::shared_ptr<ProcessManager>> create(std::filesystem::path path);
    explicit ProcessManager(std::filesystem::path path) : path_(std::move(path)) {}
    Result<void> on_state_ready(const AppHandle&) override { return {}; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace state
