// Other launchers' key=value configuration files ("prismlauncher.cfg", "multimc.cfg",
// "instance.cfg"): the text decoded (UTF-8 as it is, anything else as Windows-1252), its lines
// read into the map and the typed reads the adapter makes of it.
#include "fuzz_input.hpp"
#include "state/launcher_import/cfg.hpp"
#include "utils/string_utils.hpp"
#include "utils/utf8_utils.hpp"

TDX_FUZZ_TARGET(launcher_cfg) {
    namespace li = state::launcher_import;
    const std::string decoded = li::decode_cfg_text(tdx_fuzz::text(data, size));
    tdx_fuzz::require(utils::is_valid_utf8(decoded), "a decoded configuration is UTF-8");
    tdx_fuzz::require(!decoded.starts_with("\xEF\xBB\xBF") || !utils::is_valid_utf8(tdx_fuzz::text(data, size)),
                      "byte-order marks are taken off UTF-8 text");
    const li::CfgFile cfg = li::parse_cfg(decoded);
    tdx_fuzz::require(cfg.size() <= li::kMaxCfgKeys, "at most 5,000 keys are kept");
    for (const char* key : {"name", "InstanceDir", "lastLaunchTime", "iconKey", "OverrideMemory", "MinMemAlloc",
                            "ManagedPackID", "ManagedPackType"}) {
        if (auto value = cfg.get(key)) tdx_fuzz::require(utils::trim_space(*value) == *value, "values are trimmed");
        if (auto value = cfg.get_non_empty(key)) tdx_fuzz::require(!value->empty(), "a non-empty value is not empty");
        (void)cfg.get_u32(key);
        (void)cfg.get_bool(key);
    }
    return 0;
}
