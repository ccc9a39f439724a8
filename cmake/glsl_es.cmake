# caldrift_glsl_to_es(<text-var>): turns a program written for GLSL 4.10
# core into GLSL ES 3.00 for WebGL2, in place. Only the version line
# changes: it becomes "#version 300 es", followed on one line by the default
# precisions ES asks for (everything at highp, as desktop GL computes) and a
# "#line 2", so that compiler messages keep the .glsl file's line numbers.
# A text without the desktop version line (the shared library) is left as is.
set(CALDRIFT_GLSL_DESKTOP_VERSION "#version 410 core\n")
set(CALDRIFT_GLSL_ES_HEADER "#version 300 es\nprecision highp float; precision highp int; precision highp sampler2D; precision highp sampler2DArray;\n#line 2\n")

function(caldrift_glsl_to_es var)
  set(text "${${var}}")
  string(LENGTH "${CALDRIFT_GLSL_DESKTOP_VERSION}" length)
  string(SUBSTRING "${text}" 0 ${length} head)
  if(head STREQUAL CALDRIFT_GLSL_DESKTOP_VERSION)
    string(SUBSTRING "${text}" ${length} -1 rest)
    set(${var} "${CALDRIFT_GLSL_ES_HEADER}${rest}" PARENT_SCOPE)
  endif()
endfunction()
