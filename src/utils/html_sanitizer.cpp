#include "utils/html_sanitizer.hpp"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <csetjmp>
#include <ctime>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <cctype>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gumbo.h>

#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"

namespace utils {

namespace {

// Elements kept with their allowed attributes.
constexpr std::string_view kAllowedElements[] = {
    "a",      "abbr",   "address", "b",       "bdi",   "bdo",    "big",     "blockquote", "br",     "caption",
    "center", "cite",   "code",    "col",     "colgroup", "dd",  "del",     "details",    "dfn",    "div",
    "dl",     "dt",     "em",      "figcaption", "figure", "h1", "h2",      "h3",         "h4",     "h5",
    "h6",     "hr",     "i",       "img",     "ins",   "kbd",    "li",      "mark",       "ol",     "p",
    "pre",    "q",      "s",       "samp",    "small", "span",   "strike",  "strong",     "sub",    "summary",
    "sup",    "table",  "tbody",   "td",      "tfoot", "th",     "thead",
};
constexpr std::string_view kMoreAllowed[] = {"tr", "tt", "u", "ul", "var"};

// Elements dropped together with everything inside them.
constexpr std::string_view kDroppedWithContent[] = {
    "script", "style", "iframe", "object", "embed",  "form",     "frame",  "frameset", "noscript",
    "template", "applet", "noembed", "noframes", "title", "textarea", "select", "button",
};

constexpr std::string_view kVoidElements[] = {"br", "hr", "img", "col", "wbr"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool allowed_element(std::string_view name) { return contains(kAllowedElements, name) || contains(kMoreAllowed, name); }

// Whether the attribute may stay on the element (addresses are checked apart).
bool allowed_attribute(std::string_view element, std::string_view attr) {
    if (attr == "title" || attr == "lang" || attr == "dir") return true;
    if (element == "a") return attr == "href" || attr == "name";
    if (element == "img") return attr == "src" || attr == "alt" || attr == "width" || attr == "height";
    if (element == "td" || element == "th") return attr == "colspan" || attr == "rowspan" || attr == "align";
    if (element == "col" || element == "colgroup") return attr == "span";
    if (element == "ol") return attr == "start" || attr == "type" || attr == "reversed";
    if (element == "li") return attr == "value";
    if (element == "table") return attr == "border" || attr == "align";
    if (element == "p" || element == "div" || element == "h1" || element == "h2" || element == "h3" ||
        element == "h4" || element == "h5" || element == "h6")
        return attr == "align";
    return false;
}

// The address's scheme in lower case as a browser reads it (leading blanks and controls
// skipped, tabs and line breaks ignored); empty when it has none (a relative address).
std::string scheme_of(std::string_view url) {
    std::string cleaned;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    std::size_t start = 0;
    while (start < cleaned.size() && static_cast<unsigned char>(cleaned[start]) <= 0x20) ++start;
    std::string scheme;
    for (std::size_t i = start; i < cleaned.size(); ++i) {
        const char c = cleaned[i];
        if (c == ':') return scheme;
        if (c == '/' || c == '?' || c == '#') return {};
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return {};
}

bool allowed_address(std::string_view element, std::string_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme == "http" || scheme == "https") return true;
    return element == "a" && scheme == "mailto";
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out.push_back(c);
                break;
            default: out.push_back(c);
        }
    }
}

std::string element_name(const GumboElement& el) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Writes the nodes with a stack of its own: how deep the tree goes costs no call stack.
void write_nodes(std::string& out, const GumboVector& top) {
    struct Frame {
        const GumboVector* children;
        unsigned next = 0;
        std::string close;  // the end tag written after the children
    };
    std::vector<Frame> stack;
    stack.push_back({&top, 0, {}});
    while (!stack.empty()) {
        if (stack.back().next == stack.back().children->length) {
            out += stack.back().close;
            stack.pop_back();
            continue;
        }
        const Frame& frame = stack.back();
        const auto* node = static_cast<const GumboNode*>(frame.children->data[stack.back().next++]);
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE: escape_into(out, node->v.text.text, false); break;
            case GUMBO_NODE_DOCUMENT: stack.push_back({&node->v.document.children, 0, {}}); break;
            case GUMBO_NODE_ELEMENT: {
                const GumboElement& el = node->v.element;
                if (el.tag_namespace != GUMBO_NAMESPACE_HTML) break;  // SVG and MathML, with their content
                const std::string name = element_name(el);
                if (contains(kDroppedWithContent, name)) break;
                if (!allowed_element(name)) {
                    stack.push_back({&el.children, 0, {}});
                    break;
                }
                out += '<';
                out += name;
                for (unsigned i = 0; i < el.attributes.length; ++i) {
                    const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
                    if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
                    const std::string_view key = attr->name;
                    if (!allowed_attribute(name, key)) continue;
                    if ((key == "href" || key == "src") && !allowed_address(name, attr->value)) continue;
                    out += ' ';
                    out += key;
                    out += "=\"";
                    escape_into(out, attr->value, true);
                    out += '"';
                }
                out += '>';
                if (contains(kVoidElements, name)) break;
                stack.push_back({&el.children, 0, "</" + name + ">"});
                break;
            }
            default: break;  // comments, templates
        }
    }
}

// ---- the parser's memory ----

// Every block the parser asks for, counted and linked, so that a parse that passes the limit
// can be left at once (its blocks are freed with the arena). Time is held too, as a last
// bound behind the nesting cap: a parse that has taken kMaxParserTime of its thread's time is
// left at its next request for memory.
class ParserArena {
public:
    explicit ParserArena(std::size_t limit) : limit_(limit) { head_.prev = head_.next = &head_; }
    ~ParserArena() {
        for (Block* b = head_.next; b != &head_;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }
    ParserArena(const ParserArena&) = delete;
    ParserArena& operator=(const ParserArena&) = delete;

    // The parse under the limit; none when it passed it. Nothing with a destructor lives in
    // the frames the jump leaves: the parser's own (C) and allocate's.
    GumboOutput* parse(GumboOptions& options, std::string_view html) {
        options.allocator = &ParserArena::allocate;
        options.deallocator = &ParserArena::deallocate;
        options.userdata = this;
        if (setjmp(bail_) != 0) return nullptr;
        return gumbo_parse_with_options(&options, html.data(), html.size());
    }

private:
    struct alignas(std::max_align_t) Block {
        Block* prev;
        Block* next;
        std::size_t size;
    };

    // What a block really takes: its header here and the allocator's own.
    static std::size_t charged(std::size_t size) { return size + sizeof(Block) + 16; }

    static void* allocate(void* userdata, std::size_t size) {
        auto* self = static_cast<ParserArena*>(userdata);
        if (size > self->limit_ || charged(size) > self->limit_ - self->live_) std::longjmp(self->bail_, 1);
        if (++self->calls_ % 256 == 0 && thread_cpu_time() - self->started_ > kMaxParserTime) std::longjmp(self->bail_, 1);
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!b) std::longjmp(self->bail_, 1);
        b->size = size;
        b->prev = &self->head_;
        b->next = self->head_.next;
        self->head_.next->prev = b;
        self->head_.next = b;
        self->live_ += charged(size);
        return b + 1;
    }

    static void deallocate(void* userdata, void* ptr) {
        if (!ptr) return;
        auto* self = static_cast<ParserArena*>(userdata);
        Block* b = static_cast<Block*>(ptr) - 1;
        b->prev->next = b->next;
        b->next->prev = b->prev;
        self->live_ -= charged(b->size);
        std::free(b);
    }

    static std::chrono::nanoseconds thread_cpu_time() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    std::size_t limit_;
    std::size_t live_ = 0;
    std::uint64_t calls_ = 0;
    std::chrono::nanoseconds started_ = thread_cpu_time();
    Block head_{};
    std::jmp_buf bail_{};
};

// The fragment cleaned; none when the parser needed more than its memory limit.
std::optional<std::string> parse_and_write(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;  // each error would keep a copy of the open elements
    ParserArena arena(kMaxParserBytes);
    GumboOutput* output = arena.parse(options, html);
    if (!output) return std::nullopt;
    std::string out;
    if (output->root) {
        out.reserve(html.size());
        // A fragment's nodes are the children of the synthetic root element.
        write_nodes(out, output->root->v.element.children);
    }
    // The tree goes with the arena's blocks: the parser's own release walks it recursively.
    return out;
}

// ---- nesting ----
//
// The cap follows the text the way the parser will read it, with a model of its tree building
// that is never shallower than the parser's (where the two could part, it keeps elements open
// the parser may close): the tokenizer's states (quoted and unquoted attribute values, an "="
// before an attribute's name, comments and their short forms, bogus comments, raw text,
// script text with its escapes, CDATA in SVG and MathML), the elements each start tag closes,
// the scopes end tags look in, misnested formatting end tags (the adoption agency), formatting
// elements the parser opens again in every later block (with its limit of three alike), the
// select box, tables and their implied sections, and SVG and MathML with their integration
// points. A start tag that would take the model deeper than the cap is removed, its end tag
// with it; the model follows only what it lets through.

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Elements that never hold others.
constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                                      "param", "source", "track", "wbr", "keygen", "image", "basefont", "bgsound",
                                      "frame", "menuitem", "isindex"};
// Elements whose text runs to their own end tag (script's with its escapes).
constexpr std::string_view kRawText[] = {"style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
// Start tags that close an open paragraph.
constexpr std::string_view kClosesParagraph[] = {
    "address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl", "fieldset", "figcaption",
    "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "listing", "main",
    "menu", "nav", "ol", "p", "plaintext", "pre", "section", "summary", "table", "ul", "xmp", "li", "dd", "dt"};
constexpr std::string_view kHeadings[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
// The tags of a whole document, which a fragment's parser ignores.
constexpr std::string_view kDocumentTags[] = {"html", "head", "body", "frameset", "frame"};
// Void elements before which the formatting elements carried on open again.
constexpr std::string_view kVoidReopening[] = {"area", "br", "embed", "img", "keygen", "wbr", "input", "image"};
// End tags that close the element of their name when it is in scope, whatever lies above.
constexpr std::string_view kScopedEnds[] = {"address", "article", "aside", "blockquote", "button", "center",
                                            "details", "dir", "div", "dl", "fieldset", "figcaption", "figure",
                                            "footer", "header", "hgroup", "listing", "main", "menu", "nav", "ol",
                                            "pre", "section", "summary", "ul", "applet", "marquee", "object"};
// The formatting elements: misnested, or closed by a block, the parser carries them on.
constexpr std::string_view kFormatting[] = {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                                            "strike", "strong", "tt", "u"};
// Elements whose start puts a marker in the list of formatting elements.
constexpr std::string_view kMarkers[] = {"applet", "marquee", "object", "td", "th", "caption", "template"};
constexpr std::string_view kTableParts[] = {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"};
constexpr std::string_view kSections[] = {"tbody", "tfoot", "thead"};
// The table's tags that close a select box inside a table.
constexpr std::string_view kSelectInTableParts[] = {"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"};
// The special elements of HTML as this parser knows them (not "main", "dialog" or "search"):
// where the parser stops, the model must stop too, and nowhere else.
constexpr std::string_view kSpecial[] = {
    "address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br",
    "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed", "fieldset",
    "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
    "header", "hgroup", "hr", "html", "iframe", "img", "input", "isindex", "keygen", "li", "link", "listing",
    "marquee", "menu", "menuitem", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol", "p", "param",
    "plaintext", "pre", "script", "section", "select", "source", "style", "summary", "table", "tbody", "td",
    "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"};
constexpr std::string_view kMathText[] = {"mi", "mo", "mn", "ms", "mtext"};
// Start tags a template takes by the head's rules, before its first other one sets its mode.
constexpr std::string_view kHeadInTemplate[] = {"base", "basefont", "bgsound", "link", "meta",
                                                "noframes", "script", "style", "template", "title"};

// A tag as the tokenizer reads it.
struct Tag {
    std::string name;  // lower case
    std::vector<std::pair<std::string, std::string>> attributes;  // names lower case; the first of a name
    std::size_t attributes_read = 0;  // repeated names too
    bool self_closing = false;
    std::size_t end = 0;    // just past its ">"
    bool whole = false;     // false: the text ends inside it, and the tokenizer drops it
};

// The tag whose name begins at `at` (after "<" or "</"), through the tokenizer's attribute
// states: an "=" or a quote where a name begins is part of the name, quotes count only at the
// start of a value, a "/" makes the tag self-closing only right before its ">".
Tag read_tag(std::string_view h, std::size_t at) {
    Tag tag;
    std::size_t i = at;
    while (i < h.size() && !is_html_space(h[i]) && h[i] != '/' && h[i] != '>') ++i;
    tag.name = utils::ascii_lowercase(h.substr(at, i - at));
    enum class S { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted, AfterQuoted, SelfClosing };
    S s = S::BeforeName;
    char quote = 0;
    std::string name;
    std::string value;
    bool pending = false;
    std::unordered_set<std::string> seen;  // a tag may hold a hundred thousand names
    const auto commit = [&] {
        if (!pending) return;
        pending = false;
        ++tag.attributes_read;
        if (seen.insert(name).second) tag.attributes.emplace_back(std::move(name), std::move(value));
        name.clear();
        value.clear();
    };
    const auto start_name = [&](char c) {
        commit();
        pending = true;
        name.assign(1, lower(c));
        s = S::Name;
    };
    const auto emit = [&](std::size_t stop) {
        commit();
        tag.end = stop;
        tag.whole = true;
        return tag;
    };
    for (; i < h.size(); ++i) {
        const char c = h[i];
        switch (s) {
            case S::BeforeName:
                if (is_html_space(c)) break;
                if (c == '/') s = S::SelfClosing;
                else if (c == '>') return emit(i + 1);
                else start_name(c);
                break;
            case S::Name:
                if (is_html_space(c)) s = S::AfterName;
                else if (c == '/') s = S::SelfClosing;
                else if (c == '=') s = S::BeforeValue;
                else if (c == '>') return emit(i + 1);
                else name.push_back(lower(c));
                break;
            case S::AfterName:
                if (is_html_space(c)) break;
                if (c == '/') s = S::SelfClosing;
                else if (c == '=') s = S::BeforeValue;
                else if (c == '>') return emit(i + 1);
                else start_name(c);
                break;
            case S::BeforeValue:
                if (is_html_space(c)) break;
                if (c == '"' || c == '\'') {
                    quote = c;
                    s = S::Quoted;
                } else if (c == '>') {
                    return emit(i + 1);
                } else {
                    value.push_back(c);
                    s = S::Unquoted;
                }
                break;
            case S::Quoted:
                if (c == quote) s = S::AfterQuoted;
                else value.push_back(c);
                break;
            case S::Unquoted:
                if (is_html_space(c)) {
                    commit();
                    s = S::BeforeName;
                } else if (c == '>') {
                    return emit(i + 1);
                } else {
                    value.push_back(c);
                }
                break;
            case S::AfterQuoted:
                commit();
                if (is_html_space(c)) s = S::BeforeName;
                else if (c == '/') s = S::SelfClosing;
                else if (c == '>') return emit(i + 1);
                else start_name(c);
                break;
            case S::SelfClosing:
                if (c == '>') {
                    tag.self_closing = true;
                    return emit(i + 1);
                }
                s = S::BeforeName;
                --i;  // read again before a name
                break;
        }
    }
    tag.end = h.size();
    return tag;
}

// Where a comment whose text starts at `from` ends: past the first "-->" or "--!>", or at the
// end. One pass, however many comments follow (searching for each ending apart would read the
// rest of the text again for every comment that has not the other).
std::size_t comment_end(std::string_view h, std::size_t from) {
    for (std::size_t at = h.find("--", from); at != std::string_view::npos; at = h.find("--", at + 1)) {
        if (at + 2 < h.size() && h[at + 2] == '>') return at + 3;
        if (at + 3 < h.size() && h[at + 2] == '!' && h[at + 3] == '>') return at + 4;
    }
    return h.size();
}

// Whether `</name` at `at` ends raw text: followed by a blank, "/" or ">".
bool appropriate_end(std::string_view h, std::size_t at, std::string_view name) {
    const std::size_t after = at + 2 + name.size();
    if (after >= h.size() || h[at] != '<' || h[at + 1] != '/' || !utils::iequals_ascii(h.substr(at + 2, name.size()), name))
        return false;
    return is_html_space(h[after]) || h[after] == '/' || h[after] == '>';
}

// Where the text of a raw text element that starts at `from` ends: at its end tag, or the end.
std::size_t raw_text_end(std::string_view h, std::size_t from, std::string_view name) {
    for (std::size_t i = h.find("</", from); i != std::string_view::npos; i = h.find("</", i + 2))
        if (appropriate_end(h, i, name)) return i;
    return h.size();
}

// The same for a script, through its escapes: after "<!--" a "<script" starts text in which
// "</script" does not end the script, until "</script" ends the escape or "-->" all of it.
std::size_t script_text_end(std::string_view h, std::size_t from) {
    enum class Level { Data, Escaped, Double };
    Level level = Level::Data;
    int dashes = 0;  // the dashes just read in an escape, up to two
    // The letters at `at`, and whether they are "script" followed by a blank, "/" or ">";
    // `next` is where reading goes on (past that last character when they are).
    const auto script_word = [&](std::size_t at, std::size_t& next) {
        std::size_t i = at;
        while (i < h.size() && is_ascii_alpha(h[i])) ++i;
        const bool word = utils::iequals_ascii(h.substr(at, i - at), "script") && i < h.size() &&
                          (is_html_space(h[i]) || h[i] == '/' || h[i] == '>');
        next = word ? i + 1 : i;
        return word;
    };
    std::size_t i = from;
    while (i < h.size()) {
        const char c = h[i];
        if (level == Level::Data) {
            if (h.compare(i, 4, "<!--") == 0) {
                level = Level::Escaped;
                dashes = 2;
                i += 4;
                continue;
            }
            if (appropriate_end(h, i, "script")) return i;
            ++i;
            continue;
        }
        if (c == '-') {
            dashes = std::min(dashes + 1, 2);
            ++i;
            continue;
        }
        if (c == '>' && dashes == 2) {
            level = Level::Data;
            dashes = 0;
            ++i;
            continue;
        }
        dashes = 0;
        if (c != '<') {
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        if (level == Level::Escaped) {
            if (appropriate_end(h, i, "script")) return i;
            if (i + 1 < h.size() && is_ascii_alpha(h[i + 1]) && script_word(i + 1, next)) level = Level::Double;
        } else if (i + 2 < h.size() && h[i + 1] == '/' && script_word(i + 2, next)) {
            level = Level::Escaped;
        }
        i = next;
    }
    return h.size();
}

enum class Ns : std::uint8_t { Html, Svg, Math };

class NestingCap {
public:
    // `for_cleaner`: the markup that makes nothing the cleaner shows is left out as well.
    NestingCap(std::size_t max_depth, bool for_cleaner) : max_depth_(max_depth), for_cleaner_(for_cleaner) {}

    std::string run(std::string_view h) {
        std::string out;
        out.reserve(h.size());
        std::size_t i = 0;
        while (i < h.size()) {
            const std::size_t lt = h.find('<', i);
            const std::string_view plain = h.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
            text(plain);
            emit(out, plain);
            if (lt == std::string_view::npos) break;
            i = markup(h, lt, out);
            end_of_left_out();
        }
        return out;
    }

private:
    // The insertion mode the tables give (and what a template's first start tag sets for it).
    enum class Mode { Body, Table, Section, Row, Cell, Caption, ColumnGroup, Select, SelectInTable, Template };

    struct Open {
        std::string_view name;  // interned
        Ns ns = Ns::Html;
        Mode mode = Mode::Template;      // a template's: Template until its first start tag
        bool marker = false;             // put a marker in the formatting list
        bool html_point = false;         // an HTML integration point of SVG or MathML
        std::uint64_t formatting = 0;    // its entry in the formatting list; 0: none
        std::uint64_t serial = 0;        // which element it is
    };
    struct Formatting {
        std::uint64_t id = 0;  // 0: a marker
        std::string_view name;  // interned, as the key
        std::string_view key;   // the name and attributes, which the limit of three alike compares
        bool open = true;      // on the stack; else the parser opens it again at the next content
    };
    struct Model {
        std::vector<Open> open;
        std::vector<Formatting> formatting;
        std::size_t carried = 0;  // formatting entries not on the stack
        std::uint64_t next_id = 1;
        std::uint64_t form = 0;   // the form a </form> closes (the parser's form pointer); 0: none
    };

    // ---- the tokenizer ----

    // Copies the markup at `i` (a "<") to `out` or drops it; where the text goes on. For the
    // cleaner, markup that makes nothing it shows is left out: comments, bogus comments and
    // doctypes, CDATA sections (SVG's and MathML's content, a bogus comment elsewhere) and
    // "</>"; the parser of this system stumbles over some of them (an assertion fails on a
    // CDATA section at an integration point in a table; "</>" in SVG swallows the next end tag).
    std::size_t markup(std::string_view h, std::size_t i, std::string& out) {
        const auto copy_to = [&](std::size_t stop) {
            if (!for_cleaner_) emit(out, h.substr(i, stop - i));
            return stop;
        };
        const auto up_to = [&](std::string_view end, std::size_t from) {
            const std::size_t at = h.find(end, from);
            return at == std::string_view::npos ? h.size() : at + end.size();
        };
        const std::string_view rest = h.substr(i);
        if (rest.starts_with("<!--")) {
            // "<!-->" and "<!--->" are whole comments; else the first "-->" or "--!>" ends one.
            if (rest.size() > 4 && rest[4] == '>') return copy_to(i + 5);
            if (rest.substr(4).starts_with("->")) return copy_to(i + 6);
            return copy_to(comment_end(h, i + 4));
        }
        if (rest.starts_with("<![CDATA[") && foreign_context()) return copy_to(up_to("]]>", i + 9));
        if (rest.starts_with("<!") || rest.starts_with("<?")) return copy_to(up_to(">", i + 2));
        if (rest.starts_with("</")) {
            if (rest.size() < 3) {
                lone_less_than(out);
                emit(out, "/");
                return h.size();
            }
            if (!is_ascii_alpha(rest[2])) return copy_to(up_to(">", i + 2));  // "</>" included
            return end_tag(h, i, out);
        }
        if (rest.size() > 1 && is_ascii_alpha(rest[1])) return start_tag(h, i, out);
        lone_less_than(out);
        return i + 1;
    }

    // A "<" that is text. For the cleaner it is written as a reference, so that no markup
    // left out after it joins it into a tag the model did not read.
    void lone_less_than(std::string& out) {
        text("<");
        emit(out, for_cleaner_ ? "&lt;" : "<");
    }

    void emit(std::string& out, std::string_view piece) const {
        if (!left_out_) out.append(piece);
    }

    // Where the text of a raw text element (its start tag read) ends, past its end tag.
    static std::size_t past_raw_text(std::string_view h, const Tag& tag) {
        if (tag.name == "plaintext") return h.size();
        const std::size_t text_end = tag.name == "script" ? script_text_end(h, tag.end) : raw_text_end(h, tag.end, tag.name);
        if (text_end == h.size()) return text_end;
        return read_tag(h, text_end + 2).end;
    }

    // A region left out for the cleaner ends once the model has closed its element: the model
    // goes back to where it was before the region, which the parser never sees.
    void end_of_left_out() {
        if (!left_out_) return;
        for (const Open& e : model_.open)
            if (e.serial == left_out_->element) return;
        model_ = std::move(left_out_->before);
        left_out_.reset();
    }

    std::size_t start_tag(std::string_view h, std::size_t at, std::string& out) {
        const Tag tag = read_tag(h, at + 1);
        if (!tag.whole) {
            // The tokenizer drops a tag cut by the end of the text: the cleaner's parser is
            // spared reading it (a cut text may end in a tag of a hundred thousand attributes).
            if (!for_cleaner_) emit(out, h.substr(at));
            return h.size();
        }
        // Each start tag of k characters opens at most k elements (three at most, in four
        // characters or more): while the rest of the text cannot take the model past the cap,
        // nothing needs removing, so a text that never nests that deep comes back unchanged.
        cap_in_reach_ = depth() + (h.size() - at) > max_depth_;
        // The document's own tags make nothing in a fragment (but elements of SVG and MathML,
        // which trip the parser of this system: an assertion fails on "</body>" after them).
        if (for_cleaner_ && contains(kDocumentTags, tag.name)) return tag.end;
        if (left_out_) {
            // Inside a region left out: followed for where it ends, nothing written, under the
            // same cap as the rest, so that following it costs no more than following the rest.
            return capped_start(tag) == Inserted::Raw ? past_raw_text(h, tag) : tag.end;
        }
        if (for_cleaner_ && (contains(kDroppedWithContent, tag.name) || tag.name == "svg" || tag.name == "math")) {
            // What the cleaner drops with its content is left out here with it, as the model
            // reads it; the model then goes back to before the tag. So the parser never meets
            // SVG, MathML, select boxes, templates or raw text, where it is hardest to follow.
            Model before = model_;
            const auto inserted = start(tag);
            if (inserted == Inserted::Pushed && !model_.open.empty() && model_.open.back().name == tag.name) {
                left_out_ = LeftOut{model_.open.back().serial, std::move(before), {}};
                return tag.end;
            }
            model_ = std::move(before);
            return inserted == Inserted::Raw ? past_raw_text(h, tag) : tag.end;
        }
        const auto inserted = capped_start(tag);
        if (!inserted) return tag.end;  // removed: the parser never sees it
        emit(out, h.substr(at, tag.end - at));
        if (inserted != Inserted::Raw) return tag.end;
        // The element's text is not markup; its end tag closes it.
        const std::size_t stop = past_raw_text(h, tag);
        emit(out, h.substr(tag.end, stop - tag.end));
        return stop;
    }

    std::size_t end_tag(std::string_view h, std::size_t at, std::string& out) {
        const Tag tag = read_tag(h, at + 2);
        if (!tag.whole) {
            if (!for_cleaner_) emit(out, h.substr(at));
            return h.size();
        }
        if (for_cleaner_ && contains(kDocumentTags, tag.name)) return tag.end;
        auto& dropped = left_out_ ? left_out_->dropped : dropped_;
        if (auto it = dropped.find(tag.name); it != dropped.end() && it->second > 0) {
            --it->second;
            return tag.end;
        }
        end(tag.name);
        // An end tag's attributes mean nothing, but the parser would compare them all.
        if (for_cleaner_ && tag.attributes_read > kMaxAttributes) emit(out, "</" + tag.name + ">");
        else emit(out, h.substr(at, tag.end - at));
        return tag.end;
    }

    // ---- the tree ----

    // How deep the parser's stack may be: the open elements and the formatting elements it
    // opens again at the next content.
    std::size_t depth() const { return model_.open.size() + model_.carried; }

    enum class Inserted {
        None,     // no element went on the stack
        Pushed,   // one or more did
        Raw,      // an HTML element whose text is not markup (and that the model does not keep)
        Refused,  // a tag the model cannot follow for sure: removed, nothing changed
    };

    // The tag's effects, tried; none when it would nest deeper than the cap, or would add a
    // marker to a list of formatting elements already holding kMaxFormatting entries (unless
    // the rest of the text cannot reach the cap), or (for the cleaner) holds more than
    // kMaxAttributes attributes: then the model is put back as it was and the tag counted as
    // removed, its end tag with it. (Only markers outlive their elements in the list, where a
    // table's end leaves those of the elements above it; the rest of the list is counted in the
    // depth. The parser compares each attribute with those before it, and the cleaner keeps a
    // few at most.) One tag opens three elements at most.
    std::optional<Inserted> capped_start(const Tag& tag) {
        auto& dropped = left_out_ ? left_out_->dropped : dropped_;
        if ((cap_in_reach_ && contains(kMarkers, tag.name) && model_.formatting.size() >= kMaxFormatting) ||
            (for_cleaner_ && tag.attributes_read > kMaxAttributes)) {
            ++dropped[tag.name];
            return std::nullopt;
        }
        const bool near = depth() + 3 > max_depth_;
        Model before;
        if (near) before = model_;
        const auto inserted = start(tag);
        if (inserted == Inserted::Refused || (near && depth() > max_depth_)) {
            if (near) model_ = std::move(before);
            ++dropped[tag.name];
            return std::nullopt;
        }
        return inserted;
    }

    static bool is_special(const Open& e) {
        switch (e.ns) {
            case Ns::Html: return contains(kSpecial, e.name);
            case Ns::Math: return contains(kMathText, e.name) || e.name == "annotation-xml";
            case Ns::Svg: return e.name == "foreignobject" || e.name == "desc" || e.name == "title";
        }
        return false;
    }

    enum class Scope { Default, ListItem, Button, Table };

    static bool bounds(const Open& e, Scope scope) {
        if (scope == Scope::Table) return e.ns == Ns::Html && (e.name == "table" || e.name == "template" || e.name == "html");
        if (e.ns == Ns::Html) {
            static constexpr std::string_view kDefault[] = {"applet", "caption", "html", "table", "td",
                                                            "th", "marquee", "object", "template"};
            if (contains(kDefault, e.name)) return true;
            if (scope == Scope::ListItem) return e.name == "ol" || e.name == "ul";
            if (scope == Scope::Button) return e.name == "button";
            return false;
        }
        return is_special(e);  // the foreign elements that bound a scope are the special ones
    }

    // The nearest open HTML element `match` accepts, unless a boundary of the scope comes first.
    template <class Match>
    std::optional<std::size_t> in_scope(Match match, Scope scope = Scope::Default) const {
        for (std::size_t k = model_.open.size(); k-- > 0;) {
            const Open& e = model_.open[k];
            if (e.ns == Ns::Html && match(e.name)) return k;
            if (bounds(e, scope)) return std::nullopt;
        }
        return std::nullopt;
    }
    std::optional<std::size_t> in_scope_named(std::string_view name, Scope scope = Scope::Default) const {
        return in_scope([&](std::string_view n) { return n == name; }, scope);
    }

    bool top_is(std::string_view name) const {
        return !model_.open.empty() && model_.open.back().ns == Ns::Html && model_.open.back().name == name;
    }

    bool template_open() const {
        return std::any_of(model_.open.begin(), model_.open.end(),
                           [](const Open& e) { return e.ns == Ns::Html && e.name == "template"; });
    }

    bool foreign_context() const { return !model_.open.empty() && model_.open.back().ns != Ns::Html; }

    // Whether a start tag goes by the rules of HTML (else of SVG and MathML).
    bool html_rules(const Tag& tag) const {
        if (!foreign_context()) return true;
        const Open& top = model_.open.back();
        if (top.html_point) return true;
        if (top.ns == Ns::Math && contains(kMathText, top.name)) return tag.name != "mglyph" && tag.name != "malignmark";
        return top.ns == Ns::Math && top.name == "annotation-xml" && tag.name == "svg";
    }

    static std::optional<std::string_view> attribute(const Tag& tag, std::string_view name) {
        for (const auto& [n, v] : tag.attributes)
            if (n == name) return std::string_view(v);
        return std::nullopt;
    }

    // The one copy of a name or key, so that the model copies cheaply.
    std::string_view intern(std::string text) { return *names_.insert(std::move(text)).first; }

    void push(const Tag& tag, Ns ns) {
        Open e{intern(tag.name), ns, Mode::Template, false, false, 0, model_.next_id++};
        if (ns == Ns::Svg) e.html_point = tag.name == "foreignobject" || tag.name == "desc" || tag.name == "title";
        if (ns == Ns::Math && tag.name == "annotation-xml")
            if (const auto encoding = attribute(tag, "encoding"))
                e.html_point = utils::iequals_ascii(*encoding, "text/html") || utils::iequals_ascii(*encoding, "application/xhtml+xml");
        if (ns == Ns::Html && tag.name != "template") e.mode = Mode::Body;  // only a template's is read
        if (ns == Ns::Html && contains(kMarkers, tag.name)) {
            e.marker = true;
            model_.formatting.push_back(Formatting{});
        }
        if (ns == Ns::Html && contains(kFormatting, tag.name)) e.formatting = remember_formatting(tag);
        model_.open.push_back(std::move(e));
    }

    void push_implied(std::string_view name) {
        Tag tag;
        tag.name = std::string(name);
        push(tag, Ns::Html);
    }

    // Adds the element to the list of formatting elements, where at most three alike (name and
    // attributes) follow the last marker: the earliest of them leaves.
    std::uint64_t remember_formatting(const Tag& tag) {
        auto attributes = tag.attributes;
        std::sort(attributes.begin(), attributes.end());
        std::string key = tag.name;
        for (const auto& [n, v] : attributes) key.append("\x1f").append(n).append("\x1e").append(v);
        std::size_t alike = 0;
        std::size_t earliest = 0;
        for (std::size_t k = model_.formatting.size(); k-- > 0;) {
            const Formatting& f = model_.formatting[k];
            if (f.id == 0) break;
            if (f.key == key) {
                ++alike;
                earliest = k;
            }
        }
        if (alike >= 3) forget_formatting(earliest);
        const std::uint64_t id = model_.next_id++;
        model_.formatting.push_back(Formatting{id, intern(tag.name), intern(std::move(key)), true});
        return id;
    }

    // Takes an entry out of the list; its element, if open, stays open as a plain element.
    void forget_formatting(std::size_t k) {
        const Formatting f = model_.formatting[k];
        model_.formatting.erase(model_.formatting.begin() + static_cast<std::ptrdiff_t>(k));
        if (f.id == 0) return;
        if (!f.open) --model_.carried;
        for (auto& e : model_.open)
            if (e.formatting == f.id) e.formatting = 0;
    }

    Formatting* formatting_entry(std::uint64_t id) {
        for (auto& f : model_.formatting)
            if (f.id == id) return &f;
        return nullptr;
    }

    // Takes one element off the stack: a formatting element stays in the list, to be opened
    // again. (A marker stays in the list too: only the proper close of its element clears the
    // list back to it, see close_clearing.)
    void take_off(std::size_t k) {
        const Open e = model_.open[k];
        model_.open.erase(model_.open.begin() + static_cast<std::ptrdiff_t>(k));
        if (e.formatting != 0)
            if (Formatting* f = formatting_entry(e.formatting); f && f->open) {
                f->open = false;
                ++model_.carried;
            }
    }

    // Closes the open elements from index `k` up.
    void pop_to(std::size_t k) {
        while (model_.open.size() > k) take_off(model_.open.size() - 1);
    }

    // The close of a cell, a caption, a template or an object, applet or marquee: the open
    // elements from `k` up, then the list of formatting elements back to its last marker, once.
    void close_clearing(std::size_t k) {
        pop_to(k);
        while (!model_.formatting.empty()) {
            const bool marker = model_.formatting.back().id == 0;
            forget_formatting(model_.formatting.size() - 1);
            if (marker) break;
        }
    }

    void close_paragraph() {
        if (auto k = in_scope_named("p", Scope::Button)) pop_to(*k);
    }

    // The insertion mode: by the nearest element that sets one (below index `below`).
    Mode mode(std::size_t below = std::numeric_limits<std::size_t>::max()) const {
        for (std::size_t k = std::min(below, model_.open.size()); k-- > 0;) {
            const Open& e = model_.open[k];
            if (e.ns != Ns::Html) continue;
            if (e.name == "select") {
                // In a select box opened where a table's mode held.
                switch (mode(k)) {
                    case Mode::Table:
                    case Mode::Section:
                    case Mode::Row:
                    case Mode::Cell:
                    case Mode::Caption: return Mode::SelectInTable;
                    default: return Mode::Select;
                }
            }
            if (e.name == "td" || e.name == "th") return Mode::Cell;
            if (e.name == "tr") return Mode::Row;
            if (contains(kSections, e.name)) return Mode::Section;
            if (e.name == "caption") return Mode::Caption;
            if (e.name == "colgroup") return Mode::ColumnGroup;
            if (e.name == "table") return Mode::Table;
            if (e.name == "template") return e.mode;
        }
        return Mode::Body;
    }

    // Pops until the top is one of `names` (or nothing is left).
    void clear_back_to(std::initializer_list<std::string_view> names) {
        while (!model_.open.empty() &&
               !(model_.open.back().ns == Ns::Html &&
                 std::find(names.begin(), names.end(), model_.open.back().name) != names.end()))
            take_off(model_.open.size() - 1);
    }

    Inserted start(const Tag& tag) {
        if (!html_rules(tag)) {
            // SVG and MathML: every start tag nests in the namespace of its parent (no element
            // breaks out of it in a fragment), unless self-closing.
            if (tag.self_closing) return Inserted::None;
            // An encoding written with character references may or may not make HTML of
            // what follows (where the rest of the text cannot reach the cap, either will do).
            if (const auto encoding = attribute(tag, "encoding");
                tag.name == "annotation-xml" && encoding && encoding->find('&') != std::string_view::npos && cap_in_reach_)
                return Inserted::Refused;
            push(tag, model_.open.back().ns);
            return Inserted::Pushed;
        }
        return html_start(tag);
    }

    Inserted html_start(const Tag& tag) {
        const std::string& name = tag.name;
        switch (mode()) {
            case Mode::Select:
            case Mode::SelectInTable: {
                const bool in_table = mode() == Mode::SelectInTable;
                if (name == "option" || name == "optgroup") {
                    if (top_is("option")) pop_to(model_.open.size() - 1);
                    if (name == "optgroup" && top_is("optgroup")) pop_to(model_.open.size() - 1);
                    push(tag, Ns::Html);
                    return Inserted::Pushed;
                }
                const bool closes = name == "select" || name == "input" || name == "keygen" || name == "textarea" ||
                                    (in_table && contains(kSelectInTableParts, name));
                if (closes) {
                    const auto k = in_scope_named("select", Scope::Table);
                    if (!k) return Inserted::None;
                    pop_to(*k);
                    if (name == "select") return Inserted::None;
                    return html_start(tag);
                }
                if (name == "script" || name == "template") break;
                return Inserted::None;  // ignored in a select box
            }
            case Mode::Table:
            case Mode::Section:
            case Mode::Row:
            case Mode::Cell:
            case Mode::Caption:
            case Mode::ColumnGroup:
                if (auto handled = table_start(tag)) return *handled;
                break;
            case Mode::Template:
                return template_start(tag);
            case Mode::Body:
                if (contains(kTableParts, name)) return Inserted::None;  // ignored outside a table
                break;
        }
        return html_body_start(tag);
    }

    // A start tag by the body's rules.
    Inserted html_body_start(const Tag& tag) {
        const std::string& name = tag.name;
        if (name == "body" || name == "html" || name == "head" || name == "frameset") return Inserted::None;
        if (name == "script" || contains(kRawText, name) || name == "plaintext") {
            if (name == "xmp" || name == "plaintext") close_paragraph();
            if (name == "xmp") reconstruct();
            return Inserted::Raw;
        }
        if (contains(kVoid, name)) {
            if (name == "hr" || name == "isindex") close_paragraph();
            if (contains(kVoidReopening, name)) reconstruct();
            return Inserted::None;
        }
        if (name == "a") {
            if (const Formatting* open_a = find_formatting_after_marker("a")) {
                const std::uint64_t id = open_a->id;
                adoption("a");
                remove_element(id);  // what the adoption left of it goes too
            }
        } else if (name == "option" || name == "optgroup") {
            if (top_is("option")) pop_to(model_.open.size() - 1);
        } else if (name == "rb" || name == "rp" || name == "rt" || name == "rtc") {
            if (in_scope_named("ruby")) close_implied_ends(name == "rp" || name == "rt" ? "rtc" : "");
            push(tag, Ns::Html);
            return Inserted::Pushed;
        } else if (name == "nobr") {
            reconstruct();
            if (in_scope_named("nobr")) adoption("nobr");
        } else if (name == "button") {
            if (auto k = in_scope_named("button")) pop_to(*k);
        } else if (name == "li" || name == "dd" || name == "dt") {
            close_list_item(name);
        } else if (contains(kHeadings, name)) {
            close_paragraph();
            if (!model_.open.empty() && model_.open.back().ns == Ns::Html && contains(kHeadings, model_.open.back().name))
                pop_to(model_.open.size() - 1);
            push(tag, Ns::Html);
            return Inserted::Pushed;
        }
        if (name == "form") {
            // One form at a time, but in a template.
            if (model_.form != 0 && !template_open()) return Inserted::None;
            close_paragraph();
            push(tag, Ns::Html);
            if (!template_open()) model_.form = model_.open.back().serial;
            return Inserted::Pushed;
        }
        if (contains(kClosesParagraph, name)) {
            close_paragraph();
        } else {
            // Every other start tag first opens again the formatting elements carried on.
            reconstruct();
        }
        if (name == "svg" || name == "math") {
            if (tag.self_closing) return Inserted::None;
            push(tag, name == "svg" ? Ns::Svg : Ns::Math);
            return Inserted::Pushed;
        }
        push(tag, Ns::Html);
        return Inserted::Pushed;
    }

    // The formatting elements carried on since their element closed, opened again as the
    // parser does before content: each after the last marker that is not open, in order.
    void reconstruct() {
        auto& list = model_.formatting;
        if (list.empty() || list.back().id == 0 || list.back().open) return;
        std::size_t k = list.size() - 1;
        while (k > 0 && list[k - 1].id != 0 && !list[k - 1].open) --k;
        for (; k < list.size(); ++k) {
            list[k].open = true;
            --model_.carried;
            model_.open.push_back(Open{list[k].name, Ns::Html, Mode::Body, false, false, list[k].id, model_.next_id++});
        }
    }

    // Text: where the parser puts it, the formatting elements carried on open again first.
    void text(std::string_view t) {
        if (t.empty()) return;
        const bool blank = std::all_of(t.begin(), t.end(), is_html_space);
        if (foreign_context()) {
            const Open& top = model_.open.back();
            if (!top.html_point && !(top.ns == Ns::Math && contains(kMathText, top.name))) return;
        }
        switch (mode()) {
            case Mode::Select:
            case Mode::SelectInTable: return;
            case Mode::ColumnGroup:
                if (blank) return;
                if (!top_is("colgroup")) return;
                pop_to(model_.open.size() - 1);
                return text(t);
            case Mode::Table:
            case Mode::Section:
            case Mode::Row:
                if (blank) return;  // else put before the table, by the body's rules
                break;
            default: break;
        }
        reconstruct();
    }

    // The start tags of table parts inside a table; none for the tags these modes hand to the
    // body's rules.
    std::optional<Inserted> table_start(const Tag& tag) {
        const std::string& name = tag.name;
        const Mode m = mode();
        if (m == Mode::Cell || m == Mode::Caption) {
            if (!contains(kTableParts, name)) return std::nullopt;
            const auto k = m == Mode::Cell ? in_scope([](std::string_view n) { return n == "td" || n == "th"; }, Scope::Table)
                                           : in_scope_named("caption", Scope::Table);
            if (!k) return Inserted::None;
            close_clearing(*k);
            return html_start(tag);
        }
        if (m == Mode::ColumnGroup) {
            if (name == "col") return Inserted::None;
            if (name == "template") return std::nullopt;
            if (!top_is("colgroup")) return Inserted::None;
            pop_to(model_.open.size() - 1);
            return html_start(tag);
        }
        if (m == Mode::Row) {
            if (name == "td" || name == "th") {
                clear_back_to({"tr", "template", "html"});
                push(tag, Ns::Html);
                return Inserted::Pushed;
            }
            if (contains(kTableParts, name)) {  // a row's parts and a table's close the row
                if (auto k = in_scope_named("tr", Scope::Table)) {
                    pop_to(*k);
                    return html_start(tag);
                }
                return Inserted::None;
            }
        }
        if (m == Mode::Section) {
            if (name == "tr") {
                clear_back_to({"tbody", "thead", "tfoot", "template", "html"});
                push(tag, Ns::Html);
                return Inserted::Pushed;
            }
            if (name == "td" || name == "th") {
                clear_back_to({"tbody", "thead", "tfoot", "template", "html"});
                push_implied("tr");
                push(tag, Ns::Html);
                return Inserted::Pushed;
            }
            if (contains(kTableParts, name)) {  // a section's parts and a table's close the section
                if (auto k = in_scope([](std::string_view n) { return contains(kSections, n); }, Scope::Table)) {
                    pop_to(*k);
                    return html_start(tag);
                }
                return Inserted::None;
            }
        }
        // In a table (and what the sections and rows hand on).
        if (name == "caption" || name == "colgroup" || contains(kSections, name)) {
            clear_back_to({"table", "template", "html"});
            push(tag, Ns::Html);
            return Inserted::Pushed;
        }
        if (name == "col") {
            clear_back_to({"table", "template", "html"});
            push_implied("colgroup");
            return Inserted::Pushed;
        }
        if (name == "tr" || name == "td" || name == "th") {
            clear_back_to({"table", "template", "html"});
            push_implied("tbody");
            if (name != "tr") push_implied("tr");
            push(tag, Ns::Html);
            return Inserted::Pushed;
        }
        if (name == "table") {
            if (auto k = in_scope_named("table", Scope::Table)) {
                pop_to(*k);
                return html_start(tag);
            }
            return Inserted::None;
        }
        if (name == "form") {
            // In a table a form is closed at once: it only becomes the form a </form> closes.
            if (model_.form == 0 && !template_open()) model_.form = model_.next_id++;
            return Inserted::None;
        }
        return std::nullopt;  // by the body's rules, the parser putting it before the table
    }

    // Pops the elements whose end the parser implies (but `except`).
    void close_implied_ends(std::string_view except) {
        static constexpr std::string_view kImplied[] = {"dd", "dt", "li", "option", "optgroup", "p", "rb", "rp", "rt", "rtc"};
        while (!model_.open.empty() && model_.open.back().ns == Ns::Html && contains(kImplied, model_.open.back().name) &&
               model_.open.back().name != except)
            pop_to(model_.open.size() - 1);
    }

    // The first start tag right in a template sets the template's mode for all its content:
    // a table's, a column group's (where all but columns is ignored), a section's, a row's or
    // the body's.
    Inserted template_start(const Tag& tag) {
        const std::string& name = tag.name;
        Mode set = Mode::Body;
        if (name == "caption" || name == "colgroup" || contains(kSections, name)) set = Mode::Table;
        else if (name == "col") set = Mode::ColumnGroup;
        else if (name == "tr") set = Mode::Section;
        else if (name == "td" || name == "th") set = Mode::Row;
        else if (contains(kHeadInTemplate, name)) set = Mode::Template;  // by the head's rules, deciding nothing
        for (std::size_t k = model_.open.size(); k-- > 0;)
            if (model_.open[k].ns == Ns::Html && model_.open[k].name == "template") {
                model_.open[k].mode = set;
                break;
            }
        if (set == Mode::Template) return html_body_start(tag);
        return html_start(tag);
    }

    // An li, dd or dt closes the open one of its kind, unless a special element other than
    // address, div or p lies between.
    void close_list_item(std::string_view name) {
        const bool item = name == "li";
        for (std::size_t k = model_.open.size(); k-- > 0;) {
            const Open& e = model_.open[k];
            if (e.ns == Ns::Html && (item ? e.name == "li" : (e.name == "dd" || e.name == "dt"))) {
                pop_to(k);
                break;
            }
            if (is_special(e) && !(e.ns == Ns::Html && (e.name == "address" || e.name == "div" || e.name == "p"))) break;
        }
    }

    Formatting* find_formatting_after_marker(std::string_view name) {
        for (std::size_t k = model_.formatting.size(); k-- > 0 && model_.formatting[k].id != 0;)
            if (model_.formatting[k].name == name) return &model_.formatting[k];
        return nullptr;
    }

    // Takes the element of a formatting entry off the stack, if there, and the entry out of the list.
    void remove_element(std::uint64_t id) {
        for (std::size_t k = model_.open.size(); k-- > 0;)
            if (model_.open[k].formatting == id) {
                model_.open[k].formatting = 0;
                take_off(k);
                break;
            }
        forget_id(id);
    }

    void forget_id(std::uint64_t id) {
        for (std::size_t k = 0; k < model_.formatting.size(); ++k)
            if (model_.formatting[k].id == id) {
                forget_formatting(k);
                return;
            }
    }

    std::optional<std::size_t> open_index(std::uint64_t formatting_id) const {
        for (std::size_t k = model_.open.size(); k-- > 0;)
            if (model_.open[k].formatting == formatting_id) return k;
        return std::nullopt;
    }

    // The end tag of a formatting element, as the parser adopts what lies above it, in at most
    // eight rounds (none in the list: nothing happens, this parser being older than the rule that
    // falls back on any other end tag's): with no special element above it, it closes with
    // everything above; else
    // what lies between it and the first special element leaves the stack (but formatting
    // elements, cloned in place) and it moves above that element, where the next round
    // takes it up again.
    void adoption(std::string_view name) {
        // The open element of that name not in the list closes alone.
        if (top_is(name) && model_.open.back().formatting == 0) return pop_to(model_.open.size() - 1);
        for (int round = 0; round < 8; ++round) {
            // None in the list after its last marker: this parser does nothing more.
            const Formatting* f = find_formatting_after_marker(name);
            if (!f) return;
            const std::uint64_t id = f->id;
            const auto at = open_index(id);
            if (!at) {
                forget_id(id);
                return;
            }
            for (std::size_t k = model_.open.size(); k-- > *at + 1;)
                if (bounds(model_.open[k], Scope::Default)) return;  // out of scope: left as it is
            std::optional<std::size_t> block;
            for (std::size_t k = *at + 1; k < model_.open.size() && !block; ++k)
                if (is_special(model_.open[k])) block = k;
            if (!block) {
                pop_to(*at);
                forget_id(id);
                return;
            }
            for (std::size_t k = *block; k-- > *at + 1;)
                if (model_.open[k].formatting == 0) {
                    take_off(k);
                    --*block;
                }
            Open moved = model_.open[*at];
            model_.open.erase(model_.open.begin() + static_cast<std::ptrdiff_t>(*at));
            model_.open.insert(model_.open.begin() + static_cast<std::ptrdiff_t>(*block), std::move(moved));
        }
    }

    static bool known_to_parser(std::string_view name) {
        return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) != GUMBO_TAG_UNKNOWN;
    }

    // Any other end tag: closes the nearest open HTML element of its name, unless a special
    // element comes first. This parser tells elements apart by the tags it knows: an unknown
    // end tag closes the nearest element of any unknown name.
    void other_end(std::string_view name) {
        const bool unknown = !known_to_parser(name);
        for (std::size_t k = model_.open.size(); k-- > 0;) {
            const Open& e = model_.open[k];
            if (e.ns == Ns::Html && (e.name == name || (unknown && !known_to_parser(e.name)))) {
                pop_to(k);
                return;
            }
            if (is_special(e)) return;
        }
    }

    void end(const std::string& name) {
        // In SVG and MathML: the nearest element of that name before the first HTML one, else
        // by the rules of HTML.
        for (std::size_t k = model_.open.size(); k-- > 0 && model_.open[k].ns != Ns::Html;)
            if (model_.open[k].name == name) {
                pop_to(k);
                return;
            }
        html_end(name);
    }

    // The end tags of a table's parts in the table's modes; false for those the body's rules take.
    bool table_end(const std::string& name, Mode m) {
        const auto scoped = [&](std::string_view n) { return in_scope_named(n, Scope::Table); };
        const auto pop_row = [&] {
            clear_back_to({"tr", "template", "html"});
            if (top_is("tr")) pop_to(model_.open.size() - 1);
        };
        const auto pop_section = [&] {
            clear_back_to({"tbody", "thead", "tfoot", "template", "html"});
            if (!model_.open.empty() && model_.open.back().ns == Ns::Html && contains(kSections, model_.open.back().name))
                pop_to(model_.open.size() - 1);
        };
        switch (m) {
            case Mode::Cell:
                if (name == "td" || name == "th") {
                    if (auto k = scoped(name)) close_clearing(*k);
                    return true;
                }
                if (name == "table" || name == "tr" || contains(kSections, name)) {
                    if (!scoped(name)) return true;
                    if (auto k = in_scope([](std::string_view n) { return n == "td" || n == "th"; }, Scope::Table))
                        close_clearing(*k);
                    html_end(name);
                    return true;
                }
                return name == "caption" || name == "col" || name == "colgroup";
            case Mode::Row:
                if (name == "tr" || name == "table" || contains(kSections, name)) {
                    if ((contains(kSections, name) && !scoped(name)) || !scoped("tr")) return true;
                    pop_row();
                    if (name != "tr") html_end(name);
                    return true;
                }
                return contains(kTableParts, name);
            case Mode::Section:
                if (contains(kSections, name)) {
                    if (scoped(name)) pop_section();
                    return true;
                }
                if (name == "table") {
                    if (!in_scope([](std::string_view n) { return contains(kSections, n); }, Scope::Table)) return true;
                    pop_section();
                    html_end(name);
                    return true;
                }
                return contains(kTableParts, name);
            case Mode::Caption:
                if (name == "caption" || name == "table") {
                    const auto k = scoped("caption");
                    if (!k) return true;
                    close_clearing(*k);
                    if (name == "table") html_end(name);
                    return true;
                }
                return contains(kTableParts, name);
            default:  // in the table itself
                if (name == "table") {
                    if (auto k = scoped("table")) pop_to(*k);
                    return true;
                }
                return contains(kTableParts, name);
        }
    }

    void html_end(const std::string& name) {
        if (name == "template") {
            // Wherever it is (in a select box too), with all it holds.
            for (std::size_t k = model_.open.size(); k-- > 0;)
                if (model_.open[k].ns == Ns::Html && model_.open[k].name == "template") {
                    close_clearing(k);
                    break;
                }
            return;
        }
        const Mode m = mode();
        if (m == Mode::Select || m == Mode::SelectInTable) {
            if (name == "option" && top_is("option")) pop_to(model_.open.size() - 1);
            if (name == "optgroup") {
                if (top_is("option") && model_.open.size() >= 2 && model_.open[model_.open.size() - 2].name == "optgroup")
                    pop_to(model_.open.size() - 1);
                if (top_is("optgroup")) pop_to(model_.open.size() - 1);
            }
            // A table part's end closes the select box only when that part is open in the table.
            const bool closes = name == "select" || (m == Mode::SelectInTable && contains(kSelectInTableParts, name) &&
                                                     in_scope_named(name, Scope::Table));
            if (closes)
                if (auto k = in_scope_named("select", Scope::Table)) {
                    pop_to(*k);
                    if (name != "select") html_end(name);
                }
            return;
        }
        switch (m) {
            case Mode::Template: return;  // before its first start tag a template ignores end tags
            case Mode::ColumnGroup:
                if (name == "col" || !top_is("colgroup")) return;
                pop_to(model_.open.size() - 1);
                if (name != "colgroup") html_end(name);
                return;
            case Mode::Table:
            case Mode::Section:
            case Mode::Row:
            case Mode::Cell:
            case Mode::Caption:
                if (table_end(name, m)) return;
                break;
            default: break;
        }
        if (name == "p") {
            if (auto k = in_scope_named("p", Scope::Button)) pop_to(*k);
            return;
        }
        if (name == "li") {
            if (auto k = in_scope_named("li", Scope::ListItem)) pop_to(*k);
            return;
        }
        if (name == "dd" || name == "dt") {
            if (auto k = in_scope_named(name)) pop_to(*k);
            return;
        }
        if (contains(kHeadings, name)) {
            if (auto k = in_scope([](std::string_view n) { return contains(kHeadings, n); })) pop_to(*k);
            return;
        }
        if (name == "form") {
            if (template_open()) {
                if (auto k = in_scope_named("form")) pop_to(*k);
                return;
            }
            // The form the last <form> opened leaves the stack alone, after the implied ends;
            // what it holds stays open.
            const std::uint64_t form = std::exchange(model_.form, 0);
            if (form == 0) return;
            for (std::size_t k = model_.open.size(); k-- > 0;) {
                if (model_.open[k].serial == form) {
                    close_implied_ends("");
                    for (std::size_t j = model_.open.size(); j-- > 0;)
                        if (model_.open[j].serial == form) take_off(j);
                    return;
                }
                if (bounds(model_.open[k], Scope::Default)) return;
            }
            return;
        }
        if (contains(kScopedEnds, name)) {
            if (auto k = in_scope_named(name)) {
                if (contains(kMarkers, name)) close_clearing(*k);
                else pop_to(*k);
            }
            return;
        }
        if (contains(kFormatting, name)) return adoption(name);
        if (name == "br") return reconstruct();  // read as a <br>
        if (name == "body" || name == "html") return;
        other_end(name);
    }

    // A region left out for the cleaner: the element whose close ends it, the model from
    // before it, and the tags removed in it (whose end tags go with them).
    struct LeftOut {
        std::uint64_t element = 0;
        Model before;
        std::unordered_map<std::string, std::size_t> dropped;
    };

    // The entries the list of formatting elements may hold: twice the cleaner's depth cap, far
    // more than any page needs (the model is copied whole for each tag tried near the cap).
    static constexpr std::size_t kMaxFormatting = 2 * kMaxHtmlDepth;
    // The attributes a tag handed to the parser may hold.
    static constexpr std::size_t kMaxAttributes = 256;

    std::size_t max_depth_;
    bool for_cleaner_;
    bool cap_in_reach_ = true;  // whether the rest of the text, from the tag read, could pass the cap
    Model model_;
    std::optional<LeftOut> left_out_;
    std::unordered_set<std::string> names_;
    std::unordered_map<std::string, std::size_t> dropped_;
};

}  // namespace

std::string cap_nesting(std::string_view html, std::size_t max_depth) { return NestingCap(max_depth, false).run(html); }

std::string prepare_for_parser(std::string_view html, std::size_t max_depth) { return NestingCap(max_depth, true).run(html); }

std::string sanitize_html(std::string_view html) {
    const bool cut = html.size() > kMaxHtmlBytes;
    const std::string kept(cut ? utils::safe_truncate(html, kMaxHtmlBytes) : html);
    auto out = parse_and_write(prepare_for_parser(kept, kMaxHtmlDepth));
    if (!out) {
        // Markup that took the parser past its memory or time: the text alone, every tag dropped.
        out = parse_and_write(prepare_for_parser(kept, 0));
        if (!out) {
            out.emplace();
            escape_into(*out, kept, false);
        }
    }
    if (cut) *out += kHtmlCutNote;
    return std::move(*out);
}

}  // namespace utils
