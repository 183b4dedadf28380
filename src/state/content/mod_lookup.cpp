/*
 * Turns local jars into profile mod entries by asking a shared memo first, then Modrinth by SHA-1,
 * then CurseForge by fingerprint. The entry points that take lists build one record per jar and
 * hand them to `identify`, which passes the unanswered ones through the lookup steps; each step
 * fills in fields that the next one reads. The steps skip jars that already have a mod, so their
 * order decides which platform wins. The two resolving steps report whether their requests
 * succeeded, and that decides whether a miss may be remembered. The memo is the state shared
 * between calls and is locked per shard, while the other data belongs to the call.
 */
#include "state/content/mod_lookup.hpp"

#include <functional>
#include <map>
#include <memory>

#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/unified_content.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"
#include "utils/hash_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::mod_lookup {

namespace {

namespace cf = integrations::curseforge;
namespace mr = integrations::modrinth;
namespace um = integrations::unified_mod;
namespace ps = profile_state;
constexpr auto T = kLogTarget;

// Reads every path with `read`, at most kReadPermits at a time, each on a task of its own;
// the answers in the order of the paths, none where the read failed. The permit is taken
// before the task is started, so a long list never parks hundreds of tasks on the pool.
template <class V>
std::vector<std::optional<V>> read_bounded(const std::vector<std::filesystem::path>& paths,
                                           const std::function<Result<V>(const std::filesystem::path&)>& read) {
    utils::Semaphore permits(kReadPermits);
    std::vector<utils::Task<V>> tasks;
    tasks.reserve(paths.size());
    for (const auto& path : paths) {
        // Never closed, so acquire() cannot fail.
        auto permit = std::make_shared<utils::SemaphorePermit>(std::move(permits.acquire()).value());
        // The task owns a copy of the path and holds the permit through its closure, so a slot
        // frees up only once the closure is gone. `read` is captured by reference, which relies on
        // the joins below finishing before this function returns.
        tasks.push_back(utils::Runtime::global().spawn([permit, path, &read]() -> Result<V> { return read(path); }));
    }
    std::vector<std::optional<V>> out;
    out.reserve(tasks.size());
    // Joining in start order keeps slot i of the answer tied to paths[i], whichever read ends
    // first. Callers index by that position, so a failed read must leave an empty slot and not be
    // dropped.
    for (auto& task : tasks) {
        auto value = task.join();
        out.push_back(value ? std::optional<V>(std::move(*value)) : std::nullopt);
    }
    return out;
}

// Names that are no known loader are skipped, so a list mixing loaders with other words still
// works. When several loaders are listed, the earliest one wins.
std::optional<ps::ModLoader> first_loader(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (auto loader = ps::mod_loader_from_str(name)) return *loader;
    return std::nullopt;
}

// The file a jar is: the one whose SHA-1 is the jar's; the primary (else the first) one only
// when no file carries that SHA-1, so a jar never takes another file's name and address.
const mr::ModrinthFile* file_of_jar(const mr::ModrinthVersion& version, const std::string& sha1) {
    // Null comes back only for a version without files; the caller then leaves the jar
    // unidentified on Modrinth.
    if (version.files.empty()) return nullptr;
    if (const auto* own = file_with_sha1(version, sha1)) return own;
    for (const auto& file : version.files)
        if (file.primary) return &file;
    return &version.files.front();
}

// The SHA-1 stored is the jar's own, even when `file` is the fallback and carries a different one.
// The display name set here is the version's name and stands only until apply_display_names finds
// a project title.
Mod mod_from_modrinth_version(const mr::ModrinthVersion& version, const mr::ModrinthFile& file, const std::string& sha1) {
    Mod mod;
    mod.source.value = ps::ModSource::Modrinth{version.project_id, version.id, file.filename, file.url, sha1};
    mod.enabled = true;
    mod.display_name = version.name;
    mod.version = version.version_number;
    mod.game_versions = version.game_versions;
    mod.associated_loader = first_loader(version.loaders);
    return mod;
}

}  // namespace

// The pointer refers into `version.files`, so it is valid only while that version lives and its
// list is unchanged. Files that list no SHA-1 are passed over.
const mr::ModrinthFile* file_with_sha1(const mr::ModrinthVersion& version, std::string_view sha1) {
    for (const auto& file : version.files)
        if (file.hashes.sha1 && utils::iequals_ascii(*file.hashes.sha1, sha1)) return &file;
    return nullptr;
}

std::string JarIdentity::label() const {
    // A path ending in a separator, such as "mods/", has an empty file name; the whole path is
    // used then.
    const auto name = path.filename();
    return name.empty() ? utils::path_text(path) : utils::path_text(name);
}

// The same text always lands in the same shard, which find and store depend on. Keys are compared
// exactly, so callers must agree on the letter case of the SHA-1.
ResolvedBySha1::Shard& ResolvedBySha1::shard_of(const std::string& sha1) const {
    return shards_[std::hash<std::string>{}(sha1) % shards_.size()];
}

std::optional<std::optional<Mod>> ResolvedBySha1::find(const std::string& sha1) const {
    auto& shard = shard_of(sha1);
    std::shared_lock lock(shard.mu);
    const auto it = shard.entries.find(sha1);
    if (it == shard.entries.end()) return std::nullopt;
    // The copy is made while the lock is held. A remembered miss comes back as a filled outer
    // optional around an empty inner one, which keeps it distinct from "never stored" above.
    return it->second;
}

void ResolvedBySha1::store(const std::string& sha1, std::optional<Mod> mod) {
    auto& shard = shard_of(sha1);
    std::unique_lock lock(shard.mu);
    shard.entries.insert_or_assign(sha1, std::move(mod));
}

// Shards are locked one after another, so with stores running at the same time the sum is not a
// snapshot of a single moment.
std::size_t ResolvedBySha1::size() const {
    std::size_t n = 0;
    for (auto& shard : shards_) {
        std::shared_lock lock(shard.mu);
        n += shard.entries.size();
    }
    return n;
}

FileDigests FileDigests::standard() {
    return {[](const std::filesystem::path& path) { return utils::hash_utils::calculate_sha1(path); },
            [](const std::filesystem::path& path) { return utils::hash_utils::calculate_curseforge_fingerprint(path); }};
}

std::vector<JarIdentity> identify_jars(ResolvedBySha1& memo, const std::vector<std::filesystem::path>& paths,
                                       const FileDigests& digests) {
    if (paths.empty()) return {};
    // A path given twice is read once; `identify` keeps it at its first place.
    std::vector<std::filesystem::path> distinct;
    // Paths are compared as text: "mods/a.jar" and "mods/./a.jar" count as two and are both read.
    std::unordered_set<std::string> seen;
    for (const auto& path : paths)
        if (seen.insert(path.native()).second) distinct.push_back(path);
    return identify(memo, hash_jars(distinct, digests), paths, digests);
}

std::optional<Mod> identify_jar(ResolvedBySha1& memo, const std::filesystem::path& path, const FileDigests& digests) {
    auto jars = identify_jars(memo, {path}, digests);
    if (jars.empty()) return std::nullopt;
    return std::move(jars.front().identified_mod);
}

std::vector<JarIdentity> identify_with_sha1(ResolvedBySha1& memo,
                                            const std::vector<std::pair<std::filesystem::path, std::string>>& pairs,
                                            const FileDigests& digests) {
    if (pairs.empty()) return {};
    std::vector<JarIdentity> jars;
    std::vector<std::filesystem::path> order;
    jars.reserve(pairs.size());
    order.reserve(pairs.size());
    for (const auto& [path, sha1] : pairs) {
        // Lower-casing matters because the memo and the map of Modrinth answers are both searched
        // by exact text.
        jars.push_back({path, utils::ascii_lowercase(sha1), std::nullopt, std::nullopt});
        order.push_back(path);
    }
    return identify(memo, std::move(jars), order, digests);
}

std::vector<JarIdentity> identify(ResolvedBySha1& memo, std::vector<JarIdentity> jars,
                                  const std::vector<std::filesystem::path>& order, const FileDigests& digests) {
    std::vector<JarIdentity> served;
    std::vector<JarIdentity> to_look_up;
    for (auto& jar : jars) {
        std::optional<std::optional<Mod>> remembered;
        // A jar without a SHA-1 cannot be remembered, but it still goes to the lookup, where its
        // fingerprint may identify it.
        if (jar.sha1) remembered = memo.find(*jar.sha1);
        if (!remembered) {
            to_look_up.push_back(std::move(jar));
            continue;
        }
        // A remembered miss skips this block and is still served, with no mod, so it costs neither
        // a file read nor a request.
        if (*remembered) {
            jar.identified_mod = std::move(**remembered);
            jar.identified_mod->id = base::Uuid::new_v4();  // every caller gets an id of its own
        }
        served.push_back(std::move(jar));
    }

    if (!to_look_up.empty()) {
        // Modrinth runs first so that fingerprints are computed only for jars it did not identify.
        // Titles are applied before the memo is written, so a remembered mod already carries the
        // title that was found.
        const bool modrinth_complete = resolve_with_modrinth(to_look_up);
        fingerprint_unresolved(to_look_up, digests);
        const bool curseforge_complete = resolve_with_curseforge(to_look_up);
        apply_display_names(to_look_up);
        // A miss is remembered only when both platforms answered every request: a jar whose
        // lookup failed is asked again next time.
        const bool complete = modrinth_complete && curseforge_complete;
        for (const auto& jar : to_look_up) {
            if (!jar.sha1) continue;
            if (jar.identified_mod) memo.store(*jar.sha1, jar.identified_mod);
            else if (complete) memo.store(*jar.sha1, std::nullopt);
        }
    }
    LOG_DEBUG(T, "identify_jars: {} from cache, {} looked up", served.size(), to_look_up.size());

    std::map<std::string, JarIdentity> by_path;
    // When a path occurs more than once, the last record wins, and looked-up jars come after
    // served ones.
    for (auto* group : {&served, &to_look_up})
        for (auto& jar : *group) {
            // The key is copied out first because the next call moves the whole jar, its path
            // included.
            auto key = jar.path.native();
            by_path.insert_or_assign(std::move(key), std::move(jar));
        }
    std::vector<JarIdentity> out;
    out.reserve(by_path.size());
    for (const auto& path : order) {
        const auto it = by_path.find(path.native());
        if (it == by_path.end()) continue;
        out.push_back(std::move(it->second));
        // Erasing keeps a repeated path from returning the record just moved out: order {a, b, a}
        // gives a, b.
        by_path.erase(it);
    }
    return out;
}

std::vector<JarIdentity> hash_jars(const std::vector<std::filesystem::path>& paths, const FileDigests& digests) {
    const auto sha1s = read_bounded<std::string>(paths, digests.sha1);
    std::vector<JarIdentity> out;
    out.reserve(paths.size());
    // read_bounded answers in path order, so index i pairs each path with its own digest; a failed
    // read leaves the SHA-1 empty and the jar stays in the list.
    for (std::size_t i = 0; i < paths.size(); ++i) out.push_back({paths[i], sha1s[i], std::nullopt, std::nullopt});
    return out;
}

bool resolve_with_modrinth(std::vector<JarIdentity>& jars) {
    std::vector<std::string> hashes;
    for (const auto& jar : jars)
        if (jar.sha1) hashes.push_back(*jar.sha1);
    bool complete = true;
    mr::VersionsByHash found;
    // 450 distinct hashes make requests of 200, 200 and 50. A failed one clears `complete` but the
    // answers of the others are still used.
    for (const auto& chunk : chunk_unique(hashes)) {
        auto answer = mr::get_versions_by_hashes(chunk, "sha1");
        if (!answer) {
            LOG_WARN(T, "Modrinth hash lookup failed for one batch: {}", answer.error().message());
            complete = false;
            continue;
        }
        for (auto& [hash, version] : *answer) found.insert_or_assign(hash, std::move(version));
    }
    for (auto& jar : jars) {
        if (!jar.sha1 || jar.identified_mod) continue;
        // Jars with the same content share one entry in `found`, so the version is read here and
        // not moved out.
        const auto it = found.find(*jar.sha1);
        if (it == found.end()) continue;
        const auto* file = file_of_jar(it->second, *jar.sha1);
        if (!file) continue;
        jar.identified_mod = mod_from_modrinth_version(it->second, *file, *jar.sha1);
        LOG_INFO(T, "Identified '{}' as Modrinth {}/{}", jar.label(), it->second.project_id, it->second.id);
    }
    return complete;
}

void fingerprint_unresolved(std::vector<JarIdentity>& jars, const FileDigests& digests) {
    // `pending[k]` is the jar that `paths[k]` came from. If only jars 0 and 3 need a fingerprint,
    // `prints[1]` belongs to jar 3.
    std::vector<std::size_t> pending;
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < jars.size(); ++i)
        if (!jars[i].identified_mod && !jars[i].fingerprint) {
            pending.push_back(i);
            paths.push_back(jars[i].path);
        }
    if (paths.empty()) return;
    const auto prints = read_bounded<std::uint32_t>(paths, digests.fingerprint);
    // A file that could not be read keeps no fingerprint, and resolve_with_curseforge then passes
    // over it.
    for (std::size_t k = 0; k < pending.size(); ++k)
        if (prints[k]) jars[pending[k]].fingerprint = *prints[k];
}

// Works in two rounds: fingerprints give pairs of project id and file id, then the file ids give
// the full records a mod is built from.
bool resolve_with_curseforge(std::vector<JarIdentity>& jars) {
    std::vector<std::uint64_t> prints;
    for (const auto& jar : jars)
        if (!jar.identified_mod && jar.fingerprint) prints.push_back(*jar.fingerprint);
    // Having nothing to ask counts as complete, since no request failed; the same goes for an
    // answer without matches below.
    if (prints.empty()) return true;

    auto matches = cf::fingerprint_matches(prints);
    if (!matches) {
        LOG_WARN(T, "CurseForge fingerprint lookup failed: {}", matches.error().message());
        // False keeps `identify` from remembering the remaining jars as misses.
        return false;
    }
    if (matches->empty()) return true;

    std::vector<std::uint32_t> file_ids;
    for (const auto& print : prints)
        if (const auto it = matches->find(print); it != matches->end()) file_ids.push_back(it->second.second);
    bool complete = true;
    std::unordered_map<std::uint32_t, cf::CurseForgeFile> files;
    for (const auto& chunk : chunk_unique(file_ids)) {
        auto answer = cf::get_files_by_ids(chunk);
        if (!answer) {
            LOG_WARN(T, "CurseForge file lookup failed for one batch: {}", answer.error().message());
            complete = false;
            continue;
        }
        for (auto& file : *answer) {
            // The id is copied before the record is moved into the map.
            const auto id = file.id;
            files.insert_or_assign(id, std::move(file));
        }
    }
    for (auto& jar : jars) {
        if (jar.identified_mod || !jar.fingerprint) continue;
        const auto match = matches->find(*jar.fingerprint);
        if (match == matches->end()) continue;
        const auto file = files.find(match->second.second);
        // A match alone is not enough: without the file's record, for example after a failed
        // batch, the jar stays unidentified.
        if (file == files.end()) continue;
        LOG_INFO(T, "Identified '{}' as CurseForge {}/{}", jar.label(), match->second.first, match->second.second);
        jar.identified_mod = mod_from_curseforge_file(file->second);
    }
    return complete;
}

// Collects copies of the identified mods so that all titles are asked for together. A mod whose
// title is not found keeps the name it got from its version or file.
void apply_display_names(std::vector<JarIdentity>& jars) {
    std::vector<Mod> mods;
    for (const auto& jar : jars)
        if (jar.identified_mod) mods.push_back(*jar.identified_mod);
    if (mods.empty()) return;
    const auto titles = project_titles_for(mods);
    for (auto& jar : jars)
        if (jar.identified_mod)
            if (auto title = title_for(titles, *jar.identified_mod)) jar.identified_mod->display_name = std::move(*title);
}

// A failed chunk only leaves its titles out; the result does not tell callers that something
// failed.
ProjectTitles project_titles(const std::vector<std::string>& modrinth_ids, const std::vector<std::uint32_t>& curseforge_ids) {
    ProjectTitles titles;
    for (const auto& chunk : chunk_unique(modrinth_ids)) {
        auto projects = mr::get_multiple_projects(chunk);
        if (!projects) {
            LOG_DEBUG(T, "Could not fetch Modrinth project titles: {}", projects.error().message());
            continue;
        }
        for (auto& project : *projects) titles.insert_or_assign(project.id, std::move(project.title));
    }
    for (const auto& chunk : chunk_unique(curseforge_ids)) {
        auto mods = cf::get_mods_by_ids(chunk, true);
        if (!mods) {
            LOG_DEBUG(T, "Could not fetch CurseForge project titles: {}", mods.error().message());
            continue;
        }
        // The numeric id is turned into decimal text because title_for searches by the text of the
        // project key.
        for (auto& mod : *mods) titles.insert_or_assign(std::to_string(mod.id), std::move(mod.name));
    }
    return titles;
}

ProjectTitles project_titles_for(std::span<const Mod> mods) {
    std::vector<std::string> modrinth_ids;
    std::vector<std::uint32_t> curseforge_ids;
    for (const auto& mod : mods) {
        const auto key = ps::mod_project_key(mod);
        if (!key) continue;
        // Any key that is not Modrinth's is read as a CurseForge id, and text that does not parse
        // as a number is dropped without a log line. Mods without a project key are skipped above.
        if (key->first == "modrinth") modrinth_ids.emplace_back(key->second);
        else if (auto id = utils::parse_u32(key->second)) curseforge_ids.push_back(*id);
    }
    return project_titles(modrinth_ids, curseforge_ids);
}

std::optional<std::string> title_for(const ProjectTitles& titles, const Mod& mod) {
    const auto key = ps::mod_project_key(mod);
    if (!key) return std::nullopt;
    const auto it = titles.find(std::string(key->second));
    if (it == titles.end()) return std::nullopt;
    // Returns a copy, since several mods may belong to the same project.
    return it->second;
}

// The SHA-1 and fingerprint come from the platform's record, not from the local jar. Unlike the
// Modrinth counterpart, this leaves `version` unset.
Mod mod_from_curseforge_file(const cf::CurseForgeFile& file) {
    ps::ModSource::CurseForge source;
    source.project_id = std::to_string(file.modId);
    source.file_id = std::to_string(file.id);
    source.file_name = file.fileName;
    source.download_url = file.downloadUrl;
    source.file_hash_sha1 = file.sha1();
    source.file_fingerprint = file.fileFingerprint;
    Mod mod;
    mod.source.value = std::move(source);
    mod.enabled = true;
    mod.display_name = file.displayName;
    // The list is kept whole, and the loader is picked out of the same list on the next line.
    mod.game_versions = file.gameVersions;
    mod.associated_loader = first_loader(um::extract_loaders_from_game_versions(file.gameVersions));
    return mod;
}

}  // namespace state::mod_lookup
