# Wiring of caldrift-live's tests (included by tests/CMakeLists.txt): the
# GL-free parts it is made of, the programs the end-to-end tests run under
# Xvfb, and a test plugin that leaves GL state behind.
if(TARGET live_tests)
  target_link_libraries(live_tests PRIVATE caldrift_live_core caldrift_tools)
  if(TARGET caldrift-live)
    add_library(caldrift_test_careless MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/careless_plugin.cpp)
    target_link_libraries(caldrift_test_careless PRIVATE caldrift_core)
    set_target_properties(caldrift_test_careless PROPERTIES PREFIX "" OUTPUT_NAME "Careless")
    target_link_options(caldrift_test_careless PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/effect/exports.map" -Wl,--no-undefined)
    add_dependencies(live_tests caldrift-live caldrift-render caldrift_test_careless)
    target_compile_definitions(live_tests PRIVATE
      CALDRIFT_LIVE_EXE="$<TARGET_FILE:caldrift-live>"
      CALDRIFT_RENDER_EXE="$<TARGET_FILE:caldrift-render>"
      CALDRIFT_CARELESS_PLUGIN="$<TARGET_FILE:caldrift_test_careless>")
  endif()
endif()
