#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>

namespace zarva::render
{
inline constexpr int exitFailure = 1; // a file, the bundle or the plug-in let the render down
inline constexpr int exitUsage = 2;   // the command line asks for something that cannot be done

// zarva-render: renders an audio file (or the built-in demo, or an impulse)
// through a VST3 bundle and writes the result, with an optional picture, state
// block and decay measurement. `args` are the arguments after the program name.
// The summary goes to `out`; notes and the one-line error message to `err`, and
// so does a progress bar when `interactive` (a terminal is watching).
// Returns the process exit code.
int runRenderCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive = false);

juce::String usageText();
} // namespace zarva::render
