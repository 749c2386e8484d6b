# Use ccache when it is installed: rebuilding JUCE is most of a clean build.
# (scripts/env.sh makes the cache hash paths relative to the source tree, so a
# second clone reuses it.)
find_program(ZARVA_CCACHE ccache)
if(ZARVA_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${ZARVA_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ZARVA_CCACHE}")
endif()
