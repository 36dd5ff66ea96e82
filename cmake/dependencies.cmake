# Every dependency is a Debian package; pkg-config or the package's CMake config finds it.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(QM_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(QM_YAML REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(QM_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(QM_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(QM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Locale-independent Unicode lower-casing of bundle paths.
pkg_check_modules(QM_ICU REQUIRED IMPORTED_TARGET icu-uc)
if(QM_BUILD_APP)
  pkg_check_modules(QM_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
endif()

add_library(qm_deps INTERFACE)
target_link_libraries(qm_deps INTERFACE
  fmt::fmt nlohmann_json::nlohmann_json OpenSSL::Crypto SQLite::SQLite3 CURL::libcurl
  PkgConfig::QM_LIBARCHIVE PkgConfig::QM_YAML PkgConfig::QM_BROTLI PkgConfig::QM_SECRET PkgConfig::QM_HTTPLIB
  Threads::Threads)
# Standalone Asio is header-only; Debian builds cpp-httplib as a shared library.
target_compile_definitions(qm_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
