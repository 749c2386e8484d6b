#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

namespace kelvo::state
{
// The XML inside a saved state block, or nothing when the block fails its checks
// (size, magic number, length, well-formed UTF-8, parsable XML, and text on which
// the framework's XML reader returns).
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// The same, and nothing unless the document holds the plug-in's settings (hasPluginRoot).
std::unique_ptr<juce::XmlElement> readPluginStateXml (const void* data, int sizeInBytes);

// Hands a restored document to a parameter tree so that only its "PARAM" children
// reach the parameters. The tree becomes the document: a value that is not a finite
// number counts as missing (the parameter's default), a parameter the document does
// not mention keeps its current value and is appended, and everything else in the
// document is kept as it stands and saved again, until the next restore.
class StateRestorer final : private juce::ValueTree::Listener
{
public:
    explicit StateRestorer (juce::AudioProcessorValueTreeState& parametersToRestore);
    ~StateRestorer() override;

    void restore (const juce::XmlElement& document);

private:
    void appendMissingParameters (juce::ValueTree& restored);
    void hideForeignIds (juce::ValueTree& restored);
    void valueTreeRedirected (juce::ValueTree& tree) override;

    juce::AudioProcessorValueTreeState& parameters;
    // Children of other types that carry an "id": the framework would apply them to
    // the parameter of that id, so the tree takes an empty stand-in for each until
    // it has bound its parameters.
    std::vector<std::pair<juce::ValueTree, juce::ValueTree>> hiddenChildren; // stand-in, original

    JUCE_DECLARE_NON_COPYABLE (StateRestorer)
};
} // namespace kelvo::state
