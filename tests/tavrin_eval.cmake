# tavrin eval run as a user runs it, one ctest entry per scenario of eval_cases.sh.
set(_tavrin_eval_scenarios
  mot17_rules mot15_rules dev_csv seqmap single_sequence
  missing_gt missing_gt_file missing_seqinfo missing_result_file
  malformed_number short_line negative_size beyond_length duplicate_id csv_kept_on_error csv_unwritable bad_benchmark
  csv_results benchmark_any_case empty_results out_of_range_rows)
foreach(_scenario IN LISTS _tavrin_eval_scenarios)
  add_test(NAME tavrin_eval.${_scenario}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/eval_cases.sh $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${_scenario})
  set_tests_properties(tavrin_eval.${_scenario} PROPERTIES TIMEOUT 120)
endforeach()
