#pragma once
// Shared pieces of the Forge and NeoForge tests: zip archives built entry by entry (stored
// entries can be corrupted afterwards), processor jars compiled once per test binary, and
// a fake Maven serving files by path.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"

namespace forge_test {

using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;

struct ZipEntry {
    std::string name;
    std::string content;
    bool stored = false;           // no compression, so the bytes can be found and flipped
    bool raw_name = false;         // the name's bytes as given, without the UTF-8 flag
    bool unix_link = false;        // marked as a Unix symbolic link whose target is the content
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::random_device rd;
    const auto tmp = std::filesystem::temp_directory_path() / fmt::format("tdx-forge-{}-{}.zip", ::getpid(), rd());
    int err = 0;
    zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* s = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        const zip_int64_t idx = zip_file_add(z, e.name.c_str(), s, e.raw_name ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8);
        if (idx < 0) throw std::runtime_error("zip_file_add failed: " + e.name);
        if (e.stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        if (e.unix_link)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    std::string bytes = read_file(tmp);
    std::filesystem::remove(tmp);
    return bytes;
}

// Flips the first byte of `needle` inside the archive bytes (a stored entry's content).
inline std::string corrupt(std::string zip, const std::string& needle) {
    const auto at = zip.find(needle);
    if (at == std::string::npos) throw std::runtime_error("needle not in archive");
    zip[at] = static_cast<char>(zip[at] ^ 0x20);
    return zip;
}

inline std::string sha1_hex(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }

// Processor jars compiled with javac once per test binary:
//   Copy   copies the file after "--input" to the file after "--output" (folders created);
//   Fail   writes "processor failed badly" (and, with "--flood", 2 MiB first) to standard
//          error and exits 3;
//   Silent exits 0 writing nothing;
//   Sleep  starts a child "sleep 600", writes its pid to the file named by its argument and
//          sleeps for ten minutes.
struct ProcessorJars {
    std::string copy;
    std::string fail;
    std::string silent;
    std::string sleep;
};

inline void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline const ProcessorJars& processor_jars() {
    static std::once_flag once;
    static ProcessorJars jars;
    std::call_once(once, [] {
        std::random_device rd;
        const auto work = std::filesystem::temp_directory_path() / fmt::format("tdx-forge-proc-{}-{}", ::getpid(), rd());
        std::filesystem::create_directories(work / "src" / "proc");
        write_file(work / "src/proc/Copy.java", R"(package proc;
import java.nio.file.*;
public class Copy {
    public static void main(String[] a) throws Exception {
        String in = null, out = null;
        for (int i = 0; i + 1 < a.length; i++) {
            if (a[i].equals("--input")) in = a[i + 1];
            if (a[i].equals("--output")) out = a[i + 1];
        }
        Path o = Paths.get(out);
        if (o.getParent() != null) Files.createDirectories(o.getParent());
        Files.copy(Paths.get(in), o, StandardCopyOption.REPLACE_EXISTING);
        System.out.println("copied " + in + " -> " + out);
    }
})");
        write_file(work / "src/proc/Fail.java", R"(package proc;
public class Fail {
    public static void main(String[] a) {
        if (a.length > 0 && a[0].equals("--flood")) {
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < 1024; i++) sb.append('x');
            String k = sb.toString();
            for (int i = 0; i < 2048; i++) System.err.print(k);
        }
        System.out.println("only on standard output");
        System.err.print("processor failed badly");
        System.exit(3);
    }
})");
        write_file(work / "src/proc/Silent.java", "package proc;\npublic class Silent { public static void main(String[] a) {} }\n");
        write_file(work / "src/proc/Sleep.java", R"(package proc;
import java.nio.file.*;
public class Sleep {
    public static void main(String[] a) throws Exception {
        Process child = new ProcessBuilder("sleep", "600").start();
        Path pid = Paths.get(a[0]);
        Files.write(Paths.get(a[0] + ".tmp"), Long.toString(child.pid()).getBytes());
        Files.move(Paths.get(a[0] + ".tmp"), pid, StandardCopyOption.ATOMIC_MOVE);
        Thread.sleep(600000);
    }
})");
        const auto classes = work / "classes";
        run_or_throw(fmt::format("javac --release 11 -nowarn -d '{}' '{}'/src/proc/*.java 2>/dev/null", classes.string(),
                                 work.string()));
        auto jar_of = [&](const std::string& cls) {
            return make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: proc." + cls + "\r\n\r\n"},
                             {"proc/" + cls + ".class", read_file(classes / "proc" / (cls + ".class"))}});
        };
        jars.copy = jar_of("Copy");
        jars.fail = jar_of("Fail");
        jars.silent = jar_of("Silent");
        jars.sleep = jar_of("Sleep");
        std::filesystem::remove_all(work);
    });
    return jars;
}

// Serves files by exact path (any method GET); everything else is 404. Counts requests. A jar
// gets its SHA-1 beside it ("<path>.sha1"), as a Maven repository publishes it.
class FakeMaven {
public:
    void serve(const std::string& path, std::string body, int status = 200) {
        if (path.ends_with(".jar")) server.route("GET", path + ".sha1", fakes::Response::bytes(sha1_hex(body)));
        fakes::Response r = fakes::Response::bytes(std::move(body));
        r.status = status;
        server.route("GET", path, r);
    }
    int count(const std::string& path) const { return static_cast<int>(server.requests_to(path).size()); }
    std::string url(const std::string& path) const { return server.url(path); }
    fakes::FakeServer server;
};

inline bool is_below(const std::filesystem::path& p, const std::filesystem::path& base) {
    const auto rel = p.lexically_normal().lexically_relative(base.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// Every regular file below `root`, relative.
inline std::vector<std::string> files_below(const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace forge_test
