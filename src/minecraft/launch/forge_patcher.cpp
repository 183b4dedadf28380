/*
 * Runs the processors of a Forge or NeoForge installer, each a Java program started from a jar in
 * the library folder. For each processor that applies to the side, run_processors finds the jar
 * and its main class, builds the classpath, resolves the argument templates, runs Java under a
 * time limit and then checks the declared output hashes. The templates go through replace_tokens
 * and then resolve_argument, and library coordinates become paths through maven_library_path. A
 * traits record supplies the names, log target, error constructor and event type, so both loaders
 * share this code.
 */
#include "minecraft/launch/forge_patcher.hpp"

#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "minecraft/downloads/forge_archive.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/hash_utils.hpp"
#include "utils/string_utils.hpp"
#include "utils/subprocess.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::launch {

namespace fs = std::filesystem;
using downloads::safe_paths::is_safe_component;

// The text is compared with a processor's list of sides and also fills the {SIDE} token, so the
// spelling matters in both places.
std::string_view side_name(Side side) { return side == Side::Client ? "client" : "server"; }

namespace detail {

// The third field is the function that builds errors of the loader's own kind; the shared code
// calls it for the failures it finds itself.
const PatcherTraits kForgeTraits{"Forge", "minecraft::launch::forge_patcher", &AppError::forge,
                                 state::EventType::InstallingForge};
const PatcherTraits kNeoForgeTraits{"NeoForge", "minecraft::launch::neo_forge_patcher", &AppError::neoforge,
                                    state::EventType::InstallingNeoForge};

namespace {

using utils::path_text;

// "15 minutes", "2 seconds", "300 ms".
std::string limit_text(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    // A unit is used only when it divides the limit exactly, so nothing is rounded away: 90
    // seconds is not a whole number of minutes and reads "90 seconds", and 1500 ms stays "1500
    // ms".
    if (limit >= minutes(1) && limit % minutes(1) == milliseconds(0))
        return fmt::format("{} minutes", duration_cast<minutes>(limit).count());
    if (limit >= seconds(1) && limit % seconds(1) == milliseconds(0))
        return fmt::format("{} seconds", duration_cast<seconds>(limit).count());
    return fmt::format("{} ms", limit.count());
}

// The end of a processor's standard error, where it says why it failed: the progress event
// and the message shown stay small, the whole text is in the log.
std::string error_tail(const std::string& err) {
    if (err.size() <= kProcessorErrorBytes) return err;
    return std::string(utils::safe_tail(err, kProcessorErrorBytes));
}

// What a processor printed goes to the log whole (the log masks what it must): standard
// error always, standard output here only for a failing one (a good one's is logged as
// "Processor output").
void log_output(const char* log, const std::string& jar, const utils::subprocess::Output& out) {
    const bool ok = out.success();
    auto line = [&](std::string_view stream, const std::string& text, std::size_t dropped) {
        // A stream with no text left but with dropped bytes is still logged, so the loss shows.
        if (text.empty() && dropped == 0) return;
        const std::string note = dropped ? fmt::format(" (first {} bytes not kept)", dropped) : std::string();
        if (ok) LOG_INFO(log, "Processor {} {}{}: {}", jar, stream, note, utils::utf8_lossy(text));
        else LOG_WARN(log, "Processor {} {}{}: {}", jar, stream, note, utils::utf8_lossy(text));
    };
    if (!ok) line("standard output", out.out, out.out_dropped);
    line("standard error", out.err, out.err_dropped);
}

std::string debug_list(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + base::debug_quoted(list[i]);
    return out + "]";
}

}  // namespace

// Maps a coordinate to the path of its file without needing the file to exist. For example
// [net.minecraft:client:1.20.1:mappings@txt] becomes
// net/minecraft/client/1.20.1/client-1.20.1-mappings.txt below base. The fail function decides
// which kind of error the caller gets.
Result<fs::path> maven_library_path(const fs::path& base, std::string_view coordinate, std::string_view target,
                                    AppError (*fail)(std::string)) {
    LOG_INFO(target, "=== get_library_path Debug ===");
    LOG_INFO(target, "Input library string: {}", coordinate);
    std::string_view lib = coordinate;
    if (lib.size() >= 2 && lib.front() == '[' && lib.back() == ']') lib = lib.substr(1, lib.size() - 2);
    LOG_INFO(target, "Library after removing brackets: {}", lib);

    // The pieces are views into the caller's text, which has to outlive this call; nothing is
    // copied until the path is built.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = lib.find(':', start);
        if (end == std::string_view::npos) {
            parts.push_back(lib.substr(start));
            break;
        }
        parts.push_back(lib.substr(start, end - start));
        start = end + 1;
    }
    std::string listed = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) listed += (i ? ", " : "") + base::debug_quoted(parts[i]);
    listed += "]";
    LOG_INFO(target, "Split parts: {}", listed);
    // Group, artifact and version are required, and the code below indexes these three without
    // further checks.
    if (parts.size() < 3) return Err(fail("Invalid library name"));

    // Every piece becomes a folder or file name: none may leave the library folder.
    auto unsafe = [&] { return Err(fail(fmt::format("Invalid library name: {}", base::debug_quoted(coordinate)))); };
    // The group is checked one dotted segment at a time because the dots turn into folder
    // separators afterwards; checking it as a whole would not test the folders it really creates.
    for (std::size_t start = 0;;) {
        const auto dot = parts[0].find('.', start);
        if (!is_safe_component(parts[0].substr(start, dot == std::string_view::npos ? dot : dot - start))) return unsafe();
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }

    std::string group_path(parts[0]);
    for (char& c : group_path)
        if (c == '.') c = '/';
    LOG_INFO(target, "Group path: {}", group_path);

    const std::string_view artifact = parts[1];
    std::string_view version = parts[2];
    std::string extension = "jar";
    // An extension may follow the version when there is no classifier: a:b:1.0@zip gives version
    // 1.0 and the file b-1.0.zip.
    if (const auto at = version.find('@'); at != std::string_view::npos) {
        extension = std::string(version.substr(at + 1));
        version = version.substr(0, at);
    }

    std::optional<std::string_view> classifier;
    if (parts.size() > 3) {
        std::string_view part = parts[3];
        LOG_INFO(target, "Classifier part: {}", part);
        // An extension given after the classifier replaces the one found so far. Pieces after the
        // fourth are ignored.
        if (const auto at = part.find('@'); at != std::string_view::npos) {
            classifier = part.substr(0, at);
            extension = std::string(part.substr(at + 1));
            LOG_INFO(target, "Split classifier: {}, extension: {}", *classifier, extension);
        } else {
            classifier = part;
            LOG_INFO(target, "No extension found, using default 'jar'");
        }
    } else {
        LOG_INFO(target, "No classifier part found");
    }

    std::string file_name = std::string(artifact) + "-" + std::string(version);
    if (classifier) file_name += "-" + std::string(*classifier);
    file_name += "." + extension;
    LOG_INFO(target, "Final filename: {}", file_name);
    // This check must come after the @ parts are split off. The classifier and extension are not
    // tested alone but as part of the finished file name.
    if (!is_safe_component(artifact) || !is_safe_component(version) || !is_safe_component(file_name)) return unsafe();

    const fs::path path = base / group_path / artifact / version / file_name;
    std::error_code ec;
    LOG_INFO(target, "Final path: {}", path.string());
    LOG_INFO(target, "Path exists: {}", fs::exists(path, ec));
    LOG_INFO(target, "=== End Debug ===");
    return path;
}

Result<fs::path> PatcherCore::get_library_path(std::string_view coordinate) const {
    return maven_library_path(libraries_dir, coordinate, traits_->log_target, traits_->fail);
}

// Reads the manifest from the jar and returns the value of its Main-Class line. It is needed
// because processors are started with a classpath and a class name. A missing manifest, missing
// line or unreadable entry is an error, not an empty string.
Result<std::string> PatcherCore::get_main_class_from_jar(const fs::path& jar) const {
    const auto fail = traits_->fail;
    auto archive = downloads::forge_archive::ZipArchive::open(jar, fail);
    if (!archive) return Err(std::move(archive).error());
    std::optional<std::string> manifest;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto name = archive->name(i);
        if (!name) return Err(fail(fmt::format("Failed to get filename: {}", name.error())));
        // The entry name must match exactly, including letter case, and the first match ends the
        // search.
        if (*name != "META-INF/MANIFEST.MF") continue;
        if (auto opened = archive->can_open(i); !opened)
            return Err(fail(fmt::format("Failed to read manifest entry: {}", opened.error())));
        auto content = archive->read(i);
        if (!content) return Err(fail(fmt::format("Failed to read manifest content: {}", content.error())));
        if (!utils::is_valid_utf8(*content)) return Err(fail("Failed to read manifest content: invalid UTF-8"));
        manifest = std::move(*content);
        break;
    }
    if (!manifest) return Err(fail("MANIFEST.MF not found in JAR"));
    std::size_t start = 0;
    while (start <= manifest->size()) {
        auto end = manifest->find('\n', start);
        std::string_view line = std::string_view(*manifest).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Lines may end in CR LF; without this the carriage return would remain on the line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("Main-Class:")) {
            // The colon must be followed by a space: "Main-Class:a.B" passes the prefix test but
            // is refused here.
            const auto sep = line.find(": ");
            if (sep == std::string_view::npos) return Err(fail("Invalid manifest format"));
            std::string_view rest = line.substr(sep + 2);
            // The value stops at a second ": " if there is one, so "Main-Class: a.B: c" gives a.B.
            if (const auto next = rest.find(": "); next != std::string_view::npos) rest = rest.substr(0, next);
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
            return std::string(rest);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return Err(fail("Main-Class not found in manifest"));
}

// Expands a template in one pass. {KEY} is replaced by its value, text in single quotes is copied
// without the quotes, and a backslash makes the next character literal. On the client side
// "{SIDE}.lzma" becomes "client.lzma", while "'{SIDE}'" stays "{SIDE}". Inserted values are not
// scanned again, so braces or quotes inside them survive.
Result<std::string> PatcherCore::replace_tokens(std::string_view tmpl, const std::map<std::string, std::string>& data,
                                                const fs::path& installer, Side side) const {
    const auto fail = traits_->fail;
    const char* log = traits_->log_target;
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        if (c == '\\') {
            if (i + 1 >= tmpl.size()) return Err(fail("Illegal pattern (Bad escape)"));
            out += tmpl[++i];
            continue;
        }
        if (c != '{' && c != '\'') {
            out += c;
            continue;
        }
        const char opener = c;
        std::string key;
        bool closed = false;
        // Shares its index with the outer loop: it starts after the opener and stops on the
        // closer, and the outer step then moves past it. Running off the end leaves closed false.
        for (++i; i < tmpl.size(); ++i) {
            const char k = tmpl[i];
            if (k == '\\') {
                if (i + 1 >= tmpl.size()) return Err(fail("Illegal pattern (Bad escape)"));
                key += tmpl[++i];
            } else if (k == '\'' && opener == '\'') {
                out += key;
                closed = true;
                break;
            } else if (k == '}' && opener == '{') {
                closed = true;
                // The installer's data is asked first, so an entry there overrides a built-in key
                // of the same name. A key found in neither is an error.
                if (const auto it = data.find(key); it != data.end()) {
                    LOG_INFO(log, "Replacing {} with: {}", key, it->second);
                    out += it->second;
                } else if (key == "SIDE") {
                    LOG_INFO(log, "Replacing {{SIDE}} with: {}", side_name(side));
                    out += side_name(side);
                } else if (key == "MINECRAFT_JAR") {
                    LOG_INFO(log, "Replacing {{MINECRAFT_JAR}} with: {}", path_text(minecraft_jar));
                    out += path_text(minecraft_jar);
                } else if (key == "ROOT") {
                    LOG_INFO(log, "Replacing {{ROOT}} with: {}", path_text(root_dir));
                    out += path_text(root_dir);
                } else if (key == "MINECRAFT_VERSION") {
                    LOG_INFO(log, "Replacing {{MINECRAFT_VERSION}} with: {}", minecraft_version);
                    out += minecraft_version;
                } else if (key == "LIBRARY_DIR") {
                    LOG_INFO(log, "Replacing {{LIBRARY_DIR}} with: {}", path_text(libraries_dir));
                    out += path_text(libraries_dir);
                } else if (key == "INSTALLER") {
                    LOG_INFO(log, "Replacing {{INSTALLER}} with: {}", path_text(installer));
                    out += path_text(installer);
                } else {
                    return Err(fail(fmt::format("Missing key: {}", key)));
                }
                break;
            } else {
                key += k;
            }
        }
        if (!closed) return Err(fail(fmt::format("Illegal pattern (Unclosed {}): {}", opener, tmpl)));
    }
    return out;
}

// Expands the tokens first and then looks at the result, so a value from the data map can itself
// be a [coordinate] or a /data/ path. Anything else is returned as plain text.
Result<std::string> PatcherCore::resolve_argument(std::string_view tmpl, const std::map<std::string, std::string>& data,
                                                  const fs::path& installer, Side side) const {
    const char* log = traits_->log_target;
    LOG_INFO(log, "Processing argument: {}", tmpl);
    auto replaced = replace_tokens(tmpl, data, installer, side);
    if (!replaced) return replaced;
    const std::string& r = *replaced;
    LOG_INFO(log, "After token replacement: {}", r);
    if (r.size() >= 2 && r.front() == '[' && r.back() == ']') {
        const std::string artifact = r.substr(1, r.size() - 2);
        LOG_INFO(log, "Found artifact: {}", artifact);
        auto path = get_library_path(artifact);
        if (!path) {
            // A bracketed text that is no valid coordinate is passed on with its brackets instead
            // of failing the run.
            LOG_INFO(log, "Failed to resolve artifact path: {}", path.error().message());
            return r;
        }
        LOG_INFO(log, "Resolved artifact path: {}", path_text(*path));
        return path_text(*path);
    }
    if (r.starts_with("/data/")) {
        LOG_INFO(log, "Found data path: {}", r);
        // The leading slash has to go: joining an absolute path to a folder would discard the
        // folder. So /data/client.lzma becomes data/client.lzma beside the installer. The path is
        // only built here, not checked for existence.
        const auto rel = downloads::safe_paths::safe_relative(std::string_view(r).substr(1));
        if (!rel) return Err(traits_->fail(fmt::format("Unsafe data path {}", base::debug_quoted(r))));
        const fs::path full = installer.parent_path() / *rel;
        LOG_INFO(log, "Full data path: {}", path_text(full));
        return path_text(full);
    }
    return r;
}

// Each output pairs a file template with a template for its SHA-1. Processing stops at the first
// output that cannot be resolved, read or matched; a processor that declares no outputs passes.
Result<void> PatcherCore::check_outputs(const ProcessorView& p, const std::map<std::string, std::string>& data,
                                        const fs::path& installer, Side side) const {
    if (!p.outputs) return {};
    const auto fail = traits_->fail;
    LOG_INFO(traits_->log_target, "  Outputs:");
    for (const auto& [key, value] : *p.outputs) {
        LOG_INFO(traits_->log_target, "    {}: {}", key, value);
        auto file = resolve_argument(key, data, installer, side);
        if (!file) return Err(std::move(file).error());
        // The hash needs token replacement only, while the file above may also be a coordinate or
        // a /data/ path.
        auto expected = replace_tokens(value, data, installer, side);
        if (!expected) return Err(std::move(expected).error());
        std::string want = *expected;
        // Quotes written in the template are already gone, but those inside an inserted data value
        // are not: with SHA set to 'ab12' in quotes, {SHA} arrives still quoted and is cut to ab12
        // here.
        if (want.size() >= 2 && want.front() == '\'' && want.back() == '\'') want = want.substr(1, want.size() - 2);
        auto got = utils::hash_utils::calculate_sha1_from_file(*file);
        if (!got)
            return Err(fail(fmt::format("Processor output {} was not written: {}", base::debug_quoted(*file),
                                        got.error().message())));
        // Hex digits may be in either letter case, so both sides are lowered before comparing.
        if (utils::to_lowercase(*got) != utils::to_lowercase(want))
            return Err(fail(fmt::format("Processor output {} has SHA-1 {}, expected {}", base::debug_quoted(*file), *got,
                                        want)));
    }
    return {};
}

// Runs the processors one after another in list order and stops at the first failure, leaving
// files already written by earlier ones in place.
Result<void> PatcherCore::run_processors(const std::vector<ProcessorView>& processors,
                                         const std::map<std::string, std::string>& data, const fs::path& installer,
                                         Side side) const {
    const char* log = traits_->log_target;
    const auto fail = traits_->fail;
    LOG_INFO(log, "Applying {} processors for {}...", traits_->name, side_name(side));
    const std::size_t total = processors.size();
    for (std::size_t index = 0; index < total; ++index) {
        const ProcessorView& p = processors[index];
        // Without a list of sides a processor runs on both; with an empty list it runs on neither.
        if (p.sides) {
            bool runs = false;
            for (const auto& s : *p.sides) runs = runs || s == side_name(side);
            if (!runs) continue;
        }
        // Progress is reported only when both the event and the profile are known.
        if (event_id && profile_id) {
            state::EventPayload payload;
            payload.event_id = *event_id;
            payload.event_type = traits_->event_type;
            payload.target_id = *profile_id;
            payload.message = fmt::format("{} Processor: {} ({}/{})", traits_->name, p.jar, index + 1, total);
            // Counts the processors before this one, so the third of four shows 3/4 in the message
            // but 0.5 as progress. Those skipped for the other side count too, so the numbers can
            // jump.
            payload.progress = static_cast<double>(index) / static_cast<double>(total);
            // A given event callback takes the place of the global state. An event that cannot be
            // sent ends the run before the processor starts.
            auto sent = events ? events(std::move(payload)) : state::State::get()->emit_event(std::move(payload));
            if (!sent) return Err(std::move(sent).error());
        }
        LOG_INFO(log, "Processor: {}", p.debug_text);
        if (p.sides) LOG_INFO(log, "  Sides: {}", debug_list(*p.sides));
        LOG_INFO(log, "JAR: {}", p.jar);
        if (p.classpath) {
            LOG_INFO(log, "  Classpath:");
            for (const auto& c : *p.classpath) LOG_INFO(log, "    - {}", c);
        }
        auto jar_path = get_library_path(p.jar);
        if (!jar_path) return Err(std::move(jar_path).error());
        LOG_INFO(log, "JAR Path: {}", path_text(*jar_path));
        auto main_class = get_main_class_from_jar(*jar_path);
        if (!main_class) return Err(std::move(main_class).error());
        LOG_INFO(log, "Main Class: {}", *main_class);

        std::string class_path;
        if (p.classpath) {
            for (const auto& c : *p.classpath) {
                // Classpath entries are coordinates as well, and a single invalid one fails the
                // processor before Java is started.
                auto path = get_library_path(c);
                if (!path) return Err(std::move(path).error());
                if (!class_path.empty()) class_path += ":";
                class_path += path_text(*path);
            }
        }
        LOG_INFO(log, "Built classpath: {}", class_path);
        const std::string full_class_path = class_path + ":" + path_text(*jar_path);
        LOG_INFO(log, "Full Classpath: {}", full_class_path);

        std::vector<std::string> args;
        if (p.args) {
            LOG_INFO(log, "Processing arguments for processor:");
            for (const auto& tmpl : *p.args) {
                auto value = resolve_argument(tmpl, data, installer, side);
                if (!value) return Err(std::move(value).error());
                args.push_back(std::move(*value));
            }
        }
        LOG_INFO(log, "Final parsed arguments: {}", debug_list(args));
        LOG_INFO(log, "JVM Arguments: {}", debug_list(args));

        utils::subprocess::Command command;
        command.program = java_path;
        // The processor's own arguments must follow the main class, since Java would take anything
        // before it as options for itself.
        command.args = {"-cp", full_class_path, *main_class};
        command.args.insert(command.args.end(), args.begin(), args.end());
        LOG_INFO(log, "Executing command: {} {}", base::debug_quoted(java_path), debug_list(command.args));
        // With the end of the output kept, the bytes lost from a long one are the first, as the
        // note in log_output says.
        command.keep_tail = true;
        auto output = utils::subprocess::run_captured(command, processor_time_limit);
        if (!output) return Err(std::move(output).error());
        // An error above means the run itself failed, whereas an empty result means that the time
        // limit was reached.
        if (!*output) {
            LOG_ERROR(log, "Processor {} was stopped after {} seconds", p.jar,
                      std::chrono::duration_cast<std::chrono::seconds>(processor_time_limit).count());
            return Err(fail(fmt::format("Processor {} did not finish within {} and was stopped", p.jar,
                                        limit_text(processor_time_limit))));
        }
        const auto& out = **output;
        // Logged before the exit status is tested, so the full captured text is in the log even
        // when the error returned carries only its tail.
        log_output(log, p.jar, out);
        if (!out.success())
            return Err(fail(fmt::format("Processor failed: {}", error_tail(utils::utf8_lossy(out.err)))));
        LOG_INFO(log, "Processor output: {}", utils::utf8_lossy(out.out));
        // A successful exit is not enough: the declared files must also have the right hashes
        // before the next processor, which may read them, is started.
        if (auto checked = check_outputs(p, data, installer, side); !checked) return checked;
    }
    return {};
}

}  // namespace detail

}  // namespace minecraft::launch
