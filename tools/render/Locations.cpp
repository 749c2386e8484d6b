// SPDX-License-Identifier: AGPL-3.0-or-later
#include "render/Locations.h"

#include "host/AudioFiles.h"
#include "plugin/BuildTreePath.h"
#include "plugin/Vst3PresetFile.h"
#include "render/RenderOptions.h"

// From tools/CMakeLists.txt, each relative to the folder the tool is built in.
#if ! defined(ZARVA_BUILD_TREE_ROOT) || ! defined(ZARVA_BUILD_TREE_BUNDLE) || ! defined(ZARVA_BUILD_TREE_PRESETS) ||   \
    ! defined(ZARVA_VST3_BUNDLE_NAME)
#error "the build tree's layout comes from tools/CMakeLists.txt"
#endif

namespace zarva::render
{
namespace
{
juce::File inBuildTree (const juce::String& relative)
{
    // Unset when the tool does not run from a build tree, so callers test the result with isSet()
    // before they use it.
    return kelvo::paths::inBuildTree (ZARVA_BUILD_TREE_ROOT, relative);
}
} // namespace

std::vector<Place> bundlePlaces()
{
    std::vector<Place> places;
    // First in the list, and bundleToLoad() stops at the first bundle it finds: a tool run from
    // its build tree loads the plug-in built with it, even where another copy is installed.
    if (const auto built = inBuildTree (ZARVA_BUILD_TREE_BUNDLE); isSet (built))
        places.push_back ({ built, "this build's" });
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    places.push_back ({ home.getChildFile (".vst3").getChildFile (ZARVA_VST3_BUNDLE_NAME), "your copy" });
    places.push_back ({ juce::File ("/usr/lib/vst3").getChildFile (ZARVA_VST3_BUNDLE_NAME), "the system's" });
    places.push_back (
        { juce::File ("/usr/local/lib/vst3").getChildFile (ZARVA_VST3_BUNDLE_NAME), "installed by hand" });
    return places;
}

Place bundleToLoad (const juce::File& given)
{
    // Returned without a look at the disk and without falling back to the other places; a wrong
    // path shows up when the bundle is loaded.
    if (isSet (given))
        return { given, "given by --plugin" };
    juce::StringArray tried;
    for (const auto& place : bundlePlaces())
    {
        // A VST3 bundle is a directory on Linux, so a plain file of that name is passed over and
        // listed among the places tried.
        if (place.file.isDirectory())
            return place;
        tried.add (host::displayPath (place.file));
    }
    fail ("no plug-in bundle in " + tried.joinIntoString (", ") +
          " (scripts/run.sh installs one in ~/.vst3, the zarva-redo package in /usr/lib/vst3; or give --plugin PATH)");
}

juce::Array<juce::File> factoryBankFolders()
{
    juce::Array<juce::File> folders;
    // Added whether or not the folder exists; the order decides which bank is used.
    if (const auto built = inBuildTree (ZARVA_BUILD_TREE_PRESETS); isSet (built))
        folders.add (built);
    folders.addArray (kelvo::presets::sharedPresetFolders());
    return folders;
}
} // namespace zarva::render
