# Link rules for the Zig macOS cross-build (read through
# CMAKE_USER_MAKE_RULES_OVERRIDE_CXX after CMake's Darwin platform files).
#
# Zig 0.11's C++ driver refuses -bundle, so the plugin's executable is a
# Mach-O dylib, which hosts load through dlopen or CFBundle alike. It links
# with `zig build-lib`, not `zig c++`: that driver signs only arm64 output,
# while build-lib given an entitlements file (an empty one) signs every
# architecture ad hoc. libc++ and libc++abi are built in (-lc++, Zig's own,
# compiled once per target into Zig's cache); the only library the result
# loads is /usr/lib/libSystem.B.dylib.
set(CALDRIFT_ZIG_LINK
    "${CMAKE_CURRENT_LIST_DIR}/zig/build-lib -dynamic -target ${CALDRIFT_ZIG_TARGET} -O ReleaseFast -fstrip --entitlements ${CMAKE_CURRENT_LIST_DIR}/zig/entitlements.plist")
set(CMAKE_CXX_CREATE_SHARED_MODULE
    "${CALDRIFT_ZIG_LINK} <LINK_FLAGS> -femit-bin=<TARGET> <OBJECTS> <LINK_LIBRARIES> -lc++")
set(CMAKE_CXX_CREATE_SHARED_LIBRARY
    "${CALDRIFT_ZIG_LINK} <LINK_FLAGS> -femit-bin=<TARGET> <OBJECTS> <LINK_LIBRARIES> -lc++")
# Darwin's -search_paths_first and -headerpad_max_install_names: not taken.
set(CMAKE_CXX_LINK_FLAGS "")
