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
