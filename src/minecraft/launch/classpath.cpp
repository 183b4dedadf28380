/*
 * Collects library jars and one client jar into a single classpath string, keeping one jar for
 * each library key. Both add methods turn their input into a key, a path and a version and hand
 * these to apply_library, which keeps the entries in a vector and finds them again through a map
 * from key to position. Loader jars come as bare paths, so their key is worked out from the folder
 * layout, while the version record's libraries carry a name to split. Priority settles ties
 * between the two sources, but the order of the calls still sets the order of the entries that
 * build reads.
 */
#include "minecraft/launch/classpath.hpp"

#include <algorithm>
#include <unordered_set>

#include "config/config.hpp"
#include "minecraft/launch/rules.hpp"
#include "utils/version_order.hpp"
#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::launch {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "minecraft::launch::classpath";

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }
}  // namespace

namespace classpath {

std::string coordinate_key(std::string_view group, std::string_view artifact,
                           const std::optional<std::string>& classifier) {
    std::string key = std::string(group) + ":" + std::string(artifact);
    // An empty classifier counts as none, so a jar path with nothing after the version and a
    // three-part library name give the same key.
    if (classifier && !classifier->empty()) key += ":" + *classifier;
    return key;
}

// Works on path components from the end backwards. Below the library folder,
// org/ow2/asm/asm/9.6/asm-9.6.jar has six parts: the file name, version 9.6, artifact asm, and the
// first three joined as group org.ow2.asm, which gives the key org.ow2.asm:asm.
std::optional<Coordinate> coordinate_from_maven_path(const fs::path& library_dir, const fs::path& jar) {
    auto lib_it = library_dir.begin();
    auto jar_it = jar.begin();
    for (; lib_it != library_dir.end(); ++lib_it, ++jar_it) {
        if (lib_it->empty()) continue;  // a trailing separator
        if (jar_it == jar.end() || *jar_it != *lib_it) return std::nullopt;
    }
    std::vector<std::string> parts;
    for (; jar_it != jar.end(); ++jar_it) {
        if (jar_it->empty()) continue;
        if (!utils::is_valid_utf8(jar_it->native())) return std::nullopt;
        parts.push_back(jar_it->native());
    }
    // At least one group folder, the artifact, the version and the file name are needed; this also
    // keeps the index arithmetic below from wrapping.
    if (parts.size() < 4) return std::nullopt;
    std::string stem = parts.back();
    if (stem.ends_with(".jar")) stem.resize(stem.size() - 4);
    const std::string& version = parts[parts.size() - 2];
    const std::string& artifact = parts[parts.size() - 3];
    std::string group;
    for (std::size_t i = 0; i + 3 < parts.size(); ++i) group += (i ? "." : "") + parts[i];
    const std::string head = artifact + "-" + version;
    // The file name must repeat the artifact and version folders, otherwise the layout only looks
    // like Maven and the key would be wrong.
    if (!stem.starts_with(head)) return std::nullopt;
    std::string classifier = stem.substr(head.size());
    // For lwjgl-3.3.1-natives-linux.jar the rest is "-natives-linux", and dropping the dash leaves
    // the classifier as a library name would spell it.
    if (classifier.starts_with('-')) classifier.erase(0, 1);
    return Coordinate{coordinate_key(group, artifact, classifier), version};
}

}  // namespace classpath

ClasspathBuilder::ClasspathBuilder(std::string_view version_id) : ClasspathBuilder(version_id, config::meta_dir()) {}

// Only builds paths; whether the folder or the jar exists is not checked here.
ClasspathBuilder::ClasspathBuilder(std::string_view version_id, fs::path game_data_dir)
    : library_dir_(game_data_dir / "libraries") {
    const std::string id(version_id);
    vanilla_client_jar_ = game_data_dir / "versions" / id / (id + ".jar");
    LOG_TRACE(kTarget, "Adding vanilla client jar to classpath: {}", text_of(*vanilla_client_jar_));
}

ClasspathBuilder& ClasspathBuilder::add_additional_libraries(const std::vector<fs::path>& paths) {
    LOG_TRACE(kTarget, "=== Processing Additional Libraries ===");
    for (const auto& path : paths) {
        const auto name = path.filename().native();
        // A path that ends in a separator has an empty file name, and the checks here run before
        // the name is logged or used as a key.
        if (name.empty() || name == "." || name == ".." || !utils::is_valid_utf8(name)) {
            LOG_INFO(kTarget, "❌ Skipping library with invalid filename");
            ++skipped_;
            continue;
        }
        if (!name.ends_with(".jar")) {
            LOG_TRACE(kTarget, "❌ Skipping non-jar file: {}", name);
            ++skipped_;
            continue;
        }
        auto coordinate = classpath::coordinate_from_maven_path(library_dir_, path);
        if (!coordinate) {
            // Without a Maven layout the file name minus ".jar" is the key and the version is
            // empty. So foo-1.2.jar and foo-1.3.jar have different keys and both stay on the
            // classpath.
            coordinate = classpath::Coordinate{name.substr(0, name.size() - 4), ""};
            LOG_TRACE(kTarget, "✅ Adding library (non-Maven path): {}", name);
        }
        apply_library(coordinate->key, path, coordinate->version, 1);
    }
    LOG_TRACE(kTarget, "=== Additional Library Processing Complete ===");
    return *this;
}

ClasspathBuilder& ClasspathBuilder::add_piston_libraries(const std::vector<dto::Library>& libraries) {
    LOG_TRACE(kTarget, "=== Processing Vanilla Libraries ===");
    std::vector<std::string> excluded;
    for (const auto& lib : libraries) {
        // A library without rules is allowed without asking the rule processor.
        if (lib.rules && !RuleProcessor::library_allowed(lib.rules)) {
            excluded.push_back(lib.name);
            ++excluded_by_rules_;
            continue;
        }
        if (!lib.downloads.artifact) {
            LOG_TRACE(kTarget, "❌ Skipping library without artifact: {}", lib.name);
            ++skipped_;
            continue;
        }
        std::vector<std::string> parts;
        // Splits at each colon and keeps empty pieces, so the count checked below is the number of
        // colons plus one.
        for (std::size_t start = 0;;) {
            const auto end = lib.name.find(':', start);
            if (end == std::string::npos) {
                parts.push_back(lib.name.substr(start));
                break;
            }
            parts.push_back(lib.name.substr(start, end - start));
            start = end + 1;
        }
        if (parts.size() != 3 && parts.size() != 4) {
            LOG_INFO(kTarget, "❌ Skipping library with invalid format: {}", lib.name);
            ++skipped_;
            continue;
        }
        const std::string& group = parts[0];
        const std::string& artifact = parts[1];
        const std::string& version = parts[2];
        const std::optional<std::string> classifier = parts.size() == 4 ? std::optional(parts[3]) : std::nullopt;
        std::string relative;
        if (lib.downloads.artifact->path) relative = *lib.downloads.artifact->path;
        else if (classifier) relative = artifact + "-" + version + "-" + *classifier + ".jar";
        else relative = artifact + "-" + version + ".jar";
        // Priority 0 lets a loader jar of equal version, added with 1, win whichever source came
        // first.
        apply_library(classpath::coordinate_key(group, artifact, classifier), library_dir_ / relative, version, 0);
    }
    if (!excluded.empty()) {
        std::string names;
        for (std::size_t i = 0; i < excluded.size(); ++i) names += (i ? ", " : "") + excluded[i];
        LOG_DEBUG(kTarget, "Libraries excluded by rules ({}): {}", excluded.size(), names);
    }
    LOG_TRACE(kTarget, "=== Vanilla Library Processing Complete ===");
    return *this;
}

ClasspathBuilder& ClasspathBuilder::set_custom_client_jar(fs::path jar) {
    custom_client_jar_ = std::move(jar);
    return *this;
}

// Compares versions first and priority only when they are equal. With equal versions and equal
// priority the entry already there stays, so the first one added wins.
void ClasspathBuilder::apply_library(const std::string& key, fs::path path, std::string version,
                                     std::uint32_t priority) {
    const auto found = index_.find(key);
    if (found == index_.end()) {
        LOG_TRACE(kTarget, "✅ Adding library: {} ({})", key, version);
        // The position is taken before the push, so it is that of the new entry. Positions stay
        // valid because entries are never removed, whereas pointers would break when the vector
        // grows.
        index_.emplace(key, entries_.size());
        entries_.push_back(Entry{std::move(path), std::move(version), priority});
        ++added_;
        return;
    }
    Entry& entry = entries_[found->second];
    const auto order = utils::version_order::compare_versions(version, entry.version);
    if (order > 0 || (order == 0 && priority > entry.priority)) {
        LOG_TRACE(kTarget, "🔄 Replacing library {} ({} -> {})", key, entry.version, version);
        // Overwrites in place, so the winner takes over the loser's position on the classpath. The
        // log line has to come first, as it reads both versions before they are moved or replaced.
        entry = Entry{std::move(path), std::move(version), priority};
        ++replaced_;
    } else {
        LOG_TRACE(kTarget, "⏩ Skipping library {} (existing version {} is newer or equal to {})", key, entry.version,
                  version);
        ++skipped_;
    }
}

std::string ClasspathBuilder::build() const {
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    // Resolves links so that two paths to the same file give one entry. A path that cannot be
    // resolved, such as a missing file, is kept as it was given.
    auto push = [&](const fs::path& path) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(path, ec);
        std::string text = text_of(ec ? path : canonical);
        std::replace(text.begin(), text.end(), '\\', '/');
        // The set takes its own copy before the text is moved into the result. A repeated path
        // keeps its first place, which also holds for a client jar already listed as a library.
        if (seen.insert(text).second) result.push_back(std::move(text));
    };
    for (const auto& entry : entries_) push(entry.path);
    if (custom_client_jar_) {
        LOG_DEBUG(kTarget, "Using custom client jar: {}", text_of(*custom_client_jar_));
        push(*custom_client_jar_);
    } else if (vanilla_client_jar_) {
        LOG_DEBUG(kTarget, "Using vanilla client jar: {}", text_of(*vanilla_client_jar_));
        push(*vanilla_client_jar_);
    } else {
        LOG_INFO(kTarget, "⚠️ Warning: No client jar found! This might cause issues.");
    }
    LOG_INFO(kTarget, "Classpath: {} libraries added, {} excluded by rules, {} replaced, {} skipped -> {} entries", added_,
             excluded_by_rules_, replaced_, skipped_, result.size());
    std::string joined;
    for (std::size_t i = 0; i < result.size(); ++i) joined += (i ? ":" : "") + result[i];
    return joined;
}

}  // namespace minecraft::launch
