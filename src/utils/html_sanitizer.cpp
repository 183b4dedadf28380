#include "utils/html_sanitizer.hpp"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <memory>

#include <gumbo.h>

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

void write_node(std::string& out, const GumboNode* node);

void write_children(std::string& out, const GumboVector& children) {
    for (unsigned i = 0; i < children.length; ++i) write_node(out, static_cast<const GumboNode*>(children.data[i]));
}

void write_element(std::string& out, const GumboElement& el) {
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML) return;  // SVG and MathML, with their content
    const std::string name = element_name(el);
    if (contains(kDroppedWithContent, name)) return;
    if (!allowed_element(name)) {
        write_children(out, el.children);
        return;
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
    if (contains(kVoidElements, name)) return;
    write_children(out, el.children);
    out += "</";
    out += name;
    out += '>';
}

void write_node(std::string& out, const GumboNode* node) {
    switch (node->type) {
        case GUMBO_NODE_ELEMENT: write_element(out, node->v.element); break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: escape_into(out, node->v.text.text, false); break;
        case GUMBO_NODE_DOCUMENT: write_children(out, node->v.document.children); break;
        default: break;  // comments, templates
    }
}

}  // namespace

std::string sanitize_html(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    const auto destroy = [&options](GumboOutput* o) { gumbo_destroy_output(&options, o); };
    std::unique_ptr<GumboOutput, decltype(destroy)> output(
        gumbo_parse_with_options(&options, html.data(), html.size()), destroy);
    std::string out;
    if (!output || !output->root) return out;
    out.reserve(html.size());
    // A fragment's nodes are the children of the synthetic root element.
    write_children(out, output->root->v.element.children);
    return out;
}

}  // namespace utils
