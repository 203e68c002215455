# Our own targets build with warnings as errors; third-party headers are
# included as system headers so their warnings do not stop the build.
function(mirox_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wno-unused-parameter)
endfunction()
