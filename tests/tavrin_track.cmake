# tavrin track run as a user runs it, one ctest entry per scenario of track_cases.sh.
set(_tavrin_track_scenarios
  file sequence_folder split_folder parallel_same_as_serial
  config_round_trip bad_config interpolate_2 interpolate_3 interpolate_seconds frame_clock max_age_in_seconds
  missing_folder unreadable_file broken_beside_good bad_lines_reported existing_output duplicate_names
  bad_detection_lines split_without_det empty_file_no_outdir unwritable_outdir usage_errors)
foreach(_scenario IN LISTS _tavrin_track_scenarios)
  add_test(NAME tavrin_track.${_scenario}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/track_cases.sh $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${_scenario})
  set_tests_properties(tavrin_track.${_scenario} PROPERTIES TIMEOUT 120)
endforeach()

# The written rows against the library's own, on a real sequence.
tavrin_unit_test(test_track_rows test_track_rows.cpp)
target_link_libraries(test_track_rows PRIVATE Tavrin::Sequence)
target_compile_definitions(test_track_rows PRIVATE
  TAVRIN_PROGRAM="$<TARGET_FILE:tavrin>" TAVRIN_SEQUENCE_DATA="${PROJECT_SOURCE_DIR}/data/sequences")
add_dependencies(test_track_rows tavrin)

# Ctrl-C, kill and a closed terminal during a run, sent to the running command.
foreach(_verb track render)
  foreach(_signal INT TERM HUP)
    add_test(NAME tavrin_${_verb}.signal_${_signal}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/signal_cases.sh $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${_verb} ${_signal})
    set_tests_properties(tavrin_${_verb}.signal_${_signal} PROPERTIES TIMEOUT 180)
  endforeach()
endforeach()
