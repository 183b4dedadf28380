#pragma once
// Java runtimes: probing one java executable (what version, vendor, VM, architecture), finding
// the runtimes of the machine, and choosing one for a game version.
//
// A probe runs the executable with "-XshowSettings:properties -version" (or "-version" when the
// runtime rejects the first), without _JAVA_OPTIONS / JAVA_TOOL_OPTIONS, stdin from /dev/null,
// and kills it when it does not finish within the limit. Before anything runs, the path must
// look like a java binary.
//
// A probe's result is kept by the executable's real path, size and modification time, in
// memory and in "java_probes.json" of the launcher's cache folder, so an unchanged runtime
// is probed once, also across launches and program starts; a binary that changed in any of
// the three is probed again. Only successful probes are kept.
//
// The search results are kept for the whole process until invalidate_java_cache.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"
#include "utils/subprocess.hpp"
#include "utils/system_info.hpp"

namespace utils::java_detector {

using system_info::Architecture;

// The longest a single version probe may run.
inline constexpr std::chrono::milliseconds kProbeLimit{15'000};

struct JavaInstallation {
    std::filesystem::path path;  // the probed executable; symbolic links are kept as given
    std::string version;         // "17.0.9", "1.8.0_392"
    std::uint32_t major_version = 0;
    bool is_64bit = false;
    std::string vendor;                  // "Unknown" when no vendor word was found
    std::optional<std::string> vm_name;  // none when no VM word was found
    std::string source;                  // "Manual", "PATH", "Launcher Directory", ...
    Architecture architecture = Architecture::UNKNOWN;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("path", &JavaInstallation::path),
                          jr::required("version", &JavaInstallation::version),
                          jr::required("major_version", &JavaInstallation::major_version),
                          jr::required("is_64bit", &JavaInstallation::is_64bit),
                          jr::required("vendor", &JavaInstallation::vendor),
                          jr::optional("vm_name", &JavaInstallation::vm_name),
                          jr::required("source", &JavaInstallation::source),
                          jr::required("architecture", &JavaInstallation::architecture)};
    }
    static constexpr std::string_view json_name = "JavaInstallation";
    bool operator==(const JavaInstallation&) const = default;
};

// ---------------------------------------------------------------------------------------------
// One runtime

// Refuses paths whose file stem is not java/javaw (letter case ignored), that have an
// extension, or that are not regular files (symbolic links followed).
Result<void> ensure_looks_like_java_binary(const std::filesystem::path& path);

// The probe's command line and environment.
subprocess::Command java_probe_command(const std::filesystem::path& java, bool with_properties);

// The finished probe's output (whatever its exit status); none after a time-out or a failure
// to start, both logged as warnings.
std::optional<subprocess::Output> run_java_probe(const subprocess::Command& command,
                                                 const std::filesystem::path& java,
                                                 std::chrono::milliseconds limit = kProbeLimit);

// Standard error, a line feed, standard output; invalid UTF-8 replaced by U+FFFD.
std::string merge(const subprocess::Output& output);

// The probe text: with the property listing, falling back to "-version" alone when the
// runtime rejects it or does not answer. None when neither probe gave an output.
std::optional<std::string> probe_java(const std::filesystem::path& java,
                                      std::chrono::milliseconds limit = kProbeLimit);

// "1.8.0_392" -> 8, "17.0.9" -> 17, "21" -> 21, "17-ea" -> none.
std::optional<std::uint32_t> parse_java_major_version(std::string_view version);

// From the first "os.arch = ..." line; none without such a line or for a value it does not know
// (logged as "Unrecognised os.arch").
std::optional<Architecture> parse_java_architecture(std::string_view probe_text);

// Probes the runtime at `path` (a folder means its bin/java) and describes it, source "Manual";
// an unchanged runtime probed before is described from the probe cache without running it.
Result<JavaInstallation> get_java_info(const std::filesystem::path& path,
                                       std::chrono::milliseconds limit = kProbeLimit);

// Test seam: the file of the probe cache (none: "java_probes.json" in the launcher's cache
// folder). Setting it forgets the entries in memory, as a new process would; the file is
// read again on the next probe.
void set_probe_cache_file(std::optional<std::filesystem::path> file);

// ---------------------------------------------------------------------------------------------
// The machine's runtimes

struct JavaSearchOptions {
    std::filesystem::path launcher_java_dir;             // the launcher's own "java" folder
    std::vector<std::filesystem::path> system_jvm_dirs;  // folders whose sub-folders hold runtimes
    std::string path_var;                                // the PATH value searched (and given to the tools)
    std::chrono::milliseconds probe_limit = kProbeLimit;

    // standard_meta_dir()/"java"; /usr/lib/jvm, /opt/java, /opt/jdk, /opt/openjdk; the process's PATH.
    static JavaSearchOptions system();
};

// Sub-folders of the launcher's "java" folder (created when missing); source "Launcher Directory".
Result<std::vector<JavaInstallation>> detect_java_in_launcher_dir(const JavaSearchOptions& options);
// "<entry>/java" for every absolute PATH entry; source "PATH".
std::vector<JavaInstallation> detect_java_in_system_path(const JavaSearchOptions& options);
// The system JVM folders, then "update-alternatives --list java", then "which -a java".
std::vector<JavaInstallation> detect_java_on_linux(const JavaSearchOptions& options);

// The runtimes of the machine, best first, each path once; served from the process-wide cache
// when a search has finished since the last invalidation. Failures inside are logged.
Result<std::vector<JavaInstallation>> detect_java_installations(const JavaSearchOptions& options = JavaSearchOptions::system());
void invalidate_java_cache();

// Higher major version first, then 64-bit first, then path text ascending; of several entries
// with one path only the first found is kept.
void order_installations(std::vector<JavaInstallation>& list);

// Whether a runtime of this major version runs this game version ("1.20.4").
bool is_java_compatible(std::string_view minecraft_version, std::uint32_t major_version);

// The best compatible runtime of the list; failing that the newest of major version 8 or higher.
std::optional<JavaInstallation> choose_best_java(const std::vector<JavaInstallation>& list,
                                                 std::string_view minecraft_version);
// The same over detect_java_installations.
Result<std::optional<JavaInstallation>> find_best_java_for_minecraft(
    std::string_view minecraft_version, const JavaSearchOptions& options = JavaSearchOptions::system());

}  // namespace utils::java_detector
