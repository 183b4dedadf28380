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
    std::ifstream file(fs::path(TDX_SOURCE_DIR) / "packaging" / (config.package_name + ".desktop"));
    ASSERT_TRUE(file) << "no packaged desktop entry";
    const auto packaged = entry_keys(std::string(std::istreambuf_iterator<char>(file), {}));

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
