# --- tavrin render: drawing, and the command run on vtest.avi without any display ---
tavrin_unit_test(test_render_drawing test_render_drawing.cpp)
target_link_libraries(test_render_drawing PRIVATE tavrin_render)

# The built command on OpenCV's sample video (Debian's opencv-doc) with the bundled detections.
tavrin_unit_test(test_render_command test_render_command.cpp)
target_link_libraries(test_render_command PRIVATE tavrin_render Tavrin::Sequence opencv_imgproc opencv_videoio)
add_dependencies(test_render_command tavrin)
target_compile_definitions(test_render_command PRIVATE
  TAVRIN_BINARY="$<TARGET_FILE:tavrin>"
  TAVRIN_VTEST_VIDEO="/usr/share/doc/opencv-doc/examples/data/vtest.avi"
  TAVRIN_VTEST_DETECTIONS="${PROJECT_SOURCE_DIR}/data/vtest/det.txt")
