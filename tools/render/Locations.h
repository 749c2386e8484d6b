// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Where zarva-render finds the plug-in and the factory bank when the command line
// does not say. Nothing here is an absolute path of the build tree: the build tree
// is found from the running executable (/proc/self/exe), so the binary the build
// makes is the one the package installs.

#include <juce_core/juce_core.h>

#include <vector>

namespace zarva::render
{
// A place to look, and how to name it to the user.
struct Place
{
    juce::File file;
    juce::String what;
};

// The VST3 bundle's places, in order: the bundle this build tree made (when the
// tool runs from a build tree), the user's copy in ~/.vst3 (where scripts/run.sh
// installs it), then the system's in /usr/lib/vst3 (the package) and
// /usr/local/lib/vst3, the folders the VST3 documentation names for Linux, in its order.
std::vector<Place> bundlePlaces();

// The bundle to load: --plugin's, else the first of bundlePlaces() that exists.
// Throws CommandError (exit 1) naming every place tried when none does.
Place bundleToLoad (const juce::File& given);

// The factory bank's folders, in order: the bank this build tree wrote (when the
// tool runs from one), then the shared folders (kelvo::presets::sharedPresetFolders).
juce::Array<juce::File> factoryBankFolders();
} // namespace zarva::render
