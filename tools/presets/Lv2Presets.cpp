/*
 * Edits the Turtle files of a built LV2 bundle as text, without a parser. The manifest is split
 * into blocks at blank lines, the preset blocks to be replaced are left out, and one new block per
 * preset is added before the file is written back. Dropping the earlier entries first is what lets
 * the step run again on the same bundle without piling up duplicates.
 */
#include "presets/Lv2Presets.h"

#include "plugin/PresetIdentity.h"

#include <stdexcept>

namespace zarva::presets
{
namespace
{
const juce::String pluginUri (JucePlugin_LV2URI);

juce::String presetUri (const FactoryPreset& preset)
{
    return kelvo::presets::presetUri (pluginUri, juce::String (preset.name));
}

// Backslashes are doubled first; the other order would double those just added before the quotes.
juce::String turtleString (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// The whole preset in the manifest, as the framework writes its own: a host that
// reads only the manifest (jalv's console, for one) finds its state there.
juce::String presetEntry (const BuiltPreset& built)
{
    // The entry must hold no blank line, or the next run would split it in two. toBase64Encoding()
    // is JUCE's own form, the byte count and a dot before the characters, not standard base64.
    juce::String ttl;
    ttl << "<" << presetUri (built.preset) << ">\n"
        << "\ta pset:Preset ;\n"
        << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
        << "\trdfs:label " << turtleString (juce::String (built.preset.name)) << " ;\n"
        << "\trdfs:comment " << turtleString (juce::String (built.preset.description))
        << " ;\n"
        // The key and encoding under which the plug-in's LV2 state keeps its block.
        << "\tstate:state [ <" << pluginUri << ":StateString> " << turtleString (built.state.toBase64Encoding())
        << " ] .\n";
    return ttl;
}

// The manifest's statements, split at blank lines; the prefixes come first.
juce::StringArray manifestBlocks (const juce::String& manifest)
{
    // Several blank lines in a row give no empty block. Each block keeps its last line break, so
    // joining the blocks with one more puts a blank line between them.
    juce::StringArray blocks;
    juce::String block;
    for (const auto& line : juce::StringArray::fromLines (manifest))
    {
        if (line.trim().isEmpty())
        {
            if (block.isNotEmpty())
                blocks.add (block);
            block.clear();
            continue;
        }
        block << line << "\n";
    }
    if (block.isNotEmpty())
        blocks.add (block);
    return blocks;
}

bool isDropped (const juce::String& block)
{
    const bool preset = block.contains ("a pset:Preset");
    const bool nameless = block.contains ("rdfs:label \"\"");
    // Must match the start of what presetUri() builds, or entries from an earlier run would stay
    // beside the new ones.
    const bool ours = block.startsWith ("<" + pluginUri + ":preset:");
    return preset && (nameless || ours);
}
} // namespace

void writeLv2Presets (const juce::File& bundle, const std::vector<BuiltPreset>& bank)
{
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    if (! manifestFile.existsAsFile())
        throw std::runtime_error ("no manifest.ttl in " + bundle.getFullPathName().toStdString());

    juce::StringArray kept;
    for (const auto& block : manifestBlocks (manifestFile.loadFileAsString()))
        if (! isDropped (block))
            kept.add (block);
    // The new entries use these prefixes without declaring them, so the first block has to.
    for (const auto* prefix : { "pset:", "state:" })
        if (! kept.isEmpty() && ! kept[0].contains ("@prefix " + juce::String (prefix)))
            throw std::runtime_error ("the framework's manifest no longer declares the prefix " + std::string (prefix));

    for (const auto& built : bank)
        kept.add (presetEntry (built));

    if (! manifestFile.replaceWithText (kept.joinIntoString ("\n")))
        throw std::runtime_error ("cannot write the presets into " + bundle.getFullPathName().toStdString());
}

void dropEmptyLinks (const juce::File& bundle)
{
    const auto description = bundle.getChildFile ("dsp.ttl");
    if (! description.existsAsFile())
        throw std::runtime_error ("no dsp.ttl in " + bundle.getFullPathName().toStdString());
    juce::StringArray lines;
    lines.addLines (description.loadFileAsString());
    juce::StringArray kept;
    for (const auto& line : lines)
        if (! line.trim().endsWith ("<> ;") && ! line.trim().endsWith ("<> ."))
            kept.add (line);
    // The file is left untouched when no line was dropped.
    if (kept.size() != lines.size() && ! description.replaceWithText (kept.joinIntoString ("\n") + "\n"))
        throw std::runtime_error ("cannot rewrite " + description.getFullPathName().toStdString());
}
} // namespace zarva::presets
