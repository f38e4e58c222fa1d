# Installs the library into a scratch prefix and builds a separate project against it
# with find_package(Tavrin), as a user of the installed package would, with the compiler
# flags users commonly add: the library must work whatever flags its user builds with.
set(_prefix ${CMAKE_CURRENT_BINARY_DIR}/consumer-prefix)
add_test(NAME package.install
  COMMAND ${CMAKE_COMMAND} -DINSTALL=ON -DTAVRIN_BUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${_prefix}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run_consumer.cmake)
set_tests_properties(package.install PROPERTIES FIXTURES_SETUP tavrin_installed)

# name | the consumer's compiler flags | processor feature the build needs to run
set(_consumer_builds
  "find_package_consumer||"
  "find_package_consumer_march_native|-O2 -march=native|avx"
  "find_package_consumer_mavx2|-O2 -mavx2|avx2")
foreach(_row IN LISTS _consumer_builds)
  string(REPLACE "|" ";" _row "${_row}")
  list(GET _row 0 _name)
  list(GET _row 1 _flags)
  list(GET _row 2 _feature)
  add_test(NAME package.${_name}
    COMMAND ${CMAKE_COMMAND}
      -DPREFIX=${_prefix}
      -DCONSUMER_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/consumer
      -DCONSUMER_BUILD=${CMAKE_CURRENT_BINARY_DIR}/consumer-${_name}
      -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/consumer/example.out
      "-DFLAGS=${_flags}"
      -DCPU_FEATURE=${_feature}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run_consumer.cmake)
  set_tests_properties(package.${_name} PROPERTIES
    FIXTURES_REQUIRED tavrin_installed
    SKIP_REGULAR_EXPRESSION "SKIPPED: ")
endforeach()

# Built as part of another project (add_subdirectory), Tavrin leaves that project's build type
# alone, set or not.
foreach(_build_type IN ITEMS "" Debug)
  set(_name unset)
  if(_build_type)
    set(_name ${_build_type})
  endif()
  add_test(NAME package.subproject_keeps_build_type_${_name}
    COMMAND ${CMAKE_COMMAND}
      -DSUBPROJECT=ON
      -DTAVRIN_SOURCE=${PROJECT_SOURCE_DIR}
      -DCONSUMER_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/consumer/subproject
      -DCONSUMER_BUILD=${CMAKE_CURRENT_BINARY_DIR}/subproject-${_name}
      -DBUILD_TYPE=${_build_type}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run_consumer.cmake)
endforeach()
