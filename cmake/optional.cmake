# Optional parts: what the build leaves out when a package or program it
# needs is missing. Each part left out is named once while configuring, with
# what it needs and the scripts/deps.sh group that installs it, and every part
# is listed in optional-parts.txt in the build folder, which the scripts read
# (scripts/demo.sh says what a user got and what would build the rest).
#
# Hiding: CMAKE_DISABLE_FIND_PACKAGE_<Name>=ON hides a package as CMake does
# for any find_package(); CALDRIFT_HIDE_PROGRAMS hides programs the same way,
# so a tree can be configured as on a machine without them (scripts/test.sh
# builds one with every optional package and program hidden).
set(CALDRIFT_HIDE_PROGRAMS "" CACHE STRING
    "Programs the build treats as missing, a ;-list (glslangValidator;xvfb-run;ffmpeg;...)")

set_property(GLOBAL PROPERTY CALDRIFT_OPTIONAL_PARTS "")

# caldrift_find_program(<var> <name>): find_program that honours
# CALDRIFT_HIDE_PROGRAMS. A hidden program is searched for again once it is
# no longer hidden.
function(caldrift_find_program var name)
  if(name IN_LIST CALDRIFT_HIDE_PROGRAMS)
    set(${var} "${var}-NOTFOUND" CACHE FILEPATH "Path to ${name}" FORCE)
    return()
  endif()
  find_program(${var} ${name})
endfunction()

# caldrift_optional_part(<part> <found> <needs> <group>): records whether
# <part> is built; a part left out is named once, with what it needs.
function(caldrift_optional_part part found needs group)
  if(found)
    set(state built)
  else()
    set(state missing)
    message(STATUS "${part} is not built: it needs ${needs} (bash scripts/deps.sh ${group})")
  endif()
  set_property(GLOBAL APPEND PROPERTY CALDRIFT_OPTIONAL_PARTS "${part}\t${state}\t${group}\t${needs}")
endfunction()

# Writes optional-parts.txt: one line per part, "part<TAB>built|missing<TAB>
# deps.sh group<TAB>what it needs". Called once, at the end of configuring.
function(caldrift_write_optional_parts)
  get_property(parts GLOBAL PROPERTY CALDRIFT_OPTIONAL_PARTS)
  set(text "")
  foreach(line IN LISTS parts)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/optional-parts.txt "${text}")
endfunction()
