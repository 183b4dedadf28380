// The rich text cleaner on hostile nesting: 100,000 plain nested divs, the reference, beside
// texts whose nesting the parser reads differently from the tags' order: 50,000 divs after
// `<div =">` (an attribute named `="` that the tokenizer starts), `<b><div></b>` and
// `<a><div></a>` 50,000 times (misnested formatting the parser keeps open in every block),
// formatting carried over 20,000 paragraphs, and a select box, a cell and a script escape that
// each leave elements open the tags seem to close (as often as fits the 1 MiB the cleaner
// reads); and texts that cost the nesting cap's own reading time: a region the cleaner leaves
// out that never ends, comments, a tag of 150,000 attributes and markers left by tables. Each
// should stay within 3 times of the plain divs; the bare parse of the plain text (no markup at
// all, same size) is the floor.
//
//   bench_html_sanitizer_bench [repeats]
//
// Each figure is the best of three runs.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "utils/html_sanitizer.hpp"

namespace {

// The piece `n` times, or as often as fits the bytes the cleaner reads (kMaxHtmlBytes).
std::string fitting(std::string_view piece, std::size_t n) {
    n = std::min(n, (utils::kMaxHtmlBytes - 1024) / piece.size());
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? static_cast<std::size_t>(atol(argv[1])) : 50'000;
    struct Case {
        const char* name;
        std::string html;
        bool shows = true;  // whether "deep" is shown (not where the cleaner drops it with its element)
    };
    std::string attributes = "<div";
    for (int i = 0; i < 150'000 && attributes.size() < utils::kMaxHtmlBytes - 1024; ++i) attributes += " a" + std::to_string(i);
    std::string carried;
    for (std::size_t i = 0; i < n * 2 / 5; ++i) carried += fmt::format("<p><b class=c{}>x</p>", i);
    const std::vector<Case> cases = {
        {"100,000 nested divs (reference)", repeat("<div>", 2 * n) + "deep" + repeat("</div>", 2 * n)},
        {"<div =\"> and 50,000 divs", "<div =\">" + repeat("<div>", n) + "deep"},
        {"<b><div></b> x 50,000", repeat("<b><div></b>", n) + "deep"},
        {"<a><div></a> x 50,000", repeat("<a><div></a>", n) + "deep"},
        {"formatting carried over 20,000 paragraphs", carried + "deep"},
        {"<div><select></div></select> (1 MiB)", fitting("<div><select></div></select>", n) + "deep"},
        {"<div><table><td></div> (1 MiB)", fitting("<div><table><td></div>", n) + "deep"},
        {"script escapes hiding </div> (1 MiB)", fitting("<div><script><!--<script></script></div>--></script>", n) + "deep"},
        {"<object> left open (1 MiB)", fitting("<object>", 1'000'000) + "deep", false},
        {"<!--<div>--> (1 MiB)", fitting("<!--<div>-->", 1'000'000) + "deep"},
        {"a tag of 150,000 attributes", attributes + ">deep"},
        {"markers left by tables, then tags at the cap", repeat("<div>", 126) + repeat("<table><marquee></table>", 20'000) +
                                                              fitting("<x>", 150'000) + "deep"},
    };
    const std::string flat(cases[0].html.size(), 'a');
    const double floor = bench_timing::best_seconds([&] { bench_timing::check(!utils::sanitize_html(flat).empty(), "flat"); });
    printf("%-48s %9s %7s\n", "text", "seconds", "ratio");
    printf("%-48s %9.3f\n", "plain text of the same size (floor)", floor);
    double reference = 0;
    for (const auto& c : cases) {
        std::size_t kept = 0;
        const double t = bench_timing::best_seconds([&] {
            const std::string cleaned = utils::sanitize_html(c.html);
            bench_timing::check((cleaned.find("deep") != std::string::npos) == c.shows, c.name);
            kept = cleaned.size();
        });
        if (reference == 0) reference = t;
        printf("%-48s %9.3f %6.2fx  (%zu bytes in, %zu out)\n", c.name, t, t / reference, c.html.size(), kept);
    }
    return 0;
}
