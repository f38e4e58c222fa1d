include(CMakePackageConfigHelpers)

# Every installed header has its library behind it: tavrin/ the tracker (Tavrin::Tavrin),
# tavrin/sequence/ Tavrin::Sequence (a static archive, with the text scanning it links,
# Tavrin::Text), tavrin/eval/ Tavrin::Eval; the last three where the tools' libraries are built.
if(TAVRIN_BUILD_TOOL_LIBS)
  set(tavrin_installed_libraries Tavrin TavrinSequence TavrinText TavrinEval)
  set(tavrin_tool_headers)
else()
  set(tavrin_installed_libraries Tavrin)
  set(tavrin_tool_headers PATTERN sequence EXCLUDE PATTERN eval EXCLUDE)
endif()
install(TARGETS ${tavrin_installed_libraries} EXPORT TavrinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/tavrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${tavrin_tool_headers})
install(EXPORT TavrinTargets
  NAMESPACE Tavrin::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrin)

# What TavrinConfig.cmake must find for the installed targets: a static libTavrin links
# Highway itself.
if(TAVRIN_SHARED)
  set(TAVRIN_CONFIG_NEEDS_HWY OFF)
else()
  set(TAVRIN_CONFIG_NEEDS_HWY ON)
endif()
configure_package_config_file(cmake/TavrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavrinConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrin)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TavrinConfig.cmake
  ${PROJECT_BINARY_DIR}/TavrinConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrin)
