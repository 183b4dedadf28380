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

#include <string>
#include <string_view>

namespace utils {

std::string sanitize_html(std::string_view html);

}  // namespace utils
