/*
 * Tests the file helpers on real files in temporary folders: atomic writes and the sweep of their
 * left-overs, reading UTF-8 text, picking a picture out of a zip archive, and removing a tree with
 * awkward permission bits. Most tests build a small folder, call one helper and then list or read
 * the folder to see what stayed. Some behaviour needs another process: a forked writer is killed
 * in mid-write, and the permission tests, when run as root, start this same program again as an
 * unprivileged user, because root is not held back by permission bits.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "utils/file_utils.hpp"
#include "utils/folder_lock.hpp"
#include "utils/files_test_util.hpp"
#include "utils/subprocess.hpp"
#include "utils/trash_utils.hpp"

namespace fu = utils::file_utils;
namespace fs = std::filesystem;

namespace {
// The launcher folder's lock that the sweep of left-over temporary files asks for: of a folder
// of the tests' own, held for the test program's life.
const utils::FolderLock& file_sweep_lock() {
    static const files_test::TempDir folder;
    // Both statics are built on the first call and destroyed in reverse order, so the lock goes
    // before the folder it belongs to.
    static const utils::FolderLock lock = **utils::FolderLock::try_take(folder.path());
    return lock;
}
}  // namespace

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order; sorting lets the tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the set-id and sticky bits along with the nine permission bits, so a file that wrongly
    // got 04755 would not pass for 0755.
    return st.st_mode & 07777;
}

TEST(WriteAtomic, ReplacesTheTargetWholeWithModeOwnerOnly) {
    files_test::TempDir dir;
    const auto target = dir / "accounts.json";
    // The old content is much longer than the new and its mode is wider, so a left-over tail or a
    // kept mode would show.
    files_test::write_file(target, std::string(10000, 'o'));
    ::chmod(target.c_str(), 0644);

    ASSERT_TRUE(fu::write_atomic_sync(target, std::string_view("new")));
    EXPECT_EQ(files_test::read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    // The full listing also proves that no temporary file stayed behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"accounts.json"});

    const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xff};
    ASSERT_TRUE(fu::write_atomic_sync(target, std::span<const std::uint8_t>(bytes)));
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    EXPECT_EQ(files_test::read_file(target), std::string("\0\1\2\xff", 4));

    // The pool forms copy the content and give the same result.
    ASSERT_TRUE(fu::write_atomic(target, std::string_view("from the pool")));
    EXPECT_EQ(files_test::read_file(target), "from the pool");
    ASSERT_TRUE(fu::write_atomic(dir / "fresh.bin", std::span<const std::uint8_t>(bytes)));
    EXPECT_EQ(files_test::read_file(dir / "fresh.bin").size(), 4u);
    EXPECT_EQ(mode_of(dir / "fresh.bin"), 0600u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"accounts.json", "fresh.bin"}));
}

TEST(WriteAtomic, BareFileNameGoesToTheWorkingFolder) {
    files_test::TempDir dir;
    const fs::path before = fs::current_path();
    // A bare name has no parent folder to put the temporary file in. The working folder belongs to
    // the whole process, so it is put back before the first check that could leave the test.
    fs::current_path(dir.path());
    auto r = fu::write_atomic_sync("bare.txt", std::string_view("here"));
    fs::current_path(before);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(files_test::read_file(dir / "bare.txt"), "here");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bare.txt"});
}

TEST(WriteAtomic, MissingFolderNamesTheTemporaryPathAndCreatesNothing) {
    files_test::TempDir dir;
    auto r = fu::write_atomic(dir / "missing" / "state.json", std::string_view("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    const std::string message = r.error().message();
    const std::string prefix = "IO error: No such file or directory (os error 2) at path \"" +
                               (dir.path() / "missing").string() + "/.state.json.tmp";
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test.
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    // "." + the target's name + ".tmp", six letters or digits, the closing quote.
    const std::string rest = message.substr(prefix.size());
    ASSERT_EQ(rest.size(), 7u) << message;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    for (char c : rest.substr(0, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << message;
    EXPECT_EQ(rest.back(), '"');
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteAtomic, FailedRenameKeepsTheOldTargetAndNoTemporaryFile) {
    files_test::TempDir dir;
    // A folder that is not empty cannot be replaced by a file.
    fs::create_directory(dir / "target");
    // The file inside does two jobs: it keeps the folder from being empty and shows later that
    // nothing in it was touched.
    files_test::write_file(dir / "target" / "keep", "old");
    auto r = fu::write_atomic_sync(dir / "target", std::string_view("new"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "IO error: Is a directory (os error 21)");
    EXPECT_EQ(files_test::read_file(dir / "target" / "keep"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteAtomic, KilledWriterLeavesOldOrNewContentNeverAMix) {
    files_test::TempDir dir;
    const auto target = dir / "state.bin";
    // Two contents of different sizes and fill bytes; any mix would show.
    const std::string a(384 * 1024 + 17, 'A');
    // The sizes are 393233 and 131077 bytes. Neither is a multiple of a page or of the other, so a
    // short or overlong file cannot pass for the other content.
    const std::string b(128 * 1024 + 5, 'B');
    ASSERT_TRUE(fu::write_atomic_sync(target, std::string_view(a)));

    for (int round = 0; round < 8; ++round) {
        // The child uses this pipe to say that it has got going; killing it sooner could test
        // nothing but process start.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (unsigned i = 0;; ++i) {
                // _exit leaves at once, without running the exit handlers or flushing the buffers
                // that the child inherited from the test program.
                if (!fu::write_atomic_sync(target, std::string_view(i % 2 ? a : b))) ::_exit(2);
                // Round 0 writes `b` and round 1 writes `a`, so the signal comes when both
                // contents have been in place once.
                if (i == 1) (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so if the child dies early the read returns 0
        // and the check fails instead of waiting for ever.
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is rewriting in a loop now
        ::close(ready[0]);
        // The delay grows from 0 to 4900 microseconds over the eight rounds, so that the kill
        // lands at different points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child whose write failed leaves with code 2 and not by a signal, which would show
        // here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

        const std::string now = files_test::read_file(target);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        // A temporary file of the killed writer may stay behind: named after the target, and
        // recognised as such.
        for (const auto& name : names_in(dir.path()))
            if (name != "state.bin") {
                EXPECT_EQ(name.rfind(".state.bin.tmp", 0), 0u) << name;
                EXPECT_TRUE(fu::is_atomic_temp_name(name)) << name;
            }
        // Clears what the kill left, so the listing below is exact and the next round starts with
        // the target alone.
        fu::remove_stale_temp_files(file_sweep_lock(), dir.path());
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.bin"});
    }
}

TEST(WriteAtomic, OnlyTheLeftOversOfAtomicWritesAreRemoved) {
    files_test::TempDir dir;
    struct Case {
        std::string name;
        bool removed;
    };
    // The rule the cases trace is a leading dot, any target name, ".tmp" in lower case and exactly
    // six letters or digits up to the end of the name.
    const std::vector<Case> cases = {
        {".accounts.json.tmpAb3dE9", true},
        {".launcher_config.json.tmp000000", true},
        {"..tmpZZZZZZ", true},                 // a target without a name
        {".tmpAb3dE9", true},                  // an earlier version's name, without the target
        {"accounts.json.tmpAb3dE9", false},    // not hidden
        {".accounts.json.tmpAb3dE", false},    // five characters
        {".accounts.json.tmpAb3dE9x", false},  // seven
        {".accounts.json.tmpAb-dE9", false},   // not a letter or digit
        {".accounts.json.TMPAb3dE9", false},
        {"accounts.json", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases) files_test::write_file(dir / c.name, "x");
    fs::create_directory(dir / ".folder.tmpAb3dE9");              // a folder is never removed
    fs::create_symlink(dir / "notes.txt", dir / ".link.tmpAb3dE9");  // nor a link
    fs::create_directory(dir / "sub");
    files_test::write_file(dir / "sub" / ".state.json.tmpAb3dE9", "x");  // nor a sub-folder's file

    // Four is the number of cases marked true; the folder, the link and the file in "sub" also
    // have matching names and must not be counted.
    EXPECT_EQ(fu::remove_stale_temp_files(file_sweep_lock(), dir.path()), 4u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ".folder.tmpAb3dE9"));
    EXPECT_TRUE(fs::is_symlink(dir / ".link.tmpAb3dE9"));
    EXPECT_TRUE(fs::exists(dir / "sub" / ".state.json.tmpAb3dE9"));
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(fu::remove_stale_temp_files(file_sweep_lock(), dir / "no such folder"), 0u);
}

TEST(WriteAtomic, ALongTargetNameStillGetsAValidTemporaryName) {
    files_test::TempDir dir;
    // The name itself is allowed, but a dot, 250 letters, ".tmp" and six more characters make 261,
    // over the usual limit of 255 bytes for a file name. The writer has to shorten the target's
    // part.
    const std::string name(250, 'n');
    ASSERT_TRUE(fu::write_atomic_sync(dir / name, std::string_view("long")));
    EXPECT_EQ(files_test::read_file(dir / name), "long");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

// The permission bits asked for are the file's once it is in place, whatever the umask, even
// bits that leave the owner no write.
TEST(WriteAtomic, TheFileTakesThePermissionBitsAskedFor) {
    files_test::TempDir dir;
    struct Case {
        unsigned asked;
        unsigned got;
    };
    // Each pair is the mode asked for and the mode found. Only the last differs: 04755 loses its
    // set-id bit and becomes 0755.
    const std::vector<Case> cases = {{0644, 0644}, {0640, 0640}, {0600, 0600}, {0400, 0400}, {0664, 0664},
                                     {04755, 0755}};  // set-id and sticky bits never
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("0{:o}", c.asked));
        const auto target = dir / fmt::format("file-{:o}", c.asked);
        ASSERT_TRUE(fu::write_atomic_sync(target, std::string_view("sync"), c.asked));
        EXPECT_EQ(files_test::read_file(target), "sync");
        EXPECT_EQ(mode_of(target), c.got);
        // Replaces the file just written. With 0400 this works only because a rename needs write
        // permission on the folder, not on the file it replaces.
        ASSERT_TRUE(fu::write_atomic(target, std::string_view("pool"), c.asked));
        EXPECT_EQ(files_test::read_file(target), "pool");
        EXPECT_EQ(mode_of(target), c.got);
    }
    for (const auto& name : names_in(dir.path())) EXPECT_FALSE(fu::is_atomic_temp_name(name)) << name;
}

TEST(WriteAtomic, OnlyTheLeftOversOfWritesToOneFileAreRemoved) {
    files_test::TempDir dir;
    const std::string target = "accounts.json";
    const std::string long_target(250, 'n');
    // The writer's own names for both, as a killed write leaves them.
    const auto made = fu::create_temp_for(dir / target);
    const auto made_long = fu::create_temp_for(dir / long_target);
    ASSERT_TRUE(made && made_long);
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {made->first.filename().string(), true},
        {".accounts.json.tmpAb3dE9", true},
        {".accounts.json.tmp000000", true},
        {".launcher_config.json.tmpAb3dE9", false},  // another file's
        {".tmpAb3dE9", false},                       // an earlier version's, named after no file
        {"accounts.json.tmpAb3dE9", false},          // not hidden
        {".accounts.json.tmpAb3dE", false},          // five characters
        {"..accounts.json.tmpAb3dE9", false},
        {".xaccounts.json.tmpAb3dE9", false},
        {"accounts.json", false},
    };
    // The first case is the writer's file, which already exists; it is left as made and the other
    // cases are filled in.
    for (const auto& c : cases)
        if (!fs::exists(dir / c.name)) files_test::write_file(dir / c.name, "x");
    // "F0ld3r" and "L1nk00" are six letters or digits each, so these names match in full and only
    // the kind of entry can save them.
    fs::create_directory(dir / ".accounts.json.tmpF0ld3r");                       // a folder is never removed
    fs::create_symlink(dir / "accounts.json", dir / ".accounts.json.tmpL1nk00");  // nor a link
    fs::create_directory(dir / "sub");
    files_test::write_file(dir / "sub" / ".accounts.json.tmpAb3dE9", "x");  // nor a sub-folder's file

    // The removal works through an open folder. UniqueFd closes the descriptor even when an ASSERT
    // leaves the test early.
    const fu::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Three go: the writer's own file and the two spelled-out names for accounts.json. The sweep
    // tested above would also have taken those of launcher_config.json and the bare ".tmpAb3dE9",
    // which could belong to a write still under way for another file.
    EXPECT_EQ(fu::remove_atomic_temps_of(fd.get(), target, dir.path()), 3u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ".accounts.json.tmpF0ld3r"));
    EXPECT_TRUE(fs::is_symlink(dir / ".accounts.json.tmpL1nk00"));
    EXPECT_TRUE(fs::exists(dir / "sub" / ".accounts.json.tmpAb3dE9"));

    // A long name is cut in the temporary name as the writer cuts it.
    EXPECT_TRUE(fs::exists(made_long->first));
    // The 250-letter target must be cut the same way here as when its temporary file was named;
    // compared in full length it would match nothing and the file would stay for good.
    EXPECT_EQ(fu::remove_atomic_temps_of(fd.get(), long_target, dir.path()), 1u);
    EXPECT_FALSE(fs::exists(made_long->first));
    EXPECT_FALSE(fu::is_atomic_temp_of(made->first.filename().string(), long_target));
    // An empty target name must not lay claim to the older names that carry no target.
    EXPECT_FALSE(fu::is_atomic_temp_of(".tmpAb3dE9", ""));
}

// ---------------------------------------------------------------------------------------
// PNG picker

struct Entry {
    std::string name;
    std::string content;
};

// Writes the entries in the order given, which the picker tests depend on. An ASSERT in here
// leaves only this helper and not the calling test, which then goes on with whatever archive is
// there.
void make_zip(const fs::path& path, const std::vector<Entry>& entries, bool stored = false) {
    int err = 0;
    // Truncating drops the entries of an archive already at this path, so the tests can use one
    // file name for several cases.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& e : entries) {
        // The last argument 0 tells libzip not to free the buffer. It does not copy it either and
        // reads it only in zip_close, so `entries` must live until then.
        zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
        ASSERT_NE(src, nullptr);
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0);
        // Big test entries are stored or deflated at the fastest level to keep the tests quick.
        if (stored) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        else zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    }
    // The archive is compressed and written here; until now the entries were only queued.
    ASSERT_EQ(zip_close(za), 0);
}

// Rewrites the uncompressed size of every entry in the local and central headers, so the
// archive claims less than the entry really unpacks to.
void fake_declared_size(const fs::path& path, std::uint32_t size) {
    std::string data = files_test::read_file(path);
    auto patch = [&](std::string_view signature, std::size_t offset) {
        // Looks for the signature bytes without parsing the archive, which is enough for these
        // tests because their content is one repeated letter. The search goes on four bytes later,
        // past the signature just found.
        for (std::size_t at = data.find(signature); at != std::string::npos; at = data.find(signature, at + 4))
            std::memcpy(data.data() + at + offset, &size, 4);
    };
    // In a local header the uncompressed size is at byte 22, in a central directory header at byte
    // 24. The compressed size and the checksum stay as they were.
    patch(std::string_view("PK\x03\x04", 4), 22);
    patch(std::string_view("PK\x01\x02", 4), 24);
    files_test::write_file(path, data);
}

// A plain base64 encoder of the tests' own, so that the expected text does not come from the code
// under test.
std::string b64(std::string_view s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Takes three bytes at a time and leaves 0, 1 or 2 over. Written as i + 2 < size so that an
    // empty input does not wrap round below zero.
    for (; i + 2 < s.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                     static_cast<unsigned char>(s[i + 2]);
        // The 24 bits are cut into four groups of six. "1st" is 0x31 0x73 0x74, giving 12, 23, 13
        // and 52, so "MXN0". The top group needs no mask, as nothing lies above it.
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (s.size() - i == 1) {
        // One byte fills two letters and two signs of padding: "a" becomes "YQ==". The cast keeps
        // a byte above 0x7f from being widened as a negative number.
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (s.size() - i == 2) {
        // Two bytes fill three letters and one sign of padding: "ay" becomes "YXk=".
        unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

TEST(ReadUtf8File, ReadsTextAndRefusesOtherBytes) {
    files_test::TempDir dir;
    files_test::write_file(dir / "ok.json", "{\"a\": \"\xc3\xa4\"}");
    // 0xe4 is a letter in Latin-1, but in UTF-8 it opens a sequence of three bytes, and the quote
    // after it cannot continue one.
    files_test::write_file(dir / "latin1.json", "{\"a\": \"\xe4\"}");
    EXPECT_EQ(*fu::read_utf8_file(dir / "ok.json"), "{\"a\": \"\xc3\xa4\"}");
    auto bad = fu::read_utf8_file(dir / "latin1.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
    EXPECT_NE(bad.error().message().find("stream did not contain valid UTF-8"), std::string::npos);
    EXPECT_EQ(fu::read_utf8_file(dir / "missing.json").error().kind(), ErrorKind::Io);
    // On Linux a folder can be opened for reading and fails only when it is read, so this is a
    // different path from the missing file.
    EXPECT_FALSE(fu::read_utf8_file(dir.path()));
}

TEST(ReadOwnedUtf8File, OnlyRegularFilesAreRead) {
    files_test::TempDir dir;
    files_test::write_file(dir / "plain.json", "[]");
    fs::create_symlink(dir / "plain.json", dir / "link.json");
    fs::create_directory(dir / "folder.json");
    // Opening a fifo that nobody writes to normally blocks, so a reader that does not guard
    // against it would hang here rather than fail.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(*fu::read_owned_utf8_file_at(fd, "plain.json"), "[]");
    // The link points to a good file in the same folder, so it is refused for being a link and not
    // for its content.
    for (const char* name : {"link.json", "folder.json", "fifo.json", "missing.json"}) {
        SCOPED_TRACE(name);
        auto r = fu::read_owned_utf8_file_at(fd, name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    }
    ::close(fd);
}

TEST(PngInArchive, PicksRootPackThenIconThenOtherThenSubfolder) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string expected_content;
    };
    // Ranks are pack.png in the root, icon.png in the root, any other root picture, then one in a
    // subfolder, with letter case ignored. Within a rank the archive's order decides: b.png wins
    // over a.png because it was added first. An empty pack.png still wins and gives an empty
    // string, not an error.
    const std::vector<Case> cases = {
        {"icon beats other root and subfolder", {{"textures/a.png", "sub"}, {"Icon.PNG", "icon"}, {"logo.png", "logo"}}, "icon"},
        {"root picture beats subfolder pack", {{"logo.png", "logo"}, {"sub/pack.png", "subpack"}}, "logo"},
        {"pack beats icon", {{"icon.png", "icon"}, {"readme.txt", "x"}, {"PACK.png", "pack!"}}, "pack!"},
        {"first other root wins", {{"b.png", "bee"}, {"a.png", "ay"}}, "bee"},
        {"subfolder only", {{"assets/x/first.png", "1st"}, {"assets/second.png", "2nd"}}, "1st"},
        {"first of a kind wins", {{"icon.png", "one"}, {"ICON.png", "two"}}, "one"},
        {"empty entry", {{"pack.png", ""}}, ""},
    };
    files_test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto zip = dir / "pack.zip";
        make_zip(zip, c.entries);
        auto r = fu::find_first_png_in_archive_as_base64(zip);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, b64(c.expected_content));
    }
}

TEST(PngInArchive, MissingNonZipAndPictureless) {
    files_test::TempDir dir;
    auto missing = fu::find_first_png_in_archive_as_base64(dir / "absent.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::FileNotFound);

    files_test::write_file(dir / "text.zip", "this is not a zip archive at all");
    auto not_zip = fu::find_first_png_in_archive_as_base64(dir / "text.zip");
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().kind(), ErrorKind::ArchiveReadError);
    // Only the start is compared, since the text after the colon gives the reason in detail.
    EXPECT_EQ(not_zip.error().message().rfind("Archive read error: Failed to read archive " + (dir / "text.zip").string() + ": ", 0), 0u)
        << not_zip.error().message();

    // Three near misses: no picture at all, a name that is "png" without a dot, and one with
    // ".png" in the middle instead of at the end.
    make_zip(dir / "none.zip", {{"pack.mcmeta", "{}"}, {"png", "no dot"}, {"a.png.txt", "no"}});
    auto none = fu::find_first_png_in_archive_as_base64(dir / "none.zip");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::PngNotFoundInArchive);
    EXPECT_EQ(none.error().message(), "PNG not found in archive: \"" + (dir / "none.zip").string() + "\"");
}

TEST(PngInArchive, EntriesOverEightMiBAreRefused) {
    files_test::TempDir dir;
    // The limit is inclusive: exactly this many bytes must pass and one more must be refused.
    const std::string at_cap(fu::kMaxPngEntryBytes, 'p');
    const std::string over_cap(fu::kMaxPngEntryBytes + 1, 'p');
    const std::string refused = "Archive read error: Failed to read content of pack.png: entry is larger than 8 MiB";

    make_zip(dir / "at.zip", {{"pack.png", at_cap}}, true);
    auto at = fu::find_first_png_in_archive_as_base64(dir / "at.zip");
    ASSERT_TRUE(at) << at.error().message();
    // Every started group of three bytes gives four characters. For 8388608 bytes that is 2796203
    // groups, so 11184812 characters.
    EXPECT_EQ(at->size(), 4 * ((at_cap.size() + 2) / 3));

    // Declared larger than the cap: refused before reading.
    make_zip(dir / "declared.zip", {{"pack.png", over_cap}}, true);
    auto declared = fu::find_first_png_in_archive_as_base64(dir / "declared.zip");
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error().message(), refused);

    // Declared small but unpacking to more: reading stops at the cap.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        const auto zip = dir / "liar.zip";
        make_zip(zip, {{"pack.png", over_cap}}, stored);
        // A claim of 100 bytes passes any check of the declared size, so only counting the bytes
        // while unpacking can catch it. Both storage methods are tried because they are read in
        // different ways.
        fake_declared_size(zip, 100);
        auto liar = fu::find_first_png_in_archive_as_base64(zip);
        ASSERT_FALSE(liar);
        EXPECT_EQ(liar.error().message(), refused);
    }
}

// ---- removing a tree ----

// A tree with read-only (0555, 0500), closed (0000) and unsearchable folders (empty of mode
// r-- and rw-, r-- holding a file, one of them in a read-only folder) and a link to an outside
// read-only folder: removed whole, the outside folder untouched. So is a tree whose top is r--.
void remove_read_only_tree(const fs::path& base) {
    const fs::path tree = base / "runtime.part";
    const fs::path outside = base / "outside";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "closed" / "deeper");
    fs::create_directories(tree / "lib" / "r--");
    fs::create_directories(tree / "r--");
    fs::create_directories(tree / "rw-");
    fs::create_directories(tree / "r-- with a file");
    fs::create_directories(outside);
    for (const auto& f : {tree / "bin" / "java", tree / "closed" / "deeper" / "x", tree / "lib" / "modules",
                          tree / "r-- with a file" / "natives.so", outside / "kept"})
        std::ofstream(f) << "x";
    // A removal that followed this link would open up the outside folder and delete "kept", which
    // the checks below would show.
    fs::create_directory_symlink(outside, tree / "bin" / "out");
    // The order matters where a folder is closed: "deeper" gets its mode first, since once
    // "closed" is 0000 its owner can no longer reach anything inside it.
    const std::pair<fs::path, mode_t> modes[] = {
        {tree / "closed" / "deeper", 0500}, {tree / "closed", 0000}, {tree / "bin", 0555},
        {tree / "lib" / "r--", 0444},       {tree / "lib", 0500},    {tree / "r--", 0444},
        {tree / "rw-", 0600},               {tree / "r-- with a file", 0400}, {outside, 0555},
    };
    for (const auto& [folder, mode] : modes) ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;

    auto removed = fu::remove_tree(tree);
    ASSERT_TRUE(removed) << removed.error().message();
    // symlink_status looks at the path itself, so even a dangling link left in its place would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    // 0555 is what was set above; a removal that made the folder writable on its way through the
    // link would leave other bits.
    EXPECT_EQ(mode_of(outside), 0555u);
    EXPECT_TRUE(fs::exists(outside / "kept"));
    EXPECT_TRUE(fu::remove_tree(tree));  // nothing there: no error
    ::chmod(outside.c_str(), 0755);

    const fs::path top = base / "natives-staging";
    fs::create_directories(top);
    std::ofstream(top / "liblwjgl.so") << "x";
    // With r-- the names in the folder can be listed but not reached, so the file cannot be
    // deleted until the folder gets its search and write bits back. Here that applies to the top
    // itself, not to a folder inside the tree.
    ASSERT_EQ(::chmod(top.c_str(), 0444), 0);
    removed = fu::remove_tree(top);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
}

// "saves/World" removed from a "saves" its player made 0555: "saves" keeps its bits. The
// superuser may remove there; a user may not, and the removal says so before it removes
// anything of the world. Nor does the trash's fallback for a move the system refused copy
// anything then.
void remove_from_read_only_folder(const fs::path& base) {
    const fs::path saves = base / "saves";
    const fs::path world = saves / "World";
    fs::create_directories(world / "region");
    std::ofstream(world / "level.dat") << "x";
    std::ofstream(world / "region" / "r.0.0.mca") << "x";
    // Deleting "World" takes an entry out of "saves", so it needs write permission on "saves"; the
    // bits of "World" itself do not help.
    ASSERT_EQ(::chmod(saves.c_str(), 0555), 0);

    auto removed = fu::remove_tree(world);
    if (::geteuid() == 0) {
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_FALSE(fs::exists(world));
    } else {
        ASSERT_FALSE(removed);
        // The message names the world that was to go, not the parent folder whose bits refused it.
        EXPECT_EQ(removed.error().message(), "IO error: " + world.string() + ": Permission denied (os error 13)");
        // Both levels are checked, because a removal that works from the inside out would have
        // emptied "region" before it failed on the top folder.
        EXPECT_TRUE(fs::exists(world / "level.dat"));
        EXPECT_TRUE(fs::exists(world / "region" / "r.0.0.mca"));

        // Points the trash at a folder that can be written, so that the refusal can come only from
        // the read-only "saves".
        config::update_custom_game_dir(base / "game");
        auto trashed = utils::trash_utils::move_path_to_trash(world, "worlds");
        // The setting is shared by the whole program, so it is cleared before the checks, which
        // may leave the function early.
        config::update_custom_game_dir(std::nullopt);
        ASSERT_FALSE(trashed);
        EXPECT_EQ(trashed.error().message(), "IO error: " + world.string() + ": Permission denied (os error 13)");
        EXPECT_TRUE(fs::exists(world / "level.dat"));
        // The trash folder for worlds has been made by now, as is_empty throws on a missing path,
        // but no partial copy may lie in it.
        EXPECT_TRUE(fs::is_empty(base / "game" / "trash" / "worlds"));
    }
    // Holds on both branches: neither a removal that worked nor one that was refused may leave
    // "saves" with other bits.
    EXPECT_EQ(mode_of(saves), 0555u);
    ::chmod(saves.c_str(), 0755);
}

// Run by the tests below as an unprivileged user (root ignores permission bits).
TEST(RemoveTree, DISABLED_AsThisUser) {
    const char* base = std::getenv("TDX_TEST_REMOVE_TREE_BASE");
    // The folder comes from the parent process. Without it, say when somebody runs the disabled
    // tests by hand, the test fails before it touches any file.
    ASSERT_NE(base, nullptr);
    remove_read_only_tree(base);
}

TEST(RemoveTree, DISABLED_FromAReadOnlyFolderAsThisUser) {
    const char* base = std::getenv("TDX_TEST_REMOVE_TREE_BASE");
    ASSERT_NE(base, nullptr);
    remove_from_read_only_folder(base);
}

// Runs the disabled test `name` of this program as the user "nobody" in a folder of that user's
// inside `dir`, which it answers.
fs::path run_as_nobody(const std::string& name, const fs::path& dir) {
    const fs::path base = dir / "nobody";
    fs::create_directories(base);
    // The other user has to pass through `dir` to reach its own folder inside it.
    EXPECT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    utils::subprocess::Command self;
    self.program = "/usr/bin/setpriv";
    // The link to this program is resolved here, in the parent; resolved later it would name
    // setpriv. Clearing the groups matters as well, since root's extra groups could still grant
    // access that a plain user lacks.
    self.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", fs::read_symlink("/proc/self/exe").string(),
                 "--gtest_filter=RemoveTree." + name, "--gtest_also_run_disabled_tests"};
    self.env_set = {{"TDX_TEST_REMOVE_TREE_BASE", base.string()}};
    auto ran = utils::subprocess::run_captured(self, std::chrono::minutes(2));
    // Two layers are checked, the call's own result and the optional inside it, and both must hold
    // a value before the output can be read.
    EXPECT_TRUE(ran && *ran);
    if (ran && *ran) {
        EXPECT_TRUE((*ran)->success()) << (*ran)->out << (*ran)->err;
        // Success alone proves little: a filter that matches nothing, for instance after a test
        // was renamed, also ends with code 0. This line shows that exactly one test ran and
        // passed.
        EXPECT_NE((*ran)->out.find("[  PASSED  ] 1 test"), std::string::npos) << (*ran)->out;
    }
    return base;
}

TEST(RemoveTree, ReadOnlyFoldersOfTheOwnerAreOpenedUpAndRemoved) {
    files_test::TempDir dir;
    // An ordinary user is held back by the bits already, so the check runs right here with no
    // second process.
    if (::geteuid() != 0) {
        remove_read_only_tree(dir.path());
        return;
    }
    // As root the same test runs again under the user "nobody", in a folder of its own.
    const fs::path base = run_as_nobody("DISABLED_AsThisUser", dir.path());
    // Looks again from outside, as root, so the result does not rest only on what the child
    // reported.
    EXPECT_FALSE(fs::exists(base / "runtime.part"));
    EXPECT_FALSE(fs::exists(base / "natives-staging"));
}

TEST(RemoveTree, TheFolderThatHoldsTheTreeKeepsItsBits) {
    files_test::TempDir dir;
    // Run as root this takes the branch where the removal succeeds. The second run below, in a
    // folder of its own, covers the refused one, so root sees both and an ordinary user only the
    // refusal.
    remove_from_read_only_folder(dir.path());
    if (::geteuid() != 0) return;
    const fs::path base = run_as_nobody("DISABLED_FromAReadOnlyFolderAsThisUser", dir.path());
    // The child was refused, so the world must still be there after it has ended.
    EXPECT_TRUE(fs::exists(base / "saves" / "World" / "level.dat"));
}

}  // namespace
