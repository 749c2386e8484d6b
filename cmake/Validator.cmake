# The VST3 SDK's validator, built from Debian's vst3sdk source (scripts/setup.sh
# unpacks it). Only the validator target is built; the SDK's examples, GUI and
# self-test stay off.
include(ExternalProject)

set(ZARVA_VST3SDK_DIR "${PROJECT_SOURCE_DIR}/third_party/vst3sdk" CACHE PATH "VST3 SDK source tree")
set(ZARVA_VALIDATOR "${CMAKE_BINARY_DIR}/vst3sdk/bin/Release/validator")

ExternalProject_Add(vst3_validator
    SOURCE_DIR "${ZARVA_VST3SDK_DIR}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/vst3sdk"
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_C_COMPILER_LAUNCHER=${ZARVA_CCACHE}
        -DCMAKE_CXX_COMPILER_LAUNCHER=${ZARVA_CCACHE}
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF
        -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF
        -DSMTG_ADD_VST3_UTILITIES=OFF
        -DSMTG_RUN_VST_VALIDATOR=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target validator
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${ZARVA_VALIDATOR}")
