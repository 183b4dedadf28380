// Constructors of the managers that are stand-ins until their subsystems land.

#include "base/debug_text.hpp"
#include "state/process_state.hpp"
#include "state/profile_state.hpp"
#include "state/tandel_packs_state.hpp"
#include "tandel_logging/log.hpp"
#include "base/uuid.hpp"

namespace state {

TandelPackManager::TandelPackManager(std::filesystem::path path) : path_(std::move(path)) {
    LOG_TRACE("state::tandel_packs_state", "TandelPackManager: Initializing with path: {} (config loading deferred)",
              base::debug_quoted(path_));
}

}  // namespace state
