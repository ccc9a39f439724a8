# Runs caldrift_bench the ways that must not write anything: listing its
# benchmarks, and a filtered run even when it is told where to write. Both
# run in a folder that already holds a page, which must stay as it was,
# with nothing added.
# Usage: cmake -DBENCH=path/to/caldrift_bench -DWORK=scratch/folder -P check_writes_nothing.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/docs")
set(page "a page written by hand\n")
file(WRITE "${WORK}/docs/benchmarks.md" "${page}")
file(WRITE "${WORK}/docs/benchmarks.json" "${page}")

function(run_bench expect_in_output)
  execute_process(COMMAND "${BENCH}" ${ARGN}
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "caldrift_bench ${ARGN} exited with ${code}:\n${out}\n${err}")
  endif()
  foreach(expected IN LISTS expect_in_output)
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "caldrift_bench ${ARGN}: '${expected}' not in its output:\n${out}\n${err}")
    endif()
  endforeach()
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

# Listing: the names of the timed benchmarks, the renderer row among them.
run_bench("frame/640x360/Balanced;copy/1920x1080;renderer/640x360/Balanced;lifecycle/1280x720"
          --benchmark_list_tests)
run_bench("frame/1920x1080/Ultra" --benchmark_list_tests=true --json=listed.json --markdown=listed.md)

# A filtered run measures what it selects and prints it, and writes nothing,
# not even where --json and --markdown point.
run_bench("copy/640x360" --quick --benchmark_filter=copy/640x360 --json=filtered.json
          --markdown=docs/benchmarks.md)
string(FIND "${last_err}" "writes no files" said)
if(said EQUAL -1)
  message(FATAL_ERROR "a filtered run did not say that it writes nothing:\n${last_err}")
endif()

file(GLOB_RECURSE present RELATIVE "${WORK}" "${WORK}/*")
list(SORT present)
if(NOT present STREQUAL "docs/benchmarks.json;docs/benchmarks.md")
  message(FATAL_ERROR "caldrift_bench wrote into the folder it ran in: ${present}")
endif()
foreach(name benchmarks.md benchmarks.json)
  file(READ "${WORK}/docs/${name}" now)
  if(NOT now STREQUAL page)
    message(FATAL_ERROR "caldrift_bench changed docs/${name}:\n${now}")
  endif()
endforeach()
