/*
 * Turns the JSON text of one profile into a Profile record cut down to what an import may carry,
 * together with a report of what was dropped or reset. parse_untrusted_profile drives the work: it
 * parses, rebuilds the settings, tests the mods one by one, then clears the machine-bound fields
 * and tidies the host list. One ImportSecurityReport goes by reference through these steps and
 * collects their findings. A bad mod is left out and named in the report, while text that does not
 * parse fails the whole call.
 */
#include "state/profiles/profile_screening.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "tandel_logging/log.hpp"
#include "utils/json_record.hpp"

namespace state::profile_screening {

namespace {

namespace ps = profile_state;
namespace is = utils::import_safety;
constexpr std::string_view kTarget = "utils::import_safety";

// Tab to carriage return is one unbroken ASCII run (9 to 13), so the range also takes line feed,
// vertical tab and form feed. Empty text counts as blank, because all_of is true for an empty
// range.
bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool is_maven_piece_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '_';
}

// Walks the pieces between colons: "org.x:lib:1.0" gives "org.x" (next pos 6), "lib" (next pos 10)
// and "1.0", where no colon is left and the answer is true. "a::1" and a trailing colon as in
// "a:b:" both yield an empty piece and fail, as does empty text.
bool maven_coordinates_ok(std::string_view coordinates) {
    for (std::size_t pos = 0;;) {
        const auto colon = coordinates.find(':', pos);
        const std::string_view piece =
            coordinates.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_maven_piece_char)) return false;
        if (colon == std::string_view::npos) return true;
        pos = colon + 1;
    }
}

// The first problem of one mod, none when it is kept; counts and hosts go into the report.
std::optional<std::string> screen_mod(const ps::Mod& mod, ImportSecurityReport& report) {
    const ps::ModSource& source = mod.source;
    // File names are tested before the download address, and the report is written only after the
    // last test that can reject the mod. A rejected mod therefore adds neither a host nor a count.
    // Keep that order when adding a source kind.
    std::optional<std::string> named_file;
    if (auto* l = std::get_if<ps::ModSource::Local>(&source.value)) named_file = l->file_name;
    else if (auto* u = std::get_if<ps::ModSource::Url>(&source.value)) named_file = u->file_name;
    else if (auto* m = std::get_if<ps::ModSource::Modrinth>(&source.value)) named_file = m->file_name;
    else if (auto* c = std::get_if<ps::ModSource::CurseForge>(&source.value)) named_file = c->file_name;
    if (named_file)
        if (auto problem = is::check_content_file_name(*named_file)) return problem;
    if (mod.file_name_override)
        if (auto problem = is::check_content_file_name(*mod.file_name_override)) return problem;

    if (auto* u = std::get_if<ps::ModSource::Url>(&source.value)) {
        auto host = is::require_https(u->url);
        if (!host) return host.error();
        // A plain URL source counts as unverified in every case; the Modrinth and CurseForge
        // branches below count a mod only when its SHA-1 is missing, and still keep it.
        ++report.unverifiedModCount;
        report.thirdPartyDownloadHosts.push_back(*host);
    } else if (auto* m = std::get_if<ps::ModSource::Maven>(&source.value)) {
        if (!maven_coordinates_ok(m->coordinates))
            return fmt::format("Maven coordinates '{}' are malformed", m->coordinates);
        if (m->repository_url) {
            auto host = is::require_https(*m->repository_url);
            if (!host) return host.error();
            report.thirdPartyDownloadHosts.push_back(*host);
        }
    } else if (auto* r = std::get_if<ps::ModSource::Modrinth>(&source.value)) {
        if (auto problem = is::require_host(r->download_url, is::modrinth_file_hosts(), "Modrinth")) return problem;
        if (!r->file_hash_sha1) ++report.unverifiedModCount;
    } else if (auto* c = std::get_if<ps::ModSource::CurseForge>(&source.value)) {
        if (auto problem = is::require_host(c->download_url, is::curseforge_file_hosts(), "CurseForge")) return problem;
        if (!c->file_hash_sha1) ++report.unverifiedModCount;
    }
    return std::nullopt;
}

bool relative_profile_path_ok(std::string_view path) {
    // Backslashes are refused outright because the loop splits on '/' alone: "a\..\b" would
    // otherwise pass as one plain piece. "img/a.png" is accepted, "img/../a.png" fails at its
    // second piece.
    if (path.empty() || path.find('\\') != std::string_view::npos || path.starts_with('/')) return false;
    for (std::size_t pos = 0;;) {
        const auto slash = path.find('/', pos);
        const std::string_view piece = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // "a//b" and "a/" split into plain components; only "." and ".." are not plain.
        if (piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        pos = slash + 1;
    }
}

}  // namespace

ps::ProfileSettings sanitize_settings(ps::ProfileSettings settings, ImportSecurityReport& report) {
    // The switch alone is worth reporting: when it is on with no path, the placeholder text is
    // recorded in place of the path.
    if (settings.use_custom_java_path || settings.java_path)
        report.strippedJavaPath = settings.java_path.value_or("<enabled without a path>");
    if (settings.custom_jvm_args && !is_blank(*settings.custom_jvm_args))
        report.strippedJvmArgs = settings.custom_jvm_args;
    if (!settings.extra_game_args.empty()) report.strippedGameArgs = settings.extra_game_args;
    if (settings.quick_play_path && !is_blank(*settings.quick_play_path))
        report.strippedQuickPlayPath = settings.quick_play_path;

    // Starts from defaults and copies the permitted fields one by one, so a field added to
    // ProfileSettings later stays at its default on import until it is copied here.
    ps::ProfileSettings out;
    out.memory = settings.memory;
    out.resolution = settings.resolution;
    out.fullscreen = settings.fullscreen;
    out.use_overwrite_loader_version = settings.use_overwrite_loader_version;
    if (settings.overwrite_loader_version) {
        if (is::is_version_like(*settings.overwrite_loader_version)) {
            out.overwrite_loader_version = settings.overwrite_loader_version;
        } else {
            report.strippedLoaderVersion = settings.overwrite_loader_version;
            // The switch goes off together with the rejected version, otherwise it would stay on
            // with no version behind it.
            out.use_overwrite_loader_version = false;
        }
    }
    for (auto& [loader, version] : settings.overwrite_loader_versions)
        if (is::is_version_like(version)) out.overwrite_loader_versions.emplace(loader, version);
    return out;
}

std::string mod_label(const ps::Mod& mod) {
    if (mod.display_name && !is_blank(*mod.display_name)) return *mod.display_name;
    // The last branch serves the source kinds whose file_name is a plain string; a new kind
    // without such a member fails to compile here until it gets its own branch.
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ps::ModSource::Url>) return s.file_name.value_or(s.url);
            else if constexpr (std::is_same_v<S, ps::ModSource::Maven>) return s.coordinates;
            else if constexpr (std::is_same_v<S, ps::ModSource::Embedded>) return s.name;
            else return s.file_name;
        },
        mod.source.value);
}

bool strip_unsafe_banner(std::optional<ps::ProfileBanner>& picture) {
    if (!picture) return false;
    const auto& v = picture->source.value;
    bool keep = false;
    if (auto* u = std::get_if<ps::ImageSource::Url>(&v)) keep = u->url.starts_with("https://");
    else if (auto* r = std::get_if<ps::ImageSource::RelativeProfile>(&v)) keep = relative_profile_path_ok(r->path);
    else if (std::holds_alternative<ps::ImageSource::Base64>(v)) keep = true;
    if (keep) return false;
    picture.reset();
    return true;
}

void strip_profile_flags(ps::Profile& profile, ImportSecurityReport& report) {
    auto& flags = report.strippedProfileFlags;
    // Each flag is noted before its field is reset, since the reset wipes the value that the test
    // reads.
    if (profile.is_standard_version) flags.emplace_back("is_standard_version");
    profile.is_standard_version = false;
    if (profile.use_shared_minecraft_folder) flags.emplace_back("use_shared_minecraft_folder");
    profile.use_shared_minecraft_folder = false;
    if (profile.preferred_account_id) flags.emplace_back("preferred_account_id");
    profile.preferred_account_id.reset();
    if (!profile.sync_pack_ids.empty()) flags.emplace_back("sync_pack_ids");
    profile.sync_pack_ids.clear();
    profile.playtime_seconds = 0;
    if (strip_unsafe_banner(profile.banner)) flags.emplace_back("banner");
    if (strip_unsafe_banner(profile.background)) flags.emplace_back("background");
}

Result<std::pair<ps::Profile, ImportSecurityReport>> parse_untrusted_profile(std::string_view text) {
    auto parsed = jr::from_text<ps::Profile>(text);
    if (!parsed) return Err(AppError::json(jr::reader_message(parsed.error())));
    ps::Profile profile = std::move(*parsed);
    ImportSecurityReport report;
    profile.settings = sanitize_settings(std::move(profile.settings), report);
    std::vector<ps::Mod> kept;
    for (auto& mod : profile.mods) {
        // Taken as a copy before the mod can be moved into the kept list, and used for both the
        // log line and the report entry.
        const std::string label = mod_label(mod);
        if (auto problem = screen_mod(mod, report)) {
            LOG_WARN(kTarget, "Dropping mod '{}' from imported pack: {}", label, *problem);
            report.rejectedMods.push_back({label, std::move(*problem)});
            continue;
        }
        kept.push_back(std::move(mod));
    }
    profile.mods = std::move(kept);
    strip_profile_flags(profile, report);
    auto& hosts = report.thirdPartyDownloadHosts;
    // std::unique removes only neighbouring duplicates, hence the sort first: b, a, b becomes a,
    // b, b and then a, b.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return std::pair{std::move(profile), std::move(report)};
}

}  // namespace state::profile_screening
