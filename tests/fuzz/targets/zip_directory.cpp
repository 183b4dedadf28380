// A pack's zip archive as the extraction lists it: the end record's entry count read from the
// archive's last bytes, the archive opened under an entry limit, and its override entries
// planned into jobs (one per target, sizes added with saturation). The limit is small here, so
// inputs that pass it stay fast; the rule is the same.
#include <algorithm>
#include <filesystem>

#include "fuzz_input.hpp"
#include "utils/pack_extract.hpp"
#include "utils/saturating.hpp"

TDX_FUZZ_TARGET(zip_directory) {
    namespace px = utils::pack_extract;
    const std::string_view bytes = tdx_fuzz::text(data, size);
    const auto read_at = [&](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
        if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
        return std::string(bytes.substr(offset, length));
    };
    const auto declared = px::declared_entry_count(bytes.size(), read_at);

    static const std::filesystem::path file = tdx_fuzz::scratch_folder("zip_directory") / "pack.zip";
    tdx_fuzz::put_file(file, data, size);
    constexpr std::uint64_t kLimit = 64;
    auto zip = px::open_zip(file, kLimit);
    if (!zip) {
        if (declared && *declared > kLimit)
            tdx_fuzz::require(zip.error().text.find("more than the 64") != std::string::npos,
                              "an archive declaring too many entries is refused for its count");
        return 0;
    }
    const std::size_t count = px::entry_count(zip->get());
    tdx_fuzz::require(count <= kLimit, "an opened archive holds at most the limit");
    const auto plan = px::plan_overrides(zip->get(), {"fuzz", {"overrides/", "client-overrides/"}, [](std::string_view rest) {
                                                          std::string out(rest);
                                                          std::replace(out.begin(), out.end(), '\\', '/');
                                                          return out.find("..") == std::string::npos ? out : std::string();
                                                      }});
    tdx_fuzz::require(plan.jobs.size() <= count && plan.files <= count, "a plan holds at most one job per entry");
    std::uint64_t sum = 0;
    bool wrapped = false;
    for (const auto& job : plan.jobs) {
        tdx_fuzz::require(job.index < count, "a job names an entry of the archive");
        const std::uint64_t before = sum;
        sum += job.directory ? 0 : job.declared_size;
        wrapped = wrapped || sum < before;
    }
    const std::uint64_t total = px::declared_total(plan.jobs);
    tdx_fuzz::require(wrapped ? total == UINT64_MAX : total == sum, "declared sizes add up without wrapping");
    return 0;
}
