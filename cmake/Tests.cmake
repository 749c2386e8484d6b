# Test suites, run by CTest. Benchmarks are built but never run here.
find_package(GTest REQUIRED)
include(GoogleTest)

add_subdirectory(tests)
