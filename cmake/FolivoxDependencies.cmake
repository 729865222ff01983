# Every dependency is found on the system; none is vendored or fetched.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto libssl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Standalone Asio is header-only and ships no pkg-config file.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(folivox_asio INTERFACE)
target_include_directories(folivox_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(folivox_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(folivox_asio INTERFACE Threads::Threads)

# The real window is optional at configure time so that headless builds work anywhere.
pkg_check_modules(GTK_WEBKIT IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)

if(FOLIVOX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(FOLIVOX_BENCH)
  find_package(benchmark REQUIRED)
endif()
