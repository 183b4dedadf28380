// The first half of the command contract's generator, run at build time: reads the command
// handlers' registrations (main/command_handlers.cpp) and the handlers' sources, finds every
// argument reader each command's handler calls (commands::args::required<T> / optional<T> on its
// argument object, also through the functions it hands that object to) and writes a C++ source
// that, compiled into the contract tool, turns each reader's T into the JSON shape it accepts
// (commands/arg_shape.hpp). The type is named in the generated source as the handler names
// it, inside the handler's own namespace with the handler file's namespace aliases and using
// lines, so the compiler, not this scanner, decides what it is.
//
// It fails, naming the place, on anything it does not understand: a registration it cannot
// resolve, a handler it cannot find, a reader whose key is not a literal, or any other use of a
// handler's argument object (args["x"], args.contains(...), a lambda that captures it...). A
// handler that must look at its arguments another way is listed in kOtherReaders below with
// what it does, and the contract says so for that command.
//
//   tdx_command_contract_scan <source root> <output .cpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Handlers that use their argument object beyond the readers, with what they do with it and
// the keys they read by hand (the C++ type each is read as; the contract gives its shape). The
// readers they also call are still listed; the note travels into the contract for the command.
struct HandRead {
    std::string_view key;
    bool required;
    std::string_view type;
};
struct OtherReader {
    std::string_view command;
    std::string_view note;
    std::vector<HandRead> keys;
};
const std::vector<OtherReader> kOtherReaders = {
    {"check_crash_log_command", "payload given as an array must have exactly 3 elements", {}},
    {"copy_profile", "params given as an array must name every field", {}},
    {"fetch_crash_report", "processStartTime is read by hand: an RFC 3339 text, anything else counts as none",
     {{"processStartTime", false, "std::string"}}},
    {"get_fabric_loader_versions", "minecraftVersion is read by hand", {{"minecraftVersion", true, "std::string"}}},
    {"get_quilt_loader_versions", "minecraftVersion is read by hand", {{"minecraftVersion", true, "std::string"}}},
    {"get_forge_versions", "minecraftVersion is read by hand", {{"minecraftVersion", true, "std::string"}}},
    {"get_neoforge_versions", "minecraftVersion is read by hand", {{"minecraftVersion", true, "std::string"}}},
    {"has_permission", "node is read by hand", {{"node", true, "std::string"}}},
    {"get_granted_permissions", "nodes is read by hand", {{"nodes", true, "std::vector<std::string>"}}},
    {"restore_profile_backup", "backupPath is read by hand", {{"backupPath", true, "std::string"}}},
    {"upload_profile_images", "payload is read by hand: the record, or its four values in field order",
     {{"payload", true, "commands::path_commands::UploadProfileImagesPayload"}}},
};

const OtherReader* other_reader(std::string_view command) {
    for (const auto& o : kOtherReaders)
        if (o.command == command) return &o;
    return nullptr;
}

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments blanked (line breaks kept) and string and character literals kept.
std::string strip_comments(const std::string& in) {
    std::string out = in;
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        if (in.compare(i, 2, "//") == 0) {
            while (i < n && in[i] != '\n') out[i++] = ' ';
        } else if (in.compare(i, 2, "/*") == 0) {
            const std::size_t end = in.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            for (; i < stop; ++i)
                if (out[i] != '\n') out[i] = ' ';
        } else if (in[i] == 'R' && i + 1 < n && in[i + 1] == '"' && (i == 0 || !ident_char(in[i - 1]))) {
            const std::size_t open = in.find('(', i);
            const std::string delim = ")" + in.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = in.find(delim, open);
            i = end == std::string::npos ? n : end + delim.size();
        } else if (in[i] == '"' || (in[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(in[i - 1]))))) {
            const char q = in[i++];
            while (i < n && in[i] != q) i += in[i] == '\\' ? 2 : 1;
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// The position after the bracket that closes the one at `open` (literals skipped).
std::size_t matching(const std::string& s, std::size_t open) {
    const char o = s[open];
    const char c = o == '(' ? ')' : o == '{' ? '}' : o == '<' ? '>' : ']';
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char ch = s[i];
        if (ch == '"' || (ch == '\'' && o != '<' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
            const char q = ch;
            for (++i; i < s.size() && s[i] != q; i += s[i] == '\\' ? 2 : 1) {
            }
            continue;
        }
        if (ch == o) ++depth;
        if (ch == c && --depth == 0) return i + 1;
    }
    fail("unbalanced bracket");
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::string squash(std::string_view s) {  // white space runs to one blank
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The pieces of a list between commas outside brackets.
std::vector<std::string> split_top(const std::string& s) {
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    for (char c : s) {
        if (c == '(' || c == '<' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '>' || c == '}' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
    return out;
}

int line_of(const std::string& s, std::size_t pos) { return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pos), '\n')); }

// A namespace-scope statement that changes what names mean: an alias, a using line.
struct ScopeLine {
    std::vector<std::string> scope;  // the namespaces it stands in ("" for an anonymous one)
    std::size_t pos;
    std::string text;
};

struct Function {
    std::string file;  // relative to the source root
    std::vector<std::string> scope;
    std::string name;
    std::string param;  // the argument object's name; empty when unnamed
    std::size_t position;  // its place among the parameters
    std::size_t body_begin, body_end;  // in the file's stripped text
};

struct SourceFile {
    std::string rel;
    std::string text;  // comments blanked
    std::vector<std::string> includes;
    std::vector<ScopeLine> lines;
};

// Whether a namespace-scope line standing in `line` is in force in `at`: its namespace encloses
// `at`, an anonymous namespace counting as its parent (whose names it shows).
bool in_force(std::vector<std::string> line, const std::vector<std::string>& at) {
    while (!line.empty() && line.back().empty()) line.pop_back();
    return line.size() <= at.size() && std::equal(line.begin(), line.end(), at.begin());
}

std::string qualified(const std::vector<std::string>& scope, const std::string& name) {
    std::string out;
    for (const auto& s : scope)
        if (!s.empty()) out += s + "::";
    return out + name;
}

// Walks a file: the namespaces at each position, its aliases and using lines, and the
// definitions of functions whose first parameter is a `const nlohmann::json&`.
void index_file(SourceFile& file, std::vector<Function>& functions) {
    const std::string& s = file.text;
    static const std::regex include_re(R"(^\s*#\s*include\s*([<"][^>"]+[>"]))");
    {
        std::istringstream lines(s);
        std::string line;
        while (std::getline(lines, line)) {
            std::smatch m;
            if (std::regex_search(line, m, include_re)) file.includes.push_back(m[1]);
        }
    }
    struct Open {
        std::size_t end;
        std::optional<std::string> ns;  // a namespace's name ("" anonymous); none for any other brace
    };
    std::vector<Open> stack;
    auto scope_now = [&] {
        std::vector<std::string> out;
        for (const auto& o : stack) {
            if (!o.ns) return std::optional<std::vector<std::string>>();
            out.push_back(*o.ns);
        }
        return std::optional<std::vector<std::string>>(out);
    };
    static const std::regex ns_re(R"(\bnamespace\s*([A-Za-z_][A-Za-z_0-9:]*)?\s*$)");
    static const std::regex fn_head_re(R"(([A-Za-z_][A-Za-z_0-9]*)\s*\((?:[^()]|\([^()]*\))*\)\s*(?:const|noexcept)?\s*$)");
    static const std::regex json_param_re(R"(^\s*const\s+nlohmann::json\s*&\s*([A-Za-z_][A-Za-z_0-9]*)?\s*$)");
    std::size_t i = 0;
    std::size_t statement_start = 0;
    while (i < s.size()) {
        while (!stack.empty() && i >= stack.back().end) stack.pop_back();
        const char c = s[i];
        if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
            const char q = c;
            for (++i; i < s.size() && s[i] != q; i += s[i] == '\\' ? 2 : 1) {
            }
            ++i;
            continue;
        }
        if (c == '#') {  // a preprocessor line
            while (i < s.size() && s[i] != '\n') ++i;
            statement_start = i;
            continue;
        }
        if (c == ';' || c == '}') {
            const auto scope = scope_now();
            if (c == ';' && scope) {
                const std::string text = squash(s.substr(statement_start, i - statement_start));
                if (text.starts_with("using ") || (text.starts_with("namespace ") && text.find('=') != std::string::npos))
                    file.lines.push_back({*scope, i, text + ";"});
            }
            statement_start = i + 1;
            ++i;
            continue;
        }
        if (c == '{') {
            const std::string head = s.substr(statement_start, i - statement_start);
            const std::size_t end = matching(s, i);
            std::smatch m;
            const auto scope = scope_now();
            if (scope && std::regex_search(head, m, ns_re)) {
                // "namespace a::b {" opens a, then b, closing together.
                std::string name = m[1];
                std::vector<std::string> parts;
                if (name.empty()) parts.push_back("");
                for (std::size_t p = 0; !name.empty();) {
                    const std::size_t colon = name.find("::", p);
                    parts.push_back(name.substr(p, colon == std::string::npos ? std::string::npos : colon - p));
                    if (colon == std::string::npos) break;
                    p = colon + 2;
                }
                for (const auto& part : parts) stack.push_back({end, part});
            } else {
                // A function definition at namespace scope whose parameters include a
                // `const nlohmann::json&`?
                if (scope) {
                    std::smatch fm;
                    if (std::regex_search(head, fm, fn_head_re)) {
                        const std::size_t paren = statement_start + static_cast<std::size_t>(fm.position(0)) + fm[1].length();
                        const std::size_t open = s.find('(', paren);
                        const std::size_t close = matching(s, open);
                        const std::string rest = trim(s.substr(close, i - close));
                        if (rest.empty() || rest == "const" || rest == "noexcept") {
                            const auto params = split_top(s.substr(open + 1, close - open - 2));
                            for (std::size_t k = 0; k < params.size(); ++k) {
                                std::smatch pm;
                                if (std::regex_match(params[k], pm, json_param_re))
                                    functions.push_back({file.rel, *scope, fm[1], pm[1], k, i + 1, end - 1});
                            }
                        }
                    }
                }
                stack.push_back({end, std::nullopt});
            }
            statement_start = i + 1;
            ++i;
            continue;
        }
        ++i;
    }
}

struct Reader {
    const Function* fn;  // the function that calls the reader: the type is spelled as there
    std::string key;
    bool required;
    bool conditional;  // inside a block of its own in the handler: not read on every call
    std::string type;
    std::string where;
};

struct Handler {
    std::string command;
    const Function* fn;
    std::vector<Reader> readers;
    std::vector<const Function*> visited;  // the handler and the functions it hands its arguments to
};

class Scanner {
public:
    explicit Scanner(fs::path root) : root_(std::move(root)) {}

    void run(const fs::path& out) {
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "src")) {
            if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
            const std::string rel = fs::relative(entry.path(), root_ / "src").generic_string();
            if (rel.starts_with("shell/") || rel.starts_with("main/tools/") || rel.starts_with("main/front/")) continue;
            auto file = std::make_unique<SourceFile>();
            file->rel = rel;
            file->text = strip_comments(read_file(entry.path()));
            index_file(*file, functions_);
            files_[rel] = std::move(file);
        }
        read_registrations();
        for (auto& h : handlers_) {
            std::set<const Function*> seen;
            scan(h, *h.fn, h.fn->param, false, seen);
        }
        if (!errors_.empty()) {
            std::string all;
            for (const auto& e : errors_) all += "\n  " + e;
            fail("readers it does not understand:" + all);
        }
        write(out);
    }

private:
    const Function* find_function(const std::string& qualified_name, std::size_t position) const {
        const Function* found = nullptr;
        for (const auto& f : functions_) {
            if (f.position != position) continue;
            std::vector<std::string> named;
            for (const auto& s : f.scope)
                if (!s.empty()) named.push_back(s);
            if (qualified(named, f.name) != qualified_name) continue;
            // Two overloads that both take the argument object: which one is registered is the
            // compiler's choice, not this scanner's.
            if (found) fail("two definitions of " + qualified_name + " taking a const nlohmann::json&: in " + found->file + " and " + f.file);
            found = &f;
        }
        return found;
    }

    // A name as the code at `scope` in `file` spells it, resolved through the namespace aliases
    // in force there and the enclosing namespaces.
    const Function* resolve(const SourceFile& file, const std::vector<std::string>& scope, std::size_t pos,
                            std::string name, std::size_t position,
                            const std::map<std::string, std::string>& local_aliases) const {
        if (name.starts_with("::")) name = name.substr(2);
        std::map<std::string, std::string> aliases = local_aliases;
        static const std::regex alias_re(R"(^namespace ([A-Za-z_][A-Za-z_0-9]*) = :?:?([A-Za-z_0-9:]+);$)");
        for (const auto& l : file.lines) {
            std::smatch m;
            if (l.pos < pos && std::regex_match(l.text, m, alias_re) && !aliases.contains(m[1]) && in_force(l.scope, scope))
                aliases[m[1]] = m[2];
        }
        const std::size_t colon = name.find("::");
        if (colon != std::string::npos) {
            auto a = aliases.find(name.substr(0, colon));
            if (a != aliases.end()) name = a->second + name.substr(colon);
        }
        std::vector<std::string> named;
        for (const auto& s : scope)
            if (!s.empty()) named.push_back(s);
        for (std::size_t k = named.size() + 1; k-- > 0;) {
            std::vector<std::string> outer(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(k));
            if (const Function* f = find_function(qualified(outer, name), position)) return f;
        }
        return nullptr;
    }

    void read_registrations() {
        const SourceFile& file = *files_.at("main/command_handlers.cpp");
        const std::string& s = file.text;
        static const std::regex alias_re(R"(namespace\s+([A-Za-z_][A-Za-z_0-9]*)\s*=\s*([A-Za-z_0-9:]+)\s*;)");
        static const std::regex handle_re(R"(\bd\.handle\(\s*\")");
        static const std::regex target_re(R"(&\s*([A-Za-z_][A-Za-z_0-9:]*)\s*\)*\s*$)");
        std::map<std::string, std::string> aliases;
        std::size_t pos = 0;
        std::set<std::string> names;
        for (;;) {
            std::smatch m;
            const std::string rest = s.substr(pos);
            if (!std::regex_search(rest, m, handle_re)) break;
            const std::size_t at = pos + static_cast<std::size_t>(m.position(0));
            // Aliases declared before this registration (each block's own, in order).
            const std::string before = s.substr(pos, at - pos);
            for (std::sregex_iterator it(before.begin(), before.end(), alias_re), e; it != e; ++it) aliases[(*it)[1]] = (*it)[2];
            const std::size_t paren = s.find('(', at);
            const std::size_t end = matching(s, paren);
            const std::string call = s.substr(paren + 1, end - paren - 2);
            const std::size_t q1 = call.find('"');
            const std::size_t q2 = call.find('"', q1 + 1);
            const std::string command = call.substr(q1 + 1, q2 - q1 - 1);
            std::smatch t;
            const std::string target_text = trim(call.substr(call.find(',', q2) + 1));
            if (!std::regex_search(target_text, t, target_re))
                fail("main/command_handlers.cpp:" + std::to_string(line_of(s, at)) + ": the handler of " + command +
                     " is not a function named by &name: " + squash(target_text));
            std::string target = t[1];
            const Function* fn = resolve(file, {"app", ""}, at, target, 0, aliases);
            if (!fn) fail("main/command_handlers.cpp:" + std::to_string(line_of(s, at)) + ": no definition of " + target +
                          " (the handler of " + command + ") taking a const nlohmann::json&");
            if (!names.insert(command).second) fail("command " + command + " is registered twice");
            handlers_.push_back({command, fn, {}, {}});
            pos = end;
        }
        if (handlers_.empty()) fail("no registration d.handle(\"name\", &handler) found in main/command_handlers.cpp");
    }

    // The readers of the argument object `param` in fn's body, following the functions it
    // hands the object to.
    void scan(Handler& h, const Function& fn, const std::string& param, bool conditional, std::set<const Function*>& seen) {
        if (!seen.insert(&fn).second) return;
        h.visited.push_back(&fn);
        if (param.empty()) return;  // an unnamed parameter: nothing read
        const SourceFile& file = *files_.at(fn.file);
        const std::string& s = file.text;
        const std::string word = param;
        std::map<std::string, std::string> local_aliases;
        static const std::regex alias_re(R"(namespace\s+([A-Za-z_][A-Za-z_0-9]*)\s*=\s*([A-Za-z_0-9:]+)\s*;)");
        {
            const std::string body = s.substr(fn.body_begin, fn.body_end - fn.body_begin);
            for (std::sregex_iterator it(body.begin(), body.end(), alias_re), e; it != e; ++it) local_aliases[(*it)[1]] = (*it)[2];
        }
        // Blocks of the body: a reader inside one is conditional.
        auto depth_at = [&](std::size_t pos) {
            int depth = 0;
            for (std::size_t i = fn.body_begin; i < pos; ++i) {
                const char c = s[i];
                if (c == '"') {
                    for (++i; i < pos && s[i] != '"'; i += s[i] == '\\' ? 2 : 1) {
                    }
                    continue;
                }
                if (c == '{') ++depth;
                if (c == '}') --depth;
            }
            return depth;
        };
        static const std::regex reader_re(
            R"((?:commands::)?args::(required|optional)\s*<)");
        std::set<std::size_t> covered;  // positions of `param` that a reader or a hand-over explains
        for (std::size_t i = fn.body_begin; i < fn.body_end;) {
            std::smatch m;
            const std::string rest = s.substr(i, fn.body_end - i);
            if (!std::regex_search(rest, m, reader_re)) break;
            const std::size_t at = i + static_cast<std::size_t>(m.position(0));
            const std::size_t lt = at + static_cast<std::size_t>(m.length(0)) - 1;
            const std::size_t gt = matching(s, lt);
            const std::string type = squash(s.substr(lt + 1, gt - lt - 2));
            std::size_t p = gt;
            while (std::isspace(static_cast<unsigned char>(s[p]))) ++p;
            const std::string where = fn.file + ":" + std::to_string(line_of(s, at));
            if (s[p] != '(') fail(where + ": a reader not called at once");
            const std::size_t close = matching(s, p);
            const std::string call = s.substr(p + 1, close - p - 2);
            static const std::regex call_re(R"re(^\s*([A-Za-z_][A-Za-z_0-9]*)\s*,\s*"([^"\\]*)"\s*$)re");
            std::smatch cm;
            if (!std::regex_match(call, cm, call_re)) {
                if (other_reader(h.command)) {
                    others_.insert(h.command);
                    i = close;
                    continue;
                }
                errors_.push_back(where + ": a reader whose arguments are not (object, \"key\"): " + squash(call));
                i = close;
                continue;
            }
            if (cm[1] != param)
                fail(where + ": a reader of " + std::string(cm[1]) + ", which is not the handler's argument object " + param);
            covered.insert(p + 1 + static_cast<std::size_t>(cm.position(1)));
            h.readers.push_back({&fn, cm[2], m[1] == "required", conditional || depth_at(at) > 0, type, where});
            i = close;
        }
        // Every other use of the argument object: a hand-over to a function we can follow, or a
        // use this scanner does not understand.
        for (std::size_t i = fn.body_begin; i < fn.body_end; ++i) {
            if (s[i] == '"' || (s[i] == '\'' && !std::isxdigit(static_cast<unsigned char>(s[i - 1])))) {
                const char q = s[i];
                for (++i; i < fn.body_end && s[i] != q; i += s[i] == '\\' ? 2 : 1) {
                }
                continue;
            }
            if (s.compare(i, word.size(), word) != 0) continue;
            if ((i > 0 && (ident_char(s[i - 1]) || s[i - 1] == ':')) || ident_char(s[i + word.size()])) continue;
            std::size_t after = i + word.size();
            while (std::isspace(static_cast<unsigned char>(s[after]))) ++after;
            if (s.compare(after, 2, "::") == 0) continue;  // the readers' namespace `args::`
            if (covered.contains(i)) continue;
            const std::string where = fn.file + ":" + std::to_string(line_of(s, i));
            // A whole argument of a call `name(..., param, ...)`: follow it when the callee is
            // one of ours with a `const nlohmann::json&` parameter at that place.
            std::size_t b = i;
            while (b > fn.body_begin && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
            bool followed = false;
            if (b > fn.body_begin && (s[b - 1] == '(' || s[b - 1] == ',') && (s[after] == ',' || s[after] == ')')) {
                std::size_t k = 0;
                std::size_t open = std::string::npos;
                int depth = 0;
                for (std::size_t j = i; j-- > fn.body_begin;) {
                    const char c = s[j];
                    if (c == ')' || c == '}' || c == ']') ++depth;
                    if (c == '(' || c == '{' || c == '[') {
                        if (depth == 0) {
                            open = c == '(' ? j : std::string::npos;
                            break;
                        }
                        --depth;
                    }
                    if (c == ',' && depth == 0) ++k;
                }
                if (open != std::string::npos) {
                    std::size_t e = open;
                    while (e > fn.body_begin && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
                    if (s[e - 1] == '>') {  // name<...>(: the template arguments are left out
                        int d = 0;
                        for (std::size_t j = e; j-- > fn.body_begin;) {
                            if (s[j] == '>') ++d;
                            if (s[j] == '<' && --d == 0) {
                                e = j;
                                break;
                            }
                        }
                        while (e > fn.body_begin && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
                    }
                    std::size_t st = e;
                    while (st > fn.body_begin && (ident_char(s[st - 1]) || s[st - 1] == ':')) --st;
                    const std::string callee = s.substr(st, e - st);
                    if (!callee.empty()) {
                        if (const Function* g = resolve(file, fn.scope, fn.body_begin, callee, k, local_aliases)) {
                            scan(h, *g, g->param, conditional || depth_at(i) > 0, seen);
                            followed = true;
                        }
                    }
                }
            }
            if (followed) continue;
            if (!other_reader(h.command)) {
                const std::size_t line_start = s.rfind('\n', i) + 1;
                const std::size_t line_end = s.find('\n', i);
                errors_.push_back(where + ": the handler of " + h.command +
                                  " uses its arguments otherwise than through a reader: " +
                                  trim(s.substr(line_start, line_end - line_start)));
                continue;
            }
            others_.insert(h.command);
        }
    }

    // The namespace-scope alias and using lines in force at a function, its own body's too.
    std::vector<std::string> context_lines(const Function& fn) const {
        const SourceFile& file = *files_.at(fn.file);
        std::vector<std::string> out;
        for (const auto& l : file.lines) {
            if (l.pos < fn.body_begin && in_force(l.scope, fn.scope)) out.push_back(l.text);
        }
        // The body's own using lines and aliases (block scope).
        const std::string body = file.text.substr(fn.body_begin, fn.body_end - fn.body_begin);
        static const std::regex local_re(R"((?:^|[;{}])\s*((?:using\s|namespace\s+[A-Za-z_][A-Za-z_0-9]*\s*=)[^;{}]*;))");
        for (std::sregex_iterator it(body.begin(), body.end(), local_re), e; it != e; ++it) out.push_back(squash((*it)[1].str()));
        return out;
    }

    void write(const fs::path& out_path) {
        std::set<std::string> includes;
        for (const auto& h : handlers_)
            for (const Function* f : h.visited)
                for (const auto& inc : files_.at(f->file)->includes)
                    if (inc.front() == '"' || inc.find('.') == std::string::npos) includes.insert(inc);
        std::ostringstream o;
        o << "// Generated by tdx_command_contract_scan from the command handlers' sources: do not edit.\n";
        o << "#include \"main/tools/command_contract_tool.hpp\"\n";
        for (const auto& inc : includes) o << "#include " << inc << "\n";
        o << "\n";
        int n = 0;
        std::ostringstream all;
        for (const auto& h : handlers_) {
            // One namespace per handler and function that reads: the function's namespaces
            // (anonymous ones left out), then the aliases and using lines in force there.
            const Function* declared_in = h.fn;
            std::vector<const Function*> readers_in{h.fn};
            for (const auto& r : h.readers)
                if (std::find(readers_in.begin(), readers_in.end(), r.fn) == readers_in.end()) readers_in.push_back(r.fn);
            for (const Function* f : readers_in) {
                std::vector<std::string> named;
                for (const auto& sc : f->scope)
                    if (!sc.empty()) named.push_back(sc);
                const std::string ns = "tdx_contract_" + std::to_string(n++);
                for (const auto& sc : named) o << "namespace " << sc << " { ";
                o << "namespace " << ns << " {\n";
                std::set<std::string> lines_done;
                for (const auto& l : context_lines(*f))
                    if (lines_done.insert(l).second) o << l << "\n";
                o << "void add(::tdx_contract::Table& t) {\n";
                if (f == declared_in) {
                    std::vector<std::string> hn;
                    for (const auto& sc : h.fn->scope)
                        if (!sc.empty()) hn.push_back(sc);
                    o << "    t.command(\"" << h.command << "\", \"" << qualified(hn, h.fn->name) << "\");\n";
                    if (const OtherReader* other = other_reader(h.command)) {
                        o << "    t.note(\"" << h.command << "\", \"" << other->note << "\");\n";
                        for (const auto& k : other->keys)
                            o << "    t.arg(\"" << h.command << "\", \"" << k.key << "\", " << (k.required ? "true" : "false")
                              << ", false, ::commands::arg_shape::shape_of<" << k.type << ">(), \"read by hand\");\n";
                    }
                }
                for (const auto& r : h.readers)
                    if (r.fn == f)
                        o << "    t.arg(\"" << h.command << "\", \"" << r.key << "\", " << (r.required ? "true" : "false")
                          << ", " << (r.conditional ? "true" : "false") << ", ::commands::arg_shape::shape_of<" << r.type
                          << ">(), \"" << f->file << "\");\n";
                o << "}\n}";
                for (std::size_t k = 0; k < named.size(); ++k) o << " }";
                o << "\n\n";
                all << "    ::" << qualified(named, ns) << "::add(t);\n";
            }
        }
        for (const auto& o_ : kOtherReaders)
            if (std::any_of(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return h.command == o_.command; }) &&
                !others_.contains(std::string(o_.command)))
                fail("kOtherReaders lists " + std::string(o_.command) + ", whose handler reads its arguments only through readers");
        o << "void tdx_contract::add_all(Table& t) {\n" << all.str() << "}\n";
        const std::string text = o.str();
        // Rewritten only when it changes (it names files, not lines), so that a build after an
        // edit that changes no reader compiles nothing.
        std::error_code ec;
        if (fs::exists(out_path, ec) && read_file(out_path) == text) return;
        fs::create_directories(out_path.parent_path());
        std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) fail("cannot write " + out_path.string());
    }

    fs::path root_;
    std::map<std::string, std::unique_ptr<SourceFile>> files_;
    std::vector<Function> functions_;
    std::vector<Handler> handlers_;
    std::set<std::string> others_;
    std::vector<std::string> errors_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tdx_command_contract_scan <source root> <output .cpp>\n";
        return 2;
    }
    try {
        Scanner(argv[1]).run(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "command contract: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
