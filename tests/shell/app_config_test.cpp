// The application configuration's package information and the packaged desktop entry, and the
// origin app pages come from: the embedded table's, or a development server's on this machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "main/app_config.hpp"
#include "shell/app_origin.hpp"
#include "shell/desktop_entry.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// The keys of a desktop entry's "[Desktop Entry]" group.
std::map<std::string, std::string> entry_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (line.starts_with("[")) in_group = line == "[Desktop Entry]";
        else if (const auto eq = line.find('='); in_group && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

TEST(AppConfig, PackageInformationBesideNameAndVersion) {
    const auto config = app::application_config();
    EXPECT_EQ(config.product_name, "RivedOvuzod Launcher");
    EXPECT_EQ(config.version, "0.3.1");
    EXPECT_EQ(config.authors, "RivedOvuzod");
    EXPECT_EQ(config.description, "A launcher for Minecraft: Java Edition");
    EXPECT_EQ(config.package_name, "rivedovuzod-launcher");
    // The package is named after the program people start, which the desktop entries run.
    EXPECT_EQ(fs::path(TDX_LAUNCHER_FRONT).filename(), config.package_name);
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// The installers' icons, made from the logo by scripts/make-icons: each file is there in the
// format and size its name says.
TEST(AppConfig, TheInstallersIconsAreThereInTheirFormats) {
    const auto config = app::application_config();
    ASSERT_EQ(config.installer_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                "icons/128x128@2x.png", "icons/icon.icns",
                                                                "icons/icon.ico"}));
    const fs::path packaging = fs::path(TDX_SOURCE_DIR) / "packaging";
    const std::map<std::string, std::uint32_t> png_sizes = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
    for (const auto& [name, size] : png_sizes) {
        SCOPED_TRACE(name);
        const std::string png = file_text(packaging / name);
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(big_endian(png, 16), size);
        EXPECT_EQ(big_endian(png, 20), size);
        EXPECT_EQ(png[25], 6) << "not RGBA";
    }
    // "icns", the file's length, then entries of a type and a length that fill it exactly.
    const std::string icns = file_text(packaging / "icons/icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    EXPECT_EQ(big_endian(icns, 4), icns.size());
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 8 <= icns.size(); at += big_endian(icns, at + 4)) {
        types.push_back(icns.substr(at, 4));
        ASSERT_GE(big_endian(icns, at + 4), 8u);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"icp4", "icp5", "ic11", "ic12", "ic07", "ic08", "ic13"}));
    // A Windows icon: reserved 0, type 1, four images.
    const std::string ico = file_text(packaging / "icons/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\4\0", 6));
}

// The package's entry puts the launcher in the menu; the one the setup step writes for the user
// makes it the links' handler. Both run the front program with the link and name the same types.
TEST(AppConfig, ThePackagedDesktopEntryAgreesWithTheOneTheSetupStepWrites) {
    const auto config = app::application_config();
    std::vector<std::string> types;
    for (const auto& scheme : config.plugins["deep-link"]["desktop"]["schemes"])
        types.push_back("x-scheme-handler/" + scheme.get<std::string>());
    ASSERT_EQ(types, std::vector<std::string>{"x-scheme-handler/rivedovuzod"});

    const fs::path installed_front = fs::path("/usr/lib") / config.package_name / config.package_name;
    const auto user = entry_keys(shell::scheme_handler_entry(config.product_name, installed_front, types));
    const auto packaged = entry_keys(file_text(fs::path(TDX_SOURCE_DIR) / "packaging" / (config.package_name + ".desktop")));
    ASSERT_FALSE(packaged.empty()) << "no packaged desktop entry";

    for (const char* key : {"Type", "Name", "Terminal", "MimeType"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(user.contains(key));
        EXPECT_EQ(packaged.contains(key) ? packaged.at(key) : "", user.at(key));
    }
    // /usr/bin/<package> is the link to the installed front program.
    EXPECT_EQ(user.at("Exec"), installed_front.string() + " %u");
    EXPECT_EQ(packaged.at("Exec"), config.package_name + " %u");
    EXPECT_EQ(packaged.at("Comment"), config.description);
    EXPECT_EQ(packaged.at("Icon"), config.package_name);
    EXPECT_FALSE(packaged.contains("NoDisplay"));
    EXPECT_EQ(user.at("NoDisplay"), "true");
}

TEST(AppOrigin, OnlyAServerOnThisMachinesLoopbackServesDevelopmentPages) {
    struct Case {
        const char* address;
        const char* origin;  // nullptr: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:5173", "http://127.0.0.1:5173"},
        {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
        {"http://127.0.0.1:1", "http://127.0.0.1:1"},
        {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
        {"", nullptr},
        {"http://localhost:5173", nullptr},  // a name the resolver may point anywhere
        {"http://127.0.0.10:5173", nullptr},
        {"http://192.168.1.2:5173", nullptr},
        {"https://127.0.0.1:5173", nullptr},
        {"HTTP://127.0.0.1:5173", nullptr},
        {"http://127.0.0.1", nullptr},
        {"http://127.0.0.1:", nullptr},
        {"http://127.0.0.1:0", nullptr},
        {"http://127.0.0.1:05173", nullptr},
        {"http://127.0.0.1:+5173", nullptr},
        {"http://127.0.0.1:65536", nullptr},
        {"http://127.0.0.1:99999999999", nullptr},
        {"http://127.0.0.1:5173/index.html", nullptr},
        {"http://127.0.0.1:5173//", nullptr},
        {"http://127.0.0.1:5173?x", nullptr},
        {"http://127.0.0.1:5173@example.org", nullptr},
        {"http://127.0.0.1:5173.example.org", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto origin = shell::dev_server_origin(c.address);
        if (c.origin) {
            ASSERT_TRUE(origin.has_value()) << origin.error().message();
            EXPECT_EQ(*origin, c.origin);
        } else {
            ASSERT_FALSE(origin.has_value()) << *origin;
            EXPECT_EQ(origin.error().message(),
                      fmt::format("Configuration error: the development server must be on this machine, at "
                                  "http://127.0.0.1:<port>, not '{}'",
                                  c.address));
        }
    }
}

TEST(AppOrigin, PagesOfTheOneAppOrigin) {
    shell::AppConfig release;
    EXPECT_EQ(shell::app_origin(release), "tdx://localhost");
    shell::AppConfig dev;
    dev.dev_url = "http://127.0.0.1:5173";
    EXPECT_EQ(shell::app_origin(dev), "http://127.0.0.1:5173");

    EXPECT_EQ(shell::page_url("tdx://localhost", "index.html"), "tdx://localhost/index.html");
    EXPECT_EQ(shell::page_url("http://127.0.0.1:5173", "/updater.html?x=1"), "http://127.0.0.1:5173/updater.html?x=1");

    struct Case {
        const char* uri;
        bool on_release, on_dev;
    };
    const Case cases[] = {
        {"tdx://localhost/index.html", true, false},
        {"tdx://localhost", true, false},
        {"tdx://localhost.example.org/", false, false},
        {"tdx://localhost@example.org/", false, false},
        {"http://127.0.0.1:5173/index.html", false, true},
        {"http://127.0.0.1:5173", false, true},
        {"http://127.0.0.1:51730/index.html", false, false},
        {"http://127.0.0.1:5173@example.org/", false, false},
        {"http://127.0.0.1:5173.example.org/", false, false},
        {"https://127.0.0.1:5173/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(shell::on_origin(c.uri, shell::app_origin(release)), c.on_release);
        EXPECT_EQ(shell::on_origin(c.uri, shell::app_origin(dev)), c.on_dev);
    }
}

}  // namespace
