# The fuzzing tree (Fuzz/): every unit is built with libFuzzer's coverage
# hooks, AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz
# targets link libFuzzer's main.
option(STREAMHELPER_FUZZ "Build the libFuzzer targets of Fuzz/ (clang only)" OFF)
if(STREAMHELPER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "STREAMHELPER_FUZZ needs clang (CXX=clang++-14)")
  endif()
  if(NOT STREAMHELPER_SANITIZE STREQUAL "")
    message(FATAL_ERROR "STREAMHELPER_FUZZ brings its own sanitizers: leave STREAMHELPER_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
