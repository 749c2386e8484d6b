/*
 * Explains why a saved component block would be refused, testing in order its size without the
 * framework's trailer, whether it parses and which root element it has. The first test that fails
 * supplies the text, worded to follow the name of the input, and an empty string means none
 * failed.
 */
#include "host/StateCheck.h"

#include "plugin/ParameterIds.h"
#include "plugin/StateText.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace zarva::host
{
namespace
{
constexpr const char* trailerMagic = "JUCEPrivateData";

// The processor's own part of a component block: without the framework's trailer
// (the private data, its 64-bit size and the magic text) when it has one.
size_t processorPartSize (const juce::MemoryBlock& state)
{
    const auto size = state.getSize();
    const auto magicSize = std::strlen (trailerMagic);
    const auto* bytes = static_cast<const char*> (state.getData());
    if (size < magicSize + 2 * sizeof (std::uint64_t) ||
        std::memcmp (bytes + size - magicSize, trailerMagic, magicSize) != 0)
        return size;

    std::uint64_t privateSize = 0;
    std::memcpy (&privateSize, bytes + size - magicSize - sizeof privateSize, sizeof privateSize);
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
    // Besides the size field, eight more bytes are counted with the private data. With 100 private
    // bytes and the 15 characters of magic the trailer is 131 bytes, so a block of 1000 leaves
    // 869. A trailer computed as longer than the block gives 0, reported as holding no state.
    const auto trailer = privateSize + magicSize + 2 * sizeof (std::uint64_t);
    return trailer <= size ? static_cast<size_t> (size - trailer) : 0;
}
} // namespace

juce::String whyStateIsIgnored (const juce::MemoryBlock& state)
{
    const auto size = processorPartSize (state);
    if (size == 0)
        return "holds no plug-in state";
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return "is too large to be a state block";

    const auto document = kelvo::state::parseStateBlock (state.getData(), size);
    if (document == nullptr)
        return "is not a state block the plug-in can read (its header, length or XML is wrong)";
    if (! kelvo::state::hasPluginRoot (*document))
        return "holds <" + juce::String::fromUTF8 (document->document_element().name()) + ">, not the plug-in's <" +
               juce::String (kelvo::ids::treeType) + "> settings";
    return {};
}
} // namespace zarva::host
