# Fails unless the plugin file exports exactly plugMain and SetLogCallback.
# cmake -DNM=<nm> -DPLUGIN=<file> -P check_exports.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${PLUGIN}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "SetLogCallback;plugMain")
  message(FATAL_ERROR "${PLUGIN} exports:\n${listing}\nexpected exactly plugMain and SetLogCallback")
endif()
message(STATUS "exports: ${names}")
