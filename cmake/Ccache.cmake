# Use ccache when it is installed: rebuilding JUCE is most of a clean build.
find_program(ZARVA_CCACHE ccache)
if(ZARVA_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${ZARVA_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ZARVA_CCACHE}")
endif()
