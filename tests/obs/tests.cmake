# The OBS filter's tests (included by tests/CMakeLists.txt): a program that
# starts the real libobs with its OpenGL module under Xvfb, loads the module
# from the per-user folder layout OBS reads, and reads frames through
# libobs' raw video output. Built with the filter; needs xvfb-run.
if(NOT TARGET caldrift_obs OR NOT TARGET caldrift-render)
  return()
endif()
caldrift_find_program(CALDRIFT_XVFB_RUN xvfb-run)
find_package(X11 QUIET)
find_package(libobs QUIET)
if(CALDRIFT_XVFB_RUN AND X11_FOUND)
  set(found ON)
else()
  set(found OFF)
endif()
caldrift_optional_part("the OBS filter's tests" ${found} "xvfb-run and Xlib, Debian xvfb xauth libx11-dev" obs)
if(NOT found)
  return()
endif()

# The filter's GL state keeper is also checked on its own, in libobs' context.
add_executable(obs_tests ${CMAKE_CURRENT_LIST_DIR}/obs_test.cpp ${PROJECT_SOURCE_DIR}/tools/obs/gl_state.cpp)
target_include_directories(obs_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(obs_tests PRIVATE caldrift_test_support caldrift_kit_libobs OBS::libobs GTest::gtest)
add_dependencies(obs_tests Caldrift caldrift_obs caldrift-render)
target_compile_definitions(obs_tests PRIVATE
  CALDRIFT_OBS_PLUGINS_DIR="${CALDRIFT_OBS_FOLDER}/.."
  CALDRIFT_RENDER_EXE="$<TARGET_FILE:caldrift-render>")

# One libobs per process: the filter's cases share one, and each way the
# fire cannot run is a process of its own (the module reads the plugin's
# path when OBS loads it).
set(xvfb ${CALDRIFT_XVFB_RUN} -a -s "-screen 0 640x480x24 -nolisten tcp")
add_test(NAME obs_filter COMMAND ${xvfb} $<TARGET_FILE:obs_tests> --gtest_filter=-PassThrough.*:OwnClock.*:Sound*)
add_test(NAME obs_filter_plugin_missing COMMAND ${xvfb} $<TARGET_FILE:obs_tests> --gtest_filter=PassThrough.*)
set_tests_properties(obs_filter_plugin_missing PROPERTIES ENVIRONMENT
  "CALDRIFT_PLUGIN=${CMAKE_BINARY_DIR}/no-such-folder/Caldrift.so;CALDRIFT_OBS_EXPECT=cannot be loaded")
add_test(NAME obs_filter_plugin_unloadable COMMAND ${xvfb} $<TARGET_FILE:obs_tests> --gtest_filter=PassThrough.*)
set_tests_properties(obs_filter_plugin_unloadable PROPERTIES ENVIRONMENT
  "CALDRIFT_PLUGIN=${PROJECT_SOURCE_DIR}/tools/obs/data/locale/en-US.ini;CALDRIFT_OBS_EXPECT=cannot be loaded")
add_test(NAME obs_filter_old_opengl COMMAND ${xvfb} $<TARGET_FILE:obs_tests> --gtest_filter=PassThrough.*)
set_tests_properties(obs_filter_old_opengl PROPERTIES ENVIRONMENT
  "MESA_GL_VERSION_OVERRIDE=3.3;CALDRIFT_OBS_EXPECT=needs OpenGL 4.1 core")
# The plugin's own clock, following OBS's frame times: the test plugin that
# draws its clock, with no fixed step.
if(TARGET caldrift_test_passthrough)
  add_dependencies(obs_tests caldrift_test_passthrough)
  add_test(NAME obs_filter_own_clock COMMAND ${xvfb} $<TARGET_FILE:obs_tests> --gtest_filter=OwnClock.*)
  set_tests_properties(obs_filter_own_clock PROPERTIES ENVIRONMENT
    "CALDRIFT_PLUGIN=$<TARGET_FILE:caldrift_test_passthrough>;CALDRIFT_OBS_OWN_CLOCK=1;CALDRIFT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
else()
  message(STATUS "the test plugin is not built: the OBS filter's own-clock test left out")
endif()

# The filter following a sound: OBS's own media source (obs-ffmpeg, from
# Debian's obs-studio) plays sound files ffmpeg makes. obs_filter_sound: the
# filter drives the test plugin, whose "Gain" is read back from the instance
# and whose "Flash" shows in the picture; obs_filter_sound_fire: beats press
# the fire's own "Burst".
find_file(CALDRIFT_OBS_FFMPEG obs-ffmpeg.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/obs-plugins /usr/lib/obs-plugins /usr/local/lib/obs-plugins
  NO_DEFAULT_PATH)
caldrift_find_program(CALDRIFT_FFMPEG ffmpeg)
if(CALDRIFT_OBS_FFMPEG AND CALDRIFT_FFMPEG)
  set(found ON)
else()
  set(found OFF)
endif()
caldrift_optional_part("the OBS filter's sound tests" ${found}
  "OBS's media source and ffmpeg, Debian obs-studio ffmpeg" obs)
if(found)
  set(sound_environment "CALDRIFT_OBS_SOUND=${CALDRIFT_OBS_FFMPEG};CALDRIFT_FFMPEG=${CALDRIFT_FFMPEG};CALDRIFT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  add_test(NAME obs_filter_sound_fire COMMAND ${xvfb} $<TARGET_FILE:obs_tests> --gtest_filter=SoundFire.*)
  set_tests_properties(obs_filter_sound_fire PROPERTIES ENVIRONMENT "${sound_environment};CALDRIFT_OBS_SOUND_FIRE=1")
  if(TARGET caldrift_test_passthrough)
    add_test(NAME obs_filter_sound COMMAND ${xvfb} $<TARGET_FILE:obs_tests> --gtest_filter=Sound.*)
    set_tests_properties(obs_filter_sound PROPERTIES ENVIRONMENT
      "${sound_environment};CALDRIFT_PLUGIN=$<TARGET_FILE:caldrift_test_passthrough>")
  else()
    message(STATUS "the test plugin is not built: the OBS filter's sound tests with it left out")
  endif()
endif()
