// The VST3 SDK's code that the preset reader needs, for the app. The VST3 wrapper
// compiles the same code into its own object, and nothing in that format refers to
// this one, so the linker takes it from the library for the app alone.

#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_audio_processors/format_types/juce_VST3Headers.h>
