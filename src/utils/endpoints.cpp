/*
 * Holds a process-wide table from service names to base addresses, filled from compile-time
 * defaults and replaceable while the program runs. Lookups copy a value out under a shared lock,
 * so a replacement is seen by later lookups but not by strings already handed out. The set of
 * names is fixed by the defaults: replacements change values alone. An unknown name aborts the
 * process when code passes it, but comes back as an error when it stands in an override file. Such
 * a file is checked whole before the table is touched.
 */
#include "utils/endpoints.hpp"

#include <atomic>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "deployment_values.hpp"

namespace utils {

namespace {

// The root of the product's service API: the launcher API's base without its last segment
// "launcher" (the store lies there, and no environment variable moves it).
constexpr std::string_view kLauncherSegment = "/launcher";
constexpr std::string_view product_api_root() {
    return deployment::kLauncherApi.substr(0, deployment::kLauncherApi.size() - kLauncherSegment.size());
}
// Stops the build when the suffix is missing, since the length-based cut above would otherwise
// drop nine characters of something else.
static_assert(deployment::kLauncherApi.ends_with(kLauncherSegment),
              "TDX_RIVEDOVUZOD_LAUNCHER_API must end with /launcher: the store lies at its parent");

// name -> real base address. One line per service, sorted by name. The maker's and the
// product's addresses and the Microsoft client id are deployment values set when the program
// is built (README "Deploying").
constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
    {"adoptium_api", "https://api.adoptium.net"},
    {"curseforge_api", "https://api.curseforge.com"},
    {"curseforge_web", "https://www.curseforge.com"},
    {"fabric_maven", "https://maven.fabricmc.net"},
    {"fabric_meta", "https://meta.fabricmc.net"},
    // The start page's featured server: a Minecraft server address (host, or host:port).
    {"featured_server", kFeaturedServerDefault},
    {"forge_maven", "https://maven.minecraftforge.net"},
    {"github_raw", "https://raw.githubusercontent.com"},
    {"github_web", "https://github.com"},
    {"gitlab_web", "https://gitlab.com"},
    {"graalvm_download", "https://download.oracle.com"},
    {"maker_api", deployment::kMakerApi},
    {"maker_api_staging", "https://api-staging.rivedovuzod.net"},
    {"maker_cdn", "https://cdn.rivedovuzod.net"},
    {"maker_assets", "https://assets.rivedovuzod.net"},
    {"maker_chat", deployment::kMakerChat},
    {"maker_crashlog", "https://crashlog.rivedovuzod.net"},
    {"maker_crashlog_staging", "https://crashlog-staging.rivedovuzod.net"},
    {"maker_web", deployment::kMakerWeb},
    {"maven_central", "https://repo1.maven.org"},
    {"mclogs_api", "https://api.mclo.gs"},
    {"microsoft_client_id", deployment::kMicrosoftClientId},
    {"microsoft_login", "https://login.microsoftonline.com"},
    {"minecraft_relying_party", "rp://api.minecraftservices.com/"},
    {"minecraft_services", "https://api.minecraftservices.com"},
    {"modrinth_api", "https://api.modrinth.com"},
    {"modrinth_cdn", "https://cdn.modrinth.com"},
    {"modrinth_web", "https://modrinth.com"},
    {"mojang_api", "https://api.mojang.com"},
    {"mojang_libraries", "https://libraries.minecraft.net"},
    {"mojang_meta", "https://piston-meta.mojang.com"},
    {"mojang_resources", "https://resources.download.minecraft.net"},
    {"mojang_session", "https://sessionserver.mojang.com"},
    {"neoforge_maven", "https://maven.neoforged.net"},
    {"quilt_maven", "https://maven.quiltmc.org"},
    {"quilt_meta", "https://meta.quiltmc.org"},
    {"rivedovuzod_launcher_api", deployment::kLauncherApi},
    {"store_base", product_api_root()},
    {"tandel_api", deployment::kTandelApi},
    {"twitch_client_id", "q7m2x9k4v1p8z3w6r5t0y2u4s6e8n1"},
    {"twitch_id", "https://id.twitch.tv"},
    {"xbox_relying_party", "http://auth.xboxlive.com"},
    {"xbox_site_name", "user.auth.xboxlive.com"},
    {"xbox_user_auth", "https://user.auth.xboxlive.com"},
    {"xbox_xsts_auth", "https://xsts.auth.xboxlive.com"},
    {"zulu_api", "https://api.azul.com"},
};

// The mutex guards the entries. The transparent comparator std::less<> lets a lookup use a
// string_view without building a string first.
struct Table {
    std::shared_mutex mu;
    std::map<std::string, std::string, std::less<>> entries;
    Table() { fill(); }
    // Takes no lock itself: the constructor runs before the table is shared, and a later caller
    // must hold the mutex exclusively, because the map is empty for a moment.
    void fill() {
        entries.clear();
        for (auto [name, value] : kDefaults) entries.emplace(std::string(name), std::string(value));
    }
};

// Built on first use, which the language makes safe across threads and which also works for a call
// made during static initialization.
Table& table() {
    static Table t;
    return t;
}

// Being noreturn, it lets callers use their iterator right after the check. The precision argument
// is needed because a string_view need not end in NUL.
[[noreturn]] void unknown_endpoint(std::string_view name) {
    std::fprintf(stderr, "fatal: unknown endpoint name \"%.*s\" (add it to the table in utils/endpoints.cpp)\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

std::string trim_slashes(std::string value) {
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

// A Minecraft server address as the featured server's entry holds one: a host, or host:port,
// without a scheme, path or blanks.
bool is_server_address(std::string_view v) {
    return !v.empty() && v.find("://") == std::string_view::npos && v.find_first_of("/ \t\r\n") == std::string_view::npos;
}

bool is_http_address(std::string_view v) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (v.size() > scheme.size() && v.substr(0, scheme.size()) == scheme) {
            auto host = v.substr(scheme.size());
            return !host.empty() && host.front() != '/' && host.find_first_of(" \t\r\n") == std::string_view::npos;
        }
    }
    return false;
}

// Joins the names for the error about an unknown one, so whoever wrote the override file sees the
// valid choices.
std::string known_names() {
    std::string out;
    for (auto [name, value] : kDefaults) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace

std::string Endpoints::get(std::string_view name) {
    auto& t = table();
    std::shared_lock lock(t.mu);
    auto it = t.entries.find(name);
    if (it == t.entries.end()) unknown_endpoint(name);
    // Copied while the lock is still held; a reference could change under the caller once another
    // thread replaces the entry.
    return it->second;
}

// Overwrites an existing entry and never adds one. The value's form is not checked here, unlike in
// the override file; only trailing slashes are removed.
void Endpoints::set(std::string_view name, std::string value) {
    auto& t = table();
    std::unique_lock lock(t.mu);
    auto it = t.entries.find(name);
    if (it == t.entries.end()) unknown_endpoint(name);
    it->second = trim_slashes(std::move(value));
}

void Endpoints::reset() {
    auto& t = table();
    // Held across the whole refill, so no reader finds the map cleared and aborts on a valid name.
    std::unique_lock lock(t.mu);
    t.fill();
}

// Needs no lock, because it reads the constant defaults, whose names replacements cannot change.
std::vector<std::string> Endpoints::names() {
    std::vector<std::string> out;
    for (auto [name, value] : kDefaults) out.emplace_back(name);
    return out;
}

Result<void> Endpoints::load_override_file(const std::filesystem::path& path) {
    const std::string where = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err(AppError::config(fmt::format("Cannot read endpoint overrides file {}", base::debug_quoted(path))));
    std::stringstream buf;
    buf << in.rdbuf();

    // With exceptions turned off, malformed text, an empty file included, yields a discarded value
    // that the next check turns into an error. An empty object passes and changes nothing.
    nlohmann::json doc = nlohmann::json::parse(buf.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return Err(AppError::config(fmt::format(
            "Endpoint overrides file {} must hold one JSON object of endpoint names to addresses", base::debug_quoted(path))));

    // Collected first and applied after the loop, so an error at the third entry leaves the first
    // two unapplied as well.
    std::vector<std::pair<std::string, std::string>> updates;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& name = it.key();
        if (std::none_of(std::begin(kDefaults), std::end(kDefaults), [&](const auto& d) { return d.first == name; }))
            return Err(AppError::config(fmt::format("Unknown endpoint name {} in {} (known: {})", base::debug_quoted(name),
                                                    base::debug_quoted(path), known_names())));
        // This entry has a check of its own because a server address has no scheme and would fail
        // the http test.
        if (name == "featured_server") {
            if (!it.value().is_string() || !is_server_address(it.value().get_ref<const std::string&>()))
                return Err(AppError::config(fmt::format("Endpoint {} in {} must be a server address (host or host:port), got {}",
                                                        base::debug_quoted(name), base::debug_quoted(path), it.value().dump())));
        } else if (!it.value().is_string() || !is_http_address(it.value().get_ref<const std::string&>())) {
            return Err(AppError::config(fmt::format("Endpoint {} in {} must be an http:// or https:// address, got {}",
                                                    base::debug_quoted(name), base::debug_quoted(path), it.value().dump())));
        }
        updates.emplace_back(name, trim_slashes(it.value().get<std::string>()));
    }

    auto& t = table();
    // Taken only now, so reading and parsing the file block no lookup; one hold covers all
    // updates, and readers see either none or all of them.
    std::unique_lock lock(t.mu);
    for (auto& [name, value] : updates) t.entries[name] = std::move(value);
    return {};
}

bool Endpoints::microsoft_sign_in_configured() {
    return get("microsoft_client_id") != deployment::kPlaceholderMicrosoftClientId;
}

std::optional<std::string> Endpoints::origin(std::string_view name) {
    const std::string address = get(name);
    const auto scheme = address.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const auto path = address.find('/', scheme + 3);
    return address.substr(0, path);
}

Result<void> Endpoints::load_override_from_env() {
    const char* file = std::getenv(kOverrideVariable);
    // An unset or empty variable counts as success, but one naming a file that cannot be read is
    // an error.
    if (!file || !*file) return {};
    return load_override_file(file);
}

namespace {
// Off until switched on, and atomic because it is read and written without the table's lock;
// resetting the table leaves it as it is.
std::atomic<bool> g_loopback_fetches{false};
}  // namespace

void Endpoints::set_loopback_fetches_allowed(bool allowed) { g_loopback_fetches = allowed; }
bool Endpoints::loopback_fetches_allowed() { return g_loopback_fetches.load(); }

}  // namespace utils
