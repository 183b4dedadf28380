/*
 * Turns a drag's URI list into readable local paths and sequences the drag events sent to a page.
 * A first motion or a drop makes the tracker expect data; when the data arrives, it is parsed and
 * sent out as an enter, a drop or a leave, depending on the flags. A leave is only noted and takes
 * effect in idle(), unless a motion or drop cancels it first. Finishing a drop or a leave resets
 * all flags for the next drag.
 */
#include "shell/file_drop.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "shell/asset_table.hpp"
#include "tandel_logging/log.hpp"

namespace shell {
namespace {

constexpr std::string_view kTarget = "shell::file_drop";

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// `prefix` must be lower case, since only `text` is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The path of a "file:" URI of this machine, or the reason it is none.
std::string local_path(std::string_view uri, std::string& reason) {
    if (!starts_with_nocase(uri, "file:")) {
        reason = "not a local file";
        return {};
    }
    std::string_view rest = uri.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") {
            reason = "a file of another machine";
            return {};
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // The cut precedes decoding, so a "%23" in a file name survives as "#" instead of ending the
    // path.
    if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    std::string path = percent_decode(rest);
    // A decoded zero byte would make access() test a shorter path than the one reported.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        reason = "not a file path";
        return {};
    }
    return path;
}

}  // namespace

DroppedPaths paths_of_uri_list(std::string_view uri_list) {
    DroppedPaths out;
    while (!uri_list.empty()) {
        const auto end = uri_list.find('\n');
        const std::string_view line = trim_line(uri_list.substr(0, end));
        uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        std::string reason;
        std::string path = local_path(line, reason);
        // An empty path already has its reason, so access() runs only on paths that parsed; errno
        // is read before another call can change it.
        if (!path.empty() && ::access(path.c_str(), R_OK) != 0) reason = std::strerror(errno);
        if (!reason.empty()) {
            out.refused.push_back(fmt::format("{}: {}", line, reason));
            continue;
        }
        out.paths.push_back(std::move(path));
    }
    return out;
}

FileDropTracker::FileDropTracker(std::string label, Emit emit) : label_(std::move(label)), emit_(std::move(emit)) {}

bool FileDropTracker::motion() {
    leave_pending_ = false;  // back over the window before the leave went out
    // After a leave that is still pending, `inside_` is still set, so the drag simply continues
    // without a second request or "drag-enter".
    if (inside_) return false;
    inside_ = true;
    asked_ = true;
    return true;
}

void FileDropTracker::leave() {
    if (inside_) leave_pending_ = true;
}

bool FileDropTracker::drop() {
    leave_pending_ = false;
    // Set here too, so that data() accepts the drop's data even when no motion came before it.
    inside_ = true;
    dropping_ = true;
    asked_ = true;
    return true;
}

FileDropTracker::DataOutcome FileDropTracker::data(std::string_view uri_list) {
    if (!inside_ || !asked_) return DataOutcome::NotTheDrop;  // late data of a drag that is over
    const DroppedPaths dropped = paths_of_uri_list(uri_list);
    if (!dropped.refused.empty())
        LOG_WARN(kTarget, "Files dragged onto {} left out: {}", label_, fmt::join(dropped.refused, "; "));
    if (!dropping_) {
        // Data may arrive more than once while hovering; only the first sends "drag-enter", even
        // if its path list is empty.
        if (!entered_) {
            entered_ = true;
            emit_paths("drag-enter", dropped.paths);
        }
        return DataOutcome::NotTheDrop;
    }
    const bool taken = !dropped.paths.empty();
    if (!taken) {
        // Nothing the page could take: it only learns that the drag is over.
        LOG_WARN(kTarget, "A drop on {} carried no readable local file; nothing was taken", label_);
        if (entered_) emit_("drag-leave", "null");
    } else {
        // A drop can outrun the hover data; the page still gets "drag-enter" before "drag-drop".
        if (!entered_) emit_paths("drag-enter", dropped.paths);
        emit_paths("drag-drop", dropped.paths);
    }
    reset();
    return taken ? DataOutcome::DropTaken : DataOutcome::DropRefused;
}

void FileDropTracker::idle() {
    if (!leave_pending_) return;
    // Saved because reset() clears it; a page that never got "drag-enter" gets no "drag-leave"
    // either.
    const bool entered = entered_;
    reset();
    if (entered) emit_("drag-leave", "null");
}

void FileDropTracker::emit_paths(std::string_view event, const std::vector<std::string>& paths) {
    emit_(event, nlohmann::json{{"paths", paths}}.dump());
}

void FileDropTracker::reset() {
    inside_ = asked_ = entered_ = leave_pending_ = dropping_ = false;
}

}  // namespace shell
