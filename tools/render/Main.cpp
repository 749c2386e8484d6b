// zarva-render: the offline render host (see RenderCommand.h).
#include "host/TemporaryFiles.h"
#include "render/RenderCommand.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // The message manager that VST3 hosting runs on; it needs no display.
    juce::ScopedJuceInitialiser_GUI juce;
    // An interrupted render removes its temporary files and then ends as the signal says.
    zarva::host::removeTemporariesOnSignals();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return zarva::render::runRenderCommand (args, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
