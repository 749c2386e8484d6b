#pragma once

#include <juce_core/juce_core.h>

namespace zarva::host
{
// Why the plug-in would ignore a component state block, judged by the plug-in's
// own restore rules: the framework's trailer is taken off as its VST3 wrapper
// does, and what is left must pass the processor's checks (header, length field,
// well-formed XML) and hold the plug-in's root element. Empty when the block
// would be restored. The plug-in reports no rejection itself, so a host that
// must not go on with the defaults checks first.
juce::String whyStateIsIgnored (const juce::MemoryBlock& state);
} // namespace zarva::host
