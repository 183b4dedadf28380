// The HTML allow-list: what runs or loads something goes, what reads as text stays unchanged.
#include "utils/html_sanitizer.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "fakes/parsed_depth.hpp"
#include "fakes/peak_memory.hpp"

namespace {
namespace sanitizer_cases {

struct Case {
    const char* name;
    const char* html;
    const char* cleaned;  // nullptr: unchanged
};

TEST(HtmlSanitizer, RemovesWhatRunsAndKeepsWhatReads) {
    const Case cases[] = {
        {"script with its content", "<p>a</p><script>alert(1)</script><p>b</p>", "<p>a</p><p>b</p>"},
        {"onerror attribute", R"h(<img src="https://cdn.example/x.png" onerror="alert(1)">)h",
         R"h(<img src="https://cdn.example/x.png">)h"},
        {"javascript link", R"h(<a href="javascript:alert(1)">x</a>)h", "<a>x</a>"},
        {"javascript link hidden by case and blanks", "<a href=\" \tJaVa\nScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"data image", R"h(<img src="data:image/svg+xml;base64,AAAA" alt="a">)h", R"h(<img alt="a">)h"},
        {"relative address", R"h(<a href="/linkout?x=1">x</a>)h", "<a>x</a>"},
        {"iframe", R"h(<div>a<iframe src="https://evil.example/"></iframe>b</div>)h", "<div>ab</div>"},
        {"style element and attribute", R"h(<style>p{}</style><p style="color:red">t</p>)h", "<p>t</p>"},
        {"object, embed, form", R"h(<object data="x"></object><embed src="y"><form action="z"><input name="q"></form>ok)h", "ok"},
        {"svg with its content", R"h(<svg><script>alert(1)</script><a href="x">t</a></svg>end)h", "end"},
        {"unknown element keeps its text", "<blink>hey</blink>", "hey"},
        {"comment", "a<!-- hidden -->b", "ab"},
        {"mailto link", R"h(<a href="mailto:me@example.org">mail</a>)h", nullptr},
        {"mailto image", R"h(<img src="mailto:me@example.org">)h", "<img>"},
        // Picture candidate lists are never kept, so none can hide an address behind brackets.
        {"srcset hiding a candidate", R"h(<img src="https://cdn.example/a.png" srcset="https://cdn.example/a.png ((), asset://localhost/x 2x">)h",
         R"h(<img src="https://cdn.example/a.png">)h"},
        {"picture source hiding a candidate",
         R"h(<picture><source srcset="https://cdn.example/a.png ((), asset://localhost/x 2x"><img src="https://cdn.example/a.png"></picture>)h",
         R"h(<img src="https://cdn.example/a.png">)h"},
        {"paragraph with https link and image",
         R"h(<p>Hello <a href="https://www.example/mod" title="t">mod</a> <img src="https://media.example/i.png" alt="i" width="10"></p>)h",
         nullptr},
        {"table", "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td colspan=\"2\">b</td></tr></tbody></table>", nullptr},
        {"headings and lists", "<h2>Features</h2><ul><li><strong>one</strong></li><li><em>two</em></li></ul><br><hr>", nullptr},
        {"plain text", "Just some text, nothing else.", nullptr},
        {"text that needs escaping", "a &lt;b&gt; &amp; c", nullptr},
        {"empty", "", nullptr},
        // CDATA is SVG's and MathML's (at an integration point in a table it once failed the
        // parser's assertion), else a bogus comment: gone either way.
        {"CDATA at an integration point in a table", "<table><svg><desc><![CDATA[x]]>y", "<table></table>"},
        {"CDATA in HTML", "a<![CDATA[b]]>c", "ac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = c.cleaned ? c.cleaned : c.html;
        const std::string cleaned = utils::sanitize_html(c.html);
        EXPECT_EQ(cleaned, expected);
        EXPECT_EQ(utils::sanitize_html(cleaned), cleaned);  // cleaning twice changes nothing
    }
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(HtmlSanitizer, DeeplyNestedMarkupIsCleanedInBoundedMemory) {
    struct Deep {
        const char* name;
        std::string html;
        const char* text;  // a piece of text the result keeps
    };
    const Deep cases[] = {
        {"10,000 nested divs", repeat("<div>", 10'000) + "deep text" + repeat("</div>", 10'000), "deep text"},
        {"100,000 nested divs", repeat("<div>", 100'000) + "deep text" + repeat("</div>", 100'000), "deep text"},
        {"100,000 unclosed formatting tags", repeat("<b><i>", 50'000) + "bold text", "bold text"},
        // Each paragraph closes the formatting element of the last, which the parser would
        // otherwise re-open in every later paragraph.
        {"formatting left open across 20,000 paragraphs",
         [] {
             std::string html;
             for (int i = 0; i < 20'000; ++i) html += "<p><b class=c" + std::to_string(i) + ">x</p>";
             return html + "end text";
         }(),
         "end text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const peak_memory::Growth growth;
        const std::string cleaned = utils::sanitize_html(c.html);
        EXPECT_LT(growth.kib(), 100 * 1024);
        EXPECT_NE(cleaned.find(c.text), std::string::npos);
        EXPECT_LE(cleaned.size(), c.html.size());
    }
}

TEST(HtmlSanitizer, DepthCapDropsOnlyWhatNestsTooDeep) {
    struct Case {
        const char* name;
        std::string html;
        std::size_t depth;
        std::string capped;
    };
    const Case cases[] = {
        {"within the cap", "<div><p>a</p><ul><li>b</ul></div>", 3, "<div><p>a</p><ul><li>b</ul></div>"},
        {"below the cap: tags go, text stays", "<div><div><div><b>x</b></div></div></div>", 2, "<div><div>x</div></div>"},
        {"unclosed paragraphs do not nest", repeat("<p>para", 10), 2, repeat("<p>para", 10)},
        {"list items close each other", "<ul>" + repeat("<li>item", 10) + "</ul>", 3, "<ul>" + repeat("<li>item", 10) + "</ul>"},
        {"table cells and rows", "<table><tr><td>a<td>b<tr><td>c</table>", 4, "<table><tr><td>a<td>b<tr><td>c</table>"},
        {"raw text is not markup", "<div><textarea><div><div></textarea></div>", 2, "<div><textarea><div><div></textarea></div>"},
        {"quoted '>' stays in its tag", "<div title=\"a>b\"><div>x</div></div>", 1, "<div title=\"a>b\">x</div>"},
        {"void elements never nest", "<div>" + repeat("<br><img src=x>", 5) + "</div>", 1, "<div>" + repeat("<br><img src=x>", 5) + "</div>"},
        // The tokenizer's reading: an "=" where a name begins is part of the name, so the
        // quote that follows opens nothing.
        {"an attribute named '=\"'", "<div =\"><div><div>x", 2, "<div =\"><div>x"},
        {"a quote inside an unquoted value", "<div a=b\"><div><div>x", 2, "<div a=b\"><div>x"},
        {"'/' before a blank is no self-closing", "<svg><g/ ><g><g>x", 3, "<svg><g/ ><g>x"},
        {"short comments end at once", "<!--><div><!---><div><div>x", 2, "<!--><div><!---><div>x"},
        {"a comment ends at the first '-->' or '--!>'", "<!-- a --->b --!><div><div>x", 1, "<!-- a --->b --!><div>x"},
        {"a comment ends at '--!>'", "<!-- a --!><div><div>x", 1, "<!-- a --!><div>x"},
        {"a bogus comment ends at '>'", "<? x=\"> <div><div>x", 1, "<? x=\"> <div>x"},
        {"CDATA in SVG ends at ']]>'", "<svg><![CDATA[ > </svg> ]]><g><g>x", 2, "<svg><![CDATA[ > </svg> ]]><g>x"},
        {"a script's escaped '</script>' is text", "<div><script><!--<script></script></div>--></script><div><div>x", 2,
         "<div><script><!--<script></script></div>--></script><div>x"},
        {"raw text in SVG is markup", "<svg><style><g><g>x", 3, "<svg><style><g>x"},
        {"raw text at an integration point is text", "<svg><desc><style><g></style><g><g>x", 3, "<svg><desc><style><g></style><g>x"},
        // An encoding written with references may or may not make the rest HTML: removed where
        // the rest of the text could reach the cap, kept where it cannot.
        {"an encoding of references within reach of the cap", "<math><annotation-xml encoding=text&sol;html><mi>x", 3,
         "<math><mi>x"},
        {"an encoding of references out of its reach", "<math><annotation-xml encoding=text&sol;html><mi>x", 60,
         "<math><annotation-xml encoding=text&sol;html><mi>x"},
        // The tree's reading: what stays open though the tags seem to close it.
        {"misnested formatting keeps the block", repeat("<b><div></b>", 4) + "x", 2, "<b><div></b>" + repeat("<b></b>", 3) + "x"},
        {"an end tag past a table cell does nothing", "<div><table><td></div><div><div>x", 6, "<div><table><td></div><div>x"},
        {"a list item inside a section stays", repeat("<li><section>", 3), 4, "<li><section><li><section>"},
        {"end tags in a select box are ignored", repeat("<div><select></div></select>", 3) + "x", 2,
         "<div><select></div></select><div></div><div></div>x"},
        {"formatting carried into later paragraphs", "<p><b a=1></p><p><b a=2></p><p><b a=3></p><p>x", 3,
         "<p><b a=1></p><p><b a=2></p><p></p><p>x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utils::cap_nesting(c.html, c.depth), c.capped);
    }
}

// A <b> of `n` attributes, one of them named twice.
std::string many_attributes(int n) {
    std::string tag = "<b a0";
    for (int i = 0; i < n - 1; ++i) tag += " a" + std::to_string(i);
    return tag + ">";
}

// What the cleaner drops with its content, and markup that shows nothing, the parser never
// meets: left out as the cap reads it, every "<" that is text written as a reference.
TEST(HtmlSanitizer, ThePreparedTextLeavesOutWhatShowsNothing) {
    struct Case {
        const char* name;
        std::string html;
        std::string prepared;
    };
    const Case cases[] = {
        {"a script, as its escapes end it", "a<script><!--<script></script></div>--></script>b", "ab"},
        {"SVG with what it holds", "<p>a<svg><g><desc><div>x</div></desc></g></svg>b</p>", "<p>ab</p>"},
        {"a form closed by its parent", "<div><form><span>x</div>y", "<div>y"},
        {"comments and CDATA", "a<!-- c --><!--><![CDATA[d]]>b", "ab"},
        {"the document's own tags", "<html><body>a</body></html>", "a"},
        {"a '<' that is text", "a < b <<!-- -->div>", "a &lt; b &lt;div>"},
        {"what shows stays as it was", "<p title='t'>a<b>b</b><table><tr><td>c</table>", "<p title='t'>a<b>b</b><table><tr><td>c</table>"},
        // A region is read under the cap as well: what goes deeper is removed with its end tag,
        // and the region still ends with its element.
        {"a region left out deeper than the cap", repeat("<object>", 300) + "x" + repeat("</object>", 300) + "after", "after"},
        // The parser compares each attribute with those before it; the cleaner keeps a few.
        {"a tag of 256 attributes stays", many_attributes(256) + "x</b>", many_attributes(256) + "x</b>"},
        {"a tag of more is removed with its end tag", "a" + many_attributes(257) + "x</b>y", "axy"},
        {"an end tag of more keeps only its name", "<b>x</B" + many_attributes(257).substr(2) + "y", "<b>x</b>y"},
        // The tokenizer drops a tag the text ends in.
        {"a tag cut by the end", "a<b c=\"d>e", "a"},
        {"an end tag cut by the end", "a</b c", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utils::prepare_for_parser(c.html, utils::kMaxHtmlDepth), c.prepared);
    }
}

TEST(HtmlSanitizer, TextLongerThanTheCapIsCutWithANote) {
    const std::string long_text = "<p>" + std::string(utils::kMaxHtmlBytes, 'a') + "</p><p>after</p>";
    const std::string cleaned = utils::sanitize_html(long_text);
    EXPECT_TRUE(cleaned.ends_with(utils::kHtmlCutNote));
    EXPECT_EQ(cleaned.find("after"), std::string::npos);
    EXPECT_LE(cleaned.size(), utils::kMaxHtmlBytes + 16 + utils::kHtmlCutNote.size());
    // A text at the cap is not cut.
    const std::string at_cap(utils::kMaxHtmlBytes, 'b');
    EXPECT_EQ(utils::sanitize_html(at_cap), at_cap);
}

// Texts whose nesting the parser reads differently from the order of their tags: as the cleaner
// hands them to the parser, its tree stays within a few levels of the cap, and the text is kept.
TEST(HtmlSanitizer, HostileNestingStaysWithinTheCapAsTheParserReadsIt) {
    struct Shape {
        const char* name;
        std::string html;
        // false: the text ends up in SVG or MathML, which the cleaner drops, or in a tag the
        // text ends in, which the tokenizer drops
        bool text_shows = true;
    };
    std::string carried;
    for (int i = 0; i < 5'000; ++i) carried += "<p><b class=c" + std::to_string(i) + ">x</p>";
    std::string adoption;
    for (int i = 0; i < 2'000; ++i) adoption += "<b>" + repeat("<div>", 9) + "</b>";
    const std::vector<Shape> shapes = {
        {"100,000 nested divs", repeat("<div>", 100'000)},
        {"<div =\"> and 50,000 divs", "<div =\">" + repeat("<div>", 50'000)},
        // The second quote opens a value that runs to the end: all of it is one tag.
        {"<div a='>' b=\"> and divs", "<div a='>' b=\">" + repeat("<div>", 20'000), false},
        {"<b><div></b>", repeat("<b><div></b>", 50'000)},
        {"<a><div></a>", repeat("<a><div></a>", 50'000)},
        {"<font color=1><div></font>", repeat("<font color=1><div></font>", 20'000)},
        {"the adoption's eight rounds", adoption},
        {"<!--> and divs", "<!-->" + repeat("<div>", 20'000)},
        {"formatting carried over paragraphs", carried},
        {"<div><select></div></select>", repeat("<div><select></div></select>", 20'000)},
        {"<div><table><td></div>", repeat("<div><table><td></div>", 20'000)},
        {"<li><section>", repeat("<ul><li><section><li>", 20'000)},
        {"<form><span></form>", repeat("<form><span></form>", 20'000)},
        {"script escapes", repeat("<div><script><!--<script></script></div>--></script>", 20'000)},
        {"style at an integration point", repeat("<div><svg><desc><style></div></style></desc></svg>", 20'000)},
        {"CDATA in SVG", repeat("<div><svg><![CDATA[></div>]]></svg>", 20'000)},
        {"annotation with a referenced encoding",
         repeat("<div><math><annotation-xml encoding=\"text&#47;html\"><style></div></style></annotation-xml></math>", 10'000)},
        {"tables in cells", repeat("<table><td>", 20'000)},
        {"an end tag of an unknown name", repeat("<x></y><div>", 20'000)},
        {"foreign content closed by the adoption", repeat("<i><section><svg></i><b>", 10'000)},
        {"a cell's formatting carried past its table", repeat("<font><table><td><applet></table><math></font>", 10'000), false},
        {"a template's first tag", repeat("<template><tr><table><dialog><colgroup><svg></dialog>", 10'000), false},
        {"templates", repeat("<template><div></template>", 20'000)},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string prepared = utils::prepare_for_parser(shape.html + "deep text", utils::kMaxHtmlDepth);
        EXPECT_LE(parsed_depth::of(prepared), utils::kMaxHtmlDepth + 8);
        EXPECT_EQ(prepared.find("deep text") != std::string::npos, shape.text_shows);
        // The cap alone follows the same reading.
        EXPECT_LE(parsed_depth::of(utils::cap_nesting(shape.html, utils::kMaxHtmlDepth)), 2 * utils::kMaxHtmlDepth);
    }
}

// The processor time of the calling thread.
double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Texts of a megabyte whose reading by the nesting cap itself once took time that grew with the
// square of their length (tens of seconds each): a region the cleaner leaves out that never
// ends, comments that end only at "-->", tags of 150,000 attributes (the parser compares each with
// those before it, for two seconds, then again for the fallback, when the tag was handed on),
// markers that a table's end leaves in the list of formatting elements. Each is prepared and
// cleaned within three seconds of its thread's time (a megabyte of plain nested divs takes well
// under one), and its prepared text nests near the cap.
TEST(HtmlSanitizer, HostileTextsTakeTimeInProportionToTheirLength) {
    struct Shape {
        const char* name;
        std::string html;
    };
    std::string attributes = "<div";
    for (int i = 0; i < 150'000; ++i) attributes += " a" + std::to_string(i);
    const std::vector<Shape> shapes = {
        {"a region left out that never ends", repeat("<object>", 125'000)},
        {"an end tag of 150,000 attributes", "<b>x</b" + attributes.substr(4) + ">text"},
        {"regions left out in paragraphs", repeat("<p><applet></p>", 66'000)},
        {"objects near the cap", repeat("<div>", 126) + repeat("<object>", 110'000)},
        {"comments ending at '-->'", repeat("<!--<div>-->", 83'000)},
        {"a tag of 150,000 attributes", attributes + ">text"},
        {"markers left by tables", repeat("<div>", 126) + repeat("<table><marquee></table>", 20'000) + repeat("<x>", 150'000)},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const double start = thread_seconds();
        const std::string prepared = utils::prepare_for_parser(shape.html, utils::kMaxHtmlDepth);
        const std::string cleaned = utils::sanitize_html(shape.html);
        EXPECT_LT(thread_seconds() - start, 3.0);
        EXPECT_LE(parsed_depth::of(prepared), utils::kMaxHtmlDepth + 8);
    }
}

}  // namespace sanitizer_cases
}  // namespace
