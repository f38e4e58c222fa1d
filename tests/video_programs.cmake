# --- per-frame CSV reader and class tables ---
tavrin_unit_test(test_csv_detections test_csv_detections.cpp)
target_link_libraries(test_csv_detections PRIVATE tavrin_csv)
