# Cross-builds for Linux aarch64 with Debian's g++-aarch64-linux-gnu: the
# host library with the Mach-O loader, ffgl-check and the loader's probe,
# to run the arm64 slice of the macOS bundle under qemu-aarch64
# (scripts/test-arm64.sh). The arm64 libraries (Mesa, libglvnd, libpng,
# their headers) come from Debian's arm64 packages unpacked into
# .deps/arm64-sysroot by `bash scripts/deps.sh arm64`; the machine's own
# libraries are left as they are.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

get_filename_component(CALDRIFT_ARM64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../.deps/arm64-sysroot" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${CALDRIFT_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The libraries' own dependencies (libGLdispatch behind libOpenGL, ...).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${CALDRIFT_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu:${CALDRIFT_ARM64_SYSROOT}/lib/aarch64-linux-gnu")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${CALDRIFT_ARM64_SYSROOT}")
