# Every library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
# The picture readers that decode row by row and tell their memory from the header.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
if(SHELL_GUI)
  pkg_check_modules(GTK_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
endif()

add_library(tdx_deps INTERFACE)
target_link_libraries(tdx_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog CURL::libcurl
  OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 ZLIB::ZLIB LibArchive::LibArchive
  CLI11::CLI11 pugixml::pugixml PkgConfig::HTTPLIB
  PkgConfig::LIBZIP PkgConfig::RE2 PkgConfig::BROTLI PkgConfig::WEBP PkgConfig::PNG PkgConfig::JPEG PkgConfig::CARES PkgConfig::ICU PkgConfig::FONTCONFIG PkgConfig::GUMBO
  Threads::Threads ${CMAKE_DL_LIBS})
