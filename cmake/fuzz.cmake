# The fuzz build (QM_FUZZ=ON): clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer on every library, so any finding aborts the run.
# clang 16 or later: older clang cannot compile libstdc++ 12's <expected>.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "QM_FUZZ needs clang 16 or later (scripts/fuzz configures clang++-16); "
    "found ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}.")
endif()
# clang 16 has the conditionally trivial members that libstdc++ 12 gates
# <expected> on, but still announces the older concepts level.
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-unknown-warning-option)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
