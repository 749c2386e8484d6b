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
