// Rich text from the platforms (descriptions, changelogs) through the allow-list cleaner, with
// the depth cap in front of the parser. What comes out holds only allowed tags with allowed
// attributes, the depth cap changes nothing in a text that never nests that deep, and the text
// handed to the parser nests there near the cap.
#include <algorithm>
#include <string>

#include "fakes/parsed_depth.hpp"
#include "fuzz_input.hpp"
#include "utils/html_sanitizer.hpp"

namespace {

bool allowed_tag(std::string_view name) {
    static constexpr std::string_view kAllowed[] = {
        "a", "abbr", "address", "b", "bdi", "bdo", "big", "blockquote", "br", "caption", "center", "cite", "code",
        "col", "colgroup", "dd", "del", "details", "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "h1", "h2",
        "h3", "h4", "h5", "h6", "hr", "i", "img", "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "s", "samp",
        "small", "span", "strike", "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead",
        "tr", "tt", "u", "ul", "var"};
    return std::find(std::begin(kAllowed), std::end(kAllowed), name) != std::end(kAllowed);
}

// Every "<" of the cleaned text opens or closes an allowed tag whose attributes are quoted
// pairs (values escaped, so no quote inside), none an event handler or a style.
void check_cleaned(std::string_view out) {
    for (std::size_t at = out.find('<'); at != std::string_view::npos; at = out.find('<', at)) {
        std::size_t i = at + 1;
        const bool closing = i < out.size() && out[i] == '/';
        if (closing) ++i;
        std::size_t end = out.find_first_of(" >", i);
        tdx_fuzz::require(end != std::string_view::npos, "a cleaned tag ends");
        tdx_fuzz::require(allowed_tag(out.substr(i, end - i)), "a cleaned tag is on the allow-list");
        while (out[end] == ' ') {
            const std::size_t equals = out.find("=\"", end);
            tdx_fuzz::require(!closing && equals != std::string_view::npos, "an attribute is a quoted pair");
            const std::string_view name = out.substr(end + 1, equals - end - 1);
            tdx_fuzz::require(!name.starts_with("on") && name != "style", "no handler or style attribute is kept");
            const std::size_t quote = out.find('"', equals + 2);
            tdx_fuzz::require(quote != std::string_view::npos && quote + 1 < out.size(), "an attribute value ends");
            end = quote + 1;
        }
        tdx_fuzz::require(out[end] == '>', "a cleaned tag is closed");
        at = end + 1;
    }
}

}  // namespace

TDX_FUZZ_TARGET(html_sanitizer) {
    const std::string_view html = tdx_fuzz::text(data, size);
    const std::string cleaned = utils::sanitize_html(html);
    check_cleaned(cleaned);
    // A shallow cap drops tags; a cap deeper than the text can nest changes nothing.
    const std::string shallow = utils::cap_nesting(html, 3);
    tdx_fuzz::require(shallow.size() <= html.size(), "the depth cap only removes");
    tdx_fuzz::require(utils::cap_nesting(html, html.size() + 1) == html, "a cap below any nesting changes nothing");
    check_cleaned(utils::sanitize_html(shallow));
    // What the parser is handed: read again, nothing changes; parsed, it nests near the cap.
    const std::string prepared = utils::prepare_for_parser(html, 8);
    tdx_fuzz::require(utils::prepare_for_parser(prepared, 8) == prepared, "the prepared text is prepared already");
    tdx_fuzz::require(parsed_depth::of(prepared) <= 2 * 8 + 8, "the parser nests the prepared text near the cap");
    return 0;
}
