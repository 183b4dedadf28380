// The settings file, read as the launcher reads it at start.
#include "fuzz_input.hpp"
#include "state/config_state.hpp"
#include "utils/utf8_utils.hpp"

TDX_FUZZ_TARGET(settings) {
    const auto text = tdx_fuzz::text(data, size);
    if (!utils::is_valid_utf8(text)) return 0;
    if (auto config = jr::from_text<state::LauncherConfig>(text)) (void)state::config_to_text(*config, true);
    return 0;
}
