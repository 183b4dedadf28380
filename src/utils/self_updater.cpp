#include "utils/self_updater.hpp"

#include <sys/utsname.h>

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/http_client.hpp"

namespace utils::self_updater {
namespace {

using Json = nlohmann::json;

std::optional<std::string> optional_text(const Json& object, const char* key, std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        error = fmt::format("`{}` must be a string", key);
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool is_numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<unsigned long long> parse_number(std::string_view s) {
    // No leading zeros in a version core number.
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool valid_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        for (auto id : split(v.build, '.'))
            if (!valid_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major, v.minor = *minor, v.patch = *patch;
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        const bool nx = is_numeric(x), ny = is_numeric(y);
        if (nx && ny) {
            if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: longer is larger
            if (int c = cmp(x, y)) return c;
        } else if (nx != ny) {
            return nx ? -1 : 1;  // numeric identifiers sort first
        } else if (int c = cmp(x, y)) {
            return c;
        }
    }
    return cmp(a.pre.size(), b.pre.size());
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("the release manifest is not valid JSON"));
    if (!j.is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));
    Manifest m;
    auto version = j.find("version");
    if (version == j.end() || !version->is_string())
        return std::unexpected(std::string("the release manifest has no `version`"));
    m.version = version->get<std::string>();
    std::string error;
    m.notes = optional_text(j, "notes", error);
    if (error.empty()) m.release_date = optional_text(j, "release_date", error);
    if (!error.empty()) return std::unexpected("the release manifest is invalid: " + error);
    auto platforms = j.find("platforms");
    if (platforms == j.end() || !platforms->is_object())
        return std::unexpected(std::string("the release manifest has no `platforms`"));
    for (const auto& [name, entry] : platforms->items()) {
        auto url = entry.find("url");
        auto signature = entry.find("signature");
        if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
            !signature->is_string())
            return std::unexpected(fmt::format("the release manifest's platform `{}` needs `url` and `signature`", name));
        m.platforms[name] = PlatformPackage{url->get<std::string>(), signature->get<std::string>()};
    }
    return m;
}

std::string current_platform() {
    struct utsname u{};
    std::string arch = uname(&u) == 0 ? u.machine : "unknown";
    if (arch == "arm64") arch = "aarch64";
    return "linux-" + arch;
}

UpdaterBuilder::UpdaterBuilder(std::string current_version) : current_version_(std::move(current_version)) {}

std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
    for (const auto& url : urls)
        if (http_client::url_scheme(url).value_or("") != "https")
            return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    endpoints_ = std::move(urls);
    return {};
}

UpdaterBuilder& UpdaterBuilder::connect_timeout(std::chrono::milliseconds timeout) {
    connect_timeout_ = timeout;
    return *this;
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
    if (endpoints_.empty()) return std::unexpected(std::string("no updater endpoint is configured"));
    if (!SemVer::parse(current_version_))
        return std::unexpected(fmt::format("the running version `{}` is not a semantic version", current_version_));
    Updater u;
    u.current_version_ = current_version_;
    u.endpoint_ = endpoints_.front();
    u.connect_timeout_ = connect_timeout_;
    return u;
}

CheckOutcome Updater::check(std::chrono::milliseconds limit) const {
    http_client::Request request;
    request.url = endpoint_;
    request.headers = {{"Accept", "application/json"}};
    request.time_limit = limit;
    request.connect_timeout = connect_timeout_;
    request.https_only = true;
    const auto started = std::chrono::steady_clock::now();
    auto response = http_client::HttpClient::shared().send(request);
    const bool out_of_time = std::chrono::steady_clock::now() - started >= limit;
    if (!response) {
        if (out_of_time) return TimedOut{};
        return response.error().message;
    }
    auto body = response->text();
    if (!body) return out_of_time ? CheckOutcome(TimedOut{}) : CheckOutcome(body.error());
    if (!response->is_success())
        return fmt::format("the update server answered {}", http_client::status_text(response->status));
    auto manifest = parse_manifest(*body);
    if (!manifest) return manifest.error();
    const auto remote = SemVer::parse(manifest->version);
    if (!remote) return fmt::format("the release manifest's version `{}` is not a semantic version", manifest->version);
    const auto current = SemVer::parse(current_version_);
    if (!current || compare(*remote, *current) <= 0) return NoUpdate{};
    const std::string platform = current_platform();
    auto package = manifest->platforms.find(platform);
    if (package == manifest->platforms.end())
        return fmt::format("the release manifest has no package for the platform `{}`", platform);
    return Update{current_version_,          manifest->version,       manifest->release_date, manifest->notes,
                  package->second.url, package->second.signature};
}

}  // namespace utils::self_updater
