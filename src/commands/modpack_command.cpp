/*
 * Installs a modpack from Modrinth or CurseForge for the command line and then starts the
 * resulting profile. The raw options are first turned into a checked argument struct, which
 * install_and_launch hands to one of two installers depending on the source. Each installer looks
 * up the candidate versions or files, chooses one, prints what it chose and passes it to the
 * importer, which answers with the new profile's id. Failures travel up as plain text, while
 * printing and launching go through the ops struct so that a caller can replace both.
 */
#include "commands/modpack_command.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "commands/curseforge_modpack.hpp"
#include "commands/mrpack_import.hpp"
#include "commands/profile_launch_command.hpp"
#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/http_client.hpp"
#include "utils/json_record_lenient.hpp"
#include "utils/text_case.hpp"

namespace commands::modpack_command {

namespace {

namespace cf = integrations::curseforge;
namespace mrapi = integrations::modrinth;
namespace hc = utils::http_client;

constexpr std::uint32_t kModpackClassId = 4471;

// An option that is absent and one that holds something other than text look the same to the
// caller: both give none. An empty string is still a value.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Puts the slash before every part but the first, so {"1.20", "1.20.1"} becomes "1.20/1.20.1" and
// an empty list becomes an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

std::string command_error_debug(AppError e) { return CommandError::from(std::move(e)).debug(); }

// An empty text counts as blank, because all_of holds on an empty range. The range from \t to \r
// also takes in line feed, vertical tab and form feed.
bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The first listed modpack whose slug equals `slug` (ASCII case ignored); none when there is none.
Result<std::optional<std::uint32_t>> find_project_by_slug(const std::string& slug, std::uint32_t class_id) {
    // The slug is lower-cased and then form-encoded, so characters such as & or = in the user's
    // text cannot add parameters to the query.
    const std::string url = fmt::format("{}/mods/search?gameId={}&classId={}&slug={}", cf::api_base(),
                                        cf::kMinecraftGameId, class_id, hc::form_urlencode(utils::to_lowercase(slug)));
    hc::Request request;
    request.url = url;
    request.headers = {{"x-api-key", cf::api_key()}};
    auto response = hc::HttpClient::shared().send(request);
    if (!response) return Err(AppError::other(fmt::format("CurseForge slug lookup failed: {}", response.error().message)));
    // A response can arrive with a body that could not be read to its end; this is checked before
    // parsing so the message gives the real cause.
    if (response->body_error)
        return Err(AppError::other(fmt::format("CurseForge slug lookup unreadable: {}", *response->body_error)));
    auto answer = jr::from_text<cf::CurseForgeSearchResponse>(response->body);
    if (!answer)
        return Err(AppError::other(fmt::format("CurseForge slug lookup unreadable: {}", jr::reader_message(answer.error()))));
    // The answer is compared again here instead of taking its first entry. Finding no match is a
    // success holding none, which lets the caller tell an unknown slug from a failed lookup.
    for (const auto& project : answer->data)
        if (utils::iequals_ascii(project.slug, slug)) return std::optional<std::uint32_t>(project.id);
    return std::optional<std::uint32_t>();
}

std::expected<base::Uuid, std::string> install_from_modrinth(const ModpackArgs& a, const ModpackOps& ops) {
    // A filter the user left out stays none and is passed on that way, rather than as an empty
    // list.
    std::optional<std::vector<std::string>> loaders, games;
    if (a.loader) loaders = std::vector<std::string>{*a.loader};
    if (a.mc) games = std::vector<std::string>{*a.mc};
    const auto state = state::State::get();
    auto versions = state->content_cache_manager->get_modrinth_project_versions(
        a.id, loaders, games, state::CacheBehaviour::StaleWhileRevalidate);
    if (!versions)
        return std::unexpected(fmt::format("version lookup for '{}' failed: {}", a.id, command_error_debug(versions.error())));
    // Points into the list held by versions, which therefore has to stay alive and unchanged until
    // the request below is filled.
    const mrapi::ModrinthVersion* chosen = nullptr;
    // The wanted version may be given by id or by version number, and the first match wins. The
    // list was already requested with the loader and game filters, so a version they exclude is
    // reported as not found.
    if (a.pack_version) {
        for (const auto& v : *versions)
            if (v.id == *a.pack_version || v.version_number == *a.pack_version) {
                chosen = &v;
                break;
            }
        if (!chosen) return std::unexpected(fmt::format("version '{}' not found for '{}'", *a.pack_version, a.id));
    } else {
        // The help promises the newest release: betas and alphas are passed over.
        for (const auto& v : *versions)
            if (v.version_type == mrapi::ModrinthVersionType::Release) {
                chosen = &v;
                break;
            }
        if (!chosen) return std::unexpected(fmt::format("no matching version for '{}'", a.id));
    }
    // Must come before the choice of file: front() below is undefined on an empty list.
    if (chosen->files.empty()) return std::unexpected(fmt::format("version '{}' has no files", chosen->version_number));
    // The file marked primary is preferred; when none is marked, the first one listed is
    // installed.
    const auto primary = std::find_if(chosen->files.begin(), chosen->files.end(), [](const auto& f) { return f.primary; });
    const mrapi::ModrinthFile& file = primary != chosen->files.end() ? *primary : chosen->files.front();
    ops.print_line(fmt::format("[modpack] installing {} ({}, {}) for MC {}", file.filename, chosen->version_number,
                               mrapi::debug_name(chosen->version_type), joined(chosen->game_versions)));
    mrpack_import::ModrinthPackDownload request;
    request.project_id = chosen->project_id;
    request.version_id = chosen->id;
    request.file_name = file.filename;
    request.download_url = file.url;
    request.file_size = file.size;
    auto id = mrpack_import::download_and_install_modrinth_modpack(request);
    if (!id) return std::unexpected("install failed: " + command_error_debug(id.error()));
    return *id;
}

std::expected<base::Uuid, std::string> install_from_curseforge(const ModpackArgs& a, const ModpackOps& ops) {
    const auto project = resolve_curseforge_project(a.id);
    // The resolver's message already names the id and the cause, so it is passed on without a
    // prefix.
    if (!project) return std::unexpected(project.error());
    cf::ModFilesQuery query;
    query.game_version = a.mc;
    query.page_size = 50;
    auto files = cf::get_mod_files(*project, query);
    if (!files) return std::unexpected(fmt::format("file lookup for '{}' failed: {}", a.id, files.error().debug()));
    const cf::CurseForgeFile* chosen = nullptr;
    if (a.pack_version) {
        // Matches the file id written in decimal or the exact display name, case included; the
        // first match wins.
        for (const auto& f : files->data)
            if (std::to_string(f.id) == *a.pack_version || f.displayName == *a.pack_version) {
                chosen = &f;
                break;
            }
        if (!chosen) return std::unexpected(fmt::format("version '{}' not found for '{}'", *a.pack_version, a.id));
    } else {
        // Compares dates over the whole list, so the result does not depend on the order of the
        // answer, unlike the Modrinth branch, which takes the first release it meets.
        for (const auto& f : files->data)
            if (!chosen || f.fileDate >= chosen->fileDate) chosen = &f;  // a later file wins a tie
        if (!chosen) return std::unexpected(fmt::format("no files for '{}'", a.id));
    }
    // Checked before anything is printed or downloaded, so a file without an address ends with a
    // clear reason instead of a failed download.
    if (is_blank(chosen->downloadUrl))
        return std::unexpected(fmt::format("'{}' does not allow third-party downloads", chosen->fileName));
    ops.print_line(fmt::format("[modpack] installing {} ({}) for MC {}", chosen->fileName, chosen->id,
                               joined(chosen->gameVersions)));
    auto id = curseforge_modpack::download_and_install_curseforge_modpack(*project, chosen->id, chosen->fileName,
                                                                          chosen->downloadUrl, std::nullopt, std::nullopt);
    if (!id) return std::unexpected("install failed: " + id.error().debug());
    return *id;
}

}  // namespace

// The source is compared without regard to case and has short forms, so "CF" selects CurseForge;
// left out, it stays Modrinth. The loader check has to follow the parsing of both options, since
// it depends on the pair.
std::expected<ModpackArgs, std::string> ModpackArgs::from_matches(const nlohmann::json& args) {
    ModpackArgs out;
    auto id = text_arg(args, "id");
    if (!id) return std::unexpected(std::string("--id is required"));
    out.id = std::move(*id);
    if (auto source = text_arg(args, "source")) {
        const std::string lower = utils::to_lowercase(*source);
        if (lower == "modrinth" || lower == "mr") out.source = ModpackSource::Modrinth;
        else if (lower == "curseforge" || lower == "cf") out.source = ModpackSource::CurseForge;
        else return std::unexpected(fmt::format("unknown source '{}' (modrinth or curseforge)", lower));
    }
    out.pack_version = text_arg(args, "pack-version");
    out.mc = text_arg(args, "mc");
    out.loader = text_arg(args, "loader");
    // A boolean is taken as it is, so an explicit false still launches; any other value, even
    // null, counts as the flag being set.
    if (const auto it = args.find("no-launch"); it != args.end()) out.no_launch = it->is_boolean() ? it->get<bool>() : true;
    // CurseForge's file list is not filtered by loader: the option would be silently ignored.
    if (out.source == ModpackSource::CurseForge && out.loader)
        return std::unexpected(std::string("--loader is not supported with the curseforge source"));
    return out;
}

// Each line is flushed at once, so it shows up promptly even when standard output is a pipe or a
// file and would otherwise be buffered.
ModpackOps default_modpack_ops() {
    ModpackOps ops;
    ops.print_line = [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
    ops.launch = [](const std::string& ref) {
        return profile_command::launch_profile_with_overrides(ref, {}, std::nullopt, std::nullopt, {}, std::nullopt, {});
    };
    return ops;
}

std::expected<std::uint32_t, std::string> resolve_curseforge_project(const std::string& id) {
    // The length limit keeps stoull from overflowing, as ten digits always fit in 64 bits.
    // "4294967295" is returned as an id, while "4294967296" passes the digit test but not the
    // range test and is looked up as a slug.
    if (!id.empty() && id.size() <= 10 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned long long value = std::stoull(id);
        if (value <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(value);
    }
    auto found = find_project_by_slug(id, kModpackClassId);
    if (!found) return std::unexpected(fmt::format("slug lookup for '{}' failed: {}", id, found.error().debug()));
    if (!*found) return std::unexpected(fmt::format("no CurseForge modpack with slug '{}'", id));
    return **found;
}

std::expected<base::Uuid, std::string> install_and_launch(const ModpackArgs& args) {
    return install_and_launch(args, default_modpack_ops());
}

// A failed installation returns before any launch. When only the launch fails, the caller gets an
// error although the profile has been installed; nothing here removes it.
std::expected<base::Uuid, std::string> install_and_launch(const ModpackArgs& args, const ModpackOps& ops) {
    auto id = args.source == ModpackSource::Modrinth ? install_from_modrinth(args, ops) : install_from_curseforge(args, ops);
    if (!id) return id;
    if (args.no_launch) {
        ops.print_line("[modpack] installed, not launching (--no-launch)");
        return id;
    }
    ops.print_line("[modpack] launching " + id->to_string());
    if (auto launched = ops.launch(id->to_string()); !launched)
        return std::unexpected("launch failed: " + command_error_debug(launched.error()));
    return id;
}

}  // namespace commands::modpack_command
