// Every test program gets per-user folders of its own (XDG_DATA_HOME and XDG_CACHE_HOME in a
// fresh temporary folder) before any test asks for the launcher's folders. Without them, every
// State whose game folder is the standard one shares the user's real folder with the test
// programs running beside it and with the user's own launcher: a start-up sweep in one program
// then takes another's sync pack folder, which has no row in its database, for an orphan.
// Processes a test starts inherit the folders (the marker says they are set); only the program
// that made them removes them when it ends.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* kMarker = "TDX_TEST_USER_FOLDERS";

class TestUserFolders {
public:
    TestUserFolders() {
        if (std::getenv(kMarker)) return;
        std::error_code ec;
        const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::string pattern = (tmp / "tdx-test-user-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        dir_ = pattern;
        owner_ = ::getpid();
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        ::setenv(kMarker, dir_.c_str(), 1);
    }
    ~TestUserFolders() {
        // A forked child (a death test) ends with a copy of this object: the folders stay its parent's.
        if (dir_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TestUserFolders(const TestUserFolders&) = delete;
    TestUserFolders& operator=(const TestUserFolders&) = delete;

private:
    std::filesystem::path dir_;
    pid_t owner_ = 0;
};

const TestUserFolders test_user_folders;

}  // namespace
