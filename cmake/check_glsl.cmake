# Checks GLSL programs with the reference front end, glslangValidator, after
# expanding "//#include common" exactly as ShaderProgram::expandIncludes does
# (the first marker's 17 characters replaced by the library). Each fragment
# file X.frag.glsl is linked with X.vert.glsl beside it, or else with the
# full-screen vertex program. Messages name the .glsl file and line. Each
# program file must start with "#version 410 core", then the optional
# include marker, then a comment line with the math it computes.
#
#   cmake -DSOURCE_DIR=<repo> -DOUT_DIR=<dir> -DGLSLANG=<glslangValidator>
#         -DLIBRARY=gl/common.glsl -DDEFAULT_VERTEX=gl/fullscreen.vert.glsl
#         -DPROGRAMS=<a.frag.glsl>,<b.frag.glsl>,... [-DSTAMP=<file>] [-DGLSL_ES=ON]
#         -P check_glsl.cmake
#
# With GLSL_ES=ON (the WebAssembly build) each expanded text is turned into
# GLSL ES 3.00 as the build embeds it (cmake/glsl_es.cmake) and checked as
# such; line numbers stay those of the .glsl files.
#
# The expanded texts stay in OUT_DIR (<path>.vert and <path>.frag).
foreach(required SOURCE_DIR OUT_DIR GLSLANG LIBRARY DEFAULT_VERTEX PROGRAMS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_glsl.cmake: ${required} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/glsl_es.cmake)
set(dialect "GLSL 4.10 core")
if(GLSL_ES)
  set(dialect "GLSL ES 3.00")
endif()

# Only this run's texts: a renamed program leaves no stale copy behind.
file(REMOVE_RECURSE "${OUT_DIR}")
set(marker "//#include common")
file(READ "${SOURCE_DIR}/${LIBRARY}" library)
string(REGEX MATCHALL "\n" library_newlines "${library}")
list(LENGTH library_newlines library_lines)

# Expands one file into <destination>; sets <prefix>_marker_line (newlines
# before the marker, or -1 without one) for mapping lines back.
function(expand_program source destination prefix)
  file(READ "${SOURCE_DIR}/${source}" text)
  string(FIND "${text}" "${marker}" at)
  set(before -1)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${text}" 0 ${at} head)
    string(LENGTH "${marker}" marker_length)
    math(EXPR tail_start "${at} + ${marker_length}")
    string(SUBSTRING "${text}" ${tail_start} -1 tail)
    string(REGEX MATCHALL "\n" head_newlines "${head}")
    list(LENGTH head_newlines before)
    set(text "${head}${library}${tail}")
  endif()
  if(GLSL_ES)
    caldrift_glsl_to_es(text)
  endif()
  file(WRITE "${destination}" "${text}")
  set(${prefix}_marker_line ${before} PARENT_SCOPE)
endfunction()

# Maps a line of the expanded text of <source> back to "file:line".
function(source_location source before line result)
  if(before GREATER_EQUAL 0 AND line GREATER before)
    math(EXPR library_end "${before} + ${library_lines}")
    if(line LESS_EQUAL library_end)
      math(EXPR inner "${line} - ${before}")
      set(${result} "${LIBRARY}:${inner}" PARENT_SCOPE)
      return()
    endif()
    math(EXPR line "${line} - ${library_lines}")
  endif()
  set(${result} "${source}:${line}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" programs "${PROGRAMS}")
set(failures 0)
foreach(fragment IN LISTS programs)
  if(NOT fragment MATCHES "^(.*)\\.frag\\.glsl$")
    message(FATAL_ERROR "check_glsl.cmake: ${fragment} is not a .frag.glsl file")
  endif()
  set(stem "${CMAKE_MATCH_1}")
  set(vertex "${DEFAULT_VERTEX}")
  if(EXISTS "${SOURCE_DIR}/${stem}.vert.glsl")
    set(vertex "${stem}.vert.glsl")
  endif()
  set(vertex_out "${OUT_DIR}/${stem}.vert")
  set(fragment_out "${OUT_DIR}/${stem}.frag")
  expand_program("${vertex}" "${vertex_out}" vertex)
  expand_program("${fragment}" "${fragment_out}" fragment)

  # Our own conventions first: GLSL 4.10 core, then the optional include,
  # then one comment line with the math the program computes.
  set(messages "")
  foreach(stage vertex fragment)
    file(READ "${SOURCE_DIR}/${${stage}}" text)
    if(NOT text MATCHES "^#version 410 core\n")
      string(APPEND messages "ERROR: ${${stage}}:1: must start with \"#version 410 core\" (GLSL 4.10 core)\n")
    elseif(NOT text MATCHES "^#version 410 core\n(//#include common\n)?// [^\n]")
      set(comment_line 2)
      if(text MATCHES "^#version 410 core\n//#include common\n")
        set(comment_line 3)
      endif()
      string(APPEND messages "ERROR: ${${stage}}:${comment_line}: want a comment line with the math the program computes\n")
    endif()
  endforeach()

  execute_process(COMMAND "${GLSLANG}" -l "${vertex_out}" "${fragment_out}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # Lines of the validator's report; semicolons kept out of the list.
  string(REPLACE ";" "<semicolon>" output "${output}")
  string(REPLACE "\n" ";" report_lines "${output}")
  foreach(report IN LISTS report_lines)
    if(report STREQUAL "" OR report STREQUAL "${vertex_out}" OR report STREQUAL "${fragment_out}")
      continue()
    endif()
    foreach(stage vertex fragment)
      string(FIND "${report}" "${${stage}_out}:" path_at)
      if(path_at EQUAL -1)
        continue()
      endif()
      string(LENGTH "${${stage}_out}:" path_length)
      math(EXPR number_at "${path_at} + ${path_length}")
      string(SUBSTRING "${report}" ${number_at} -1 rest)
      if(rest MATCHES "^([0-9]+):(.*)$")
        source_location("${${stage}}" ${${stage}_marker_line} ${CMAKE_MATCH_1} where)
        string(SUBSTRING "${report}" 0 ${path_at} kind)
        set(report "${kind}${where}:${CMAKE_MATCH_2}")
      endif()
    endforeach()
    string(REPLACE "<semicolon>" ";" report "${report}")
    string(APPEND messages "${report}\n")
  endforeach()

  if(NOT status EQUAL 0 OR messages MATCHES "ERROR")
    math(EXPR failures "${failures} + 1")
    message("glslangValidator refuses ${vertex} + ${fragment} (as ${dialect}, linked):\n${messages}")
  elseif(NOT messages STREQUAL "")
    message("glslangValidator on ${vertex} + ${fragment}:\n${messages}")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} GLSL program(s) refused by glslangValidator")
endif()
if(DEFINED STAMP)
  file(WRITE "${STAMP}" "checked\n")
endif()
