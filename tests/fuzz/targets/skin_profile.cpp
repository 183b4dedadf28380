// A public game profile from the session service: its "textures" property, base64 JSON that
// names the skin's address and arm model. The bytes go in as the whole profile, and once more
// as the decoded property of a profile around them.
#include "fuzz_input.hpp"
#include "utils/hash_utils.hpp"
#include "utils/mc_utils.hpp"

TDX_FUZZ_TARGET(skin_profile) {
    const auto text = tdx_fuzz::text(data, size);
    (void)utils::mc_utils::extract_skin_info_from_profile(text);
    const std::string wrapped = R"({"id":"0","name":"p","properties":[{"name":"textures","value":")" +
                                utils::hash_utils::base64_encode(text) + "\"}]}";
    if (auto skin = utils::mc_utils::extract_skin_info_from_profile(wrapped))
        tdx_fuzz::require(skin->name == "p", "the skin carries the profile's name");
    (void)utils::mc_utils::normalize_uuid(text);
    return 0;
}
