# Wiring of the shared kit's tests (included by tests/CMakeLists.txt): the
# preset format, read and written against the real plugin, and the sound
# model against the table of cases it shares with the page's twin.
if(TARGET kit_tests)
  target_link_libraries(kit_tests PRIVATE caldrift_kit)
  target_compile_definitions(kit_tests PRIVATE
    CALDRIFT_MODULATION_CASES="${CMAKE_CURRENT_SOURCE_DIR}/kit/modulation_cases.json")
endif()
