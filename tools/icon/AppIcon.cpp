// SPDX-License-Identifier: AGPL-3.0-or-later
// Draws the app's icon by the editor's own painting code: the panel's card (its
// shadow, white face and frame, at the panel's own sizes) around one of its knobs,
// turned to two o'clock, with a transparent background, into a PNG for each size
// of the hicolor icon theme:
//   zarva-app-icon FOLDER NAME
// writes FOLDER/<N>x<N>/apps/NAME.png for N = 16, 22, 24, 32, 48, 64, 128, 256.

#include "plugin/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
// The drawing's own units: a card of 112 with the panel's 12 of shadow, around a knob
// of the editor's 80, the whole scaled to each size.
constexpr float canvas = 128.0f;
const juce::Rectangle<float> card { 3.0f, 3.0f, 112.0f, 112.0f };
constexpr int knobSize = 80;
constexpr float knobTurn = 0.7f; // of the knob's travel

juce::Image drawIcon (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (size) / canvas));

    HardwareLookAndFeel look;
    HardwareLookAndFeel::drawPanelCard (g, card);
    look.drawKnob (g, juce::Rectangle<int> (knobSize, knobSize).withCentre (card.getCentre().roundToInt()), knobTurn);
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: zarva-app-icon FOLDER NAME\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto name = juce::String::fromUTF8 (argv[2]);
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
    {
        const auto sizeName = juce::String (size) + "x" + juce::String (size);
        const auto file = folder.getChildFile (sizeName).getChildFile ("apps").getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (drawIcon (size), out))
        {
            std::fprintf (stderr, "zarva-app-icon: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
