#pragma once
// Fake java executables for the probe and detection tests: small shell scripts that answer
// "-XshowSettings:properties -version" and "-version" as a runtime would.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fake_java {

// An executable script at `path` with the given body after "#!/bin/sh".
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body;
    }
    ::chmod(path.c_str(), 0755);
}

// A runtime that prints the version line (and, with the property listing, an os.arch line)
// on standard error, as Java does.
inline void write_runtime(const std::filesystem::path& path, const std::string& version,
                          const std::string& os_arch = "amd64",
                          const std::string& banner = "OpenJDK Runtime Environment\nOpenJDK 64-Bit Server VM (build, mixed mode)") {
    std::string body;
    body += "if [ \"$1\" = \"-XshowSettings:properties\" ]; then\n";
    if (!os_arch.empty()) body += "  echo 'Property settings:' >&2\n  echo '    os.arch = " + os_arch + "' >&2\n";
    body += "fi\n";
    body += "echo 'openjdk version \"" + version + "\" 2024-01-16' >&2\n";
    std::size_t start = 0;
    while (start <= banner.size()) {
        std::size_t end = banner.find('\n', start);
        if (end == std::string::npos) end = banner.size();
        body += "echo '" + banner.substr(start, end - start) + "' >&2\n";
        start = end + 1;
    }
    body += "exit 0\n";
    write_script(path, body);
}

}  // namespace fake_java
