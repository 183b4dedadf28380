#include "shell/security_policy.hpp"

namespace shell {

std::string build_page_csp(const CspPolicy& policy, const std::vector<std::string_view>& global_script_hashes,
                           const std::vector<std::string_view>& page_script_hashes) {
    std::string out;
    for (const auto& directive : policy) {
        if (directive.name == "script-src") continue;  // ours alone decides what scripts run
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    if (!out.empty()) out += "; ";
    out += "script-src 'self'";
    for (auto hash : global_script_hashes) {
        out += ' ';
        out += hash;
    }
    for (auto hash : page_script_hashes) {
        out += ' ';
        out += hash;
    }
    return out;
}

}  // namespace shell
