#pragma once
// Some page tests read the core's real answers and events from files under
// "ui/src/test/fixtures/", so that a view is tested against what the core really sends, not
// against a guess. A test of the core keeps each such file equal to what it got from the
// real handler or event: it fails when that changes, and TDX_WRITE_UI_FIXTURES=1 writes the
// file anew from this run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_paths.hpp"

namespace test_support {

// Every occurrence of each `from` replaced by its `to`: the texts that differ from run to run
// (ids, a fake's address, this run's folders) in fixed form, so the file stays the same.
inline std::string with_fixed_texts(std::string text, const std::vector<std::pair<std::string, std::string>>& fixed) {
    for (const auto& [from, to] : fixed) {
        if (from.empty()) continue;
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    }
    return text;
}

// What of a value the comparison looks at: by default the whole value, its members in any order.
using FixtureView = std::function<nlohmann::ordered_json(const nlohmann::ordered_json&)>;

// Checks that "ui/src/test/fixtures/<name>" holds `real` (as `view` sees both), or writes it
// when TDX_WRITE_UI_FIXTURES=1.
inline void expect_ui_fixture(std::string_view name, const nlohmann::ordered_json& real, const FixtureView& view = {}) {
    const std::filesystem::path file = std::filesystem::path(TDX_SOURCE_DIR) / "ui" / "src" / "test" / "fixtures" / name;
    if (const char* write = std::getenv("TDX_WRITE_UI_FIXTURES"); write && std::string_view(write) == "1")
        std::ofstream(file, std::ios::binary | std::ios::trunc) << real.dump(2) << "\n";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is missing: TDX_WRITE_UI_FIXTURES=1 writes it";
    std::stringstream text;
    text << in.rdbuf();
    const auto kept = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    ASSERT_FALSE(kept.is_discarded()) << file << " is no JSON: TDX_WRITE_UI_FIXTURES=1 writes it anew";
    if (view) EXPECT_EQ(view(kept), view(real)) << file << " no longer has the shape of what the core sends: TDX_WRITE_UI_FIXTURES=1 writes it anew";
    else EXPECT_EQ(nlohmann::json::parse(kept.dump()), nlohmann::json::parse(real.dump())) << file << " no longer holds what the core answers: TDX_WRITE_UI_FIXTURES=1 writes it anew";
}

}  // namespace test_support
