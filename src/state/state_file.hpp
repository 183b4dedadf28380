#pragma once
// The start-up read of a JSON state file that the launcher rewrites whole: a missing file and
// content that does not read both leave the manager empty; unreadable content (invalid UTF-8
// included) is first moved aside as "<file>.corrupted.<UTC time>", so nothing the user had is
// lost to the empty file that replaces it. A file that cannot be read at all (a folder in its
// place, no permission) is an Io error and nothing is moved.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "error/app_error.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/json_record.hpp"

namespace state::state_file {

// The log lines of one state file.
struct Messages {
    std::string_view target;
    std::string_view missing;       // info, no file
    std::string_view parse_failed;  // error, "{}" = the reader's message
    std::string_view start_empty;   // warning, after the content was moved aside
};

// The whole file's bytes, or none when no file exists; Io when it cannot be read.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path);
// Moves the unreadable content aside and logs where it went; Io when the move fails.
Result<void> set_aside(const std::filesystem::path& path, std::string_view target);
// The reader's error for text that is not UTF-8.
AppError not_utf8();
bool is_utf8(std::string_view text);

// The document, or none when the caller starts empty and saves (file missing or set aside).
template <class Doc>
Result<std::optional<Doc>> read_document(const std::filesystem::path& path, const Messages& m) {
    auto text = TRY(read_if_present(path));
    if (!text) {
        LOG_INFO(m.target, "{}", m.missing);
        return std::optional<Doc>();
    }
    auto doc = is_utf8(*text) ? jr::from_text<Doc>(*text) : Result<Doc>(Err(not_utf8()));
    if (doc) return std::optional<Doc>(std::move(*doc));
    LOG_ERROR(m.target, fmt::runtime(m.parse_failed), jr::reader_message(doc.error()));
    TRY(set_aside(path, m.target));
    LOG_WARN(m.target, "{}", m.start_empty);
    return std::optional<Doc>();
}

// Set once a load has succeeded: the first caller loads, callers at the same time wait for it,
// and after a failed load the next caller tries again.
class LoadCell {
public:
    Result<void> ensure(const std::function<Result<void>()>& load);
    bool loaded() const { return loaded_.load(); }

private:
    std::mutex mu_;
    std::atomic<bool> loaded_{false};
};

// Creates the folder when missing, then replaces the file atomically (the old content stays
// whole when the write fails). Gives whether the folder had to be created.
Result<bool> write_document(const std::filesystem::path& path, std::string_view text);

}  // namespace state::state_file
