// The program a person or the desktop starts. It loads neither the window toolkit nor the web
// engine: it answers "version" and a help request on standard output, hands a start over to a
// launcher that already runs (over the session bus, as the window program's single-instance
// plug-in would; one that the running launcher does not take ends with the reason on standard
// error and exit code 1), and otherwise replaces itself with the window program beside it, with
// the same arguments, so the window's start runs exactly as when that program is started itself.
//
// The version it prints is read from the window program's file (its ".tdx_version" section):
// a self-update replaces that file, not this one.
//
// The bus library is loaded only when a start may be handed over: linked in, its dozen
// libraries and their constructors more than tripled the time of "version" and "--help".

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/command_line.hpp"
#include "main/app_config.hpp"
#include "shell/single_instance_names.hpp"
#include "utils/self_updater.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWindowProgram = "rivedovuzod-launcher-window";
constexpr std::size_t kMaxVersionBytes = 256;

// The contents of the section `name` of a 64-bit ELF file; none when it cannot be read.
std::optional<std::string> elf_section(const fs::path& file, std::string_view name) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto read_at = [fd](void* out, std::size_t size, std::uint64_t offset) {
        return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    };
    Elf64_Ehdr header{};
    if (!read_at(&header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!read_at(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) return std::nullopt;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    for (const auto& section : sections) {
        if (section.sh_name + name.size() + 1 > names.sh_size) continue;
        std::string found(name.size() + 1, '\0');
        if (!read_at(found.data(), found.size(), names.sh_offset + section.sh_name)) return std::nullopt;
        if (std::string_view(found.data(), name.size()) != name || found.back() != '\0') continue;
        if (section.sh_size == 0 || section.sh_size > kMaxVersionBytes) return std::nullopt;
        std::string bytes(section.sh_size, '\0');
        if (!read_at(bytes.data(), bytes.size(), section.sh_offset)) return std::nullopt;
        bytes.resize(std::strlen(bytes.c_str()));  // the text ends at its NUL
        return bytes;
    }
    return std::nullopt;
}

// Whether a session bus can be reached without starting one.
bool session_bus_present() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && ::stat((fs::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The bus library's calls the hand-over makes, taken from the library when it is loaded.
struct Gio {
    decltype(&g_bus_get_sync) bus_get_sync;
    decltype(&g_dbus_connection_call_sync) call_sync;
    decltype(&g_dbus_connection_flush_sync) flush_sync;
    decltype(&g_variant_new) variant_new;
    decltype(&g_variant_get) variant_get;
    decltype(&g_variant_unref) variant_unref;
    decltype(&g_variant_builder_init) builder_init;
    decltype(&g_variant_builder_add) builder_add;
    decltype(&g_error_free) error_free;

    // None when the library or one of its calls is missing.
    static std::optional<Gio> load() {
        void* lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return std::nullopt;
        Gio gio{};
        bool complete = true;
        auto take = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            complete = complete && fn != nullptr;
        };
        take(gio.bus_get_sync, "g_bus_get_sync");
        take(gio.call_sync, "g_dbus_connection_call_sync");
        take(gio.flush_sync, "g_dbus_connection_flush_sync");
        take(gio.variant_new, "g_variant_new");
        take(gio.variant_get, "g_variant_get");
        take(gio.variant_unref, "g_variant_unref");
        take(gio.builder_init, "g_variant_builder_init");
        take(gio.builder_add, "g_variant_builder_add");
        take(gio.error_free, "g_error_free");
        if (!complete) return std::nullopt;
        return gio;  // the library stays loaded for the process's life
    }
};

// A type string as the library takes it (what G_VARIANT_TYPE checks and casts).
const GVariantType* variant_type(const char* type) { return reinterpret_cast<const GVariantType*>(type); }

// What became of a start offered to a running launcher.
enum class Offer {
    NoLauncher,  // none holds the single-instance name (or no bus is there): the window program starts
    Taken,       // the running launcher took the argument list
    Refused,     // the running launcher did not take it (the call failed or got no answer in time)
};

// Hands the start to a launcher that holds the single-instance name, as the window program's
// own hand-over does; `failure` receives the reason when it is Refused.
Offer offer_to_running_launcher(const std::vector<std::string>& args, std::string& failure) {
    if (!session_bus_present()) return Offer::NoLauncher;
    const auto gio = Gio::load();
    if (!gio) return Offer::NoLauncher;
    GError* err = nullptr;
    GDBusConnection* conn = gio->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
        if (err) gio->error_free(err);
        return Offer::NoLauncher;
    }
    const std::string bus_name = shell::single_instance_bus_name(app::kIdentifier);
    GVariant* owner = gio->call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", gio->variant_new("(s)", bus_name.c_str()), variant_type("(b)"),
                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!owner) {
        if (err) gio->error_free(err);
        return Offer::NoLauncher;
    }
    gboolean has_owner = FALSE;
    gio->variant_get(owner, "(b)", &has_owner);
    gio->variant_unref(owner);
    if (!has_owner) return Offer::NoLauncher;

    GVariantBuilder argv;
    gio->builder_init(&argv, variant_type("as"));
    for (const auto& a : args) gio->builder_add(&argv, "s", a.c_str());
    std::error_code ec;
    const std::string cwd = fs::current_path(ec).string();
    const std::string path = shell::single_instance_object_path(app::kIdentifier);
    const std::string method(shell::kSingleInstanceMethod);
    GVariant* reply = gio->call_sync(conn, bus_name.c_str(), path.c_str(), bus_name.c_str(), method.c_str(),
                                     gio->variant_new("(ass)", &argv, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     shell::kSingleInstanceCallTimeoutMs, nullptr, &err);
    Offer offer = Offer::Taken;
    if (reply) {
        gio->variant_unref(reply);
    } else {
        // As the window program's own hand-over: the start ends either way, never twice.
        offer = Offer::Refused;
        failure = err && err->message ? err->message : "unknown error";
        if (err) gio->error_free(err);
    }
    gio->flush_sync(conn, nullptr, nullptr);
    return offer;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path window = self.parent_path() / kWindowProgram;

    if (auto answer = cli::terminal_answer(args)) {
        if (*answer == cli::version_text() + "\n")
            if (auto version = elf_section(window, ".tdx_version"); version && !version->empty())
                *answer = "rivedovuzod-launcher " + *version + "\n";
        std::fputs(answer->c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::string failure;
    switch (offer_to_running_launcher(args, failure)) {
        case Offer::Taken: return 0;
        case Offer::Refused:
            std::fprintf(stderr, "%s\n", shell::hand_over_failed_text(failure).c_str());
            return 1;
        case Offer::NoLauncher: break;
    }

    if (!self.empty()) ::setenv(utils::self_updater::kFrontExecutableVariable, self.c_str(), 1);
    ::execv(window.c_str(), argv);
    std::fprintf(stderr, "cannot start %s: %s\n", window.c_str(), std::strerror(errno));
    return 127;
}
