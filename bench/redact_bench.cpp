// Cost of a record through the redacting encoder, beside one pattern-set scan over the same
// text (the least any masking must do). Prints ns per record; never fails.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>
#include <spdlog/details/log_msg.h>

#include "tandel_logging/redact.hpp"
#include "tandel_logging/sinks.hpp"

namespace redact = tandel_logging::redact;

namespace {

template <class Fn>
double ns_per_call(Fn&& fn, std::size_t bytes) {
    // Enough calls for about 0.3 s of work, at least 3.
    std::size_t calls = std::max<std::size_t>(3, 300'000'000 / std::max<std::size_t>(bytes * 20, 2000));
    fn();  // warm-up (first use compiles the patterns)
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < calls; ++i) fn();
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return ns / static_cast<double>(calls);
}

std::string json_body(std::size_t size) {
    std::string body = "{\"items\":[";
    for (int i = 0; body.size() < size - 200; ++i) {
        body += "{\"id\":\"mod-" + std::to_string(i) +
                "\",\"name\":\"Some Mod Name\",\"downloads\":123456,\"description\":\"A plain description of a mod "
                "that does things\",\"versions\":[\"1.20.1\",\"1.21\"]},";
    }
    body += "{}]}";
    return body;
}

}  // namespace

int main() {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(32 << 20);
    RE2::Set set(options, RE2::UNANCHORED);
    for (std::size_t i = 0; i < redact::rule_count(); ++i) set.Add(redact::compiled_pattern(i), nullptr);
    set.Compile();

    tandel_logging::RedactingEncoder encoder(tandel_logging::make_file_layout());

    std::string plain = "Loaded 42 profiles from the database in 13 ms; content cache warm, nothing to migrate today";
    plain += std::string(120 - plain.size(), '.');
    const std::string secret =
        "Sign-in answered eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxMjM0NSIsIm5hbWUiOiJUZXN0In0.c2lnbmF0dXJlLXZhbHVl for "
        "max.mustermann@example.com";
    struct Input {
        const char* name;
        std::string text;
    };
    std::vector<Input> inputs = {
        {"120-byte plain line", plain},
        {"JWT and e-mail line", secret},
        {"64 KB JSON body", json_body(64 * 1024)},
        {"1 MB body", json_body(1024 * 1024)},
    };

    std::printf("%-22s %14s %14s %8s\n", "record", "encoder ns", "set scan ns", "ratio");
    for (const auto& input : inputs) {
        spdlog::details::log_msg msg(spdlog::source_loc{}, "", spdlog::level::info,
                                     spdlog::string_view_t(input.text.data(), input.text.size()));
        double encode = ns_per_call(
            [&] {
                spdlog::memory_buf_t out;
                encoder.format(msg, out);
            },
            input.text.size());
        double scan = ns_per_call(
            [&] {
                std::vector<int> hits;
                set.Match(input.text, &hits);
            },
            input.text.size());
        std::printf("%-22s %14.0f %14.0f %7.2fx\n", input.name, encode, scan, encode / scan);
    }
    return 0;
}
