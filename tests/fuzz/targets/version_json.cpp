// The version JSON (the game's per-version document) and the version manifest that lists
// them, as the downloader reads both.
#include "fuzz_input.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "minecraft/dto/version_manifest.hpp"

TDX_FUZZ_TARGET(version_json) {
    const auto bytes = tdx_fuzz::text(data, size);
    (void)minecraft::dto::piston_meta_from_bytes(bytes);
    (void)minecraft::dto::version_manifest_from_bytes(bytes);
    return 0;
}
