# Test suites, run by CTest. Benchmarks are built but never run here.
find_package(GTest REQUIRED)
include(GoogleTest)

option(ZARVA_BUILD_VALIDATOR "Build the VST3 validator and run it on the bundle" ON)

add_subdirectory(tests)
