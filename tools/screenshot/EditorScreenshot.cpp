// Draws the editor at its default settings, 1:1 and without a window, by its own
// painting code, into a PNG file: the picture of the panel in the README.
//   zarva-editor-screenshot OUTPUT.png

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zarva-editor-screenshot OUTPUT.png\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    KelvoVaporaReverbAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::fprintf (stderr, "zarva-editor-screenshot: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf ("wrote %s\n", file.getFullPathName().toRawUTF8());
    return 0;
}
