# The Windows variant's dependencies: static libraries cross-built by scripts/setup-windows,
# under the same target names as the Linux build's packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(CURL REQUIRED CONFIG)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${TOLVAREN_MINGW_PREFIX}")
find_package(OpenSSL REQUIRED)
find_package(simdjson REQUIRED CONFIG)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

# ICU: only the common library is built, with a data library that holds the UTS #46 mapping.
set(ICU_ROOT "${TOLVAREN_MINGW_PREFIX}")
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
# The engine calls nothing of i18n; the name links common so that the targets stay the same.
add_library(ICU::i18n INTERFACE IMPORTED)
set_property(TARGET ICU::i18n PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)

# Windows libraries that the static curl, libcrypto and ICU need at link time.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ws2_32 crypt32 bcrypt secur32 iphlpapi normaliz advapi32)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ws2_32 crypt32 bcrypt advapi32 user32)

# nlohmann/json is header-only and comes from the build machine's package. Its headers are
# copied into the build folder: putting the machine's /usr/include on the cross compiler's path
# would mix Linux headers into the Windows build.
set(host_json "/usr/include/nlohmann")
if(NOT EXISTS "${host_json}/json.hpp")
  message(FATAL_ERROR "nlohmann/json not found at ${host_json} (nlohmann-json3-dev)")
endif()
file(COPY "${host_json}" DESTINATION "${CMAKE_BINARY_DIR}/host-include")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_property(TARGET nlohmann_json::nlohmann_json PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/host-include")

# The same Windows API settings as the syntax check (scripts/check-win32).
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
