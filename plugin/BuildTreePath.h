// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The app and the render tool find what their build made (the bundle, the factory
// bank) from where they run, so that no path of the build tree is compiled in and the
// binaries a build makes are the ones a package installs.

#include <juce_core/juce_core.h>

namespace kelvo::paths
{
// A path of the build tree the running program was built in: `root` leads from the
// program's folder to the build's root (where CMakeCache.txt is), `relative` from the
// program's folder to the path. None when the program does not run from a build tree.
inline juce::File inBuildTree (const juce::String& root, const juce::String& relative)
{
    if (relative.isEmpty())
        return {};
    const auto folder = juce::File ("/proc/self/exe").getLinkedTarget().getParentDirectory();
    if (! folder.getChildFile (root).getChildFile ("CMakeCache.txt").existsAsFile())
        return {};
    return folder.getChildFile (relative);
}
} // namespace kelvo::paths
