# caldrift.dll: the frei0r filter for Windows (ffmpeg, Kdenlive and Shotcut
# through MLT), from the same sources as caldrift.so. A Windows file system
# cannot hold caldrift.dll and Caldrift.dll in one folder, so the filter runs
# the plugin in Caldrift\Caldrift.dll beside it: the build makes
# frei0r\caldrift.dll and frei0r\Caldrift\Caldrift.dll, and the zip holds
# that folder. frei0r.h is a plain C header: the build's copy comes from the
# machine's (Debian frei0r-plugins-dev), outside the mingw-w64 root.
find_file(CALDRIFT_FREI0R_HEADER frei0r.h PATHS /usr/include /usr/local/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(CALDRIFT_FREI0R_HEADER)
  set(found ON)
else()
  set(found OFF)
endif()
caldrift_optional_part("the frei0r filter for Windows (and its tests)" ${found}
                       "frei0r.h, Debian frei0r-plugins-dev" frei0r)
if(NOT found)
  return()
endif()
configure_file(${CALDRIFT_FREI0R_HEADER} ${CMAKE_BINARY_DIR}/frei0r-include/frei0r.h COPYONLY)

add_library(caldrift_frei0r MODULE
  ${CMAKE_CURRENT_LIST_DIR}/caldrift_frei0r.cpp ${CMAKE_CURRENT_LIST_DIR}/filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameters.cpp ${CMAKE_CURRENT_LIST_DIR}/timeline.cpp
  ${PROJECT_SOURCE_DIR}/tools/kit/frame_clock_hook_win.cpp)
target_include_directories(caldrift_frei0r PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/frei0r-include)
target_link_libraries(caldrift_frei0r PRIVATE caldrift_host)
# Static runtime, as for the plugin: imports only system DLLs.
target_link_options(caldrift_frei0r PRIVATE -static-libgcc -static-libstdc++ -static)
set_target_properties(caldrift_frei0r PROPERTIES PREFIX "" OUTPUT_NAME "caldrift"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/frei0r)
add_dependencies(caldrift_frei0r Caldrift)
add_custom_command(TARGET caldrift_frei0r POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/frei0r/Caldrift
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Caldrift> ${CMAKE_BINARY_DIR}/frei0r/Caldrift/Caldrift.dll)

# The multi-threaded client test, run under Wine by scripts/test-windows.sh.
if(CALDRIFT_BUILD_TESTS)
  add_executable(frei0r_thread_test ${PROJECT_SOURCE_DIR}/tests/windows/frei0r_thread_test.cpp)
  target_include_directories(frei0r_thread_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(frei0r_thread_test PRIVATE caldrift_host caldrift_gl)
  target_link_options(frei0r_thread_test PRIVATE -static-libgcc -static-libstdc++ -static)
  set_target_properties(frei0r_thread_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(frei0r_thread_test caldrift_frei0r)
endif()

install(TARGETS caldrift_frei0r LIBRARY DESTINATION ${CALDRIFT_INSTALL_DIR}/frei0r)
install(TARGETS Caldrift LIBRARY DESTINATION ${CALDRIFT_INSTALL_DIR}/frei0r/Caldrift)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kdenlive/frei0r_caldrift.xml DESTINATION ${CALDRIFT_INSTALL_DIR}/frei0r)
add_dependencies(caldrift_release_files caldrift_frei0r)
caldrift_readme_entry(frei0r/caldrift.dll "the frei0r filter: the fire in ffmpeg, Kdenlive, Shotcut")
caldrift_readme_entry(frei0r/Caldrift/Caldrift.dll "the plugin the filter runs (the same Caldrift.dll)")
caldrift_readme_entry(frei0r/frei0r_caldrift.xml "the filter's effect description for Kdenlive")
set_property(GLOBAL APPEND_STRING PROPERTY CALDRIFT_README_SECTIONS [=[
ffmpeg, Kdenlive and Shotcut (frei0r): frei0r\caldrift.dll runs the plugin
in the folder Caldrift beside it. Copy caldrift.dll and the folder Caldrift
(both, side by side) into a folder your program searches for frei0r
filters, or name the folder frei0r in FREI0R_PATH (folders separated by ;):

    set FREI0R_PATH=C:\Caldrift\frei0r
    ffmpeg -i in.mp4 -vf "frei0r=filter_name=caldrift:filter_params=Blue Gas|Whole Picture" out.mp4

Kdenlive searches the frei0r-1 folder of its own installation (for example
C:\Program Files\kdenlive\lib\frei0r-1): copy both there and
frei0r_caldrift.xml into %AppData%\kdenlive\effects, then start Kdenlive
again: "Caldrift Fire" shows under the effects. Shotcut loads the filter
from its own lib\frei0r-1 folder but lists only filters it has a panel for
(none is shipped yet). In ffmpeg the frame width
must be a multiple of 16. The fire builds up over time: render from the
start (or give it a second of lead-in) for the exact picture.

]=])
