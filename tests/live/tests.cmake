# Wiring of caldrift-live's tests (included by tests/CMakeLists.txt): the
# GL-free parts it is made of (live_tests), and the end-to-end tests that
# run the real program in a window under Xvfb (live_window_tests), built
# only when the program is, and when xvfb-run and ffmpeg are there to drive
# it, with a test plugin that leaves GL state behind.
if(NOT TARGET live_tests)
  return()
endif()
target_link_libraries(live_tests PRIVATE caldrift_live_core)

if(NOT TARGET caldrift-live)
  return()
endif()
caldrift_find_program(CALDRIFT_XVFB_RUN xvfb-run)
caldrift_find_program(CALDRIFT_FFMPEG ffmpeg)
if(CALDRIFT_XVFB_RUN AND CALDRIFT_FFMPEG)
  set(found ON)
else()
  set(found OFF)
endif()
caldrift_optional_part("caldrift-live's window tests" ${found}
  "xvfb-run and ffmpeg, Debian xvfb xauth ffmpeg" "live video")
if(NOT found)
  return()
endif()

add_library(caldrift_test_careless MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/careless_plugin.cpp)
target_link_libraries(caldrift_test_careless PRIVATE caldrift_core)
set_target_properties(caldrift_test_careless PROPERTIES PREFIX "" OUTPUT_NAME "Careless")
target_link_options(caldrift_test_careless PRIVATE
  "-Wl,--version-script=${PROJECT_SOURCE_DIR}/effect/exports.map" -Wl,--no-undefined)

add_executable(live_window_tests ${CMAKE_CURRENT_LIST_DIR}/window/window_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/window/sound_test.cpp)
target_link_libraries(live_window_tests PRIVATE caldrift_test_support caldrift_live_core
                      GTest::gtest_main)
add_dependencies(live_window_tests Caldrift caldrift-live caldrift-render caldrift_test_careless)
target_compile_definitions(live_window_tests PRIVATE
  CALDRIFT_LIVE_EXE="$<TARGET_FILE:caldrift-live>"
  CALDRIFT_RENDER_EXE="$<TARGET_FILE:caldrift-render>"
  CALDRIFT_CARELESS_PLUGIN="$<TARGET_FILE:caldrift_test_careless>")
gtest_discover_tests(live_window_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "CALDRIFT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# The OSC test: a real sender (liblo's oscsend) against a program built with OSC.
caldrift_find_program(CALDRIFT_OSCSEND oscsend)
get_target_property(live_definitions caldrift-live COMPILE_DEFINITIONS)
if(CALDRIFT_OSCSEND AND "CALDRIFT_LIVE_OSC=1" IN_LIST live_definitions)
  set(found ON)
else()
  set(found OFF)
endif()
caldrift_optional_part("caldrift-live's OSC test" ${found} "oscsend and liblo, Debian liblo-tools liblo-dev" live)
if(found)
  target_compile_definitions(live_window_tests PRIVATE CALDRIFT_OSCSEND="${CALDRIFT_OSCSEND}")
endif()
