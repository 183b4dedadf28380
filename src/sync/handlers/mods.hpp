#pragma once
// Feeds the launch: the pack's mods resolved for the profile's game version and loader and its own
// jars, less what the profile excluded. Writes nothing.

#include "sync/handlers/handler.hpp"

namespace sync_packs::handlers {

class ModsHandler final : public SyncHandler {
public:
    Result<HandlerOutcome> apply_pre_launch(const SyncContext& ctx) const override;
    Result<HandlerOutcome> write_back_post_exit(const SyncContext& ctx) const override;
    Result<HandlerOutcome> detach(const SyncContext& ctx, model::DetachMode mode) const override;
    std::optional<SyncPreviewEntry> preview(const SyncContext& ctx) const override;
};

}  // namespace sync_packs::handlers
