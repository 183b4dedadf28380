// URLs and names from imported packs and fix records: the WHATWG-rule URL reader with the
// host checks, and the version and file-name rules of the import checks.
#include "fuzz_input.hpp"
#include "utils/import_safety.hpp"
#include "utils/import_safety_checks.hpp"

TDX_FUZZ_TARGET(import_url) {
    namespace is = utils::import_safety;
    const auto text = tdx_fuzz::text(data, size);
    if (auto url = is::parse_url(text)) {
        tdx_fuzz::require(!url->scheme.empty(), "a URL has a scheme");
        if (auto host = is::require_https(text))
            tdx_fuzz::require(*host == url->host && !host->empty(), "an https URL's host is the parsed host");
    }
    (void)is::require_host(text, is::modrinth_file_hosts(), "Modrinth");
    (void)is::check_content_file_name(text);
    if (is::is_version_like(text)) tdx_fuzz::require(is::check_pack_versions("1.20.1", std::string(text)).has_value(),
                                                     "a version-like loader version passes");
    if (auto safe = is::safe_relative_path(text)) {
        for (const auto& piece : *safe)
            tdx_fuzz::require(piece != ".." && piece != "." && piece != "/", "a safe relative path only descends");
    }
    return 0;
}
