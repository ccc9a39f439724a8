# Cross-building the macOS plugin on Linux with Zig 0.11's C++ driver, which
# carries the macOS libc headers, libc++ and a Mach-O linker. One build folder
# per architecture; scripts/build-macos.sh makes both and merges them:
#   cmake -S . -B build-macos/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake \
#         -DCALDRIFT_MACOS_ARCH=arm64       (or x86_64)
# The compiler and archiver are the wrappers in cmake/zig/, which run the Zig
# that `bash scripts/deps.sh macos` puts into .deps/. Zig keeps its caches in
# ZIG_GLOBAL_CACHE_DIR / ZIG_LOCAL_CACHE_DIR (scripts/build-macos.sh sets them
# inside build-macos/; the first build of each architecture compiles libc++).
set(CMAKE_SYSTEM_NAME Darwin)

if(NOT CALDRIFT_MACOS_ARCH)
  set(CALDRIFT_MACOS_ARCH "$ENV{CALDRIFT_MACOS_ARCH}")
endif()
# try_compile projects read this file again: pass the choice on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CALDRIFT_MACOS_ARCH)
set(ENV{CALDRIFT_MACOS_ARCH} "${CALDRIFT_MACOS_ARCH}")
if(CALDRIFT_MACOS_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
  set(CALDRIFT_ZIG_TARGET aarch64-macos.11.0)
elseif(CALDRIFT_MACOS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(CALDRIFT_ZIG_TARGET x86_64-macos.11.0)
else()
  message(FATAL_ERROR "zig-macos.cmake: set CALDRIFT_MACOS_ARCH to arm64 or x86_64")
endif()
# macOS 11.0 is the oldest system Zig 0.11 carries libc headers for.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "Stated by the Zig target instead" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "One architecture per build folder" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "Zig carries its own macOS SDK" FORCE)

set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/ar CACHE FILEPATH "zig ar" FORCE)
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/ranlib CACHE FILEPATH "zig ranlib" FORCE)
set(CMAKE_CXX_FLAGS_INIT "-target ${CALDRIFT_ZIG_TARGET}")
# Linking needs no file of the host: nothing is searched on this machine.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks build a static library: nothing links before the plugin.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Link rules (Zig refuses -bundle; see the file), read after the Darwin platform files.
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake)
