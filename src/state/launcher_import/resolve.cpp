/*
 * Sorts the jars of a game folder into mods with a platform source and files that stay local.
 * resolve_instance_mods lists the jars, makes a fingerprint of the listing, and either returns the
 * stored resolution with that fingerprint or runs resolve_uncached and stores its result. There a
 * declared download address settles a jar without a request; otherwise the jar goes to a
 * CurseForge request by file id, a lookup by its declared SHA-1 or a lookup by its own bytes. A
 * jar that the CurseForge request leaves open still gets the lookup by bytes, and one that a hash
 * lookup does not identify stays local. Resolver collects the outcome of all these routes.
 */
#include "state/launcher_import/resolve.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "integrations/curseforge.hpp"
#include "state/content/mod_lookup.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;
namespace ps = profile_state;
namespace pv = integrations::provenance;

namespace {

constexpr std::string_view T = "launcher_import::resolve";

// Sub-folders of "mods" that hold a loader's caches, not mods.
constexpr std::string_view kSkippedFolders[] = {".connector", ".index", ".cache", ".fabric", ".mixin.out"};

// closedir also closes the descriptor the listing was made from, so a folder opened by open_dir_at
// needs no separate close.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The folder `name` of the open folder `parent` as a listing, never through a link.
std::unique_ptr<DIR, DirCloser> open_dir_at(int parent, const std::string& name) {
    // O_NOFOLLOW guards only the last component of a path. That is enough here because the name is
    // a single entry looked up in an already open folder; a folder swapped for a link after it was
    // listed fails to open.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // fdopendir takes over the descriptor only when it succeeds, so after a failure it still has
    // to be closed here.
    if (!dir) ::close(fd);
    return dir;
}

// Appends the jars of the open folder `dir` (at `folder`, `relative` below the game folder);
// with `recurse`, then those of its sub-folders (one level). `stopped` is set once the limit
// was reached, which ends every later listing too.
void collect_jars_in(DIR* dir, const fs::path& folder, const fs::path& relative, std::vector<DiscoveredJar>& jars,
                     bool recurse, std::size_t limit, bool& stopped) {
    if (stopped) return;
    std::vector<std::string> subfolders;
    for (;;) {
        // Checked before the next entry is read, so reaching the limit counts as stopped even when
        // nothing follows: with a limit of 3, a folder of exactly 3 jars stops too.
        if (jars.size() >= limit) {
            stopped = true;
            return;
        }
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !utils::is_valid_utf8(name)) continue;
        struct stat st {};
        // The type is that of the entry itself, not of a link's target. When the call fails, both
        // type checks below are passed over, and a name that ends like a jar is still recorded,
        // with size 0.
        const bool stat_ok = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (stat_ok && S_ISDIR(st.st_mode)) {
            // The comparison is exact, letter case included. The name is copied because the
            // entry's buffer may be overwritten by the next readdir.
            if (recurse && std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) == std::end(kSkippedFolders))
                subfolders.emplace_back(name);
            continue;
        }
        // A link is never followed and a pipe or device is no jar: only regular files count.
        if (stat_ok && !S_ISREG(st.st_mode)) continue;
        auto stripped = strip_disabled(name);
        if (!stripped) continue;
        // The check sees the name without ".disabled", and a value returned from it means the name
        // is refused.
        if (utils::import_safety::check_content_file_name(stripped->first)) {
            LOG_WARN(T, "Skipping jar with an unsafe file name: '{}'", name);
            continue;
        }
        // The two paths keep the name as it is on disk, ".disabled" included, so the file can
        // still be opened; only file_name is the stripped one.
        jars.push_back({folder / std::string(name), relative / std::string(name), std::move(stripped->first),
                        stat_ok ? static_cast<std::uint64_t>(st.st_size) : 0, stripped->second});
    }
    // Sub-folders wait until this folder is read to its end, so jars directly in "mods" count
    // towards the limit first. The inner call passes false for recurse: "mods/a/x.jar" is found,
    // "mods/a/b/x.jar" is not.
    for (const auto& sub : subfolders) {
        if (stopped) return;
        if (auto inner = open_dir_at(::dirfd(dir), sub))
            collect_jars_in(inner.get(), folder / sub, relative / sub, jars, false, limit, stopped);
    }
}

// The declaration must carry its CurseForge id pair, which is dereferenced unchecked. The address
// must already have passed platform_cdn_url.
ps::Mod declared_curseforge_mod(const DeclaredMod& declared, std::string url) {
    ps::ModSource::CurseForge source;
    source.project_id = std::to_string(declared.curseforge->first);
    source.file_id = std::to_string(declared.curseforge->second);
    source.file_name = declared.file_name;
    source.download_url = std::move(url);
    source.file_hash_sha1 = declared.sha1;
    source.file_fingerprint = declared.fingerprint;
    ps::Mod mod;
    mod.source.value = std::move(source);
    mod.display_name = declared.name;
    mod.game_versions = declared.game_versions;
    return mod;
}

// Needs a declaration whose Modrinth pair is set, and an address that platform_cdn_url accepted,
// just as the CurseForge counterpart does.
ps::Mod declared_modrinth_mod(const DeclaredMod& declared, std::string url) {
    ps::Mod mod;
    mod.source.value = ps::ModSource::Modrinth{declared.modrinth->first, declared.modrinth->second, declared.file_name,
                                               std::move(url), declared.sha1};
    mod.display_name = declared.name;
    mod.game_versions = declared.game_versions;
    return mod;
}

// Gathers the result while jars are settled. The lists `identified` and `platform_answered` must
// grow together, since an index into one is used for the other; go through identify instead of
// pushing to either alone.
struct Resolver {
    const ExternalInstance& instance;
    std::string_view target;
    ps::ModLoader loader;
    ResolvedMods out;

    // A copy of `mod` for the jar: its own id, the jar's switch, pinned to the new profile.
    void identify(ps::Mod mod, const DiscoveredJar& jar, bool answered) {
        // The mod came in by value, so one looked-up mod can serve several jars: each gets a fresh
        // id and its own switch, and the map entry it was copied from stays unchanged.
        mod.id = base::Uuid::new_v4();
        mod.enabled = jar.enabled;
        pin_to_profile(mod, loader, target);
        out.identified.push_back(std::move(mod));
        out.platform_answered.push_back(answered);
        ++out.provenance.verified_count;
    }
    void keep_local(const DiscoveredJar& jar, pv::UnknownReason reason) {
        out.local.push_back(jar);
        out.provenance.push_unknown(jar.file_name, reason);
    }
};

// CurseForge files fetched by id, 200 ids per request; a failed batch is logged and skipped.
std::map<std::uint32_t, ps::Mod> backfill_curseforge(const std::vector<std::uint32_t>& file_ids) {
    std::map<std::uint32_t, ps::Mod> found;
    // Ids of a failed batch, like ids the platform does not return, are simply absent from the
    // map. The caller takes absence as the sign to look the jar up by its bytes.
    for (const auto& chunk : mod_lookup::chunk_unique(file_ids)) {
        auto files = integrations::curseforge::get_files_by_ids(chunk);
        if (!files) {
            LOG_WARN(T, "CurseForge file backfill failed for one batch: {}", files.error().message());
            continue;
        }
        for (const auto& file : *files) found.insert_or_assign(file.id, mod_lookup::mod_from_curseforge_file(file));
    }
    return found;
}

// Settles each discovered jar exactly once, as identified or local. The identified mods come out
// in the order of the routes (declared address, CurseForge request, declared hash, own bytes), not
// in the order of the jar list.
ResolvedMods resolve_uncached(const ExternalInstance& instance, std::string_view target, Discovery discovery,
                              mod_lookup::ResolvedBySha1& memo) {
    Resolver r{instance, target, instance.instance.loader_kind(), {}};
    r.out.jars = discovery.jars;
    r.out.truncated = discovery.truncated;
    // Without a loader nothing is looked up: the jars all stay local and no request is made.
    if (r.loader == ps::ModLoader::Vanilla) {
        for (const auto& jar : discovery.jars) r.keep_local(jar, pv::UnknownReason::LocalSource);
        r.out.provenance.incomplete = discovery.truncated;
        // The move is needed because a member of a local object is not moved implicitly on return;
        // the lists would be copied.
        return std::move(r.out);
    }

    std::map<std::string, const DeclaredMod*> declared;
    // Lower-case keys let "Foo.jar" on disk match a declared "foo.jar". When two declarations
    // share a name, the later one wins. The map points into the instance, which must stay
    // unchanged meanwhile.
    for (const auto& mod : instance.declared_mods) declared.insert_or_assign(utils::ascii_lowercase(mod.file_name), &mod);
    const auto curseforge_hosts = utils::import_safety::curseforge_file_hosts();
    const auto modrinth_hosts = utils::import_safety::modrinth_file_hosts();

    // These lists hold pointers into discovery.jars, so that vector must not be changed or moved
    // from until the last jar is settled. The result has its own copy.
    std::vector<std::pair<const DiscoveredJar*, std::uint32_t>> backfill;
    std::vector<std::pair<const DiscoveredJar*, std::string>> known_hash;
    std::vector<const DiscoveredJar*> to_hash;
    for (const auto& jar : discovery.jars) {
        const auto it = declared.find(utils::ascii_lowercase(jar.file_name));
        if (it == declared.end()) {
            to_hash.push_back(&jar);
            continue;
        }
        const DeclaredMod& mod = *it->second;
        // CurseForge takes precedence: when a declaration names both platforms, its address is
        // tested against the CurseForge hosts only.
        if (mod.curseforge) {
            if (auto url = platform_cdn_url(mod.download_url, curseforge_hosts, "CurseForge")) {
                // Passed as not answered, since nothing but the launcher's own declaration vouches
                // for this mod.
                r.identify(declared_curseforge_mod(mod, std::move(*url)), jar, false);
                continue;
            }
        } else if (mod.modrinth) {
            if (auto url = platform_cdn_url(mod.download_url, modrinth_hosts, "Modrinth")) {
                r.identify(declared_modrinth_mod(mod, std::move(*url)), jar, false);
                continue;
            }
        }
        // Reached when the address is absent or refused. A CurseForge id is preferred to a
        // declared hash, and the hash is lowercased so that one digest has one spelling.
        if (mod.curseforge) backfill.emplace_back(&jar, mod.curseforge->second);
        else if (mod.sha1) known_hash.emplace_back(&jar, utils::ascii_lowercase(*mod.sha1));
        else to_hash.push_back(&jar);
    }

    if (!backfill.empty()) {
        std::vector<std::uint32_t> ids;
        for (const auto& [jar, id] : backfill) ids.push_back(id);
        const auto found = backfill_curseforge(ids);
        for (const auto& [jar, id] : backfill) {
            // A jar whose id brought nothing joins to_hash, so this step has to come before the
            // lookup by bytes below.
            if (const auto it = found.find(id); it != found.end()) r.identify(it->second, *jar, true);
            else to_hash.push_back(jar);
        }
    }
    LOG_DEBUG(T, "Instance '{}': {} mods from launcher metadata, {} with known hashes, {} jars left to hash",
              instance.instance.name, r.out.identified.size(), known_hash.size(), to_hash.size());

    // Both lookups put their finds here under the jar's full path, which tells apart jars of the
    // same name in different folders. A result without a mod is not entered.
    std::map<fs::path, ps::Mod> by_path;
    if (!known_hash.empty()) {
        std::vector<std::pair<fs::path, std::string>> pairs;
        for (const auto& [jar, sha1] : known_hash) pairs.emplace_back(jar->path, sha1);
        for (auto& result : mod_lookup::identify_with_sha1(memo, pairs))
            if (result.identified_mod) by_path.insert_or_assign(result.path, std::move(*result.identified_mod));
    }
    if (!to_hash.empty()) {
        std::vector<fs::path> paths;
        for (const auto* jar : to_hash) paths.push_back(jar->path);
        for (auto& result : mod_lookup::identify_jars(memo, paths))
            if (result.identified_mod) by_path.insert_or_assign(result.path, std::move(*result.identified_mod));
    }
    // A path absent from the map means that its lookup named no mod, and the jar is kept as a
    // local file.
    auto settle = [&](const DiscoveredJar& jar) {
        if (const auto it = by_path.find(jar.path); it != by_path.end()) r.identify(it->second, jar, true);
        else r.keep_local(jar, pv::UnknownReason::NotOnPlatform);
    };
    for (const auto& [jar, sha1] : known_hash) settle(*jar);
    for (const auto* jar : to_hash) settle(*jar);
    r.out.provenance.incomplete = discovery.truncated;
    return std::move(r.out);
}

}  // namespace

Discovery discover_jars(const fs::path& game_dir, std::size_t limit) {
    Discovery out;
    bool stopped = false;
    // The game folder is the caller's choice; "mods" and what is below it are reached without
    // a link, so jars of a folder a link points at never come in.
    const utils::file_utils::UniqueFd game(::open(game_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (game)
        if (auto mods = open_dir_at(game.get(), "mods"))
            collect_jars_in(mods.get(), game_dir / "mods", "mods", out.jars, true, limit, stopped);
    // Directory order is arbitrary, and the fingerprint is built from this order. Equal names,
    // such as "a.jar" in "mods" and in a sub-folder, keep the order they were found in, the one in
    // "mods" first.
    std::stable_sort(out.jars.begin(), out.jars.end(),
                     [](const DiscoveredJar& a, const DiscoveredJar& b) { return a.file_name < b.file_name; });
    out.truncated = out.jars.size() >= limit;
    return out;
}

std::optional<std::pair<std::string, bool>> strip_disabled(std::string_view name) {
    // Lowercasing ASCII letters keeps the length, so positions in the lowered text fit the
    // original. "a.jar.disabled" has 14 characters, less 9 leaves "a.jar"; "notes.disabled" and
    // "a.jar.disabled.disabled" give none, as what precedes the last suffix does not end in
    // ".jar".
    const std::string lower = utils::ascii_lowercase(name);
    constexpr std::string_view kDisabled = ".disabled";
    if (lower.ends_with(kDisabled) && std::string_view(lower).substr(0, lower.size() - kDisabled.size()).ends_with(".jar"))
        return std::pair{std::string(name.substr(0, name.size() - kDisabled.size())), false};
    if (lower.ends_with(".jar")) return std::pair{std::string(name), true};
    return std::nullopt;
}

std::optional<std::string> platform_cdn_url(const std::optional<std::string>& url, const std::vector<std::string>& hosts,
                                            std::string_view platform) {
    if (!url) return std::nullopt;
    // require_host answers with a value when it refuses the address. A refused address and an
    // absent one look the same to the caller, which then tries another route.
    if (utils::import_safety::require_host(*url, hosts, platform)) return std::nullopt;
    return *url;
}

void pin_to_profile(ps::Mod& mod, ps::ModLoader loader, std::string_view target_version) {
    mod.associated_loader = loader;
    // A mod that states no game versions gets nothing forced in. With versions 1.20 and 1.20.1 and
    // target 1.21, "1.21" is added to force_include_versions once; a second call finds it there
    // and adds nothing.
    if (!mod.game_versions || mod.game_versions->empty()) return;
    const auto has = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), target_version) != list.end();
    };
    if (has(*mod.game_versions) || has(mod.force_include_versions)) return;
    mod.force_include_versions.emplace_back(target_version);
}

// Many readers may search at once. The shared pointer keeps a resolution alive for its holder even
// when store replaces the entry; an entry with another fingerprint is left in place.
std::shared_ptr<const ResolvedMods> Resolutions::find(const std::string& key, const std::string& fingerprint) const {
    std::shared_lock lock(mu_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.fingerprint != fingerprint) return nullptr;
    return it->second.mods;
}

void Resolutions::store(const std::string& key, std::string fingerprint, std::shared_ptr<const ResolvedMods> mods) {
    std::unique_lock lock(mu_);
    entries_.insert_or_assign(key, Entry{std::move(fingerprint), std::move(mods)});
}

std::size_t Resolutions::size() const {
    std::shared_lock lock(mu_);
    return entries_.size();
}

// For target 1.21 with "a.jar" (10 bytes, enabled) and "b.jar" (5 bytes, disabled) the text is
// "1.21#2#15#a.jar:true|b.jar:false". The sizes enter as one sum, and the order of the jars
// matters.
std::string resolution_fingerprint(std::string_view target_version, const std::vector<DiscoveredJar>& jars) {
    std::uint64_t bytes = 0;
    std::string list;
    for (const auto& jar : jars) {
        bytes += jar.size;
        if (!list.empty()) list.push_back('|');
        list += jar.file_name;
        list += jar.enabled ? ":true" : ":false";
    }
    return fmt::format("{}#{}#{}#{}", target_version, jars.size(), bytes, list);
}

std::shared_ptr<const ResolvedMods> resolve_instance_mods(const ExternalInstance& instance, std::string_view target_version,
                                                          Resolutions& cache, mod_lookup::ResolvedBySha1& memo) {
    // The folder is listed on every call, even when the cache then answers, because the
    // fingerprint comes from the listing. It must be made before the discovery is moved away
    // below.
    Discovery discovery = discover_jars(instance.game_dir);
    const std::string key = utils::path_text(instance.game_dir);
    std::string fingerprint = resolution_fingerprint(target_version, discovery.jars);
    if (auto cached = cache.find(key, fingerprint)) {
        LOG_DEBUG(T, "Reusing the resolution of '{}'", instance.instance.name);
        return cached;
    }
    // No cache lock is held while this runs, so two calls for the same folder may both resolve it;
    // the later store then replaces the earlier one, and both callers keep valid results.
    auto resolved = std::make_shared<const ResolvedMods>(resolve_uncached(instance, target_version, std::move(discovery), memo));
    cache.store(key, std::move(fingerprint), resolved);
    return resolved;
}

}  // namespace state::launcher_import
