#pragma once
// The command contract tool's table, filled by the source tdx_command_contract_scan generates
// (one add() per registered command) and written out as the JSON the UI's test bridges check
// every page call against (ui/src/test/commandContract.json).

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/arg_shape.hpp"
#include "commands/crash_fix_command.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/content/content_packs.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "tandel_ipc/messages.hpp"
#include "utils/mc_utils.hpp"

namespace tdx_contract {

class Table {
public:
    void command(std::string_view name, std::string_view handler);
    void note(std::string_view name, std::string_view text);
    // A key the handler reads: `required` (required<T>) or not (optional<T>), `conditional`
    // when read only on some paths, with the shape of T; `where` names the reader's file for errors.
    void arg(std::string_view name, std::string_view key, bool required, bool conditional,
             nlohmann::ordered_json shape, std::string_view where);

    // {"commands": {name: {"handler", "args": {key: {"required", "shape"}}, "note"?}},
    //  "unimplemented": [names of the command table without a handler]}
    nlohmann::ordered_json to_json() const;

private:
    nlohmann::ordered_json commands_ = nlohmann::ordered_json::object();
    std::map<std::string, std::string> where_;
};

// Every registered command's readers (the generated source).
void add_all(Table& t);

}  // namespace tdx_contract

// The types read by a codec of their own: the check passes their values as they are, and the
// contract names each.
namespace commands::arg_shape {
#define TDX_CONTRACT_CUSTOM(T, text)                     \
    template <>                                          \
    struct Custom<T> {                                   \
        static constexpr std::string_view name = text;   \
    }
TDX_CONTRACT_CUSTOM(commands::crash_fix_command::AppliedFix, "AppliedFix");
TDX_CONTRACT_CUSTOM(commands::crash_fix_command::CrashActionDto, "CrashActionDto");
TDX_CONTRACT_CUSTOM(integrations::tandel_packs::TandelModSourceDefinition, "TandelModSourceDefinition");
TDX_CONTRACT_CUSTOM(state::content_packs::PackInfo<state::content_packs::DataPackKind>, "DataPackInfo");
TDX_CONTRACT_CUSTOM(state::content_packs::PackInfo<state::content_packs::ResourcePackKind>, "ResourcePackInfo");
TDX_CONTRACT_CUSTOM(state::content_packs::PackInfo<state::content_packs::ShaderPackKind>, "ShaderPackInfo");
TDX_CONTRACT_CUSTOM(state::profile_state::ImageSource, "ImageSource");
TDX_CONTRACT_CUSTOM(state::profile_state::ModPackSource, "ModPackSource");
TDX_CONTRACT_CUSTOM(state::profile_state::ProfileSettings, "ProfileSettings");
TDX_CONTRACT_CUSTOM(sync_packs::model::SyncTargetKind, "SyncTargetKind");
TDX_CONTRACT_CUSTOM(sync_packs::model::VersionOverride, "VersionOverride");
TDX_CONTRACT_CUSTOM(tandel_ipc::ClipOverlay, "ClipOverlay");
TDX_CONTRACT_CUSTOM(utils::mc_utils::SkinSource, "SkinSource");
#undef TDX_CONTRACT_CUSTOM
}  // namespace commands::arg_shape
