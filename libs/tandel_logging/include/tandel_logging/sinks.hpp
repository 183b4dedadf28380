#pragma once
// The appenders' parts: the redacting encoder that wraps spdlog's pattern formatter, the two
// line layouts and our own rolling file sink (spdlog's rotating sink names and rolls files
// otherwise).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace tandel_logging {

// "2026-12-13 00:58:29.123 | INFO  | message\n" (local time; level padded to five).
std::unique_ptr<spdlog::formatter> make_file_layout();
// "00:58:29 | INFO  | message\n" with the level text in the colour range.
std::unique_ptr<spdlog::formatter> make_console_layout();

// Formats with `inner`, turns invalid UTF-8 into U+FFFD, masks the whole line with
// redact::mask_sensitive_data and hands it on in one piece.
class RedactingEncoder final : public spdlog::formatter {
public:
    explicit RedactingEncoder(std::unique_ptr<spdlog::formatter> inner);
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
    std::string debug() const;  // "RedactingEncoder { inner: PatternFormatter }"

private:
    std::unique_ptr<spdlog::formatter> inner_;
};

// Appends each formatted record with one write; after a record leaves the file larger than
// `max_size` the file becomes "<name>.1", older archives move up by one, and "<name>.N"
// (N = max_archives) is replaced by the old "<name>.N-1".
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static std::expected<std::shared_ptr<RollingFileSink>, std::string> open(std::filesystem::path file,
                                                                            std::uint64_t max_size,
                                                                            std::uint32_t max_archives);
    RollingFileSink(std::filesystem::path file, int fd, std::uint64_t size, std::uint64_t max_size,
                    std::uint32_t max_archives);
    ~RollingFileSink() override;

    std::filesystem::path archive_path(std::uint32_t number) const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    void roll();

    std::filesystem::path file_;
    int fd_;
    std::uint64_t size_;
    std::uint64_t max_size_;
    std::uint32_t max_archives_;
};

// "File exists (os error 17)": the text of an I/O error.
std::string io_error_text(int err);

}  // namespace tandel_logging
