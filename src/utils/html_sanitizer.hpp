#pragma once
// An allow-list cleaner for HTML that comes from outside (a platform's descriptions and
// changelogs) before a page that can call the backend shows it. The text is parsed as an HTML5
// fragment (the Gumbo parser) and written back with only:
// - text, formatting, headings, paragraphs, lists, tables, quotes, code, links and images;
// - a few harmless attributes (title, alt, sizes, spans, list numbering) and addresses whose
//   scheme is http or https (links also mailto); every other address, every event handler
//   ("on..."), every style and every other attribute goes;
// - elements that run or load something (script, style, iframe, object, embed, form, frames,
//   templates, SVG and MathML) go with their content; other unknown elements go, their content
//   stays.
// Comments are dropped. Text is escaped as HTML needs, so a cleaned text cleaned again is
// unchanged.
//
// The text is a stranger's, so its cost is bounded: at most kMaxHtmlBytes are parsed (a longer
// text is cut there, with a note after it); elements nested deeper than kMaxHtmlDepth are
// dropped, their text kept, before the parser sees them, by a reading of the text that follows
// the parser's tokenizer and the ways its tree grows deeper than the tags say (misnested and
// carried-on formatting, tables, select boxes, SVG and MathML); the parser's memory is held to
// kMaxParserBytes and its time to kMaxParserTime (beyond either the text is shown without its
// markup); the writer keeps its own stack instead of recursing.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

inline constexpr std::size_t kMaxHtmlBytes = 1024 * 1024;
inline constexpr std::size_t kMaxHtmlDepth = 128;
inline constexpr std::size_t kMaxParserBytes = 48u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kMaxParserTime{2000};
// What follows a text cut at kMaxHtmlBytes.
inline constexpr std::string_view kHtmlCutNote = "<p><em>The text is longer than 1 MiB; the rest is not shown.</em></p>";

std::string sanitize_html(std::string_view html);

// The text with the tags of elements the parser would nest deeper than `max_depth` removed
// (their end tags with them) and everything else as it was: a text that never nests that deep
// comes back unchanged. The implied ends the parser follows (a paragraph closed by a block, a
// list item by the next, a table cell by the next) close elements here too, so unclosed
// paragraphs do not count as nesting.
std::string cap_nesting(std::string_view html, std::size_t max_depth);

// The text as sanitize_html hands it to the parser: cap_nesting's cap, and left out (as the
// cap reads the text) what the cleaner drops with its content (scripts, styles, frames,
// objects, forms, select boxes, templates, SVG and MathML), markup that makes nothing it shows
// (comments, CDATA, "</>", the document's own tags) and, as a reference, every "<" that is
// text. The parser meets none of the places where its tree is hardest to follow, and of some
// (CDATA at an integration point in a table, "</body>" after foreign elements) this parser
// fails an assertion.
std::string prepare_for_parser(std::string_view html, std::size_t max_depth);

}  // namespace utils
