# MOT reader
tavrin_unit_test(test_mot_parser test_mot_parser.cpp)
target_link_libraries(test_mot_parser PRIVATE tavrin_mot_parser)

# mot_tracker run as a user runs it: the path typed at its prompt (relative to data/,
# "-" for closed input), then its exit status and its own output checked against
# data/mot_<scenario>.out and .err (see run_program.sh).
#   scenario              typed path                     exit status
set(_mot_tracker_runs
  scattered_frames        mot_scattered_frames.txt       0
  breakdown_positions     mot_breakdown_positions.txt    0
  unknown_class           mot_unknown_class.txt          0
  no_accepted_lines       mot_no_accepted_lines.txt      0
  nan_inf_fields          mot_nan_inf_fields.txt         0
  missing_file            mot_missing.txt                255
  directory               .                              255
  no_input                -                              255
)
while(_mot_tracker_runs)
  list(POP_FRONT _mot_tracker_runs _scenario _input _status)
  add_test(NAME mot_tracker.${_scenario}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_program.sh
      $<TARGET_FILE:mot_tracker> ${_input} ${_status} ${CMAKE_CURRENT_SOURCE_DIR}/data/mot_${_scenario}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/data)
  set_tests_properties(mot_tracker.${_scenario} PROPERTIES TIMEOUT 120)
endwhile()
