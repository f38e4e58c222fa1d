include(CMakePackageConfigHelpers)

install(TARGETS Tavrin TavrinEval EXPORT TavrinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/tavrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TavrinTargets
  NAMESPACE Tavrin::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrin)

configure_package_config_file(cmake/TavrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavrinConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrin)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TavrinConfig.cmake
  ${PROJECT_BINARY_DIR}/TavrinConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrin)
