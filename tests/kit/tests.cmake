# Wiring of the shared kit's tests (included by tests/CMakeLists.txt): the
# preset format, read and written against the real plugin, the sound model
# against the table of cases it shares with the page's twin, and the frame
# clock hook, on a small library that reads the monotonic clock both ways a
# plugin may, built twice: imports called through lazily bound PLT slots, and
# (-fno-plt, -z now) through GOT slots that RELRO leaves read-only once loaded.
if(TARGET kit_tests)
  target_link_libraries(kit_tests PRIVATE caldrift_kit)
  add_library(caldrift_test_clock_probe MODULE ${CMAKE_CURRENT_SOURCE_DIR}/kit/probe/clock_probe.cpp)
  add_library(caldrift_test_clock_probe_got MODULE ${CMAKE_CURRENT_SOURCE_DIR}/kit/probe/clock_probe.cpp)
  target_compile_options(caldrift_test_clock_probe_got PRIVATE -fno-plt)
  target_link_options(caldrift_test_clock_probe_got PRIVATE -Wl,-z,relro,-z,now)
  add_dependencies(kit_tests caldrift_test_clock_probe caldrift_test_clock_probe_got)
  target_compile_definitions(kit_tests PRIVATE
    CALDRIFT_MODULATION_CASES="${CMAKE_CURRENT_SOURCE_DIR}/kit/modulation_cases.json"
    CALDRIFT_CLOCK_PROBE="$<TARGET_FILE:caldrift_test_clock_probe>"
    CALDRIFT_CLOCK_PROBE_GOT="$<TARGET_FILE:caldrift_test_clock_probe_got>")
endif()
