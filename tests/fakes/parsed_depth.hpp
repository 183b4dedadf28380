#pragma once
// How deep the HTML parser's tree of a fragment goes, read the way the rich text cleaner
// parses it (a fragment in a div, no error list), walked with a stack of its own so a deep tree
// costs no call stack.
//
//   EXPECT_LE(parsed_depth::of(utils::prepare_for_parser(html, 128)), 136u);

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace parsed_depth {

inline std::size_t of(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
        deepest = std::max(deepest, depth);
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
    }
    // The parser's own release recurses through the tree: fine for the capped texts it is given.
    gumbo_destroy_output(&options, output);
    return deepest;
}

}  // namespace parsed_depth
