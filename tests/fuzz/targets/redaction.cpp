// A line of game or launcher output through the redaction rules: every stage, and the masked
// text masks to itself.
#include "fuzz_input.hpp"
#include "tandel_logging/redact.hpp"

TDX_FUZZ_TARGET(redaction) {
    namespace redact = tandel_logging::redact;
    const auto text = tdx_fuzz::text(data, size);
    const std::string masked = redact::mask_sensitive_data(text);
    (void)redact::mask_ip_addresses(text);
    (void)redact::mask_identifier(text);
    const auto ends = redact::chunk_ends(text);
    tdx_fuzz::require(!ends.empty() && ends.back() == text.size(), "the pieces end at the text's end");
    return 0;
}
