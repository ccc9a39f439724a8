# ffgl-check's own tests (included by tests/CMakeLists.txt): fixture plugins
# with one deliberate defect each, the checker run against every one of
# them, and against Caldrift and the pass-through plugin with a JSON report
# a CI can keep (build/ffgl-check/).
if(NOT TARGET ffgl-check)
  return()
endif()

# One fixture plugin: `source` compiled with `definition`, written to
# check-fixtures/<output>.so and showing hosts only the two entry points.
function(caldrift_check_fixture target source output definition)
  add_library(${target} MODULE ${source})
  target_link_libraries(${target} PRIVATE caldrift_core)
  target_compile_definitions(${target} PRIVATE ${definition})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/check-fixtures)
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/effect/exports.map" -Wl,--no-undefined)
endfunction()

set(CALDRIFT_CHECK_FIXTURES none texture_bound viewport leak record_overflow bad_range null_crash
    undrawn gl_error option_event text_overflow uninit stale careless_error raster_state wall_clock)
list(APPEND CALDRIFT_CHECK_FIXTURES option_frame false_success renderer)
foreach(defect ${CALDRIFT_CHECK_FIXTURES})
  caldrift_check_fixture(check_fixture_${defect} ${CMAKE_CURRENT_LIST_DIR}/fixture/fixture_plugin.cpp
                         fixture_${defect} FIXTURE_DEFECT="${defect}")
  list(APPEND CALDRIFT_CHECK_FIXTURE_TARGETS check_fixture_${defect})
endforeach()

# A copy effect in the style of plugins built on a quick-start base class:
# it trusts instance pointers and records and deletes its instance.
# Also as a mixer of two inputs, as a source of none and as a mixer of nine.
set(CALDRIFT_CHECK_SDK_KINDS copy mixer source wide_mixer)
foreach(kind ${CALDRIFT_CHECK_SDK_KINDS})
  list(FIND CALDRIFT_CHECK_SDK_KINDS ${kind} kind_number)
  caldrift_check_fixture(check_fixture_sdk_style_${kind} ${CMAKE_CURRENT_LIST_DIR}/fixture/sdk_style_copy.cpp
                         sdk_style_${kind} COPY_KIND=${kind_number})
  list(APPEND CALDRIFT_CHECK_FIXTURE_TARGETS check_fixture_sdk_style_${kind})
endforeach()
# The mixer again, answering fail when asked for its minimum inputs.
caldrift_check_fixture(check_fixture_sdk_style_mixer_unsaid ${CMAKE_CURRENT_LIST_DIR}/fixture/sdk_style_copy.cpp
                       sdk_style_mixer_unsaid "COPY_KIND=1;UNSAID_MINIMUM_INPUTS")
list(APPEND CALDRIFT_CHECK_FIXTURE_TARGETS check_fixture_sdk_style_mixer_unsaid)

# Plugins that also answer the thumbnail, display-name and event codes: one
# without a defect and one per defect the checker must name.
set(CALDRIFT_CHECK_PROTOCOL_FIXTURES none thumbnail_overflow thumbnail_null_crash name_overflow event_bad_param
    event_unknown_flag event_overflow event_no_change elements_on_slider name_no_event option_unannounced
    careless_upload upload_error thumbnail_no_width thumbnail_no_height name_longer event_past_last event_drop)
foreach(defect ${CALDRIFT_CHECK_PROTOCOL_FIXTURES})
  caldrift_check_fixture(check_fixture_protocol_${defect} ${CMAKE_CURRENT_LIST_DIR}/fixture/protocol_fixture.cpp
                         protocol_${defect} PROTOCOL_DEFECT="${defect}")
  list(APPEND CALDRIFT_CHECK_PROTOCOL_TARGETS check_fixture_protocol_${defect})
endforeach()

# The protocol checks and the JUnit report, read back with libxml2.
find_package(LibXml2)
if(LibXml2_FOUND)
  add_executable(check_protocol_tests ${CMAKE_CURRENT_LIST_DIR}/protocol_checks_test.cpp)
  target_link_libraries(check_protocol_tests PRIVATE caldrift_test_support LibXml2::LibXml2 GTest::gtest_main)
  add_dependencies(check_protocol_tests ffgl-check ${CALDRIFT_CHECK_PROTOCOL_TARGETS} ${CALDRIFT_CHECK_FIXTURE_TARGETS})
  target_compile_definitions(check_protocol_tests PRIVATE
    FFGL_CHECK_EXE="$<TARGET_FILE:ffgl-check>"
    FFGL_CHECK_FIXTURE_DIR="${CMAKE_BINARY_DIR}/check-fixtures")
  gtest_discover_tests(check_protocol_tests DISCOVERY_TIMEOUT 60)
else()
  message(STATUS "libxml2 not found: ffgl-check's protocol and JUnit tests left out")
endif()

add_executable(check_tests ${CMAKE_CURRENT_LIST_DIR}/check_tool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_writer_test.cpp ${PROJECT_SOURCE_DIR}/tools/check/png_writer.cpp)
target_link_libraries(check_tests PRIVATE caldrift_test_support GTest::gtest_main)
add_dependencies(check_tests ffgl-check ${CALDRIFT_CHECK_FIXTURE_TARGETS})
target_compile_definitions(check_tests PRIVATE
  FFGL_CHECK_EXE="$<TARGET_FILE:ffgl-check>"
  FFGL_CHECK_FIXTURE_DIR="${CMAKE_BINARY_DIR}/check-fixtures")
gtest_discover_tests(check_tests DISCOVERY_TIMEOUT 60)

# The checker against the shipped plugin (every group and a short fuzz run)
# and against the pass-through test plugin; reports in build/ffgl-check/.
set(CALDRIFT_CHECK_REPORT_DIR ${CMAKE_BINARY_DIR}/ffgl-check)
add_test(NAME ffgl_check_caldrift
         COMMAND ffgl-check $<TARGET_FILE:Caldrift> --strict --fuzz 15 --json ${CALDRIFT_CHECK_REPORT_DIR}/report.json
                 --junit ${CALDRIFT_CHECK_REPORT_DIR}/report.xml)
set_tests_properties(ffgl_check_caldrift PROPERTIES TIMEOUT 1200)
if(TARGET caldrift_test_passthrough)
  add_test(NAME ffgl_check_passthrough
           COMMAND ffgl-check $<TARGET_FILE:caldrift_test_passthrough> --fuzz 5
                   --json ${CALDRIFT_CHECK_REPORT_DIR}/passthrough.json)
  set_tests_properties(ffgl_check_passthrough PROPERTIES TIMEOUT 900)
endif()
