include(GNUInstallDirs)

# Warnings stay on our own targets; third-party headers come in as system includes.
function(tavrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# One switch builds everything of ours with ASan and UBSan; any report aborts the run.
function(tavrin_sanitize target)
  if(TAVRIN_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
