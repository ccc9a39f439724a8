# Wiring of the shared kit's tests (included by tests/CMakeLists.txt): the
# preset format, read and written against the real plugin.
if(TARGET kit_tests)
  target_link_libraries(kit_tests PRIVATE caldrift_kit)
endif()
