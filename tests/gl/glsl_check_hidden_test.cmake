# Hiding glslangValidator in a tree that was configured with it leaves the
# GLSL check out, as in a fresh tree: configures the project into a scratch
# folder once as it is, once more with the program hidden, and reads what
# the second configure reported.
#   cmake -DSOURCE_DIR=<repo> -DSCRATCH_DIR=<dir> -DGENERATOR=<generator> -P glsl_check_hidden_test.cmake
set(part "the GLSL check (and its tests)")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
foreach(hidden "" glslangValidator)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH_DIR} -G ${GENERATOR} "-DCALDRIFT_HIDE_PROGRAMS=${hidden}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with CALDRIFT_HIDE_PROGRAMS='${hidden}' failed:\n${output}")
  endif()
  file(READ ${SCRATCH_DIR}/optional-parts.txt parts)
  set(expected built)
  if(hidden)
    set(expected missing)
  endif()
  string(FIND "${parts}" "${part}\t${expected}\t" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "with CALDRIFT_HIDE_PROGRAMS='${hidden}', optional-parts.txt does not list ${part} as "
                        "${expected}:\n${parts}")
  endif()
endforeach()
string(FIND "${output}" "${part} is not built: it needs glslangValidator" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configuring with glslangValidator hidden did not say that ${part} is left out:\n${output}")
endif()
file(REMOVE_RECURSE "${SCRATCH_DIR}")
message(STATUS "${part}: built, then left out once glslangValidator was hidden")
