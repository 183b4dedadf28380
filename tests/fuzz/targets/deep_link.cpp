// Links of the launcher's URL scheme as the program receives them on its command line.
#include "commands/deep_link_utils.hpp"
#include "fuzz_input.hpp"

TDX_FUZZ_TARGET(deep_link) {
    namespace dl = commands::deep_link_utils;
    auto link = dl::parse_link(tdx_fuzz::text(data, size));
    if (!link) return 0;
    (void)dl::loggable_link(*link);
    if (link->query) (void)dl::query_pairs(*link->query);
    return 0;
}
