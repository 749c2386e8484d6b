# The VST3 SDK's own preset file code (PresetFile, in sdk_common with its base and
# pluginterfaces libraries), built from Debian's vst3sdk source that
# scripts/setup.sh unpacks. The preset bank is written and read back with it.
include(ExternalProject)

set(ZARVA_VST3SDK_DIR "${PROJECT_SOURCE_DIR}/third_party/vst3sdk" CACHE PATH "VST3 SDK source tree")
set(zarva_sdk_libs_dir "${CMAKE_BINARY_DIR}/vst3sdk-libs/lib/Release")

ExternalProject_Add(vst3sdk_libraries
    SOURCE_DIR "${ZARVA_VST3SDK_DIR}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/vst3sdk-libs"
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON
        -DCMAKE_C_COMPILER_LAUNCHER=${ZARVA_CCACHE}
        -DCMAKE_CXX_COMPILER_LAUNCHER=${ZARVA_CCACHE}
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF
        -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF
        -DSMTG_ADD_VST3_UTILITIES=OFF
        -DSMTG_RUN_VST_VALIDATOR=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target sdk_common
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS
        "${zarva_sdk_libs_dir}/libsdk_common.a"
        "${zarva_sdk_libs_dir}/libbase.a"
        "${zarva_sdk_libs_dir}/libpluginterfaces.a")

# The SDK's headers and libraries, with its in-memory stream, for our targets that
# read or write preset files. They see only these SDK headers, never the
# framework's copy of the SDK.
find_package(Threads REQUIRED)
add_library(zarva_vst3sdk STATIC "${ZARVA_VST3SDK_DIR}/public.sdk/source/common/memorystream.cpp")
add_dependencies(zarva_vst3sdk vst3sdk_libraries)
target_compile_options(zarva_vst3sdk PRIVATE -w) # the SDK's code, not ours
target_include_directories(zarva_vst3sdk SYSTEM PUBLIC "${ZARVA_VST3SDK_DIR}")
target_compile_definitions(zarva_vst3sdk PUBLIC RELEASE=1)
target_link_libraries(zarva_vst3sdk PUBLIC
    "${zarva_sdk_libs_dir}/libsdk_common.a"
    "${zarva_sdk_libs_dir}/libbase.a"
    "${zarva_sdk_libs_dir}/libpluginterfaces.a"
    Threads::Threads)
