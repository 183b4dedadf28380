// Program entry.

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

int main(int, char**) {
    fmt::print("rivedovuzod-launcher {}\n", TDX_APP_VERSION);
    return EXIT_SUCCESS;
}
