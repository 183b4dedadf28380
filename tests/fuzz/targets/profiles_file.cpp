// The profiles file of earlier versions, read as the import reads it: an array whose elements
// are read one by one, an element that does not read being set aside.
#include <vector>

#include "fuzz_input.hpp"
#include "state/profiles/profile_state.hpp"

TDX_FUZZ_TARGET(profiles_file) {
    auto elements = jr::from_text<std::vector<nlohmann::json>>(tdx_fuzz::text(data, size));
    if (!elements) return 0;
    for (const auto& element : *elements) {
        auto profile = jr::from_value<state::profile_state::Profile>(jr::Json(element));
        if (profile) (void)state::profile_state::content_hash(*profile);
    }
    return 0;
}
