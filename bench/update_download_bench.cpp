// Self-update download figure: a 100 MB package fetched from a loopback HTTPS server, verified
// and installed through handle_update (with its per-piece "downloading" events), beside a plain
// libcurl download of the same file to disk in the same run. Prints both times and their ratio
// (target: within 1.5x); never fails on time.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/minisign_test_key.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/test_certificate.hpp"
#include "utils/http_client.hpp"
#include "utils/self_updater.hpp"
#include "commands/updater_utils.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// libcurl expects the number of bytes consumed and aborts the transfer on any other value. fwrite
// returns whole items, hence the multiplication; a short write therefore surfaces as a failed
// transfer.
std::size_t write_file(char* data, std::size_t size, std::size_t n, void* out) {
    return std::fwrite(data, size, n, static_cast<std::FILE*>(out)) * size;
}

double plain_curl(const std::string& url, const std::string& ca_file, const fs::path& target) {
    std::FILE* out = std::fopen(target.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    // Starts after the setup, but a new handle has no open connection, so connecting and the TLS
    // handshake are counted.
    const auto t = Clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    // Empties stdio's buffer into the kernel before fsync, which cannot see that buffer. Both come
    // before the clock is read, so reaching the disk is part of the time.
    std::fflush(out);
    ::fsync(fileno(out));
    const double secs = seconds_since(t);
    if (rc != CURLE_OK) fmt::print("  plain download failed: {}\n", curl_easy_strerror(rc));
    curl_easy_cleanup(curl);
    std::fclose(out);
    return secs;
}

}  // namespace

int main() {
    namespace uu = commands::updater_utils;
    namespace su = utils::self_updater;
    const fs::path dir = fs::temp_directory_path() / fmt::format("tdx-update-bench-{}", ::getpid());
    fs::create_directories(dir);
    // The certificate files are written into the folder, so it must exist by now. The launcher's
    // HTTP client has to trust this certificate before its first request to the server.
    const auto cert = fakes::make_test_certificate(dir);
    utils::http_client::HttpClient::add_trusted_ca_pem(cert.pem);

    // 104,857,600 bytes, while the rates below divide by 1e6: half a second prints as 209.7 MB/s.
    constexpr std::size_t kSize = 100u << 20;
    std::string package(kSize, '\0');
    // Keeps bits 24 to 31 of the product, a cheap and repeatable pattern: i = 1 gives 0x9E, i = 2
    // gives 0x3C.
    for (std::size_t i = 0; i < kSize; ++i) package[i] = static_cast<char>((i * 2654435761u) >> 24);
    cli_test::MinisignKey key;
    // The updater must hold the public half of the key that signs the package below, or
    // verification would refuse it.
    su::set_public_key(key.public_key());

    fakes::FakeServer server(cert.files);
    server.route("GET", "/pkg", fakes::Response::bytes(package));
    // The entry is keyed by the platform the updater reports for itself, and the signature covers
    // the same bytes that /pkg serves.
    nlohmann::json platforms = {{su::current_platform(), {{"url", server.url("/pkg")}, {"signature", key.sign(package)}}}};
    server.route("GET", "/latest.json",
                 fakes::Response::json(nlohmann::json{{"version", "99.0.0"}, {"platforms", platforms}}.dump()));
    ::setenv("RIVEDOVUZOD_UPDATE_URL", server.url("/latest.json").c_str(), 1);

    const fs::path exe = dir / "rivedovuzod-launcher";
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode is changed.
    std::ofstream(exe) << "old";
    ::chmod(exe.c_str(), 0755);
    // Points the install at this dummy file; it must be set before handle_update runs.
    uu::set_install_target(exe);

    // Warm the connection pool and the page cache of the server's copy once.
    (void)plain_curl(server.url("/pkg"), cert.files.cert_path, dir / "warm");

    fakes::RecordingAppHandle app;
    auto found = uu::check_update_available_detailed(false);
    // The outer test catches a failed check, the inner one a check that found no update; either
    // leaves nothing to measure.
    if (!found || !*found) {
        fmt::print("update check failed\n");
        return 1;
    }
    // Starts after the update check, so fetching the manifest is not counted.
    auto t = Clock::now();
    auto installed = uu::handle_update((*found)->updater, (*found)->update, app);
    const double ours = seconds_since(t);
    if (!installed) fmt::print("handle_update failed: {}\n", installed.error().message());
    // Fetches the same bytes from the same server, so what handle_update adds is mainly
    // verification, events and installation.
    const double plain = plain_curl(server.url("/pkg"), cert.files.cert_path, dir / "plain");

    fmt::print("{:<56} {:8.3f} s  {:8.1f} MB/s  ({} events)\n", "handle_update: download, verify, install, events", ours,
               kSize / ours / 1e6, app.emitted().size());
    fmt::print("{:<56} {:8.3f} s  {:8.1f} MB/s\n", "plain libcurl download to disk", plain, kSize / plain / 1e6);
    // Above 1 means handle_update was slower: 0.6 s against 0.5 s prints 1.20x.
    fmt::print("ratio {:.2f}x (target within 1.5x)\n", ours / plain);
    fs::remove_all(dir);
    return 0;
}
