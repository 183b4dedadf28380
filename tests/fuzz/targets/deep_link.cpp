// Links of the launcher's URL scheme as the program receives them on its command line.
#include "commands/deep_link_utils.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace dl = commands::deep_link_utils;
    auto link = dl::parse_link(tdx_fuzz::text(data, size));
    if (!link) return 0;
    (void)dl::loggable_link(*link);
    if (link->query) (void)dl::query_pairs(*link->query);
    return 0;
}
