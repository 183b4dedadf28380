#pragma once
// Keeps one whole file (such as "servers.dat") in step: before a launch the newest copy among the
// master and the subscribers' copies wins; after the game exits a changed copy goes back into the
// master.

#include "sync/handlers/handler.hpp"

namespace sync_packs::handlers {

class FileCopyHandler final : public SyncHandler {
public:
    Result<HandlerOutcome> apply_pre_launch(const SyncContext& ctx) const override;
    Result<HandlerOutcome> write_back_post_exit(const SyncContext& ctx) const override;
    Result<HandlerOutcome> detach(const SyncContext& ctx, model::DetachMode mode) const override;
    std::optional<SyncPreviewEntry> preview(const SyncContext& ctx) const override;
};

}  // namespace sync_packs::handlers
