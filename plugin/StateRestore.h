#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kelvo::state
{
// The XML inside a saved state block, or nothing when the block fails its checks
// (size, magic number, length, well-formed UTF-8, no processing instruction after
// the declaration, parsable XML).
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// Readies a restored parameter tree for the parameter tree's replaceState: a value
// that is not a finite number counts as missing (the parameter's default), and a
// parameter the tree does not mention keeps its current value.
void prepareRestoredState (juce::ValueTree& restored, const juce::ValueTree& current);
} // namespace kelvo::state
