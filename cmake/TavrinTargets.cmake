include(GNUInstallDirs)

# Warnings stay on our own targets; third-party headers come in as system includes.
function(tavrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# One switch builds everything of ours with ASan and UBSan; any report aborts the run.
# The fuzz build needs the same checks, plus coverage feedback from our code for libFuzzer
# (the fuzz targets themselves add -fsanitize=fuzzer, which brings libFuzzer's main).
# The flags are public: whatever uses a sanitized libTavrin, installed consumers included,
# needs the sanitizer runtimes loaded first, and must be compiled the same way because Eigen
# picks its allocator by whether ASan is on (memory handed across would be freed wrongly).
# TAVRIN_TSAN builds with ThreadSanitizer instead (it cannot be combined with ASan): for
# the tests that run trackers in several threads at once.
function(tavrin_sanitize target)
  if(TAVRIN_TSAN)
    if(TAVRIN_SANITIZE OR TAVRIN_FUZZ)
      message(FATAL_ERROR "TAVRIN_TSAN cannot be combined with TAVRIN_SANITIZE or TAVRIN_FUZZ")
    endif()
    target_compile_options(${target} PUBLIC -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
  if(TAVRIN_SANITIZE OR TAVRIN_FUZZ)
    target_compile_options(${target} PUBLIC
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(TAVRIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "TAVRIN_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# What every target of ours gets, set up in one place: C++17 without compiler extensions, our
# warnings, and the sanitizers when a sanitizer build asks for them.
function(tavrin_target_setup target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  tavrin_warnings(${target})
  tavrin_sanitize(${target})
endfunction()

# tavrin_library(<target> STATIC|SHARED SOURCES <file>... [API <name>] [HEADERS_HERE] [PIC])
# A library of ours.
# - API <name>: one of the package's libraries, Tavrin::<name> (also as an alias in the build):
#   include/ holds its headers in the build and install trees; versioned where shared; inline
#   functions stay inside it, so tests that compile its private headers keep their own copies.
# - HEADERS_HERE: the calling folder is its include path (build tree only: private headers).
# - PIC: position-independent, for a static library that goes into a shared one.
function(tavrin_library target kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "HEADERS_HERE;PIC" "API" "SOURCES")
  add_library(${target} ${kind} ${arg_SOURCES})
  tavrin_target_setup(${target})
  if(arg_API)
    add_library(Tavrin::${arg_API} ALIAS ${target})
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    set_target_properties(${target} PROPERTIES
      EXPORT_NAME ${arg_API}
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(arg_HEADERS_HERE)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
  endif()
  if(arg_PIC)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()

# tavrin_program(<target> <source>...): a program of ours (tools, tests, benchmarks, fuzzers).
function(tavrin_program target)
  add_executable(${target} ${ARGN})
  tavrin_target_setup(${target})
endfunction()
