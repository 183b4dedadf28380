#pragma once
// A total order on version texts of any shape: semantic versions compare by Semantic
// Versioning 2.0.0; everything else (and a mix of both) by runs of digits and non-digits.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace utils::version_order {

// Maximal runs of ASCII digits and of other characters, in order: "1.20-pre1" ->
// "1", ".", "20", "-pre", "1". The empty text gives no runs.
std::vector<std::string> split_version(std::string_view text);

// Both semantic versions: major, minor, patch, pre-release precedence, then build metadata.
// Otherwise run by run: a run that fits an unsigned 32-bit number is a number, any other run is
// text; text < number; texts byte-wise; numbers by value ("07" == "7"); fewer runs is less.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace utils::version_order
