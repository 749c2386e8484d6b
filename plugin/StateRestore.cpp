#include "plugin/StateRestore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace kelvo::state
{
namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

constexpr std::uint32_t magicNumber = 0x21324356; // the framework's binary XML wrapper
constexpr int headerSize = 8;

bool isContinuation (unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

// True when the bytes up to the first zero (or the end) are well-formed UTF-8.
// The framework's XML reader steps over a lead byte's continuation bytes without
// looking at them, so a stray lead byte could carry it past the end of the text.
bool isWellFormedUtf8 (const unsigned char* text, size_t size)
{
    for (size_t i = 0; i < size && text[i] != 0;)
    {
        const unsigned char lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
            high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (i + extra >= size || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (! isContinuation (text[i + k]))
                return false;
        i += extra + 1;
    }
    return true;
}

// True when a processing instruction ("<?...") follows the XML declaration. The
// framework's XML reader loops forever on one that is followed by text inside an
// element, and no saved state of ours has any beyond the declaration.
bool hasProcessingInstruction (const unsigned char* text, size_t size)
{
    const std::string_view body (reinterpret_cast<const char*> (text),
                                 static_cast<size_t> (std::find (text, text + size, 0) - text));
    auto start = body.find_first_not_of (" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    if (body.compare (start, 5, "<?xml") == 0)
    {
        const auto declarationEnd = body.find ("?>", start);
        if (declarationEnd == std::string_view::npos)
            return false; // the reader refuses an unterminated declaration itself
        start = declarationEnd + 2;
    }
    return body.find ("<?", start) != std::string_view::npos;
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != magicNumber)
        return {};

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (length <= 0)
        return {};

    const auto* text = static_cast<const unsigned char*> (data) + headerSize;
    const auto textSize = static_cast<size_t> (juce::jmin (length, sizeInBytes - headerSize));
    if (! isWellFormedUtf8 (text, textSize) || hasProcessingInstruction (text, textSize))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}

void prepareRestoredState (juce::ValueTree& restored, const juce::ValueTree& current)
{
    // (A damaged element may carry "value" more than once; the first one counts,
    // so when it is not finite, all of them go.)
    for (auto child : restored)
        if (child.hasProperty (valueProperty) &&
            ! std::isfinite (static_cast<double> (child.getProperty (valueProperty))))
            while (child.hasProperty (valueProperty))
                child.removeProperty (valueProperty, nullptr);

    for (const auto& child : current)
        if (! restored.getChildWithProperty (idProperty, child.getProperty (idProperty)).isValid())
            restored.appendChild (child.createCopy(), nullptr);
}
} // namespace kelvo::state
