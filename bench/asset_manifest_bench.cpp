// Writing and reading the maker's asset manifest (`TandelAssets`, what every online launch
// caches per asset group) of 80,000 entries through the JSON record toolkit, in the same run:
// the write is what the manifest cache does on every launch (`jr::try_to_text`), the read what
// the offline fallback does (`jr::from_text`). Target: the write within 3x of the read.
//
//   bench_asset_manifest_bench [entries...]
//
// Default 80,000; each figure is the best of three runs. A map was written by emplacing into an
// insertion-ordered object that searches its keys: 40,000 entries took 3 s, 80,000 16 s.

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "minecraft/dto/asset_index.hpp"
#include "utils/hash_utils.hpp"
#include "utils/json_record.hpp"

using bench_timing::best_seconds;
using bench_timing::check;

namespace {

minecraft::dto::TandelAssets make_manifest(int entries) {
    minecraft::dto::TandelAssets manifest;
    for (int i = 0; i < entries; ++i) {
        const std::string key = fmt::format("textures/cosmetics/set-{:03}/item-{:05}.png", i % 500, i);
        manifest.objects[key] = {utils::hash_utils::calculate_sha1_from_bytes(std::string_view(key)), 1000 + i % 7000};
    }
    return manifest;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(atoi(argv[i]));
    if (sizes.empty()) sizes = {80'000};
    for (const int entries : sizes) {
        const auto manifest = make_manifest(entries);
        std::string text;
        const double write = best_seconds([&] {
            auto written = jr::try_to_text(manifest);
            check(written.has_value(), "write the manifest");
            text = std::move(*written);
        });
        std::size_t read_entries = 0;
        const double read = best_seconds([&] {
            auto back = jr::from_text<minecraft::dto::TandelAssets>(text);
            check(back.has_value(), "read the manifest");
            read_entries = back->objects.size();
        });
        check(read_entries == manifest.objects.size(), "the manifest reads back whole");
        printf("asset manifest of %d entries (%.1f MB compact):\n", entries, static_cast<double>(text.size()) / 1e6);
        printf("  write (jr::try_to_text)  %8.1f ms\n", write * 1e3);
        printf("  read  (jr::from_text)    %8.1f ms\n", read * 1e3);
        printf("  write / read             %8.2fx (target: within 3x)\n", write / read);
    }
    return 0;
}
