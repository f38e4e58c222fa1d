# --- tavrin render: drawing, and the command run on vtest.avi without any display ---
tavrin_unit_test(test_render_drawing test_render_drawing.cpp)
target_link_libraries(test_render_drawing PRIVATE tavrin_render)
