#pragma once
// The skin last known to be applied per player. Stand-in until the store lands: entries are
// kept in memory only; `set` reports whether the entry for the player changed.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "state/post_init.hpp"

namespace state {

class ActiveSkinManager : public PostInitializationHandler {
public:
    explicit ActiveSkinManager(std::filesystem::path path);
    Result<void> on_state_ready(const AppHandle&) override { return {}; }
    // True when there was no entry for the player or its base64 data differed.
    Result<bool> set(const std::string& uuid, const std::string& base64, const std::string& variant,
                     const std::string& source);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::mutex mu_;
    std::map<std::string, std::string> skins_;
};

}  // namespace state
