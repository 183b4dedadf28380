// Constructors of the managers that are stand-ins until their subsystems land.

#include <algorithm>
#include <cctype>

#include "base/debug_text.hpp"
#include "state/active_skin_state.hpp"
#include "state/process_state.hpp"
#include "state/profile_state.hpp"
#include "state/skin_state.hpp"
#include "state/tandel_packs_state.hpp"
#include "tandel_logging/log.hpp"
#include "base/uuid.hpp"

namespace state {

TandelPackManager::TandelPackManager(std::filesystem::path path) : path_(std::move(path)) {
    LOG_TRACE("state::tandel_packs_state", "TandelPackManager: Initializing with path: {} (config loading deferred)",
              base::debug_quoted(path_));
}

SkinManager::SkinManager(std::filesystem::path path) : path_(std::move(path)) {
    LOG_TRACE("state::skin_state", "SkinManager: Initializing with path: {} (skins loading deferred)",
              base::debug_quoted(path_));
}

ActiveSkinManager::ActiveSkinManager(std::filesystem::path path) : path_(std::move(path)) {
    LOG_TRACE("state::active_skin_state", "ActiveSkinManager: Initializing with path: {}", base::debug_quoted(path_));
}

Result<bool> ActiveSkinManager::set(const std::string& uuid, const std::string& base64, const std::string&,
                                    const std::string&) {
    std::string key = uuid;
    key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    std::lock_guard lk(mu_);
    auto [it, inserted] = skins_.try_emplace(key, base64);
    if (inserted) return true;
    if (it->second == base64) return false;
    it->second = base64;
    return true;
}

}  // namespace state
