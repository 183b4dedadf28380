/*
 * Builds the preview of a pack archive. `preview_pack_at` picks the format from the file
 * extension, opens the zip, indexes the entries whose names are text and hands them to one reader
 * per format. Each reader parses its descriptor into a `PackDetails`, adds provenance for mods and
 * bundled jars, and derives the override count and the executable scan from entry names alone.
 * Bundled jars are hashed as streams under one shared byte budget. A descriptor that cannot be
 * read ends the preview with an error, while a jar or fingerprint batch that fails only marks the
 * provenance report incomplete.
 */
#include "commands/pack_preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "commands/command_args.hpp"
#include "commands/curseforge_modpack.hpp"
#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/curseforge_manifest.hpp"
#include "integrations/modrinth/api.hpp"
#include "state/profiles/profile_screening.hpp"
#include "tandel_logging/log.hpp"
#include "utils/hash_utils.hpp"
#include "utils/pack_extract.hpp"
#include "utils/saturating.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::pack_preview {

namespace {

namespace fs = std::filesystem;
namespace px = utils::pack_extract;
namespace mr = integrations::mrpack;
namespace pv = integrations::provenance;
namespace ps = state::profile_state;
using pv::UnknownReason;
constexpr std::string_view kTarget = "integrations::pack_preview";
// Descriptors are read whole; this bounds what one may hold.
constexpr std::uint64_t kMaxDescriptorBytes = 8ull * 1024 * 1024;
// Fingerprints are sent in batches of at most this many: 450 candidates make three requests, of
// 200, 200 and 50.
constexpr std::size_t kFingerprintChunk = 200;

using HashCandidates = std::vector<std::pair<std::string, std::string>>;

// The common result of the three readers, which `preview_pack_at` moves into the answer. An
// optional stays empty when the descriptor has nothing for it; `selected_pack` is set by
// `read_tandelpack` alone.
struct PackDetails {
    ImportSecurityReport security;
    ProvenanceReport provenance;
    ExecutableContentReport executable;
    std::uint64_t mod_count = 0;
    std::uint64_t override_file_count = 0;
    std::optional<std::string> selected_pack, profile_name, group, game_version, loader, loader_version;
};

// The archive's entries: (index, name) of those whose names are text.
struct Archive {
    px::ZipHandle zip;
    // The zip index is kept beside the name because entries with unreadable names are left out: if
    // entry 1 is skipped, position 1 here holds zip index 2. Reads must use the stored index,
    // never the position.
    std::vector<std::pair<zip_uint64_t, std::string>> entries;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.second);
        return out;
    }
};

// Returns the text of the first entry, in archive order, whose name equals one of `wanted`; the
// match is exact and case-sensitive, so a descriptor inside a subfolder is not found. The order of
// `wanted` gives no priority. The text is valid UTF-8 and within `kMaxDescriptorBytes`.
Result<std::string> read_zip_entry(const Archive& a, const std::vector<std::string>& wanted) {
    const auto it = std::find_if(a.entries.begin(), a.entries.end(), [&](const auto& e) {
        return std::find(wanted.begin(), wanted.end(), e.second) != wanted.end();
    });
    if (it == a.entries.end()) {
        std::string joined;
        for (std::size_t i = 0; i < wanted.size(); ++i) joined += (i ? " or " : "") + wanted[i];
        return Err(AppError::other("Archive does not contain " + joined));
    }
    auto bytes = px::read_entry(a.zip.get(), it->first, kMaxDescriptorBytes);
    if (!bytes) {
        if (bytes.error().open_failed)
            return Err(AppError::other("Failed to open manifest entry: " + bytes.error().text));
        return Err(AppError::other("Failed to read manifest entry: " +
                                   (bytes.error().too_large ? std::string("larger than 8 MiB") : bytes.error().text)));
    }
    if (!utils::is_valid_utf8(*bytes)) return Err(AppError::other("Manifest is not valid UTF-8: invalid utf-8 sequence"));
    return std::move(*bytes);
}

// SHA-1 of a bundled entry read in 64 KiB chunks; none (with `over`) when it passes `limit`.
struct StreamedSha1 {
    std::string hex;
    std::uint64_t bytes = 0;
    bool over = false;
};
// `limit` counts decompressed bytes. The total is checked before a chunk is hashed, so a body of
// exactly `limit` bytes passes and one byte more sets `over`; `hex` is then empty and must not be
// used. A read error is returned as an error, distinct from `over`.
Result<StreamedSha1> stream_sha1(zip_file_t* entry, std::uint64_t limit) {
    utils::hash_utils::StreamingDigest digest(utils::hash_utils::Algorithm::Sha1);
    StreamedSha1 out;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0) return Err(AppError::other(fmt::format("Failed to read zip entry: {}", zip_file_strerror(entry))));
        if (n == 0) break;
        out.bytes = utils::saturating_add(out.bytes, static_cast<std::uint64_t>(n));
        if (out.bytes > limit) {
            out.over = true;
            return out;
        }
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    out.hex = digest.finish();
    return out;
}

// Hashes the jars under the two override mods folders, subfolders included, and looks them all up
// in one call at the end. Folder and extension are compared in lower case, so
// "Overrides/Mods/A.JAR" counts as well.
void collect_bundled_provenance(const Archive& a, ProvenanceReport& report, std::uint64_t budget) {
    HashCandidates candidates;
    std::uint64_t consumed = 0;
    for (const auto& [index, name] : a.entries) {
        const std::string lower = utils::to_lowercase(name);
        if (!(lower.starts_with("overrides/mods/") || lower.starts_with("client-overrides/mods/")) ||
            !lower.ends_with(".jar"))
            continue;
        const std::string shown = mr::base_name(name);
        // Reached when earlier jars used up the budget exactly, or when it was zero from the
        // start. It also keeps `budget - consumed` below from wrapping around, as both are
        // unsigned.
        if (consumed >= budget) {
            LOG_WARN(kTarget, "Bundled jar budget exhausted before '{}'", shown);
            report.incomplete = true;
            break;
        }
        // A jar that cannot be opened or hashed is skipped and the loop goes on, so one damaged
        // entry does not hide the others; the incomplete flag records the gap.
        px::ZipFileHandle entry(zip_fopen_index(a.zip.get(), index, 0));
        if (!entry) {
            LOG_WARN(kTarget, "Cannot read bundled jar {}: {}", shown, zip_error_strerror(zip_get_error(a.zip.get())));
            report.incomplete = true;
            continue;
        }
        // Each jar may use only what the earlier ones left: with a budget of 100 and 70 consumed,
        // the next may hold 30 bytes.
        auto hashed = stream_sha1(entry.get(), budget - consumed);
        if (!hashed) {
            LOG_WARN(kTarget, "Cannot hash bundled jar {}: {}", shown, hashed.error().text());
            report.incomplete = true;
            continue;
        }
        // Passing the limit ends the whole scan, not just this jar: smaller jars later in the
        // archive are not tried.
        if (hashed->over) {
            LOG_WARN(kTarget, "Bundled jar '{}' exceeds the decompression budget", shown);
            report.incomplete = true;
            break;
        }
        consumed = utils::saturating_add(consumed, hashed->bytes);
        candidates.emplace_back(shown, hashed->hex);
    }
    // Also runs after a `break`, so jars hashed before the budget ran out are still classified.
    pv::classify_by_modrinth_hash(candidates, report, UnknownReason::BundledFile);
}

// Sorts the candidates into verified and unknown by CurseForge fingerprint. When a batch fails,
// its candidates are added to neither side; the incomplete flag is the only trace of them, and the
// next batch is still sent.
void classify_fingerprints(const std::vector<std::pair<std::string, std::uint64_t>>& candidates,
                           ProvenanceReport& report) {
    for (std::size_t start = 0; start < candidates.size(); start += kFingerprintChunk) {
        const std::size_t end = std::min(candidates.size(), start + kFingerprintChunk);
        std::vector<std::uint64_t> prints;
        for (std::size_t i = start; i < end; ++i) prints.push_back(candidates[i].second);
        auto answer = integrations::curseforge::post_fingerprints(prints);
        if (!answer) {
            LOG_WARN(kTarget, "CurseForge provenance lookup failed: {}", answer.error().message());
            report.incomplete = true;
            continue;
        }
        // A fingerprint counts as known if the answer lists it directly or if a matched file
        // carries it.
        std::unordered_set<std::uint64_t> known(answer->exactFingerprints.begin(), answer->exactFingerprints.end());
        for (const auto& m : answer->exactMatches) known.insert(m.file.fileFingerprint);
        for (std::size_t i = start; i < end; ++i) {
            if (known.contains(candidates[i].second)) ++report.verified_count;
            else report.push_unknown(candidates[i].first, UnknownReason::NotOnPlatform);
        }
    }
}

Result<PackDetails> read_mrpack(const Archive& a, std::uint64_t budget) {
    const auto index = TRY(mr::read_index(TRY(read_zip_entry(a, {"modrinth.index.json"}))));
    PackDetails d;
    static constexpr std::pair<std::string_view, std::string_view> kLoaders[] = {
        {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"neoforge", "neoforge"}, {"forge", "forge"}};
    // The first key present in table order wins: an index naming both "fabric-loader" and "forge"
    // is shown as fabric. With none of them, loader and version stay empty.
    for (const auto& [key, loader] : kLoaders)
        if (auto it = index.dependencies.find(std::string(key)); it != index.dependencies.end()) {
            d.loader = std::string(loader);
            d.loader_version = it->second;
            break;
        }
    if (auto it = index.dependencies.find("minecraft"); it != index.dependencies.end()) d.game_version = it->second;
    d.profile_name = index.name;
    d.group = "MODPACKS";
    HashCandidates candidates;
    for (const auto& f : index.files) {
        // Files that are not mods are left out of the count and the hash lookup;
        // `collect_third_party_hosts` looks at their download addresses instead.
        if (!mr::is_mod_path(f.path)) continue;
        ++d.mod_count;
        // A missing or empty SHA-1 leaves nothing to look up, so the mod is reported as unknown at
        // once. Hex digits may come in either case, hence the lower-casing.
        const auto sha1 = f.hashes.find("sha1");
        if (sha1 != f.hashes.end() && !sha1->second.empty())
            candidates.emplace_back(mr::base_name(f.path), utils::to_lowercase(sha1->second));
        else d.provenance.push_unknown(mr::base_name(f.path), UnknownReason::NoHash);
    }
    pv::classify_by_modrinth_hash(candidates, d.provenance, UnknownReason::NotOnPlatform);
    collect_bundled_provenance(a, d.provenance, budget);
    d.security.thirdPartyDownloadHosts = collect_third_party_hosts(index);
    // Both the count and the scan use these roots, so an entry under another folder, such as
    // "server-overrides/", appears in neither.
    const std::vector<std::string> roots = {"overrides/", "client-overrides/"};
    d.override_file_count = count_entries_under(a.names(), roots);
    d.executable = scan_executable_content(a.names(), roots);
    return d;
}

// The mods listed in the manifest are only counted here; the provenance report covers the bundled
// jars alone.
Result<PackDetails> read_curseforge(const Archive& a, std::uint64_t budget) {
    auto manifest = integrations::curseforge::read_manifest(TRY(read_zip_entry(a, {"manifest.json"})));
    if (!manifest) return Err(AppError::json(jr::reader_message(manifest.error())));
    PackDetails d;
    // Only the first loader entry is used; an empty list leaves loader and version unset.
    if (!manifest->minecraft.modLoaders.empty()) {
        const std::string& id = manifest->minecraft.modLoaders.front().id;
        d.loader = std::string(ps::as_str(curseforge_modpack::determine_loader_from_curseforge_string(id)));
        d.loader_version = curseforge_modpack::extract_loader_version(id, manifest->minecraft.version);
    }
    // The folder is brought to exactly one trailing slash: "overrides" and "overrides//" both
    // become "overrides/". Without the slash, the prefix test would also match a sibling such as
    // "overrides-old/a.txt".
    std::string root = manifest->overrides_folder();
    while (root.ends_with('/')) root.pop_back();
    root += '/';
    collect_bundled_provenance(a, d.provenance, budget);
    d.profile_name = manifest->name;
    d.group = "MODPACKS";
    d.game_version = manifest->minecraft.version;
    d.mod_count = manifest->files.size();
    d.override_file_count = count_entries_under(a.names(), {root});
    d.executable = scan_executable_content(a.names(), {root});
    return d;
}

// Mods are split by source: Modrinth ones are looked up by SHA-1 and CurseForge ones by
// fingerprint, each reported as having no hash when that value is absent. The security report
// comes from the same parse that yields the profile.
Result<PackDetails> read_tandelpack(const Archive& a, const fs::path& path, std::uint64_t budget) {
    auto [profile, security] = TRY(state::profile_screening::parse_untrusted_profile(TRY(read_zip_entry(a, {"profile.json"}))));
    PackDetails d;
    HashCandidates hashes;
    std::vector<std::pair<std::string, std::uint64_t>> prints;
    for (const auto& mod : profile.mods) {
        const std::string label = state::profile_screening::mod_label(mod);
        const auto& v = mod.source.value;
        // These sources have no platform lookup here, so they are reported as unknown straight
        // away; they still count in `mod_count`.
        if (std::holds_alternative<ps::ModSource::Local>(v) || std::holds_alternative<ps::ModSource::Url>(v) ||
            std::holds_alternative<ps::ModSource::Maven>(v)) {
            d.provenance.push_unknown(label, UnknownReason::LocalSource);
        } else if (auto* m = std::get_if<ps::ModSource::Modrinth>(&v)) {
            if (m->file_hash_sha1) hashes.emplace_back(label, utils::to_lowercase(*m->file_hash_sha1));
            else d.provenance.push_unknown(label, UnknownReason::NoHash);
        } else if (auto* c = std::get_if<ps::ModSource::CurseForge>(&v)) {
            if (c->file_fingerprint) prints.emplace_back(label, *c->file_fingerprint);
            else d.provenance.push_unknown(label, UnknownReason::NoHash);
        }
    }
    pv::classify_by_modrinth_hash(hashes, d.provenance, UnknownReason::NotOnPlatform);
    classify_fingerprints(prints, d.provenance);
    collect_bundled_provenance(a, d.provenance, budget);
    const std::string stem = path.stem().string();
    // The file's own name takes precedence: "My Pack.tandelpack" is shown as "My Pack" whatever
    // the profile inside is called. The profile's name serves only when the stem is missing or not
    // valid UTF-8.
    d.profile_name = path.has_stem() && utils::is_valid_utf8(stem) ? stem : profile.name;
    d.group = profile.group;
    d.game_version = profile.game_version;
    d.loader = utils::to_lowercase(ps::debug_name(profile.loader));
    d.loader_version = profile.loader_version;
    d.selected_pack = profile.selected_tandel_pack_id;
    d.mod_count = profile.mods.size();
    d.security = std::move(security);
    d.override_file_count = count_entries_under(a.names(), {"overrides/"});
    d.executable = scan_executable_content(a.names(), {"overrides/"});
    return d;
}

}  // namespace

// A trailing slash marks a folder entry, which is not counted. A name under two roots counts once.
// With the root "overrides/", the names "overrides/", "overrides/config/a.txt" and "readme.txt"
// give 1.
std::uint64_t count_entries_under(const std::vector<std::string>& names, const std::vector<std::string>& roots) {
    std::uint64_t n = 0;
    for (const auto& name : names)
        if (!name.ends_with('/') &&
            std::any_of(roots.begin(), roots.end(), [&](const auto& r) { return name.starts_with(r); }))
            ++n;
    return n;
}

// Judges entries by extension alone, never by content. Roots and names are compared in lower case,
// unlike in `count_entries_under`, but findings keep the spelling of the archive.
ExecutableContentReport scan_executable_content(const std::vector<std::string>& names,
                                                const std::vector<std::string>& roots) {
    static const std::unordered_set<std::string> kNatives = {"exe", "bat", "cmd",  "com", "scr",   "msi",
                                                             "ps1", "vbs", "wsf",  "sh",  "bash",  "dll",
                                                             "so",  "dylib", "app", "jar"};
    static const std::unordered_set<std::string> kScripts = {"js", "zs", "groovy", "lua", "py", "rhai", "kts"};
    std::vector<std::string> lower_roots;
    for (const auto& r : roots) lower_roots.push_back(utils::to_lowercase(r));
    std::vector<std::string> scripts, natives;
    for (const auto& name : names) {
        if (name.ends_with('/')) continue;
        const std::string lower = utils::to_lowercase(name);
        const auto root = std::find_if(lower_roots.begin(), lower_roots.end(),
                                       [&](const auto& r) { return lower.starts_with(r); });
        if (root == lower_roots.end()) continue;
        // The last dot of the whole path is taken. When it sits in a folder name, as in
        // "overrides/a.b/run", the extension becomes "b/run", which matches neither set.
        const auto dot = lower.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string ext = lower.substr(dot + 1);
        if (kNatives.contains(ext)) {
            // Only jars are exempt, and only under the mods folder of the matched root:
            // "overrides/mods/a.jar" is passed over, while "overrides/config/a.jar" and
            // "overrides/mods/a.exe" are reported.
            if (ext == "jar" && lower.starts_with(*root + "mods/")) continue;
            natives.push_back(name);
        } else if (kScripts.contains(ext)) {
            scripts.push_back(name);
        }
    }
    return ExecutableContentReport::from_found(std::move(scripts), std::move(natives));
}

std::vector<std::string> collect_third_party_hosts(const mr::ModrinthIndex& index) {
    std::vector<std::string> hosts;
    for (const auto& f : index.files) {
        if (mr::is_mod_path(f.path)) continue;
        for (const auto& url : f.downloads) {
            if (integrations::modrinth::is_whitelisted_modpack_url(url)) continue;
            // An address that does not parse or has no host adds nothing to the list.
            const auto parsed = utils::import_safety::parse_url(url);
            if (parsed && !parsed->host.empty()) hosts.push_back(parsed->host);
        }
    }
    // `std::unique` drops only neighbouring duplicates, so the sort has to come first.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

Result<ImportPackPreview> preview_pack_at(const fs::path& path, std::uint64_t jar_budget) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Err(AppError::other("File not found at path: " + path.string()));
    const auto size = fs::file_size(path, ec);
    if (ec) return Err(AppError::io(ec, path.string()));
    // `substr(1)` drops the dot, so ".MRPACK" becomes "mrpack". The `has_extension` test is needed
    // because `substr(1)` throws on an empty string.
    const std::string ext = path.has_extension() ? utils::to_lowercase(path.extension().string().substr(1)) : "";
    // The extension alone decides the format: a ".zip" is read as a CurseForge pack and fails
    // later if it holds no "manifest.json".
    std::string kind;
    if (ext == "tandelpack") kind = "tandelpack";
    else if (ext == "mrpack") kind = "mrpack";
    else if (ext == "zip") kind = "curseforge";
    else return Err(AppError::other("Unsupported modpack extension: ." + ext));

    auto z = px::open_zip(path);
    if (!z) {
        if (z.error().io) return Err(AppError::io_errno(z.error().err, path.string()));
        return Err(AppError::other("Failed to read modpack archive: " + z.error().text));
    }
    Archive archive{std::move(*z), {}};
    const std::size_t count = px::entry_count(archive.zip.get());
    // Entries whose names cannot be read or are not UTF-8 are dropped here, so they show up in no
    // count, scan or descriptor search.
    for (zip_uint64_t i = 0; i < count; ++i)
        if (auto name = px::raw_name(archive.zip.get(), i); name && utils::is_valid_utf8(*name))
            archive.entries.emplace_back(i, std::move(*name));

    // Only the reader of the chosen kind runs, and an error from it ends the preview. The last
    // branch can only be "tandelpack", as other extensions have already returned.
    PackDetails d = kind == "mrpack"       ? TRY(read_mrpack(archive, jar_budget))
                    : kind == "curseforge" ? TRY(read_curseforge(archive, jar_budget))
                                           : TRY(read_tandelpack(archive, path, jar_budget));
    ImportPackPreview out;
    out.filePath = path.string();
    out.fileName = path.has_filename() ? utils::utf8_lossy(path.filename().string()) : path.string();
    out.fileSize = size;
    out.packType = kind;
    out.profileName = std::move(d.profile_name);
    out.group = std::move(d.group);
    out.gameVersion = std::move(d.game_version);
    out.loader = std::move(d.loader);
    out.loaderVersion = std::move(d.loader_version);
    out.modCount = d.mod_count;
    out.overrideFileCount = d.override_file_count;
    out.security = std::move(d.security);
    out.provenance = std::move(d.provenance);
    // Only whether a pack was selected is carried over, not its id: `packId` keeps its default.
    // For the other two formats this is false.
    out.tandelPack.preselected = d.selected_pack.has_value();
    out.executableContent = std::move(d.executable);
    LOG_INFO(kTarget, "Previewed pack '{}': {} mods, {} override files, {} unknown, clean={}", out.fileName, out.modCount,
             out.overrideFileCount, out.provenance.unknown.size(), out.security.is_clean() ? "true" : "false");
    return out;
}

Result<nlohmann::json> preview_import_pack_command(const nlohmann::json& args) {
    const auto path = TRY(args::required<std::string>(args, "filePathStr"));
    LOG_INFO("commands::profile_command", "Previewing modpack file: {}", path);
    // No budget is passed, so the default `kBundledJarBudget` of 2 GiB applies.
    const auto preview = TRY(preview_pack_at(fs::path(path)));
    return nlohmann::json::parse(jr::to_text(preview));
}

}  // namespace commands::pack_preview
