# Sanitizer and fuzzing builds instrument every target, JUCE included, so that a
# report inside the framework's code on our behalf is seen too.
set(ZARVA_SANITIZERS "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")
option(ZARVA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(ZARVA_SANITIZERS)
    add_compile_options(-fsanitize=${ZARVA_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ZARVA_SANITIZERS})
endif()

if(ZARVA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZARVA_FUZZ needs clang (configure with CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
