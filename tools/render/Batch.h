#pragma once

#include "render/RenderOptions.h"

#include <iosfwd>

namespace zarva::render
{
// Refuses a batch whose files would collide: two inputs that map to one output
// (a.wav and a.flac to out/{name}.wav), or an output that is one of the inputs.
// Throws CommandError (a bad command line) before anything starts.
void requireDistinctBatchOutputs (const Options& batch);

// Renders each input of a batch in a worker process of its own (this program
// again, with `args` and the index of the input), at most `jobs` at a time.
// Each worker writes and renames its own outputs, so a file that fails fails
// alone. Prints each file's summary (or its one error line) as it completes,
// under one progress line for the batch; returns 0 only if every file rendered.
int runBatch (const Options& batch, const juce::StringArray& args, std::ostream& out, std::ostream& err,
              bool interactive);
} // namespace zarva::render
