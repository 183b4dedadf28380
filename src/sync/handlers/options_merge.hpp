#pragma once
// Keeps a key-value option file ("options.txt") in step key by key: before a launch the profile's
// copy takes the newer values of the master and the other copies; after the game exits the
// player's changes go back into the master. Local keys stay per profile.

#include "sync/handlers/handler.hpp"

namespace sync_packs::handlers {

class OptionsMergeHandler final : public SyncHandler {
public:
    Result<HandlerOutcome> apply_pre_launch(const SyncContext& ctx) const override;
    Result<HandlerOutcome> write_back_post_exit(const SyncContext& ctx) const override;
    Result<HandlerOutcome> detach(const SyncContext& ctx, model::DetachMode mode) const override;
    std::optional<SyncPreviewEntry> preview(const SyncContext& ctx) const override;
};

}  // namespace sync_packs::handlers
