# Installs the library into a scratch prefix and builds a separate project against it
# with find_package(Tavrin), as a user of the installed package would.
set(_prefix ${CMAKE_CURRENT_BINARY_DIR}/consumer-prefix)
set(_build ${CMAKE_CURRENT_BINARY_DIR}/consumer-build)
add_test(NAME package.find_package_consumer
  COMMAND ${CMAKE_COMMAND}
    -DTAVRIN_BUILD_DIR=${PROJECT_BINARY_DIR}
    -DPREFIX=${_prefix}
    -DCONSUMER_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/consumer
    -DCONSUMER_BUILD=${_build}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run_consumer.cmake)
