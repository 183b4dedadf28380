/*
 * Finds the Java runtimes of a Linux machine, asks each for its version and architecture by
 * running it, and picks one for a given Minecraft version. A search covers the launcher's own
 * folder, PATH, the usual JVM folders and two system tools, and passes each candidate through
 * get_java_info, which checks the file before running it. Two process-wide caches, each with its
 * own lock, save work: one holds the finished list, the other holds probe answers per executable
 * and is also kept on disk. Clearing the first forces a new search, but unchanged executables are
 * still answered from the second.
 */
#include "utils/java_detector.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include <re2/re2.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::java_detector {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "utils::java_detector";

// The system's own text of an error from below (no variant prefix).
std::string system_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// The result is a view into the argument, so it lives only as long as that text does.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The whole text must be digits that fit 32 bits; an empty text, a sign, trailing characters or an
// overflow give none.
std::optional<std::uint32_t> read_u32(std::string_view s) {
    std::uint32_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Gives at least one piece, even for an empty text, so callers may read the first piece unchecked.
// Empty pieces are kept, and the pieces are views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find(sep, start);
        if (end == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

using utils::path_text;

// Uses the form that reports errors through a code, so a path that cannot be examined counts as
// absent instead of throwing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Keeps the fraction of a second: 1500 ms is written as 1.5.
std::string seconds_text(std::chrono::milliseconds limit) {
    return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

// The process-wide detection cache: none until a search finishes.
struct Cache {
    // Readers copy the list under a shared lock; storing and clearing it take the lock
    // exclusively.
    std::shared_mutex mutex;
    std::optional<std::vector<JavaInstallation>> list;
};
Cache& cache() {
    static Cache c;
    return c;
}

// ---- the probe cache ----

struct ProbeCacheEntry {
    std::string real_path;
    std::uint64_t size = 0;
    // Nanoseconds since 1970, so that two writes within the same second can still be told apart
    // where the file system records it.
    std::int64_t mtime_ns = 0;
    JavaInstallation info;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("real_path", &ProbeCacheEntry::real_path), jr::required("size", &ProbeCacheEntry::size),
                          jr::required("mtime_ns", &ProbeCacheEntry::mtime_ns), jr::required("info", &ProbeCacheEntry::info)};
    }
    static constexpr std::string_view json_name = "ProbeCacheEntry";
};

struct ProbeCacheFile {
    std::vector<ProbeCacheEntry> entries;
    static constexpr auto json_fields() { return jr::Fields{jr::required("entries", &ProbeCacheFile::entries)}; }
    static constexpr std::string_view json_name = "ProbeCacheFile";
};

// The mutex guards the other fields. probe_cache_file and load_probe_cache take no lock themselves
// and must be called with it held.
struct ProbeCache {
    std::mutex mutex;
    std::optional<fs::path> file;  // none: the default in the launcher's cache folder
    bool loaded = false;
    std::vector<ProbeCacheEntry> entries;
};
ProbeCache& probe_cache() {
    static ProbeCache c;
    return c;
}

fs::path probe_cache_file(const ProbeCache& c) {
    return c.file ? *c.file : config::LAUNCHER_DIRECTORY().cache_dir / "java_probes.json";
}

// What identifies one build of a runtime: the real path of the executable, its size and its
// modification time. None when the file cannot be resolved.
std::optional<ProbeCacheEntry> probe_key(const fs::path& java) {
    std::error_code ec;
    // Links are resolved first, so several links to one executable share a single entry.
    const fs::path real = fs::canonical(java, ec);
    if (ec) return std::nullopt;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return std::nullopt;
    ProbeCacheEntry key;
    key.real_path = real.native();
    key.size = static_cast<std::uint64_t>(st.st_size);
    key.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // The `info` part is still at its defaults here; get_java_info fills it in after a successful
    // probe.
    return key;
}

void load_probe_cache(ProbeCache& c) {
    if (c.loaded) return;
    // Set before the read, so a missing or unreadable file is tried once and not on each lookup.
    // Only set_probe_cache_file clears it again.
    c.loaded = true;
    const fs::path file = probe_cache_file(c);
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    auto text = file_utils::read_utf8_file(file);
    // A read error is carried over into the parse result, so the single warning below covers both.
    // The cache then starts empty and the runtimes are probed again.
    auto parsed = text ? jr::from_text<ProbeCacheFile>(*text) : Result<ProbeCacheFile>(Err(text.error()));
    if (!parsed) {
        LOG_WARN(kTarget, "Ignoring the Java probe cache {}: {}", path_text(file), parsed.error().message());
        return;
    }
    c.entries = std::move(parsed->entries);
}

// Path, size and modification time must all match, so a runtime updated in place misses and is
// probed anew. The answer is a copy and stays valid after the lock is released.
std::optional<JavaInstallation> cached_probe(const ProbeCacheEntry& key) {
    auto& c = probe_cache();
    std::lock_guard lock(c.mutex);
    load_probe_cache(c);
    for (const auto& e : c.entries)
        if (e.real_path == key.real_path && e.size == key.size && e.mtime_ns == key.mtime_ns) return e.info;
    return std::nullopt;
}

void remember_probe(ProbeCacheEntry entry) {
    auto& c = probe_cache();
    std::lock_guard lock(c.mutex);
    // Loading first matters because the file is rewritten as a whole below: without it, the
    // entries saved by an earlier run would be lost.
    load_probe_cache(c);
    // One entry per executable; runtimes that are gone are forgotten.
    std::erase_if(c.entries, [&](const ProbeCacheEntry& e) {
        std::error_code ec;
        return e.real_path == entry.real_path || !fs::exists(fs::path(e.real_path), ec);
    });
    // Moved only after the erase above, whose test still reads entry.real_path.
    c.entries.push_back(std::move(entry));
    const fs::path file = probe_cache_file(c);
    std::error_code ec;
    // The error is not looked at here: if the folder cannot be made, the write below fails and
    // logs it. The entry stays usable in memory either way.
    fs::create_directories(file.parent_path(), ec);
    if (auto written = file_utils::write_atomic_sync(file, jr::to_text(ProbeCacheFile{c.entries}, true)); !written)
        LOG_WARN(kTarget, "Failed to save the Java probe cache {}: {}", path_text(file), written.error().message());
}

// The lines an outside tool prints, for "update-alternatives" and "which".
std::optional<std::string> run_tool(const char* tool, std::vector<std::string> args, const JavaSearchOptions& options,
                                    std::string* failure) {
    // The tool is looked up in the PATH from the options, and the same PATH is handed to it, so
    // the search depends on the options and not on the process environment. `failure` must not be
    // null and is written only when none is returned.
    const auto program = subprocess::find_in_path(tool, options.path_var);
    if (!program) {
        *failure = system_text(AppError::io_errno(ENOENT));
        return std::nullopt;
    }
    subprocess::Command command{*program, std::move(args), {}, {{"PATH", options.path_var}}};
    // A tool that hangs must not hold the search forever: it gets the probe's limit.
    auto out = subprocess::run_captured(command, options.probe_limit);
    if (!out) {
        *failure = system_text(out.error());
        return std::nullopt;
    }
    // There are two levels of result: the outer one fails when the tool could not be run, the
    // inner one is empty when the time limit passed.
    if (!*out) {
        *failure = fmt::format("{} did not respond within {}s", tool, seconds_text(options.probe_limit));
        return std::nullopt;
    }
    // Only standard output is used, and the exit status is not consulted.
    return utf8_lossy((*out)->out);
}

void probe_tool_lines(const std::string& output, const char* source, const JavaSearchOptions& options,
                      std::vector<JavaInstallation>& found) {
    for (std::string_view line : split(output, '\n')) {
        line = trim(line);
        if (line.empty()) continue;
        const fs::path candidate{std::string(line)};
        // Lines that name no existing path, such as a message from the tool, are skipped without a
        // warning.
        if (!path_exists(candidate)) continue;
        auto info = get_java_info(candidate, options.probe_limit);
        if (info) {
            // Replaces the "Manual" label that get_java_info puts on its answers.
            info->source = source;
            found.push_back(std::move(*info));
        } else {
            LOG_WARN(kTarget, "Failed to get info for Java at {}: {}", path_text(candidate), info.error().message());
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One runtime

Result<void> ensure_looks_like_java_binary(const fs::path& path) {
    // A name that is not valid UTF-8 becomes an empty stem and is refused by the test below.
    // Letter case is ignored.
    const std::string stem = utils::ascii_lowercase(is_valid_utf8(path.stem().native()) ? path.stem().native() : std::string());
    if (stem != "java" && stem != "javaw")
        return Err(AppError::other(
            fmt::format("Refusing to execute '{}': a Java path must point at a java or javaw binary", path_text(path))));
    // Needed beside the stem test, because "java.sh" also has the stem "java".
    if (path.has_extension())
        return Err(AppError::other(
            fmt::format("Refusing to execute '{}': unexpected file extension for a Java binary", path_text(path))));
    std::error_code ec;
    // Links are followed, so a link such as /usr/bin/java passes when its target is a regular
    // file, while a folder named "java" does not.
    if (!fs::is_regular_file(path, ec))
        return Err(AppError::other(fmt::format("Java path is not a regular file: {}", path_text(path))));
    return {};
}

subprocess::Command java_probe_command(const fs::path& java, bool with_properties) {
    subprocess::Command command;
    command.program = java;
    // Makes the runtime print its system properties as well; parse_java_architecture reads os.arch
    // from them.
    if (with_properties) command.args.push_back("-XshowSettings:properties");
    command.args.push_back("-version");
    // Options injected through the environment could change what the runtime prints, or make
    // it do something else entirely.
    command.env_remove = {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};
    return command;
}

// None means the process could not be run or ran out of time, both logged here. A run that ended
// with an error status is still returned, and the caller decides what that means.
std::optional<subprocess::Output> run_java_probe(const subprocess::Command& command, const fs::path& java,
                                                 std::chrono::milliseconds limit) {
    auto out = subprocess::run_captured(command, limit);
    if (!out) {
        LOG_WARN(kTarget, "Failed to run {}: {}", path_text(java), system_text(out.error()));
        return std::nullopt;
    }
    if (!*out) {
        LOG_WARN(kTarget, "{} did not respond within {}s", path_text(java), seconds_text(limit));
        return std::nullopt;
    }
    return std::move(**out);
}

// Java prints its -version text to standard error, so that comes first. The line break keeps the
// last line of one stream from joining the first line of the other.
std::string merge(const subprocess::Output& output) {
    return utf8_lossy(output.err) + "\n" + utf8_lossy(output.out);
}

std::optional<std::string> probe_java(const fs::path& java, std::chrono::milliseconds limit) {
    // The plain -version run follows after an error status, but also after a failed start or a
    // timeout, so one runtime can take up to twice the limit.
    auto first = run_java_probe(java_probe_command(java, true), java, limit);
    if (first && first->success()) return merge(*first);
    if (first) LOG_WARN(kTarget, "{} rejected -XshowSettings, falling back to -version", path_text(java));
    auto second = run_java_probe(java_probe_command(java, false), java, limit);
    if (!second) return std::nullopt;
    // The exit status of this second run is not tested; get_java_info reports an error if the text
    // holds no version.
    return merge(*second);
}

std::optional<std::uint32_t> parse_java_major_version(std::string_view version) {
    const auto pieces = split(version, '.');
    const auto first = read_u32(pieces[0]);
    if (!first) return std::nullopt;
    // Old runtimes put the major number second: "1.8.0_392" gives 8, while "17.0.9" gives 17. A
    // bare "1" stays 1.
    if (*first == 1) {
        if (pieces.size() > 1) return read_u32(pieces[1]);
        return 1;
    }
    return first;
}

std::optional<Architecture> parse_java_architecture(std::string_view probe_text) {
    for (std::string_view line : split(probe_text, '\n')) {
        line = trim(line);
        if (!line.starts_with("os.arch")) continue;
        std::string_view rest = line.substr(7);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\v' ||
                                 rest.front() == '\f' || rest.front() == '\r'))
            rest.remove_prefix(1);
        // A line where more than blanks stands between "os.arch" and the equals sign belongs to
        // another property, so the search goes on.
        if (!rest.starts_with('=')) continue;
        const std::string value = utils::ascii_lowercase(trim(rest.substr(1)));
        if (value == "aarch64" || value == "arm64") return Architecture::AARCH64;
        if (value == "amd64" || value == "x86_64") return Architecture::X64;
        if (value == "x86" || value == "i386" || value == "i486" || value == "i586" || value == "i686")
            return Architecture::X86;
        if (value == "arm" || value == "armhf" || value == "arm32") return Architecture::ARM;
        // The first os.arch line decides. For an unknown value the result is none, and
        // get_java_info falls back to the 64-bit markers in the text.
        LOG_WARN(kTarget, "Unrecognised os.arch '{}'", value);
        return std::nullopt;
    }
    return std::nullopt;
}

Result<JavaInstallation> get_java_info(const fs::path& path, std::chrono::milliseconds limit) {
    // A folder is taken as a Java home, so "/opt/jdk" means "/opt/jdk/bin/java".
    const fs::path java = is_dir(path) ? path / "bin" / "java" : path;
    if (!path_exists(java)) return Err(AppError::other("Java path does not exist: " + path_text(java)));
    // Must stay ahead of the probe, since the probe runs the file. It also applies to answers that
    // come from the cache.
    TRY(ensure_looks_like_java_binary(java));

    // Taken before the probe: if the file is replaced meanwhile, the answer is stored under the
    // old size and time, and the next lookup misses.
    std::optional<ProbeCacheEntry> key = probe_key(java);
    if (key)
        if (auto cached = cached_probe(*key)) {
            // The entry may have been stored through another link to the same file, so the path
            // asked for now replaces the stored one. The source is reset likewise, and the search
            // functions then set their own.
            cached->path = java;
            cached->source = "Manual";
            LOG_DEBUG(kTarget, "Java at {} is unchanged since its last probe: version {}", path_text(java), cached->version);
            return *cached;
        }

    const auto text = probe_java(java, limit);
    if (!text) return Err(AppError::other("Failed to execute java -version: " + path_text(java)));

    const RE2 version_re("version \"([^\"]+)\"");
    const RE2 vendor_re("(OpenJDK|Oracle|AdoptOpenJDK|Azul|Eclipse|GraalVM).*");
    const RE2 vm_re("(HotSpot|OpenJ9|J9|GraalVM).*");
    const RE2 bits_re("(64-Bit|x86_64|amd64)");

    JavaInstallation info;
    info.path = java;
    // From a line like: openjdk version "17.0.9" the text between the quotes is taken.
    if (!RE2::PartialMatch(*text, version_re, &info.version))
        return Err(AppError::other("Failed to parse Java version from: " + *text));
    const auto major = parse_java_major_version(info.version);
    if (!major) return Err(AppError::other("Failed to parse Java major version from: " + info.version));
    info.major_version = *major;

    std::string word;
    // The leftmost listed word in the merged output wins, with letter case respected. Only the
    // word itself is captured, not the rest of the line.
    info.vendor = RE2::PartialMatch(*text, vendor_re, &word) ? word : "Unknown";
    if (RE2::PartialMatch(*text, vm_re, &word)) info.vm_name = word;

    // os.arch is preferred. It is absent after the plain -version run, and then the presence of a
    // 64-bit marker chooses between X64 and X86.
    if (const auto arch = parse_java_architecture(*text)) {
        info.architecture = *arch;
        info.is_64bit = *arch == Architecture::X64 || *arch == Architecture::AARCH64;
    } else {
        info.is_64bit = RE2::PartialMatch(*text, bits_re);
        info.architecture = info.is_64bit ? Architecture::X64 : Architecture::X86;
    }
    info.source = "Manual";
    LOG_INFO(kTarget, "Java at {}: version {}, {}, 64-bit: {}", path_text(java), info.version,
             system_info::architecture_debug(info.architecture), info.is_64bit);
    // Only complete answers get here, so a runtime that failed is tried again next time. Without a
    // key there is nothing to recognise the file by, and the answer is not stored.
    if (key) {
        key->info = info;
        remember_probe(std::move(*key));
    }
    return info;
}

// Drops the entries in memory, and the next lookup loads from the new place. None selects the
// default file again; nothing is written or deleted here.
void set_probe_cache_file(std::optional<fs::path> file) {
    auto& c = probe_cache();
    std::lock_guard lock(c.mutex);
    c.file = std::move(file);
    c.loaded = false;
    c.entries.clear();
}

// ---------------------------------------------------------------------------------------------
// The machine's runtimes

JavaSearchOptions JavaSearchOptions::system() {
    JavaSearchOptions options;
    options.launcher_java_dir = config::standard_meta_dir() / "java";
    options.system_jvm_dirs = {"/usr/lib/jvm", "/opt/java", "/opt/jdk", "/opt/openjdk"};
    const char* path = std::getenv("PATH");
    // With PATH unset or not valid UTF-8, the text is empty, and the PATH search then finds
    // nothing.
    options.path_var = path && is_valid_utf8(path) ? path : "";
    return options;
}

Result<std::vector<JavaInstallation>> detect_java_in_launcher_dir(const JavaSearchOptions& options) {
    LOG_INFO(kTarget, "Detecting Java installations in launcher directory");
    const fs::path& dir = options.launcher_java_dir;
    LOG_INFO(kTarget, "Checking for Java installations in: {}", path_text(dir));
    std::error_code ec;
    // On a first start the folder is created and the answer is an empty list, not an error.
    if (!fs::exists(dir, ec)) {
        LOG_INFO(kTarget, "Creating launcher Java directory: {}", path_text(dir));
        fs::create_directories(dir, ec);
        if (ec) return Err(AppError::io(ec));
        return std::vector<JavaInstallation>{};
    }
    std::vector<JavaInstallation> found;
    fs::directory_iterator it(dir, ec);
    if (ec) return Err(AppError::io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Err(AppError::io(ec));
        const fs::path entry = it->path();
        if (!is_dir(entry)) continue;
        LOG_INFO(kTarget, "Checking potential Java installation in: {}", path_text(entry));
        const fs::path in_bin = entry / "bin" / "java";
        const fs::path direct = entry / "java";
        // A folder may hold bin/java or a java directly inside it. The second is considered only
        // when the first does not exist, not when it exists but fails its probe.
        const bool use_bin = path_exists(in_bin);
        if (!use_bin && !path_exists(direct)) continue;
        const fs::path& candidate = use_bin ? in_bin : direct;
        auto info = get_java_info(candidate, options.probe_limit);
        if (info) {
            info->source = "Launcher Directory";
            if (use_bin)
                LOG_INFO(kTarget, "Found valid Java installation: {} ({})", path_text(info->path), info->version);
            else
                LOG_INFO(kTarget, "Found valid Java executable: {} ({})", path_text(info->path), info->version);
            found.push_back(std::move(*info));
        } else {
            if (use_bin)
                LOG_WARN(kTarget, "Invalid Java installation at {}: {}", path_text(candidate), info.error().message());
            else
                LOG_WARN(kTarget, "Invalid Java executable at {}: {}", path_text(candidate), info.error().message());
        }
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop; its
    // error is picked up here.
    if (ec) return Err(AppError::io(ec));
    LOG_INFO(kTarget, "Found {} Java installations in launcher directory", found.size());
    return found;
}

std::vector<JavaInstallation> detect_java_in_system_path(const JavaSearchOptions& options) {
    LOG_INFO(kTarget, "Detecting Java installations in PATH");
    std::vector<JavaInstallation> found;
    for (std::string_view piece : split(options.path_var, ':')) {
        // An empty or relative entry would mean a java in the working directory: not searched.
        if (piece.empty() || piece.front() != '/') continue;
        // A folder listed twice gives the same path twice; order_installations removes the repeat
        // later.
        const fs::path candidate = fs::path(std::string(piece)) / "java";
        if (!path_exists(candidate)) continue;
        auto info = get_java_info(candidate, options.probe_limit);
        if (info) {
            info->source = "PATH";
            found.push_back(std::move(*info));
        } else {
            LOG_WARN(kTarget, "Failed to get info for Java in PATH {}: {}", path_text(candidate), info.error().message());
        }
    }
    return found;
}

std::vector<JavaInstallation> detect_java_on_linux(const JavaSearchOptions& options) {
    LOG_INFO(kTarget, "Detecting Java installations on Linux");
    std::vector<JavaInstallation> found;
    for (const fs::path& folder : options.system_jvm_dirs) {
        if (!path_exists(folder)) continue;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            LOG_WARN(kTarget, "Failed to read directory {}: {}", path_text(folder), ec.message());
            continue;
        }
        const std::string source = "Linux (" + path_text(folder) + ")";
        // An error while walking ends this folder only, and what was found so far is kept.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (!is_dir(it->path())) continue;
            const fs::path candidate = it->path() / "bin" / "java";
            if (!path_exists(candidate)) continue;
            auto info = get_java_info(candidate, options.probe_limit);
            if (info) {
                info->source = source;
                found.push_back(std::move(*info));
            } else {
                LOG_WARN(kTarget, "Failed to get info for Java at {}: {}", path_text(candidate), info.error().message());
            }
        }
    }

    std::string failure;
    // A tool that is missing or hangs costs only a warning, since the folders above have already
    // been searched.
    if (auto out = run_tool("update-alternatives", {"--list", "java"}, options, &failure))
        probe_tool_lines(*out, "update-alternatives", options, found);
    else
        LOG_WARN(kTarget, "Failed to run update-alternatives command: {}", failure);

    // Overlaps with detect_java_in_system_path by design of "-a", which lists each match on PATH.
    // The repeated paths are dropped in order_installations.
    if (auto out = run_tool("which", {"-a", "java"}, options, &failure))
        probe_tool_lines(*out, "which command", options, found);
    else
        LOG_WARN(kTarget, "Failed to run which command: {}", failure);
    return found;
}

void order_installations(std::vector<JavaInstallation>& list) {
    // Keep the first entry of each path, then order the rest. Dropping the repeats first keeps
    // the comparison a strict weak order even when one path was probed twice with different
    // answers.
    std::vector<JavaInstallation> unique;
    for (auto& entry : list) {
        // Paths are compared as written, not resolved, so two links to one runtime remain two
        // entries.
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const auto& u) { return u.path == entry.path; });
        if (!seen) unique.push_back(std::move(entry));
    }
    // Higher major version first, then 64-bit before 32-bit, then the path text. A 32-bit Java 21
    // therefore comes before a 64-bit Java 17.
    std::stable_sort(unique.begin(), unique.end(), [](const JavaInstallation& a, const JavaInstallation& b) {
        if (a.major_version != b.major_version) return a.major_version > b.major_version;
        if (a.is_64bit != b.is_64bit) return a.is_64bit;
        return path_text(a.path) < path_text(b.path);
    });
    list = std::move(unique);
}

Result<std::vector<JavaInstallation>> detect_java_installations(const JavaSearchOptions& options) {
    {
        // Held only while the list is copied, not during the search. Two threads that both find
        // the cache empty may both search, and the later one to finish sets the list.
        std::shared_lock lock(cache().mutex);
        if (cache().list) {
            LOG_INFO(kTarget, "Using cached Java installations ({} found)", cache().list->size());
            return *cache().list;
        }
    }
    LOG_INFO(kTarget, "Detecting Java installations...");
    std::vector<JavaInstallation> list;

    // The order of the three searches matters: for a path found more than once, the first entry
    // and its source label survive. A failure here is logged and the others still run, so this
    // function itself returns no error.
    if (auto launcher = detect_java_in_launcher_dir(options)) {
        for (auto& entry : *launcher) {
            LOG_INFO(kTarget, "Found Java in launcher directory: {} ({})", path_text(entry.path), entry.version);
            list.push_back(std::move(entry));
        }
    } else {
        LOG_WARN(kTarget, "Failed to detect Java in launcher directory: {}", launcher.error().message());
    }
    for (auto& entry : detect_java_in_system_path(options)) {
        LOG_INFO(kTarget, "Found Java in PATH: {} ({})", path_text(entry.path), entry.version);
        list.push_back(std::move(entry));
    }
    for (auto& entry : detect_java_on_linux(options)) {
        LOG_INFO(kTarget, "Found Java on Linux: {} ({})", path_text(entry.path), entry.version);
        list.push_back(std::move(entry));
    }
    if (list.size() > 1) order_installations(list);
    LOG_INFO(kTarget, "Found {} unique Java installations", list.size());

    std::unique_lock lock(cache().mutex);
    // An empty list is stored too. The options are not part of the cache, so calls with different
    // options get this list until invalidate_java_cache is called.
    cache().list = list;
    return list;
}

// Leaves the probe cache alone: the next search walks the folders again but runs only executables
// that are new or changed.
void invalidate_java_cache() {
    LOG_INFO(kTarget, "Invalidating Java installation cache");
    std::unique_lock lock(cache().mutex);
    cache().list.reset();
}

bool is_java_compatible(std::string_view minecraft_version, std::uint32_t major_version) {
    const auto pieces = split(minecraft_version, '.');
    // Only versions of the form 1.x can match; a snapshot name such as "24w14a" has no second
    // piece and is compatible with nothing.
    if (pieces.size() < 2 || read_u32(pieces[0]) != 1u) return false;
    const auto minor = read_u32(pieces[1]);
    if (!minor) return false;
    // A third piece that is missing or not a number counts as no patch (0).
    const std::uint32_t patch = pieces.size() > 2 ? read_u32(pieces[2]).value_or(0) : 0;
    // 1.20.5 moved the game to Java 21.
    if (*minor >= 21 || (*minor == 20 && patch >= 5)) return major_version >= 21;
    // Reached by 1.18 up to 1.20.4: "1.20.4" has minor 20 and patch 4, misses the rule above and
    // needs Java 17 or newer.
    if (*minor >= 18) return major_version >= 17;
    if (*minor == 17) return major_version >= 16;
    if (*minor == 16 && patch >= 5) return major_version >= 16;
    // Older games need exactly Java 8, not a minimum: 1.12.2 with Java 11 is refused.
    return major_version == 8;
}

std::optional<JavaInstallation> choose_best_java(const std::vector<JavaInstallation>& list,
                                                 std::string_view minecraft_version) {
    // Finds the highest major version that `accept` lets through, with 64-bit breaking ties,
    // whatever the order of the list. The result is a copy, so it does not depend on the list
    // afterwards.
    auto pick = [&](auto&& accept) -> std::optional<JavaInstallation> {
        const JavaInstallation* best = nullptr;
        for (const auto& entry : list) {
            if (!accept(entry)) continue;
            // Ties go to the later entry.
            if (!best || std::pair(entry.major_version, entry.is_64bit) >= std::pair(best->major_version, best->is_64bit))
                best = &entry;
        }
        if (!best) return std::nullopt;
        return *best;
    };
    // For 1.20.1 with Java 8, 17 and 21 present, 17 and 21 are accepted and 21 is chosen.
    if (auto best = pick([&](const auto& e) { return is_java_compatible(minecraft_version, e.major_version); }))
        return best;
    // With no compatible runtime, the newest one from Java 8 up is offered: 1.12.2 with only Java
    // 17 gives 17. A result is therefore no proof of compatibility; is_java_compatible tells.
    return pick([](const auto& e) { return e.major_version >= 8; });
}

Result<std::optional<JavaInstallation>> find_best_java_for_minecraft(std::string_view minecraft_version,
                                                                     const JavaSearchOptions& options) {
    // An empty optional means that no runtime of Java 8 or newer was found, which is distinct from
    // an error.
    auto list = TRY(detect_java_installations(options));
    return choose_best_java(list, minecraft_version);
}

}  // namespace utils::java_detector
