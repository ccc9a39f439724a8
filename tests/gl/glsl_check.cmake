# The GLSL check's own test, and the folder of checked texts for the test
# that compares them with what the plugin compiles. Included by
# tests/CMakeLists.txt.
if(CALDRIFT_GLSL_CHECK_DIR)
  add_test(NAME glsl_check_names_file_and_line
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DOUT_DIR=${CMAKE_CURRENT_BINARY_DIR}/glsl-check-cases
                   -DGLSLANG=${CALDRIFT_GLSLANG_VALIDATOR}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/gl/glsl_check_test.cmake)
  # A tree configured with the validator, configured again with it hidden.
  add_test(NAME glsl_check_left_out_when_hidden_later
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DSCRATCH_DIR=${CMAKE_CURRENT_BINARY_DIR}/glsl-check-hidden -DGENERATOR=${CMAKE_GENERATOR}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/gl/glsl_check_hidden_test.cmake)
  if(TARGET effect_tests)
    target_compile_definitions(effect_tests PRIVATE CALDRIFT_GLSL_CHECK_DIR="${CALDRIFT_GLSL_CHECK_DIR}")
  endif()
endif()
