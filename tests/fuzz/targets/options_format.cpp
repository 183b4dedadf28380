// A key-value option file ("options.txt", or any file a pack merges): the first byte picks the
// separator (":" or "="), the rest up to the first NUL is the file, what follows it the copy
// merged in. The parse keeps every line; the values merged in are the copy's, its local key
// stays as it was; what is written reads back into the same pairs.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "sync/options_format.hpp"

TDX_FUZZ_TARGET(options_format) {
    using sync_packs::options_format::OptionsDocument;
    const std::string_view input = tdx_fuzz::text(data, size);
    const char separator = !input.empty() && (input.front() & 1) ? '=' : ':';
    const std::string_view body = input.empty() ? input : input.substr(1);
    const auto nul = body.find('\0');
    const std::string_view file = body.substr(0, nul);
    const std::string_view copy = nul == std::string_view::npos ? std::string_view() : body.substr(nul + 1);
    const bool plain = file.find('\r') == std::string_view::npos && copy.find('\r') == std::string_view::npos;

    OptionsDocument doc = OptionsDocument::parse(file, separator);
    if (plain && file != "\n") tdx_fuzz::require(doc.render() == file, "a file without carriage returns renders as it was");

    const OptionsDocument source = OptionsDocument::parse(copy, separator);
    const std::vector<std::string> local{"resourcePacks"};
    const auto local_before = [&] {
        for (const auto& [k, v] : doc.pairs())
            if (k == local.front()) return std::optional<std::string>(v);
        return std::optional<std::string>();
    }();
    (void)doc.apply(source, local);

    std::map<std::string, std::string> wanted;
    for (const auto& [k, v] : source.pairs())
        if (k != local.front()) wanted.insert_or_assign(k, v);
    std::map<std::string, std::string> first;
    for (const auto& [k, v] : doc.pairs()) first.try_emplace(k, v);
    for (const auto& [k, v] : wanted) tdx_fuzz::require(first.count(k) && first[k] == v, "a merged key holds the copy's last value");
    const auto local_after = first.count(local.front()) ? std::optional(first[local.front()]) : std::optional<std::string>();
    tdx_fuzz::require(local_after == local_before, "a local key is never merged");

    if (plain)
        tdx_fuzz::require(OptionsDocument::parse(doc.render(), separator).pairs() == doc.pairs(),
                          "a merged file reads back into the same pairs");
    return 0;
}
