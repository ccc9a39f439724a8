# The frei0r filter's tests (included by tests/CMakeLists.txt): built only
# with the filter. The clients (ffmpeg, melt, gst-launch-1.0) are found at
# run time; a missing one skips its tests with the reason.
if(TARGET caldrift_frei0r AND TARGET caldrift-render AND TARGET caldrift_test_passthrough)
  caldrift_test_folder(frei0r)
  target_link_libraries(frei0r_tests PRIVATE caldrift_frei0r_parts)
  add_dependencies(frei0r_tests caldrift_frei0r caldrift-render caldrift_test_passthrough)
  target_compile_definitions(frei0r_tests PRIVATE
    CALDRIFT_FREI0R_DIR="$<TARGET_FILE_DIR:caldrift_frei0r>"
    CALDRIFT_RENDER_EXE="$<TARGET_FILE:caldrift-render>"
    CALDRIFT_PASSTHROUGH_PLUGIN="$<TARGET_FILE:caldrift_test_passthrough>"
    CALDRIFT_KDENLIVE_XML="${PROJECT_SOURCE_DIR}/tools/frei0r/kdenlive/frei0r_caldrift.xml")
endif()
