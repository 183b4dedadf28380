#include "utils/html_sanitizer.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <iterator>
#include <cctype>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <gumbo.h>

#include "utils/string_utils.hpp"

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
// can be left at once (its blocks are freed with the arena).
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

    std::size_t limit_;
    std::size_t live_ = 0;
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
    gumbo_destroy_output(&options, output);
    return out;
}

// ---- nesting ----

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr std::string_view kNoNesting[] = {"area", "base", "br",   "col",   "embed", "hr",    "img",   "input",
                                           "link", "meta", "param", "source", "track", "wbr", "keygen", "image",
                                           "basefont", "bgsound", "frame"};
// Elements whose content is text up to their own end tag.
constexpr std::string_view kRawText[] = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
// Start tags that end an open paragraph.
constexpr std::string_view kClosesParagraph[] = {
    "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl", "fieldset",
    "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "main",
    "menu", "nav", "ol", "p", "pre", "section", "summary", "table", "ul", "li", "dd", "dt", "listing", "xmp", "search"};
constexpr std::string_view kHeadings[] = {"h1", "h2", "h3", "h4", "h5", "h6"};

// Where the tag whose name ends at `from` ends: just past its ">", quoted values skipped.
std::size_t tag_end(std::string_view h, std::size_t from) {
    bool after_equals = false;
    for (std::size_t i = from; i < h.size(); ++i) {
        const char c = h[i];
        if (c == '>') return i + 1;
        if (c == '=') {
            after_equals = true;
            continue;
        }
        if (after_equals && (c == '"' || c == '\'')) {
            const std::size_t close = h.find(c, i + 1);
            if (close == std::string_view::npos) return h.size();
            i = close;
            after_equals = false;
            continue;
        }
        if (!is_html_space(c)) after_equals = false;
    }
    return h.size();
}

class NestingCap {
public:
    explicit NestingCap(std::size_t max_depth) : max_depth_(max_depth) {}

    std::string run(std::string_view h) {
        std::string out;
        out.reserve(h.size());
        std::size_t i = 0;
        while (i < h.size()) {
            const std::size_t lt = h.find('<', i);
            if (lt == std::string_view::npos) {
                out.append(h.substr(i));
                break;
            }
            out.append(h.substr(i, lt - i));
            i = lt;
            const std::string_view rest = h.substr(i);
            if (rest.starts_with("<!--")) {
                const std::size_t end = h.find("-->", i + 4);
                const std::size_t stop = end == std::string_view::npos ? h.size() : end + 3;
                out.append(h.substr(i, stop - i));
                i = stop;
            } else if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?' || (rest[1] == '/' && (rest.size() < 3 || !is_ascii_alpha(rest[2]))))) {
                const std::size_t end = h.find('>', i + 1);
                const std::size_t stop = end == std::string_view::npos ? h.size() : end + 1;
                out.append(h.substr(i, stop - i));
                i = stop;
            } else if (rest.size() > 2 && rest[1] == '/') {
                i = end_tag(h, i, out);
            } else if (rest.size() > 1 && is_ascii_alpha(rest[1])) {
                i = start_tag(h, i, out);
            } else {
                out.push_back('<');
                ++i;
            }
        }
        return out;
    }

private:
    static std::size_t name_end(std::string_view h, std::size_t from) {
        std::size_t i = from;
        while (i < h.size() && !is_html_space(h[i]) && h[i] != '/' && h[i] != '>') ++i;
        return i;
    }

    std::size_t start_tag(std::string_view h, std::size_t at, std::string& out) {
        const std::size_t name_stop = name_end(h, at + 1);
        const std::string name = lower_ascii(h.substr(at + 1, name_stop - at - 1));
        const std::size_t stop = tag_end(h, name_stop);
        const bool self_closing = stop >= 2 && h[stop - 1] == '>' && h[stop - 2] == '/';
        close_implied(name);
        const bool nests = !contains(kNoNesting, name) && !(self_closing && foreign_ > 0);
        if (nests && open_.size() >= max_depth_) {
            ++dropped_[name];  // its end tag goes with it
        } else {
            out.append(h.substr(at, stop - at));
            if (nests) push(name);
        }
        if (name == "plaintext") {
            out.append(h.substr(stop));
            return h.size();
        }
        if (contains(kRawText, name)) return raw_text(h, stop, name, out);
        return stop;
    }

    std::size_t end_tag(std::string_view h, std::size_t at, std::string& out) {
        const std::size_t name_stop = name_end(h, at + 2);
        const std::string name = lower_ascii(h.substr(at + 2, name_stop - at - 2));
        const std::size_t stop = tag_end(h, name_stop);
        if (auto it = dropped_.find(name); it != dropped_.end() && it->second > 0) {
            --it->second;
            return stop;
        }
        for (std::size_t k = open_.size(); k-- > 0;)
            if (open_[k] == name) {
                pop_to(k);
                break;
            }
        out.append(h.substr(at, stop - at));
        return stop;
    }

    // The text of a raw-text element, up to (not including) its end tag.
    std::size_t raw_text(std::string_view h, std::size_t from, const std::string& name, std::string& out) {
        for (std::size_t i = h.find("</", from); i != std::string_view::npos; i = h.find("</", i + 2)) {
            const std::size_t after = i + 2 + name.size();
            if (after > h.size() || lower_ascii(h.substr(i + 2, name.size())) != name) continue;
            if (after < h.size() && !is_html_space(h[after]) && h[after] != '/' && h[after] != '>') continue;
            out.append(h.substr(from, i - from));
            return i;
        }
        out.append(h.substr(from));
        return h.size();
    }

    void push(const std::string& name) {
        if (name == "svg" || name == "math") ++foreign_;
        open_.push_back(name);
    }

    // Closes the open elements from index `k` up.
    void pop_to(std::size_t k) {
        for (std::size_t j = k; j < open_.size(); ++j)
            if (open_[j] == "svg" || open_[j] == "math") --foreign_;
        open_.resize(k);
    }

    // The nearest open `name` above the nearest of `limits`; none when a limit comes first.
    std::optional<std::size_t> open_above(std::initializer_list<std::string_view> names,
                                          std::initializer_list<std::string_view> limits) const {
        for (std::size_t k = open_.size(); k-- > 0;) {
            if (std::find(names.begin(), names.end(), open_[k]) != names.end()) return k;
            if (std::find(limits.begin(), limits.end(), open_[k]) != limits.end()) return std::nullopt;
        }
        return std::nullopt;
    }

    // The ends a start tag implies, as the HTML parser follows them for the common cases.
    void close_implied(const std::string& name) {
        const std::initializer_list<std::string_view> kScope = {
            "applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "button"};
        if (contains(kClosesParagraph, name))
            if (auto k = open_above({"p"}, kScope)) pop_to(*k);
        if (name == "li") {
            if (auto k = open_above({"li"}, {"ul", "ol", "table", "td", "th", "template"})) pop_to(*k);
        } else if (name == "dd" || name == "dt") {
            if (auto k = open_above({"dd", "dt"}, {"dl", "table", "td", "th", "template"})) pop_to(*k);
        } else if (contains(kHeadings, name)) {
            if (!open_.empty() && contains(kHeadings, open_.back())) pop_to(open_.size() - 1);
        } else if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot") {
            const bool section = name != "tr";
            auto k = section ? open_above({"tbody", "thead", "tfoot", "tr", "td", "th"}, {"table"})
                             : open_above({"tr"}, {"table"});
            if (k) pop_to(*k);
        } else if (name == "td" || name == "th") {
            if (auto k = open_above({"td", "th"}, {"tr", "table"})) pop_to(*k);
        } else if (name == "option") {
            if (!open_.empty() && open_.back() == "option") pop_to(open_.size() - 1);
        }
    }

    std::size_t max_depth_;
    std::vector<std::string> open_;
    std::size_t foreign_ = 0;
    std::unordered_map<std::string, std::size_t> dropped_;
};

}  // namespace

std::string cap_nesting(std::string_view html, std::size_t max_depth) { return NestingCap(max_depth).run(html); }

std::string sanitize_html(std::string_view html) {
    const bool cut = html.size() > kMaxHtmlBytes;
    const std::string kept(cut ? utils::safe_truncate(html, kMaxHtmlBytes) : html);
    auto out = parse_and_write(cap_nesting(kept, kMaxHtmlDepth));
    if (!out) {
        // Markup that took the parser past its memory: the text alone, every tag dropped.
        out = parse_and_write(cap_nesting(kept, 0));
        if (!out) {
            out.emplace();
            escape_into(*out, kept, false);
        }
    }
    if (cut) *out += kHtmlCutNote;
    return std::move(*out);
}

}  // namespace utils
