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

}  // namespace sanitizer_cases
}  // namespace
