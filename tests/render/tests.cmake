# Wiring of the renderer's tests (included by tests/CMakeLists.txt): the
# binary under test, and a pass-through plugin whose output is known.
if(TARGET render_tests AND TARGET caldrift-render)
  add_library(caldrift_test_passthrough MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/passthrough_plugin.cpp)
  target_link_libraries(caldrift_test_passthrough PRIVATE caldrift_core)
  set_target_properties(caldrift_test_passthrough PROPERTIES PREFIX "" OUTPUT_NAME "Passthrough")
  target_link_options(caldrift_test_passthrough PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/effect/exports.map" -Wl,--no-undefined)
  add_dependencies(render_tests caldrift-render caldrift_test_passthrough)
  target_compile_definitions(render_tests PRIVATE
    CALDRIFT_RENDER_EXE="$<TARGET_FILE:caldrift-render>"
    CALDRIFT_PASSTHROUGH_PLUGIN="$<TARGET_FILE:caldrift_test_passthrough>")
endif()
