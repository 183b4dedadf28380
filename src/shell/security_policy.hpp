#pragma once
// The content security policy of the pages served from the embedded assets: the configured
// directives plus a script-src of "'self'" and the asset set's script hashes. No nonce is
// added: a nonce makes browsers ignore 'unsafe-inline', which would block the pages' style
// attributes.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// The configured directives (without script-src), in the order they are written.
using CspPolicy = std::vector<CspDirective>;

// "name src src; name src ...; script-src 'self' <global hashes> <page hashes>"
std::string build_page_csp(const CspPolicy& policy, const std::vector<std::string_view>& global_script_hashes,
                           const std::vector<std::string_view>& page_script_hashes);

// Whether `url` is a remote address (http or https) that the policy's "frame-src" lets a page
// show in a frame: a source "https://host", "https://host:port", "https://*.domain" (every
// subdomain, not the domain itself) or a bare scheme "https:". Local schemes are not judged
// here; a missing "frame-src" allows no remote frame.
bool frame_source_allows(const CspPolicy& policy, std::string_view url);

}  // namespace shell
