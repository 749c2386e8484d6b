/*
 * Turns a preset named on the command line into a host::Vst3Preset, and prints the list of
 * presets. The lookup by name and the listing both start from readPresets(), which reads the
 * folders afresh on each call and throws rather than return an empty list or pass over a damaged
 * factory file. A preset given as a file skips the merged list and goes straight to the host's
 * reader. Failures leave through fail() and failUsage(), so a caller gets either a usable result
 * or a CommandError.
 */
#include "render/FactoryPresets.h"

#include "host/AudioFiles.h"
#include "plugin/PresetIdentity.h"
#include "render/Locations.h"
#include "render/RenderOptions.h"

namespace zarva::render
{
namespace
{
using kelvo::presets::ListedPreset;
using kelvo::presets::PresetListing;

// The merged list; fails when it is empty or the factory bank has a damaged file.
PresetListing readPresets()
{
    auto listing = kelvo::presets::listPresets (kelvo::presets::userPresetFolder(), factoryBankFolders());
    if (listing.unreadableFactoryFiles > 0)
        fail (listing.unreadable[0]);
    if (listing.presets.empty())
    {
        // The user's folder has to come first here, because the hint at the end of the message
        // calls it "the first".
        juce::StringArray places { host::displayPath (listing.userFolder) };
        for (const auto& folder : listing.factoryFoldersTried)
            places.add (host::displayPath (folder));
        fail ("no presets in " + places.joinIntoString (", ") +
              " (scripts/run.sh installs the factory bank in the first, the zarva-redo package in " +
              host::displayPath (kelvo::presets::sharedPresetFolders()[0]) + ")");
    }
    return listing;
}

// A preset answers to its name in any case, its identifier, and its LV2 URI, as hosts show them.
bool answersTo (const host::Vst3Preset& preset, const juce::String& text)
{
    // Blanks around the text are dropped for all three forms, but the URI must match in case,
    // unlike the name and the identifier.
    const auto asked = text.trim();
    return preset.name.equalsIgnoreCase (asked) ||
           kelvo::presets::presetIdentifier (preset.name).equalsIgnoreCase (asked) ||
           kelvo::presets::presetUri (ZARVA_LV2_URI, preset.name) == asked;
}

// Where the factory presets were found: a shared folder, or the user's, where
// scripts/run.sh installs the bank (a file with our description is a factory preset
// wherever it lies, as the app's menu lists it).
juce::String whereTheFactoryBankIs (const PresetListing& listing)
{
    // A default File means that no shared folder supplied the bank; only then are the listed
    // presets searched for factory ones in the user's folder.
    if (listing.factoryFolder != juce::File())
        return "Factory presets in " + listing.factoryFolder.getFullPathName();
    for (const auto& listed : listing.presets)
        if (listed.isFactory())
            return "Factory presets in " + listing.userFolder.getFullPathName();

    juce::StringArray tried;
    for (const auto& folder : listing.factoryFoldersTried)
        tried.add (folder.getFullPathName());
    return "No factory presets in " + tried.joinIntoString (" or ");
}

juce::String noteOn (const ListedPreset& listed)
{
    // Tested first, so that a replacement is not shown with the plain "(yours)" below.
    if (listed.replacesFactory)
        return "(yours, in place of the factory preset of that name)";
    return listed.fromUserFolder && ! listed.isFactory() ? "(yours)" : "";
}
} // namespace

bool namesPresetFile (const juce::String& text)
{
    return text.endsWithIgnoreCase (".vstpreset") || text.containsChar ('/');
}

host::Vst3Preset findNamedPreset (const juce::String& name)
{
    // Not const, so the match can be moved out of this local list instead of copied.
    auto listing = readPresets();
    juce::StringArray names;
    for (auto& listed : listing.presets)
    {
        if (answersTo (listed.preset, name))
            return std::move (listed.preset);
        names.add (listed.preset.name);
    }
    // Reached only when nothing matched, so `names` holds every preset by now. failUsage() throws,
    // which is why no return follows.
    failUsage ("unknown preset '" + name + "'; the presets are " + names.joinIntoString (", ") +
               " (see --list-presets)");
}

host::Vst3Preset readPresetFile (const juce::File& file)
{
    juce::String error;
    auto preset = host::readVst3Preset (file, error);
    if (! preset)
        fail (error);
    return std::move (*preset);
}

void listPresets (std::ostream& out, std::ostream& err)
{
    const auto listing = readPresets();
    // A damaged factory file has already ended the command in readPresets(), so what is named here
    // does not stop the listing.
    for (const auto& unreadable : listing.unreadable)
        err << "zarva-render: left out " << unreadable << "\n";

    out << whereTheFactoryBankIs (listing) << "\n";
    out << "Your presets in " << listing.userFolder.getFullPathName() << "\n\n";

    // The widths must be known before the first row is printed, hence two passes. Identifiers are
    // added in list order, so index i below belongs to preset i.
    juce::StringArray identifiers;
    int width = 0, identifierWidth = 0;
    for (const auto& listed : listing.presets)
    {
        identifiers.add (kelvo::presets::presetIdentifier (listed.preset.name));
        width = juce::jmax (width, listed.preset.name.length());
        identifierWidth = juce::jmax (identifierWidth, identifiers.strings.getLast().length());
    }
    for (size_t i = 0; i < listing.presets.size(); ++i)
    {
        const auto& listed = listing.presets[i];
        const auto text = (noteOn (listed) + " " + listed.preset.description).trim();
        // With a longest name of 12 characters the column is 14 wide, and a name of 5 gets 9
        // spaces. trimEnd() drops the padding of a row that has neither note nor description.
        out << (listed.preset.name.paddedRight (' ', width + 2) +
                identifiers[static_cast<int> (i)].paddedRight (' ', identifierWidth + 2) + text)
                   .trimEnd()
            << "\n";
    }
}
} // namespace zarva::render
