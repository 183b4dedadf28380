// NBT documents (level.dat, servers.dat): read, and what reads is written and read again.
#include "fuzz_input.hpp"
#include "utils/nbt.hpp"

TDX_FUZZ_TARGET(nbt) {
    auto document = utils::nbt::read(std::span<const std::uint8_t>(data, size));
    if (!document) return 0;
    auto bytes = utils::nbt::write(*document);
    if (bytes) tdx_fuzz::require(utils::nbt::read(*bytes).has_value(), "a written NBT document reads again");
    return 0;
}
