#pragma once
// Where the pages of app windows come from: the embedded table under the app scheme, or, in a
// development build that names one, the UI's development server on this machine. Pages of that
// one origin are app pages (the bridge, the navigation rule, the asset scheme's CORS); every
// other address is a remote page.

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "shell/app_context.hpp"

namespace shell {

// The origin "http://127.0.0.1:<port>" of a development server's address, written so or with a
// trailing "/". Anything else is refused with the reason: only a server on this machine's
// loopback may serve pages that get the bridge.
Result<std::string> dev_server_origin(std::string_view address);

// The origin app pages have under `config`: the development server's when it names one, else
// the app scheme's.
std::string app_origin(const AppConfig& config);

// Whether `uri` is on `origin`: the origin itself or an address below it ("<origin>/...").
bool on_origin(std::string_view uri, std::string_view origin);

// The address of the app page `page` ("index.html", "/updater.html?x=1") on `origin`.
std::string page_url(std::string_view origin, std::string_view page);

}  // namespace shell
