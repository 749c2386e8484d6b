# The VST3 SDK, built from Debian's vst3sdk source that scripts/setup.sh unpacks:
# its preset file code (PresetFile, in sdk_common with its base and pluginterfaces
# libraries), with which the preset bank is written and read back, and, unless
# switched off, its validator. The SDK's examples, GUI and self-test stay off.
include(ExternalProject)

option(ZARVA_BUILD_VALIDATOR "Build the VST3 validator and run it on the bundle" ON)

set(ZARVA_VST3SDK_DIR "${PROJECT_SOURCE_DIR}/third_party/vst3sdk" CACHE PATH "VST3 SDK source tree")
set(zarva_sdk_build_dir "${CMAKE_BINARY_DIR}/vst3sdk")
set(zarva_sdk_libs_dir "${zarva_sdk_build_dir}/lib/Release")
set(ZARVA_VALIDATOR "${zarva_sdk_build_dir}/bin/Release/validator")

set(zarva_sdk_targets sdk_common)
set(zarva_sdk_products
    "${zarva_sdk_libs_dir}/libsdk_common.a" "${zarva_sdk_libs_dir}/libbase.a" "${zarva_sdk_libs_dir}/libpluginterfaces.a")
if(ZARVA_BUILD_VALIDATOR)
    list(APPEND zarva_sdk_targets validator)
    list(APPEND zarva_sdk_products "${ZARVA_VALIDATOR}")
endif()

ExternalProject_Add(vst3sdk
    SOURCE_DIR "${ZARVA_VST3SDK_DIR}"
    BINARY_DIR "${zarva_sdk_build_dir}"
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
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${zarva_sdk_targets}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${zarva_sdk_products})

# The SDK's headers and libraries, with its in-memory stream, for our targets that
# read or write preset files. They see only these SDK headers, never the
# framework's copy of the SDK.
find_package(Threads REQUIRED)
add_library(zarva_vst3sdk STATIC "${ZARVA_VST3SDK_DIR}/public.sdk/source/common/memorystream.cpp")
add_dependencies(zarva_vst3sdk vst3sdk)
target_compile_options(zarva_vst3sdk PRIVATE -w) # the SDK's code, not ours
target_include_directories(zarva_vst3sdk SYSTEM PUBLIC "${ZARVA_VST3SDK_DIR}")
target_compile_definitions(zarva_vst3sdk PUBLIC RELEASE=1)
target_link_libraries(zarva_vst3sdk PUBLIC
    "${zarva_sdk_libs_dir}/libsdk_common.a"
    "${zarva_sdk_libs_dir}/libbase.a"
    "${zarva_sdk_libs_dir}/libpluginterfaces.a"
    Threads::Threads)
