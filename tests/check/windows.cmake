# Windows builds of two ffgl-check fixtures (included by tests/windows): the
# one without a defect and the one that crashes on a null record, for the
# checker's run under Wine in scripts/test-windows.sh.
foreach(defect none null_crash)
  add_library(check_fixture_${defect} MODULE ${CMAKE_CURRENT_LIST_DIR}/fixture/fixture_plugin.cpp)
  target_link_libraries(check_fixture_${defect} PRIVATE caldrift_core)
  target_compile_definitions(check_fixture_${defect} PRIVATE FIXTURE_DEFECT="${defect}")
  target_link_options(check_fixture_${defect} PRIVATE -static-libgcc -static-libstdc++ -static)
  set_target_properties(check_fixture_${defect} PROPERTIES PREFIX "" OUTPUT_NAME "fixture_${defect}"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()

# The plugin answering the thumbnail, display-name and event codes correctly.
add_library(check_fixture_protocol_none MODULE ${CMAKE_CURRENT_LIST_DIR}/fixture/protocol_fixture.cpp)
target_link_libraries(check_fixture_protocol_none PRIVATE caldrift_core)
target_compile_definitions(check_fixture_protocol_none PRIVATE PROTOCOL_DEFECT="none")
target_link_options(check_fixture_protocol_none PRIVATE -static-libgcc -static-libstdc++ -static)
set_target_properties(check_fixture_protocol_none PROPERTIES PREFIX "" OUTPUT_NAME "protocol_none"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
