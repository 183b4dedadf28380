/*
 * Formats log records, masks sensitive data in them and writes them to a size-limited file with
 * numbered archives. A RedactingEncoder wraps a spdlog pattern formatter and checks the finished
 * line, so whatever the pattern adds is covered as well. RollingFileSink formats through its
 * encoder, appends the bytes to a descriptor it owns, and counts them to decide when to roll. If a
 * roll-over leaves it without a descriptor, the next record tries to open the file again.
 */
#include "tandel_logging/sinks.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/pattern_formatter.h>

#include "tandel_logging/redact.hpp"

namespace tandel_logging {

namespace {

// The level text in capitals, padded to five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view text;
        switch (msg.level) {
            case spdlog::level::trace: text = "TRACE"; break;
            case spdlog::level::debug: text = "DEBUG"; break;
            case spdlog::level::info: text = "INFO "; break;
            case spdlog::level::warn: text = "WARN "; break;
            // Takes err and also critical, so a level without its own case is shown as an error.
            default: text = "ERROR"; break;
        }
        dest.append(text.data(), text.data() + text.size());
    }
    // pattern_formatter::clone() clones its custom flags, so a copied formatter needs this to keep
    // the level column.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> layout(const char* pattern) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    // The flag has to be registered before set_pattern(), which compiles the pattern and looks up
    // custom flags at that moment.
    formatter->add_flag<LevelFlag>('*').set_pattern(pattern);
    return formatter;
}

}  // namespace

// Joins the system's text and the number: 2 gives "No such file or directory (os error 2)" on
// Linux.
std::string io_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::unique_ptr<spdlog::formatter> make_file_layout() { return layout("%Y-%m-%d %H:%M:%S.%e | %* | %v"); }

// The %^ and %$ marks set the colour range around the level. The file layout has none, so nothing
// there asks for colour.
std::unique_ptr<spdlog::formatter> make_console_layout() { return layout("%H:%M:%S | %^%*%$ | %v"); }

// ---------------------------------------------------------------------------------------

RedactingEncoder::RedactingEncoder(std::unique_ptr<spdlog::formatter> inner) : inner_(std::move(inner)) {}

void RedactingEncoder::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    // Format straight into `dest` and replace the line only when it must change: large
    // records then cost no further copy.
    const std::size_t base = dest.size();
    dest.reserve(base + msg.payload.size() + 64);
    inner_->format(msg, dest);
    // A view into dest, valid only while dest is left alone; the replacement text is therefore
    // built in separate strings before dest is cut back.
    std::string_view line(dest.data() + base, dest.size() - base);
    std::optional<std::string> repaired;
    // Repair comes first so that masking is given valid UTF-8. If nothing is masked, the repaired
    // text still replaces the line.
    if (!redact::is_valid_utf8(line)) repaired = redact::to_valid_utf8(line);
    std::optional<std::string> masked = redact::try_mask_sensitive_data(repaired ? std::string_view(*repaired) : line);
    if (!masked && repaired) masked = std::move(repaired);
    // Neither repaired nor masked: the line already in dest stands as it is.
    if (!masked) return;
    // The colour range covers the level text; keep it only where the line's start is
    // unchanged byte for byte.
    const std::size_t color_end = msg.color_range_end;
    // For a console line in a fresh buffer the time and separator take 11 bytes and the level 5,
    // so the range ends at 16. If the new text is shorter than that or differs within those 16
    // bytes, the range is cleared and the line prints without colour.
    if (color_end > 0 && (color_end > line.size() || masked->size() < color_end ||
                          masked->compare(0, color_end, line.substr(0, color_end)) != 0)) {
        msg.color_range_start = 0;
        msg.color_range_end = 0;
    }
    // Cuts back to base, not to zero, so that anything the caller already had in dest survives.
    dest.resize(base);
    dest.append(masked->data(), masked->data() + masked->size());
}

std::unique_ptr<spdlog::formatter> RedactingEncoder::clone() const {
    return std::make_unique<RedactingEncoder>(inner_->clone());
}

std::string RedactingEncoder::debug() const { return "RedactingEncoder { inner: PatternFormatter }"; }

// ---------------------------------------------------------------------------------------

std::expected<std::shared_ptr<RollingFileSink>, std::string> RollingFileSink::open(std::filesystem::path file,
                                                                                  std::uint64_t max_size,
                                                                                  std::uint32_t max_archives) {
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return std::unexpected(io_error_text(ec.value()));
    }
    // O_APPEND makes each write land at the current end of the file even when an older sink still
    // has it open. O_CLOEXEC keeps child processes from inheriting the descriptor.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(io_error_text(errno));
    // The existing length is the starting count, so a file left by an earlier run counts towards
    // the limit.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close() may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(io_error_text(err));
    }
    // From here the sink owns the descriptor and closes it in its destructor.
    return std::make_shared<RollingFileSink>(std::move(file), fd, static_cast<std::uint64_t>(st.st_size), max_size,
                                             max_archives);
}

RollingFileSink::RollingFileSink(std::filesystem::path file, int fd, std::uint64_t size, std::uint64_t max_size,
                                 std::uint32_t max_archives)
    : file_(std::move(file)), fd_(fd), size_(size), max_size_(max_size), max_archives_(max_archives) {}

RollingFileSink::~RollingFileSink() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path RollingFileSink::archive_path(std::uint32_t number) const {
    std::filesystem::path p = file_;
    // += appends to the file name itself, giving "x.log.1"; /= would make a path below it.
    p += "." + std::to_string(number);
    return p;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (fd_ < 0) {
        // A roll-over could not reopen the file: try again with each record.
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) throw spdlog::spdlog_ex("cannot reopen " + file_.string(), errno);
        struct stat st {};
        // If the size cannot be read, counting starts at zero and the next roll-over comes later.
        size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // One write per record: with O_APPEND a line is never split by another writer of the
    // same file (a configuration being replaced keeps writing until its last record).
    const char* data = formatted.data();
    std::size_t left = formatted.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            // A write interrupted by a signal before any byte went out is simply repeated.
            if (errno == EINTR) continue;
            throw spdlog::spdlog_ex("cannot write " + file_.string(), errno);
        }
        // write() may take only part of the data, so the loop goes on with the rest.
        data += n;
        left -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
    // Checked after the write, so a record is not divided between two files and the file may pass
    // the limit by one record. With a limit of 100, a 20-byte record at 90 gives 110 and rolls;
    // exactly 100 does not.
    if (size_ > max_size_) roll();
}

void RollingFileSink::roll() {
    ::close(fd_);
    // Marks the descriptor as gone, so neither the destructor nor sink_it_() uses the closed
    // number.
    fd_ = -1;
    std::error_code ec;
    if (max_archives_ == 0) {
        std::filesystem::remove(file_, ec);
    } else {
        // Works from the highest number down so that no archive is overwritten before it has
        // moved. With three archives, .2 replaces .3, .1 becomes .2, and the current file then
        // becomes .1. With one archive the loop does not run.
        for (std::uint32_t n = max_archives_ - 1; n >= 1; --n) {
            auto from = archive_path(n);
            if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, archive_path(n + 1), ec);
        }
        std::filesystem::rename(file_, archive_path(1), ec);
    }
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    // Errors from the renames are ignored. If the file could not be moved, it is reopened with its
    // old content and its real size, so the next record tries to roll again.
    size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace tandel_logging
