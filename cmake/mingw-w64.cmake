# Cross-builds the launcher for 64-bit Windows with MinGW-w64 (posix threads: the win32 thread
# model lacks std::thread). TOLVAREN_MINGW_PREFIX names the folder of the cross-built static
# dependencies (scripts/setup-windows --prefix prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_host}-windres)

if(NOT TOLVAREN_MINGW_PREFIX AND DEFINED ENV{TOLVAREN_MINGW_PREFIX})
  set(TOLVAREN_MINGW_PREFIX "$ENV{TOLVAREN_MINGW_PREFIX}")
endif()
if(NOT TOLVAREN_MINGW_PREFIX OR NOT EXISTS "${TOLVAREN_MINGW_PREFIX}/.complete")
  message(FATAL_ERROR "TOLVAREN_MINGW_PREFIX must name a complete dependency folder (scripts/setup-windows --prefix)")
endif()
# try_compile projects read this file again and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAREN_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_host} "${TOLVAREN_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the cross-built libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVAREN_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained executable each: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
