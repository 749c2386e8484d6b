#pragma once

#include "render/RenderOptions.h"

#include <juce_core/juce_core.h>

#include <iosfwd>

namespace zarva::render
{
// zarva-render: renders an audio file (or the built-in demo, or an impulse)
// through a VST3 bundle and writes the result, with an optional picture, state
// block and decay measurement. `args` are the arguments after the program name.
// The summary goes to `out` (and the audio too, when the output is "-", which
// moves the summary to `err`); notes and the one-line error message go to
// `err`, and so does a progress bar when `interactive` (a terminal is watching).
// Returns the process exit code.
int runRenderCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive = false);
} // namespace zarva::render
