// The HTML allow-list: what runs or loads something goes, what reads as text stays unchanged.
#include "utils/html_sanitizer.hpp"

#include <gtest/gtest.h>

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
        {"onerror attribute", R"(<img src="https://cdn.example/x.png" onerror="alert(1)">)",
         R"(<img src="https://cdn.example/x.png">)"},
        {"javascript link", R"(<a href="javascript:alert(1)">x</a>)", "<a>x</a>"},
        {"javascript link hidden by case and blanks", "<a href=\" \tJaVa\nScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"data image", R"(<img src="data:image/svg+xml;base64,AAAA" alt="a">)", R"(<img alt="a">)"},
        {"relative address", R"(<a href="/linkout?x=1">x</a>)", "<a>x</a>"},
        {"iframe", R"(<div>a<iframe src="https://evil.example/"></iframe>b</div>)", "<div>ab</div>"},
        {"style element and attribute", R"(<style>p{}</style><p style="color:red">t</p>)", "<p>t</p>"},
        {"object, embed, form", R"(<object data="x"></object><embed src="y"><form action="z"><input name="q"></form>ok)", "ok"},
        {"svg with its content", R"(<svg><script>alert(1)</script><a href="x">t</a></svg>end)", "end"},
        {"unknown element keeps its text", "<blink>hey</blink>", "hey"},
        {"comment", "a<!-- hidden -->b", "ab"},
        {"mailto link", R"(<a href="mailto:me@example.org">mail</a>)", nullptr},
        {"mailto image", R"(<img src="mailto:me@example.org">)", "<img>"},
        {"paragraph with https link and image",
         R"(<p>Hello <a href="https://www.example/mod" title="t">mod</a> <img src="https://media.example/i.png" alt="i" width="10"></p>)",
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

}  // namespace sanitizer_cases
}  // namespace
