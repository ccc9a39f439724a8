# The effect on several of Mesa's GL implementations against llvmpipe's
# pictures (included by tests/CMakeLists.txt). One ctest per implementation;
# one that is not installed here (zink needs mesa-vulkan-drivers, virgl
# virgl-server: scripts/deps.sh gl) is reported as skipped.
if(NOT TARGET caldrift_kit OR WIN32)
  return()
endif()
add_executable(gl_agreement_tests ${CMAKE_CURRENT_LIST_DIR}/agreement_test.cpp
  ${PROJECT_SOURCE_DIR}/tools/check/gl_probe.cpp)
target_link_libraries(gl_agreement_tests PRIVATE caldrift_test_support caldrift_kit GTest::gtest)
add_dependencies(gl_agreement_tests Caldrift)
foreach(implementation llvmpipe zink softpipe virgl)
  add_test(NAME gl_agreement_${implementation} COMMAND gl_agreement_tests --gl ${implementation})
  set_tests_properties(gl_agreement_${implementation} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800
    LABELS gl-implementations)
endforeach()
