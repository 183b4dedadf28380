/*
 * Turns colon-separated library names into relative jar paths, compares files with SHA-1 lists,
 * and finds the tdx-forgeloader jar for a launch. resolve_forgeloader asks the service through
 * fetch_forgeloader_resolution and downloads the jar it names below libraries_dir. If the request
 * fails or the address is refused, find_local_forgeloader scans the folders already there. Both
 * must therefore build the same folder and file names.
 */
#include "base/debug_text.hpp"
#include "minecraft/downloads/forge_libraries_download_impl.hpp"

#include <sys/stat.h>

#include "utils/http_client.hpp"
#include "utils/json_record.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::downloads::forge_libraries_download {

namespace fs = std::filesystem;

namespace {
constexpr const char* kLog = ForgeFlavor::log_target;

// Whether a download address may be used for the loader jar: https, or http to a loopback host.
bool usable_download_url(std::string_view url) {
    // An address with no scheme is refused, and so is an http one with no host.
    const auto scheme = utils::http_client::url_scheme(url);
    if (!scheme) return false;
    if (*scheme == "https") return true;
    if (*scheme != "http") return false;
    const auto host = utils::http_client::url_host(url);
    return host && utils::http_client::is_loopback_host(*host);
}
}  // namespace

// Splits at ':' and joins the pieces again as folders: "org.ow2.asm:asm:9.5" with an empty suffix
// gives "org/ow2/asm/asm/9.5/asm-9.5.jar". Pieces after the third are not used. `relative` is
// filled only with Ok, so look at the status first.
LegacyPath legacy_relative_path(std::string_view name, std::string_view suffix) {
    std::vector<std::string_view> parts;
    // The last piece is pushed before the loop ends, so "a:b" gives two pieces and an empty name
    // gives one empty piece; both end as Invalid.
    for (std::size_t start = 0;;) {
        const auto c = name.find(':', start);
        parts.push_back(name.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
        if (c == std::string_view::npos) break;
        start = c + 1;
    }
    if (parts.size() < 3) return {LegacyPath::Status::Invalid, {}};
    const std::string_view group = parts[0], artifact = parts[1], version = parts[2];
    std::string group_path(group);
    std::replace(group_path.begin(), group_path.end(), '.', '/');
    // Each dotted piece of the group becomes a folder of its own, so each is checked by itself, on
    // `group`, where the dots are still in place.
    for (std::size_t start = 0;;) {
        const auto dot = group.find('.', start);
        if (!safe_paths::is_safe_component(group.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return {LegacyPath::Status::Unsafe, {}};
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const std::string file = fmt::format("{}-{}{}.jar", artifact, version, suffix);
    if (!safe_paths::is_safe_component(artifact) || !safe_paths::is_safe_component(version) ||
        !safe_paths::is_safe_component(file))
        return {LegacyPath::Status::Unsafe, {}};
    return {LegacyPath::Status::Ok, fmt::format("{}/{}/{}/{}", group_path, artifact, version, file)};
}

namespace detail {
// A file that cannot be hashed counts as no match, and so does an empty list. Callers test for an
// empty list first, because to them it means there is nothing to compare.
bool matches_checksums(const fs::path& file, const std::vector<std::string>& checksums) {
    auto sha1 = utils::hash_utils::calculate_sha1_from_file(file);
    if (!sha1) return false;
    for (const auto& c : checksums)
        if (utils::iequals_ascii(c, *sha1)) return true;
    return false;
}
}  // namespace detail

Result<ForgeloaderResolveResponse> fetch_forgeloader_resolution(std::string_view loader, std::string_view minecraft_version) {
    utils::http_client::Request request;
    request.url = fmt::format("{}/api/v1/assets/forgeloader?loader={}&mc={}", utils::Endpoints::get("maker_api"),
                              utils::http_client::form_urlencode(loader),
                              utils::http_client::form_urlencode(minecraft_version));
    auto response = utils::http_client::HttpClient::shared().send(request);
    if (!response)
        return Err(AppError::request(fmt::format("forgeloader resolve request failed: {}", response.error().message)));
    if (!response->is_success())
        return Err(AppError::other(fmt::format("forgeloader resolver returned {} for {} {}",
                                               utils::http_client::status_text(response->status), loader,
                                               minecraft_version)));
    auto body = response->text();
    if (!body) return Err(AppError::other(fmt::format("forgeloader resolver response parse failed: {}", body.error())));
    auto answer = jr::from_text<ForgeloaderResolveResponse>(*body);
    if (!answer)
        return Err(AppError::other(fmt::format("forgeloader resolver response parse failed: {}", answer.error().message())));
    return answer;
}

Result<fs::path> ForgeLibrariesDownload::resolve_forgeloader(std::string_view minecraft_version,
                                                              std::string_view loader) const {
    // The two arguments change places here. Both are string views, so the compiler would not
    // notice a mix-up.
    auto answer = fetch_forgeloader_resolution(loader, minecraft_version);
    // A refused address replaces the answer with an error, so it takes the same way to the cached
    // jar as a failed request.
    if (answer && !usable_download_url(answer->download_url))
        answer = Err(AppError::other(fmt::format("forgeloader resolver gave an unusable download address {}",
                                                 base::debug_quoted(answer->download_url))));
    if (!answer) {
        // With no cached jar the caller gets the service's error, not one about the cache.
        if (auto cached = find_local_forgeloader(minecraft_version, loader)) {
            LOG_INFO(kLog, "Forgeloader backend unreachable ({}); using cached {}", answer.error().message(),
                     base::debug_quoted(*cached));
            return *cached;
        }
        return Err(std::move(answer).error());
    }
    // The version comes from the service and becomes both a folder and part of a file name, so it
    // is checked before the path is built. This failure does not fall back to the cache.
    if (!safe_paths::is_safe_component(answer->artifact_version))
        return Err(AppError::other(
            fmt::format("Unsafe forgeloader artifact version {}", base::debug_quoted(answer->artifact_version))));
    // find_local_forgeloader rebuilds this layout from the folder name, so change both together.
    const fs::path target = libraries_dir / "org/tandel/tdx-forgeloader" / answer->artifact_version /
                            fmt::format("tdx-forgeloader-{}.jar", answer->artifact_version);
    utils::download_utils::DownloadConfig config;
    config.executable = true;
    if (auto r = utils::download_utils::DownloadUtils::download_file(answer->download_url, target, std::move(config)); !r)
        return Err(std::move(r).error());
    LOG_INFO(kLog, "Forgeloader {} → {}", answer->artifact_version, base::debug_quoted(target));
    return target;
}

std::optional<fs::path> ForgeLibrariesDownload::find_local_forgeloader(std::string_view minecraft_version,
                                                                        std::string_view loader) const {
    // The leading '+' pins the start of the loader: for loader 7.2.0 and game 1.20.1 the suffix is
    // "+7.2.0.1.20.1", which a folder ending in "+47.2.0.1.20.1" does not match.
    const std::string suffix = fmt::format("+{}.{}", loader, minecraft_version);
    std::error_code ec;
    fs::directory_iterator it(libraries_dir / "org/tandel/tdx-forgeloader", ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    // An error while listing ends the scan but keeps the best jar found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utils::utf8_lossy(it->path().filename().string());
        if (!name.ends_with(suffix)) continue;
        const fs::path candidate = it->path() / fmt::format("tdx-forgeloader-{}.jar", name);
        std::error_code e2;
        // A folder can exist without its jar; it is passed over rather than ending the search.
        if (!fs::is_regular_file(candidate, e2)) continue;
        const auto time = fs::last_write_time(candidate, e2);
        if (e2) continue;
        // best_time means nothing until best is set, hence the first test. On equal times the jar
        // met first stays, and directory order is unspecified.
        if (!best || time > best_time) {
            best = candidate;
            best_time = time;
        }
    }
    return best;
}

}  // namespace minecraft::downloads::forge_libraries_download

// The header declares this instantiation extern, so units that include only the header link
// against the members generated here.
template class minecraft::downloads::forge_libraries_download::LibrariesDownload<
    minecraft::downloads::forge_libraries_download::ForgeFlavor>;
