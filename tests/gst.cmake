# --- the GStreamer plugin: its elements under GStreamer's check harness, a whole sequence
# against tavrin track, the README's pipeline and Python example as a user runs them ---
find_package(PkgConfig REQUIRED)
pkg_check_modules(GST_CHECK REQUIRED IMPORTED_TARGET gstreamer-check-1.0 gstreamer-app-1.0)

# Plugins are scanned into a registry of the build's own, never the user's.
set(_gst_registry "${CMAKE_CURRENT_BINARY_DIR}/gst-registry.bin")

function(tavrin_gst_test name)
  tavrin_program(${name} ${ARGN} gst/sanitizer_options.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest_main tavrin_gst_elements tavrin_render PkgConfig::GST_CHECK)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gst)
  target_compile_definitions(${name} PRIVATE TAVRIN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    TAVRIN_GST_REGISTRY="${_gst_registry}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

tavrin_gst_test(test_gst_elements gst/test_gst_elements.cpp)

# Whole sequences through tavrindetections and tavrintrack, frame by frame against the rows of
# tavrin track --interpolate 0 --smoothing 0.
tavrin_gst_test(test_gst_sequence gst/test_gst_sequence.cpp)
target_link_libraries(test_gst_sequence PRIVATE Tavrin::Sequence)
add_dependencies(test_gst_sequence tavrin)
target_compile_definitions(test_gst_sequence PRIVATE
  TAVRIN_PROGRAM="$<TARGET_FILE:tavrin>" TAVRIN_DATA="${PROJECT_SOURCE_DIR}/data")

# The plugin as GStreamer loads it (GST_PLUGIN_PATH), in the README's pipeline and example.
set(_gst_plugin_environment "GST_REGISTRY=${_gst_registry}" "GST_PLUGIN_PATH=$<TARGET_FILE_DIR:gsttavrin>")
# A sanitized plugin needs its runtime loaded first in programs that are not sanitized, and
# GStreamer's plugin scanner is one of them: scan in-process instead. What gst-launch-1.0 and
# Python keep until exit is not ours to report.
if(TAVRIN_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND _gst_plugin_environment "LD_PRELOAD=${_asan_runtime}" "ASAN_OPTIONS=detect_leaks=0"
    "GST_REGISTRY_FORK=no")
endif()
foreach(_case IN ITEMS readme_pipeline python_example)
  add_test(NAME gst.${_case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/gst/readme_cases.sh ${_case} ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:tavrin> ${CMAKE_CURRENT_BINARY_DIR}/gst-${_case})
  set_tests_properties(gst.${_case} PROPERTIES ENVIRONMENT "${_gst_plugin_environment}" TIMEOUT 300)
endforeach()

# Installed with the project, the plugin loads from the install prefix (its libTavrin found
# through its run path): the prefix of the packaging tests (consumer.cmake).
if(TAVRIN_INSTALL)
  set(_gst_installed_environment ${_gst_plugin_environment})
  list(FILTER _gst_installed_environment EXCLUDE REGEX "^GST_(PLUGIN_PATH|REGISTRY)=")
  list(APPEND _gst_installed_environment
    "GST_PLUGIN_PATH=${CMAKE_CURRENT_BINARY_DIR}/consumer-prefix/${TAVRIN_GST_PLUGIN_DIR}"
    "GST_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/gst-installed-registry.bin")
  add_test(NAME gst.installed_plugin COMMAND gst-inspect-1.0 --exists --atleast-version=${PROJECT_VERSION} tavrinoverlay)
  set_tests_properties(gst.installed_plugin PROPERTIES
    ENVIRONMENT "${_gst_installed_environment}" FIXTURES_REQUIRED tavrin_installed)
endif()
