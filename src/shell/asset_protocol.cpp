/*
 * Turns the path of an asset URL into an open file or a block of bytes, unless the deny list
 * covers it. AssetProtocol::open decodes the path, resolves it to its real location, asks denied()
 * about that location, and then opens the file and checks its type. A request without a range gets
 * the open descriptor, which the caller must close; a range request gets its bytes in the body and
 * the descriptor is closed here. Failures come back as a response with a status and a text.
 */
#include "shell/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "shell/asset_table.hpp"
#include "shell/content_type.hpp"

namespace shell {
namespace fs = std::filesystem;

std::string asset_not_allowed(std::string_view path) {
    return fmt::format("asset protocol not configured to allow the path: {}", path);
}

std::string AssetProtocol::requested_path(std::string_view url_path) {
    std::string path = percent_decode(url_path);
    // "/%2Fhome%2Fx" decodes to "//home/x": the first "/" belongs to the URL.
    if (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    return path;
}

namespace {

// The atomic writer's temporary files of earlier versions: ".tmp" and six letters or digits,
// with no trace of the file they were to replace.
bool is_bare_writer_temp(std::string_view name) {
    if (name.size() != 10 || !name.starts_with(".tmp")) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// A copy of a denied file beside it: "<name>.<anything>" (a damaged file moved aside as
// "accounts.json.corrupted.<time>", a temporary file named after its target), ".<name>..."
// (a hidden temporary file named after its target) and the writer's bare temporary files.
bool is_copy_beside(const fs::path& resolved, const fs::path& denied) {
    if (resolved.parent_path() != denied.parent_path()) return false;
    const std::string name = resolved.filename().string(), denied_name = denied.filename().string();
    if (denied_name.empty()) return false;
    // For a denied "accounts.json" this covers "accounts.json.old" and ".accounts.json-1", but not
    // "accounts.json2", which lacks the dot after the name.
    return name.starts_with(denied_name + ".") || name.starts_with("." + denied_name) || is_bare_writer_temp(name);
}

}  // namespace

bool AssetProtocol::denied(const fs::path& resolved) const {
    if (!deny_) return false;
    // The list is fetched anew for each check, so a change in what the callback returns takes
    // effect with the next request.
    for (const auto& entry : deny_()) {
        std::error_code ec;
        // weakly_canonical also accepts a path whose last parts do not exist, so a denied file
        // that is absent still has its symlinked parent folders resolved and compares equal to
        // resolved request paths.
        fs::path d = fs::weakly_canonical(entry, ec);
        if (ec) d = entry.lexically_normal();
        const std::string ds = d.string(), rs = resolved.string();
        // The "/" test keeps the match on whole path components: "/g/auth" covers "/g/auth/x" but
        // not "/g/authors".
        if (rs == ds || (rs.size() > ds.size() && rs.compare(0, ds.size(), ds) == 0 && rs[ds.size()] == '/'))
            return true;
        if (is_copy_beside(resolved, d)) return true;
    }
    return false;
}

namespace {

AssetFileResponse fail(int status, std::string text) {
    AssetFileResponse r;
    r.status = status;
    r.error = std::move(text);
    r.content_type = "text/plain";
    return r;
}

// "bytes=A-B", "bytes=A-", "bytes=-N"; one range only.
bool parse_range(std::string_view header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
    if (!header.starts_with("bytes=")) return false;
    header.remove_prefix(6);
    if (header.find(',') != std::string_view::npos) return false;
    const auto dash = header.find('-');
    if (dash == std::string_view::npos) return false;
    auto num = [](std::string_view s, std::uint64_t& out) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && p == s.data() + s.size() && !s.empty();
    };
    const auto a = header.substr(0, dash), b = header.substr(dash + 1);
    std::uint64_t x = 0, y = 0;
    if (a.find_first_not_of(' ') == std::string_view::npos) {  // suffix range
        if (!num(b, y) || y == 0 || size == 0) return false;
        // "bytes=-300" of a 1000-byte file gives 700 to 999; a suffix as long as the file or
        // longer gives the whole file.
        first = y >= size ? 0 : size - y;
        last = size - 1;
        return true;
    }
    // This also refuses every start in an empty file, so size - 1 below cannot wrap around.
    if (!num(a, x) || x >= size) return false;
    first = x;
    last = size - 1;
    if (b.find_first_not_of(' ') != std::string_view::npos) {
        if (!num(b, y) || y < x) return false;
        last = std::min(y, size - 1);
    }
    return true;
}

}  // namespace

AssetFileResponse AssetProtocol::open(std::string_view url_path, std::optional<std::string_view> range) const {
    const std::string path = requested_path(url_path);
    if (path.empty() || path[0] != '/') return fail(400, asset_not_allowed(path));
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) {
        // The path could not be resolved, so the check uses its normalized text. A denied name is
        // thus answered with 403 even when no such file exists, instead of 404.
        if (denied(fs::path(path).lexically_normal())) return fail(403, asset_not_allowed(path));
        return fail(404, fmt::format("asset not found: {}", path));
    }
    if (denied(resolved)) return fail(403, asset_not_allowed(path));

    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check follows on the fd.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno == ENOENT ? 404 : 403, fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(400, fmt::format("not a regular file: {}", path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    AssetFileResponse r;
    r.file_size = static_cast<std::uint64_t>(st.st_size);
    char head[64];
    // pread leaves the file position at 0, so a caller that gets the descriptor reads from the
    // first byte.
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    r.content_type = std::string(content_type_for(resolved.string(), std::string_view(head, n > 0 ? n : 0)));
    r.length = r.file_size;
    if (range) {
        std::uint64_t first = 0, last = 0;
        if (!parse_range(*range, r.file_size, first, last)) {
            ::close(fd);
            auto bad = fail(416, "range not satisfiable");
            bad.content_range = fmt::format("bytes */{}", r.file_size);
            bad.file_size = r.file_size;
            return bad;
        }
        // "bytes=0-" on a 20971520-byte file is cut to 0-8388607, and the Content-Range text tells
        // the client which part it got.
        last = std::min(last, first + kMaxRangeChunk - 1);
        r.status = 206;
        r.offset = first;
        r.length = last - first + 1;
        r.content_range = fmt::format("bytes {}-{}/{}", first, last, r.file_size);
        r.body.resize(r.length);
        std::uint64_t done = 0;
        // pread may return less than asked, hence the loop. A file that shrank since fstat ends it
        // early, and the short body becomes a 500 rather than contradicting the announced length.
        while (done < r.length) {
            const ssize_t got = ::pread(fd, r.body.data() + done, r.length - done, static_cast<off_t>(first + done));
            if (got <= 0) break;
            done += static_cast<std::uint64_t>(got);
        }
        ::close(fd);
        if (done != r.length) return fail(500, fmt::format("cannot read {}", path));
        return r;
    }
    r.fd = fd;
    return r;
}

}  // namespace shell
