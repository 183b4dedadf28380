// The HTML allow-list: what runs or loads something goes, what reads as text stays unchanged.
#include "utils/html_sanitizer.hpp"

#include <gtest/gtest.h>

#include <string>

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
        {"paragraph with https link and image",
         R"h(<p>Hello <a href="https://www.example/mod" title="t">mod</a> <img src="https://media.example/i.png" alt="i" width="10"></p>)h",
         nullptr},
        {"table", "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td colspan=\"2\">b</td></tr></tbody></table>", nullptr},
        {"headings and lists", "<h2>Features</h2><ul><li><strong>one</strong></li><li><em>two</em></li></ul><br><hr>", nullptr},
        {"plain text", "Just some text, nothing else.", nullptr},
        {"text that needs escaping", "a &lt;b&gt; &amp; c", nullptr},
        {"empty", "", nullptr},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utils::cap_nesting(c.html, c.depth), c.capped);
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

}  // namespace sanitizer_cases
}  // namespace
