# Runs cmake/check_glsl.cmake on the programs in tests/gl/glsl_check and
# checks that each fault is reported with the .glsl file and line it is on,
# through the include expansion, and that a sound program passes.
#   cmake -DSOURCE_DIR=<repo> -DOUT_DIR=<dir> -DGLSLANG=<validator> -P glsl_check_test.cmake
set(fixtures tests/gl/glsl_check)
set(failures 0)

# expect(<program> <library> <should pass> <text that must appear>...);
# checked as GLSL ES 3.00 (the browser build) while es is ON.
set(es OFF)
function(expect program library should_pass)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUT_DIR=${OUT_DIR} -DGLSLANG=${GLSLANG}
            -DLIBRARY=${library} -DDEFAULT_VERTEX=gl/fullscreen.vert.glsl -DGLSL_ES=${es}
            -DPROGRAMS=${fixtures}/${program} -P ${SOURCE_DIR}/cmake/check_glsl.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(problems "")
  if(should_pass AND NOT status EQUAL 0)
    string(APPEND problems "  expected to pass, failed\n")
  elseif(NOT should_pass AND status EQUAL 0)
    string(APPEND problems "  expected to fail, passed\n")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems "  missing from the report: ${text}\n")
    endif()
  endforeach()
  if(NOT problems STREQUAL "")
    message("FAIL ${program}:\n${problems}report:\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message("ok   ${program} (GLSL ES: ${es})")
  endif()
endfunction()

# A float assigned to an int after the library: the program's own line 8.
expect(float_to_int.frag.glsl gl/common.glsl FALSE
       "${fixtures}/float_to_int.frag.glsl:8: '=' :  cannot convert from"
       "refuses gl/fullscreen.vert.glsl + ${fixtures}/float_to_int.frag.glsl")
# A fault in a program's own vertex stage, named by the vertex file.
expect(vertex_error.frag.glsl gl/common.glsl FALSE "${fixtures}/vertex_error.vert.glsl:4:")
# A fault inside the included library, named by the library file.
expect(uses_library.frag.glsl ${fixtures}/library_error.glsl FALSE "${fixtures}/library_error.glsl:4:")
# Stages that compile alone but do not link.
expect(mismatched_link.frag.glsl gl/common.glsl FALSE
       "Linking vertex and fragment stages" "${fixtures}/mismatched_link.frag.glsl")
# A program without its math comment line after the include.
expect(no_math_comment.frag.glsl gl/common.glsl FALSE
       "${fixtures}/no_math_comment.frag.glsl:3: want a comment line with the math")
# A sound program with the library passes and reports nothing.
expect(accepted.frag.glsl gl/common.glsl TRUE)
# An int where a float belongs: GLSL 4.10 converts it, GLSL ES 3.00 does not.
expect(int_to_float.frag.glsl gl/common.glsl TRUE)

# The browser build's check: the same files as GLSL ES 3.00, lines still the files' own.
set(es ON)
expect(accepted.frag.glsl gl/common.glsl TRUE)
expect(int_to_float.frag.glsl gl/common.glsl FALSE
       "${fixtures}/int_to_float.frag.glsl:6:" "(as GLSL ES 3.00, linked)")
expect(float_to_int.frag.glsl gl/common.glsl FALSE "${fixtures}/float_to_int.frag.glsl:8:")
expect(uses_library.frag.glsl ${fixtures}/library_error.glsl FALSE "${fixtures}/library_error.glsl:4:")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the GLSL check failed")
endif()
