/*
 * Holds a thread-safe cache of lookup results keyed by a jar's SHA-1, split into shards that each
 * have their own lock and map. A hash leads to the same shard in find and store, so threads
 * working on different shards do not wait for each other.
 */
#include "state/mod_lookup.hpp"

#include <functional>

namespace state::mod_lookup {

// A path that ends in a separator, such as "mods/", has an empty filename, so the whole path is
// shown instead.
std::string JarIdentity::label() const {
    const auto name = path.filename();
    return name.empty() ? path.string() : name.string();
}

ResolvedBySha1::Shard& ResolvedBySha1::shard_of(const std::string& sha1) const {
    return shards_[std::hash<std::string>{}(sha1) % shards_.size()];
}

// The outer optional tells whether the hash is cached, the inner one whether a mod was stored for
// it. A caller must test both, or it would take a remembered miss for an unknown hash.
std::optional<std::optional<Mod>> ResolvedBySha1::find(const std::string& sha1) const {
    auto& shard = shard_of(sha1);
    std::shared_lock lock(shard.mu);
    const auto it = shard.entries.find(sha1);
    if (it == shard.entries.end()) return std::nullopt;
    return it->second;
}

void ResolvedBySha1::store(const std::string& sha1, std::optional<Mod> mod) {
    auto& shard = shard_of(sha1);
    std::unique_lock lock(shard.mu);
    // Replaces an earlier entry, so a stored miss can later become a mod.
    shard.entries.insert_or_assign(sha1, std::move(mod));
}

std::size_t ResolvedBySha1::size() const {
    std::size_t n = 0;
    // Shards are locked one after another, so the sum may mix moments while other threads store.
    for (auto& shard : shards_) {
        std::shared_lock lock(shard.mu);
        n += shard.entries.size();
    }
    return n;
}

FileDigests FileDigests::standard() { return {}; }

std::vector<JarIdentity> identify_jars(ResolvedBySha1&, const std::vector<std::filesystem::path>&, const FileDigests&) {
    return {};
}
std::optional<Mod> identify_jar(ResolvedBySha1&, const std::filesystem::path&, const FileDigests&) { return std::nullopt; }
std::vector<JarIdentity> identify_with_sha1(ResolvedBySha1&, const std::vector<std::pair<std::filesystem::path, std::string>>&,
                                            const FileDigests&) {
    return {};
}
std::vector<JarIdentity> identify(ResolvedBySha1&, std::vector<JarIdentity>, const std::vector<std::filesystem::path>&,
                                  const FileDigests&) {
    return {};
}
std::vector<JarIdentity> hash_jars(const std::vector<std::filesystem::path>&, const FileDigests&) { return {}; }
bool resolve_with_modrinth(std::vector<JarIdentity>&) { return true; }
void fingerprint_unresolved(std::vector<JarIdentity>&, const FileDigests&) {}
bool resolve_with_curseforge(std::vector<JarIdentity>&) { return true; }
void apply_display_names(std::vector<JarIdentity>&) {}
ProjectTitles project_titles(const std::vector<std::string>&, const std::vector<std::uint32_t>&) { return {}; }
ProjectTitles project_titles_for(std::span<const Mod>) { return {}; }
std::optional<std::string> title_for(const ProjectTitles&, const Mod&) { return std::nullopt; }
Mod mod_from_curseforge_file(const integrations::curseforge::CurseForgeFile&) { return {}; }

}  // namespace state::mod_lookup
