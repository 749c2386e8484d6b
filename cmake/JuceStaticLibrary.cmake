# Our static libraries compile the JUCE modules they link privately into
# themselves. Their consumers (tests, tools) must see the module headers with the
# definitions the library was built with, so those are re-exported; all but the
# plug-in formats being built, which each format's own target sets for itself.
function(zarva_link_juce_modules target)
    cmake_parse_arguments(ARG "" "" "MODULES" ${ARGN})
    list(TRANSFORM ARG_MODULES PREPEND juce::juce_)
    target_link_libraries(${target}
        PRIVATE ${ARG_MODULES}
        PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE
        $<FILTER:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_Build_>)
endfunction()

# Compiles the given modules once, into the static library `target`, for every
# program that links it. A JUCE module is an interface library that hands its
# sources to each target linking it; these modules' sources move into `target`
# instead, so the plug-in, the render tool's host library and the benchmark peer
# share one build of them. Only modules that read no plug-in or hosting setting may
# go here (the GUI, graphics, core and audio buffer modules read none on Linux).
function(zarva_add_shared_juce_modules target)
    cmake_parse_arguments(ARG "" "" "MODULES" ${ARGN})
    add_library(${target} STATIC)
    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources juce_${module} INTERFACE_SOURCES)
        target_sources(${target} PRIVATE ${sources})
        set_property(TARGET juce_${module} PROPERTY INTERFACE_SOURCES "")
    endforeach()
    zarva_link_juce_modules(${target} MODULES ${ARG_MODULES})
    # Hidden, as inside the bundles, so that no framework symbol leaks from them.
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
endfunction()

# Most of the time our files that use the framework take to compile goes into its
# headers (the audio processors' alone take about 9 s at -O3): `target` compiles
# its own files in batches (a unity build), so each batch reads them once. The
# framework's module sources it compiles from `MODULES` stay on their own. Switch
# it off (-DZARVA_UNITY_BUILD=OFF) to rebuild one file at a time while editing.
option(ZARVA_UNITY_BUILD "Compile our framework-heavy targets in batches" ON)
function(zarva_unity_build target)
    if(NOT ZARVA_UNITY_BUILD)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "MODULES" ${ARGN})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources juce_${module} INTERFACE_SOURCES)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
endfunction()
