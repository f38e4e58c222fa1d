# Run by ctest in script mode.
#   -DINSTALL=ON: install the built library into PREFIX, afresh.
#   -DSUBPROJECT=ON: configure the parent project CONSUMER_SOURCE, which builds Tavrin as its
#   subproject, with BUILD_TYPE as its build type (none when empty); it checks the type itself.
#   otherwise: configure the consumer against PREFIX with the compiler flags FLAGS, build it,
#   run the README example (its output must equal EXPECTED), the cross-API check and the
#   programs on Tavrin::Sequence and Tavrin::Eval. A build for CPU_FEATURE (a /proc/cpuinfo
#   flag) is skipped on a processor without it.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "command failed (${rc}): ${ARGN}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

if(INSTALL)
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${TAVRIN_BUILD_DIR} --prefix ${PREFIX})
  return()
endif()

if(SUBPROJECT)
  file(REMOVE_RECURSE ${CONSUMER_BUILD})
  set(build_type_option)
  if(BUILD_TYPE)
    set(build_type_option -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  endif()
  run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD} -DTAVRIN_SOURCE=${TAVRIN_SOURCE}
      "-DEXPECTED_BUILD_TYPE=${BUILD_TYPE}" ${build_type_option})
  return()
endif()

if(CPU_FEATURE)
  file(READ /proc/cpuinfo cpuinfo)
  if(NOT cpuinfo MATCHES "flags[^\n]* ${CPU_FEATURE}[ \n]")
    message("SKIPPED: this processor has no ${CPU_FEATURE}")
    return()
  endif()
endif()

file(REMOVE_RECURSE ${CONSUMER_BUILD})
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD} -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=${FLAGS}" -DCMAKE_BUILD_RPATH=${PREFIX}/lib)
run(${CMAKE_COMMAND} --build ${CONSUMER_BUILD})
run(${CONSUMER_BUILD}/example)
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "example printed:\n${output}\nexpected:\n${expected}")
endif()
run(${CONSUMER_BUILD}/across_api)
message("${output}")
foreach(program IN ITEMS sequence_api eval_api)
  run(${CONSUMER_BUILD}/${program})
  message("${output}")
endforeach()
