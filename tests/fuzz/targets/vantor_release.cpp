// The companion client's release manifest and a release folder's key file, with the version
// rules that name the release folder.
#include "fuzz_input.hpp"
#include "minecraft/vantor/install.hpp"

TDX_FUZZ_TARGET(vantor_release) {
    namespace vi = minecraft::vantor::install;
    const auto text = tdx_fuzz::text(data, size);
    if (auto release = jr::from_text<vi::Release>(text)) {
        if (vi::valid_version(release->version)) {
            tdx_fuzz::require(release->version.find('/') == std::string::npos && release->version != "." &&
                                  release->version != "..",
                              "a valid release version is one plain folder name");
            (void)vi::version_numbers(release->version);
        }
        (void)release->platforms.find(vi::platform_key());
    }
    (void)jr::from_text<vi::Info>(text);
    (void)vi::valid_version(text);
    (void)vi::version_numbers(text);
    return 0;
}
