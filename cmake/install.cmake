# What `cmake --install` puts into one folder: the plugin, the programs users
# run beside it (they look for the plugin in their own folder), and README.txt
# listing that folder and what it needs. scripts/package.sh archives the folder.
set(CALDRIFT_INSTALL_DIR "." CACHE STRING
    "Folder under the install prefix for the plugin, the tools and README.txt")
# Without a prefix of its own the folder lands in the build folder, not
# scattered over /usr/local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${PROJECT_BINARY_DIR}/Caldrift-${PROJECT_VERSION} CACHE PATH
      "Install prefix: the folder cmake --install fills" FORCE)
endif()

# Every target whose file is installed: scripts/package.sh builds only these.
add_custom_target(caldrift_release_files)
add_dependencies(caldrift_release_files Caldrift)

# On macOS this copies the whole Caldrift.bundle folder.
install(TARGETS Caldrift LIBRARY DESTINATION ${CALDRIFT_INSTALL_DIR})

# One line a program gets in README.txt's contents list.
set(CALDRIFT_ABOUT_caldrift-render "renders pictures and video through the plugin, headless")
set(CALDRIFT_ABOUT_caldrift-live "plays the plugin live in a window, camera or video in")
set(CALDRIFT_ABOUT_ffgl-check "checks any FFGL 2.x plugin file against the host protocol")

set_property(GLOBAL PROPERTY CALDRIFT_README_CONTENTS "")
set_property(GLOBAL PROPERTY CALDRIFT_README_NEEDS "")
# Paragraphs a part adds after the install notes (ending in an empty line).
set_property(GLOBAL PROPERTY CALDRIFT_README_SECTIONS "")

# Adds "  NAME   ABOUT" to the contents list; the names line up in one column.
function(caldrift_readme_entry name about)
  string(LENGTH "${name}" length)
  math(EXPR padding "18 - ${length}")
  if(padding LESS 1)
    set(padding 1)
  endif()
  string(REPEAT " " ${padding} gap)
  set_property(GLOBAL APPEND_STRING PROPERTY CALDRIFT_README_CONTENTS "  ${name}${gap}${about}\n")
endfunction()

# Writes and installs README.txt from the entries collected so far.
function(caldrift_install_readme)
  caldrift_readme_entry(README.txt "this text")
  get_property(CALDRIFT_README_CONTENTS GLOBAL PROPERTY CALDRIFT_README_CONTENTS)
  get_property(CALDRIFT_README_NEEDS GLOBAL PROPERTY CALDRIFT_README_NEEDS)
  get_property(CALDRIFT_README_SECTIONS GLOBAL PROPERTY CALDRIFT_README_SECTIONS)
  if(WIN32)
    set(template README-windows.txt.in)
    set(newlines CRLF)
  elseif(APPLE)
    set(template README-macos.txt.in)
    set(newlines UNIX)
  else()
    set(template README-linux.txt.in)
    set(newlines UNIX)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${template} ${PROJECT_BINARY_DIR}/install/README.txt
                 @ONLY NEWLINE_STYLE ${newlines})
  install(FILES ${PROJECT_BINARY_DIR}/install/README.txt DESTINATION ${CALDRIFT_INSTALL_DIR})
endfunction()

if(APPLE)
  caldrift_readme_entry(Caldrift.bundle "the effect plugin (a folder: copy it whole)")
else()
  caldrift_readme_entry(Caldrift${CMAKE_SHARED_MODULE_SUFFIX} "the effect plugin")
endif()

# Installs each of the given programs that this build makes, beside the
# plugin, then README.txt. Called once, after every subdirectory.
function(caldrift_install_tools)
  foreach(tool ${ARGN})
    if(NOT TARGET ${tool})
      continue()
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CALDRIFT_INSTALL_DIR})
    add_dependencies(caldrift_release_files ${tool})
    caldrift_readme_entry(${tool} "${CALDRIFT_ABOUT_${tool}}")
    if(tool STREQUAL "caldrift-live")
      set_property(GLOBAL APPEND_STRING PROPERTY CALDRIFT_README_NEEDS
        "  - libglfw.so.3 (libglfw3), libstb.so.0 (libstb0, for Dear ImGui) and a desktop session (X11 or Wayland): caldrift-live\n")
    endif()
  endforeach()
  caldrift_install_readme()
endfunction()

