# Wiring of caldrift-live's tests (included by tests/CMakeLists.txt): the
# GL-free parts it is made of, and the programs the end-to-end tests run
# under Xvfb.
if(TARGET live_tests)
  target_link_libraries(live_tests PRIVATE caldrift_live_core caldrift_tools)
  if(TARGET caldrift-live)
    add_dependencies(live_tests caldrift-live caldrift-render)
    target_compile_definitions(live_tests PRIVATE
      CALDRIFT_LIVE_EXE="$<TARGET_FILE:caldrift-live>"
      CALDRIFT_RENDER_EXE="$<TARGET_FILE:caldrift-render>")
  endif()
endif()
