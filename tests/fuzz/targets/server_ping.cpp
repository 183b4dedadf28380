// A server's status answer: the VarInt framing of the packet, then the status JSON and the
// favicon address inside it.
#include "fuzz_input.hpp"
#include "utils/server_ping.hpp"

TDX_FUZZ_TARGET(server_ping) {
    namespace sp = utils::server_ping;
    std::size_t at = 0;
    const sp::modern::varint::ByteSource source = [&]() -> Result<std::optional<std::uint8_t>> {
        if (at == size) return std::optional<std::uint8_t>{};
        return std::optional<std::uint8_t>{data[at++]};
    };
    // Packet length, packet id, then the JSON text's length, as the exchange reads them.
    for (int i = 0; i < 3; ++i)
        if (!sp::modern::varint::read(source)) break;
    (void)sp::parse_status(tdx_fuzz::text(data + at, size - at));
    (void)sp::parse_url(tdx_fuzz::text(data, size));
    return 0;
}
