// The JSON record toolkit on a record with a field of every kind, read from text; what reads
// is written back and must read again.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "utils/json_record.hpp"

namespace {

enum class Loader { Vanilla, Fabric, NeoForge };

struct Hooks {
    std::optional<std::string> pre_launch;
    std::string wrapper;
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("pre_launch", &Hooks::pre_launch), jr::required("wrapper", &Hooks::wrapper)};
    }
    static constexpr std::string_view json_name = "Hooks";
};

constexpr double default_scale() { return 1.5; }

struct Every {
    std::string name;
    bool enabled = false;
    std::uint32_t memory = 0;
    std::int64_t offset = 0;
    std::uint8_t small = 0;
    double scale = 0;
    Loader loader = Loader::Vanilla;
    std::optional<Loader> fallback;
    base::Uuid id;
    std::optional<base::Uuid> parent;
    std::filesystem::path folder;
    utils::Instant created;
    Hooks hooks;
    std::optional<Hooks> extra_hooks;
    std::vector<std::string> tags;
    std::vector<Hooks> steps;
    std::map<std::string, std::uint32_t> counts;
    std::optional<std::string> note;
    jr::Json extra;

    static constexpr auto json_fields() {
        return jr::Fields{
            jr::required("name", &Every::name),
            jr::required("enabled", &Every::enabled),
            jr::required("memory", &Every::memory),
            jr::optional("offset", &Every::offset),
            jr::optional("small", &Every::small),
            jr::optional("scale", &Every::scale, jr::DefaultWith(default_scale)),
            jr::required("loader", &Every::loader),
            jr::optional("fallback", &Every::fallback, jr::SkipIfNone),
            jr::required("id", &Every::id),
            jr::optional("parent", &Every::parent),
            jr::optional("folder", &Every::folder),
            jr::optional("created", &Every::created),
            jr::required("hooks", &Every::hooks),
            jr::optional("extra_hooks", &Every::extra_hooks, jr::SkipIfNone),
            jr::optional("tags", &Every::tags),
            jr::optional("steps", &Every::steps),
            jr::optional("counts", &Every::counts),
            jr::optional("note", &Every::note, jr::SkipIfNone | jr::NotNullable),
            jr::optional("extra", &Every::extra),
        };
    }
    static constexpr std::string_view json_name = "Every";
};

}  // namespace

template <>
struct jr::EnumNames<Loader> {
    static constexpr std::array values = {std::pair{Loader::Vanilla, std::string_view("vanilla")},
                                          std::pair{Loader::Fabric, std::string_view("fabric")},
                                          std::pair{Loader::NeoForge, std::string_view("neoforge")}};
};

TDX_FUZZ_TARGET(json_record) {
    auto record = jr::from_text<Every>(tdx_fuzz::text(data, size));
    if (!record) {
        const std::string message = jr::reader_message(record.error());
#ifdef TDX_FUZZ_PLANTED_CRASH
        // The fuzz step's own check (-DFUZZ_PLANTED_CRASH=ON): a table of 2 indexed by the
        // error's line number without a bounds check, read out of bounds by an error past the
        // first line. The whole records among the seeds, one member a line, read without error;
        // nearly any change to them fails on a later line.
        static const char planted_table[2] = {'a', 'b'};
        if (const auto at = message.rfind(" at line "); at != std::string::npos) {
            volatile char letter = planted_table[std::strtoul(message.c_str() + at + 9, nullptr, 10)];
            (void)letter;
        }
#endif
        return 0;
    }
    auto written = jr::try_to_text(*record);
    if (!written) return 0;  // a non-finite float has no JSON form
    tdx_fuzz::require(jr::from_text<Every>(*written).has_value(), "a written record reads again");
    return 0;
}
