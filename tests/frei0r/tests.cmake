# The frei0r filter's tests (included by tests/CMakeLists.txt): built only
# with the filter. The clients (ffmpeg, melt, gst-launch-1.0) are looked for
# at run time; a missing one skips its tests with the reason.
if(TARGET caldrift_frei0r AND TARGET caldrift-render AND TARGET caldrift_test_passthrough)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  find_package(LibXml2 QUIET)
  caldrift_optional_part("the Kdenlive description's test" "${LibXml2_FOUND}" "libxml2, Debian libxml2-dev" frei0r)
  if(NOT LibXml2_FOUND)
    list(FILTER sources EXCLUDE REGEX ".*/kdenlive_test\\.cpp$")
  endif()
  add_executable(frei0r_tests ${sources} ${CMAKE_CURRENT_LIST_DIR}/../effect/allocation_counter.cpp)
  # A plugin that refuses GL instantiation.
  add_library(caldrift_test_refusing MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/refusing_plugin.cpp)
  target_include_directories(caldrift_test_refusing PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(caldrift_test_refusing PROPERTIES PREFIX "" OUTPUT_NAME "Refusing")
  target_link_libraries(frei0r_tests PRIVATE caldrift_test_support caldrift_frei0r_parts GTest::gtest_main)
  if(LibXml2_FOUND)
    target_link_libraries(frei0r_tests PRIVATE LibXml2::LibXml2)
  endif()
  add_dependencies(frei0r_tests Caldrift caldrift_frei0r caldrift-render caldrift_test_passthrough
                   caldrift_test_refusing)
  target_compile_definitions(frei0r_tests PRIVATE
    CALDRIFT_FREI0R_DIR="$<TARGET_FILE_DIR:caldrift_frei0r>"
    CALDRIFT_RENDER_EXE="$<TARGET_FILE:caldrift-render>"
    CALDRIFT_PASSTHROUGH_PLUGIN="$<TARGET_FILE:caldrift_test_passthrough>"
    CALDRIFT_REFUSING_PLUGIN="$<TARGET_FILE:caldrift_test_refusing>"
    CALDRIFT_KDENLIVE_XML="${PROJECT_SOURCE_DIR}/tools/frei0r/kdenlive/frei0r_caldrift.xml")
  gtest_discover_tests(frei0r_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "CALDRIFT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()
