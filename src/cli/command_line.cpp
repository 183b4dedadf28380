#include "cli/command_line.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace cli {

namespace {

using OJson = nlohmann::ordered_json;

const std::string kJvmArgsHelp =
    "Extra JVM arguments for this launch only, space separated. Use the = form so values starting with a dash work, "
    "e.g. --jvm-args=\"-XX:+CreateCoredumpOnCrash\"";

OJson arg(std::string name, std::string description) {
    OJson a = OJson::object();
    a["name"] = std::move(name);
    a["description"] = std::move(description);
    return a;
}
OJson with_short(OJson a, std::string letter) {
    // "short" goes right after "name", as the definition lists it.
    OJson out = OJson::object();
    out["name"] = a["name"];
    out["short"] = std::move(letter);
    for (auto it = a.begin(); it != a.end(); ++it)
        if (it.key() != "name") out[it.key()] = it.value();
    return out;
}
OJson required(OJson a) {
    a["required"] = true;
    return a;
}
OJson value(OJson a) {
    a["takesValue"] = true;
    return a;
}
OJson equals(OJson a) {
    a["requireEquals"] = true;
    return a;
}

OJson subcommand(std::string description, std::optional<OJson> args) {
    OJson s = OJson::object();
    s["description"] = std::move(description);
    if (args) s["args"] = std::move(*args);
    return s;
}

OJson build_definition() {
    const std::string world = "Quick-play: join this singleplayer world on launch";
    const std::string server = "Quick-play: connect to this server address on launch";
    const std::string account = "Launch with this Minecraft account (username or UUID); defaults to the active account";

    OJson launch = OJson::array({
        value(required(with_short(arg("profile", "Profile UUID or exact name"), "p"))),
        value(arg("mc", "Override game version, e.g. 1.21.11")),
        value(arg("loader", "Override loader (vanilla|fabric|forge|neoforge|quilt)")),
        value(arg("loader-version", "Override loader version, e.g. 21.1.203")),
        value(arg("pack", "Override RivedOvuzod pack id")),
        value(with_short(arg("world", world), "w")),
        value(with_short(arg("server", server), "s")),
        value(arg("mods", "Local mod jar(s) to load in-place (runtime-only): comma-separated paths, each a .jar file or "
                          "a directory of jars")),
        equals(value(arg("jvm-args", kJvmArgsHelp))),
        value(with_short(arg("account", account), "a")),
    });
    OJson modpack = OJson::array({
        value(required(with_short(arg("id", "Project id or slug, e.g. 1KVo5zza, fabulously-optimized or 1272598"), "i"))),
        value(with_short(arg("source", "Where to install from: modrinth (default) or curseforge"), "s")),
        value(arg("pack-version", "Pin an exact version id or number (default: newest release)")),
        value(with_short(arg("mc", "Only consider versions for this MC version"), "m")),
        value(with_short(arg("loader", "Only consider versions for this loader"), "l")),
        arg("no-launch", "Install only, don't launch afterwards"),
    });
    OJson temp = OJson::array({
        value(required(with_short(arg("mc", "MC version, e.g. 26.1 or 1.21.11"), "m"))),
        value(required(with_short(arg("loader", "vanilla|fabric|forge|neoforge|quilt"), "l"))),
        value(arg("loader-version", "Optional explicit loader version (auto-resolved if omitted)")),
        value(arg("pack", "Optional RivedOvuzod pack id")),
        value(arg("name", "Optional display name (default: temp-<short-uuid>)")),
        value(with_short(arg("world", world), "w")),
        value(with_short(arg("server", server), "s")),
        value(arg("mods", "Local mod jar(s) to load in-place: comma-separated paths, each a .jar file or a directory "
                          "of jars")),
        equals(value(arg("jvm-args", kJvmArgsHelp))),
        value(with_short(arg("account", account), "a")),
    });

    OJson subs = OJson::object();
    subs["launch"] = subcommand("Launch a profile with runtime-only overrides (does not persist)", launch);
    subs["modpack"] = subcommand("Install a modpack from Modrinth or CurseForge and launch it", modpack);
    subs["temp"] = subcommand(
        "Launch a throwaway MC instance (in-memory profile, no profiles.json entry; instance dir swept to trash on "
        "next launcher start)",
        temp);
    subs["version"] = subcommand("Print launcher version and exit", std::nullopt);

    OJson def = OJson::object();
    def["description"] = "RivedOvuzod Launcher";
    def["subcommands"] = std::move(subs);
    return def;
}

bool flag_of(const OJson& a, const char* key) { return a.contains(key) && a[key].is_boolean() && a[key].get<bool>(); }
std::string text_of(const OJson& a, const char* key) {
    return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
}

// The display of an option in messages: "--name <name>", or "--name" for a flag.
std::string shown(const OJson& a) {
    const std::string name = text_of(a, "name");
    if (!flag_of(a, "takesValue")) return "--" + name;
    if (flag_of(a, "requireEquals")) return fmt::format("--{}=<{}>", name, name);
    return fmt::format("--{} <{}>", name, name);
}

const OJson* find_long(const OJson& args, std::string_view name) {
    for (const auto& a : args)
        if (text_of(a, "name") == name) return &a;
    return nullptr;
}
const OJson* find_short(const OJson& args, char letter) {
    for (const auto& a : args)
        if (const auto s = text_of(a, "short"); s.size() == 1 && s[0] == letter) return &a;
    return nullptr;
}

constexpr std::string_view kProgram = "rivedovuzod-launcher";

// A word that can name a subcommand: a letter, then letters, digits, "-" or "_". A link or a
// path is no name.
bool is_name(std::string_view word) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (word.empty() || !letter(word[0])) return false;
    return std::all_of(word.begin(), word.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

// "  -p, --profile <profile>  Profile UUID or exact name (required)" lines of a subcommand,
// the descriptions in one column.
std::string options_text(const OJson& sub) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (sub.contains("args"))
        for (const auto& a : sub["args"]) {
            const std::string s = text_of(a, "short");
            std::string description = text_of(a, "description");
            if (flag_of(a, "required")) description += " (required)";
            rows.emplace_back((s.empty() ? "    " : "-" + s + ", ") + shown(a), std::move(description));
        }
    rows.emplace_back("-h, --help", "Print help");
    std::size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    std::string out;
    for (const auto& [left, right] : rows) out += fmt::format("  {:<{}}  {}\n", left, width, right);
    return out;
}

// "rivedovuzod-launcher launch --profile <profile> [OPTIONS]"
std::string usage_line(const std::string& name, const OJson& sub) {
    std::string out = fmt::format("{} {}", kProgram, name);
    bool optional = false;
    if (sub.contains("args"))
        for (const auto& a : sub["args"]) {
            if (flag_of(a, "required")) out += " " + shown(a);
            else optional = true;
        }
    return optional ? out + " [OPTIONS]" : out;
}

std::string subcommand_help(const std::string& name, const OJson& sub) {
    return fmt::format("{}\n\nUsage: {}\n\nOptions:\n{}", text_of(sub, "description"), usage_line(name, sub),
                       options_text(sub));
}

std::expected<SubcommandMatches, ParseError> parse_subcommand(const std::string& name, const OJson& sub,
                                                              const std::vector<std::string>& args, std::size_t from) {
    auto failed = [&](std::string message) { return std::unexpected(ParseError{std::move(message), name, false}); };
    static const OJson kNoArgs = OJson::array();
    const OJson& defs = sub.contains("args") ? sub["args"] : kNoArgs;
    SubcommandMatches m{name, nlohmann::json::object()};

    auto store = [&](const OJson& a, nlohmann::json v) -> std::expected<void, std::string> {
        const std::string key = text_of(a, "name");
        if (m.args.contains(key)) return std::unexpected(fmt::format("the argument '{}' cannot be used multiple times", shown(a)));
        m.args[key] = std::move(v);
        return {};
    };
    // The value of an option not attached to it: the next word, unless it looks like an option.
    auto next_value = [&](std::size_t& i, const OJson& a) -> std::expected<std::string, std::string> {
        if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-'))
            return std::unexpected(fmt::format("a value is required for '{}' but none was supplied", shown(a)));
        return args[++i];
    };

    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--help" || word == "-h") return std::unexpected(ParseError{subcommand_help(name, sub), name, true});
        if (word.starts_with("--") && word.size() > 2) {
            const auto eq = word.find('=');
            const std::string long_name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OJson* a = find_long(defs, long_name);
            if (!a) return failed(fmt::format("unexpected argument '--{}' found", long_name));
            if (!flag_of(*a, "takesValue")) {
                if (eq != std::string::npos)
                    return failed(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                              word.substr(eq + 1), shown(*a)));
                if (auto r = store(*a, true); !r) return failed(r.error());
                continue;
            }
            std::string v;
            if (eq != std::string::npos) {
                v = word.substr(eq + 1);
            } else if (flag_of(*a, "requireEquals")) {
                return failed(fmt::format("equal sign is needed when assigning values to '{}'", shown(*a)));
            } else {
                auto next = next_value(i, *a);
                if (!next) return failed(next.error());
                v = std::move(*next);
            }
            if (auto r = store(*a, v); !r) return failed(r.error());
            continue;
        }
        if (word.size() > 1 && word[0] == '-' && word[1] != '-') {
            // A cluster of short letters: flags, then at most one option taking the rest as value.
            for (std::size_t k = 1; k < word.size(); ++k) {
                const OJson* a = find_short(defs, word[k]);
                if (!a) return failed(fmt::format("unexpected argument '-{}' found", word[k]));
                if (!flag_of(*a, "takesValue")) {
                    if (auto r = store(*a, true); !r) return failed(r.error());
                    continue;
                }
                std::string rest = word.substr(k + 1);
                if (rest.starts_with("=")) rest.erase(0, 1);
                else if (rest.empty() && flag_of(*a, "requireEquals"))
                    return failed(fmt::format("equal sign is needed when assigning values to '{}'", shown(*a)));
                std::string v;
                if (!rest.empty() || word.size() > k + 1) {
                    v = std::move(rest);
                } else {
                    auto next = next_value(i, *a);
                    if (!next) return failed(next.error());
                    v = std::move(*next);
                }
                if (auto r = store(*a, v); !r) return failed(r.error());
                break;
            }
            continue;
        }
        return failed(fmt::format("unexpected argument '{}' found", word));
    }

    std::vector<std::string> missing;
    for (const auto& a : defs)
        if (flag_of(a, "required") && !m.args.contains(text_of(a, "name"))) missing.push_back(shown(a));
    if (!missing.empty()) {
        std::string text = "the following required arguments were not provided:";
        for (const auto& s : missing) text += "\n  " + s;
        return failed(text);
    }
    return m;
}

// Code point at `i` of valid or invalid UTF-8 (an invalid byte reads as itself); advances `i`.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            len = 1;
            cp = b;
            break;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

const nlohmann::ordered_json& definition() {
    static const OJson def = build_definition();
    return def;
}

std::expected<Matches, ParseError> parse_args(const std::vector<std::string>& args, const nlohmann::ordered_json& def) {
    Matches matches;
    if (args.size() <= 1) return matches;
    const std::string& first = args[1];
    const auto& subs = def["subcommands"];
    if (first == "--help" || first == "-h" || first == "help") {
        if (first == "help" && args.size() > 2 && subs.contains(args[2]))
            return std::unexpected(ParseError{subcommand_help(args[2], subs[args[2]]), args[2], true});
        return std::unexpected(ParseError{help_text(def), std::nullopt, true});
    }
    if (!subs.contains(first)) {
        if (!is_name(first))
            return std::unexpected(ParseError{fmt::format("unexpected argument '{}' found", first), std::nullopt, false});
        matches.subcommand = SubcommandMatches{first, nlohmann::json::object()};
        return matches;
    }
    auto sub = parse_subcommand(first, subs[first], args, 2);
    if (!sub) return std::unexpected(std::move(sub.error()));
    matches.subcommand = std::move(*sub);
    return matches;
}

std::string help_text(const nlohmann::ordered_json& def) {
    const auto& subs = def["subcommands"];
    std::size_t width = 0;
    for (const auto& [name, sub] : subs.items()) width = std::max(width, name.size());
    std::string out = fmt::format("{}\n\nUsage: {} [COMMAND] [OPTIONS]\n\nCommands:\n", text_of(def, "description"), kProgram);
    for (const auto& [name, sub] : subs.items()) out += fmt::format("  {:<{}}  {}\n", name, width, text_of(sub, "description"));
    out += fmt::format("\nOptions:\n  -h, --help  Print help\n");
    for (const auto& [name, sub] : subs.items()) {
        if (!sub.contains("args") || sub["args"].empty()) continue;
        out += fmt::format("\n{}:\n  Usage: {}\n{}", name, usage_line(name, sub), options_text(sub));
    }
    return out;
}

std::optional<std::string> terminal_answer(const std::vector<std::string>& args) {
    auto parsed = parse_args(args);
    if (!parsed) {
        if (parsed.error().help) return parsed.error().message;
        return std::nullopt;
    }
    if (parsed->subcommand && parsed->subcommand->name == "version") return version_text() + "\n";
    return std::nullopt;
}

std::string version_text() { return fmt::format("rivedovuzod-launcher {}", TDX_APP_VERSION); }

std::optional<std::string> arg_str(const SubcommandMatches& matches, std::string_view name) {
    const auto it = matches.args.find(name);
    if (it == matches.args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        if (!is_unicode_space(next_code_point(text, i))) end = i;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> split_unicode_space(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (is_unicode_space(next_code_point(text, i))) {
            if (!current.empty()) words.push_back(std::exchange(current, {}));
        } else {
            current.append(text.substr(start, i - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::vector<std::string> arg_list(const SubcommandMatches& matches) {
    std::vector<std::string> out;
    const auto text = arg_str(matches, "mods");
    if (!text) return out;
    std::string_view rest = *text;
    while (true) {
        const auto comma = rest.find(',');
        const auto piece = trim_unicode_space(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

std::vector<std::string> arg_words(const SubcommandMatches& matches) {
    const auto text = arg_str(matches, "jvm-args");
    return text ? split_unicode_space(*text) : std::vector<std::string>{};
}

}  // namespace cli
