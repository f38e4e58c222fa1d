# --- per-frame CSV reader and class tables ---
tavrin_unit_test(test_csv_detections test_csv_detections.cpp)
target_link_libraries(test_csv_detections PRIVATE tavrin_csv)

# --- drawing shared by the video programs ---
tavrin_unit_test(test_video_display test_video_display.cpp)
target_include_directories(test_video_display PRIVATE ${PROJECT_SOURCE_DIR}/apps)
target_link_libraries(test_video_display PRIVATE tavrin_csv opencv_imgproc opencv_highgui opencv_videoio)

# --- the video programs, run in a real X window ---
find_package(OpenCV REQUIRED COMPONENTS core videoio imgcodecs)
add_executable(video_fixture video/video_fixture.cpp)
target_include_directories(video_fixture SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(video_fixture PRIVATE opencv_core opencv_videoio opencv_imgcodecs)
tavrin_warnings(video_fixture)

# One entry per scenario; each starts its own Xvfb display, so they may run in parallel.
set(tavrin_window_scenarios
  video_tracker.run_to_end
  video_tracker.pause_and_escape
  video_tracker.escape_without_detections
  video_tracker.bad_video
  video_tracker.no_csv_files
  video_tracker.skipped_frames
  video_tracker.no_display
  detection_viewer.run_to_end
  detection_viewer.pause_and_escape
  detection_viewer.escape_without_detections
  detection_viewer.bad_video
  detection_viewer.no_csv_files
  detection_viewer.no_display
)
foreach(scenario IN LISTS tavrin_window_scenarios)
  add_test(NAME ${scenario}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/video/window_test.sh ${scenario}
      $<TARGET_FILE:video_tracker> $<TARGET_FILE:detection_viewer> $<TARGET_FILE:video_fixture>
      ${CMAKE_CURRENT_BINARY_DIR}/video/${scenario})
  set_tests_properties(${scenario} PROPERTIES TIMEOUT 150 LABELS window)
  if(TAVRIN_SANITIZE)
    # OpenCV's capture back-ends and the window toolkit leak at exit: those libraries are
    # suppressed by name, the programs' own leaks still fail the test.
    set_tests_properties(${scenario} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/sanitizers/lsan_gui_libraries.supp:print_suppressions=0")
  endif()
endforeach()
